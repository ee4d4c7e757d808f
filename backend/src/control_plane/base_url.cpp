#include "control_plane/base_url.h"

#include "base/text.h"
#include "commands/args.h"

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

Result<std::string> base_url_argument(Args const& args)
{
    auto base = normalize_base_url(args.text("base_url"));
    if (base.empty())
        return fail("control plane url is required");
    return base;
}

} // namespace qvlt::control_plane
