#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "NerithKit/utils/BlockPool.h"

namespace {

// Under AddressSanitizer the pool hands out ordinary allocations, which are not reused at once.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

}  // namespace

// Blocks made and released on several threads, in any mix, are distinct, aligned and keep
// what is written into them while they are held; released blocks are handed out again.
TEST(BlockPool, BlocksFromManyThreadsNeverOverlapAndReleasedOnesAreReused) {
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

    // Each thread releases the later half of what another made. Two of them hold a block of
    // their own first, so that their releases pass through their own caches; the other two
    // never allocate on their thread.
    std::set<unsigned char*> released;
    for (const std::vector<unsigned char*>& blocks : held) released.insert(blocks.begin() + kPerThread / 2, blocks.end());
    std::vector<void*> own(held.size(), nullptr);
    std::barrier ready(static_cast<std::ptrdiff_t>(held.size()));
    for (size_t t = 0; t < held.size(); ++t) {
        threads.emplace_back([&, t] {
            if (t % 2 == 0) own[t] = pool.allocate();
            ready.arrive_and_wait();
            std::vector<unsigned char*>& other = held[(t + 1) % held.size()];
            for (size_t i = 0; i < kPerThread / 2; ++i) {
                pool.release(other.back());
                other.pop_back();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    // Made again, on this thread: every block is one of those released.
    for (std::vector<unsigned char*>& blocks : held) {
        for (size_t i = 0; i < kPerThread / 2; ++i) {
            auto* block = static_cast<unsigned char*>(pool.allocate());
            if (kPooled) {
                ASSERT_EQ(released.count(block), 1u);
            }
            std::memset(block, 0xEE, kSize);
            blocks.push_back(block);
        }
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
    for (void* block : own) {
        if (block) pool.release(block);
    }
}

TEST(BlockPool, BlocksLargerThanASlabAreWholeAndReused) {
    constexpr size_t kSize = (size_t(3) << 20) + 8;  // a slab is 1 MB
    static nerith::BlockPool& pool = *new nerith::BlockPool(kSize, 16);
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < 3; ++i) {
        auto* block = static_cast<unsigned char*>(pool.allocate());
        std::memset(block, i + 1, kSize);
        blocks.push_back(block);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % 16, 0u);
        EXPECT_TRUE(std::all_of(blocks[i], blocks[i] + kSize, [&](unsigned char c) { return c == i + 1; })) << i;
    }
    for (unsigned char* block : blocks) pool.release(block);
    if (kPooled) {
        const std::set<unsigned char*> released(blocks.begin(), blocks.end());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(released.count(static_cast<unsigned char*>(pool.allocate())), 1u);
    }
}

TEST(BlockPool, ReleaseOnAThreadThatNeverAllocatedTakesNoMemory) {
    // release is noexcept: memory it allocated could fail only by ending the process.
    if (!kPooled) GTEST_SKIP() << "the sanitizer's allocator serves the blocks";
    static nerith::BlockPool& pool = *new nerith::BlockPool(40, 8);
    void* block = pool.allocate();
    size_t before = 0, after = 0;
    std::thread([&] {
        before = mallinfo2().uordblks;
        pool.release(block);
        after = mallinfo2().uordblks;
    }).join();
    EXPECT_EQ(after, before);
    EXPECT_EQ(pool.allocate(), block);  // and the block is handed out again
}

TEST(BlockPool, RefusesAlignmentsAndSizesItCannotGive) {
    for (size_t alignment : {size_t(0), size_t(3), size_t(24), 2 * alignof(std::max_align_t)})
        EXPECT_THROW(nerith::BlockPool(8, alignment), std::invalid_argument) << alignment;
    EXPECT_THROW(nerith::BlockPool(SIZE_MAX - 2, 8), std::length_error);
}
