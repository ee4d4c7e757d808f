/*
 * Rebuilds the arguments from the UTF-16 command line, and falls back to main's argv when that
 * line cannot be split.
 */
#include "platform/program_arguments.h"

#include "platform/utf16.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <string_view>

namespace qvlt::platform {

namespace {

// Frees the one block that CommandLineToArgvW returns, which holds both the pointer array and the
// strings.
struct LocalFreeDeleter {
    void operator()(LPWSTR* block) const { LocalFree(block); }
};

} // namespace

std::vector<std::string> program_arguments(int argc, char** argv)
{
    int count = 0;
    std::unique_ptr<LPWSTR, LocalFreeDeleter> const split(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!split)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        std::wstring_view const argument(split.get()[i]);
        // Each wchar_t unit is copied into a char16_t string for from_utf16.
        arguments.push_back(from_utf16(std::u16string(argument.begin(), argument.end())));
    }
    return arguments;
}

} // namespace qvlt::platform
