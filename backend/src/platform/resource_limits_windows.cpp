#include "platform/resource_limits.h"

namespace qvlt::platform {

// Sockets are handles, not C runtime descriptors, and have no per-process soft limit.
void raise_open_file_limit() {}

} // namespace qvlt::platform
