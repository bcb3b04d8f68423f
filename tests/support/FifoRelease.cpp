/*
 * A watcher thread sleeps through the grace time, then tries about every 50 ms to open the FIFO's
 * writing end, until the destructor stops it. lock_ guards both flags, and the watcher gives it up
 * only while it waits.
 */
#include "tests/support/FifoRelease.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

FifoRelease::FifoRelease(std::filesystem::path fifo, std::chrono::seconds grace) : fifo_(std::move(fifo)) {
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + fifo_.string());
    watcher_ = std::thread([this, grace] { watch(grace); });
}

FifoRelease::~FifoRelease() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    stop_.notify_all();
    // Joined before the unlink, so that the watcher never tries a path already removed.
    watcher_.join();
    ::unlink(fifo_.c_str());
}

bool FifoRelease::released() const {
    std::lock_guard guard(lock_);
    return released_;
}

void FifoRelease::watch(std::chrono::seconds grace) {
    std::unique_lock guard(lock_);
    if (stop_.wait_for(guard, grace, [&] { return stopping_; })) return;
    // Opening the writing end without blocking succeeds only while a reader waits.
    while (!stopping_) {
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            released_ = true;
            ::close(fd);
        }
        // The loop goes on after a release, so a reader that blocks later is freed too.
        stop_.wait_for(guard, std::chrono::milliseconds(50), [&] { return stopping_; });
    }
}

}  // namespace testsupport
