#pragma once

#include <cstddef>

namespace nerith {

// Blocks of one size for objects made by the million (the nodes of a card's file tree):
// carved from large slabs without malloc's per-block header and rounding, and kept for reuse
// once released. Each thread carves its own slab and keeps a few released blocks at hand, so
// the threads of a scan rarely meet. Slabs go back to the system only when the process ends.
// Under AddressSanitizer every block is an ordinary allocation, so its checks still apply.
// A pool is made once and lives as long as the process: threads' caches refer to it until
// they end.
class BlockPool {
public:
    // Blocks of blockSize bytes rounded up to alignment (at most that of std::max_align_t).
    BlockPool(size_t blockSize, size_t alignment);
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    void* allocate();
    void release(void* block) noexcept;

    struct Shared;  // the state the threads share, defined where the pool is

private:
    size_t blockSize_;
    Shared* shared_;
};

}  // namespace nerith
