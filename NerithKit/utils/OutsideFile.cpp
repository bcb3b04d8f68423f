/*
 * Reads a whole regular file into memory under a size cap and returns either its bytes or a
 * failure value. The path is opened once, and the type and size checks and the reading use that
 * same descriptor, so replacing the name in between cannot swap the file. The size from fstat is
 * only a first estimate; the read loop enforces the cap on the bytes that really arrive.
 */
#include "NerithKit/utils/OutsideFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace nerith {
namespace {

using Reason = OutsideFileFailure::Reason;

// Owns one descriptor and closes it on every way out of the scope. Copying is deleted because two
// owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads to the end; files whose size fstat does not tell (those under /proc and /sys) are
// read whole as well. One byte of room beyond the cap tells a file that is too large.
OutsideFileContents readToEnd(int fd, size_t sizeHint, size_t maxBytes) {
    std::string bytes(std::min(sizeHint, maxBytes) + 1, '\0');
    size_t filled = 0;
    for (;;) {
        // Growing before the read keeps the requested count above zero; a request for zero bytes
        // would return 0 and look like the end of the file.
        if (filled == bytes.size()) {
            if (filled > maxBytes) return OutsideFileFailure{Reason::tooLarge};
            // With a size hint of 0 and a cap of 10000 the buffer grows from 1 to 4096, 8192 and
            // then 10001 bytes. Filling that last byte proves the file is over the cap.
            bytes.resize(std::min(std::max<size_t>(bytes.size() * 2, 4096), maxBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            // A signal interrupted the read before any data came, so the same read is tried again.
            if (errno == EINTR) continue;
            return OutsideFileFailure{Reason::cannotRead, errno};
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    if (filled > maxBytes) return OutsideFileFailure{Reason::tooLarge};
    bytes.resize(filled);
    return bytes;
}

// Messages for the failures that have no errno.
class ReasonCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "outside file"; }
    std::string message(int value) const override {
        switch (static_cast<Reason>(value)) {
        case Reason::notRegularFile: return "not a regular file";
        case Reason::tooLarge: return "file too large";
        case Reason::outOfMemory: return "out of memory";
        case Reason::cannotOpen:
        case Reason::cannotRead: break;
        }
        return "cannot be read";
    }
};

const std::error_category& reasonCategory() {
    // Error categories are compared by address, so there must be a single instance.
    static const ReasonCategory category;
    return category;
}

}  // namespace

std::error_code OutsideFileFailure::errorCode() const {
    // An errno goes first. The enumerator cannotOpen has the value 0, which an error_code treats
    // as no error, but a failed open carries an errno and so takes this branch.
    if (systemError != 0) return {systemError, std::generic_category()};
    return {static_cast<int>(reason), reasonCategory()};
}

OutsideFileContents readOutsideFile(const std::string& path, size_t maxBytes) noexcept {
    try {
        // Without O_NONBLOCK, opening a FIFO would wait for a writer. O_NOCTTY keeps a terminal
        // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs
        // started by exec.
        Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (file.get() < 0) return OutsideFileFailure{Reason::cannotOpen, errno};
        struct stat info {};
        // errno is copied into the result before the descriptor is closed, since close may change
        // it.
        if (::fstat(file.get(), &info) != 0) return OutsideFileFailure{Reason::cannotRead, errno};
        if (S_ISDIR(info.st_mode)) return OutsideFileFailure{Reason::notRegularFile, EISDIR};
        if (!S_ISREG(info.st_mode)) return OutsideFileFailure{Reason::notRegularFile};
        if (static_cast<uintmax_t>(info.st_size) > maxBytes) return OutsideFileFailure{Reason::tooLarge};
        return readToEnd(file.get(), static_cast<size_t>(info.st_size), maxBytes);
    } catch (const std::bad_alloc&) {
        return OutsideFileFailure{Reason::outOfMemory};
    } catch (...) {
        // The function is noexcept, so an exception that got past here would end the process.
        return OutsideFileFailure{Reason::cannotRead};
    }
}

}  // namespace nerith
