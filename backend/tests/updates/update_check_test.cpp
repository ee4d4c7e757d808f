/*
 * Exercises check_for_update against local TLS servers. Each case starts a fresh TlsServer with
 * its routes, turns endpoint paths into that server's URLs and runs the check through block_on
 * with a FakeSystem. It then compares a one-line outcome and the list of paths the server was
 * asked. Together the cases pin down the order endpoints are tried in, which answers end the check
 * or move on, and which error survives. A second test checks the headers of the request.
 */
#include "updates/release_date.h"
#include "updates/update_check.h"

#include "base/json.h"
#include "support/fake_system.h"
#include "support/minisign.h"
#include "support/temp_folder.h"
#include "support/tls_server.h"

#include <gtest/gtest.h>

using namespace qvlt;
using namespace qvlt::updates;
using namespace qvlt::testing;

namespace {

// The current version is 0.1.12 with empty pre-release and build. The trust store is the test CA,
// so the TlsServer certificate is accepted.
Updater test_updater(std::vector<std::string> endpoints)
{
    Updater updater;
    updater.endpoints = std::move(endpoints);
    updater.public_key = base64(read_file(test_public_key()));
    updater.current_version = {0, 1, 12, "", ""};
    updater.client_options.trust_store_file = test_certificates().ca_file.string();
    return updater;
}

// The manifest has one platform entry. It defaults to windows-x86_64, the key the "without our
// platform" case shows the updater looks for.
std::string manifest(char const* version, char const* platform = "windows-x86_64")
{
    Json body = {{"version", version},
                 {"notes", "Fixes"},
                 {"pub_date", "2025-03-01T08:05:09.250+02:00"},
                 {"platforms", {{platform, {{"url", "https://127.0.0.1:1/p.exe"}, {"signature", "c2ln"}}}}}};
    return body.dump();
}

// "none", "update VERSION DATE", or "error: TEXT".
std::string outcome(Result<std::optional<AvailableUpdate>> const& result)
{
    if (!result)
        return "error: " + result.error_text();
    if (!*result)
        return "none";
    auto const& update = **result;
    // The pub_date is printed by format_release_date, or "-" when absent. The expected strings in
    // the table show how the manifest's timestamp is printed.
    return "update " + to_text(update.version) + " " + (update.pub_date ? format_release_date(*update.pub_date) : "-");
}

// An address where nothing listens: a server that was started and stopped again.
std::string closed_url()
{
    // The server is destroyed at the end of the inner block, so the returned URL names a port
    // where nothing listens any more.
    std::string url;
    {
        TlsServer gone;
        url = gone.url("/gone.json");
    }
    return url;
}

} // namespace

