#include "platform/standard_streams.h"

namespace qvlt::platform {

// Where POSIX differs: a process started without a standard handle still has C runtime descriptors
// 0, 1 and 2. The runtime marks each open, as a device without a handle, so writes to it fail and
// _open never hands it out; sockets and files are handles, not these descriptors. Nothing can take
// a standard descriptor's place.
bool open_closed_standard_streams() { return true; }

} // namespace qvlt::platform
