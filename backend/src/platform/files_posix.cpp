/*
 * Wraps POSIX descriptors for the two package files. ExclusiveFile creates a file with O_EXCL,
 * writes through write(2) until every byte is taken, and closes once with the status reported.
 * MappedFile reads the size with fstat, maps the file read-only and closes the descriptor at once,
 * keeping only pointer and length until munmap. A handle of -1 or a null pointer marks an empty or
 * moved-from object.
 */
#include "platform/files.h"

#include "platform/private_files_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qvlt::platform {

Result<ExclusiveFile> ExclusiveFile::create(std::string const& utf8_path)
{
    int const fd = ::open(utf8_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(errno_text(errno));
    return ExclusiveFile(fd);
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept
{
    if (this != &other) {
        // The old descriptor is closed without reporting, as in the destructor.
        if (m_handle >= 0)
            ::close(static_cast<int>(m_handle));
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

ExclusiveFile::~ExclusiveFile()
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

Result<void> ExclusiveFile::write(std::span<std::uint8_t const> bytes)
{
    // A closed or moved-from file reports EBADF instead of calling write.
    if (m_handle < 0)
        return fail(errno_text(EBADF));
    while (!bytes.empty()) {
        auto const n = ::write(static_cast<int>(m_handle), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno_text(errno));
        }
        // A short write takes fewer bytes than asked; the span moves past them and the loop writes
        // the rest, e.g. 10 bytes with 6 taken leaves 4.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> ExclusiveFile::close()
{
    if (m_handle < 0)
        return fail(errno_text(EBADF));
    // The handle is cleared before the call, so the destructor never closes the descriptor again,
    // whatever close returns.
    int const closed = ::close(static_cast<int>(std::exchange(m_handle, -1)));
    // Linux closes the descriptor even when close reports EINTR; it must not be closed again.
    if (closed != 0 && errno != EINTR)
        return fail(errno_text(errno));
    return {};
}

Result<MappedFile> MappedFile::open(std::string const& utf8_path)
{
    int const fd = ::open(utf8_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int const error = errno;
        ::close(fd);
        return fail(errno_text(error));
    }
    MappedFile file;
    // mmap of length zero fails, so an empty file gets no mapping and bytes() returns an empty
    // span.
    if (st.st_size > 0) {
        void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            int const error = errno;
            ::close(fd);
            return fail(errno_text(error));
        }
        // Read once from start to end: read ahead, and pages already read may go first.
        ::madvise(data, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
        file.m_data = data;
        file.m_size = static_cast<std::size_t>(st.st_size);
    }
    ::close(fd); // the mapping keeps the file
    return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapping(std::exchange(other.m_mapping, 0))
{}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        // Unmaps this object's own pages before taking the other's.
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
    if (m_data)
        ::munmap(const_cast<void*>(m_data), m_size);
    m_data = nullptr;
    m_size = 0;
}

} // namespace qvlt::platform
