#include "platform/qkvk/thumbnails/QKVKBoundedRunner.h"

#include <algorithm>

#include "NerithKit/utils/Concurrency.h"

namespace qkvk {

QKVKBoundedRunner::QKVKBoundedRunner(platform::dispatch::Queue& queue, size_t limit)
    : queue_(queue), limit_(std::max<size_t>(limit, 1)) {}

void QKVKBoundedRunner::run(platform::dispatch::Work work) {
    {
        std::lock_guard guard(lock_);
        pending_.push_back(std::move(work));
        if (active_ >= limit_) return;
        ++active_;
    }
    queue_.async([this] { drain(); });
}

// One of at most `limit` drainers: runs waiting items until none is left.
void QKVKBoundedRunner::drain() {
    for (;;) {
        platform::dispatch::Work work;
        {
            std::lock_guard guard(lock_);
            if (pending_.empty()) {
                --active_;
                return;
            }
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        platform::dispatch::runGuarded(work);
    }
}

QKVKBoundedRunner& QKVKBoundedRunner::decoders() {
    // Never destroyed: generations may still run while the process exits.
    // One decoder per processor the process may use: each holds its frames, so this also
    // bounds the memory of thumbnail decoding.
    static QKVKBoundedRunner* runner =
        new QKVKBoundedRunner(platform::dispatch::globalQueue(), nerith::availableProcessorCount());
    return *runner;
}

}  // namespace qkvk
