#include "platform/dispatch/Dispatch.h"

#include <atomic>
#include <map>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/logging/NRTLogging.h"

namespace platform::dispatch {
namespace {

// Worker threads, one per core, fed from one FIFO. The core workers live as long as the
// process. A worker that waits for other work (BlockingScope) could leave that work without a
// thread, so while one waits and no worker is idle, another is started; such extra workers end
// once they have been idle a while and the pool has more workers than it needs.
class Pool final : public Queue {
public:
    Pool() : cores_(std::max(2u, std::thread::hardware_concurrency())) {
        std::lock_guard guard(lock_);
        for (unsigned i = 0; i < cores_; ++i) startWorker();
    }

    void async(Work work) override {
        {
            std::lock_guard guard(lock_);
            pending_.push_back(std::move(work));
        }
        ready_.notify_one();
    }

    void beginBlocking() {
        std::lock_guard guard(lock_);
        ++blocked_;
        if (idle_ == 0) startWorker();
    }

    void endBlocking() {
        std::lock_guard guard(lock_);
        --blocked_;
    }

private:
    // With `lock_` held. A thread the system refuses leaves the pool as it is.
    void startWorker() noexcept {
        try {
            std::thread([this] { run(); }).detach();
            ++workers_;
        } catch (const std::system_error&) {
        }
    }

    void run() {
        for (;;) {
            Work work;
            {
                std::unique_lock guard(lock_);
                ++idle_;
                while (pending_.empty()) {
                    if (workers_ <= cores_ + blocked_) {
                        ready_.wait(guard);
                    } else if (ready_.wait_for(guard, kSurplusIdle) == std::cv_status::timeout && pending_.empty() &&
                               workers_ > cores_ + blocked_) {
                        --idle_;
                        --workers_;
                        return;
                    }
                }
                --idle_;
                work = std::move(pending_.front());
                pending_.pop_front();
            }
            runGuarded(work);
        }
    }

    static constexpr std::chrono::seconds kSurplusIdle{2};
    const unsigned cores_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Work> pending_;
    unsigned workers_ = 0;
    unsigned idle_ = 0;
    unsigned blocked_ = 0;
};

Pool& pool() {
    // Never destroyed: detached workers may still wait on it while the process exits.
    static Pool* instance = new Pool();
    return *instance;
}

// Delayed work: items by due time, moved to their queues by one thread.
class Timer {
public:
    Timer() { std::thread([this] { run(); }).detach(); }

    void add(std::shared_ptr<Queue> queue, std::chrono::milliseconds delay, Work work) {
        {
            std::lock_guard guard(lock_);
            due_.emplace(std::chrono::steady_clock::now() + delay, std::pair{std::move(queue), std::move(work)});
        }
        changed_.notify_one();
    }

private:
    [[noreturn]] void run() {
        std::unique_lock guard(lock_);
        for (;;) {
            if (due_.empty()) {
                changed_.wait(guard);
                continue;
            }
            const auto first = due_.begin();
            if (changed_.wait_until(guard, first->first) == std::cv_status::no_timeout &&
                std::chrono::steady_clock::now() < due_.begin()->first)
                continue;
            auto item = std::move(due_.begin()->second);
            due_.erase(due_.begin());
            guard.unlock();
            item.first->async(std::move(item.second));
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::multimap<std::chrono::steady_clock::time_point, std::pair<std::shared_ptr<Queue>, Work>> due_;
};

}  // namespace

void runGuarded(const Work& work) noexcept {
    try {
        work();
    } catch (const std::exception& error) {
        NRTLogging::log("Dispatch.cpp", __LINE__, "", "work item failed: %s", error.what());
    } catch (...) {
        NRTLogging::log("Dispatch.cpp", __LINE__, "", "work item failed");
    }
}

Queue& globalQueue() { return pool(); }

BlockingScope::BlockingScope() { pool().beginBlocking(); }
BlockingScope::~BlockingScope() { pool().endBlocking(); }

void asyncAfter(std::shared_ptr<Queue> queue, std::chrono::milliseconds delay, Work work) {
    // Never destroyed, like the pool.
    static Timer* timer = new Timer();
    timer->add(std::move(queue), delay, std::move(work));
}

std::shared_ptr<SerialQueue> SerialQueue::make(std::string label) {
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label)));
}

void SerialQueue::async(Work work) {
    std::lock_guard guard(lock_);
    pending_.push_back(std::move(work));
    if (draining_) return;
    draining_ = true;
    pool().async([self = shared_from_this()] { self->drain(); });
}

void SerialQueue::drain() {
    for (;;) {
        Work work;
        {
            std::lock_guard guard(lock_);
            if (pending_.empty()) {
                draining_ = false;
                return;
            }
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        runGuarded(work);
    }
}

void MainQueue::async(Work work) {
    std::lock_guard guard(lock_);
    pending_.push_back(std::move(work));
}

size_t MainQueue::drain() {
    size_t ran = 0;
    for (;;) {
        Work work;
        {
            std::lock_guard guard(lock_);
            if (pending_.empty()) return ran;
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        runGuarded(work);
        ++ran;
    }
}

size_t MainQueue::pendingCount() {
    std::lock_guard guard(lock_);
    return pending_.size();
}

MainQueue& mainQueue() {
    static MainQueue* instance = new MainQueue();
    return *instance;
}

void Group::enter() {
    std::lock_guard guard(lock_);
    ++count_;
}

void Group::leave() {
    std::deque<std::pair<Queue*, Work>> ready;
    {
        std::lock_guard guard(lock_);
        if (count_ == 0) return;  // an unbalanced leave is ignored rather than wrapping round
        if (--count_ != 0) return;
        ready.swap(observers_);
        // Notified under the lock: a waiter may destroy the group as soon as it wakes.
        idle_.notify_all();
    }
    for (auto& [queue, work] : ready) queue->async(std::move(work));
}

void Group::wait() {
    std::unique_lock guard(lock_);
    idle_.wait(guard, [this] { return count_ == 0; });
}

void Group::notify(Queue& queue, Work work) {
    {
        std::lock_guard guard(lock_);
        if (count_ != 0) {
            observers_.emplace_back(&queue, std::move(work));
            return;
        }
    }
    queue.async(std::move(work));
}

void concurrentPerform(size_t iterations, const std::function<void(size_t)>& body) {
    if (iterations == 0) return;
    std::atomic<size_t> next{0};
    Group group;
    const auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < iterations;) runGuarded([&] { body(i); });
    };
    size_t helpers = std::min<size_t>(iterations - 1, std::max(1u, std::thread::hardware_concurrency()) - 1);
    for (size_t h = 0; h < helpers; ++h) {
        group.enter();
        pool().async([&] {
            worker();
            group.leave();
        });
    }
    worker();
    group.wait();
}

}  // namespace platform::dispatch
