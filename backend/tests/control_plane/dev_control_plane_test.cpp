// The local control plane as the page and the end-to-end tests use it: its portal pages, which
// approve pairings and change plans, and its JSON controls for faults and recorded requests.

#include "support/command_fixture.h"

#include "http/http_client.h"
#include "http/url.h"

#include <atomic>
#include <functional>
#include <set>

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// A CommandFixture whose server is replaced by one that also opens a portal on a port the system
// chooses. The member f is built before the constructor body, so the replacement happens after the
// fixture's own setup. Requests go through the project's HTTP client, which is made from f.os.
struct Portal {
    CommandFixture f;
    std::unique_ptr<http::HttpClient> client;

    Portal()
    {
        dev_server::DevServerOptions options;
        options.portal_port = 0;
        f.server = std::make_unique<dev_server::DevControlPlane>(options);
        client = http::make_http_client(f.os);
    }

    // A transport failure fails the test and returns a default Response, so the caller's checks
    // fail instead of reading an empty optional.
    http::Response get(std::string const& url)
    {
        auto response = client->send_blocking(http::Request::get(url));
        EXPECT_TRUE(response) << (response ? "" : response.error_text());
        return response ? *response : http::Response{};
    }

    // The body is moved into the request, and the content type chooses between a form and a JSON
    // control.
    http::Response post(std::string const& url, std::string body, char const* type)
    {
        auto request = http::Request::post(url);
        request.body = std::move(body);
        request.content_type = type;
        auto response = client->send_blocking(request);
        EXPECT_TRUE(response) << (response ? "" : response.error_text());
        return response ? *response : http::Response{};
    }
};

bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(DevPortal, ApprovesAPairingFromItsPairPage)
{
    Portal p;
    // The device name has angle brackets, so the pair page must show them escaped.
    auto const start = Json::parse(
        p.f.call("pairing_start", args({{"base_url", p.f.base()}, {"device_name", "Desk <1>"}, {"device_platform", "windows"}}))
            .text);
    std::string const code = start["user_code"];
    auto const portal = p.f.server->portal_base_url();

    // The page opens "/pair?code=" with the code percent-encoded; the device's name is shown escaped.
    auto const page = p.get(portal + "/pair?code=" + http::percent_encode_component(code));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(contains(page.body, "Desk &lt;1&gt;")) << page.body;
    EXPECT_TRUE(contains(page.body, "value=\"" + code + "\""));

    // The email is form-encoded, and %40 must come back as '@' in the page and in the polled user.
    auto const approved = p.post(portal + "/pair/approve", "code=" + code + "&email=pair%40quorvelt.test",
                                 "application/x-www-form-urlencoded");
    EXPECT_EQ(approved.status, 200);
    EXPECT_TRUE(contains(approved.body, "Device approved for pair@quorvelt.test")) << approved.body;
    auto const poll = Json::parse(
        p.f.call("pairing_poll", args({{"base_url", p.f.base()}, {"device_code", start["device_code"]}})).text);
    // Approval through the portal is what the device's poll then reports.
    EXPECT_EQ(poll["status"], "approved");
    EXPECT_EQ(poll["user"]["email"], "pair@quorvelt.test");

    // A code that has already been approved is refused with 409.
    auto const again = p.post(portal + "/pair/approve", "code=" + code, "application/x-www-form-urlencoded");
    EXPECT_EQ(again.status, 409);
    // The JSON control for approval is reached through the portal's base URL as well; an unknown
    // code answers 404 with pairing_not_found.
    auto const unknown = p.post(portal + "/dev/pairing/approve", R"({"user_code":"NOPE-NOPE"})", "application/json");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"error":{"code":"pairing_not_found","message":"No pairing has this activation code."}})");
}

