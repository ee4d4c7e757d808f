#pragma once
// Pages of the program's own heap that are free but still held by the allocator (after the page's
// start-up, for one) go back to the system.
// - Linux (glibc): malloc_trim(0) gives every free page of every arena back to the system.
// - Windows: _heapmin(), the C runtime's own call, reaches the heap its malloc uses (msvcrt's own
//   heap in the mingw build, the process heap of the Universal CRT).

namespace qvlt {

// Hands the heap's free pages back to the system. Takes a few milliseconds; any thread.
void release_free_heap();

} // namespace qvlt
