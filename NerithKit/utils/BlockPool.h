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
    // Blocks of blockSize bytes rounded up to alignment, which must be a power of two no
    // larger than that of std::max_align_t (std::invalid_argument otherwise; std::length_error
    // for a size that cannot be rounded). A block larger than a slab gets a slab of its own.
    BlockPool(size_t blockSize, size_t alignment);
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    void* allocate();
    // Never allocates: a released block itself holds the link to the next released one.
    void release(void* block) noexcept;

    struct Shared;  // the state the threads share, defined where the pool is

private:
    size_t blockSize_;
    Shared* shared_;
};

}  // namespace nerith
