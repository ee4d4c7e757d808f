// Where POSIX differs: a link is any reparse point, and the walk is our own, since libstdc++'s
// symlink_status takes a directory link or junction for a plain folder and its remove_all follows
// one. Names go through the "\\?\" form, so a deep tree past 260 characters is removed too.
#include "platform/file_tree.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/windows_text.h"

#include <string>
#include <vector>

namespace qvlt::platform {

namespace {

bool is_gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Keeps the first failure; a name gone meanwhile is none.
void note(std::error_code& error, DWORD failure)
{
    if (!error && !is_gone(failure))
        error = std::error_code(static_cast<int>(failure), std::system_category());
}

// Removes one name that is not walked into: a file, or a reparse point of either kind.
// RemoveDirectoryW of a directory link or junction removes the link and leaves its target.
void remove_entry(std::wstring const& path, DWORD attributes, std::error_code& error)
{
    BOOL const removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed)
        note(error, GetLastError());
}

// Ends a directory search when it goes out of scope (a name that cannot be held throws).
class Search {
public:
    Search(std::wstring const& folder, WIN32_FIND_DATAW& found)
        : m_handle(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0))
    {}
    ~Search()
    {
        if (valid())
            FindClose(m_handle);
    }
    Search(Search const&) = delete;
    Search& operator=(Search const&) = delete;
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    bool next(WIN32_FIND_DATAW& found) { return FindNextFileW(m_handle, &found) != FALSE; }

private:
    HANDLE m_handle;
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

void remove_tree(std::filesystem::path const& path, std::error_code& error)
{
    error.clear();
    auto const top = extended_path(path.native());
    DWORD const attributes = GetFileAttributesW(top.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return note(error, GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return remove_entry(top, attributes, error);
    // The folders to empty, each after the one that holds it; a loop, not a recursion, so that a
    // deep tree cannot exhaust the stack. They are removed last to first: each after its own.
    std::vector<std::wstring> folders{top};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        WIN32_FIND_DATAW found;
        Search search(folders[i], found);
        if (!search.valid()) {
            note(error, GetLastError());
            continue;
        }
        do {
            std::wstring_view const name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            auto child = folders[i] + L"\\" + found.cFileName;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                folders.push_back(std::move(child));
            else
                remove_entry(child, found.dwFileAttributes, error);
        } while (search.next(found));
        if (DWORD const ended = GetLastError(); ended != ERROR_NO_MORE_FILES)
            note(error, ended);
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        if (!RemoveDirectoryW(folder->c_str()))
            note(error, GetLastError());
}

} // namespace qvlt::platform
