// POSIX implementation of the operating-system layer.

#include "base/text.h"
#include "platform/data_protection_posix.h"
#include "platform/private_files_posix.h"
#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// This is the process's own environment, which children get when no scripted environment was
// given.
extern char** environ;

namespace qvlt::platform {

namespace {

// Not an errno value: a child's argument would be cut at the NUL without this refusal.
constexpr int nul_in_argument = -1;

// The pointers point into `items` and end with the null that argv and envp need. They stay valid
// only while `items` lives unchanged.
std::vector<char*> c_strings(std::vector<std::string> const& items)
{
    std::vector<char*> out;
    for (auto const& item : items)
        out.push_back(const_cast<char*>(item.c_str()));
    out.push_back(nullptr);
    return out;
}

bool is_executable_file(std::string const& path)
{
    struct stat st {};
    // stat follows links, so a link to an executable regular file also counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ExitStatus exit_status_of(int status)
{
    ExitStatus result;
    // waitpid runs without WUNTRACED, so the status is a termination: either a signal or an exit
    // code from 0 to 255.
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    else
        result.code = WEXITSTATUS(status);
    return result;
}

ExitStatus wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return exit_status_of(status);
}

// Owns a posix_spawn file-actions object.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    FileActions(FileActions const&) = delete;
    FileActions& operator=(FileActions const&) = delete;
    // posix_spawn reads the actions during its call, so each caller spawns inside the scope of its
    // FileActions.
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

// An absolute folder from an XDG variable, else the given folder under $HOME.
std::optional<std::string> xdg_folder(System const& system, char const* variable, char const* under_home)
{
    // A relative value counts as unset. With XDG_DATA_HOME unset and HOME=/home/a, the result is
    // /home/a/.local/share.
    auto const value = system.env(variable);
    if (value && is_absolute_path(*value, PathStyle::Posix))
        return *value;
    auto const home = system.env("HOME");
    if (home && is_absolute_path(*home, PathStyle::Posix))
        return join_path(*home, under_home, PathStyle::Posix);
    return std::nullopt;
}

class PosixSystem final : public System {
public:
    PosixSystem() = default;
    // The NAME=value strings are built once here. spawn points each child's envp at them, in the
    // map's sorted order.
    explicit PosixSystem(std::map<std::string, std::string> environment)
    {
        m_environment.emplace(std::move(environment));
        for (auto const& [name, value] : *m_environment)
            m_environment_block.push_back(name + "=" + value);
    }

    PathStyle path_style() const override { return PathStyle::Posix; }

    std::optional<std::string> env(std::string_view name) const override
    {
        // A scripted system never reads the real environment, so a name missing from the map is
        // unset even when this process has it.
        if (m_environment) {
            auto const found = m_environment->find(std::string(name));
            if (found == m_environment->end())
                return std::nullopt;
            return found->second;
        }
        if (char const* value = std::getenv(std::string(name).c_str()))
            return std::string(value);
        return std::nullopt;
    }

    Result<ProcessResult> run_captured(std::vector<std::string> const& argv) override
    {
        int out_pipe[2], err_pipe[2];
        // All four pipe ends are close-on-exec. The child gets the write ends only through dup2
        // onto 1 and 2, which clears the flag on those copies.
        if (::pipe2(out_pipe, O_CLOEXEC) != 0)
            return fail(errno_text(errno));
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            int const e = errno;
            ::close(out_pipe[0]), ::close(out_pipe[1]);
            return fail(errno_text(e));
        }
        pid_t pid = 0;
        int spawned = 0;
        {
            FileActions actions;
            // With standard input on the null device, a child that reads input sees end-of-file at
            // once.
            posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_adddup2(actions.get(), out_pipe[1], 1);
            posix_spawn_file_actions_adddup2(actions.get(), err_pipe[1], 2);
            // The parent's write ends are closed right after this, whether or not the start
            // succeeded; while this process still holds a writer, the read ends would never report
            // end-of-file.
            spawned = spawn(pid, argv, actions.get());
        }
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        if (spawned != 0) {
            ::close(out_pipe[0]), ::close(err_pipe[0]);
            return fail(spawned == nul_in_argument ? nul_argument_text() : errno_text(spawned));
        }
        ProcessResult result;
        // Both pipes are drained together, so a child that fills one while we wait on the other
        // cannot stall.
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        // This counts the pipes still open; the loop ends when both have ended.
        int open_count = 2;
        char buf[65536];
        while (open_count > 0) {
            // poll waits without a timeout and retries when a signal interrupts it. Any other
            // failure leaves the loop with what was read so far.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR also lead to a read, which then returns 0 or fails and
                // closes the pipe, so a hung-up pipe is not polled again.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                auto const n = ::read(fds[i].fd, buf, sizeof buf);
                // A read of 0 is end-of-file, and a failure other than EINTR also ends that
                // stream. The closed entry gets fd -1, which poll ignores.
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
        // This closes whichever pipe is still open after poll failed.
        for (auto const& fd : fds)
            if (fd.fd >= 0)
                ::close(fd.fd);
        // The child is reaped only after both streams have ended, so its output is never cut short
        // by the wait.
        result.status = wait_for(pid);
        return result;
    }

