#include "NerithKit/utils/FileUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace nerith {

void writeWholeFile(const FileURL& url, std::string_view bytes) {
    int fd = ::open(url.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), url.path());
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), url.path());
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), url.path());
}

}  // namespace nerith
