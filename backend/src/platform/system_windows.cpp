// Windows implementation of the operating-system layer. Where it differs from POSIX:
// - Text crosses the API as UTF-16. Paths and environment values are carried as generalised UTF-8
//   (platform/utf16.h), so a path read from the system names the same file when handed back;
//   `path_text` turns each unpaired surrogate into one U+FFFD.
// - A child gets one command line, built with the quoting that CommandLineToArgvW undoes.
// - The program search is our own: the system's folders first, then absolute PATH entries only,
//   never the working folder or the program's folder, a name without an extension also tried
//   with ".exe".
// - A child inherits only the handles meant for it (PROC_THREAD_ATTRIBUTE_HANDLE_LIST): Qt and
//   Chromium keep inheritable handles of their own, which a tool could otherwise hold open.
// - Data protection is the system's own (CryptProtectData, current user, no prompt).
// - The file calls of a profile's folder, write, replacement and existence check go through "\\?\"
//   paths, so no 260-character limit of a whole path applies to them.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bcrypt.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wincrypt.h>

#include "base/fault_points.h"
#include "base/text.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "platform/temporary_name.h"
#include "platform/utf16.h"
#include "platform/windows_command_line.h"
#include "platform/windows_text.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qvlt::platform {

namespace {

std::wstring widen(std::string_view text)
{
    auto const utf16 = to_utf16(text);
    return std::wstring(utf16.begin(), utf16.end());
}

std::string narrow(std::wstring_view text) { return from_utf16(std::u16string(text.begin(), text.end())); }

// Frees what the system allocated for us (FormatMessageW, SHGetKnownFolderPath) on every path: the
// conversions after those calls throw when memory runs out.
struct LocalFreed {
    void operator()(wchar_t* buffer) const { LocalFree(buffer); }
};
struct TaskMemFreed {
    void operator()(wchar_t* buffer) const { CoTaskMemFree(buffer); }
};

std::string error_text(DWORD error)
{
    wchar_t* buffer = nullptr;
    DWORD const length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::unique_ptr<wchar_t, LocalFreed> const owned(buffer);
    std::string message;
    if (length > 0 && buffer)
        message = trim(utf8_lossy(narrow(std::wstring_view(buffer, length))));
    if (message.empty())
        message = "error";
    return message + " (os error " + std::to_string(error) + ")";
}

std::string last_error_text() { return error_text(GetLastError()); }

// A folder the system names, without a trailing separator; empty when it cannot be had.
std::wstring system_folder(UINT(WINAPI* query)(LPWSTR, UINT))
{
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        UINT const size = query(folder.data(), static_cast<UINT>(folder.size()));
        if (size == 0)
            return {};
        if (size < folder.size()) {
            folder.resize(size);
            break;
        }
        folder.resize(size);
    }
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

// Where a bare program name is looked for before PATH: the folder the system keeps it in (sc in
// the system folder, powershell in its PowerShell folder, explorer.exe in the Windows folder),
// and for any other name the system folder, then the Windows folder, as Windows' own search has it.
std::vector<std::string> system_program_folders(std::string_view name)
{
    auto const system = system_folder(&GetSystemDirectoryW);
    auto const windows = system_folder(&GetWindowsDirectoryW);
    std::string const lower = ascii_lower(name);
    std::vector<std::wstring> folders;
    if (lower == "powershell" || lower == "powershell.exe")
        folders = {system + L"\\WindowsPowerShell\\v1.0"};
    else if (lower == "explorer" || lower == "explorer.exe")
        folders = {windows, system};
    else
        folders = {system, windows};
    std::vector<std::string> out;
    for (auto const& folder : folders)
        if (!folder.empty() && folder.front() != L'\\')
            out.push_back(narrow(folder));
    return out;
}

// The handles a child may inherit, each once.
std::vector<HANDLE> inheritable_handles(std::initializer_list<HANDLE> handles)
{
    std::vector<HANDLE> list;
    for (HANDLE handle : handles) {
        DWORD flags = 0;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetHandleInformation(handle, &flags) ||
            !(flags & HANDLE_FLAG_INHERIT))
            continue;
        if (std::find(list.begin(), list.end(), handle) == list.end())
            list.push_back(handle);
    }
    return list;
}

