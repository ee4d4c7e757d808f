#pragma once
// The application configuration built into the executable: identity, the one window, the updater
// settings, package information, the default icon and the page assets.

#include "base/json.h"
#include "page_assets/assets.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvlt {

struct WindowConfig {
    std::string label;
    std::string page;
    std::string title;
    int width = 0;
    int height = 0;
};

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre; // empty when there is no pre-release part
    std::string build; // empty when there is no build part
};

// "1.2.3", then "-pre" and "+build" when present.
std::string to_text(SemanticVersion const& version);

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // rows from the top, 4 bytes a pixel
};

struct AppConfig {
    std::string product_name;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::vector<std::string> bundle_icons;
    Json services; // {"updater": {...}}, keys in order
    PackageInfo package;
    std::optional<Icon> default_icon;
    std::span<Asset const> assets;
};

// Builds the configuration from constants. Touches no file, network or clock.
AppConfig build_generated_context();

// The body of the configuration thread.
AppConfig context_thread_body();

} // namespace qvlt
