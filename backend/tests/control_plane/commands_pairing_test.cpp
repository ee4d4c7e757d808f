// pairing_start and pairing_poll against the local control plane: the bodies on the wire and the
// life of a pairing from pending to approved, consumed or expired.

#include "support/command_fixture.h"

using namespace qvlt;
using namespace qvlt::testing;

TEST(PairingStart, SendsBothTrimmedNamesInKeyOrderAndRefusesOnlyABlankBase)
{
    CommandFixture f;
    // Empty device names are not refused; the blank base alone stops the call, with no request
    // made.
    EXPECT_EQ(f.call("pairing_start", args({{"base_url", "\t//"}, {"device_name", ""}, {"device_platform", ""}})),
              err("control plane url is required"));
    EXPECT_TRUE(f.requests().empty());

    // name and platform are JSON values given as arguments. body is the exact text expected on the
    // wire.
    struct Case {
        char const* why;
        Json name, platform;
        char const* body;
    };
    Case const cases[] = {
        {"outer blanks go, inner stay", "  My  PC\n", " windows ", R"({"device_name":"My  PC","device_platform":"windows"})"},
        {"blank names are sent empty", " ", "\u3000", R"({"device_name":"","device_platform":""})"},
        {"escapes and UTF-8", "Caf\u00E9 \"1\"", "w\\x", R"({"device_name":"Café \"1\"","device_platform":"w\\x"})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        f.next_row();
        // Keys given in the other order on purpose: the body's order is the keys' own.
        auto const answer = f.call(
            "pairing_start", args({{"device_platform", c.platform}, {"device_name", c.name}, {"base_url", f.base() + "/"}}));
        EXPECT_TRUE(answer.ok) << answer.text;
        auto const sent = f.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].target, "/v1/pairing/start");
        EXPECT_EQ(sent[0].body, c.body);
        // The body is declared as JSON, and no Authorization header goes with it.
        EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
        EXPECT_FALSE(sent[0].header("Authorization"));
    }
}

TEST(PairingStart, WritesTheRecordAnew)
{
    CommandFixture f;
    // prefix_only marks parse failures, whose text is compared only up to the part given here.
    struct Case {
        char const* why;
        char const* fault;
        Answer answer;
        bool prefix_only;
    };
    // The first body lists user_code before device_code and adds "more", yet the answer has its
    // own four keys in its own order, with interval null when absent. An interval of 2.5 is
    // unreadable, so interval must be a whole number. An empty object is refused on device_code,
    // the first field in that order. Unlike fetch_edges, a failed status keeps its body in the
    // text: "503 Service Unavailable busy".
    Case const cases[] = {
        {"interval absent is null",
         R"({"status":200,"body":"{\"user_code\":\"U\",\"device_code\":\"D\",\"expires_at\":\"E\",\"more\":1}"})",
         ok(R"({"device_code":"D","user_code":"U","expires_at":"E","interval":null})"), false},
        {"an interval of 2.5 is unreadable",
         R"({"status":200,"body":"{\"device_code\":\"D\",\"user_code\":\"U\",\"expires_at\":\"E\",\"interval\":2.5}"})",
         err("parse failed: "), true},
        {"an empty object names the first missing field", R"({"status":200,"body":"{}"})",
         err("parse failed: missing field `device_code`"), true},
        {"a failed status with its body", R"({"status":503,"body":"busy"})",
         err("pairing start failed: 503 Service Unavailable busy"), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        f.next_row();
        f.fault(c.fault);
        auto const answer = f.call("pairing_start",
                                   args({{"base_url", f.base()}, {"device_name", "n"}, {"device_platform", "p"}}));
        // ok is compared first, so a mismatch prints the text that came back.
        EXPECT_EQ(answer.ok, c.answer.ok) << answer.text;
        if (c.prefix_only)
            EXPECT_TRUE(starts_with(answer.text, c.answer.text)) << answer.text;
        else
            EXPECT_EQ(answer.text, c.answer.text);
    }
}

