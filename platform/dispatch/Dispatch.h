#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// A small dispatch layer: one shared pool of worker threads runs the global queue's work and
// drives every serial queue, so a serial queue costs no thread of its own. Work items never
// let an exception escape into a worker thread.
namespace platform::dispatch {

using Work = std::function<void()>;

class Queue {
public:
    virtual ~Queue() = default;
    virtual void async(Work work) = 0;
};

// The process-wide concurrent queue over the shared pool.
Queue& globalQueue();

// Marks a wait for work that may itself need the pool (a writer pacing itself against the other
// writers of one movie): while the scope lasts, the pool keeps a worker free for that work,
// starting another when none is idle, so that no number of such waits starves it.
class BlockingScope {
public:
    BlockingScope();
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;
};

// Runs its work one item at a time, in order, on the shared pool.
class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
public:
    static std::shared_ptr<SerialQueue> make(std::string label);
    const std::string& label() const { return label_; }
    void async(Work work) override;

private:
    explicit SerialQueue(std::string label) : label_(std::move(label)) {}
    void drain();

    std::string label_;
    std::mutex lock_;
    std::deque<Work> pending_;
    bool draining_ = false;
};

// The main thread's queue. The tool's main thread only waits, so nothing drains it in a run;
// tests drain it by hand.
class MainQueue final : public Queue {
public:
    void async(Work work) override;
    // Runs every item queued so far, and any they queue in turn; returns how many ran.
    size_t drain();
    size_t pendingCount();

private:
    std::mutex lock_;
    std::deque<Work> pending_;
};

MainQueue& mainQueue();

// Counts work in flight; wait() blocks until every enter() has been matched by a leave().
class Group {
public:
    void enter();
    void leave();
    void wait();
    // Queues the work on the queue once the group is empty (at once when it is empty now).
    void notify(Queue& queue, Work work);

private:
    std::mutex lock_;
    std::condition_variable idle_;
    size_t count_ = 0;
    std::deque<std::pair<Queue*, Work>> observers_;
};

// Queues the work on the queue once the delay has passed. One timer thread serves every
// delayed item; the queue is kept alive until then.
void asyncAfter(std::shared_ptr<Queue> queue, std::chrono::milliseconds delay, Work work);

// Calls body(0) ... body(iterations - 1) concurrently on the pool and the calling thread and
// returns when all have finished.
void concurrentPerform(size_t iterations, const std::function<void(size_t)>& body);

// Runs one work item, catching and logging what it throws.
void runGuarded(const Work& work) noexcept;

}  // namespace platform::dispatch
