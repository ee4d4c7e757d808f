// The portal user's calls: the developer sign-in by e-mail, a fresh enrollment token and the
// address of the billing page. The billing address is handed on as text; opening it is
// open_external's job, which allows only http, https, mailto and tel.

#include "base/text.h"
#include "control_plane/base_url.h"
#include "control_plane/call.h"
#include "control_plane/commands.h"

namespace qvlt::control_plane {

Task<Result<BodyValue>> portal_login_dev(Context& ctx, Args const& args)
{
    auto base = base_url_argument(args);
    if (!base)
        co_return std::move(base).error();
    auto const email = trim(args.text("email"));
    if (email.empty())
        co_return fail("email is required");

    auto client = http::make_http_client(ctx.os);
    auto request = http::Request::post(*base + "/v1/auth/login");
    request.json_body(write_record(PortalLoginRequest{email}));
    auto login = co_await strict_call<PortalLoginResponse>(*client, request, "portal login failed: {} {}");
    if (!login)
        co_return std::move(login).error();
    co_return record_answer(*login);
}

namespace {

Result<std::pair<std::string, std::string>> portal_call(Args const& args, char const* path)
{
    auto base = base_url_argument(args);
    if (!base)
        return std::move(base).error();
    auto token = trim(args.text("user_token"));
    if (token.empty())
        return fail("user access token is required");
    return std::pair{*base + path, std::move(token)};
}

} // namespace

Task<Result<BodyValue>> portal_issue_enrollment_token(Context& ctx, Args const& args)
{
    auto call = portal_call(args, "/v1/me/enrollment-token");
    if (!call)
        co_return std::move(call).error();
    auto client = http::make_http_client(ctx.os);
    // No body and no Content-Type.
    auto issued = co_await strict_call<PortalEnrollmentTokenResponse>(
        *client, http::Request::post(call->first).bearer(call->second), "enrollment token failed: {} {}");
    if (!issued)
        co_return std::move(issued).error();
    co_return record_answer(*issued);
}

Task<Result<Json>> portal_billing_portal(Context& ctx, Args const& args)
{
    auto call = portal_call(args, "/v1/billing/portal");
    if (!call)
        co_return std::move(call).error();
    auto client = http::make_http_client(ctx.os);
    auto request = http::Request::post(call->first);
    request.bearer(call->second).json_body("{}");
    auto portal = co_await strict_call<BillingPortalResponse>(*client, request, "billing portal failed: {} {}");
    if (!portal)
        co_return std::move(portal).error();
    // Tested trimmed, answered as received: the page trims it before opening it.
    if (!portal->url || is_blank(*portal->url))
        co_return fail("billing portal missing url");
    co_return Json(*portal->url);
}

} // namespace qvlt::control_plane
