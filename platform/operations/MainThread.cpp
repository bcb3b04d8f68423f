/*
 * Runs work on the main thread and makes a caller on another thread wait on a promise that the
 * queued block fulfils.
 */
#include "platform/operations/MainThread.h"

#include <future>
#include <thread>

#include "platform/dispatch/Dispatch.h"

namespace platform::operations {
namespace {

const std::thread::id mainThreadId = std::this_thread::get_id();

}  // namespace

bool isMainThread() { return std::this_thread::get_id() == mainThreadId; }

void performOnMainThread(const std::function<void()>& work) {
    if (isMainThread()) {
        work();
        return;
    }
    std::promise<void> done;
    // Capturing locals by reference works because this frame stays blocked until the promise is
    // set.
    dispatch::mainQueue().async([&work, &done] {
        dispatch::runGuarded(work);
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace platform::operations
