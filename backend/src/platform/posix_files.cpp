/*
 * Formats errno values as text and creates a folder chain with owner-only mode, one prefix at a
 * time.
 */
#include "platform/posix_files.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace qvlt::platform {

std::string errno_text(int error)
{
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

Result<void> make_private_directories(std::string const& path)
{
    if (path.empty())
        return fail(errno_text(ENOENT));
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading '/', so "/a/b" yields "/a" and then "/a/b", the
        // last once find gives npos.
        pos = path.find('/', pos + 1);
        auto const part = path.substr(0, pos);
        if (part.empty() || part == "/")
            continue;
        if (::mkdir(part.c_str(), 0700) == 0)
            continue;
        int const error = errno;
        struct stat st {};
        if (error == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        // An existing entry in the chain that is not a folder is reported as ENOTDIR rather than
        // EEXIST.
        return fail(errno_text(error == EEXIST ? ENOTDIR : error));
    }
    return {};
}

} // namespace qvlt::platform
