#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// What the file system tells about the volume that holds a path.
struct FileSystemInfo {
    // The calling process may write at the path.
    bool isWritable = false;
    // "msdos" for FAT volumes, else a short name of the file-system type ("ext", "tmpfs",
    // ...) or "unknown".
    std::string type;
};

// Read-only questions about files and volumes. The checks of a batch ask through this
// interface so that tests can stand in other volumes; local() answers from the running system.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    static const FileSystem& local();

    // Empty when the path does not exist or its volume cannot be asked.
    virtual std::optional<FileSystemInfo> fileSystemInfo(const std::string& path) const;
    // Something exists at the path (a symbolic link is followed).
    virtual bool isReachable(const std::string& path) const;
    // The bytes an unprivileged user may still write on the path's volume.
    virtual std::optional<int64_t> freeBytes(const std::string& path) const;
    // The size of the regular file at the path.
    virtual std::optional<int64_t> fileSize(const std::string& path) const;
};

}  // namespace platform
