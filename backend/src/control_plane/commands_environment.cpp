// Values the environment may preset for the page: the portal's address and two tokens. Each reads
// its two variables afresh on every call, the first that is set winning; none of them fails.

#include "base/text.h"
#include "control_plane/base_url.h"
#include "control_plane/commands.h"
#include "platform/system.h"

namespace qvlt::control_plane {

namespace {

// A variable counts as set when it exists, is valid Unicode and is not blank.
std::optional<std::string> first_set(platform::System const& os, char const* first, char const* second)
{
    for (auto const* name : {first, second}) {
        auto value = os.env(name);
        if (value && is_valid_utf8(*value) && !is_blank(*value))
            return value;
    }
    return std::nullopt;
}

Json text_or_null(std::optional<std::string> const& value) { return value ? Json(*value) : Json(); }

} // namespace

Result<Json> get_portal_url(Context& ctx, Args const& args)
{
    auto const chosen = first_set(ctx.os, "QUORVELT_PORTAL_URL", "QUORVELT_WEBSITE_URL");
    if (!chosen)
        return Json();
    // Slashes alone leave nothing, and then the answer is null: the second variable does not get
    // its turn, because the first one was set.
    auto const url = normalize_base_url(*chosen);
    return url.empty() ? Json() : Json(url);
}

Result<Json> get_admin_token(Context& ctx, Args const& args)
{
    auto const chosen = first_set(ctx.os, "QUORVELT_ADMIN_TOKEN", "CP_ADMIN_TOKEN");
    return text_or_null(chosen ? std::optional(trim(*chosen)) : std::nullopt);
}

Result<Json> get_enrollment_token(Context& ctx, Args const& args)
{
    auto const chosen = first_set(ctx.os, "QUORVELT_ENROLLMENT_TOKEN", "CP_ENROLLMENT_TOKEN");
    return text_or_null(chosen ? std::optional(trim(*chosen)) : std::nullopt);
}

} // namespace qvlt::control_plane
