/*
 * Runs one update check. For each endpoint in order, it expands the placeholders, sends a GET and
 * tries to read a release manifest from the answer, stopping at the first one that parses. A
 * transport failure or a bad manifest moves on and remembers its error. Any other non-2xx status
 * moves on without recording one. A 204, an endpoint that fails to parse as a URL, or a body that
 * is not JSON ends the check at once. Afterwards a newer version yields the package for this
 * platform.
 */
#include "updates/update_check.h"

#include "http/url.h"
#include "updates/semantic_version.h"
#include "updates/update_endpoints.h"

namespace qvlt::updates {

namespace {

// nlohmann's message without its "[json.exception.parse_error.101] " tag.
std::string json_error_text(std::string const& what)
{
    auto const tag_end = what.find("] ");
    return what.starts_with("[json.exception") && tag_end != std::string::npos ? what.substr(tag_end + 2) : what;
}

} // namespace

Task<Result<std::optional<AvailableUpdate>>> check_for_update(Updater const& updater, platform::System const& system)
{
    // A copy, so forcing https here leaves updater.client_options unchanged.
    auto options = updater.client_options;
    options.https_only = true; // manifests and their redirects
    auto client = http::make_http_client(system, options);
    auto const version_text = to_text(updater.current_version);

    std::optional<std::string> remembered_error;
    std::optional<ReleaseManifest> manifest;
    for (auto const& endpoint : updater.endpoints) {
        auto const expanded = expand_endpoint(endpoint, version_text, updater.target, updater.arch);
        auto url = http::parse_url(expanded);
        if (!url)
            co_return fail(url.error_text());
        auto request = http::Request::get(url->serialize());
        request.header("Accept", "application/json", http::Sensitive::No);
        request.header("User-Agent", updater.user_agent(), http::Sensitive::No);
        auto response = co_await client->send(request);
        if (!response) {
            remembered_error = response.error_text();
            continue;
        }
        if (response->status == 204)
            co_return std::optional<AvailableUpdate>();
        // Skipped without overwriting remembered_error; if no endpoint ever recorded one, the
        // generic fetch error below is returned.
        if (response->status < 200 || response->status > 299)
            continue;
        Json body;
        try {
            body = Json::parse(response->body);
        } catch (Json::parse_error const& error) {
            co_return fail("error decoding response body: " + json_error_text(error.what()));
        }
        auto parsed = parse_release_manifest(body);
        if (!parsed) {
            remembered_error = parsed.error_text();
            continue;
        }
        manifest = std::move(*parsed);
        // Cleared so that failures of earlier endpoints do not fail a check that did get a
        // manifest.
        remembered_error.reset();
        break;
    }
    // Only the last recorded error is reported; earlier ones were overwritten.
    if (remembered_error)
        co_return fail(*remembered_error);
    if (!manifest)
        co_return fail("Could not fetch a valid release JSON from the remote");
    // Equal precedence counts as no update, so a release differing only in build metadata is never
    // offered.
    if (!is_newer(manifest->version, updater.current_version))
        co_return std::optional<AvailableUpdate>();
    // Looked up only after the version test, so a manifest that lacks this platform fails the
    // check only when its release is newer.
    auto package = package_for(*manifest, updater.platform_key());
    if (!package)
        co_return std::move(package).error();
    co_return std::optional<AvailableUpdate>(
        AvailableUpdate{std::move(manifest->version), manifest->pub_date, std::move(manifest->notes), std::move(*package)});
}

} // namespace qvlt::updates
