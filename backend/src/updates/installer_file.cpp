#include "updates/installer_file.h"

#include "platform/system.h"

#include <sodium.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <string_view>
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

// "{product}-{anything}-{16 hex}": the form earlier versions made, and the start of today's.
bool is_our_folder_name(std::string_view name, std::string const& product_name)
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

// The process id of a folder name that ends in "-pid" and the id as this program writes it (no
// leading zero, at most 32 bits, not 0); absent otherwise.
std::optional<std::uint32_t> process_id_in(std::string_view name)
{
    auto const tag = name.rfind("-pid");
    if (tag == std::string_view::npos)
        return std::nullopt;
    auto const digits = name.substr(tag + 4);
    if (digits.empty() || digits.size() > 10 || digits.front() == '0')
        return std::nullopt;
    std::uint64_t value = 0;
    for (char const c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
    }
    if (value > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

struct FolderName {
    std::optional<std::uint32_t> process_id; // absent in the form of earlier versions
};

// Absent when the name is not one of ours. A version can never end in "-pid" and digits followed
// by 16 hex digits, and the two forms end differently, so neither is taken for the other.
std::optional<FolderName> read_folder_name(std::string_view name, std::string const& product_name)
{
    FolderName parsed;
    if (auto const id = process_id_in(name)) {
        parsed.process_id = id;
        name = name.substr(0, name.rfind("-pid"));
    }
    if (!is_our_folder_name(name, product_name))
        return std::nullopt;
    return parsed;
}

// How much later than a folder's last change its process may seem to have started and still be
// taken for its maker: Linux gives the boot time to the second, and some file systems keep times
// to the second.
constexpr std::chrono::seconds start_tolerance{2};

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

void remove_stale_folders(std::filesystem::path const& temp_root, std::string const& product_name, platform::System const& system,
                          std::chrono::seconds age)
{
    namespace fs = std::filesystem;
    auto const now = fs::file_time_type::clock::now();
    std::error_code error;
    // The error_code forms throughout: a folder that cannot be read is skipped, never thrown over.
    for (fs::directory_iterator entry(temp_root, error), end; !error && entry != end; entry.increment(error)) {
        // A name that is no valid UTF-16 (Windows allows lone surrogates) has no UTF-8 form and is
        // never ours; its conversion throws.
        std::string name_text;
        try {
            name_text = utf8(entry->path().filename());
        } catch (std::exception const&) {
            continue;
        }
        auto const name = read_folder_name(name_text, product_name);
        if (!name)
            continue;
        std::error_code failed;
        if (!fs::is_directory(entry->symlink_status(failed)) || failed)
            continue; // a link in our name is not ours to follow
        // The process is asked before the folder is read: its maker writes the marker before it
        // ends, so a maker found ended has left any marker of its own where the read sees it.
        std::optional<platform::RunningProcess> holder;
        if (name->process_id)
            holder = system.running_process(*name->process_id);
        bool marked = false;
        auto newest = fs::last_write_time(entry->path(), failed);
        for (fs::directory_iterator inner(entry->path(), failed), inner_end; !failed && inner != inner_end;
             inner.increment(failed)) {
            if (inner->path().filename() == handed_over_marker)
                marked = true;
            if (inner->is_symlink(failed) || failed)
                continue;
            auto const changed = fs::last_write_time(inner->path(), failed);
            if (!failed && changed > newest)
                newest = changed;
        }
        if (failed)
            continue;
        if (name->process_id) {
            // A holder that started after the last change cannot have made it: the id was free
            // again, so the maker had ended. Without a start time the holder is taken for the maker.
            bool const maker_runs = holder && !(holder->started &&
                                                *holder->started > std::chrono::file_clock::to_sys(newest) + start_tolerance);
            if (maker_runs)
                continue;
        }
        if ((!name->process_id || marked) && now - newest < age)
            continue;
        fs::remove_all(entry->path(), failed);
    }
}

void remove_stale_folders(std::string const& product_name, platform::System const& system) noexcept
{
    try {
        std::error_code error;
        auto const root = std::filesystem::temp_directory_path(error);
        if (!error)
            remove_stale_folders(root, product_name, system);
    } catch (...) {
        // Memory ran out: the folders wait for the next start or check.
    }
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
    remove_stale_folders(m_root, m_product, m_system, m_stale_age);
    // mkdir never follows a link in the last place and fails on anything already there, so only a
    // folder this call made is used.
    for (int attempt = 0;; ++attempt) {
        auto candidate = m_root / installer_folder_name(m_product, m_version, random_hex(8), m_system.process_id());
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

Result<void> InstallerFile::mark_handed_over()
{
    if (!m_kept || m_path.empty())
        return fail(os_text(EBADF));
    auto marker = platform::ExclusiveFile::create(utf8(m_folder / handed_over_marker));
    Result<void> written = marker ? marker->close() : Result<void>(marker.error());
    if (!written) {
        m_kept = false;
        m_path.clear();
        discard();
    }
    return written;
}

} // namespace qvlt::updates
