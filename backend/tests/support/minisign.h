#pragma once
// Real minisign signatures made with the repository's test key, for the updater's tests.

#include <filesystem>
#include <string>

namespace qvlt::testing {

// Signs `file` with a minisign secret key (legacy form when asked); answers the signature file text.
std::string minisign_sign(std::filesystem::path const& key, std::filesystem::path const& file, std::string const& trusted_comment,
                          bool legacy = false);
std::string base64(std::string const& bytes);

std::filesystem::path test_secret_key();
std::filesystem::path test_public_key();

} // namespace qvlt::testing