TEST(DevPortal, BillingPageStartsThePlanThatRegistrationNeeds)
{
    Portal p;
    auto const portal = p.f.server->portal_base_url();
    // An enrollment token for an account that starts on the free plan.
    auto const [token, expiry] = p.f.server->service().issue_enrollment_token("free@quorvelt.test");
    auto register_free = [&] {
        return p.f.call("register_device", args({{"base_url", p.f.base()},
                                                 {"enrollment_token", token},
                                                 {"email", ""},
                                                 {"name", "n"},
                                                 {"platform", "w"},
                                                 {"public_key", "hV6mS0dWc4VZlKfNmo2hKpr2Q0ihP7Cg7vE1cYqTgma="}}));
    };
    // Registration is refused with payment_required while the account is still on the free plan.
    EXPECT_TRUE(contains(register_free().text, "payment_required"));

    // The form's answer redirects back to the billing page, which shows the new plan.
    auto const after = p.post(portal + "/billing/plan", "email=free%40quorvelt.test&plan=pro",
                              "application/x-www-form-urlencoded");
    EXPECT_EQ(after.status, 200);
    EXPECT_TRUE(contains(after.body, "<strong id=\"plan\">pro</strong>")) << after.body;
    // After the plan change the same token registers, so the refused attempt did not use it up.
    EXPECT_TRUE(register_free().ok);

    // Each portal page answers 200 as HTML with a UTF-8 charset.
    for (auto const* path : {"/", "/app", "/billing", "/pair"}) {
        auto const page = p.get(portal + path);
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8") << path;
    }
    EXPECT_TRUE(contains(p.get(portal + "/app").body, "id=\"enrollment\""));
    auto const issued = p.post(portal + "/app/enrollment-token", "email=dev%40quorvelt.test",
                               "application/x-www-form-urlencoded");
    // The page that issues a token shows it with its et_ prefix.
    EXPECT_TRUE(contains(issued.body, "id=\"enrollment-token\">et_")) << issued.body;
}

TEST(DevControls, ScriptFaultsAndReadRecordedRequestsOverHttp)
{
    Portal p;
    auto const base = p.f.base();
    // Two faults: a 503 only for GET of the edge summary, and one for /healthz with any method,
    // used twice, with a base64 body and a windows-1252 content type.
    auto const added = p.post(
        base + "/dev/faults",
        R"({"faults":[{"method":"GET","path":"/v1/edges/summary","status":503,"body":"down"},)"
        R"({"path":"/healthz","times":2,"status":200,"body_base64":"eyJzdGF0dXMiOiLpIn0=","content_type":"application/json; charset=windows-1252"}]})",
        "application/json");
    EXPECT_EQ(added.body, R"({"faults":2})");
    // The scripted 503 reaches the command as its error text.
    EXPECT_EQ(p.f.call("fetch_edge_summary", args({{"base_url", base}})), err("edge summary failed: 503 Service Unavailable"));
    // A windows-1252 body: the byte E9 is "é".
    EXPECT_EQ(Json::parse(p.f.call("check_health", args({{"base_url", base}})).text)["health"], "\u00E9");

    auto const recorded = Json::parse(p.get(base + "/dev/requests").body)["requests"];
    // The health check asks /healthz and then /readyz, so together with the summary three API
    // requests are recorded, and the health fault is used once.
    ASSERT_EQ(recorded.size(), 3u) << "control requests are not recorded";
    EXPECT_EQ(recorded[0]["target"], "/v1/edges/summary");
    EXPECT_EQ(recorded[2]["target"], "/readyz");
    EXPECT_EQ(Json::parse(p.get(base + "/dev/faults").body)["faults"].size(), 1u) << "one use of the health fault is left";

    struct Refusal {
        char const* fault;
        char const* reason;
    };
    // Each malformed fault is refused with 400, and the body names the reason.
    for (auto const& r :
         {Refusal{R"({"close":"sideways"})", "close must be"}, Refusal{R"({"times":0})", "times must be"},
          Refusal{R"({"status":"500"})", "status must be an integer"}, Refusal{R"([1])", "a fault must be a JSON object"}}) {
        auto const refused = p.post(base + "/dev/faults", r.fault, "application/json");
        EXPECT_EQ(refused.status, 400) << r.fault;
        EXPECT_TRUE(contains(refused.body, r.reason)) << refused.body;
    }

    // A reset empties both the recorded requests and the faults.
    EXPECT_EQ(p.post(base + "/dev/reset", "", "application/json").status, 200);
    EXPECT_EQ(Json::parse(p.get(base + "/dev/requests").body)["requests"], Json::array());
    EXPECT_EQ(Json::parse(p.get(base + "/dev/faults").body)["faults"], Json::array());
}

