/*
 * Builds the Updater for one operation from the AppConfig and the environment. An environment
 * override that yields any URLs replaces the configured services.updater.endpoints list entirely.
 * Whichever source is used must be non-empty and contain only https URLs, which are stored
 * serialised. The public key is copied from services.updater.pubkey when it is a string and is
 * otherwise left empty.
 */
#include "updates/updater.h"

#include "http/url.h"
#include "updates/update_endpoints.h"

namespace qvlt::updates {

std::string Updater::user_agent() const { return "quorvelt-updater/" + to_text(current_version); }

Result<Updater> build_updater(AppConfig const& config, platform::System const& system)
{
    Updater updater;
    updater.current_version = config.package.version;
    updater.product_name = config.product_name;
    std::vector<http::Url> endpoints;
    if (auto override_list = updater_endpoints_from_env(system)) {
        endpoints = std::move(*override_list);
    } else {
        // A missing updater section reads as an empty object, and a missing or non-array endpoints
        // value leaves the list empty, which fails below.
        Json const& settings = config.services.contains("updater") ? config.services["updater"] : Json::object();
        if (settings.contains("endpoints") && settings["endpoints"].is_array()) {
            for (auto const& entry : settings["endpoints"]) {
                if (!entry.is_string())
                    return fail("update init failed: an updater endpoint is not a string");
                auto url = http::parse_url(entry.get<std::string>());
                if (!url)
                    return fail("update init failed: " + url.error_text());
                endpoints.push_back(std::move(*url));
            }
        }
    }
    // Applies to the environment override as well as the configured list.
    for (auto const& url : endpoints)
        if (url.scheme != "https")
            return fail("update endpoints failed: The configured updater endpoint must use a secure protocol like `https`.");
    if (endpoints.empty())
        return fail("update init failed: Updater does not have any endpoints set.");
    for (auto const& url : endpoints)
        updater.endpoints.push_back(url.serialize());

    // Read again here, since the endpoint branch above may have skipped the settings entirely.
    auto const& settings = config.services.contains("updater") ? config.services["updater"] : Json::object();
    if (settings.contains("pubkey") && settings["pubkey"].is_string())
        updater.public_key = settings["pubkey"].get<std::string>();
    return updater;
}

} // namespace qvlt::updates
