/*
 * Lets an operation start at most once by setting a flag under a lock, then queues its main().
 */
#include "platform/operations/Operation.h"

#include "platform/dispatch/Dispatch.h"

namespace platform::operations {

void Operation::start() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (started_) return;
        started_ = true;
    }
    // The flag is already set, so a finished operation has used up its start.
    if (isFinished()) return;
    dispatch::mainQueue().async([self = shared_from_this()] { self->main(); });
}

}  // namespace platform::operations
