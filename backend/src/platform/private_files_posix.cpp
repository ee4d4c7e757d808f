/*
 * Keeps owner-only folders and temporary files for writes that end in a rename or a link, and
 * sweeps up leftovers. create_temporary_file puts this process's id into each name.
 * clear_stale_temporary_files reads that id back and removes the files whose writer has ended or
 * that went unwritten for more than ten minutes.
 */
#include "platform/private_files_posix.h"

#include "platform/processes.h"
#include "platform/temporary_name.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvlt::platform {

std::string errno_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

Result<void> make_private_directories(std::string const& path)
{
    if (path.empty())
        return fail(errno_text(ENOENT));
    std::size_t pos = 0;
    while (pos != std::string::npos) {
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
        return fail(errno_text(error == EEXIST ? ENOTDIR : error));
    }
    // A folder made by an older build, or by hand, may be open to others; the profiles in it hold
    // private keys. Only the folder itself, and only when it is this user's.
    struct stat st {};
    // Any group or other bit set counts as open, so a folder at 0755 is narrowed to 0700.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        if (::chmod(path.c_str(), 0700) != 0)
            return fail(errno_text(errno));
    return {};
}

namespace {

constexpr auto stale_after = std::chrono::minutes(10);

// Ids outside 1..UINT32_MAX cannot be looked up, so they count as not running and their files are
// removed.
bool process_is_running(long pid) { return pid > 0 && pid <= long(UINT32_MAX) && find_process(static_cast<std::uint32_t>(pid)); }

} // namespace

Result<TemporaryFile> create_temporary_file(std::string const& folder)
{
    TemporaryFile file;
    file.path = folder + "/" + temporary_name(static_cast<unsigned long long>(::getpid()), "XXXXXX");
    // mkostemp rewrites the trailing XXXXXX of file.path in place, so the returned path names the
    // file it created.
    file.fd = ::mkostemp(file.path.data(), O_CLOEXEC);
    if (file.fd < 0)
        return fail(errno_text(errno));
    if (::fchmod(file.fd, 0600) != 0) {
        // errno is saved first because close and unlink may overwrite it.
        int const error = errno;
        ::close(file.fd);
        ::unlink(file.path.c_str());
        return fail(errno_text(error));
    }
    return file;
}

void clear_stale_temporary_files(std::string const& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    auto const now = std::chrono::system_clock::now();
    int const dir_fd = ::dirfd(dir);
    while (dirent const* entry = ::readdir(dir)) {
        // Names that temporary_name did not make give no pid and are never touched.
        auto const pid = temporary_name_process(entry->d_name);
        if (!pid)
            continue;
        struct stat st {};
        // The entry is checked without following links, so a symlink or a non-regular entry is
        // skipped and never unlinked.
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        auto const written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // A file is kept only while its writer runs and it is at most ten minutes old; a running
        // writer's file last written eleven minutes ago is removed, and a failed unlink is
        // ignored.
        if (process_is_running(static_cast<long>(*pid)) && now - written <= stale_after)
            continue;
        ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace qvlt::platform
