#include "OrbiskMediaEngine/ThumbnailFile.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace kvox {
namespace {

// Claims a new file; -1 with errno EEXIST when the name is taken.
int claim(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

void writeAll(int fd, std::span<const uint8_t> bytes, const std::string& path) {
    const uint8_t* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), path);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

std::string thumbnailBaseName(std::string_view clipName) {
    if (clipName.empty() || clipName == "." || clipName == "..") return "clip";
    std::string name(clipName);
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7f) c = '_';
    }
    return name;
}

nerith::FileURL writeThumbnailFile(const nerith::FileURL& folder, std::string_view clipName, int64_t index,
                                   std::span<const uint8_t> bytes) {
    const std::string stem = thumbnailBaseName(clipName) + "_" + std::to_string(index);
    for (int64_t k = 0;; ++k) {
        const std::string name = k == 0 ? stem + ".jpg" : stem + "(" + std::to_string(k) + ").jpg";
        const nerith::FileURL url = folder.appendingPathComponent(name, false);
        const int fd = claim(url.path());
        if (fd < 0) {
            // A name held by a file or a symbolic link: try the next number.
            if (errno == EEXIST || errno == ELOOP) continue;
            throw std::system_error(errno, std::generic_category(), url.path());
        }
        try {
            writeAll(fd, bytes, url.path());
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), url.path());
        return url;
    }
}

}  // namespace kvox
