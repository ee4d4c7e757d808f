#pragma once
// The updater of one check or install: endpoints, trusted key, current version and the client
// settings, built anew for every operation from the built-in settings and the environment.

#include "app_config/app_config.h"
#include "base/result.h"
#include "http/http_client.h"

#include <string>
#include <vector>

namespace qvlt::platform {
class System;
}

namespace qvlt::updates {

struct Updater {
    std::vector<std::string> endpoints; // serialised https URLs, tried in order
    std::string public_key; // base64 text of the minisign public key file
    SemanticVersion current_version;
    std::string target = "windows";
    std::string arch = "x86_64";
    std::string product_name = "Quorvelt";
    // The stall limit of every updater transfer; the trust store comes from the environment unless a
    // test sets one.
    http::ClientOptions client_options;

    std::string platform_key() const { return target + "-" + arch; }
    std::string user_agent() const;
};

// Fails with "update endpoints failed: ..." when an endpoint is not https (there is no switch that
// allows other transport), and "update init failed: ..." when the settings cannot make an updater.
Result<Updater> build_updater(AppConfig const& config, platform::System const& system);

} // namespace qvlt::updates
