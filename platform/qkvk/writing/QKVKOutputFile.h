#pragma once

#include <cstdint>
#include <string>

#include "platform/qkvk/writing/QKVKMuxer.h"

struct AVIOContext;

namespace qkvk {

// A movie file being written: created new with O_EXCL and O_NOFOLLOW (an existing file or a
// symbolic link at the path is never opened), written through its own descriptor. Each I/O
// context over it keeps its own position (pread/pwrite), so a muxer may read back what it
// wrote while it writes (fast start).
class QKVKOutputFile {
public:
    static QKVKMade<QKVKOutputFile> create(const std::string& path);
    ~QKVKOutputFile();
    QKVKOutputFile(const QKVKOutputFile&) = delete;
    QKVKOutputFile& operator=(const QKVKOutputFile&) = delete;

    // A new context over the file at position 0 (null when it cannot be allocated); freed by
    // closeContext.
    AVIOContext* openContext(bool writable);
    static void closeContext(AVIOContext* context);
    // Closes the descriptor; false when a write or the close failed.
    bool close();

private:
    explicit QKVKOutputFile(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace qkvk
