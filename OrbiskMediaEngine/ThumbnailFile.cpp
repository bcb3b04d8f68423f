#include "OrbiskMediaEngine/ThumbnailFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "NerithKit/utils/FileUtils.h"
#include "NerithKit/utils/UnicodeText.h"

namespace kvox {
namespace {

// Claims a new file; -1 with errno EEXIST when the name is taken.
int claim(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

}  // namespace

std::string thumbnailBaseName(std::string_view clipName) {
    if (clipName.empty() || clipName == "." || clipName == "..") return "clip";
    std::string name = nerith::text::replacingControlAndFormatCharacters(clipName, '_');
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

std::string thumbnailFileName(std::string_view baseName, int64_t index, int64_t k) {
    std::string suffix = "_" + std::to_string(index);
    if (k > 0) suffix += "(" + std::to_string(k) + ")";
    suffix += ".jpg";
    return std::string(nerith::text::graphemePrefixFittingBytes(baseName, kMaxFileNameBytes - suffix.size())) + suffix;
}

nerith::FileURL writeThumbnailFile(const nerith::FileURL& folder, std::string_view clipName, int64_t index,
                                   std::span<const uint8_t> bytes) {
    const std::string baseName = thumbnailBaseName(clipName);
    for (int64_t k = 0;; ++k) {
        const nerith::FileURL url = folder.appendingPathComponent(thumbnailFileName(baseName, index, k), false);
        const int fd = claim(url.path());
        if (fd < 0) {
            // Only a taken name (a file or a symbolic link) moves on to the next number; any
            // other failure, a folder that loops or is missing say, is this image's error.
            if (errno == EEXIST) continue;
            throw std::system_error(errno, std::generic_category(), url.path());
        }
        int failed = nerith::writeAll(fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        if (::close(fd) != 0 && failed == 0) failed = errno;
        if (failed != 0) throw std::system_error(failed, std::generic_category(), url.path());
        return url;
    }
}

}  // namespace kvox
