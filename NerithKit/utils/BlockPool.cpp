#include "NerithKit/utils/BlockPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <forward_list>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace nerith {
namespace {

constexpr size_t kSlabSize = size_t(1) << 20;
constexpr size_t kHeldAtMost = 256;  // released blocks a thread keeps before handing some back

// A released block holds the link to the next one.
struct FreeBlock {
    FreeBlock* next;
};

// A released block holds a FreeBlock, so a block has at least its size and alignment.
size_t roundedBlockSize(size_t blockSize, size_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > alignof(std::max_align_t))
        throw std::invalid_argument("BlockPool: the alignment must be a power of two up to that of std::max_align_t");
    alignment = std::max(alignment, alignof(FreeBlock));
    blockSize = std::max(blockSize, sizeof(FreeBlock));
    if (blockSize > SIZE_MAX - (alignment - 1)) throw std::length_error("BlockPool: the block size is too large");
    return (blockSize + alignment - 1) & ~(alignment - 1);
}

}  // namespace

struct BlockPool::Shared {
    std::mutex mutex;
    std::vector<char*> slabs;        // every slab, reachable for leak checkers
    FreeBlock* released = nullptr;  // handed back by threads with too many at hand
    std::atomic<bool> anyReleased{false};  // read without the lock while carving

    // Puts the linked blocks first to last on the shared list.
    void takeBack(FreeBlock* first, FreeBlock* last) noexcept {
        std::lock_guard lock(mutex);
        last->next = released;
        released = first;
        anyReleased.store(true, std::memory_order_relaxed);
    }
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
    void handBack(size_t keep) noexcept {
        if (releasedCount <= keep) return;
        FreeBlock* first = released;
        FreeBlock* last = first;
        for (size_t i = 1; i < releasedCount - keep; ++i) last = last->next;
        released = last->next;
        releasedCount = keep;
        shared->takeBack(first, last);
    }
    explicit ThreadCache(BlockPool::Shared* pool) : shared(pool) {}
    ThreadCache(const ThreadCache&) = delete;
    ThreadCache& operator=(const ThreadCache&) = delete;
    ~ThreadCache() { handBack(0); }
};

// The calling thread's caches, one for each pool it has allocated from; a process has few pools.
struct ThreadCaches {
    std::forward_list<ThreadCache> list;
    ~ThreadCaches();
};

// The thread's caches once it has allocated. A plain pointer: reading it registers nothing
// for the thread's end (which would allocate), so release can look without allocating.
thread_local ThreadCaches* threadCaches = nullptr;

// Blocks released later in the thread's end go straight to the shared list.
ThreadCaches::~ThreadCaches() { threadCaches = nullptr; }
#endif

}  // namespace

BlockPool::BlockPool(size_t blockSize, size_t alignment)
    : blockSize_(roundedBlockSize(blockSize, alignment)), shared_(new Shared) {}

#if defined(__SANITIZE_ADDRESS__)

void* BlockPool::allocate() { return ::operator new(blockSize_); }
void BlockPool::release(void* block) noexcept { ::operator delete(block); }

#else

namespace {

ThreadCache* existingCache(BlockPool::Shared* shared) noexcept {
    if (ThreadCaches* caches = threadCaches) {
        for (ThreadCache& cache : caches->list) {
            if (cache.shared == shared) return &cache;
        }
    }
    return nullptr;
}

ThreadCache& cacheFor(BlockPool::Shared* shared) {
    if (ThreadCache* cache = existingCache(shared)) return *cache;
    thread_local ThreadCaches caches;
    threadCaches = &caches;
    return caches.list.emplace_front(shared);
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
        // A block larger than a slab gets a slab of its own size.
        const size_t slabSize = std::max(kSlabSize, blockSize_);
        char* slab = static_cast<char*>(::operator new(slabSize));
        try {
            std::lock_guard lock(shared_->mutex);
            shared_->slabs.push_back(slab);
        } catch (...) {
            ::operator delete(slab);
            throw;
        }
        cache.next = slab;
        cache.end = slab + slabSize / blockSize_ * blockSize_;
    }
    void* block = cache.next;
    cache.next += blockSize_;
    return block;
}

void BlockPool::release(void* block) noexcept {
    FreeBlock* freed = new (block) FreeBlock{nullptr};
    ThreadCache* cache = existingCache(shared_);
    if (!cache) {
        // A thread that never allocated from the pool has no cache, and making one allocates.
        shared_->takeBack(freed, freed);
        return;
    }
    freed->next = cache->released;
    cache->released = freed;
    if (++cache->releasedCount > 2 * kHeldAtMost) cache->handBack(kHeldAtMost);
}

#endif

}  // namespace nerith
