#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "NerithKit/utils/BlockPool.h"

// Blocks made and released on several threads, in any mix, are distinct, aligned and keep
// what is written into them while they are held; released blocks are handed out again.
TEST(BlockPool, BlocksFromManyThreadsNeverOverlap) {
    constexpr size_t kSize = 56;
    constexpr size_t kPerThread = 20000;
    static nerith::BlockPool& pool = *new nerith::BlockPool(kSize, 8);  // pools live as long as the process

    std::vector<std::vector<unsigned char*>> held(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < held.size(); ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < kPerThread; ++i) {
                auto* block = static_cast<unsigned char*>(pool.allocate());
                std::memset(block, static_cast<int>(t + 1), kSize);
                held[t].push_back(block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    threads.clear();

    // Each thread releases what another made, then makes as many again.
    for (size_t t = 0; t < held.size(); ++t) {
        threads.emplace_back([&, t] {
            std::vector<unsigned char*>& other = held[(t + 1) % held.size()];
            for (size_t i = 0; i < kPerThread / 2; ++i) {
                pool.release(other.back());
                other.pop_back();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::vector<unsigned char*>& blocks : held) {
        for (size_t i = 0; i < kPerThread / 2; ++i) blocks.push_back(static_cast<unsigned char*>(pool.allocate()));
        for (size_t i = kPerThread / 2; i < blocks.size(); ++i) std::memset(blocks[i], 0xEE, kSize);
    }

    std::set<uintptr_t> starts;
    for (size_t t = 0; t < held.size(); ++t) {
        for (size_t i = 0; i < held[t].size(); ++i) {
            unsigned char* block = held[t][i];
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
            ASSERT_TRUE(starts.insert(reinterpret_cast<uintptr_t>(block)).second);
            const unsigned char expected = i < kPerThread / 2 ? static_cast<unsigned char>(t + 1) : 0xEE;
            ASSERT_TRUE(std::all_of(block, block + kSize, [&](unsigned char c) { return c == expected; }));
        }
    }
    for (auto it = std::next(starts.begin()); it != starts.end(); ++it) ASSERT_GE(*it - *std::prev(it), kSize);
    for (std::vector<unsigned char*>& blocks : held) {
        for (unsigned char* block : blocks) pool.release(block);
    }
}
