#include "platform/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <initializer_list>

namespace qvlt::platform {

// Where POSIX differs: a process started without a standard handle still has C runtime descriptors
// 0, 1 and 2. The runtime marks each open, as a device without a handle, so writes to it fail and
// _open never hands it out; sockets and files are handles, not these descriptors. Nothing can take
// a standard descriptor's place.
// The runtime starts the three in text mode, though: a read ends at a 0x1A byte (Ctrl+Z, the old
// end of a text file) and drops the CR of each CR LF, and a write turns every LF into CR LF. The
// streams carry bytes, so they are switched to binary mode. What the switch answers is not needed:
// a descriptor without a handle carries nothing in either mode.
bool open_closed_standard_streams()
{
    for (int const descriptor : {0, 1, 2})
        _setmode(descriptor, _O_BINARY);
    return true;
}

} // namespace qvlt::platform
