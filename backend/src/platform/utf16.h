#pragma once
// Windows names files and environment values in UTF-16, which may hold unpaired surrogates. They
// are carried here as generalised UTF-8 (an unpaired surrogate kept as its three-byte form), so a
// name read from the system names the same file when handed back. Pure; built everywhere so that it
// is tested everywhere.

#include <string>
#include <string_view>

namespace qvlt::platform {

// Generalised UTF-8 to UTF-16. Ill-formed bytes become U+FFFD.
std::u16string to_utf16(std::string_view text);

// UTF-16 to generalised UTF-8: pairs become four-byte sequences, unpaired surrogates three bytes.
std::string from_utf16(std::u16string_view text);

// Text for the page or a child's argument: each unpaired surrogate becomes one U+FFFD, and any
// other ill-formed byte sequence is replaced as by utf8_lossy.
std::string utf16_path_text(std::string_view generalised);

} // namespace qvlt::platform
