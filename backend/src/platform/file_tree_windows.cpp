// Where POSIX differs: a link is any reparse point, and the walk is our own, since libstdc++'s
// symlink_status takes a directory link or junction for a plain folder and its remove_all follows
// one. Win32 opens only by path, and a path is read again at every call, so the walk goes by
// handle instead: each name is opened relative to its folder's handle (NtCreateFile with
// OBJECT_ATTRIBUTES.RootDirectory and FILE_OPEN_REPARSE_POINT, which opens a link itself), checked
// through that handle, listed through it when it is a folder and removed through it. A folder
// replaced by a link between its listing and its opening is then seen as another file and left.
#include "platform/file_tree.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>

#include "platform/windows_text.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Not declared by mingw-w64's winternl.h; exported by ntdll since Windows NT.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc_routine, PVOID apc_context,
                                               PIO_STATUS_BLOCK io_status, PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS information_class, BOOLEAN single_entry,
                                               PUNICODE_STRING file_name, BOOLEAN restart);

namespace qvlt::platform {

namespace {

bool is_gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Keeps the first failure; a name gone meanwhile is none.
void note(std::error_code& error, DWORD failure)
{
    if (!error && !is_gone(failure))
        error = std::error_code(static_cast<int>(failure), std::system_category());
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle()
    {
        if (m_handle)
            CloseHandle(m_handle);
    }
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    bool valid() const { return m_handle != nullptr; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

constexpr DWORD kind_bits = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

bool is_plain_folder(DWORD attributes) { return (attributes & kind_bits) == FILE_ATTRIBUTE_DIRECTORY; }

// A name as its folder's listing gave it.
struct Entry {
    std::wstring name;
    LONGLONG id;
    DWORD attributes;
};

UNICODE_STRING counted(std::wstring_view text)
{
    UNICODE_STRING counted;
    counted.Buffer = const_cast<wchar_t*>(text.data());
    counted.Length = counted.MaximumLength = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    return counted;
}

// Opens `name` in the folder that `folder` holds, never through a link. Not shared for deletion:
// while held, nobody can rename, remove or replace what the handle names.
Handle open_in(HANDLE folder, std::wstring_view name, ACCESS_MASK access, DWORD& failure)
{
    auto text = counted(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, 0, folder, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE opened = nullptr;
    NTSTATUS const result = NtCreateFile(
        &opened, access | SYNCHRONIZE, &attributes, &status, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
        FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(result)) {
        failure = RtlNtStatusToDosError(result);
        return {};
    }
    return Handle(opened);
}

// The names of one FILE_ID_BOTH_DIR_INFO chain, "." and ".." left out.
void read_entries(void const* chain, std::vector<Entry>& entries)
{
    auto const* at = static_cast<unsigned char const*>(chain);
    for (;;) {
        auto const* found = reinterpret_cast<FILE_ID_BOTH_DIR_INFO const*>(at);
        std::wstring_view const name(found->FileName, found->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..")
            entries.push_back({std::wstring(name), found->FileId.QuadPart, found->FileAttributes});
        if (found->NextEntryOffset == 0)
            return;
        at += found->NextEntryOffset;
    }
}

// One folder's listing entry for `name`, read through the handle of the folder that holds it.
std::optional<Entry> listed(HANDLE folder, std::wstring const& name, std::vector<LONGLONG>& buffer, std::error_code& error)
{
    auto mask = counted(name);
    IO_STATUS_BLOCK status{};
    NTSTATUS const result = NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &status, buffer.data(),
                                                 ULONG(buffer.size() * sizeof(LONGLONG)), FileIdBothDirectoryInformation, TRUE,
                                                 &mask, TRUE);
    std::vector<Entry> entries;
    if (NT_SUCCESS(result))
        read_entries(buffer.data(), entries);
    else
        note(error, RtlNtStatusToDosError(result));
    // The mask matches without regard to case, as the name's own folder may too.
    if (entries.size() != 1 || CompareStringOrdinal(entries.front().name.data(), int(entries.front().name.size()), name.data(),
                                                    int(name.size()), TRUE) != CSTR_EQUAL)
        return std::nullopt;
    return std::move(entries.front());
}

// The next names of a folder's listing, read through its handle; false at the end (or on a failure,
// noted).
bool next_entries(HANDLE folder, bool first, std::vector<LONGLONG>& buffer, std::vector<Entry>& entries, std::error_code& error)
{
    entries.clear();
    while (entries.empty()) {
        if (!GetFileInformationByHandleEx(folder, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo, buffer.data(),
                                          DWORD(buffer.size() * sizeof(LONGLONG)))) {
            if (DWORD const failure = GetLastError(); failure != ERROR_NO_MORE_FILES)
                note(error, failure);
            return false;
        }
        first = false;
        read_entries(buffer.data(), entries);
    }
    return true;
}

// Marks what `handle` names for removal when its last handle closes.
void remove_when_closed(HANDLE handle, std::error_code& error)
{
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
        note(error, GetLastError());
}

// Opens a listed name in its folder. A plain folder's handle is handed back to be walked; anything
// else (a file, a link of either kind) is removed through its handle. A name whose handle is
// another file than the listing named, or of another kind, was swapped after the listing and is
// left alone. Wine opens a link's target despite FILE_OPEN_REPARSE_POINT: a directory link there
// is listed as a reparse point and opened as a plain folder, so it is left too.
Handle take(HANDLE folder, Entry const& entry, std::error_code& error)
{
    bool const walked = is_plain_folder(entry.attributes);
    DWORD failure = ERROR_SUCCESS;
    auto handle = open_in(folder, entry.name, DELETE | FILE_READ_ATTRIBUTES | (walked ? FILE_LIST_DIRECTORY : 0), failure);
    if (!handle.valid()) {
        note(error, failure);
        return {};
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle.get(), &information)) {
        note(error, GetLastError());
        return {};
    }
    LONGLONG const id = LONGLONG((ULONGLONG(information.nFileIndexHigh) << 32) | information.nFileIndexLow);
    if (id != entry.id || (information.dwFileAttributes & kind_bits) != (entry.attributes & kind_bits))
        return {};
    if (walked)
        return handle;
    remove_when_closed(handle.get(), error);
    return {};
}

// A folder being emptied, with the part of its listing not yet taken.
struct Level {
    Handle folder;
    std::vector<Entry> entries;
    std::size_t next = 0;
    bool listed = false;
};

} // namespace

bool is_link(std::filesystem::path const& path, std::error_code& error)
{
    error.clear();
    DWORD const attributes = GetFileAttributesW(extended_path(path.native()).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        return false;
    }
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void remove_tree_with(std::filesystem::path const& path, std::error_code& error,
                      std::function<void(std::wstring_view name)> const& before_entering)
{
    error.clear();
    auto full = extended_path(path.native());
    while (full.size() > 1 && full.back() == L'\\')
        full.pop_back();
    auto const slash = full.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 == full.size())
        return note(error, ERROR_INVALID_NAME);
    // The parent is the caller's and may be reached through links; only `path` and what it holds
    // are not followed.
    Handle const parent(CreateFileW(full.substr(0, slash).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent.valid())
        return note(error, GetLastError());
    std::vector<LONGLONG> buffer(8192); // 64 KiB, aligned as the listing's records must be
    auto const top = listed(parent.get(), full.substr(slash + 1), buffer, error);
    if (!top)
        return;
    // A loop, not a recursion, so that a deep tree cannot exhaust the stack; it holds one folder
    // per level, from `path` down to the one being emptied. Each folder is removed when its handle
    // closes, after everything it held.
    std::vector<Level> levels;
    if (before_entering && is_plain_folder(top->attributes))
        before_entering(top->name);
    if (auto folder = take(parent.get(), *top, error); folder.valid())
        levels.push_back(Level{std::move(folder), {}, 0, false});
    while (!levels.empty()) {
        auto& level = levels.back();
        if (level.next == level.entries.size()) {
            bool const first = !level.listed;
            level.listed = true;
            level.next = 0;
            if (next_entries(level.folder.get(), first, buffer, level.entries, error))
                continue;
            remove_when_closed(level.folder.get(), error);
            levels.pop_back();
            continue;
        }
        Entry const entry = std::move(level.entries[level.next++]);
        if (before_entering && is_plain_folder(entry.attributes))
            before_entering(entry.name);
        if (auto folder = take(level.folder.get(), entry, error); folder.valid())
            levels.push_back(Level{std::move(folder), {}, 0, false});
    }
}

void remove_tree(std::filesystem::path const& path, std::error_code& error) { remove_tree_with(path, error, {}); }

} // namespace qvlt::platform
