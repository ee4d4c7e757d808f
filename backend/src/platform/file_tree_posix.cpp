/*
 * Both calls forward to std::filesystem and report failures through error instead of throwing.
 */
#include "platform/file_tree.h"

namespace qvlt::platform {

bool is_link(std::filesystem::path const& path, std::error_code& error)
{
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

void remove_tree(std::filesystem::path const& path, std::error_code& error) { std::filesystem::remove_all(path, error); }

} // namespace qvlt::platform
