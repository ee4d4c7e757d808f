// Whether a process still runs, through the real Win32 layer: what lets a folder named after an
// ended process go at once.
#include "platform/processes.h"
#include "windows/support/windows_test_support.h"

#include <chrono>

using namespace qvlt;
using namespace std::chrono_literals;
using qvlt::testing::test_child;
using qvlt::testing::wide;

namespace {

// The test child, held at its start until resumed; its process and thread handles stay open.
PROCESS_INFORMATION start_child(std::string const& arguments, DWORD flags)
{
    std::wstring command_line = L"\"" + wide(test_child()) + L"\" " + wide(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &child))
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return child;
}

} // namespace

TEST(WindowsFindProcess, TellsRunningFromEndedAndKnowsWhenItStarted)
{
    auto const before = std::chrono::system_clock::now();
    auto const held = start_child("exit 0 x y", CREATE_SUSPENDED);
    auto const after = std::chrono::system_clock::now();
    // Ends with the exit code that GetExitCodeProcess also gives a running process.
    auto const still_active_code = start_child("exit 259 x y", 0);
    WaitForSingleObject(still_active_code.hProcess, INFINITE);
    auto const closed = start_child("exit 0 x y", 0);
    WaitForSingleObject(closed.hProcess, INFINITE);
    DWORD const closed_id = closed.dwProcessId;
    CloseHandle(closed.hThread);
    CloseHandle(closed.hProcess);

    struct Case {
        char const* why;
        std::uint32_t pid;
        bool found;
    };
    Case const cases[] = {
        {"this process", GetCurrentProcessId(), true},
        {"a child that has not run yet", held.dwProcessId, true},
        {"a child that ended with 259 while a handle keeps its object", still_active_code.dwProcessId, false},
        {"a child that ended, its object gone", closed_id, false},
        {"0, the idle process, which no program can open", 0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(platform::find_process(c.pid).has_value(), c.found);
    }
    EXPECT_EQ(platform::current_process_id(), GetCurrentProcessId());

    auto const child = platform::find_process(held.dwProcessId);
    ASSERT_TRUE(child && child->started);
    EXPECT_GE(*child->started, before - 20ms);
    EXPECT_LE(*child->started, after + 20ms);

    TerminateProcess(held.hProcess, 1);
    WaitForSingleObject(held.hProcess, INFINITE);
    EXPECT_FALSE(platform::find_process(held.dwProcessId)) << "ended, though our handle keeps its object";
    for (auto const* child : {&held, &still_active_code}) {
        CloseHandle(child->hThread);
        CloseHandle(child->hProcess);
    }
}