// What ShellExecuteExW's failure means as a Win32 error: the last error when the call set one,
// else the SE_ERR_* value of hInstApp, which is not a Win32 code itself (SE_ERR_NOASSOC, 31, would
// read as ERROR_GEN_FAILURE).
DWORD shell_execute_error(DWORD last_error, INT_PTR instance)
{
    if (last_error != ERROR_SUCCESS)
        return last_error;
    switch (instance) {
    case 0:
    case SE_ERR_OOM: return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_FNF: return ERROR_FILE_NOT_FOUND;
    case SE_ERR_PNF: return ERROR_PATH_NOT_FOUND;
    case SE_ERR_ACCESSDENIED: return ERROR_ACCESS_DENIED;
    case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
    case ERROR_BAD_FORMAT: return ERROR_BAD_FORMAT;
    default: return ERROR_GEN_FAILURE;
    }
}

// Closes a handle when it goes out of scope.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { reset(); }
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    HANDLE get() const { return m_handle; }
    HANDLE* out()
    {
        reset();
        return &m_handle;
    }
    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    void reset()
    {
        if (valid())
            CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

// Inheritable handles exist only while this lock is held, so a child started at the same time by
// another thread cannot inherit the pipe ends of this one (which would keep our reads waiting).
std::mutex& inheritance_lock()
{
    static std::mutex lock;
    return lock;
}

std::string read_all(HANDLE pipe)
{
    std::string out;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0)
        out.append(buffer, read);
    return out;
}

bool is_slash(wchar_t c) { return c == L'\\' || c == L'/'; }

// Where the names below the root of an extended path begin: after "\\?\C:\" or after
// "\\?\UNC\server\share\" (neither can be created); for a path left as given, after "C:\" or
// "\\server\share\".
std::size_t root_length(std::wstring const& path)
{
    auto const after_names = [&](std::size_t from, int names) {
        for (; from < path.size() && names > 0; ++from)
            if (is_slash(path[from]))
                --names;
        return from;
    };
    if (path.starts_with(L"\\\\?\\UNC\\"))
        return after_names(8, 2);
    if (path.starts_with(L"\\\\?\\") && path.size() >= 7 && path[5] == L':' && is_slash(path[6]))
        return 7;
    if (path.size() >= 2 && is_slash(path[0]) && is_slash(path[1]))
        return after_names(2, 2);
    if (path.size() >= 3 && path[1] == L':' && is_slash(path[2]))
        return 3;
    return 0;
}

// Ends a directory search (FindFirstFileExW) when it goes out of scope.
class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : m_handle(handle) {}
    ~FindHandle()
    {
        if (valid())
            FindClose(m_handle);
    }
    FindHandle(FindHandle const&) = delete;
    FindHandle& operator=(FindHandle const&) = delete;
    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

