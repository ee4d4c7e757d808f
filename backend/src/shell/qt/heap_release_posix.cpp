/*
 * Gives free heap pages back to the system through glibc's malloc_trim.
 */
#include "shell/qt/heap_release.h"

#include <malloc.h>

namespace qvlt {

void release_free_heap() { (void)malloc_trim(0); }

} // namespace qvlt
