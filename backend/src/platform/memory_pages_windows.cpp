/*
 * Leaves huge-page advice out on Windows: the call does nothing.
 */
#include "platform/memory_pages.h"

namespace qvlt::platform {

void advise_huge_pages(void*, std::size_t) noexcept {}

} // namespace qvlt::platform
