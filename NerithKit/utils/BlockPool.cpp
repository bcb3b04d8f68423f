#include "NerithKit/utils/BlockPool.h"

#include <algorithm>
#include <atomic>
#include <forward_list>
#include <mutex>
#include <new>
#include <vector>

namespace nerith {
namespace {

constexpr size_t kSlabSize = size_t(1) << 20;
constexpr size_t kHeldAtMost = 256;  // released blocks a thread keeps before handing some back

// A released block holds the link to the next one.
struct FreeBlock {
    FreeBlock* next;
};

}  // namespace

struct BlockPool::Shared {
    std::mutex mutex;
    std::vector<char*> slabs;        // every slab, reachable for leak checkers
    FreeBlock* released = nullptr;  // handed back by threads with too many at hand
    std::atomic<bool> anyReleased{false};  // read without the lock while carving
};

namespace {

#if !defined(__SANITIZE_ADDRESS__)
// What one thread holds of one pool: the rest of its slab and a few released blocks.
struct ThreadCache {
    BlockPool::Shared* shared;
    char* next = nullptr;
    char* end = nullptr;
    FreeBlock* released = nullptr;
    size_t releasedCount = 0;

    // Hands released blocks back when there are too many, or all of them when the thread ends.
    void handBack(size_t keep) {
        if (releasedCount <= keep) return;
        FreeBlock* first = released;
        FreeBlock* last = first;
        for (size_t i = 1; i < releasedCount - keep; ++i) last = last->next;
        released = last->next;
        releasedCount = keep;
        std::lock_guard lock(shared->mutex);
        last->next = shared->released;
        shared->released = first;
        shared->anyReleased.store(true, std::memory_order_relaxed);
    }
    explicit ThreadCache(BlockPool::Shared* pool) : shared(pool) {}
    ThreadCache(const ThreadCache&) = delete;
    ThreadCache& operator=(const ThreadCache&) = delete;
    ~ThreadCache() { handBack(0); }
};
#endif

}  // namespace

BlockPool::BlockPool(size_t blockSize, size_t alignment)
    : blockSize_(std::max((blockSize + alignment - 1) / alignment * alignment, sizeof(FreeBlock))),
      shared_(new Shared) {}

#if defined(__SANITIZE_ADDRESS__)

void* BlockPool::allocate() { return ::operator new(blockSize_); }
void BlockPool::release(void* block) noexcept { ::operator delete(block); }

#else

namespace {

// The calling thread's cache of a pool; a process has few pools.
ThreadCache& cacheFor(BlockPool::Shared* shared) {
    thread_local std::forward_list<ThreadCache> caches;
    for (ThreadCache& cache : caches) {
        if (cache.shared == shared) return cache;
    }
    return caches.emplace_front(shared);
}

}  // namespace

void* BlockPool::allocate() {
    ThreadCache& cache = cacheFor(shared_);
    if (cache.released) {
        FreeBlock* block = cache.released;
        cache.released = block->next;
        --cache.releasedCount;
        return block;
    }
    if (shared_->anyReleased.load(std::memory_order_relaxed)) {
        std::lock_guard lock(shared_->mutex);
        if (FreeBlock* block = shared_->released) {
            shared_->released = block->next;
            shared_->anyReleased.store(shared_->released != nullptr, std::memory_order_relaxed);
            return block;
        }
    }
    if (cache.next == cache.end) {
        char* slab = static_cast<char*>(::operator new(kSlabSize));
        {
            std::lock_guard lock(shared_->mutex);
            shared_->slabs.push_back(slab);
        }
        cache.next = slab;
        cache.end = slab + kSlabSize / blockSize_ * blockSize_;
    }
    void* block = cache.next;
    cache.next += blockSize_;
    return block;
}

void BlockPool::release(void* block) noexcept {
    ThreadCache& cache = cacheFor(shared_);
    cache.released = new (block) FreeBlock{cache.released};
    if (++cache.releasedCount > 2 * kHeldAtMost) cache.handBack(kHeldAtMost);
}

#endif

}  // namespace nerith
