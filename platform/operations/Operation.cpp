#include "platform/operations/Operation.h"

#include <algorithm>

#include "platform/dispatch/Dispatch.h"

namespace platform::operations {

void Operation::start() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (started_) return;
        started_ = true;
    }
    if (isFinished()) return;
    dispatch::mainQueue().async([self = shared_from_this()] { self->main(); });
}

Operation::ObserverToken Operation::addObserver(std::string keyPath, Observer observer) {
    std::lock_guard<std::mutex> guard(lock_);
    const ObserverToken token = nextToken_++;
    observers_.push_back({token, std::move(keyPath), std::make_shared<Observer>(std::move(observer))});
    return token;
}

void Operation::removeObserver(ObserverToken token) {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(observers_, [token](const Registration& r) { return r.token == token; });
}

std::vector<std::string> Operation::keyPathsForValuesAffectingValueForKey(const std::string&) const { return {}; }

void Operation::didChangeValueForKey(const std::string& key) {
    // Observers run outside the lock so that they may add or remove observers.
    std::vector<std::pair<std::string, std::shared_ptr<Observer>>> toTell;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Registration& r : observers_) toTell.emplace_back(r.keyPath, r.observer);
    }
    for (const auto& [keyPath, observer] : toTell) {
        const std::vector<std::string> affecting = keyPathsForValuesAffectingValueForKey(keyPath);
        if (keyPath == key || std::find(affecting.begin(), affecting.end(), key) != affecting.end()) {
            (*observer)(keyPath);
        }
    }
}

}  // namespace platform::operations
