// Whether a process still runs, through the real POSIX system: what lets a folder named after an
// ended process go at once.

#include "platform/processes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qvlt;
using namespace std::chrono_literals;

namespace {

// A child that waits until it is killed.
pid_t start_waiting_child()
{
    pid_t const pid = ::fork();
    if (pid == 0) {
        for (;;)
            ::pause();
    }
    return pid;
}

// Waits until the child has ended without reaping it: a zombie.
void wait_until_ended(pid_t pid)
{
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
}

void reap(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace

TEST(FindProcess, TellsRunningFromEndedAndKnowsWhenItStarted)
{
    auto const before = std::chrono::system_clock::now();
    pid_t const running = start_waiting_child();
    ASSERT_GT(running, 0);
    auto const after = std::chrono::system_clock::now();

    pid_t const zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    ASSERT_GT(zombie, 0);
    wait_until_ended(zombie);

    pid_t const reaped = ::fork();
    if (reaped == 0)
        ::_exit(0);
    ASSERT_GT(reaped, 0);
    reap(reaped);

    auto const pid_max = static_cast<std::uint32_t>(std::stoul(qvlt::testing::read_file("/proc/sys/kernel/pid_max")));

    struct Case {
        char const* why;
        std::uint32_t pid;
        bool found;
    };
    Case const cases[] = {
        {"this process", static_cast<std::uint32_t>(::getpid()), true},
        {"a child that runs", static_cast<std::uint32_t>(running), true},
        {"the first process, which runs whoever owns it", 1, true},
        {"a child that ended but is not yet reaped: kill(pid, 0) still finds it", static_cast<std::uint32_t>(zombie), false},
        {"a child that ended and was reaped", static_cast<std::uint32_t>(reaped), false},
        {"0, which kill takes for this process group", 0, false},
        {"an id past pid_t, which kill would take for a group or for every process", UINT32_MAX, false},
        {"the first id past the kernel's largest", pid_max + 1, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(platform::find_process(c.pid).has_value(), c.found);
    }
    EXPECT_EQ(platform::current_process_id(), static_cast<std::uint32_t>(::getpid()));

    auto const child = platform::find_process(static_cast<std::uint32_t>(running));
    ASSERT_TRUE(child && child->started);
    // The boot time is cut to the second, so the start may seem up to a second early.
    EXPECT_GE(*child->started, before - 1s);
    EXPECT_LE(*child->started, after + 20ms);
    auto const self = platform::find_process(platform::current_process_id());
    ASSERT_TRUE(self && self->started);
    EXPECT_LE(*self->started, *child->started) << "this process started before its child";

    ::kill(running, SIGKILL);
    wait_until_ended(running);
    EXPECT_FALSE(platform::find_process(static_cast<std::uint32_t>(running))) << "killed";
    reap(running);
    reap(zombie);
}
