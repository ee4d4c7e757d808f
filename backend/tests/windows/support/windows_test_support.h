#pragma once
// Helpers for the tests that run under Wine: the test child beside the test program, private
// temporary folders, and UTF-8 from and to the system's UTF-16.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qvlt::testing {

inline std::string utf8(std::wstring const& text)
{
    if (text.empty())
        return {};
    int const size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

inline std::wstring wide(std::string const& text)
{
    if (text.empty())
        return {};
    int const size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
    return out;
}

// The folder of the running test program, without a trailing separator.
inline std::wstring program_folder()
{
    std::wstring path(32768, L'\0');
    DWORD const size = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    path.resize(size);
    return path.substr(0, path.find_last_of(L"\\/"));
}

// qvlt_test_child.exe, built beside the test program (support/test_child.cpp).
inline std::string test_child() { return utf8(program_folder() + L"\\qvlt_test_child.exe"); }

// qvlt_arguments_child.exe, beside it too (support/arguments_child.cpp).
inline std::string arguments_child() { return utf8(program_folder() + L"\\qvlt_arguments_child.exe"); }

// qvlt_streams_child.exe, beside it too (support/streams_child.cpp).
inline std::string streams_child() { return utf8(program_folder() + L"\\qvlt_streams_child.exe"); }

// The bytes of a small file, absent when it cannot be opened.
inline std::optional<std::string> read_small_file(std::string const& path)
{
    HANDLE const file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

// The file that a child started without a wait writes whole (test_child's "record"), once it is
// there; absent when it is not there within 60 s.
inline std::optional<std::string> wait_for_file(std::string const& path)
{
    auto const until = GetTickCount64() + 60'000;
    for (;;) {
        if (auto bytes = read_small_file(path))
            return bytes;
        if (GetTickCount64() > until)
            return std::nullopt;
        Sleep(10);
    }
}

inline bool copy_file(std::string const& from, std::string const& to)
{
    return CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE) != FALSE;
}

// A new empty folder under the system's temporary folder, with `name` in its name (any Unicode),
// removed with what it holds when the test ends.
class TempFolder {
public:
    explicit TempFolder(std::wstring const& name = L"qvlt")
    {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        for (unsigned attempt = 0; attempt < 1000; ++attempt) {
            auto const candidate = std::wstring(base) + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
            if (CreateDirectoryW(candidate.c_str(), nullptr)) {
                m_path = candidate;
                return;
            }
        }
        ADD_FAILURE() << "no temporary folder";
    }
    ~TempFolder()
    {
        if (m_path.empty())
            return;
        // In the "\\?\" form, which reaches paths past the 260 characters of a Win32 path too.
        remove_tree(L"\\\\?\\" + m_path);
    }
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;

    std::wstring const& wpath() const { return m_path; }
    std::string path() const { return utf8(m_path); }
    std::string file(std::string const& name) const { return path() + "\\" + name; }

private:
    static void remove_tree(std::wstring const& folder)
    {
        WIN32_FIND_DATAW found;
        HANDLE const search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::wstring const name = found.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                auto const path = folder + L"\\" + name;
                bool const link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
                // A link goes as it is, never its target.
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link)
                    remove_tree(path);
                else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryW(path.c_str());
                else
                    DeleteFileW(path.c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(folder.c_str());
    }

    std::wstring m_path;
};

} // namespace qvlt::testing
