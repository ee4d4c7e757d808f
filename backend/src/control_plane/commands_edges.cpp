// The edge fleet: the full list (with the administrator token) and the per-region summary. Both
// read the body before looking at the status, report a failed status by its status text alone
// (never the body) and an unreadable success body by a fixed text.

#include "base/text.h"
#include "control_plane/base_url.h"
#include "control_plane/call.h"
#include "control_plane/commands.h"

#include <optional>

namespace qvlt::control_plane {

Task<Result<BodyValue>> fetch_edges(Context& ctx, Args const& args)
{
    auto base = base_url_argument(args);
    if (!base)
        co_return std::move(base).error();

    auto client = http::make_http_client(ctx.os);
    auto request = http::Request::get(*base + "/v1/edges");
    // The token is never required: an absent or blank one only leaves the header out.
    if (auto const token = trim(args.opt_text("admin_token").value_or("")); !token.empty())
        request.header("X-Admin-Token", token, http::Sensitive::Yes);
    auto response = co_await client->send(request);
    if (!response)
        co_return std::move(response).error();
    // A body that is already the records' written text, as the local control plane sends it, is
    // the answer as it is: checking it costs less than half of reading it (about 1,700 against
    // 4,200 instructions an edge). Any other is read and its records written over the body's own
    // bytes as they are read. Either way no record is built, and the body is the only copy of the
    // list in memory.
    bool const as_written = is_written_record<EdgeListResponse>(response->body);
    std::optional<Result<JsonText>> edges;
    if (!as_written)
        edges.emplace(rewritten_answer<EdgeListResponse>(std::move(response->body)));
    if (response->status < 200 || response->status > 299)
        co_return fail("edge list failed: " + http::status_text(response->status));
    if (as_written)
        co_return JsonText{std::move(response->body)};
    if (!*edges)
        co_return fail("edge list empty");
    co_return std::move(**edges);
}

Task<Result<BodyValue>> fetch_edge_summary(Context& ctx, Args const& args)
{
    auto base = base_url_argument(args);
    if (!base)
        co_return std::move(base).error();

    auto client = http::make_http_client(ctx.os);
    auto read = co_await get_json<EdgeSummaryResponse>(*client, *base + "/v1/edges/summary");
    if (!read)
        co_return std::move(read).error();
    if (read->status < 200 || read->status > 299)
        co_return fail("edge summary failed: " + http::status_text(read->status));
    if (!read->record)
        co_return fail("edge summary empty");
    co_return record_answer(*read->record);
}

} // namespace qvlt::control_plane
