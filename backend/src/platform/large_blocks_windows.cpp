#include "platform/large_blocks.h"

namespace qvlt::platform {

// The heap behind malloc (msvcrt's own in the mingw build, the process heap of the Universal CRT)
// already gives each block above its 512 KiB threshold a VirtualAlloc region of its own, released
// by VirtualFree when the block is freed.
bool keep_large_blocks_apart() noexcept { return true; }

void advise_huge_pages(void*, std::size_t) noexcept {}

} // namespace qvlt::platform
