#pragma once

#include <optional>
#include <string_view>

#include "NerithKit/utils/FileURL.h"

namespace nerith {

// Writes a file whole or not at all. The bytes go to a new temporary file beside the
// destination (a short hidden name, claimed with O_CREAT | O_EXCL | O_NOFOLLOW), which
// close() renames over the destination once everything is on disk; an existing
// destination's permissions are kept. Until then, and after any failure, the destination is
// what it was: a writer destroyed without close(), or a failed close(), removes the
// temporary, and so does an interrupting SIGINT, SIGTERM or SIGHUP. A symbolic link at the
// destination is replaced, never written through. Every failure throws std::system_error
// with the file system's error.
class FileWriter {
public:
    explicit FileWriter(const FileURL& url);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    void write(std::string_view bytes);
    void close();

private:
    void discard() noexcept;

    int fd_ = -1;
    std::string path_;
    std::string temporaryPath_;
    int pendingSlot_ = -1;
};

// Writes all the bytes to the descriptor, going on after an interruption. Answers 0 or the
// failure's errno.
int writeAll(int fd, std::string_view bytes);

// The folder that holds the running executable.
std::optional<FileURL> executableFolder();

// What writeWholeFile does when the folder refuses the temporary (no permission to add a file).
enum class WhenFolderRefuses {
    fail,
    // An existing regular file that is itself writable is truncated and written in place,
    // never through a symbolic link: a reader may then see it half written.
    overwriteInPlace,
};

// Writes the bytes to the file through a FileWriter, replacing an existing file whole.
void writeWholeFile(const FileURL& url, std::string_view bytes,
                    WhenFolderRefuses whenFolderRefuses = WhenFolderRefuses::fail);

}  // namespace nerith
