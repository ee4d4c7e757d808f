#pragma once
// Whether the process that wrote something named after its process id still runs, so that what an
// ended process left behind can go at once. No OS headers here; each function says what Windows
// and POSIX do.

#include <chrono>
#include <cstdint>
#include <optional>

namespace qvlt::platform {

// This process's id (POSIX getpid, Windows GetCurrentProcessId).
std::uint32_t current_process_id();

// A process that runs now. `started` is absent when the system does not say; nothing can then
// show that the id went to another process since the one that wrote a name.
struct RunningProcess {
    std::optional<std::chrono::system_clock::time_point> started;
};

// The process that holds this id now, or absent when none does.
// POSIX: kill(pid, 0) succeeds, or fails with EPERM (it runs as another user). On Linux a zombie
// (ended, not yet reaped by its parent) counts as ended, and the start is /proc/PID/stat's ticks
// after boot added to /proc/stat's boot time, which is cut to the second (so at most a second
// early). 0 and ids above the range of pid_t name no process (kill would take them for groups).
// Windows: OpenProcess with SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION, then a wait of no
// time: the object of an ended process lives on while any handle to it is open, and its id is not
// given out again until it goes. ERROR_INVALID_PARAMETER means no process has the id. When
// SYNCHRONIZE is refused, GetExitCodeProcess answers instead (an exit code of STILL_ACTIVE then
// counts as running). The start is GetProcessTimes' creation time.
// Every doubt (access refused, /proc unreadable) answers "runs": callers remove what they believe
// nobody uses.
std::optional<RunningProcess> find_process(std::uint32_t pid);

} // namespace qvlt::platform