TEST(DevControls, AHangingRequestIsReleasedWhenTheFaultsAreCleared)
{
    CommandFixture f;
    // A hanging fault holds the request open until the faults are cleared.
    f.fault(R"({"path":"/v1/edges/summary","hang":true})");
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    // The call blocks, so it runs on its own thread and hands its answer through the promise.
    std::thread caller([&] { answered.set_value(f.call("fetch_edge_summary", args({{"base_url", f.base()}}))); });
    // Once the server has recorded the request, the test knows it is being held.
    ASSERT_TRUE(f.server->wait_for_requests(1, 5000));
    // 50 ms with no answer shows the request is held and has not simply been answered late.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    f.server->clear_faults();
    // The thread is joined before the future is read, so the answer has surely been set.
    caller.join();
    // Once released, the request goes to the real route and succeeds.
    EXPECT_TRUE(answer.get().ok);
}

TEST(DevControls, SeedsALargeFleetThatTheEdgeListServes)
{
    Portal p;
    auto const base = p.f.base();
    auto const seeded = p.post(base + "/dev/edges/seed", R"({"count":10000})", "application/json");
    EXPECT_EQ(seeded.body, R"({"edges":10000})");

    // The seeded list is read with the server's default admin token.
    auto const answer = p.f.call("fetch_edges", args({{"base_url", base}, {"admin_token", "dev-admin-token"}}));
    ASSERT_TRUE(answer.ok) << answer.text;
    auto const edges = Json::parse(answer.text)["edges"];
    ASSERT_EQ(edges.size(), 10000u);
    std::set<std::string> ids, regions, statuses;
    int stale = 0;
    for (auto const& edge : edges) {
        ids.insert(edge["id"].get<std::string>());
        regions.insert(edge["region"].get<std::string>());
        statuses.insert(edge["status"].get<std::string>());
        stale += edge["stale"].get<bool>() ? 1 : 0;
    }
    // The checks show the seeded fleet has unique ids, 8 regions, all three statuses, and some
    // stale edges but fewer than a tenth of them.
    EXPECT_EQ(ids.size(), 10000u) << "every id is its own";
    EXPECT_EQ(regions.size(), 8u);
    EXPECT_EQ(statuses, (std::set<std::string>{"active", "down", "draining"}));
    EXPECT_GT(stale, 0);
    EXPECT_LT(stale, 1000);
    EXPECT_EQ(edges[0]["endpoint"], "198.18.0.0:51820");

    // Seeding again replaces the list rather than adding to it.
    EXPECT_EQ(p.post(base + "/dev/edges/seed", R"({"count":3})", "application/json").body, R"({"edges":3})");
    EXPECT_EQ(Json::parse(p.get(base + "/dev/state").body)["edges"], 3);

    struct Refusal {
        char const* why;
        char const* body;
    };
    // Each bad count, whether missing, out of range, a string or a fraction, gets the same message
    // naming the allowed range.
    for (auto const& r : {Refusal{"no count", R"({})"}, Refusal{"a negative count", R"({"count":-1})"},
                          Refusal{"beyond the cap", R"({"count":100001})"}, Refusal{"a text", R"({"count":"10"})"},
                          Refusal{"a fraction", R"({"count":2.5})"}}) {
        auto const refused = p.post(base + "/dev/edges/seed", r.body, "application/json");
        EXPECT_EQ(refused.status, 400) << r.why;
        EXPECT_TRUE(contains(refused.body, "count (an integer from 0 to 100000) is required.")) << r.why << refused.body;
    }
    EXPECT_EQ(Json::parse(p.get(base + "/dev/state").body)["edges"], 3) << "a refusal keeps the list";
}

