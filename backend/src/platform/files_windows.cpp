/*
 * Gives the same two file types on Windows handles: paths go from UTF-8 to UTF-16 for CreateFileW,
 * and every failure becomes the system's message with its code through error_text. ExclusiveFile
 * writes through WriteFile in chunks and reports CloseHandle's result. MappedFile maps the file
 * read-only through a mapping object and a view, then closes the file handle, keeping view and
 * mapping until release. A handle of -1, a null view and a zero mapping mark what is empty or
 * moved from.
 */
#include "platform/files.h"

#include "platform/utf16.h"

#include <windows.h>

#include <memory>
#include <utility>

namespace qvlt::platform {

namespace {

std::wstring widen(std::string_view text)
{
    auto const utf16 = to_utf16(text);
    // Copied unit by unit into the wchar_t string that the wide Windows calls take.
    return std::wstring(utf16.begin(), utf16.end());
}

struct LocalFreed {
    void operator()(wchar_t* buffer) const { LocalFree(buffer); }
};

std::string error_text(DWORD error)
{
    wchar_t* buffer = nullptr;
    DWORD const length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Freed on every path: the conversion below throws when memory runs out.
    std::unique_ptr<wchar_t, LocalFreed> const owned(buffer);
    std::string message;
    if (length > 0 && buffer) {
        std::wstring_view text(buffer, length);
        // System messages end with a full stop and a line break; e.g. "Access is denied.\r\n" for
        // code 5 gives "Access is denied (os error 5)".
        while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
            text.remove_suffix(1);
        message = from_utf16(std::u16string(text.begin(), text.end()));
    }
    // When FormatMessageW finds no text for the code, the number alone still reaches the caller.
    if (message.empty())
        message = "error";
    return message + " (os error " + std::to_string(error) + ")";
}

// m_handle keeps the HANDLE's bits in an integer, so the header needs no Windows types.
HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

} // namespace

Result<ExclusiveFile> ExclusiveFile::create(std::string const& utf8_path)
{
    // CREATE_NEW fails on any existing name, a link or junction included; no sharing while we write.
    HANDLE const handle = CreateFileW(widen(utf8_path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail(error_text(GetLastError()));
    return ExclusiveFile(reinterpret_cast<std::intptr_t>(handle));
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept
{
    if (this != &other) {
        if (m_handle != -1)
            CloseHandle(as_handle(m_handle));
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

ExclusiveFile::~ExclusiveFile()
{
    if (m_handle != -1)
        CloseHandle(as_handle(m_handle));
}

Result<void> ExclusiveFile::write(std::span<std::uint8_t const> bytes)
{
    if (m_handle == -1)
        return fail(error_text(ERROR_INVALID_HANDLE));
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so each call asks for at most 1 GiB; a 3 GiB span takes
        // three calls, and a short write is continued from where it stopped.
        DWORD const want = bytes.size() > (DWORD(1) << 30) ? (DWORD(1) << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(as_handle(m_handle), bytes.data(), want, &written, nullptr))
            return fail(error_text(GetLastError()));
        bytes = bytes.subspan(written);
    }
    return {};
}

Result<void> ExclusiveFile::close()
{
    if (m_handle == -1)
        return fail(error_text(ERROR_INVALID_HANDLE));
    // The handle is cleared first, so the destructor will not close it again after a failed close.
    if (!CloseHandle(as_handle(std::exchange(m_handle, -1))))
        return fail(error_text(GetLastError()));
    return {};
}

Result<MappedFile> MappedFile::open(std::string const& utf8_path)
{
    HANDLE const file = CreateFileW(widen(utf8_path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(error_text(GetLastError()));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        auto text = error_text(GetLastError());
        // The message is read before CloseHandle, which may change the last error.
        CloseHandle(file);
        return fail(text);
    }
    MappedFile mapped;
    // A mapping of an empty file is refused, so an empty file is left unmapped and bytes() is an
    // empty span.
    if (size.QuadPart > 0) {
        HANDLE const mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (!mapping) {
            auto text = error_text(GetLastError());
            CloseHandle(file);
            return fail(text);
        }
        void const* data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        if (!data) {
            auto text = error_text(GetLastError());
            // Each failure closes what was opened so far, newest first.
            CloseHandle(mapping);
            CloseHandle(file);
            return fail(text);
        }
        mapped.m_data = data;
        mapped.m_size = static_cast<std::size_t>(size.QuadPart);
        mapped.m_mapping = reinterpret_cast<std::intptr_t>(mapping);
    }
    CloseHandle(file); // the mapping keeps the file
    return mapped;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapping(std::exchange(other.m_mapping, 0))
{}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapping = std::exchange(other.m_mapping, 0);
    }
    return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release()
{
    // The view is unmapped before its mapping object is closed.
    if (m_data)
        UnmapViewOfFile(m_data);
    if (m_mapping)
        CloseHandle(as_handle(m_mapping));
    m_data = nullptr;
    m_size = 0;
    m_mapping = 0;
}

} // namespace qvlt::platform
