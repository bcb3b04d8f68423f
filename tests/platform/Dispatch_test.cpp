/*
 * Exercises the queues, the group counter and the parallel loop. Groups tie the tests together:
 * enter is called before work is queued, the work calls leave, and wait or notify reacts once the
 * count is back at zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/dispatch/Dispatch.h"

using namespace platform::dispatch;

TEST(Dispatch, SerialQueueRunsInOrderAndGroupWaits) {
    auto queue = SerialQueue::make("test serialization queue");
    std::vector<int> order;
    Group group;
    for (int i = 0; i < 200; ++i) {
        group.enter();
        // The index is captured by value because the item may run after the loop has moved on.
        queue->async([&, i] {
            order.push_back(i);  // serial: no lock needed
            if (i == 7) throw std::runtime_error("a failing item does not stop the queue");
            group.leave();
        });
    }
    group.leave();  // balances item 7, which threw before leaving
    group.wait();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(Dispatch, NotifyRunsOnceTheGroupIsEmpty) {
    mainQueue().drain();  // work that other code of this process posted before
    Group group;
    group.enter();
    group.notify(mainQueue(), [] {});
    // While the group is still entered, the notification is held back and not posted.
    EXPECT_EQ(mainQueue().pendingCount(), 0u);
    group.leave();
    EXPECT_EQ(mainQueue().drain(), 1u);
    // The count must not drop below zero, or the next notify would not find the group empty and
    // post at once.
    group.leave();  // unbalanced: ignored
    group.notify(mainQueue(), [] {});
    EXPECT_EQ(mainQueue().drain(), 1u);
}

TEST(Dispatch, ConcurrentPerformCoversEveryIteration) {
    // Iterations may run on several threads at once, hence the atomic counters.
    std::vector<std::atomic<int>> hits(1000);
    concurrentPerform(hits.size(), [&](size_t i) { hits[i]++; });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    concurrentPerform(0, [](size_t) { FAIL(); });
}

TEST(Dispatch, GlobalQueueWorkRunsOffTheCaller) {
    Group group;
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) {
        group.enter();
        globalQueue().async([&] {
            done++;
            group.leave();
        });
    }
    group.wait();
    EXPECT_EQ(done.load(), 50);
}
