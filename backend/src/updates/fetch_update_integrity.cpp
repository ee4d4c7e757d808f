// The control plane's download feed and update feed, side by side, for the page to compare with
// the updater's own answer. Only reports: nothing is downloaded or checked. It reads the feeds with
// the control plane's get_json and records, the one file of updates/ that includes control_plane/.

#include "control_plane/base_url.h"
#include "control_plane/call.h"
#include "platform/system.h"
#include "updates/commands.h"

namespace qvlt::updates {

namespace {

Json optional_text(std::optional<std::string> const& value) { return value ? Json(*value) : Json(nullptr); }

} // namespace

Task<Result<Json>> fetch_update_integrity(Context& ctx, Args const& args)
{
    using namespace control_plane;
    auto base = base_url_argument(args);
    if (!base)
        co_return std::move(base).error();
    auto client = http::make_http_client(ctx.os);
    auto downloads = co_await get_json<DownloadsResponse>(*client, *base + "/v1/downloads");
    if (!downloads)
        co_return std::move(downloads).error();
    auto feed = co_await get_json<UpdateFeedResponse>(*client, *base + "/v1/updates/desktop/windows");
    if (!feed)
        co_return std::move(feed).error();

    std::optional<DownloadItem> windows;
    if (downloads->record)
        windows = downloads->record->windows;
    // With several platforms listed, the one this program installs is the one worth comparing.
    std::optional<std::pair<std::string, UpdatePlatform>> chosen;
    if (feed->record && feed->record->platforms && !feed->record->platforms->empty()) {
        auto const& platforms = *feed->record->platforms;
        auto const preferred = platforms.find("windows-x86_64");
        chosen = preferred != platforms.end() ? *preferred : *platforms.begin();
    }

    Json report = Json::object();
    report["download_available"] = windows && windows->available.value_or(false);
    report["download_url"] = optional_text(windows ? windows->url : std::nullopt);
    report["download_version"] = optional_text(windows ? windows->version : std::nullopt);
    report["download_sha256"] = optional_text(windows ? windows->sha256 : std::nullopt);
    report["download_notes"] = optional_text(windows ? windows->notes : std::nullopt);
    report["update_target"] = chosen ? Json(chosen->first) : Json(nullptr);
    report["update_version"] = optional_text(feed->record ? feed->record->version : std::nullopt);
    report["update_pub_date"] = optional_text(feed->record ? feed->record->pub_date : std::nullopt);
    report["update_url"] = optional_text(chosen ? chosen->second.url : std::nullopt);
    report["update_signature"] = optional_text(chosen ? chosen->second.signature : std::nullopt);
    co_return report;
}

} // namespace qvlt::updates
