#include "NerithKit/utils/FileUtils.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace nerith {
namespace {

// ".kvox-" and twelve random hex digits: short, so that it fits wherever the destination's
// own name does.
std::string temporaryName() {
    static constexpr char hex[] = "0123456789abcdef";
    uint8_t random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<uint64_t> counter{0};
        const uint64_t fallback = (uint64_t(::getpid()) << 20) ^ counter.fetch_add(1);
        std::memcpy(random, &fallback, sizeof random);
    }
    std::string name = ".kvox-";
    for (uint8_t byte : random) {
        name += hex[byte >> 4];
        name += hex[byte & 15];
    }
    return name;
}

// Temporaries being written, for the handler of an interrupting signal to remove. Fixed
// slots of fixed size: a signal handler may neither allocate nor lock.
struct PendingTemporary {
    std::atomic<bool> claimed{false};
    std::atomic<bool> ready{false};
    char path[PATH_MAX];
};
constexpr int kPendingSlots = 8;
PendingTemporary pendingTemporaries[kPendingSlots];

extern "C" void removePendingTemporaries(int signal) {
    for (PendingTemporary& pending : pendingTemporaries) {
        if (pending.ready.load(std::memory_order_acquire)) ::unlink(pending.path);
    }
    // The handler was reset to the default on entry: the signal ends the process as usual
    // once this handler returns.
    ::raise(signal);
}

// Installs the handler for the signals that would otherwise end the process at once; a
// signal that the process ignores or handles itself is left alone.
void installSignalCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction cleanup {};
            cleanup.sa_handler = removePendingTemporaries;
            cleanup.sa_flags = SA_RESETHAND;
            sigemptyset(&cleanup.sa_mask);
            ::sigaction(signal, &cleanup, nullptr);
        }
    });
}

// The slot holding the path, or -1 when every slot is taken or the path is too long (the
// temporary is then only left behind by a signal).
int registerPending(const std::string& path) {
    installSignalCleanup();
    if (path.size() >= PATH_MAX) return -1;
    for (int slot = 0; slot < kPendingSlots; ++slot) {
        PendingTemporary& pending = pendingTemporaries[slot];
        bool expected = false;
        if (!pending.claimed.compare_exchange_strong(expected, true)) continue;
        std::memcpy(pending.path, path.c_str(), path.size() + 1);
        pending.ready.store(true, std::memory_order_release);
        return slot;
    }
    return -1;
}

void releasePending(int slot) {
    if (slot < 0) return;
    pendingTemporaries[slot].ready.store(false, std::memory_order_release);
    pendingTemporaries[slot].claimed.store(false, std::memory_order_release);
}

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Truncates an existing regular file and writes the bytes into it, never through a symbolic
// link nor into a FIFO or device.
void overwriteInPlace(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
    struct stat status {};
    int failure = 0;
    if (::fstat(fd, &status) != 0) failure = errno;
    else if (!S_ISREG(status.st_mode)) failure = EINVAL;
    else if (::ftruncate(fd, 0) != 0) failure = errno;
    if (failure == 0) failure = writeAll(fd, bytes);
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) throw std::system_error(failure, std::generic_category(), path);
}

}  // namespace

FileWriter::FileWriter(const FileURL& url) : path_(url.path()) {
    const FileURL folder = url.deletingLastPathComponent();
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temporaryPath_ = folder.appendingPathComponent(temporaryName(), false).path();
        fd_ = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && (errno != EEXIST || attempt == 100)) throw std::system_error(errno, std::generic_category(), path_);
    }
    pendingSlot_ = registerPending(temporaryPath_);
    struct stat existing {};
    if (::lstat(path_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::fchmod(fd_, existing.st_mode & 07777) != 0) {
        const int error = errno;
        discard();
        throw std::system_error(error, std::generic_category(), path_);
    }
}

FileWriter::~FileWriter() { discard(); }

void FileWriter::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    releasePending(pendingSlot_);
    pendingSlot_ = -1;
}

void FileWriter::write(std::string_view bytes) {
    if (const int failed = writeAll(fd_, bytes); failed != 0) throw std::system_error(failed, std::generic_category(), path_);
}

void FileWriter::close() {
    // A network file system may report a full disk only on close: it is checked before the
    // temporary takes the destination's place. No fsync: the rename already gives a reader
    // the old or the whole new file, and syncing a card's list costs more than listing it.
    const int closed = ::close(fd_);
    fd_ = -1;
    int failed = closed != 0 ? errno : 0;
    if (!failed && ::rename(temporaryPath_.c_str(), path_.c_str()) != 0) failed = errno;
    if (failed) {
        discard();
        throw std::system_error(failed, std::generic_category(), path_);
    }
    temporaryPath_.clear();
    discard();
}

int writeAll(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

std::optional<FileURL> executableFolder() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    return FileURL::fromAbsolutePath(std::string(buffer, static_cast<size_t>(n))).deletingLastPathComponent();
}

void writeWholeFile(const FileURL& url, std::string_view bytes, WhenFolderRefuses whenFolderRefuses) {
    std::optional<FileWriter> file;
    try {
        file.emplace(url);
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        if (whenFolderRefuses != WhenFolderRefuses::overwriteInPlace || (code != EACCES && code != EPERM) ||
            !isRegularFile(url.path()))
            throw;
        overwriteInPlace(url.path(), bytes);
        return;
    }
    file->write(bytes);
    file->close();
}

}  // namespace nerith
