/*
 * Manages one install's own folder under the temporary root. make_folder clears stale folders,
 * creates a fresh randomly named folder, records it as this process's own and makes it owner-only.
 * open_package and open create files in it exclusively, and write appends to whichever file is
 * open. keep_package_as or finish marks the folder as kept, and only then may mark_handed_over add
 * the marker. A failing step calls discard, which closes the file, removes the tree and forgets
 * the name; the destructor does the same unless the folder was kept.
 */
#include "updates/installer_file.h"

#include "platform/file_tree.h"
#include "platform/system.h"

#include <sodium.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace qvlt::updates {

namespace {

std::string os_text(std::error_code const& error)
{
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string os_text(int error) { return os_text(std::error_code(error, std::generic_category())); }

// Each random byte becomes two lowercase hex digits, high half first, so 8 bytes give the 16
// digits of a folder name; the byte 0x3c gives "3c". The only caller is make_folder, after
// sodium_init has succeeded.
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

} // namespace

std::string installer_file_name(std::string const& product_name, SemanticVersion const& version, InstallerKind kind)
{
    return product_name + "-" + to_text(version) + (kind == InstallerKind::Msi ? "-setup.msi" : "-setup.exe");
}

std::string package_file_name(std::string const& product_name, SemanticVersion const& version)
{
    return product_name + "-" + to_text(version) + ".part";
}

std::string installer_folder_name(std::string const& product_name, SemanticVersion const& version, std::string const& random_hex,
                                  std::uint32_t process_id)
{
    return product_name + "-" + to_text(version) + "-" + random_hex + "-pid" + std::to_string(process_id);
}

InstallerFile::InstallerFile(std::filesystem::path temp_root, std::string product_name, SemanticVersion version,
                             platform::System const& system, std::chrono::seconds stale_age)
    : m_root(std::move(temp_root)), m_product(std::move(product_name)), m_version(std::move(version)), m_system(system),
      m_stale_age(stale_age)
{}

InstallerFile::~InstallerFile()
{
    if (!m_kept)
        discard();
}

void InstallerFile::discard()
{
    // The open file is released before the tree is removed, so no handle of ours stays on a file
    // inside it.
    m_file.reset();
    if (!m_folder.empty()) {
        // Through no link: whoever can write into the temporary folder can swap one in for ours,
        // and on Windows std::filesystem::remove_all follows a directory link or junction.
        std::error_code ignored;
        platform::remove_tree(m_folder, ignored);
        // Once forgotten, a folder of this name is treated by later sweeps like any other.
        forget_own_folder(m_folder_name);
        m_folder.clear();
    }
}

Result<void> InstallerFile::make_folder()
{
    // Both open_package and open call this. The second call reuses the folder, so the sweep and
    // the creation run once per object.
    if (!m_folder.empty())
        return {};
    if (sodium_init() < 0)
        return fail("the random source could not be initialised");
    remove_stale_folders(m_root, m_product, m_system, m_stale_age);
    // mkdir never follows a link in the last place and fails on anything already there, so only a
    // folder this call made is used.
    for (int attempt = 0;; ++attempt) {
        auto candidate = m_root / installer_folder_name(m_product, m_version, random_hex(8), m_system.process_id());
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            m_folder = std::move(candidate);
            // Before anything else can fail: the folder is this install's until it is discarded.
            m_folder_name = utf8(m_folder.filename());
            remember_own_folder(m_folder_name);
            break;
        }
        // A taken name may come back as false with no error, or as file_exists. Either way a new
        // random name is tried: 17 names in all, attempts 0 to 16, before EEXIST is reported.
        if (error && error != std::errc::file_exists)
            return fail(os_text(error));
        if (attempt == 16)
            return fail(os_text(EEXIST));
    }
    std::error_code error;
    // The replace option leaves owner_all as the only rights on the folder. If that fails, the
    // folder just made is removed.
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
        return std::move(file).error();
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
    // The package must have been opened and closed again; an open file or no package gives EBADF.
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
    // Clearing the package path means finish() removes nothing. m_kept stops the destructor from
    // removing the folder.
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
    // A zip package leaves its .part file beside the extracted installer, and only the installer
    // is meant to remain.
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

Result<void> InstallerFile::mark_handed_over()
{
    if (!m_kept || m_path.empty())
        return fail(os_text(EBADF));
    auto marker = platform::ExclusiveFile::create(utf8(m_folder / handed_over_marker));
    // If the marker cannot be created, its creation error is passed on. If it is created, it is
    // closed, and a failed close also counts as a failure.
    Result<void> written = marker ? marker->close() : Result<void>(marker.error());
    if (!written) {
        // These are cleared before discard, so path() reads empty and the whole folder, marker
        // included, is removed now.
        m_kept = false;
        m_path.clear();
        discard();
    }
    return written;
}

} // namespace qvlt::updates