    // With empty file actions the child keeps descriptors 0 to 2 of this process, and spawn closes
    // the rest.
    Result<ExitStatus> run_inherited(std::vector<std::string> const& argv) override
    {
        pid_t pid = 0;
        int spawned = 0;
        {
            FileActions actions;
            spawned = spawn(pid, argv, actions.get());
        }
        if (spawned != 0)
            return fail(spawned == nul_in_argument ? nul_argument_text() : errno_text(spawned));
        return wait_for(pid);
    }

    Result<void> spawn_detached(std::vector<std::string> const& argv) override
    {
        // posix_spawn reports a start failure directly; the child is then reaped in the background.
        pid_t pid = 0;
        int spawned = 0;
        {
            FileActions actions;
            posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
            spawned = spawn(pid, argv, actions.get());
        }
        if (spawned != 0)
            return fail(spawned == nul_in_argument ? nul_argument_text() : errno_text(spawned));
        // The detached thread only waits for the child so that it does not stay a zombie. The pid
        // is captured by value.
        std::thread([pid] { wait_for(pid); }).detach();
        return {};
    }

    Result<void> open_with_system(std::string const& target) override
    {
        // xdg-open is found through the PATH search, so it must be in an absolute PATH folder.
        auto const opener = find_program("xdg-open");
        if (!opener)
            return fail(not_found_text());
        return spawn_detached({*opener, target});
    }

    Result<ExitStatus> open_folder(std::string const& path) override
    {
        auto const opener = find_program("xdg-open");
        if (!opener)
            return fail(not_found_text());
        // Unlike open_with_system, this waits and reports xdg-open's own exit status.
        return run_inherited({*opener, path});
    }

    std::optional<std::string> find_program(std::string_view name) const override
    {
        // Any slash makes the name a path that is taken as given. "./tool" and "bin/tool" resolve
        // from the working folder and are never searched.
        if (name.find('/') != std::string_view::npos)
            return is_executable_file(std::string(name)) ? std::optional<std::string>(name) : std::nullopt;
        auto const path = env("PATH");
        if (!path)
            return std::nullopt;
        for (auto const& folder : split_search_path(*path, PathStyle::Posix)) {
            // Empty and relative entries would search the working folder.
            if (!is_absolute_path(folder, PathStyle::Posix))
                continue;
            // For PATH "/usr/local/bin:/usr/bin" and the name "xdg-open", /usr/local/bin/xdg-open
            // is tried first; the first executable regular file wins.
            auto candidate = join_path(folder, name, PathStyle::Posix);
            if (is_executable_file(candidate))
                return candidate;
        }
        return std::nullopt;
    }

    // A missing program reads like a start that found no file.
    std::string not_found_text() const override { return errno_text(ENOENT); }

    Result<std::string> app_data_dir(std::string_view identifier) const override
    {
        // With XDG_DATA_HOME=/data and the identifier "app", the result is /data/app; nothing is
        // checked or created.
        auto const base = xdg_folder(*this, "XDG_DATA_HOME", ".local/share");
        if (!base)
            return fail("unknown path");
        return join_path(*base, identifier, PathStyle::Posix);
    }

    std::string path_text(std::string const& path) const override { return utf8_lossy(path); }

    bool path_exists(std::string const& path) const override
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }

    Result<void> create_directories(std::string const& path) override { return make_private_directories(path); }

