#include "platform/large_blocks.h"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>

namespace qvlt::platform {

namespace {

std::atomic<bool> kept_apart{false};

} // namespace

bool keep_large_blocks_apart() noexcept
{
#ifdef M_MMAP_THRESHOLD
    bool const taken = mallopt(M_MMAP_THRESHOLD, int(own_mapping_size)) == 1;
    kept_apart.store(taken, std::memory_order_relaxed);
    return taken;
#else
    return true; // an allocator without the setting maps large blocks its own way
#endif
}

void advise_huge_pages(void* data, std::size_t size) noexcept
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t stretch = std::uintptr_t(2) << 20;
    // Advice on a block inside an arena would stay on the arena's pages after the block is freed.
    if (size < own_mapping_size || size < 2 * stretch || !kept_apart.load(std::memory_order_relaxed))
        return;
    auto const start = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t const first = (start + stretch - 1) & ~(stretch - 1);
    std::uintptr_t const end = (start + size) & ~(stretch - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE); // advice only: a refusal changes nothing
#else
    (void)data;
    (void)size;
#endif
}

} // namespace qvlt::platform
