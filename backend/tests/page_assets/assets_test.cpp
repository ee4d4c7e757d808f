/*
 * Tests the page asset table and the generated app configuration. lookup_asset resolves request
 * paths against a small fixture in a fixed fallback order. The real embedded table must hold each
 * page file with bytes that decompress back to the source and a matching MIME type.
 * build_generated_context must carry its built-in identity, window and updater values.
 */
#include "app_config/app_config.h"
#include "page_assets/assets.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace qvlt;

namespace {

// A one-byte array gives each fixture asset a valid data pointer with zero length. The lookup
// tests only compare keys.
const std::uint8_t none[] = {0};
const Asset fixture[] = {
    {"/index.html", none, 0}, {"/about.html", none, 0}, {"/docs/index.html", none, 0},
    {"/main.js", none, 0},    {"/a b.css", none, 0},
};

std::string served(std::string_view path)
{
    auto const* asset = lookup_asset(fixture, path);
    return asset ? std::string(asset->key) : "<none>";
}

// Reads the whole file in binary, with no newline translation, so the comparison with decompressed
// bytes is exact. A missing file reads as an empty string.
std::string read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(AssetLookup, FollowsTheShellsOrder)
{
    struct Case {
        char const* why;
        char const* path;
        char const* key;
    };
    // After percent-decoding and removing one trailing slash, the path tries the exact key, then
    // key plus ".html", then key plus "/index.html", and otherwise "/index.html". For example,
    // "/docs/" becomes "/docs", which has neither an exact match nor "/docs.html", so it is served
    // "/docs/index.html". "/main.js//" keeps one slash, so every candidate misses and it falls
    // back.
    Case const cases[] = {
        {"root", "/", "/index.html"},
        {"empty path", "", "/index.html"},
        {"exact key", "/main.js", "/main.js"},
        {"one trailing slash removed", "/main.js/", "/main.js"},
        {"key plus .html", "/about", "/about.html"},
        {"key plus /index.html", "/docs", "/docs/index.html"},
        {"folder with its slash", "/docs/", "/docs/index.html"},
        {"anything else falls back to the page", "/nope/x.png", "/index.html"},
        {"percent-escapes decoded", "/a%20b.css", "/a b.css"},
        {"upper and lower hex", "/m%61in.js", "/main.js"},
        {"case matters", "/MAIN.JS", "/index.html"},
        {"only one trailing slash is removed", "/main.js//", "/index.html"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(served(c.path), c.key);
    }
}

TEST(EmbeddedAssets, ServeEveryPageFileDecompressedWithItsType)
{
    // Compares each embedded file after decompression, byte for byte, with its source under
    // QVLT_SOURCE_DIR/src. An embedding built from stale files fails here.
    std::string const page_dir = std::string(QVLT_SOURCE_DIR) + "/src";
    for (auto const* name : {"index.html", "main.js", "styles.css"}) {
        SCOPED_TRACE(name);
        auto const* asset = lookup_asset(embedded_assets(), std::string("/") + name);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->key, std::string("/") + name);
        EXPECT_EQ(decompress(*asset), read_file(page_dir + "/" + name));
    }
    EXPECT_EQ(mime_type_for("/main.js"), "text/javascript");
    EXPECT_EQ(mime_type_for("/index.html"), "text/html");
    EXPECT_EQ(mime_type_for("/styles.css"), "text/css");
}

TEST(Configuration, HoldsTheBuiltInIdentityWindowAndUpdater)
{
    auto const config = build_generated_context();
    EXPECT_EQ(config.identifier, "com.quorvelt.desktop");
    EXPECT_EQ(config.product_name, "Quorvelt");
    EXPECT_EQ(to_text(config.package.version), "0.1.12");
    ASSERT_EQ(config.windows.size(), 1u);
    EXPECT_EQ(config.windows[0].label, "main");
    EXPECT_EQ(config.windows[0].title, "Quorvelt Control Center");
    EXPECT_EQ(config.windows[0].width, 1120);
    EXPECT_EQ(config.windows[0].height, 720);
    auto const& updater = config.services.at("updater");
    std::vector<std::string> keys;
    for (auto const& [key, value] : updater.items())
        keys.push_back(key);
    // The whole key list must match, so an added or removed updater key fails this check.
    EXPECT_EQ(keys, (std::vector<std::string>{"active", "dialog", "endpoints", "pubkey"}));
    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
    auto const endpoint = updater["endpoints"][0].get<std::string>();
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
    EXPECT_TRUE(endpoint.ends_with("/desktop/update.json"));
    ASSERT_TRUE(config.default_icon);
    EXPECT_EQ(config.default_icon->rgba.size(), 1024u);
}
