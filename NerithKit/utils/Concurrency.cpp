/*
 * Runs indexed tasks on a few threads that draw their indexes from one shared atomic counter, so a
 * thread with quick tasks takes more of them.
 */
#include "NerithKit/utils/Concurrency.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace nerith {

unsigned availableProcessorCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // A failed call counts as 0 and falls through to hardware_concurrency(), which may itself
    // answer 0; the final max covers that.
    const int cpus = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    const unsigned available = cpus > 0 ? static_cast<unsigned>(cpus) : std::thread::hardware_concurrency();
    return std::max(available, 1u);
}

unsigned moduleThreadCount() {
    constexpr unsigned kMaxThreads = 4;
    return std::min(availableProcessorCount(), kMaxThreads);
}

void performConcurrently(size_t count, const std::function<void(size_t)>& task) {
    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto work = [&] {
        for (size_t index = next++; index < count; index = next++) {
            try {
                task(index);
            } catch (...) {
                // A failure does not stop the loop: the remaining indexes still run, and later
                // exceptions are dropped.
                std::lock_guard guard(failureLock);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    const size_t threads = std::min<size_t>(moduleThreadCount(), count);
    try {
        // Counts from 1 because the calling thread works too: with a count of 3 and four threads
        // allowed, two helpers start.
        for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer helpers than hoped: the calling thread takes what they would have done.
    }
    work();
    // The joins come before the unlocked read of failure and before the locals that the helpers
    // use by reference go away.
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace nerith
