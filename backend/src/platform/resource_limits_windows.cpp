#include "platform/resource_limits.h"

namespace qvlt::platform {

// Sockets are handles, not C runtime descriptors, and have no per-process soft limit.
void raise_open_file_limit() {}

std::optional<std::size_t> descriptors_left() { return std::nullopt; }

std::optional<std::string> descriptor_shortage(int) { return std::nullopt; }

// No file-size limit ends a Windows process.
void ignore_file_size_signal() {}

} // namespace qvlt::platform
