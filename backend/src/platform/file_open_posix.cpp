/*
 * Opens files with open() and close-on-exec set, then wraps the descriptor in a C stream.
 */
#include "platform/file_open.h"

#include "platform/posix_files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qvlt::platform {

namespace {

Result<std::FILE*> open_stream(std::string const& path, int flags, char const* mode)
{
    int const descriptor = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return fail(errno_text(errno));
    std::FILE* file = ::fdopen(descriptor, mode);
    if (!file) {
        // errno is kept before close(), which may change it; the descriptor is closed because no
        // stream owns it.
        int const error = errno;
        ::close(descriptor);
        return fail(errno_text(error));
    }
    return file;
}

} // namespace

Result<std::FILE*> create_exclusive_file(std::string const& path)
{
    // O_EXCL with O_CREAT fails with EEXIST on any existing name, a symbolic link included.
    return open_stream(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, "wb");
}

Result<std::FILE*> open_file_for_reading(std::string const& path) { return open_stream(path, O_RDONLY, "rb"); }

} // namespace qvlt::platform
