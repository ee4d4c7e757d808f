#pragma once
// Limits of the process that the operating system lets it change itself.

namespace qvlt::platform {

// Linux: raises the soft RLIMIT_NOFILE to the hard limit (usually 1,024 soft against 524,288
// hard), so that a few thousand calls in flight, one connection each, fit. Windows has no such
// per-process descriptor limit for sockets: nothing to do. Failures are ignored; the limit stays.
void raise_open_file_limit();

} // namespace qvlt::platform
