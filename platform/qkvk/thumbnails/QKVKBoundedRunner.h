#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/dispatch/Dispatch.h"

namespace qkvk {

// Runs work items on a queue, at most `limit` at a time, started in the order given. Items
// beyond the limit wait in a list rather than in a worker thread.
class QKVKBoundedRunner {
public:
    QKVKBoundedRunner(platform::dispatch::Queue& queue, size_t limit);
    QKVKBoundedRunner(const QKVKBoundedRunner&) = delete;
    QKVKBoundedRunner& operator=(const QKVKBoundedRunner&) = delete;

    void run(platform::dispatch::Work work);

    size_t limit() const { return limit_; }

    // The process-wide runner of thumbnail generations on the global queue: one per processor
    // the process may run on (as counted for discovery).
    static QKVKBoundedRunner& decoders();

private:
    void drain();

    platform::dispatch::Queue& queue_;
    const size_t limit_;
    std::mutex lock_;
    std::deque<platform::dispatch::Work> pending_;
    size_t active_ = 0;
};

}  // namespace qkvk
