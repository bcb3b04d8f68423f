#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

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
    // Removes the file from its folder, unless its name now stands for another file; why it
    // was not removed, if so. Once it is removed, later calls have nothing left to do.
    std::optional<std::string> remove();
    // Whether path names this file (a symbolic link to it counts as another file).
    bool isNamedBy(const std::string& path) const;

private:
    QKVKOutputFile(int fd, std::string path, dev_t device, ino_t inode)
        : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}
    int fd_;
    // The name it was created under and its identity, taken from the descriptor.
    std::string path_;
    dev_t device_;
    ino_t inode_;
    bool removed_ = false;
};

}  // namespace qkvk
