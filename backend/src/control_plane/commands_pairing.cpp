// Pairing: the device asks for a pair of codes, then polls with its own code until the user has
// approved the other in the portal. Neither request carries a token; the back end never polls by
// itself and does not look at the status the service reports.

#include "base/text.h"
#include "control_plane/base_url.h"
#include "control_plane/call.h"
#include "control_plane/commands.h"

#include <nlohmann/json.hpp>

namespace qvlt::control_plane {

namespace {

// The bodies are built as JSON objects whose members stand in ascending byte order of their keys,
// which is what the sorted (not insertion-ordered) JSON object gives.
std::string sorted_body(nlohmann::json const& object)
{
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

Task<Result<BodyValue>> pairing_start(Context& ctx, Args const& args)
{
    auto base = base_url_argument(args);
    if (!base)
        co_return std::move(base).error();

    auto client = http::make_http_client(ctx.os);
    // Blank names are not refused: they go out as empty strings.
    nlohmann::json body = nlohmann::json::object();
    body["device_name"] = trim(args.text("device_name"));
    body["device_platform"] = trim(args.text("device_platform"));
    auto request = http::Request::post(*base + "/v1/pairing/start");
    request.json_body(sorted_body(body));
    auto started = co_await strict_call<PairingStartResponse>(*client, request, "pairing start failed: {} {}");
    if (!started)
        co_return std::move(started).error();
    co_return record_answer(*started);
}

Task<Result<BodyValue>> pairing_poll(Context& ctx, Args const& args)
{
    auto base = base_url_argument(args);
    if (!base)
        co_return std::move(base).error();
    auto const code = trim(args.text("device_code"));
    if (code.empty())
        co_return fail("device code is required");

    auto client = http::make_http_client(ctx.os);
    nlohmann::json body = nlohmann::json::object();
    body["device_code"] = code;
    auto request = http::Request::post(*base + "/v1/pairing/token");
    request.json_body(sorted_body(body));
    // Every readable 2xx answer is a successful poll, whatever state it reports; every other status,
    // a 4xx for a pending pairing included, is this command's failure text.
    auto polled = co_await strict_call<PairingTokenResponse>(*client, request, "pairing poll failed: {} {}");
    if (!polled)
        co_return std::move(polled).error();
    co_return record_answer(*polled);
}

} // namespace qvlt::control_plane
