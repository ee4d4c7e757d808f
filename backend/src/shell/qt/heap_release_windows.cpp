#include "shell/qt/heap_release.h"

#include <malloc.h>

namespace qvlt {

// The C runtime's own call: msvcrt (the mingw build) keeps malloc's blocks in a heap of its own,
// which HeapCompact(GetProcessHeap()) never reaches; the Universal CRT allocates from the process
// heap and compacts it here.
void release_free_heap() { (void)_heapmin(); }

} // namespace qvlt
