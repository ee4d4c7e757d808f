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
    // The settings of the program's services by name: today only "updater" (active, dialog,
    // endpoints, pubkey), which the updater reads.
    Json services;
    PackageInfo package;
    std::optional<Icon> default_icon;
    std::span<Asset const> assets;
};

// The program's configuration: its identity, its one window, the updater's settings, its package
// information and version, its default icon and the page's files, all built into the executable.
// Touches no file, network or clock.
AppConfig build_generated_context();

// The configuration the shell runs with, as build_generated_context gives it; the program obtains
// it on a thread of its own (8 MiB of stack), which is why it has a name of its own.
AppConfig context_thread_body();

} // namespace qvlt
