#include "platform/large_blocks.h"

#include <malloc.h>

namespace qvlt::platform {

bool keep_large_blocks_apart() noexcept
{
#ifdef M_MMAP_THRESHOLD
    return mallopt(M_MMAP_THRESHOLD, int(own_mapping_size)) == 1;
#else
    return true; // an allocator without the setting maps large blocks its own way
#endif
}

} // namespace qvlt::platform
