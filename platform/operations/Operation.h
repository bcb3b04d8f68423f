#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::operations {

// A concurrent operation. A subclass derives "isExecuting" and "isFinished" from its own
// state, names the keys that state affects in keyPathsForValuesAffectingValueForKey, and calls
// didChangeValueForKey when it changes; observers of a key are told when that key or a key
// affecting it changes. start() queues main() on the main queue, so an operation must be
// owned by a shared_ptr (the queued work keeps it alive until it has run).
class Operation : public std::enable_shared_from_this<Operation> {
public:
    using ObserverToken = uint64_t;
    // Called with the observed key.
    using Observer = std::function<void(const std::string& keyPath)>;

    virtual ~Operation() = default;

    virtual bool isConcurrent() const { return true; }
    virtual bool isExecuting() const = 0;
    virtual bool isFinished() const = 0;

    // Queues main() on the main queue once; later calls and calls on a finished operation do
    // nothing.
    void start();

    ObserverToken addObserver(std::string keyPath, Observer observer);
    void removeObserver(ObserverToken token);

    // The keys whose changes also change `key`; none by default.
    virtual std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const;

protected:
    virtual void main() = 0;

    // Tells the observers of `key`, and of every key it affects, on the calling thread.
    void didChangeValueForKey(const std::string& key);

private:
    struct Registration {
        ObserverToken token;
        std::string keyPath;
        std::shared_ptr<Observer> observer;
    };

    std::mutex lock_;
    std::vector<Registration> observers_;
    ObserverToken nextToken_ = 1;
    bool started_ = false;
};

}  // namespace platform::operations
