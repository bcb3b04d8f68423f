#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/observing/KeyValueObservable.h"

namespace platform::operations {

// A concurrent operation. A subclass derives "isExecuting" and "isFinished" from its own
// state, names the keys that state affects in keyPathsForValuesAffectingValueForKey, and calls
// didChangeValueForKey when it changes. start() queues main() on the main queue, so an
// operation must be owned by a shared_ptr (the queued work keeps it alive until it has run).
class Operation : public KeyValueObservable, public std::enable_shared_from_this<Operation> {
public:
    virtual bool isConcurrent() const { return true; }
    virtual bool isExecuting() const = 0;
    virtual bool isFinished() const = 0;

    // Queues main() on the main queue once; later calls and calls on a finished operation do
    // nothing.
    void start();

protected:
    virtual void main() = 0;

private:
    std::mutex lock_;
    bool started_ = false;
};

}  // namespace platform::operations
