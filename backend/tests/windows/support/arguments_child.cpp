// A child with a plain `main`, as the Windows program and qvlt-invoke have. Prints main's argv
// after the program name, one per line, then a line "--", then the same arguments as
// platform::program_arguments reads them. The bytes are written as they are.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/program_arguments.h"

#include <string>

int main(int argc, char** argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i)
        text += std::string(argv[i]) + "\n";
    text += "--\n";
    auto const arguments = qvlt::platform::program_arguments(argc, argv);
    for (std::size_t i = 1; i < arguments.size(); ++i)
        text += arguments[i] + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
    return 0;
}
