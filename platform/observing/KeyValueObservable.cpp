/*
 * Keeps a lock-guarded list of observers and matches each one against a changed key. Adding and
 * removing only edit the list; a change copies it, then asks the subclass which keys affect each
 * observed key and calls the observers that match.
 */
#include "platform/observing/KeyValueObservable.h"

#include <algorithm>

namespace platform {

KeyValueObservable::ObserverToken KeyValueObservable::addObserver(std::string keyPath, Observer observer) {
    std::lock_guard<std::mutex> guard(observersLock_);
    const ObserverToken token = nextToken_++;
    // Shared ownership lets a change copy the list cheaply and keeps a callback alive even if it
    // removes itself while running.
    observers_.push_back({token, std::move(keyPath), std::make_shared<Observer>(std::move(observer))});
    return token;
}

void KeyValueObservable::removeObserver(ObserverToken token) {
    std::lock_guard<std::mutex> guard(observersLock_);
    std::erase_if(observers_, [token](const Registration& r) { return r.token == token; });
}

std::vector<std::string> KeyValueObservable::keyPathsForValuesAffectingValueForKey(const std::string&) const {
    return {};
}

void KeyValueObservable::didChangeValueForKey(const std::string& key) {
    // Observers run outside the lock so that they may add or remove observers.
    std::vector<std::pair<std::string, std::shared_ptr<Observer>>> toTell;
    {
        std::lock_guard<std::mutex> guard(observersLock_);
        for (const Registration& r : observers_) toTell.emplace_back(r.keyPath, r.observer);
    }
    for (const auto& [keyPath, observer] : toTell) {
        // Only one level is followed: if a depends on b and b on c, a change of c reaches
        // observers of a only when c is listed for a.
        const std::vector<std::string> affecting = keyPathsForValuesAffectingValueForKey(keyPath);
        if (keyPath == key || std::find(affecting.begin(), affecting.end(), key) != affecting.end()) {
            (*observer)(keyPath);
        }
    }
}

}  // namespace platform
