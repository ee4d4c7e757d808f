#include "updates/installer_file.h"

#include <sodium.h>

#include <cerrno>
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

// UTF-8, as the platform layer takes every path (string() would be the ANSI code page on Windows).
std::string utf8(std::filesystem::path const& path)
{
    auto const text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool is_our_folder_name(std::string const& name, std::string const& product_name)
{
    constexpr std::size_t suffix = 17; // "-" and 16 hex digits
    if (name.size() < product_name.size() + 1 + 1 + suffix || !name.starts_with(product_name + "-"))
        return false;
    if (name[name.size() - suffix] != '-')
        return false;
    for (std::size_t i = name.size() - suffix + 1; i < name.size(); ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return true;
}

} // namespace

std::string installer_file_name(std::string const& product_name, SemanticVersion const& version, InstallerKind kind)
{
    return product_name + "-" + to_text(version) + (kind == InstallerKind::Msi ? "-setup.msi" : "-setup.exe");
}

std::string package_file_name(std::string const& product_name, SemanticVersion const& version)
{
    return product_name + "-" + to_text(version) + ".part";
}

void remove_stale_folders(std::filesystem::path const& temp_root, std::string const& product_name, std::chrono::seconds age)
{
    namespace fs = std::filesystem;
    auto const now = fs::file_time_type::clock::now();
    std::error_code error;
    // The error_code forms throughout: a folder that cannot be read is skipped, never thrown over.
    for (fs::directory_iterator entry(temp_root, error), end; !error && entry != end; entry.increment(error)) {
        if (!is_our_folder_name(entry->path().filename().string(), product_name))
            continue;
        std::error_code failed;
        if (!fs::is_directory(entry->symlink_status(failed)) || failed)
            continue; // a link in our name is not ours to follow
        auto newest = fs::last_write_time(entry->path(), failed);
        for (fs::directory_iterator inner(entry->path(), failed), inner_end; !failed && inner != inner_end;
             inner.increment(failed)) {
            if (inner->is_symlink(failed) || failed)
                continue;
            auto const changed = fs::last_write_time(inner->path(), failed);
            if (!failed && changed > newest)
                newest = changed;
        }
        if (failed || now - newest < age)
            continue;
        fs::remove_all(entry->path(), failed);
    }
}

InstallerFile::InstallerFile(std::filesystem::path temp_root, std::string product_name, SemanticVersion version,
                             std::chrono::seconds stale_age)
    : m_root(std::move(temp_root)), m_product(std::move(product_name)), m_version(std::move(version)), m_stale_age(stale_age)
{}

InstallerFile::~InstallerFile()
{
    if (!m_kept)
        discard();
}

void InstallerFile::discard()
{
    m_file.reset();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
    }
}

Result<void> InstallerFile::make_folder()
{
    if (!m_folder.empty())
        return {};
    if (sodium_init() < 0)
        return fail("the random source could not be initialised");
    remove_stale_folders(m_root, m_product, m_stale_age);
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
    return {};
}

Result<void> InstallerFile::create(std::filesystem::path const& path)
{
    m_file.reset();
    auto file = platform::ExclusiveFile::create(utf8(path));
    if (!file) {
        discard();
        return file.error();
    }
    m_file.emplace(std::move(*file));
    return {};
}

Result<void> InstallerFile::open_package()
{
    if (auto made = make_folder(); !made)
        return made;
    m_package = m_folder / package_file_name(m_product, m_version);
    return create(m_package);
}

Result<void> InstallerFile::close_package()
{
    if (!m_file)
        return fail(os_text(EBADF));
    auto closed = m_file->close();
    m_file.reset();
    if (!closed)
        discard();
    return closed;
}

Result<void> InstallerFile::keep_package_as(InstallerKind kind)
{
    if (m_package.empty() || m_file)
        return fail(os_text(EBADF));
    auto target = m_folder / installer_file_name(m_product, m_version, kind);
    std::error_code error;
    std::filesystem::rename(m_package, target, error);
    if (error) {
        auto text = os_text(error);
        discard();
        return fail(text);
    }
    m_package.clear();
    m_path = std::move(target);
    m_kept = true;
    return {};
}

Result<void> InstallerFile::open(InstallerKind kind)
{
    if (auto made = make_folder(); !made)
        return made;
    m_path = m_folder / installer_file_name(m_product, m_version, kind);
    return create(m_path);
}

Result<void> InstallerFile::write(std::span<std::uint8_t const> bytes)
{
    if (!m_file)
        return fail(os_text(EBADF));
    auto written = m_file->write(bytes);
    if (!written)
        discard();
    return written;
}

Result<void> InstallerFile::finish()
{
    if (!m_file || m_path.empty())
        return fail(os_text(EBADF));
    auto closed = m_file->close();
    m_file.reset();
    if (!closed) {
        discard();
        return closed;
    }
    if (!m_package.empty()) {
        std::error_code error;
        std::filesystem::remove(m_package, error);
        if (error) {
            auto text = os_text(error);
            discard();
            return fail(text);
        }
        m_package.clear();
    }
    m_kept = true;
    return {};
}

} // namespace qvlt::updates
