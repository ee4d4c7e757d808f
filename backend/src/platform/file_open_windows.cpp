// CreateFileW from the UTF-8 path, then a C stream over the handle: fopen would read the name in
// the ANSI code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "platform/file_open.h"
#include "platform/windows_text.h"

namespace qvlt::platform {

namespace {

Result<std::FILE*> open_stream(std::string const& path, DWORD access, DWORD share, DWORD disposition, DWORD attributes,
                               int flags, char const* mode)
{
    HANDLE const handle = CreateFileW(to_wide(path).c_str(), access, share, nullptr, disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail(windows_error_text(GetLastError()));
    int const descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return fail(windows_error_text(ERROR_TOO_MANY_OPEN_FILES));
    }
    std::FILE* file = _fdopen(descriptor, mode);
    if (!file) {
        _close(descriptor); // closes the handle too
        return fail(windows_error_text(ERROR_NOT_ENOUGH_MEMORY));
    }
    return file;
}

} // namespace

Result<std::FILE*> create_exclusive_file(std::string const& path)
{
    // CREATE_NEW fails on any existing name, a link included, and never follows one.
    return open_stream(path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, _O_WRONLY,
                       "wb");
}

Result<std::FILE*> open_file_for_reading(std::string const& path)
{
    return open_stream(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, _O_RDONLY, "rb");
}

} // namespace qvlt::platform