TEST(DevControls, ServesTheEdgeListAgainUntilTheFleetOrTheSecondChanges)
{
    // A clock the test sets: 100 ms into a second.
    std::atomic<std::int64_t> now_ms{1'800'000'000'100};
    // The clock is set in the options before the server is built; the server made by Portal is
    // then replaced by one that reads now_ms.
    dev_server::DevServerOptions options;
    options.service.clock = [&] { return dev_server::Clock::time_point(std::chrono::milliseconds(now_ms.load())); };
    Portal p;
    // The replacement's options do not set a portal port; this test only uses the API base URL.
    p.f.server = std::make_unique<dev_server::DevControlPlane>(options);
    auto const base = p.f.base();
    auto& service = p.f.server->service();
    auto list = [&] {
        auto response = p.client->send_blocking(
            http::Request::get(base + "/v1/edges").header("X-Admin-Token", "dev-admin-token", http::Sensitive::Yes));
        EXPECT_TRUE(response && response->status == 200);
        return response ? response->body : std::string();
    };
    // A control must not fail with a server error. Some controls, such as the refused replacement,
    // are called on the service directly so their exact status can be checked.
    auto control = [&](char const* path, std::string body) {
        EXPECT_LT(p.post(base + path, std::move(body), "application/json").status, 500);
    };

    // Served: the same bytes again; retimed: only the times that follow the clock written again;
    // written: the whole answer written again.
    enum class Then { Served, Retimed, Written };
    struct Case {
        char const* why;
        std::function<void()> between;
        Then then;
        std::size_t edges;
    };
    // Trace: at x.100 adding 800 ms gives x.900, still the same second, so the bytes are served
    // again. Adding 100 more reaches the next second, so the times are written again. The edge
    // last seen 60 s ago is 120 s old after one minute and still not stale, then stale at 121 s,
    // and the whole list is written again.
    Case const cases[] = {
        {"the same second", [&] { now_ms += 800; }, Then::Served, 4},
        {"the next second", [&] { now_ms += 100; }, Then::Retimed, 4},
        {"a change of no edge", [&] { control("/dev/accounts", R"({"email":"x@quorvelt.test"})"); }, Then::Served, 4},
        {"the service's clock moved", [&] { control("/dev/clock", R"({"advance_seconds":60})"); }, Then::Retimed, 4},
        {"an edge added", [&] { control("/dev/edges", R"({"id":"edge-new"})"); }, Then::Written, 5},
        {"an edge changed", [&] { control("/dev/edges", R"({"id":"edge-new","region":"r"})"); }, Then::Written, 5},
        {"the added edge last seen a minute ago, no longer reporting in",
         [&] {
             auto const seen = dev_server::iso_time(service.now() - std::chrono::seconds(60));
             control("/dev/edges", R"({"id":"edge-new","last_seen":")" + seen + R"("})");
         },
         Then::Written, 5},
        {"within the threshold of staleness", [&] { control("/dev/clock", R"({"advance_seconds":60})"); }, Then::Retimed, 5},
        {"past it: the added edge turned stale", [&] { control("/dev/clock", R"({"advance_seconds":1})"); }, Then::Written, 5},
        {"an edge removed",
         [&] {
             EXPECT_EQ(service.control({"DELETE", "/dev/edges/edge-new", {}, {}, ""}).status, 200);
         },
         Then::Written, 4},
        {"a replacement refused half-way, the list already replaced",
         [&] {
             // The second edge has no id, so the request is refused, yet the first edge has
             // already replaced the list, which then holds one edge.
             EXPECT_EQ(service.control({"PUT", "/dev/edges", {}, {}, R"({"edges":[{"id":"a"},{}]})"}).status, 400);
         },
         Then::Written, 1},
        {"a fleet seeded", [&] { control("/dev/edges/seed", R"({"count":10})"); }, Then::Written, 10},
        {"the seeded state put back", [&] { control("/dev/reset", "{}"); }, Then::Written, 4},
    };
    // The first listing and both counters are the baseline each case is compared against.
    auto last = list();
    auto written = service.edge_lists_written();
    auto retimed = service.edge_lists_retimed();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        c.between();
        auto const answer = list();
        auto const now_written = service.edge_lists_written();
        auto const now_retimed = service.edge_lists_retimed();
        // In each case exactly one counter moves by one, or neither does when the bytes were
        // served again.
        EXPECT_EQ(now_written - written, c.then == Then::Written ? 1u : 0u);
        EXPECT_EQ(now_retimed - retimed, c.then == Then::Retimed ? 1u : 0u);
        auto const value = Json::parse(answer);
        EXPECT_EQ(value["edges"].size(), c.edges);
        // Bytes served again must match the last answer; a retimed or rewritten answer must differ
        // from it.
        if (c.then == Then::Served) {
            EXPECT_EQ(answer, last);
        } else {
            EXPECT_NE(answer, last);
        }
        last = answer;
        written = now_written;
        retimed = now_retimed;
    }
}

