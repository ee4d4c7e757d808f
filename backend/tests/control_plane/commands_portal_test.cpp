// portal_login_dev, portal_issue_enrollment_token and portal_billing_portal against the local control plane.

#include "support/command_fixture.h"

using namespace qvlt;
using namespace qvlt::testing;

TEST(PortalLogin, ChecksBaseThenEmailAndSendsNothingWhenOneFails)
{
    CommandFixture f;
    // Both values are blank, but the base is checked first and is the one named.
    EXPECT_EQ(f.call("portal_login_dev", args({{"base_url", " / "}, {"email", " "}})), err("control plane url is required"));
    // A no-break space and a tab make a blank address.
    EXPECT_EQ(f.call("portal_login_dev", args({{"base_url", f.base()}, {"email", "\u00A0\t"}})), err("email is required"));
    // A missing email key fails earlier, while the arguments are read, with this text rather than
    // "email is required".
    EXPECT_EQ(f.call("portal_login_dev", args({{"base_url", f.base()}})),
              err("invalid args `email` for command `portal_login_dev`: command portal_login_dev missing required key email"));
    EXPECT_TRUE(f.requests().empty());
}

TEST(PortalLogin, PostsTheTrimmedAddressAndAnswersTheSession)
{
    CommandFixture f;
    auto const answer = f.call("portal_login_dev",
                               args({{"base_url", f.base() + "/ "}, {"email", "  new user@quorvelt.test\r\n"}}));
    auto const sent = f.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/v1/auth/login");
    EXPECT_EQ(sent[0].body, R"({"email":"new user@quorvelt.test"})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(sent[0].header("Authorization"));
    ASSERT_TRUE(answer.ok) << answer.text;
    auto const session = Json::parse(answer.text);
    EXPECT_EQ(session["user"], (Json{{"email", "new user@quorvelt.test"}}));
    // The service maps the returned access token back to the trimmed address, so the session was
    // made for that address.
    EXPECT_EQ(f.server->service().portal_token_email(session["access_token"]), "new user@quorvelt.test");
}

TEST(PortalLogin, WritesTheRecordAnewAndPassesRefusalsOn)
{
    CommandFixture f;
    struct Case {
        char const* why;
        char const* fault;
        Answer answer;
    };
    // The answer is written anew: the response's own key order and "extra" are dropped, the
    // expires_at " e " keeps its blanks, and user {} gives an email of null. Code 299 counts as a
    // success, and its array ["a","e",null] is read by position as access_token, expires_at and
    // user. A 401 fails with its status, phrase and the service's body.
    Case const cases[] = {
        {"no user: null; extra keys dropped",
         R"({"status":200,"body":"{\"extra\":[1],\"expires_at\":\" e \",\"access_token\":\"a\"}"})",
         ok(R"({"access_token":"a","expires_at":" e ","user":null})")},
        {"empty user object: e-mail null", R"({"status":200,"body":"{\"access_token\":\"a\",\"expires_at\":\"e\",\"user\":{}}"})",
         ok(R"({"access_token":"a","expires_at":"e","user":{"email":null}})")},
        {"401 with the service's error", R"({"status":401,"body":"{\"error\":{\"code\":\"denied\",\"message\":\"No\"}}"})",
         err(R"(portal login failed: 401 Unauthorized {"error":{"code":"denied","message":"No"}})")},
        {"299 is a success", R"({"status":299,"body":"[\"a\",\"e\",null]"})",
         ok(R"({"access_token":"a","expires_at":"e","user":null})")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        f.next_row();
        f.fault(c.fault);
        EXPECT_EQ(f.call("portal_login_dev", args({{"base_url", f.base()}, {"email", "a@b"}})), c.answer);
    }
}

TEST(PortalUserCalls, CheckBaseThenUserTokenAndSendNothingWhenOneFails)
{
    CommandFixture f;
    for (auto const* command : {"portal_issue_enrollment_token", "portal_billing_portal"}) {
        SCOPED_TRACE(command);
        // With both values blank, the base is named first.
        EXPECT_EQ(f.call(command, args({{"base_url", ""}, {"user_token", ""}})), err("control plane url is required"));
        EXPECT_EQ(f.call(command, args({{"base_url", f.base()}, {"user_token", "\u2028 "}})),
                  err("user access token is required"));
    }
    EXPECT_TRUE(f.requests().empty());
}

