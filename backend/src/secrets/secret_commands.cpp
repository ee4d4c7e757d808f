// The page keeps its secrets only in the form these two commands give: protected for the current
// user by the system (see platform::System::protect_data), as base64 text. No error text holds
// any part of the secret or of the protected text.

#include "app_config/app_config.h"
#include "base/base64.h"
#include "base/text.h"
#include "platform/system.h"
#include "secrets/commands.h"

namespace qvlt::secrets {

Result<Json> protect_secret(Context& ctx, Args const& args)
{
    auto blob = ctx.os.protect_data(ctx.config.identifier, args.text("text"));
    if (!blob)
        return fail("protect failed: " + blob.error_text());
    return Json(base64_encode(*blob));
}

Result<Json> unprotect_secret(Context& ctx, Args const& args)
{
    auto const blob = base64_decode(args.text("text"));
    if (!blob)
        return fail("unprotect failed: the protected text is not base64");
    auto plain = ctx.os.unprotect_data(ctx.config.identifier, *blob);
    if (!plain)
        return fail("unprotect failed: " + plain.error_text());
    if (!is_valid_utf8(*plain))
        return fail("unprotect failed: the protected value is not UTF-8 text");
    return Json(std::move(*plain));
}

} // namespace qvlt::secrets
