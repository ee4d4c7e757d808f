#include "base/fault_points.h"

#include <new>

namespace qvlt::fault::detail {

// Out of line, so that an armed point's throw is a call in the caller and not inlined code.
void throw_out_of_memory() { throw std::bad_alloc(); }

} // namespace qvlt::fault::detail