TEST(PairingPoll, ChecksBaseThenCodeAndSendsTheTrimmedCode)
{
    CommandFixture f;
    // Both values are blank, yet only the base is named, so it is checked first.
    EXPECT_EQ(f.call("pairing_poll", args({{"base_url", " "}, {"device_code", " "}})), err("control plane url is required"));
    // A tab and a no-break space make a blank code.
    EXPECT_EQ(f.call("pairing_poll", args({{"base_url", f.base()}, {"device_code", "\t\u00A0"}})),
              err("device code is required"));
    EXPECT_TRUE(f.requests().empty());

    // An unknown code: the service's 404 reaches the page as this command's failure text.
    EXPECT_EQ(
        f.call("pairing_poll", args({{"base_url", f.base()}, {"device_code", " dc_unknown \n"}})),
        err(R"(pairing poll failed: 404 Not Found {"error":{"code":"invalid_device_code","message":"No pairing has this device code."}})"));
    auto const sent = f.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/v1/pairing/token");
    // The code goes out trimmed: " dc_unknown \n" becomes "dc_unknown".
    EXPECT_EQ(sent[0].body, R"({"device_code":"dc_unknown"})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(sent[0].header("Authorization"));
}

TEST(PairingPoll, FollowsThePairingFromPendingToApprovedToConsumed)
{
    CommandFixture f;
    auto const start = Json::parse(
        f.call("pairing_start", args({{"base_url", f.base()}, {"device_name", "Desk"}, {"device_platform", "windows"}})).text);
    // Each poll passes on the device_code from the start answer, as a JSON string argument.
    auto poll = [&] { return f.call("pairing_poll", args({{"base_url", f.base()}, {"device_code", start["device_code"]}})); };

    // While pending, every field but status is null.
    EXPECT_EQ(poll(), ok(R"({"status":"pending","token_type":null,"access_token":null,"expires_at":null,"user":null})"));
    // Approval is made on the service side with the user code and an address; 200 means it took.
    EXPECT_EQ(f.server->service().approve_pairing(start["user_code"], "pair@quorvelt.test").status, 200);
    auto const approved = poll();
    ASSERT_TRUE(approved.ok) << approved.text;
    auto const record = Json::parse(approved.text);
    EXPECT_EQ(record["status"], "approved");
    EXPECT_EQ(record["token_type"], "bearer");
    EXPECT_EQ(record["user"], (Json{{"email", "pair@quorvelt.test"}}));
    // The token is a portal session: it issues enrollment tokens.
    EXPECT_TRUE(
        f.call("portal_issue_enrollment_token", args({{"base_url", f.base()}, {"user_token", record["access_token"]}})).ok);
    // Polling again after the approved answer gives "consumed" with no token, so the token is
    // handed out only once.
    EXPECT_EQ(poll(), ok(R"({"status":"consumed","token_type":null,"access_token":null,"expires_at":null,"user":null})"));
}

TEST(PairingPoll, ReportsAnExpiredPairing)
{
    CommandFixture f;
    auto const start = Json::parse(
        f.call("pairing_start", args({{"base_url", f.base()}, {"device_name", "D"}, {"device_platform", "w"}})).text);
    // Eleven minutes is past the pairing's lifetime. The poll still succeeds and reports "expired"
    // as a status, and a late approval gets 410.
    f.server->service().advance_clock(std::chrono::minutes(11));
    EXPECT_EQ(f.call("pairing_poll", args({{"base_url", f.base()}, {"device_code", start["device_code"]}})),
              ok(R"({"status":"expired","token_type":null,"access_token":null,"expires_at":null,"user":null})"));
    EXPECT_EQ(f.server->service().approve_pairing(start["user_code"], "").status, 410);
}

TEST(PairingPoll, PassesAnyReadableStatusOnUnchanged)
{
    CommandFixture f;
    struct Case {
        char const* why;
        char const* fault;
        Answer answer;
        bool prefix_only;
    };
    // A readable status passes through as sent, blanks and capital included, and "approved" needs
    // no token with it. A repeated status key makes the body unreadable. A 4xx fails by its status
    // even when the body names a pairing state, and the text keeps that body.
    Case const cases[] = {
        {"approval without a token is passed on", R"({"status":200,"body":"{\"status\":\" Approved \"}"})",
         ok(R"({"status":" Approved ","token_type":null,"access_token":null,"expires_at":null,"user":null})"), false},
        {"status given twice is unreadable", R"({"status":200,"body":"{\"status\":\"a\",\"status\":\"b\"}"})",
         err("parse failed: duplicate field `status`"), true},
        {"a 4xx naming a pairing state is still a failure", R"({"status":428,"body":"{\"status\":\"pending\"}"})",
         err(R"(pairing poll failed: 428 Precondition Required {"status":"pending"})"), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        f.next_row();
        f.fault(c.fault);
        auto const answer = f.call("pairing_poll", args({{"base_url", f.base()}, {"device_code", "d"}}));
        EXPECT_EQ(answer.ok, c.answer.ok) << answer.text;
        if (c.prefix_only)
            EXPECT_TRUE(starts_with(answer.text, c.answer.text)) << answer.text;
        else
            EXPECT_EQ(answer.text, c.answer.text);
    }
}
