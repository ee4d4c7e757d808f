// qvlt-invoke started with some of its standard streams closed: each closed one is the null device
// while the tool runs, so no socket or file it opens takes descriptor 0, 1 or 2, and its answer
// never reaches another file.

#include "support/loopback_server.h"
#include "support/programs.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace qvlt::testing;
using namespace std::chrono_literals;

namespace {

// What descriptor `descriptor` of process `pid` names ("/dev/null", a path, "socket:[...]"), or
// empty when it is not open.
std::string descriptor_target(pid_t pid, int descriptor)
{
    std::error_code error;
    auto const target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(descriptor),
                                                      error);
    return error ? std::string() : target.string();
}

// Holds the tool's one request until the test has looked at the tool's descriptors.
class HeldRequest {
public:
    // Called on the server's thread: tells the test the request arrived and waits, at most 60 s,
    // to be released.
    void arrive_and_hold()
    {
        std::unique_lock lock(m_lock);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, 60s, [this] { return m_released; });
    }
    bool wait_arrival()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 60s, [this] { return m_arrived; });
    }
    void release()
    {
        std::lock_guard lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_released = false;
};

// The exit status of `pid`, waiting at most 60 s (then the tool is killed and -1 answered).
int wait_exit(pid_t pid)
{
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(InvokeStandardStreams, AClosedStreamIsTheNullDeviceAndNothingElseTakesIt)
{
    struct Case {
        char const* why;
        std::array<bool, 3> closed; // descriptors 0, 1 and 2
    };
    Case const cases[] = {
        {"standard input closed: the first socket would take descriptor 0", {true, false, false}},
        {"standard output closed: the answer would go into curl's wake-up socket", {false, true, false}},
        {"standard error closed: its text would go into a socket", {false, false, true}},
        {"all three closed", {true, true, true}},
    };
    std::string const tool = (build_dir() / "src/shell/qvlt-invoke").string();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        TempFolder dir;
        write_file(dir / "in", "");
        std::string const streams[] = {dir / "in", dir / "out", dir / "err"};
        HeldRequest held;
        LoopbackServer server([&](Connection& connection) {
            held.arrive_and_hold();
            connection.send(http_response("HTTP/1.1 200 OK", R"({"status":"ok"})"));
        });

        // An asynchronous call: curl's wake-up pair and the connection are open while it waits.
        std::vector<std::string> arguments = {tool, "check_health", R"({"base_url":")" + server.url() + "\"}"};
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int descriptor = 0; descriptor < 3; ++descriptor) {
            if (c.closed[descriptor])
                posix_spawn_file_actions_addclose(&actions, descriptor);
            else
                posix_spawn_file_actions_addopen(&actions, descriptor, streams[descriptor].c_str(),
                                                 descriptor == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        pid_t pid = -1;
        int const spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);

        bool const arrived = held.wait_arrival();
        std::array<std::string, 3> targets;
        for (int descriptor = 0; descriptor < 3; ++descriptor)
            targets[descriptor] = descriptor_target(pid, descriptor);
        held.release();
        int const code = wait_exit(pid);

        ASSERT_TRUE(arrived) << "the tool never sent its request";
        for (int descriptor = 0; descriptor < 3; ++descriptor) {
            SCOPED_TRACE("descriptor " + std::to_string(descriptor));
            if (c.closed[descriptor])
                EXPECT_EQ(targets[descriptor], "/dev/null");
            else
                EXPECT_EQ(targets[descriptor], std::filesystem::canonical(streams[descriptor]).string());
        }
        EXPECT_EQ(code, 0);
        if (!c.closed[1]) {
            EXPECT_EQ(read_file(dir / "out"), R"({"ok":{"health":"ok","ready":"ok","checks":null}})"
                                              "\n");
        }
    }
}
