#pragma once
// Limits of the process that the operating system lets it change itself, and what is left of them.

#include <cstddef>
#include <optional>
#include <string>

namespace qvlt::platform {

// Linux: raises the soft RLIMIT_NOFILE to the hard limit (usually 1,024 soft against 524,288
// hard), so that a few thousand calls in flight, one connection each, fit. Windows has no such
// per-process descriptor limit for sockets: nothing to do. Failures are ignored; the limit stays.
void raise_open_file_limit();

// Linux: the descriptors this process may still open, its soft RLIMIT_NOFILE less those open now.
// Windows: absent; sockets are handles, with no per-process limit.
std::optional<std::size_t> descriptors_left();

// The system's own words for `error` (errno, read right after a socket could not be opened) when it
// means that no descriptor was left ("Too many open files"); absent for any other error. Windows:
// always absent.
std::optional<std::string> descriptor_shortage(int error);

// POSIX: a write past the file-size limit (RLIMIT_FSIZE, `ulimit -f`) raises SIGXFSZ, which ends
// the process at once, without an answer, and leaves the file half-written. Ignored, the write
// fails with EFBIG instead and the caller answers and cleans up as after any other failed write.
// Call it first in main. Windows has no such limit or signal: nothing to do.
void ignore_file_size_signal();

} // namespace qvlt::platform
