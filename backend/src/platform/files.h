#pragma once
// Files that hold a downloaded package: one written once, in order, into a folder of our own, and
// one read back whole through a memory map. No OS headers here; each member says what Windows and
// POSIX do.

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qvlt::platform {

// A file created only when its name is free, never through a link, open to its owner alone.
// POSIX: open(O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600).
// Windows: CreateFileW(CREATE_NEW), not shared, not inheritable; its access is the folder's, which
// is the user's own.
// Errors are the operating system's text: "File exists (os error 17)".
class ExclusiveFile {
public:
    static Result<ExclusiveFile> create(std::string const& utf8_path);

    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
    ExclusiveFile(ExclusiveFile const&) = delete;
    ExclusiveFile& operator=(ExclusiveFile const&) = delete;
    ~ExclusiveFile(); // closes without reporting

    // Writes all of `bytes` (short writes are continued).
    Result<void> write(std::span<std::uint8_t const> bytes);
    // Closes and reports what the close says (a full disk can show only here).
    Result<void> close();

private:
    explicit ExclusiveFile(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle = -1;
};

// A file's bytes, read-only, for as long as the object lives. Pages are read on first touch, so
// reading through it costs the page cache, not the heap.
// POSIX: open(O_RDONLY | O_NOFOLLOW | O_CLOEXEC), mmap(PROT_READ, MAP_PRIVATE).
// Windows: CreateFileW(OPEN_EXISTING, share read), CreateFileMappingW(PAGE_READONLY), MapViewOfFile.
class MappedFile {
public:
    static Result<MappedFile> open(std::string const& utf8_path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(MappedFile const&) = delete;
    MappedFile& operator=(MappedFile const&) = delete;
    ~MappedFile();

    std::span<std::uint8_t const> bytes() const { return {static_cast<std::uint8_t const*>(m_data), m_size}; }

private:
    MappedFile() = default;
    void release();
    void const* m_data = nullptr;
    std::size_t m_size = 0;
    std::intptr_t m_mapping = 0; // Windows: the mapping object
};

} // namespace qvlt::platform
