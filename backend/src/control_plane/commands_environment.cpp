// Values the environment may preset for the page: the portal's address, the control plane's address
// of a first run, and two tokens. Each reads its variables afresh on every call, the first that is
// set winning; none of them fails.

#include "base/text.h"
#include "control_plane/base_url.h"
#include "control_plane/commands.h"
#include "platform/system.h"

#include <initializer_list>

namespace qvlt::control_plane {

namespace {

// A variable counts as set when it exists, is valid Unicode and is not blank.
std::optional<std::string> first_set(platform::System const& os, std::initializer_list<char const*> names)
{
    for (auto const* name : names) {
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
    auto const chosen = first_set(ctx.os, {"QUORVELT_PORTAL_URL", "QUORVELT_WEBSITE_URL"});
    if (!chosen)
        return Json();
    // Slashes alone leave nothing, and then the answer is null: the second variable does not get
    // its turn, because the first one was set.
    auto const url = normalize_base_url(*chosen);
    return url.empty() ? Json() : Json(url);
}

// The address the page's first run starts with instead of the local development address; a saved
// address is never replaced.
Result<Json> get_control_plane_url(Context& ctx, Args const& args)
{
    auto const chosen = first_set(ctx.os, {"QUORVELT_CONTROL_PLANE_URL"});
    if (!chosen)
        return Json();
    auto const url = normalize_base_url(*chosen);
    return url.empty() ? Json() : Json(url);
}

Result<Json> get_admin_token(Context& ctx, Args const& args)
{
    auto const chosen = first_set(ctx.os, {"QUORVELT_ADMIN_TOKEN", "CP_ADMIN_TOKEN"});
    return text_or_null(chosen ? std::optional(trim(*chosen)) : std::nullopt);
}

Result<Json> get_enrollment_token(Context& ctx, Args const& args)
{
    auto const chosen = first_set(ctx.os, {"QUORVELT_ENROLLMENT_TOKEN", "CP_ENROLLMENT_TOKEN"});
    return text_or_null(chosen ? std::optional(trim(*chosen)) : std::nullopt);
}

} // namespace qvlt::control_plane
