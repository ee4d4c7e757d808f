/*
 * Builds the configuration compiled into the program: an AppConfig holding the identity, one
 * window, the bundle icon paths, the updater's settings, package information whose version comes
 * from the build settings, a default icon drawn in code and the embedded page assets. Nothing is
 * read at run time and no call order is required; to_text turns a SemanticVersion back into text.
 */
#include "app_config/app_config.h"

#include "app_config/build_settings.h"
#include "page_assets/assets.h"

#include <sodium.h>

namespace qvlt {

std::string to_text(SemanticVersion const& version)
{
    // For example {1, 2, 3, "rc1", "x"} gives "1.2.3-rc1+x"; an empty pre or build part adds
    // nothing.
    auto text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
    if (!version.pre.empty())
        text += "-" + version.pre;
    if (!version.build.empty())
        text += "+" + version.build;
    return text;
}

namespace {

std::string base64(std::string_view bytes)
{
    // sodium_base64_encoded_len includes the terminating NUL, so the buffer is one byte longer
    // than the text.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

// The pixels of the 16 x 16 default icon: a rounded shield in the product's teal with a white
// key-hole, drawn here so that no image decoder is needed at start-up.
Icon default_icon()
{
    // Every pixel starts at zero, fully transparent; only pixels inside the circle get alpha 0xFF.
    Icon icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            double const dx = x - 7.5, dy = y - 7.5;
            // A circle of radius 7.6 about the pixel centre (7.5, 7.5): the corner (0, 0) has
            // 56.25 + 56.25 = 112.5 > 57.76, so it stays transparent.
            bool const inside = dx * dx + dy * dy <= 7.6 * 7.6;
            // A circle of radius 2.2 centred 1.5 pixels above the middle, joined to a bar below it
            // where |dx| <= 1 and dy lies between -1 and 4.5.
            bool const hole = (dx * dx + (dy + 1.5) * (dy + 1.5) <= 2.2 * 2.2) || (dx * dx <= 1.0 && dy > -1 && dy < 4.5);
            auto* p = &icon.rgba[(y * 16 + x) * 4];
            if (!inside)
                continue;
            if (hole) {
                p[0] = 0xFF, p[1] = 0xFF, p[2] = 0xFF;
            } else {
                p[0] = 0x0F, p[1] = 0x9D, p[2] = 0x8A;
            }
            p[3] = 0xFF;
        }
    }
    return icon;
}

} // namespace

AppConfig build_generated_context()
{
    AppConfig config;
    config.product_name = "Quorvelt";
    config.identifier = "com.quorvelt.desktop";
    config.windows.push_back({"main", "index.html", "Quorvelt Control Center", 1120, 720});
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    Json updater;
    updater["active"] = true;
    updater["dialog"] = true;
    updater["endpoints"] = Json::array({build_settings::updater_endpoint});
    // The bytes of updater_pubkey_text, as they stand, are encoded as base64.
    updater["pubkey"] = base64(build_settings::updater_pubkey_text);
    config.services["updater"] = updater;
    config.package = {"Quorvelt",
                      {build_settings::version_major, build_settings::version_minor, build_settings::version_patch, "", ""},
                      "Quorvelt",
                      "Quorvelt Desktop Client",
                      "quorvelt_desktop"};
    config.default_icon = default_icon();
    config.assets = embedded_assets();
    return config;
}

AppConfig context_thread_body() { return build_generated_context(); }

} // namespace qvlt
