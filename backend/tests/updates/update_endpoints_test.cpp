/*
 * Covers how updater endpoint lists are read from the environment, expanded and checked. Each
 * override row is run twice: once through endpoints_override with the two variable values, and
 * once through updater_endpoints_from_env with those values in a FakeSystem environment. Both must
 * give the same serialised URLs. expand_endpoint's placeholder replacement is checked on its own.
 * build_updater is run on an AppConfig plus the environment and must refuse any scheme but https.
 */
#include "updates/update_endpoints.h"
#include "updates/updater.h"

#include "support/fake_system.h"

#include <gtest/gtest.h>

using namespace qvlt;
using namespace qvlt::updates;
using qvlt::testing::FakeSystem;

namespace {

// Both nullopt and an empty list give an empty vector, so the tables do not tell them apart.
std::vector<std::string> serialised(std::optional<std::vector<http::Url>> const& urls)
{
    std::vector<std::string> out;
    if (urls)
        for (auto const& url : *urls)
            out.push_back(url.serialize());
    return out;
}

// The updater service entry has active, dialog, endpoints and pubkey, with version 0.1.12, which
// is what build_updater reads here.
AppConfig config_with_endpoints(Json endpoints)
{
    AppConfig config;
    config.product_name = "Quorvelt";
    config.package.version = {0, 1, 12, "", ""};
    config.services["updater"] = {{"active", true}, {"dialog", true}, {"endpoints", endpoints}, {"pubkey", "a2V5"}};
    return config;
}

} // namespace

