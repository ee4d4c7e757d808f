#include "updates/installer_file.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qvlt::updates {

namespace {

std::string os_text(std::error_code const& error)
{
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string os_text(int error) { return os_text(std::error_code(error, std::generic_category())); }

std::string random_hex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

} // namespace

std::string installer_file_name(std::string const& product_name, SemanticVersion const& version, InstallerKind kind)
{
    return product_name + "-" + to_text(version) + (kind == InstallerKind::Msi ? "-setup.msi" : "-setup.exe");
}

InstallerFile::InstallerFile(std::filesystem::path temp_root, std::string product_name, SemanticVersion version)
    : m_root(std::move(temp_root)), m_product(std::move(product_name)), m_version(std::move(version))
{
}

InstallerFile::~InstallerFile()
{
    if (!m_kept)
        discard();
}

void InstallerFile::discard()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
    }
}

Result<void> InstallerFile::open(InstallerKind kind)
{
    if (sodium_init() < 0)
        return fail("the random source could not be initialised");
    // mkdir never follows a link in the last place and fails on anything already there, so only a
    // folder this call made is used.
    for (int attempt = 0;; ++attempt) {
        auto candidate = m_root / (m_product + "-" + to_text(m_version) + "-" + random_hex(8));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            m_folder = std::move(candidate);
            break;
        }
        if (error && error != std::errc::file_exists)
            return fail(os_text(error));
        if (attempt == 16)
            return fail(os_text(EEXIST));
    }
    std::error_code error;
    std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, error);
    if (error) {
        auto text = os_text(error);
        discard();
        return fail(text);
    }
    m_path = m_folder / installer_file_name(m_product, m_version, kind);
    // "x": created exclusively (O_CREAT | O_EXCL), which refuses an existing name or link.
    // FIXME: Windows' fopen reads the name in the ANSI code page; a temporary folder whose path
    // holds characters outside it needs _wfopen with "wbx", which belongs in the platform layer.
    m_file = std::fopen(m_path.string().c_str(), "wbx");
    if (!m_file) {
        auto text = os_text(errno);
        discard();
        return fail(text);
    }
    return {};
}

Result<void> InstallerFile::write(std::span<std::uint8_t const> bytes)
{
    if (!m_file)
        return fail(os_text(EBADF));
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) {
        auto text = os_text(errno);
        discard();
        return fail(text);
    }
    return {};
}

Result<void> InstallerFile::finish()
{
    if (!m_file)
        return fail(os_text(EBADF));
    int const flushed = std::fflush(m_file);
    int const flush_error = errno;
    int const closed = std::fclose(m_file);
    int const close_error = errno;
    m_file = nullptr;
    if (flushed != 0 || closed != 0) {
        auto text = os_text(flushed != 0 ? flush_error : close_error);
        discard();
        return fail(text);
    }
    m_kept = true;
    return {};
}

} // namespace qvlt::updates
