// POSIX implementation of the operating-system layer.

#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qvlt::platform {

namespace {

std::string errno_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

std::vector<char*> c_argv(std::vector<std::string> const& argv)
{
    std::vector<char*> out;
    for (auto const& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

bool is_executable_file(std::string const& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

class PosixSystem final : public System {
public:
    std::optional<std::string> env(std::string_view name) const override
    {
        if (char const* value = std::getenv(std::string(name).c_str()))
            return std::string(value);
        return std::nullopt;
    }

    Result<ProcessResult> run_captured(std::vector<std::string> const& argv) override
    {
        int out_pipe[2], err_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0)
            return fail(errno_text(errno));
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            int const e = errno;
            ::close(out_pipe[0]), ::close(out_pipe[1]);
            return fail(errno_text(e));
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
        auto args = c_argv(argv);
        pid_t pid = 0;
        int const spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        if (spawned != 0) {
            ::close(out_pipe[0]), ::close(err_pipe[0]);
            return fail(errno_text(spawned));
        }
        ProcessResult result;
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        int open_count = 2;
        char buf[65536];
        while (open_count > 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                auto const n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status))
            result.status.signal = WTERMSIG(status);
        else
            result.status.code = WEXITSTATUS(status);
        return result;
    }

    Result<void> spawn_detached(std::vector<std::string> const& argv) override
    {
        // posix_spawn reports a start failure directly; the child is then reaped in the background.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        auto args = c_argv(argv);
        pid_t pid = 0;
        int const spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return fail(errno_text(spawned));
        reap_later(pid);
        return {};
    }

    Result<void> open_with_system(std::string const& target) override
    {
        auto const opener = find_program("xdg-open");
        if (!opener)
            return fail(errno_text(ENOENT));
        return spawn_detached({*opener, target});
    }

    std::optional<std::string> find_program(std::string_view name) const override
    {
        if (name.find('/') != std::string_view::npos)
            return is_executable_file(std::string(name)) ? std::optional<std::string>(name) : std::nullopt;
        auto const path = env("PATH").value_or("");
        std::size_t start = 0;
        while (start <= path.size()) {
            auto end = path.find(':', start);
            if (end == std::string::npos)
                end = path.size();
            auto const dir = path.substr(start, end - start);
            // Empty and relative entries would search the working folder.
            if (!dir.empty() && dir[0] == '/') {
                auto candidate = dir + "/" + std::string(name);
                if (is_executable_file(candidate))
                    return candidate;
            }
            start = end + 1;
        }
        return std::nullopt;
    }

private:
    static void reap_later(pid_t pid)
    {
        // Reap the child from a detached thread so it never lingers as a zombie.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
};

} // namespace

System& real_system()
{
    static PosixSystem system;
    return system;
}

} // namespace qvlt::platform
