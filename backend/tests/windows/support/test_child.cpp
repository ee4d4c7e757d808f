// A child for the Windows tests. By its first argument:
//   argv ARG...      prints each further argument as it arrived (CommandLineToArgvW's split),
//                    UTF-8, one per line
//   exit N OUT ERR   writes OUT to standard output and ERR to standard error, ends with code N
//   write HANDLE     writes "x" to the handle whose value is given in decimal, if it has one;
//                    prints "inherited" when the write succeeded, else "not inherited"
//   line ...         prints its whole command line as it arrived (GetCommandLineW), UTF-8: what
//                    a program that splits its own line, as explorer.exe does, reads
//   flood OUT ERR    writes OUT bytes to standard output and ERR bytes to standard error, in turns
//                    of 64 KiB, and ends with code 0 even when a write fails
//   record FILE ARG...  writes each further argument, UTF-8, one per line, to FILE, which appears
//                    whole (written beside it, then moved): for children whose output nobody reads
// Named explorer.exe (a copy), it stands in for the folder opener: it writes its whole command line
// (UTF-8) to "opened.txt" beside itself and ends with the code that "code.txt" there holds, else 1,
// as explorer.exe does after handing a folder to the running shell.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cwchar>
#include <string>
#include <utility>

namespace {

void write_out(HANDLE stream, std::string const& text)
{
    DWORD written = 0;
    WriteFile(stream, text.data(), DWORD(text.size()), &written, nullptr);
}

std::string utf8(wchar_t const* text)
{
    int const size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size > 0 ? size - 1 : 0), '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

// Writes `text` to `path` in one step, so that a reader never sees half of it.
void write_whole(std::wstring const& path, std::string const& text)
{
    auto const part = path + L".part";
    HANDLE const file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    write_out(file, text);
    CloseHandle(file);
    MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string read_small(std::wstring const& path)
{
    HANDLE const file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    char buffer[64];
    DWORD read = 0;
    ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(file);
    return std::string(buffer, read);
}

// The stand-in folder opener, when this program runs as explorer.exe.
int open_like_explorer()
{
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
    auto const folder = self.substr(0, self.find_last_of(L"\\/") + 1);
    auto const name = self.substr(folder.size());
    if (CompareStringOrdinal(name.c_str(), -1, L"explorer.exe", -1, TRUE) != CSTR_EQUAL)
        return -1;
    write_whole(folder + L"opened.txt", utf8(GetCommandLineW()));
    auto const code = read_small(folder + L"code.txt");
    return code.empty() ? 1 : std::atoi(code.c_str());
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    HANDLE const out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE const err = GetStdHandle(STD_ERROR_HANDLE);
    if (int const opened = open_like_explorer(); opened >= 0)
        return opened;
    if (argc < 2)
        return 2;
    std::wstring const mode = argv[1];
    if (mode == L"argv") {
        for (int i = 2; i < argc; ++i)
            write_out(out, utf8(argv[i]) + "\n");
        return 0;
    }
    if (mode == L"exit" && argc == 5) {
        write_out(out, utf8(argv[3]));
        write_out(err, utf8(argv[4]));
        return int(std::wcstoul(argv[2], nullptr, 0));
    }
    if (mode == L"record" && argc >= 3) {
        std::string text;
        for (int i = 3; i < argc; ++i)
            text += utf8(argv[i]) + "\n";
        write_whole(argv[2], text);
        return 0;
    }
    if (mode == L"line") {
        write_out(out, utf8(GetCommandLineW()));
        return 0;
    }
    if (mode == L"flood" && argc == 4) {
        auto out_left = std::wcstoull(argv[2], nullptr, 10);
        auto err_left = std::wcstoull(argv[3], nullptr, 10);
        std::string const chunk(65536, 'x');
        while (out_left > 0 || err_left > 0) {
            for (auto [stream, left] : {std::pair{out, &out_left}, std::pair{err, &err_left}}) {
                auto const size = std::min<unsigned long long>(*left, chunk.size());
                write_out(stream, chunk.substr(0, std::size_t(size)));
                *left -= size;
            }
        }
        return 0;
    }
    if (mode == L"write" && argc == 3) {
        auto const handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10)));
        DWORD written = 0;
        bool const wrote = WriteFile(handle, "x", 1, &written, nullptr) && written == 1;
        write_out(out, wrote ? "inherited\n" : "not inherited\n");
        return 0;
    }
    return 2;
}
