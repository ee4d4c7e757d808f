// The device's own calls: its configuration, its registration, the renewal of its access token and
// the heartbeat. Each is a strict call; the tokens go out trimmed and nothing is kept.

#include "base/text.h"
#include "control_plane/base_url.h"
#include "control_plane/call.h"
#include "control_plane/commands.h"
#include "http/url.h"

namespace qvlt::control_plane {

Task<Result<BodyValue>> fetch_config(Context& ctx, Args const& args)
{
    auto base = base_url_argument(args);
    if (!base)
        co_return std::move(base).error();
    auto const token = trim(args.text("access_token"));
    if (token.empty())
        co_return fail("access token is required");

    auto url = *base + "/v1/devices/config";
    if (auto const& region = args.opt_text("region")) {
        // A blank region adds nothing, not even "?region=".
        if (auto const trimmed = trim(*region); !trimmed.empty())
            url += "?region=" + http::percent_encode_component(trimmed);
    }
    auto client = http::make_http_client(ctx.os);
    auto config = co_await strict_call<DeviceConfig>(*client, http::Request::get(url).bearer(token), "config failed: {} {}");
    if (!config)
        co_return std::move(config).error();
    co_return record_answer(*config);
}

Task<Result<BodyValue>> register_device(Context& ctx, Args const& args)
{
    auto base = base_url_argument(args);
    if (!base)
        co_return std::move(base).error();
    auto const enrollment_token = trim(args.text("enrollment_token"));
    if (enrollment_token.empty())
        co_return fail("enrollment token is required");
    auto const public_key = trim(args.text("public_key"));
    if (public_key.empty())
        co_return fail("public key is required");

    // E-mail, name and platform are the service's to judge: blank ones go out as empty strings.
    RegisterDeviceRequest const body{trim(args.text("email")), trim(args.text("name")), trim(args.text("platform")), public_key};
    auto client = http::make_http_client(ctx.os);
    auto request = http::Request::post(*base + "/v1/devices/register");
    request.header("X-Enrollment-Token", enrollment_token, http::Sensitive::Yes).json_body(write_record(body));
    auto registered = co_await strict_call<RegisterResponse>(*client, request, "register failed: {} {}");
    if (!registered)
        co_return std::move(registered).error();
    co_return record_answer(*registered);
}

namespace {

// Refresh and heartbeat share their opening: base URL, then the device token.
Result<std::pair<std::string, std::string>> device_call(Args const& args, char const* path)
{
    auto base = base_url_argument(args);
    if (!base)
        return std::move(base).error();
    auto token = trim(args.text("access_token"));
    if (token.empty())
        return fail("access token is required");
    return std::pair{*base + path, std::move(token)};
}

} // namespace

Task<Result<BodyValue>> refresh_token(Context& ctx, Args const& args)
{
    auto call = device_call(args, "/v1/devices/refresh");
    if (!call)
        co_return std::move(call).error();
    auto client = http::make_http_client(ctx.os);
    // No body, so no Content-Type either.
    auto refreshed = co_await strict_call<RefreshResponse>(*client, http::Request::post(call->first).bearer(call->second),
                                                           "refresh failed: {} {}");
    if (!refreshed)
        co_return std::move(refreshed).error();
    co_return record_answer(*refreshed);
}

Task<Result<Json>> heartbeat_device(Context& ctx, Args const& args)
{
    auto call = device_call(args, "/v1/devices/heartbeat");
    if (!call)
        co_return std::move(call).error();
    auto client = http::make_http_client(ctx.os);
    co_return co_await strict_call_without_record(*client, http::Request::post(call->first).bearer(call->second),
                                                  "heartbeat failed: {} {}");
}

} // namespace qvlt::control_plane
