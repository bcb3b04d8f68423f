/*
 * Checks the concurrent loop, the per-thread redirection of printed lines and the processor
 * counts. Tasks and helper threads record what they saw in atomics or in variables read after a
 * join, and the expectations then run on the test's own thread.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NerithKit/utils/Concurrency.h"
#include "NerithKit/utils/LineSink.h"

TEST(Concurrency, EveryIndexOnceAndTheFirstFailureRethrown) {
    // Atomic because tasks may run on different threads; a count of exactly 1 rules out both
    // skipped and repeated indices.
    std::vector<std::atomic<int>> hits(100);
    nerith::performConcurrently(hits.size(), [&](size_t i) { hits[i]++; });
    for (const auto& hit : hits) EXPECT_EQ(hit, 1);
    // With a count of zero the task must not be called even once.
    nerith::performConcurrently(0, [](size_t) { FAIL(); });

    std::atomic<int> finished{0};
    EXPECT_THROW(nerith::performConcurrently(20,
                                             [&](size_t i) {
                                                 if (i == 3) throw std::runtime_error("task 3");
                                                 finished++;
                                             }),
                 std::runtime_error);
    // Index 3 throws before its increment, which leaves 19 of 20. The count is read right after
    // the call, so the exception may only arrive once the remaining tasks are done.
    EXPECT_EQ(finished, 19);  // one failure stops no other task
}

TEST(Concurrency, LineRedirectsNestAndStayOnTheirThread) {
    std::vector<std::string> outer, inner;
    testing::internal::CaptureStdout();
    {
        const nerith::LineRedirect first([&](std::string_view line) { outer.emplace_back(line); });
        nerith::printLine("1");
        {
            const nerith::LineRedirect second([&](std::string_view line) { inner.emplace_back(line); });
            nerith::printLine("2");
        }
        nerith::printLine("3");
        // Runs while the outer redirect is active, yet its line reaches the real standard output,
        // because a redirect covers only the thread that made it.
        std::thread([] { nerith::printLine("other"); }).join();
    }
    nerith::printLine("4");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "other\n4\n");
    EXPECT_EQ(outer, (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(inner, std::vector<std::string>{"2"});
}

TEST(Concurrency, CountsFollowTheProcessorsTheThreadMayUse) {
    // On a thread restricted to one processor, as under taskset.
    unsigned counts[2] = {};
    // Process id 0 means the calling thread, so the restriction is set on a short-lived thread and
    // the test's own thread keeps its processors.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        // The counts then stay 0 and the expectations below fail, instead of passing without a
        // restriction.
        if (::sched_setaffinity(0, sizeof one, &one) != 0) return;
        counts[0] = nerith::availableProcessorCount();
        counts[1] = nerith::moduleThreadCount();
    }).join();
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 1u);
    EXPECT_GE(nerith::availableProcessorCount(), nerith::moduleThreadCount());
}
