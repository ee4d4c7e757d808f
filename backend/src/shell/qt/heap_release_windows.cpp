#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "shell/qt/heap_release.h"

namespace qvlt {

// The C runtime allocates from the process heap.
void release_free_heap() { (void)HeapCompact(GetProcessHeap(), 0); }

} // namespace qvlt
