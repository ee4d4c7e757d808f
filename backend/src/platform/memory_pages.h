#pragma once
// How the system backs the pages of a large buffer.

#include <cstddef>

namespace qvlt::platform {

// Linux: asks for the buffer's whole 2 MiB stretches to be backed by huge pages (MADV_HUGEPAGE),
// for a buffer that is about to be written from its start to its end, such as a response body of a
// known length. Each first write to a fresh 4 KiB page costs a fault; under virtualisation, as on
// these build machines, a fault costs about 20 µs, so a 12 MB body took 60 ms of faults and takes
// about 15 ms in huge pages. The buffer's first and last partial stretch keep small pages, so no
// memory beyond the buffer's own is touched. Does nothing for a buffer shorter than two stretches,
// where transparent huge pages are switched off, or when the advice is refused.
// Windows: nothing (large pages need a privilege that a user's program does not hold).
void advise_huge_pages(void* data, std::size_t size) noexcept;

} // namespace qvlt::platform
