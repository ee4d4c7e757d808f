#pragma once
// Data protection where the system offers none: a per-user key file and the secret box format.
// POSIX only.

#include "base/result.h"
#include "platform/secret_box.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qvlt::platform {

using RandomSource = std::function<Result<void>(std::span<unsigned char>)>;

// The key file of a configuration folder: 32 random bytes, mode 0600, in a folder made 0700.
// It is created only when missing and published with one atomic link, so two processes that
// race end up with the same key.
inline constexpr char const* secret_key_file_name = "secret.key";

Result<std::string> protect_with_key_file(std::string const& folder, std::string_view plain, RandomSource const& random);
Result<std::string> unprotect_with_key_file(std::string const& folder, std::string_view blob);

} // namespace qvlt::platform
