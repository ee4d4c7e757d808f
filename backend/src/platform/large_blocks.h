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

} // namespace qvlt::platform