// A file time as one number of 100-nanosecond steps.
unsigned long long file_time(FILETIME const& time)
{
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool process_is_running(unsigned long long pid)
{
    return pid > 0 && pid <= 0xFFFFFFFFull && find_process(static_cast<std::uint32_t>(pid)).has_value();
}

// Removes the temporary files of ours in `folder` (an extended path) that nobody writes any more:
// the process named in the name has ended, or the file was last written more than ten minutes ago
// (Windows soon hands a process id out again). A running process's younger ones are kept.
void clear_stale_temporary_files(std::wstring const& folder)
{
    constexpr unsigned long long stale_after = 10ull * 60 * 10'000'000; // ten minutes in 100 ns steps
    auto const pattern = folder + L"\\" + widen(temporary_name_prefix) + L"*";
    WIN32_FIND_DATAW found;
    // Owned, so that the search ends on every path: a name that cannot be held when memory runs
    // out throws out of the loop.
    FindHandle const search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (!search.valid())
        return;
    FILETIME now_time;
    GetSystemTimeAsFileTime(&now_time);
    auto const now = file_time(now_time);
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        fault::pass(fault::Point::TemporaryFileSweep);
        auto const pid = temporary_name_process(narrow(found.cFileName));
        if (!pid)
            continue;
        auto const written = file_time(found.ftLastWriteTime);
        if (process_is_running(*pid) && (written >= now || now - written <= stale_after))
            continue;
        DeleteFileW((folder + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(search.get(), &found));
}

bool is_file(std::wstring const& path)
{
    DWORD const attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

using RtlGenRandomFunction = BOOLEAN(WINAPI*)(PVOID, ULONG);

class WindowsSystem final : public System {
public:
    WindowsSystem() = default;
    explicit WindowsSystem(std::map<std::string, std::string> environment) { m_environment.emplace(std::move(environment)); }

    PathStyle path_style() const override { return PathStyle::Windows; }

    std::optional<std::string> env(std::string_view name) const override
    {
        if (m_environment) {
            auto const found = m_environment->find(std::string(name));
            if (found == m_environment->end())
                return std::nullopt;
            return found->second;
        }
        auto const wide_name = widen(name);
        std::wstring value(256, L'\0');
        for (;;) {
            SetLastError(ERROR_SUCCESS);
            DWORD const size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
            if (size == 0)
                return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
            // A size at least the buffer's is the size needed (the value may grow meanwhile).
            if (size < value.size()) {
                value.resize(size);
                return narrow(value);
            }
            value.resize(size);
        }
    }

    std::optional<InternetSettings> internet_settings() const override
    {
        wchar_t const* const key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
        InternetSettings settings;
        bool found = false;
        DWORD enabled = 0;
        DWORD size = sizeof enabled;
        if (RegGetValueW(HKEY_CURRENT_USER, key, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enabled, &size) == ERROR_SUCCESS) {
            settings.proxy_enabled = enabled != 0;
            found = true;
        }
        auto read_text = [&](wchar_t const* name, std::string& out) {
            DWORD bytes = 0;
            if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
                return;
            std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
            bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
            if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
                return;
            value.resize(wcsnlen(value.c_str(), value.size()));
            out = narrow(value);
            found = true;
        };
        read_text(L"ProxyServer", settings.proxy_server);
        read_text(L"ProxyOverride", settings.proxy_override);
        if (!found)
            return std::nullopt;
        return settings;
    }

    Result<ProcessResult> run_captured(std::vector<std::string> const& argv) override { return capture(argv, 0); }

    Result<ProcessResult> run_console_tool(std::vector<std::string> const& argv) override
    {
        return capture(argv, CREATE_NO_WINDOW);
    }

    Result<ProcessResult> capture(std::vector<std::string> const& argv, DWORD flags)
    {
        if (argv.empty())
            return fail(error_text(ERROR_INVALID_PARAMETER));
        Handle out_read, out_write, err_read, err_write, null_input;
        PROCESS_INFORMATION process{};
        {
            std::lock_guard guard(inheritance_lock());
            SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
            if (!CreatePipe(out_read.out(), out_write.out(), &inheritable, 0) ||
                !CreatePipe(err_read.out(), err_write.out(), &inheritable, 0))
                return fail(last_error_text());
            // Only the write ends go to the child.
            SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
            SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
            *null_input.out() = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                            0, nullptr);
            if (!null_input.valid())
                return fail(last_error_text());
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = null_input.get();
            startup.hStdOutput = out_write.get();
            startup.hStdError = err_write.get();
            if (auto started = start(argv, startup, process, {null_input.get(), out_write.get(), err_write.get()}, flags);
                !started)
                return std::move(started).error();
            out_write.reset();
            err_write.reset();
            null_input.reset();
        }
        Handle process_handle(process.hProcess), thread_handle(process.hThread);
        // Anonymous pipes have no overlapped reads: the error stream is drained on a second thread
        // so that neither pipe can fill while the other is read. A read that fails (the text cannot
        // grow when memory runs out) closes its pipe, so that the child's writes fail instead of
        // waiting for a reader; the failure reaches the caller, as on POSIX, once the other stream
        // has ended and the child with it. It never leaves the thread, nor this function while the
        // thread runs: std::thread would end the process.
        ProcessResult result;
        std::exception_ptr error_failure;
        std::thread error_reader([&] {
            try {
                result.err = read_all(err_read.get());
            } catch (...) {
                error_failure = std::current_exception();
                err_read.reset();
            }
        });
        std::exception_ptr out_failure;
        try {
            result.out = read_all(out_read.get());
        } catch (...) {
            out_failure = std::current_exception();
            out_read.reset();
        }
        error_reader.join();
        WaitForSingleObject(process_handle.get(), INFINITE);
        if (out_failure)
            std::rethrow_exception(out_failure);
        if (error_failure)
            std::rethrow_exception(error_failure);
        DWORD code = 0;
        GetExitCodeProcess(process_handle.get(), &code);
        result.status.code = code;
        return result;
    }

    Result<ExitStatus> run_inherited(std::vector<std::string> const& argv) override
    {
        if (argv.empty())
            return fail(error_text(ERROR_INVALID_PARAMETER));
        PROCESS_INFORMATION process{};
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        {
            // The child inherits this process's standard handles, as a console child would, and
            // nothing else.
            std::lock_guard guard(inheritance_lock());
            auto inherited = inheritable_handles(
                {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)});
            if (auto started = start(argv, startup, process, std::move(inherited)); !started)
                return std::move(started).error();
        }
        Handle process_handle(process.hProcess), thread_handle(process.hThread);
        WaitForSingleObject(process_handle.get(), INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_handle.get(), &code);
        ExitStatus status;
        status.code = code;
        return status;
    }

    Result<void> spawn_detached(std::vector<std::string> const& argv) override
    {
        if (argv.empty())
            return fail(error_text(ERROR_INVALID_PARAMETER));
        PROCESS_INFORMATION process{};
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        {
            std::lock_guard guard(inheritance_lock());
            if (auto started = start(argv, startup, process, {}); !started)
                return std::move(started).error();
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return {};
    }

    Result<void> open_with_system(std::string const& target) override
    {
        if (holds_nul({target}))
            return fail(nul_argument_text());
        auto const wide = widen(target);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // No error dialog: it would be modal on the UI thread, and the page shows the text instead.
        info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        info.lpVerb = L"open";
        info.lpFile = wide.c_str();
        info.nShow = SW_SHOWNORMAL;
        SetLastError(ERROR_SUCCESS);
        if (ShellExecuteExW(&info))
            return {};
        DWORD const error = GetLastError();
        return fail(error_text(shell_execute_error(error, reinterpret_cast<INT_PTR>(info.hInstApp))));
    }

    Result<void> open_with_parameters(std::string const& program, std::string const& parameters) override
    {
        if (holds_nul({program, parameters}))
            return fail(nul_argument_text());
        auto const file = widen(program);
        auto const text = widen(parameters);
        // Cleared first, as for ShellExecuteExW: a failure that sets no error must not be read as
        // whatever an earlier call left, and its SE_ERR_* answer is no Win32 code of its own.
        SetLastError(ERROR_SUCCESS);
        auto const answer = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", file.c_str(), text.c_str(), nullptr, SW_SHOWNORMAL));
        if (answer > 32)
            return {};
        DWORD const error = GetLastError();
        return fail(error_text(shell_execute_error(error, answer)));
    }

    Result<ExitStatus> open_folder(std::string const& path) override
    {
        auto const explorer = find_program("explorer.exe");
        if (!explorer)
            return fail(not_found_text());
        return open_folder_with(*this, *explorer, path);
    }

    std::optional<std::string> find_program(std::string_view name) const override
    {
        if (name.find_first_of("\\/") != std::string_view::npos) {
            if (is_file(widen(name)))
                return std::string(name);
            return std::nullopt;
        }
        std::vector<std::string> folders = system_program_folders(name);
        if (auto const path = env("PATH"))
            for (auto& folder : split_search_path(*path, PathStyle::Windows))
                folders.push_back(std::move(folder));
        bool const has_extension = name.find('.') != std::string_view::npos;
        for (auto const& folder : folders) {
            if (!is_absolute_path(folder, PathStyle::Windows))
                continue;
            auto candidate = join_path(folder, name, PathStyle::Windows);
            if (is_file(widen(candidate)))
                return candidate;
            if (!has_extension && is_file(widen(candidate + ".exe")))
                return candidate + ".exe";
        }
        return std::nullopt;
    }

    std::string not_found_text() const override { return error_text(ERROR_FILE_NOT_FOUND); }

    Result<std::string> app_data_dir(std::string_view identifier) const override
    {
        PWSTR folder = nullptr;
        HRESULT const found = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
        std::unique_ptr<wchar_t, TaskMemFreed> const owned(folder);
        if (FAILED(found) || !folder)
            return fail("unknown path");
        return join_path(narrow(folder), identifier, PathStyle::Windows);
    }

    std::string path_text(std::string const& path) const override { return utf16_path_text(path); }

    bool path_exists(std::string const& path) const override
    {
        // Opening with no access rights is a metadata query that follows links; folders need
        // backup semantics to be opened at all.
        Handle file(CreateFileW(extended_path(widen(path)).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // A file that another process holds open without sharing still exists.
        return file.valid() || GetLastError() == ERROR_SHARING_VIOLATION;
    }

    Result<void> create_directories(std::string const& path) override
    {
        auto const wide = extended_path(widen(path));
        std::size_t const start = root_length(wide);
        for (std::size_t end = start; end <= wide.size(); ++end) {
            if (end != wide.size() && !is_slash(wide[end]))
                continue;
            if (end == start || (end > 0 && is_slash(wide[end - 1])))
                continue;
            auto const part = wide.substr(0, end);
            if (CreateDirectoryW(part.c_str(), nullptr))
                continue;
            DWORD const error = GetLastError();
            DWORD const attributes = GetFileAttributesW(part.c_str());
            if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                continue;
            return fail(error_text(error));
        }
        return {};
    }

    Result<void> write_private_file(std::string const& path, std::string_view bytes) override
    {
        // Written beside the target and moved over it, so a write that fails part-way leaves the
        // previous content. The temporary name's length does not depend on the target's
        // (platform/temporary_name.h), and each write first removes the temporary files that a
        // process ended in the middle of a write left behind: they may hold a private key. The
        // roaming profile folder is the user's own; the file takes its permissions.
        auto const target = extended_path(widen(path));
        auto const slash = target.find_last_of(L"\\/");
        auto const folder = slash == std::wstring::npos ? std::wstring(L".") : target.substr(0, slash);
        clear_stale_temporary_files(folder);
        std::wstring temporary;
        Handle file;
        for (int attempt = 0;; ++attempt) {
            auto tail = random_tail();
            if (!tail)
                return std::move(tail).error();
            temporary = folder + L"\\" + widen(temporary_name(GetCurrentProcessId(), *tail));
            *file.out() = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file.valid())
                break;
            DWORD const error = GetLastError();
            if (error != ERROR_FILE_EXISTS || attempt == 16)
                return fail(error_text(error));
        }
        auto const* data = bytes.data();
        auto size = bytes.size();
        DWORD error = ERROR_SUCCESS;
        while (size > 0 && error == ERROR_SUCCESS) {
            DWORD const chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(file.get(), data, chunk, &written, nullptr))
                error = GetLastError();
            data += written;
            size -= written;
        }
        if (error == ERROR_SUCCESS && !FlushFileBuffers(file.get()))
            error = GetLastError();
        file.reset();
        if (error == ERROR_SUCCESS &&
            !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            error = GetLastError();
        if (error != ERROR_SUCCESS) {
            DeleteFileW(temporary.c_str());
            return fail(error_text(error));
        }
        return {};
    }

    Result<void> random_bytes(std::span<unsigned char> out) override
    {
        if (out.size() > 0xFFFFFFFFu)
            return fail(error_text(ERROR_INVALID_PARAMETER));
        auto const size = static_cast<ULONG>(out.size());
        if (BCryptGenRandom(nullptr, out.data(), size, BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0)
            return {};
        // Older systems without the preferred generator: RtlGenRandom, exported as SystemFunction036.
        HMODULE const advapi = LoadLibraryW(L"advapi32.dll");
        if (!advapi)
            return fail(last_error_text());
        auto const generate = reinterpret_cast<RtlGenRandomFunction>(
            reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036")));
        bool const ok = generate && generate(out.data(), size);
        DWORD const error = GetLastError();
        FreeLibrary(advapi);
        if (!ok)
            return fail("the system's random source failed: " + error_text(error));
        return {};
    }

    Result<std::string> protect_data(std::string_view, std::string_view bytes) override
    {
        if (bytes.size() > 0xFFFFFFFFu)
            return fail(error_text(ERROR_INVALID_PARAMETER));
        DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
        DATA_BLOB out{};
        if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return fail(last_error_text());
        std::string blob(reinterpret_cast<char const*>(out.pbData), out.cbData);
        LocalFree(out.pbData);
        return blob;
    }

    Result<std::string> unprotect_data(std::string_view, std::string_view blob) override
    {
        if (blob.size() > 0xFFFFFFFFu)
            return fail(error_text(ERROR_INVALID_PARAMETER));
        DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return fail(last_error_text());
        std::string plain(reinterpret_cast<char const*>(out.pbData), out.cbData);
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return plain;
    }

private:
    // Six letters or digits for a temporary file's name.
    Result<std::string> random_tail()
    {
        static constexpr char symbols[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        unsigned char bytes[6];
        if (auto drawn = random_bytes(bytes); !drawn)
            return std::move(drawn).error();
        std::string tail;
        for (unsigned char const byte : bytes)
            tail += symbols[byte % (sizeof symbols - 1)];
        return tail;
    }

    // Starts argv[0] by its path with the quoted command line. The child inherits exactly the
    // handles of `inherited` (none when it is empty), whatever else of ours is inheritable. No
    // creation flags of our own but `flags` (a scripted environment adds the flag that says the
    // block is UTF-16).
    Result<void> start(std::vector<std::string> const& argv, STARTUPINFOW const& startup, PROCESS_INFORMATION& process,
                       std::vector<HANDLE> inherited, DWORD flags = 0) const
    {
        if (holds_nul(argv))
            return fail(nul_argument_text());
        auto const application = widen(argv[0]);
        auto line = widen(windows_command_line(argv));
        std::wstring block;
        if (m_environment) {
            for (auto const& [name, value] : *m_environment) {
                block += widen(name + "=" + value);
                block += L'\0';
            }
            block += L'\0';
            flags |= CREATE_UNICODE_ENVIRONMENT;
        }
        STARTUPINFOEXW extended{};
        extended.StartupInfo = startup;
        extended.StartupInfo.cb = sizeof extended;
        std::vector<unsigned char> attributes;
        if (!inherited.empty()) {
            SIZE_T size = 0;
            InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
            attributes.resize(size);
            extended.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
            if (!InitializeProcThreadAttributeList(extended.lpAttributeList, 1, 0, &size))
                return fail(last_error_text());
            if (!UpdateProcThreadAttribute(extended.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                           inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
                auto const error = last_error_text();
                DeleteProcThreadAttributeList(extended.lpAttributeList);
                return fail(error);
            }
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
        BOOL const started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                                            flags, m_environment ? block.data() : nullptr, nullptr, &extended.StartupInfo,
                                            &process);
        DWORD const error = GetLastError();
        if (extended.lpAttributeList)
            DeleteProcThreadAttributeList(extended.lpAttributeList);
        if (!started)
            return fail(error_text(error));
        return {};
    }

    std::optional<std::map<std::string, std::string>> m_environment;
};

} // namespace

// The prefixed form comes after GetFullPathNameW, which applies the rules the prefix turns off.
std::wstring extended_path(std::wstring const& path)
{
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\"))
        return path;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD const size = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (size == 0)
            return path;
        if (size < full.size()) {
            full.resize(size);
            break;
        }
        full.resize(size);
    }
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        return L"\\\\?\\" + full;
    if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\' && !full.starts_with(L"\\\\?\\") &&
        !full.starts_with(L"\\\\.\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return full;
}

Result<ExitStatus> open_folder_with(System& system, std::string const& explorer, std::string const& folder)
{
    auto status = system.run_inherited({explorer, folder});
    // explorer.exe hands the folder to the running shell and then ends with 1.
    if (status && status->code == 1)
        status->code = 0;
    return status;
}

unsigned long shell_execute_error_code(unsigned long last_error, long long instance)
{
    return shell_execute_error(last_error, static_cast<INT_PTR>(instance));
}

System& real_system()
{
    static WindowsSystem system;
    return system;
}

std::unique_ptr<System> make_system(std::map<std::string, std::string> environment)
{
    return std::make_unique<WindowsSystem>(std::move(environment));
}

} // namespace qvlt::platform
