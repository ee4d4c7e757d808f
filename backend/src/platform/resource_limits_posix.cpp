/*
 * Raises the soft open-descriptor limit to the hard one, ignores SIGXFSZ so that a write past the
 * file-size limit fails with an error instead of ending the process, counts how many more
 * descriptors the soft limit allows, and gives the system's message text for EMFILE or ENFILE. The
 * count lists /proc/self/fd where it exists, and otherwise probes each descriptor number below the
 * soft limit.
 */
#include "platform/resource_limits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace qvlt::platform {

void raise_open_file_limit()
{
    rlimit limit{};
    // Nothing changes when the query fails or the soft limit already reaches the hard one; a
    // failing setrlimit keeps the old limit.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

void ignore_file_size_signal() { (void)std::signal(SIGXFSZ, SIG_IGN); }

namespace {

std::size_t descriptors_open(std::size_t below)
{
    // /proc/self/fd lists them (its own descriptor among them); elsewhere, ask each number.
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        std::size_t count = 0;
        while (dirent* entry = ::readdir(folder))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(folder);
        // The count drops the descriptor that opendir holds for the listing itself.
        return count > 0 ? count - 1 : 0;
    }
    std::size_t count = 0;
    for (std::size_t fd = 0; fd < below; ++fd)
        if (::fcntl(int(fd), F_GETFD) != -1)
            ++count;
    return count;
}

} // namespace

std::optional<std::size_t> descriptors_left()
{
    rlimit limit{};
    // There is no count when the limit cannot be read or is unlimited.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    auto const soft = std::size_t(limit.rlim_cur);
    std::size_t const open = descriptors_open(soft);
    // The result is clamped at 0, so it never wraps to a huge size.
    return open < soft ? soft - open : 0;
}

std::optional<std::string> descriptor_shortage(int error)
{
    if (error != EMFILE && error != ENFILE)
        return std::nullopt;
    return std::generic_category().message(error);
}

} // namespace qvlt::platform
