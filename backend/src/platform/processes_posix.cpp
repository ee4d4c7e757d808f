#include "platform/processes.h"

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace qvlt::platform {

namespace {

// "btime N" of /proc/stat: the boot time in whole seconds since the epoch.
std::optional<long long> boot_time()
{
    std::ifstream stat("/proc/stat");
    std::string line;
    while (std::getline(stat, line))
        if (line.starts_with("btime "))
            try {
                return std::stoll(line.substr(6));
            } catch (...) {
                return std::nullopt;
            }
    return std::nullopt;
}

} // namespace

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<RunningProcess> find_process(std::uint32_t pid)
{
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX))
        return std::nullopt;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return std::nullopt;
    RunningProcess found;
    // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses, so the fields are
    // counted from the last ')'. The state is field 3, the start (ticks after boot) field 22.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto const close = text.rfind(')');
    if (close == std::string::npos)
        return found;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X")
        return std::nullopt;
    std::string field;
    for (int number = 4; number < 22; ++number)
        fields >> field;
    long long ticks = -1;
    auto const ticks_per_second = static_cast<long long>(::sysconf(_SC_CLK_TCK));
    auto const boot = boot_time();
    if (fields >> ticks && ticks >= 0 && ticks_per_second > 0 && boot) {
        using namespace std::chrono;
        found.started = system_clock::time_point(seconds(*boot + ticks / ticks_per_second)) +
                        duration_cast<system_clock::duration>(
                            nanoseconds((ticks % ticks_per_second) * 1000000000LL / ticks_per_second));
    }
    return found;
}

} // namespace qvlt::platform
