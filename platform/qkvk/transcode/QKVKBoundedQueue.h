#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace qkvk {

// A queue between two threads holding at most `capacity` items: push waits while it is full,
// pop waits while it is empty. Ending it lets pop drain what is left and then answer nothing;
// aborting it drops what is left and frees every waiter at once, so that a stage that stops
// never leaves another stuck.
template <typename T>
class QKVKBoundedQueue {
public:
    explicit QKVKBoundedQueue(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

    // False when the queue was ended or aborted (the item is dropped).
    bool push(T item) {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [this] { return closed_ || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        changed_.notify_all();
        return true;
    }

    // The next item; nothing once the queue is ended and empty, or aborted.
    std::optional<T> pop() {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [this] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        changed_.notify_all();
        return item;
    }

    // No more items come; those queued are still taken.
    void end() {
        std::lock_guard lock(lock_);
        closed_ = true;
        changed_.notify_all();
    }

    void abort() {
        std::lock_guard lock(lock_);
        closed_ = true;
        items_.clear();
        changed_.notify_all();
    }

private:
    const size_t capacity_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace qkvk
