// The commands that need no network: tray text, close-to-tray flag, external URLs, notifications,
// the version.

#include "app_config/app_config.h"
#include "base/text.h"
#include "base/unicode_case.h"
#include "commands/host.h"
#include "commands/state.h"
#include "local_commands/commands.h"
#include "platform/system.h"

namespace qvlt::local_commands {

namespace {

// The scheme of a URL (RFC 3986: a letter, then letters, digits, "+", "-" or "."), before ":".
std::optional<std::string> url_scheme(std::string_view url)
{
    auto const colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(url[0]))
        return std::nullopt;
    for (char c : url.substr(0, colon))
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    return ascii_lower(url.substr(0, colon));
}

} // namespace

Result<Json> set_tray_status(Context& ctx, Args const& args)
{
    auto const status = trim(args.text("status"));
    auto const tooltip = status.empty() ? std::string("Quorvelt") : "Quorvelt - " + status;
    std::lock_guard guard(ctx.tray_state.lock);
    if (!ctx.tray_state.broken && ctx.tray_state.tray)
        (void)ctx.tray_state.tray->set_tooltip(tooltip);
    return Json(nullptr);
}

Result<Json> set_close_to_tray(Context& ctx, Args const& args)
{
    std::lock_guard guard(ctx.app_settings.lock);
    if (!ctx.app_settings.broken)
        ctx.app_settings.close_to_tray = args.boolean("enabled");
    return Json(nullptr);
}

Result<Json> get_app_version(Context& ctx, Args const& args) { return Json(to_text(ctx.config.package.version)); }

// Only web, mail and telephone addresses are handed to the system: a server-supplied URL with
// another scheme could otherwise start a local program through the system's handler.
Result<Json> open_external(Context& ctx, Args const& args)
{
    auto const url = trim(args.text("url"));
    if (url.empty())
        return fail("url is required");
    auto const scheme = url_scheme(url);
    if (!scheme)
        return fail("open url failed: the url has no scheme");
    if (*scheme != "http" && *scheme != "https" && *scheme != "mailto" && *scheme != "tel")
        return fail("open url failed: the scheme \"" + *scheme + "\" is not allowed");
    auto opened = ctx.os.open_with_system(url);
    if (!opened)
        return fail("open url failed: " + opened.error_text());
    return Json(nullptr);
}

Result<Json> notify_announcement(Context& ctx, Args const& args)
{
    auto title = args.text("title");
    if (auto const& level = args.opt_text("level")) {
        auto const trimmed = trim(*level);
        if (!trimmed.empty())
            title = "[" + unicode_upper(trimmed) + "] " + title;
    }
    auto shown = ctx.host.notify(title, args.text("body"));
    if (!shown)
        return std::move(shown).error();
    return Json(nullptr);
}

} // namespace qvlt::local_commands
