#include "NerithKit/utils/FileUtils.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace nerith {

FileWriter::FileWriter(const FileURL& url) : path_(url.path()) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path_);
}

FileWriter::~FileWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void FileWriter::write(std::string_view bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), path_);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

void FileWriter::close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), path_);
}

std::optional<FileURL> executableFolder() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    return FileURL::fromAbsolutePath(std::string(buffer, static_cast<size_t>(n))).deletingLastPathComponent();
}

void writeWholeFile(const FileURL& url, std::string_view bytes) {
    FileWriter file(url);
    file.write(bytes);
    file.close();
}

}  // namespace nerith
