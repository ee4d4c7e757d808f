// The local control plane's two route tables: what each request is answered, which requests no
// route takes (kept apart for the fixtures), and the fixture that fails a test for making one.

#include "support/command_fixture.h"

#include <gtest/gtest-spi.h>
#include <httplib.h>

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// Any method, any body, to the control plane's API port.
httplib::Result send(int port, std::string const& method, std::string const& target, std::string const& body = {})
{
    // Each request uses a new client, so no connection is shared from one case to the next.
    httplib::Client client("127.0.0.1", port);
    httplib::Request request;
    request.method = method;
    request.path = target;
    request.body = body;
    // Content-Type is set only when there is a body, which makes the empty-body cases plain
    // requests.
    if (!body.empty())
        request.set_header("Content-Type", "application/json");
    // The Result is false when the connection fails; the test asserts on it before reading status
    // or body.
    return client.send(request);
}

// Requests become "METHOD target" lines so they compare directly with the lines the test collects.
std::vector<std::string> lines_of(std::vector<dev_server::RecordedRequest> const& requests)
{
    std::vector<std::string> lines;
    for (auto const& request : requests)
        lines.push_back(request.method + " " + request.target);
    return lines;
}

} // namespace

TEST(DevRoutes, AnswersEachRequestAndKeepsTheOnesNoRouteTakes)
{
    CommandFixture f;
    auto const not_found = R"({"error":{"code":"not_found","message":"No such endpoint."}})";
    auto const no_control = R"({"error":{"code":"not_found","message":"No such control endpoint."}})";
    auto const not_json = R"({"error":{"code":"invalid_json","message":"The body is not JSON."}})";
    struct Case {
        char const* why;
        char const* method;
        char const* target;
        char const* body;
        int status;
        std::string answer;
        bool unknown;
    };
    // An empty answer means the body is not checked. unknown marks the requests that no route
    // takes and that the fixture must be told to expect.
    Case const cases[] = {
        {"an endpoint of the API", "GET", "/healthz", "", 200, R"({"status":"ok"})", false},
        {"HEAD of a GET endpoint", "HEAD", "/healthz", "", 200, "", false},
        {"the query is not part of the path", "GET", "/v1/announcements?limit=0", "", 200, "", false},
        {"a /v1/ endpoint asked with another method", "GET", "/v1/auth/login", "", 405,
         R"({"error":{"code":"method_not_allowed","message":"Method not allowed."}})", false},
        {"an endpoint whose other methods are not found", "POST", "/healthz", "", 404, not_found, true},
        {"a path the API does not have", "GET", "/v1/edge", "", 404, not_found, true},
        {"/dev without its slash is the API's", "GET", "/dev", "", 404, not_found, true},
        {"a control of the server", "GET", "/dev/faults", "", 200, R"({"faults":[]})", false},
        {"a control of the state", "POST", "/dev/clock", R"({"advance_seconds":0})", 200, "", false},
        {"a control of the state, its body not JSON", "POST", "/dev/clock", "{", 400, not_json, false},
        {"a control asked with another method", "PUT", "/dev/faults", "", 404, no_control, true},
        {"a control the server does not have", "POST", "/dev/nothing", "{}", 404, no_control, true},
        {"an unknown control whose body is not JSON", "POST", "/dev/nothing", "{", 400, not_json, true},
        {"a path's start and its rest", "DELETE", "/dev/edges/edge-none", "", 404,
         R"({"error":{"code":"edge_not_found","message":"No edge has this id."}})", false},
        {"a path's start without its slash", "DELETE", "/dev/edges", "", 404, no_control, true},
    };
    std::vector<std::string> unknown, recorded;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto const result = send(f.server->port(), c.method, c.target, c.body);
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status);
        if (!c.answer.empty()) {
            EXPECT_EQ(result->body, c.answer);
        }
        auto const line = std::string(c.method) + " " + c.target;
        if (c.unknown) {
            unknown.push_back(line);
            // Declaring the request tells the fixture it is expected, so the fixture does not fail
            // the test for it.
            f.expect_unknown_request(c.method, c.target);
        }
        // Every target outside "/dev/" is recorded as an API request. "/dev" has only four
        // characters, so it does not match "/dev/" and is recorded.
        if (std::string_view(c.target).substr(0, 5) != "/dev/")
            recorded.push_back(line);
    }
    EXPECT_EQ(lines_of(f.server->unknown_requests()), unknown);
    // The API's requests are recorded whether or not a route takes them, while control requests
    // never are.
    EXPECT_EQ(lines_of(f.requests()), recorded) << "the API's requests are recorded as before, known or not";

    // The fixtures read them over HTTP too; neither a reset nor forgetting the recorded requests
    // loses them, so a test cannot hide one.
    ASSERT_EQ(send(f.server->port(), "POST", "/dev/reset")->status, 200);
    ASSERT_EQ(send(f.server->port(), "DELETE", "/dev/requests")->status, 200);
    // The list over HTTP must hold the same requests in the same order as the ones the test
    // declared.
    auto const listed = Json::parse(send(f.server->port(), "GET", "/dev/unknown-requests")->body)["requests"];
    ASSERT_EQ(listed.size(), unknown.size());
    for (std::size_t i = 0; i < unknown.size(); ++i)
        EXPECT_EQ(listed[i]["method"].get<std::string>() + " " + listed[i]["target"].get<std::string>(), unknown[i]);
    // Clearing them answers a count of zero, and the server's own list is then empty.
    EXPECT_EQ(send(f.server->port(), "DELETE", "/dev/unknown-requests")->body, R"({"requests":0})");
    EXPECT_TRUE(f.server->unknown_requests().empty());
}

TEST(DevRoutes, TheFixtureFailsATestForAnUnknownRequestItDidNotDeclare)
{
    // The undeclared request fails the test when the fixture's block ends, and the message names
    // the full target with its query.
    EXPECT_NONFATAL_FAILURE(
        {
            CommandFixture f;
            send(f.server->port(), "GET", "/v2/healthz?x=1");
        },
        "GET /v2/healthz?x=1: no route of the local control plane takes it");
    // A declaration covers only its own method and target; the POST to an unknown control still
    // fails the test.
    EXPECT_NONFATAL_FAILURE(
        {
            CommandFixture f;
            f.expect_unknown_request("GET", "/v2/healthz");
            send(f.server->port(), "GET", "/v2/healthz");
            send(f.server->port(), "POST", "/dev/nothing");
        },
        "POST /dev/nothing: no route");

    // The declaration names the path only, and this test expects no failure both with and without
    // a query.
    CommandFixture declared;
    declared.expect_unknown_request("GET", "/v2/healthz");
    send(declared.server->port(), "GET", "/v2/healthz?x=1");
    send(declared.server->port(), "GET", "/v2/healthz");
}