TEST(UpdateCheck, EndpointLoop)
{
    qvlt::testing::FakeSystem system(platform::PathStyle::Posix);
    auto const unreachable = closed_url();
    // The unreachable endpoint's exact error is recorded here, and a later case expects it to
    // survive a following 404.
    auto const unreachable_error = outcome(block_on(check_for_update(test_updater({unreachable}), system)));
    ASSERT_TRUE(unreachable_error.starts_with("error: request failed: ")) << unreachable_error;

    // plain is the redirect target. The redirect case expects its URL in the refusal text, and it
    // is never asked directly.
    TlsServer plain(false);
    plain.answer("/m.json", 200, manifest("0.2.0"));

    struct Route {
        char const* path;
        int status;
        std::string body;
    };
    struct Case {
        char const* why;
        std::vector<Route> routes;
        std::vector<std::string> endpoints; // paths on the server, or full URLs
        std::string result;
        // The paths this case's server saw, in order. The unreachable endpoint is on another
        // address, so it never appears here.
        std::vector<std::string> asked;
    };
    // The rules these rows show: a 204 ends the check with no update, and 5xx and 404 answers move
    // on to the next endpoint. A later error replaces an earlier one, and a later good manifest
    // clears it. A body that is not JSON ends the check. Versions are compared before the platform
    // is looked up, so an equal version without our platform gives none.
    std::vector<Case> const cases = {
        {"a newer release", {{"/a", 200, manifest("v0.2.0")}}, {"/a"}, "update 0.2.0 2025-03-01 8:05:09.25 +02:00:00", {"/a"}},
        {"a 204 ends the check; the second endpoint is not asked",
         {{"/a", 204, ""}, {"/b", 200, manifest("0.2.0")}},
         {"/a", "/b"},
         "none",
         {"/a"}},
        {"a 500 is skipped",
         {{"/a", 500, "oops"}, {"/b", 200, manifest("0.2.0")}},
         {"/a", "/b"},
         "update 0.2.0 2025-03-01 8:05:09.25 +02:00:00",
         {"/a", "/b"}},
        {"every endpoint 404",
         {{"/a", 404, "no"}, {"/b", 404, "no"}},
         {"/a", "/b"},
         "error: Could not fetch a valid release JSON from the remote",
         {"/a", "/b"}},
        {"an unreachable endpoint's error survives a later 404",
         {{"/b", 404, "no"}},
         {unreachable, "/b"},
         unreachable_error,
         {"/b"}},
        {"a later manifest error replaces an earlier connection error",
         {{"/b", 200, R"({"version":"1"})"}},
         {unreachable, "/b"},
         "error: invalid value for `version`: unexpected end of input while parsing minor version number",
         {"/b"}},
        {"a later good manifest forgets an earlier error",
         {{"/a", 200, R"({"notes":"x"})"}, {"/b", 200, manifest("0.2.0")}},
         {"/a", "/b"},
         "update 0.2.0 2025-03-01 8:05:09.25 +02:00:00",
         {"/a", "/b"}},
        {"a 2xx body that is not JSON ends the check",
         {{"/a", 200, "<html>"}, {"/b", 200, manifest("0.2.0")}},
         {"/a", "/b"},
         "error: error decoding response body: parse error at line 1, column 1: syntax error while parsing value - invalid "
         "literal; last read: '<'",
         {"/a"}},
        {"the same version is no update, even without our platform",
         {{"/a", 200, manifest("0.1.12", "linux-x86_64")}},
         {"/a"},
         "none",
         {"/a"}},
        {"build metadata alone is no update", {{"/a", 200, manifest("0.1.12+build.7")}}, {"/a"}, "none", {"/a"}},
        {"a pre-release of our version is no update", {{"/a", 200, manifest("0.1.12-rc.1")}}, {"/a"}, "none", {"/a"}},
        {"a newer release without our platform",
         {{"/a", 200, manifest("0.2.0", "linux-x86_64")}},
         {"/a"},
         "error: the platform `windows-x86_64` was not found on the response `platforms` object",
         {"/a"}},
        {"placeholders in path and query",
         {{"/0.1.12/windows/x86_64", 204, ""}},
         {"/{{current_version}}/{{target}}/{{arch}}?a={{arch}}"},
         "none",
         {"/0.1.12/windows/x86_64?a=x86_64"}},
        {"a redirect to plain http is refused",
         {{"/a", 302, ""}, {"/b", 404, ""}},
         {"/a", "/b"},
         "error: request failed: URL scheme is not allowed for url (" + plain.url("/m.json") + ")",
         {"/a", "/b"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        TlsServer server;
        for (auto const& route : c.routes) {
            // Status 302 means a route that redirects to plain; every other status is a fixed
            // answer. The lambda refers to plain, which outlives this case's server.
            if (route.status == 302)
                server.route(route.path, [&](httplib::Request const&, httplib::Response& response) {
                    response.status = 302;
                    response.set_header("Location", plain.url("/m.json"));
                });
            else
                server.answer(route.path, route.status, route.body);
        }
        std::vector<std::string> endpoints;
        for (auto const& endpoint : c.endpoints)
            endpoints.push_back(endpoint.starts_with("/") ? server.url(endpoint) : endpoint);
        EXPECT_EQ(outcome(block_on(check_for_update(test_updater(endpoints), system))), c.result);
        EXPECT_EQ(server.requests(), c.asked);
        EXPECT_TRUE(server.unknown().empty());
    }
}

TEST(UpdateCheck, AsksForJson)
{
    qvlt::testing::FakeSystem system(platform::PathStyle::Posix);
    TlsServer server;
    // A 204 ends the check after one request, so exactly one set of headers is expected. The
    // User-Agent carries the current version.
    server.answer("/a", 204, "");
    ASSERT_EQ(outcome(block_on(check_for_update(test_updater({server.url("/a")}), system))), "none");
    auto const headers = server.request_headers();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].find("Accept")->second, "application/json");
    EXPECT_EQ(headers[0].find("User-Agent")->second, "quorvelt-updater/0.1.12");
}
