#include "control_plane/base_url.h"

#include "base/text.h"

namespace qvlt::control_plane {

std::string normalize_base_url(std::string_view text)
{
    std::string_view trimmed = trim_view(text);
    // "/" is one byte that never occurs inside a multi-byte UTF-8 sequence, so stepping back byte
    // by byte over slashes cannot split a character.
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    return std::string(trimmed);
}

} // namespace qvlt::control_plane
