#include "updates/installer_folders.h"

#include "platform/file_tree.h"
#include "platform/system.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

namespace qvlt::updates {

namespace {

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

struct OwnFolders {
    std::mutex lock;
    std::set<std::string, std::less<>> names;
};

OwnFolders& own_folders()
{
    static OwnFolders folders;
    return folders;
}

bool is_own_folder(std::string_view name)
{
    auto& own = own_folders();
    std::lock_guard guard(own.lock);
    return own.names.find(name) != own.names.end();
}

} // namespace

void remember_own_folder(std::string const& name)
{
    auto& own = own_folders();
    std::lock_guard guard(own.lock);
    own.names.insert(name);
}

void forget_own_folder(std::string_view name) noexcept
{
    auto& own = own_folders();
    std::lock_guard guard(own.lock);
    if (auto const found = own.names.find(name); found != own.names.end())
        own.names.erase(found);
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
        if (!name || is_own_folder(name_text))
            continue;
        // A link in our name is not ours to follow. Asked of the platform layer: on Windows the
        // entry's own status takes a directory link or junction for a plain folder.
        std::error_code failed;
        if (platform::is_link(entry->path(), failed) || failed || !fs::is_directory(entry->symlink_status(failed)) || failed)
            continue;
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
            if (platform::is_link(inner->path(), failed) || failed)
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
        // Never through a link inside, which would empty its target too.
        platform::remove_tree(entry->path(), failed);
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

} // namespace qvlt::updates
