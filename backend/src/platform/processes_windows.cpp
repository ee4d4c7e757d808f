// Windows: a process is looked up by its id through a handle to its object, which outlives the
// process itself while handles to it are open.

#include "platform/processes.h"

#include <windows.h>

namespace qvlt::platform {

namespace {

// FILETIME counts 100-nanosecond steps since 1601-01-01; the system clock counts from 1970.
std::chrono::system_clock::time_point from_file_time(FILETIME const& time)
{
    constexpr long long steps_1601_to_1970 = 116444736000000000LL;
    auto const steps = (static_cast<long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime) - steps_1601_to_1970;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(steps * 100)));
}

} // namespace

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

std::optional<RunningProcess> find_process(std::uint32_t pid)
{
    bool can_wait = true;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process && GetLastError() == ERROR_ACCESS_DENIED) {
        can_wait = false;
        process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    }
    if (!process) {
        if (GetLastError() == ERROR_INVALID_PARAMETER)
            return std::nullopt;
        return RunningProcess{}; // refused: it runs, as another user or protected
    }
    bool ended = false;
    if (can_wait) {
        ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    } else {
        DWORD code = 0;
        ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    }
    RunningProcess found;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!ended && GetProcessTimes(process, &created, &exited, &kernel, &user))
        found.started = from_file_time(created);
    CloseHandle(process);
    if (ended)
        return std::nullopt;
    return found;
}

} // namespace qvlt::platform
