#pragma once
// The operating-system layer. No OS header appears here; each system has its own implementation
// file, and tests use a fake that records calls.

#include "shell/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvlt::platform {

// How a child ended: an exit code, or (POSIX only) the signal that killed it.
struct ExitStatus {
    long long code = 0;
    int signal = 0; // non-zero when killed by a signal
    bool success() const { return signal == 0 && code == 0; }
};

// "exit code: N" (hexadecimal "0x…" when bit 31 is set), or "signal: N".
std::string describe(ExitStatus const& status);

struct ProcessResult {
    ExitStatus status;
    std::string out; // raw bytes of standard output
    std::string err; // raw bytes of standard error
};

class System {
public:
    virtual ~System() = default;

    // An environment variable's value as bytes (UTF-8 where the system's form is UTF-16; an unpaired
    // surrogate then makes the bytes invalid UTF-8). Absent when unset.
    virtual std::optional<std::string> env(std::string_view name) const = 0;

    // Runs a program to completion with an empty standard input, collecting both output streams.
    // argv[0] is the program's path. The error is the system's text for a start failure.
    virtual Result<ProcessResult> run_captured(std::vector<std::string> const& argv) = 0;

    // Starts a program without waiting for it and without keeping its output.
    virtual Result<void> spawn_detached(std::vector<std::string> const& argv) = 0;

    // Hands a URL or path, as one value, to the system's "open" action (Windows: ShellExecuteW with
    // "open"; Linux: xdg-open started detached). The error is the system's own text.
    virtual Result<void> open_with_system(std::string const& target) = 0;

    // The program's path when `name` is found: absolute paths as given, bare names through the
    // program search (absolute PATH entries only).
    virtual std::optional<std::string> find_program(std::string_view name) const = 0;
};

// The real system of this process.
System& real_system();

} // namespace qvlt::platform
