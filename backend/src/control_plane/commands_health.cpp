// Liveness, then readiness, on one client. Any HTTP answer is a result: a readable body gives its
// own status text, otherwise the code decides between "ok" and "error". Only a request that cannot
// be sent or a body that cannot be read fails, and a failure of either read fails the whole call.

#include "control_plane/base_url.h"
#include "control_plane/call.h"
#include "control_plane/commands.h"

namespace qvlt::control_plane {

namespace {

std::string verdict(std::uint16_t status, std::optional<std::string> const& record_status)
{
    if (record_status)
        return *record_status;
    return status >= 200 && status <= 299 ? "ok" : "error";
}

} // namespace

Task<Result<BodyValue>> check_health(Context& ctx, Args const& args)
{
    auto base = base_url_argument(args);
    if (!base)
        co_return std::move(base).error();

    auto client = http::make_http_client(ctx.os);
    auto health = co_await get_json<HealthResponse>(*client, *base + "/healthz");
    if (!health)
        co_return std::move(health).error();
    auto ready = co_await get_json<ReadyResponse>(*client, *base + "/readyz");
    if (!ready)
        co_return std::move(ready).error();

    HealthCheckResult result;
    result.health = verdict(health->status, health->record ? std::optional(health->record->status) : std::nullopt);
    result.ready = verdict(ready->status, ready->record ? std::optional(ready->record->status) : std::nullopt);
    if (ready->record)
        result.checks = ready->record->checks;
    co_return record_answer(result);
}

} // namespace qvlt::control_plane
