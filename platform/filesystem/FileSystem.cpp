/*
 * Answers each question by asking the kernel afresh about the path, with no cache, so an answer
 * can be outdated as soon as it returns. An empty path or a failed call gives an empty optional or
 * false, without telling why. Symbolic links are followed, so a link is judged by its target.
 */
#include "platform/filesystem/FileSystem.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <limits>

#include "NerithKit/utils/CheckedMath.h"

namespace platform {

namespace {

// Names of the volume types a destination is likely to be on; FAT volumes are "msdos".
std::string typeName(long magic) {
    static constexpr struct {
        long magic;
        const char* name;
    } kTypes[] = {
        {MSDOS_SUPER_MAGIC, "msdos"}, {EXT4_SUPER_MAGIC, "ext"},   {TMPFS_MAGIC, "tmpfs"},
        {BTRFS_SUPER_MAGIC, "btrfs"}, {XFS_SUPER_MAGIC, "xfs"},    {NFS_SUPER_MAGIC, "nfs"},
        {OVERLAYFS_SUPER_MAGIC, "overlay"}, {0x2011BAB0, "exfat"}, {0x5346544e, "ntfs"},
    };
    for (const auto& type : kTypes)
        if (magic == type.magic) return type.name;
    return "unknown";
}

}  // namespace

const FileSystem& FileSystem::local() {
    static const FileSystem system;
    return system;
}

std::optional<FileSystemInfo> FileSystem::fileSystemInfo(const std::string& path) const {
    struct statfs volume {};
    if (path.empty() || ::statfs(path.c_str(), &volume) != 0) return std::nullopt;
    // access() tests the real user, not the effective one, and refuses on a read-only mount
    // whatever the mode bits say.
    return FileSystemInfo{::access(path.c_str(), W_OK) == 0, typeName(static_cast<long>(volume.f_type))};
}

bool FileSystem::isReachable(const std::string& path) const {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0;
}

std::optional<int64_t> FileSystem::freeBytes(const std::string& path) const {
    struct statvfs volume {};
    if (path.empty() || ::statvfs(path.c_str(), &volume) != 0) return std::nullopt;
    // f_bavail counts in units of f_frsize, not f_bsize: 1000 blocks of 4096 give 4096000 bytes.
    const auto blocks = nerith::checked::narrow<int64_t>(volume.f_bavail);
    const auto blockSize = nerith::checked::narrow<int64_t>(volume.f_frsize);
    // A count too large for int64_t becomes the maximum, so a huge volume reads as roomy, not as
    // unknown.
    if (!blocks || !blockSize) return std::numeric_limits<int64_t>::max();
    return nerith::checked::mul(*blocks, *blockSize).value_or(std::numeric_limits<int64_t>::max());
}

std::optional<int64_t> FileSystem::fileSize(const std::string& path) const {
    struct stat status {};
    // Directories and devices get no size, while an empty file gets 0.
    if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return static_cast<int64_t>(status.st_size);
}

}  // namespace platform