// The serialised forms come from Node's URL on this machine.
TEST(UpdateEndpoints, OverrideFromTheEnvironment)
{
    using Env = std::optional<std::string>;
    // endpoints goes into QUORVELT_UPDATER_ENDPOINTS, a comma-separated list, and endpoint goes
    // into QUORVELT_UPDATER_ENDPOINT, as set below.
    struct Case {
        char const* why;
        Env endpoints;
        Env endpoint;
        std::vector<std::string> urls;
    };
    // The first variable decides alone whenever it is set, not blank and valid UTF-8, even if it
    // yields no URLs. Otherwise the second is read. Blank includes tabs and U+3000. One piece that
    // fails to parse drops the whole list, and URLs are normalised as shown.
    Case const cases[] = {
        {"neither set", std::nullopt, std::nullopt, {}},
        {"a comma counts as set, gives nothing, and the second variable is not read", ",", "https://second.example/u.json", {}},
        {"blank counts as unset", " \t\u3000", "https://second.example/u.json", {"https://second.example/u.json"}},
        {"invalid UTF-8 counts as unset",
         "https://first.example/\xff",
         "https://second.example/u.json",
         {"https://second.example/u.json"}},
        {"blank second variable gives nothing", std::nullopt, "  ", {}},
        {"invalid UTF-8 in the second gives nothing", std::nullopt, "https://a.example/\xc3", {}},
        {"empty pieces skipped, blanks around trimmed",
         " https://a.example/x , ,https://b.example/y ",
         std::nullopt,
         {"https://a.example/x", "https://b.example/y"}},
        {"one piece that does not parse discards the list", "https://a.example/x,word", std::nullopt, {}},
        {"scheme and host lower-cased, default port dropped, empty path /",
         "HTTPS://Updates.Example.COM:443",
         std::nullopt,
         {"https://updates.example.com/"}},
        {"http is listed too (the https rule is the updater's)",
         "http://ex.com:80/x,https://[::1]:443/",
         std::nullopt,
         {"http://ex.com/x", "https://[::1]/"}},
        {"placeholders in the path are percent-encoded",
         "https://ex.com/{{current_version}}/u.json",
         std::nullopt,
         {"https://ex.com/%7B%7Bcurrent_version%7D%7D/u.json"}},
        {"placeholders in the query stay as written",
         "https://127.0.0.1:8443/desktop/update.json?v={{current_version}}",
         std::nullopt,
         {"https://127.0.0.1:8443/desktop/update.json?v={{current_version}}"}},
        {"dot segments and non-ASCII",
         "https://bücher.example/a/../ä b",
         std::nullopt,
         {"https://xn--bcher-kva.example/%C3%A4%20b"}},
        {"a port out of range does not parse", "https://ex.com:99999/", std::nullopt, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // The direct call and the environment path must agree on every row.
        EXPECT_EQ(serialised(endpoints_override(c.endpoints, c.endpoint)), c.urls);
        FakeSystem system(platform::PathStyle::Posix);
        if (c.endpoints)
            system.environment["QUORVELT_UPDATER_ENDPOINTS"] = *c.endpoints;
        if (c.endpoint)
            system.environment["QUORVELT_UPDATER_ENDPOINT"] = *c.endpoint;
        EXPECT_EQ(serialised(updater_endpoints_from_env(system)), c.urls);
    }
}

TEST(UpdateEndpoints, PlaceholdersAreReplacedInBothSpellings)
{
    // Placeholders are replaced in both their percent-encoded form, as URL serialising leaves them
    // in a path, and their raw form, as they stay in a query.
    EXPECT_EQ(expand_endpoint("https://ex.com/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
                              "%7B%7Bcurrent_version%7D%7D?v={{current_version}}&t={{target}}-{{arch}}",
                              "0.1.12", "windows", "x86_64"),
              "https://ex.com/windows/x86_64/0.1.12?v=0.1.12&t=windows-x86_64");
    // Every occurrence is replaced, not only the first.
    EXPECT_EQ(expand_endpoint("https://ex.com/{{target}}{{target}}", "1", "w", "a"), "https://ex.com/ww");
}

TEST(Updater, OnlyHttpsEndpoints)
{
    char const* const refused =
        "update endpoints failed: The configured updater endpoint must use a secure protocol like `https`.";
    struct Case {
        char const* why;
        Json configured;
        std::optional<std::string> override_list;
        char const* error;
        std::vector<std::string> endpoints;
    };
    // The override, when it parses, replaces the configured list, and an override that fails to
    // parse falls back to the configured one. The https check applies to whichever list wins, and
    // one http entry fails the whole updater. An empty list fails earlier with its own message.
    Case const cases[] = {
        {"the configured endpoint",
         Json::array({"https://updates.example/desktop/update.json"}),
         std::nullopt,
         nullptr,
         {"https://updates.example/desktop/update.json"}},
        {"an override replaces the configured list",
         Json::array({"https://updates.example/desktop/update.json"}),
         "https://a.example/1,https://b.example/2",
         nullptr,
         {"https://a.example/1", "https://b.example/2"}},
        {"an upper-case scheme passes",
         Json::array({"https://updates.example/"}),
         "HTTPS://a.example/1",
         nullptr,
         {"https://a.example/1"}},
        {"one http override fails the whole updater",
         Json::array({"https://updates.example/"}),
         "https://a.example/1,http://b.example/2",
         refused,
         {}},
        {"other schemes fail too", Json::array({"https://updates.example/"}), "ftp://a.example/", refused, {}},
        {"an override that does not parse falls back to the configured endpoint",
         Json::array({"https://updates.example/"}),
         "https://a.example/1,word",
         nullptr,
         {"https://updates.example/"}},
        {"a configured http endpoint is refused the same way",
         Json::array({"http://updates.example/"}),
         std::nullopt,
         refused,
         {}},
        {"no endpoints", Json::array(), std::nullopt, "update init failed: Updater does not have any endpoints set.", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        FakeSystem system(platform::PathStyle::Posix);
        if (c.override_list)
            system.environment["QUORVELT_UPDATER_ENDPOINTS"] = *c.override_list;
        auto updater = build_updater(config_with_endpoints(c.configured), system);
        if (c.error) {
            ASSERT_FALSE(updater);
            EXPECT_EQ(updater.error_text(), c.error);
        } else {
            ASSERT_TRUE(updater) << updater.error_text();
            EXPECT_EQ(updater->endpoints, c.endpoints);
            EXPECT_EQ(updater->public_key, "a2V5");
            // These hold for every accepted row, whichever endpoint list won.
            EXPECT_EQ(updater->platform_key(), "windows-x86_64");
            EXPECT_EQ(updater->client_options.stall_limit, std::chrono::seconds(120));
            EXPECT_FALSE(updater->client_options.trust_store_file) << "the trust store comes from the environment";
        }
    }
}
