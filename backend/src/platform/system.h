#pragma once
// The operating-system layer. No OS header appears here; each system has its own implementation
// file, and tests use a fake that records calls (backend/tests/support/fake_system.h) or a real
// system with a scripted environment (`make_system`).
//
// Paths are UTF-8 text on both systems. On Windows they are the UTF-16 form converted so that an
// unpaired surrogate survives the round trip (generalised UTF-8); `path_text` gives the form that
// may reach the page.

#include "base/result.h"
#include "platform/paths.h"
#include "platform/processes.h"

#include <map>
#include <memory>
#include <optional>
#include <span>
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

struct InternetSettings {
    bool proxy_enabled = false;
    std::string proxy_server; // "host:port", or "http=host:port;https=host:port"
    std::string proxy_override; // "<local>;*.example.com"
};

class System {
public:
    virtual ~System() = default;

    // How this system writes paths and its PATH list.
    virtual PathStyle path_style() const = 0;

    // An environment variable's value as bytes (UTF-8 where the system's form is UTF-16; an unpaired
    // surrogate then makes the bytes invalid UTF-8). Absent when unset.
    virtual std::optional<std::string> env(std::string_view name) const = 0;

    // Runs a program to completion with an empty standard input, collecting both output streams.
    // argv[0] is the program's path (a relative path is taken from the working folder, never
    // searched). The child gets the working folder and environment of this process and no creation
    // flags. It inherits no handle but its own three (Windows: PROC_THREAD_ATTRIBUTE_HANDLE_LIST).
    // The error is the system's text for a start failure.
    virtual Result<ProcessResult> run_captured(std::vector<std::string> const& argv) = 0;

    // As run_captured, for a console tool whose output is read (sc, wg.exe, wireguard.exe): on
    // Windows the child starts with CREATE_NO_WINDOW, so no console window opens and takes the
    // focus each time the page polls the tunnel. Elsewhere the same as run_captured.
    virtual Result<ProcessResult> run_console_tool(std::vector<std::string> const& argv) { return run_captured(argv); }

    // Runs a program to completion with all three standard streams inherited; its output is not
    // read. argv[0] as for run_captured.
    virtual Result<ExitStatus> run_inherited(std::vector<std::string> const& argv) = 0;

    // Starts a program without waiting for it and without keeping its output.
    virtual Result<void> spawn_detached(std::vector<std::string> const& argv) = 0;

    // Hands a URL or path, as one value, to the system's "open" action (Windows: ShellExecuteExW
    // with "open" and SEE_MASK_FLAG_NO_UI, so no error dialog holds the UI thread; Linux: xdg-open
    // started detached). The error is the system's own text.
    virtual Result<void> open_with_system(std::string const& target) = 0;

    // The same for a program with a parameter text (an installer). Windows passes the parameters to
    // ShellExecuteW; xdg-open takes none, so elsewhere the program's path is opened alone.
    virtual Result<void> open_with_parameters(std::string const& program, std::string const& parameters)
    {
        (void)parameters;
        return open_with_system(program);
    }

    // The current user's proxy choice in the Windows Internet Settings (ProxyEnable, ProxyServer,
    // ProxyOverride). Absent on systems that have none, and when none of the values is set.
    virtual std::optional<InternetSettings> internet_settings() const { return std::nullopt; }

    // Shows a folder in the system's file manager and waits for the opener to end: Windows runs
    // explorer.exe (whose exit code 1 after handing the folder to the running shell is reported as
    // 0), Linux runs xdg-open, each with inherited streams and the folder as its one argument. The
    // error is the start failure's text.
    virtual Result<ExitStatus> open_folder(std::string const& path) = 0;

    // The program's path when `name` is found: paths with a folder part as given, bare names
    // through the program search (absolute PATH entries only, so never the working folder; on
    // Windows a name without an extension is also tried with ".exe"). On Windows the system's own
    // folders come before PATH: the system folder (GetSystemDirectoryW), its
    // WindowsPowerShell\v1.0 folder, then the Windows folder (GetWindowsDirectoryW); so a
    // user-writable folder early in PATH cannot supply sc, powershell or explorer.exe.
    virtual std::optional<std::string> find_program(std::string_view name) const = 0;

    // The text of the system's "file not found" error, for a program that the search did not find.
    virtual std::string not_found_text() const = 0;

    // This process's id, and the process that holds an id now (absent when none does), as
    // platform/processes.h says for each system. Members so that a test can script them.
    virtual std::uint32_t process_id() const { return current_process_id(); }
    virtual std::optional<RunningProcess> running_process(std::uint32_t pid) const { return find_process(pid); }

    // The current user's application data folder for `identifier` (Windows: the roaming known
    // folder; Linux: $XDG_DATA_HOME, else ~/.local/share). Nothing is created. Error "unknown path"
    // when the base folder cannot be had.
    virtual Result<std::string> app_data_dir(std::string_view identifier) const = 0;

    // The path as text for the page or a child's argument: lossy UTF-8 (Windows: each unpaired
    // surrogate becomes one U+FFFD).
    virtual std::string path_text(std::string const& path) const = 0;

    // True when the file system answers a metadata query for the path (links followed).
    virtual bool path_exists(std::string const& path) const = 0;

    // Creates the folder and its missing parents; an existing folder is no error. Folders made here
    // are private to the user (0700 on POSIX). The error is the system's text.
    virtual Result<void> create_directories(std::string const& path) = 0;

    // Replaces (or creates) a file with the bytes, in one step: a failed write leaves the previous
    // content. Only the user may read the new file (0600 on POSIX).
    virtual Result<void> write_private_file(std::string const& path, std::string_view bytes) = 0;

    // Fills `out` from the system's cryptographic random source in one request.
    virtual Result<void> random_bytes(std::span<unsigned char> out) = 0;

    // Protects bytes for the current user (Windows: the data-protection API, user scope, no
    // prompt; Linux: a per-user key file of `identifier`'s configuration folder and an
    // authenticated cipher). The error names the cause and never holds the bytes.
    virtual Result<std::string> protect_data(std::string_view identifier, std::string_view bytes) = 0;
    virtual Result<std::string> unprotect_data(std::string_view identifier, std::string_view blob) = 0;
};

// True when one of the texts holds a NUL character: a program's argument (a C string, or one
// Windows command line) would end there, so the child would get a shorter text than the one
// checked. Every member that starts a program or hands a text to the system's "open" action
// refuses such a text with `nul_argument_text()`.
bool holds_nul(std::vector<std::string> const& texts);
std::string nul_argument_text();

// The real system of this process.
System& real_system();

// A real system that sees `environment` instead of this process's environment, and hands it to
// every child it starts. For tests that script PATH, HOME and the tool locations.
std::unique_ptr<System> make_system(std::map<std::string, std::string> environment);

} // namespace qvlt::platform
