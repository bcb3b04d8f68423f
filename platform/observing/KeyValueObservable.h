#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Change notification by key. A subclass calls didChangeValueForKey when a value changes and
// names, in keyPathsForValuesAffectingValueForKey, the keys whose changes also change a
// derived one; observers of a key are told when that key or a key affecting it changes.
class KeyValueObservable {
public:
    using ObserverToken = uint64_t;
    // Called with the observed key.
    using Observer = std::function<void(const std::string& keyPath)>;

    virtual ~KeyValueObservable() = default;

    ObserverToken addObserver(std::string keyPath, Observer observer);
    void removeObserver(ObserverToken token);

    // The keys whose changes also change `key`; none by default.
    virtual std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const;

protected:
    KeyValueObservable() = default;
    KeyValueObservable(const KeyValueObservable&) = delete;
    KeyValueObservable& operator=(const KeyValueObservable&) = delete;

    // Tells the observers of `key`, and of every key it affects, on the calling thread.
    void didChangeValueForKey(const std::string& key);

private:
    struct Registration {
        ObserverToken token;
        std::string keyPath;
        std::shared_ptr<Observer> observer;
    };

    std::mutex observersLock_;
    std::vector<Registration> observers_;
    ObserverToken nextToken_ = 1;
};

}  // namespace platform