TEST(DevControls, AnEdgeListWrittenAgainInPlaceIsTheOneWrittenAnew)
{
    // Two services on one clock with the same fleet: one keeps its answer and writes only its times
    // again, the other writes its first answer at each moment. Their bytes must agree.
    std::atomic<std::int64_t> now_ms{1'800'000'000'100};
    dev_server::ServiceOptions options;
    options.clock = [&] { return dev_server::Clock::time_point(std::chrono::milliseconds(now_ms.load())); };
    // Edges that age with the clock (one with a name to escape, one stale for an hour), one kept
    // stale, and one last seen at a fixed time 100 s before the start: stale 20 s later.
    Json edges = Json::array();
    // 300 edges whose last-seen times are set relative to the clock, so they age with it. Edge 7
    // has a name with a non-ASCII letter, quotes and a newline to escape, and edge 9 was last seen
    // an hour ago.
    for (int i = 0; i < 300; ++i)
        edges.push_back(Json{{"id", "edge-" + std::to_string(i)},
                             {"name", i == 7 ? std::string("Z\u00fcrich \"A\"\n") : "Edge " + std::to_string(i)},
                             {"created_at", "2026-01-01T00:00:00Z"},
                             {"last_seen_seconds_ago", i == 9 ? 3600 : i % 97}});
    edges.push_back(Json{
        {"id", "kept-stale"}, {"created_at", "2026-01-01T00:00:00Z"}, {"last_seen", "2026-01-01T00:00:00Z"}, {"stale", true}});
    edges.push_back(Json{{"id", "fixed"},
                         {"created_at", "2026-01-01T00:00:00Z"},
                         {"last_seen", dev_server::iso_time(options.clock() - std::chrono::seconds(100))}});
    auto const fleet_body = to_text(Json{{"edges", edges}});
    // The fleet is replaced through the PUT control, which must succeed for both services.
    auto fleet = [&](dev_server::Service& service) {
        EXPECT_EQ(service.control({"PUT", "/dev/edges", {}, {}, fleet_body}).status, 200);
    };
    // The service is called directly. The header callback answers only X-Admin-Token, with the
    // default admin token.
    auto list = [](dev_server::Service& service) {
        dev_server::ServiceRequest request{"GET",
                                           "/v1/edges",
                                           {},
                                           [](std::string const& name) {
                                               return name == "X-Admin-Token" ? std::optional<std::string>("dev-admin-token")
                                                                              : std::nullopt;
                                           },
                                           ""};
        auto const reply = service.handle(request);
        EXPECT_EQ(reply.status, 200);
        // The reply body is either shared or the reply's own, so both are read the same way.
        return reply.shared_body ? *reply.shared_body : reply.body;
    };
    dev_server::Service kept(options);
    fleet(kept);
    // The first listing writes the kept service's answer, so later listings can only be retimed or
    // written again.
    list(kept);
    struct Step {
        char const* why;
        std::int64_t advance_ms;
        bool retimed;
    };
    // Two weeks on, the fixed edge turns stale and the list is written again instead of retimed.
    // The steps after that only move the times.
    for (auto const& step :
         {Step{"the next second", 1'000, true}, Step{"two weeks on, the fixed edge stale", 86'400'000 * 14LL, false},
          Step{"one second on", 1'000, true}, Step{"an hour on", 3'600'000, true}}) {
        SCOPED_TRACE(step.why);
        auto const retimed = kept.edge_lists_retimed();
        now_ms += step.advance_ms;
        auto const again = list(kept);
        EXPECT_EQ(kept.edge_lists_retimed() - retimed, step.retimed ? 1u : 0u);
        // A fresh service gets the same fleet at the current clock, so its first answer, written
        // from scratch, is the reference.
        dev_server::Service fresh(options);
        fleet(fresh);
        EXPECT_EQ(fresh.edge_lists_written(), 0u);
        auto const anew = list(fresh);
        // The answer retimed in place must match the fresh one byte for byte.
        EXPECT_EQ(again, anew);
        // generated_at must follow the clock, in the same format that iso_time gives.
        EXPECT_EQ(Json::parse(again)["generated_at"], dev_server::iso_time(options.clock()));
    }
}
