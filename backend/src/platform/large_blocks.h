#pragma once
// Where the allocator keeps a large block, such as an HTTP body or an answer held for the page.

#include <cstddef>

namespace qvlt::platform {

// From this size on, a block from malloc (and so from new, std::string and QByteArray) is a
// mapping of its own once keep_large_blocks_apart() has been called.
inline constexpr std::size_t own_mapping_size = std::size_t(1) << 20;

// Makes each block of own_mapping_size or more a mapping of its own, given back to the system as
// soon as it is freed. Call it first in main, before any other thread starts.
// Linux (glibc): malloc maps a block from its mmap threshold up and unmaps it when freed, but the
// threshold rises to the size of each mapped block that is freed (up to 32 MiB). A few large reads
// then lifted it past the size of a fleet's answer, and the next answers came from the arenas,
// whose freed pages stay resident: after a refresh of a large fleet the program kept the peak of
// its reads. Setting the threshold once (M_MMAP_THRESHOLD) keeps it where it is set.
// Windows: nothing to do. The heap that malloc uses takes a block above 512 KiB from VirtualAlloc
// and releases it when freed, at every size.
// False when the allocator refused the setting.
bool keep_large_blocks_apart() noexcept;

// Linux: asks for the whole 2 MiB stretches of a block from malloc to be backed by huge pages
// (MADV_HUGEPAGE), for a block that is about to be written from its start to its end, such as a
// response body of a known length. Each first write to a fresh 4 KiB page costs a fault; under
// virtualisation, as on these build machines, a fault costs about 20 us, so a 12 MB body took
// 60 ms of faults. The advice stays on the range until it is unmapped, so it is given only to a
// block that is a mapping of its own: one of own_mapping_size or more, once
// keep_large_blocks_apart() has taken. The block's first and last partial stretch keep small
// pages, so no memory beyond the block's own is touched. Does nothing for a block shorter than two
// stretches, where transparent huge pages are switched off, or when the advice is refused.
// Windows: nothing (large pages need a privilege that a user's program does not hold).
void advise_huge_pages(void* data, std::size_t size) noexcept;

} // namespace qvlt::platform