    Result<void> write_private_file(std::string const& path, std::string_view bytes) override
    {
        // The bytes go to a new private file beside the target, which then replaces the target in
        // one rename: a write that fails part-way leaves the previous content in place, and a file
        // left readable by others by an earlier build is replaced by a private one. A temporary
        // file that a process ended in the middle of a write left behind may hold a private key:
        // each write first clears those.
        auto const slash = path.rfind('/');
        // A path without a slash is written in the working folder.
        auto const folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
        clear_stale_temporary_files(folder);
        auto created = create_temporary_file(folder);
        // The temporary file is in the target's own folder, so rename stays on one file system and
        // replaces the target in one step.
        if (!created)
            return std::move(created).error();
        int const fd = created->fd;
        std::string const& temporary = created->path;
        int error = 0;
        auto const* data = bytes.data();
        auto size = bytes.size();
        // write may take fewer bytes than asked. The loop moves past each partial write and
        // retries after EINTR.
        while (size > 0 && error == 0) {
            auto const n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errno;
                break;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        // fsync before the rename puts the bytes on disk before the target's name points at them.
        if (error == 0 && ::fsync(fd) != 0)
            error = errno;
        // close runs on every path, and its error counts only when no earlier error was recorded.
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
            error = errno;
        // On any failure the temporary file is removed and the target keeps its previous content.
        if (error != 0) {
            ::unlink(temporary.c_str());
            return fail(errno_text(error));
        }
        return {};
    }

    Result<void> random_bytes(std::span<unsigned char> out) override
    {
        // getrandom may fill only part of the span, so the loop asks again until out is full; an
        // empty span makes no call.
        std::size_t have = 0;
        while (have < out.size()) {
            auto const n = ::getrandom(out.data() + have, out.size() - have, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(errno_text(errno));
            have += static_cast<std::size_t>(n);
        }
        return {};
    }

    Result<std::string> protect_data(std::string_view identifier, std::string_view bytes) override
    {
        auto const folder = key_folder(identifier);
        if (!folder)
            return std::move(folder).error();
        // random_bytes is handed in, so the key-file code draws its random bytes from this system.
        return protect_with_key_file(*folder, bytes, [this](std::span<unsigned char> out) { return random_bytes(out); });
    }

    Result<std::string> unprotect_data(std::string_view identifier, std::string_view blob) override
    {
        auto const folder = key_folder(identifier);
        if (!folder)
            return std::move(folder).error();
        return unprotect_with_key_file(*folder, blob);
    }

private:
    // The key lives with the user's configuration, apart from the web view's storage that holds the
    // protected values.
    Result<std::string> key_folder(std::string_view identifier) const
    {
        // With XDG_CONFIG_HOME unset, HOME=/home/a and the identifier "app", the key folder is
        // /home/a/.config/app.
        auto const base = xdg_folder(*this, "XDG_CONFIG_HOME", ".config");
        if (!base)
            return fail("the configuration folder is unknown (HOME is not set)");
        return join_path(*base, identifier, PathStyle::Posix);
    }

    // Starts argv[0]. The child keeps only descriptors 0 to 2: everything else of this process
    // (the web engine leaves about 30 descriptors inheritable: storage files, shared memory,
    // sockets) is closed in it. Gives 0, an errno value, or `nul_in_argument`.
    int spawn(pid_t& pid, std::vector<std::string> const& argv, posix_spawn_file_actions_t* actions) const
    {
        // An empty argv has no program to start.
        if (argv.empty())
            return EINVAL;
        if (holds_nul(argv))
            return nul_in_argument;
        // Closing from 3 is added after the caller's actions. Because the actions run in order,
        // the pipe ends are already copied onto 1 and 2 before their originals at 3 and above are
        // closed.
        if (int const closing = posix_spawn_file_actions_addclosefrom_np(actions, 3); closing != 0)
            return closing;
        // args and scripted point into argv and m_environment_block, which both outlive the
        // posix_spawn call.
        auto args = c_strings(argv);
        std::vector<char*> scripted;
        if (m_environment)
            scripted = c_strings(m_environment_block);
        char* const* envp = m_environment ? scripted.data() : environ;
        // posix_spawn takes the path as given, with no PATH search, and returns its error instead
        // of setting errno.
        return ::posix_spawn(&pid, argv[0].c_str(), actions, nullptr, args.data(), envp);
    }

    // This is set only by the scripted constructor; when empty, the real environment is read and
    // inherited.
    std::optional<std::map<std::string, std::string>> m_environment;
    std::vector<std::string> m_environment_block;
};

} // namespace

System& real_system()
{
    // One shared instance is built on first use, with no scripted environment.
    static PosixSystem system;
    return system;
}

std::unique_ptr<System> make_system(std::map<std::string, std::string> environment)
{
    // Each call gives a new, separately owned system over its own copy of the environment.
    return std::make_unique<PosixSystem>(std::move(environment));
}

} // namespace qvlt::platform
