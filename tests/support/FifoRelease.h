#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace testsupport {

// Makes a FIFO and, should a reader still be stuck opening it after the grace time, opens its
// writing end so that the reader wakes up: a test of code that must never block on a FIFO
// then fails (released() is true) instead of hanging. The FIFO is removed at the end.
class FifoRelease {
public:
    FifoRelease(std::filesystem::path fifo, std::chrono::seconds grace);
    ~FifoRelease();
    FifoRelease(const FifoRelease&) = delete;
    FifoRelease& operator=(const FifoRelease&) = delete;

    // Whether a reader had to be released.
    bool released() const;

private:
    void watch(std::chrono::seconds grace);

    std::filesystem::path fifo_;
    mutable std::mutex lock_;
    std::condition_variable stop_;
    bool stopping_ = false;
    bool released_ = false;
    std::thread watcher_;
};

}  // namespace testsupport