TEST(PortalUserCalls, SendTheBearerTokenWithTheirOwnBody)
{
    CommandFixture f;
    // content_type is the expected Content-Type header, or none when the request must carry no
    // such header.
    struct Case {
        char const* command;
        char const* path;
        std::optional<std::string> content_type;
        std::string body;
    };
    // The enrollment call posts an empty body with no Content-Type; the billing call posts "{}" as
    // JSON.
    Case const cases[] = {
        {"portal_issue_enrollment_token", "/v1/me/enrollment-token", std::nullopt, ""},
        {"portal_billing_portal", "/v1/billing/portal", "application/json", "{}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        f.next_row();
        // The answer is not checked here, only the request. " pt_x\n" goes out trimmed in the
        // bearer header.
        f.call(c.command, args({{"base_url", f.base()}, {"user_token", " pt_x\n"}}));
        auto const sent = f.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].target, c.path);
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer pt_x");
        EXPECT_EQ(sent[0].header("Content-Type"), c.content_type);
        EXPECT_EQ(sent[0].body, c.body);
    }
}

TEST(PortalIssueEnrollmentToken, IssuesATokenThatRegistersOrPassesThePaywallOn)
{
    CommandFixture f;
    auto const login = Json::parse(
        f.call("portal_login_dev", args({{"base_url", f.base()}, {"email", "dev@quorvelt.test"}})).text);
    auto const answer = f.call("portal_issue_enrollment_token",
                               args({{"base_url", f.base()}, {"user_token", login["access_token"]}}));
    ASSERT_TRUE(answer.ok) << answer.text;
    auto const issued = Json::parse(answer.text);
    // The answer has exactly two members, one of them a token starting "et_".
    EXPECT_EQ(issued.size(), 2u);
    EXPECT_TRUE(starts_with(issued.value("token", ""), "et_"));

    // A session for a second account is made on the service side. The service refuses it with 402,
    // and the text keeps the body.
    auto const free = f.server->service().issue_portal_token("free@quorvelt.test");
    EXPECT_EQ(
        f.call("portal_issue_enrollment_token", args({{"base_url", f.base()}, {"user_token", free}})),
        err(R"(enrollment token failed: 402 Payment Required {"error":{"code":"payment_required","message":"A paid plan is required to enroll devices."}})"));

    // The session runs out after its lifetime.
    f.server->service().advance_clock(std::chrono::hours(2));
    // Two hours later the login session gets 401, so its lifetime is under two hours.
    EXPECT_TRUE(starts_with(
        f.call("portal_issue_enrollment_token", args({{"base_url", f.base()}, {"user_token", login["access_token"]}})).text,
        "enrollment token failed: 401 Unauthorized {"));
}

TEST(PortalBillingPortal, AnswersTheUrlAsReceivedOrRefusesAMissingOne)
{
    CommandFixture f;
    struct Case {
        char const* why;
        char const* fault;
        Answer answer;
        bool prefix_only;
    };
    // The url is passed on with its blanks, but a url that is only blanks counts as missing, like
    // an absent key or null. A number or an empty body is unreadable instead, so the call fails as
    // a parse failure.
    Case const cases[] = {
        {"blanks around are kept", R"({"status":200,"body":"{\"url\":\" https://billing.example/s \"}"})",
         ok(R"(" https://billing.example/s ")"), false},
        {"empty object", R"({"status":200,"body":"{}"})", err("billing portal missing url"), false},
        {"null", R"({"status":200,"body":"{\"url\":null}"})", err("billing portal missing url"), false},
        {"blank", R"({"status":200,"body":"{\"url\":\" \\t \"}"})", err("billing portal missing url"), false},
        {"a number is unreadable", R"({"status":200,"body":"{\"url\":5}"})", err("parse failed: "), true},
        {"an empty body is unreadable, not missing", R"({"status":200,"body":""})", err("parse failed: "), true},
        {"402 with its body", R"({"status":402,"body":"{\"error\":{\"code\":\"payment_required\"}}"})",
         err(R"(billing portal failed: 402 Payment Required {"error":{"code":"payment_required"}})"), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        f.next_row();
        f.fault(c.fault);
        auto const answer = f.call("portal_billing_portal", args({{"base_url", f.base()}, {"user_token", "t"}}));
        EXPECT_EQ(answer.ok, c.answer.ok) << answer.text;
        if (c.prefix_only)
            EXPECT_TRUE(starts_with(answer.text, c.answer.text)) << answer.text;
        else
            EXPECT_EQ(answer.text, c.answer.text);
    }
    f.next_row();
    // Without a fault the local service answers, and its url starts with a local billing page that
    // carries a session query.
    auto const token = f.server->service().issue_portal_token("dev@quorvelt.test");
    auto const url = f.call("portal_billing_portal", args({{"base_url", f.base()}, {"user_token", token}}));
    EXPECT_TRUE(starts_with(url.text, "\"http://localhost:3000/billing?session=")) << url.text;
}
