/*
 * Gives the Linux huge-page advice over the whole 2 MiB stretches inside a buffer.
 */
#include "platform/memory_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace qvlt::platform {

void advise_huge_pages(void* data, std::size_t size) noexcept
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t stretch = std::uintptr_t(2) << 20;
    if (size < 2 * stretch)
        return;
    auto const start = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up, end down: a 5 MiB buffer at 1 MiB advises 2 MiB to 6 MiB.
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
