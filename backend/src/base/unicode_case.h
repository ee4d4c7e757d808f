#pragma once

#include <string>
#include <string_view>

namespace qvlt {

// Upper case by the Unicode rules with full case mapping (ß becomes SS), locale-independent.
std::string unicode_upper(std::string_view utf8);

} // namespace qvlt
