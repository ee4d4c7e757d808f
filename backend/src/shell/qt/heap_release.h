#pragma once
// Pages of the program's own heap that are free but still held by the allocator (after the page's
// start-up, for one) go back to the system.
// - Linux (glibc): malloc_trim(0) gives every free page of every arena back to the system.
// - Windows: HeapCompact on the process heap decommits its large free blocks.

namespace qvlt {

// Hands the heap's free pages back to the system. Takes a few milliseconds; any thread.
void release_free_heap();

} // namespace qvlt
