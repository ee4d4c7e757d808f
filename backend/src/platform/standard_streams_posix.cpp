#include "platform/standard_streams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qvlt::platform {

bool open_closed_standard_streams()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() takes the lowest free descriptor; every lower one is open by now, so that is
        // this one. Not close-on-exec: children inherit it as their standard stream.
        int const opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened == -1)
            return false;
        if (opened != descriptor) {
            ::close(opened);
            return false;
        }
    }
    return true;
}

} // namespace qvlt::platform
