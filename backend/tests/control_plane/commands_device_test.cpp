// fetch_config, register_device, refresh_token and heartbeat_device against the local control plane.

#include "support/command_fixture.h"

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// Two distinct public keys: registering key_a twice counts as one device, and key_b counts as a
// second one.
char const* const key_a = "hV6mS0dWc4VZlKfNmo2hKpr2Q0ihP7Cg7vE1cYqTgma=";
char const* const key_b = "W5o5QyV3gD+8Jt8cY7YyqB0o3f0mBqg5fJm1cXvX0kA=";

// Builds register_device arguments for the given base, token and key, with fixed e-mail, name and
// platform values that single tests overwrite.
Json registration(std::string const& base, std::string const& token, char const* key)
{
    return args({{"base_url", base},
                 {"enrollment_token", token},
                 {"email", "dev@quorvelt.test"},
                 {"name", "Desk"},
                 {"platform", "windows"},
                 {"public_key", key}});
}

// Registers a device of the dev account and answers its access token.
std::string register_dev_device(CommandFixture& f, char const* key = key_a)
{
    // Uses the dev enrollment token that the local service accepts. If the answer lacks
    // access_token, value() falls back to "", and the EXPECT above has already flagged the
    // failure.
    auto const answer = f.call("register_device", registration(f.base(), "dev-enrollment-token", key));
    EXPECT_TRUE(answer.ok) << answer.text;
    return Json::parse(answer.text).value("access_token", "");
}

} // namespace

// The base is checked first, then the token, then the type of region. The first failure is the
// answer, and no request goes out for any of these rows.
TEST(FetchConfig, ChecksItsArgumentsInOrderAndSendsNothingWhenOneFails)
{
    CommandFixture f;
    struct Case {
        char const* why;
        Json args;
        char const* error;
    };
    Case const cases[] = {
        {"blank base before blank token", args({{"base_url", " \t"}, {"access_token", " "}}), "control plane url is required"},
        {"slashes and blanks only", args({{"base_url", " // \n"}, {"access_token", "t"}}), "control plane url is required"},
        {"token of white space", args({{"base_url", f.base()}, {"access_token", "\u00A0\n\u3000"}}), "access token is required"},
        {"the shell reads region too", args({{"base_url", f.base()}, {"access_token", "t"}, {"region", 5}}),
         "invalid args `region` for command `fetch_config`: invalid type: integer `5`, expected a string"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(f.call("fetch_config", c.args), err(c.error));
    }
    EXPECT_TRUE(f.requests().empty());
}

// The region is trimmed and then percent-encoded byte by byte in upper-case hex, keeping only
// letters, digits and "-._~". A blank becomes %20, and an empty or blank region adds no query at
// all. For example "a/b?c&d=e+f%" becomes "a%2Fb%3Fc%26d%3De%2Bf%25".
TEST(FetchConfig, SendsTheTrimmedTokenAndThePercentEncodedRegion)
{
    CommandFixture f;
    struct Case {
        char const* why;
        Json region;
        std::string query;
    };
    Case const cases[] = {
        {"absent", Json(), ""},
        {"empty", "", ""},
        {"blanks only add nothing", " \t\u3000", ""},
        {"blanks around are trimmed", "  eu-west-1\n", "?region=eu-west-1"},
        {"inner blank is %20, never +", "us east", "?region=us%20east"},
        {"query syntax is encoded", "a/b?c&d=e+f%", "?region=a%2Fb%3Fc%26d%3De%2Bf%25"},
        {"unreserved characters stay", "AZaz09-._~", "?region=AZaz09-._~"},
        {"UTF-8 bytes in upper-case hex", "Z\u00FCrich \u6771\u4EAC", "?region=Z%C3%BCrich%20%E6%9D%B1%E4%BA%AC"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        f.next_row();
        // The base carries blanks and trailing slashes and the token carries blanks around it, so
        // the request checks below also prove both are cleaned.
        auto call = args({{"base_url", "  " + f.base() + "///\t"}, {"access_token", " \tdt_unknown\r\n"}});
        if (!c.region.is_null())
            call["region"] = c.region;
        // dt_unknown is not a token the service issued, so every row gets the same 401, whatever
        // the region.
        auto const answer = f.call("fetch_config", call);
        // An unknown token: the service's own refusal, status text first and its body unchanged.
        EXPECT_EQ(
            answer,
            err(R"(config failed: 401 Unauthorized {"error":{"code":"unauthorized","message":"The device access token is not valid."}})"));
        auto const sent = f.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "GET");
        EXPECT_EQ(sent[0].target, "/v1/devices/config" + c.query);
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer dt_unknown");
        // The token is sent once, as a single Bearer header.
        EXPECT_EQ(sent[0].header_count("Authorization"), 1u);
        // A GET carries neither a body nor a Content-Type.
        EXPECT_FALSE(sent[0].header("Content-Type"));
        EXPECT_EQ(sent[0].body, "");
    }
}

TEST(FetchConfig, AnswersTheConfigurationOfTheRegisteredDevice)
{
    CommandFixture f;
    auto const token = register_dev_device(f);
    // With the token of a freshly registered device, the service answers a full configuration for
    // the region asked for.
    auto const answer = f.call("fetch_config", args({{"base_url", f.base()}, {"access_token", token}, {"region", "eu-west-1"}}));
    ASSERT_TRUE(answer.ok) << answer.text;
    auto const config = Json::parse(answer.text);
    std::vector<std::string> keys;
    for (auto const& [key, value] : config.items())
        keys.push_back(key);
    // Compares the member names in the order the answer lists them, so both an added field and a
    // reordered one show up.
    EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "assigned_ip", "server_public_key", "endpoint", "endpoint_candidates",
                                              "edge_candidates", "allowed_ips", "dns", "mtu", "persistent_keepalive",
                                              "config_token", "config_token_expires_at"}));
    EXPECT_EQ(config["endpoint"], "198.51.100.20:51820"); // the one active edge of the region asked for
    EXPECT_EQ(config["edge_candidates"][0]["region"], "eu-west-1");
}

// A failed status is passed on with the service's body unchanged. A 2xx body missing a required
// field such as dns is refused. Optional fields come out as null, extra keys are dropped, and
// values like " d " are not trimmed.
TEST(FetchConfig, PassesTheServiceAnswerOnOrRefusesAnUnreadableOne)
{
    CommandFixture f;
    struct Case {
        char const* why;
        char const* fault;
        Answer answer;
        bool prefix_only;
    };
    Case const cases[] = {
        {"402 with the service's error body, unchanged",
         R"({"status":402,"body":"{\"error\":{\"code\":\"payment_required\",\"message\":\"Pay\"}}"})",
         err(R"(config failed: 402 Payment Required {"error":{"code":"payment_required","message":"Pay"}})"), false},
        {"401 with an empty body ends in the separating blank", R"({"status":401,"body":""})",
         err("config failed: 401 Unauthorized "), false},
        {"required dns missing",
         R"({"status":200,"body":"{\"device_id\":\"d\",\"assigned_ip\":\"a\",\"server_public_key\":\"k\",\"endpoint\":\"e\",\"allowed_ips\":\"0.0.0.0/0\"}"})",
         err("parse failed: missing field `dns`"), true},
        {"optional fields absent are written as null, extra keys dropped",
         R"({"status":200,"body":"{\"x\":1,\"device_id\":\" d \",\"assigned_ip\":\"a\",\"server_public_key\":\"k\",\"endpoint\":\"e\",\"allowed_ips\":\"i\",\"dns\":\"n\"}"})",
         ok(R"({"device_id":" d ","assigned_ip":"a","server_public_key":"k","endpoint":"e","endpoint_candidates":null,"edge_candidates":null,"allowed_ips":"i","dns":"n","mtu":null,"persistent_keepalive":null,"config_token":null,"config_token_expires_at":null})"),
         false},
        {"an undeclared member holding a lone surrogate escape is skipped",
         R"({"status":200,"body":"{\"note\":\"\\ud83d\",\"device_id\":\"d\",\"assigned_ip\":\"a\",\"server_public_key\":\"k\",\"endpoint\":\"e\",\"allowed_ips\":\"i\",\"dns\":\"n\"}"})",
         ok(R"({"device_id":"d","assigned_ip":"a","server_public_key":"k","endpoint":"e","endpoint_candidates":null,"edge_candidates":null,"allowed_ips":"i","dns":"n","mtu":null,"persistent_keepalive":null,"config_token":null,"config_token_expires_at":null})"),
         false},
        {"a declared text holding a lone surrogate escape is refused",
         R"({"status":200,"body":"{\"device_id\":\"\\ud83d\",\"assigned_ip\":\"a\",\"server_public_key\":\"k\",\"endpoint\":\"e\",\"allowed_ips\":\"i\",\"dns\":\"n\"}"})",
         err("parse failed: unpaired surrogate in hex escape at line 1 column 20"), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        f.next_row();
        f.fault(c.fault);
        auto const answer = f.call("fetch_config", args({{"base_url", f.base()}, {"access_token", "t"}}));
        // For prefix_only rows only the start of the error is pinned, because the position text
        // after it is left unchecked.
        if (c.prefix_only) {
            EXPECT_EQ(answer.ok, c.answer.ok);
            EXPECT_TRUE(starts_with(answer.text, c.answer.text)) << answer.text;
        } else {
            EXPECT_EQ(answer, c.answer);
        }
    }
}

TEST(RegisterDevice, ChecksBaseThenTokenThenKeyAndSendsNothingWhenOneFails)
{
    CommandFixture f;
    // The arguments are built with an empty key and then given the key under test, so any string,
    // including a blank one, can be tried.
    auto call = [&](std::string base, std::string token, std::string key) {
        auto a = registration(base, token, "");
        a["public_key"] = key;
        return f.call("register_device", a);
    };
    EXPECT_EQ(call(" ", " ", " "), err("control plane url is required"));
    EXPECT_EQ(call(f.base(), "\t\n", ""), err("enrollment token is required"));
    // A key of white space only counts as missing.
    EXPECT_EQ(call(f.base(), "t", "\u2003"), err("public key is required"));
    auto missing = registration(f.base(), "t", key_a);
    missing.erase("platform");
    // A missing platform key fails in argument decoding, which names the key and the command.
    EXPECT_EQ(
        f.call("register_device", missing),
        err("invalid args `platform` for command `register_device`: command register_device missing required key platform"));
    EXPECT_TRUE(f.requests().empty());
}

// The body is compact JSON with email, name, platform and public_key in that order, each trimmed
// at both ends only. Blank values are sent as empty strings rather than refused. The trimmed
// enrollment token goes in its own header, never as Authorization.
TEST(RegisterDevice, SendsTheTrimmedValuesAsCompactJsonWithTheEnrollmentHeader)
{
    CommandFixture f;
    struct Case {
        char const* why;
        Json email, name, platform;
        std::string body;
    };
    Case const cases[] = {
        {"blanks around go, blanks inside stay", " dev@quorvelt.test\n", "  Desk  01 ", "\twindows ",
         std::string(R"({"email":"dev@quorvelt.test","name":"Desk  01","platform":"windows","public_key":")") + key_a + "\"}"},
        {"blank e-mail, name and platform go out as empty strings", " ", "\u3000", "",
         std::string(R"({"email":"","name":"","platform":"","public_key":")") + key_a + "\"}"},
        {"quotes, backslashes and controls escaped, other characters as UTF-8", "a@b", "Z\u00FCri \"x\" \\\u0001", "w",
         std::string("{\"email\":\"a@b\",\"name\":\"Z\u00FCri \\\"x\\\" \\\\\\u0001\",\"platform\":\"w\",\"public_key\":\"") +
             key_a + "\"}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        f.next_row();
        // The base ends in a slash and the token has blanks around it; the checks on target and
        // header below show both are cleaned.
        auto a = registration(f.base() + "/", " dev-enrollment-token\t", "");
        a["email"] = c.email;
        a["name"] = c.name;
        a["platform"] = c.platform;
        // The key has blanks around it, and the expected body holds it trimmed.
        a["public_key"] = std::string("  ") + key_a + "\n";
        auto const answer = f.call("register_device", a);
        EXPECT_TRUE(answer.ok) << answer.text;
        auto const sent = f.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].target, "/v1/devices/register");
        EXPECT_EQ(sent[0].header("X-Enrollment-Token"), "dev-enrollment-token");
        EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
        EXPECT_FALSE(sent[0].header("Authorization"));
        EXPECT_EQ(sent[0].body, c.body);
    }
}

TEST(RegisterDevice, PassesThePlanRefusalsOfTheServiceOn)
{
    CommandFixture f;
    // Enrollment tokens of the account without a plan and of the one-device account.
    auto token_of = [&](char const* email) { return f.server->service().issue_enrollment_token(email).first; };
    // An account without a plan is refused with 402 payment_required, passed on with the service's
    // body unchanged.
    EXPECT_EQ(
        f.call("register_device", registration(f.base(), token_of("free@quorvelt.test"), key_a)),
        err(R"(register failed: 402 Payment Required {"error":{"code":"payment_required","message":"A paid plan is required to register devices."}})"));
    auto const solo = token_of("solo@quorvelt.test");
    EXPECT_TRUE(f.call("register_device", registration(f.base(), solo, key_a)).ok);
    // The same key again registers the same device, so it stays within the one-device plan.
    EXPECT_TRUE(f.call("register_device", registration(f.base(), solo, key_a)).ok) << "the same key is the same device";
    // A second key would be a second device, so the service refuses it with device_limit_reached.
    EXPECT_EQ(
        f.call("register_device", registration(f.base(), solo, key_b)),
        err(R"(register failed: 402 Payment Required {"error":{"code":"device_limit_reached","message":"Your plan allows 1 device(s). Remove a device or upgrade."}})"));
}

TEST(RefreshAndHeartbeat, CheckBaseThenTokenAndSendNothingWhenOneFails)
{
    CommandFixture f;
    for (auto const* command : {"refresh_token", "heartbeat_device"}) {
        SCOPED_TRACE(command);
        // "\n/" trims to "/" and strips to "", so the base error comes before the blank token is
        // checked.
        EXPECT_EQ(f.call(command, args({{"base_url", "\n/"}, {"access_token", ""}})), err("control plane url is required"));
        EXPECT_EQ(f.call(command, args({{"base_url", f.base()}, {"access_token", " \u205F"}})), err("access token is required"));
    }
    EXPECT_TRUE(f.requests().empty());
}

TEST(RefreshAndHeartbeat, PostWithTheBearerTokenAndNoBody)
{
    CommandFixture f;
    struct Case {
        char const* command;
        char const* path;
    };
    // Both commands POST to their own path with the trimmed token as a Bearer header, and send no
    // body and no Content-Type.
    for (auto const& c : {Case{"refresh_token", "/v1/devices/refresh"}, Case{"heartbeat_device", "/v1/devices/heartbeat"}}) {
        SCOPED_TRACE(c.command);
        f.next_row();
        // The answer is not checked here; only the request that went out matters.
        f.call(c.command, args({{"base_url", f.base() + "//"}, {"access_token", "\t dt_x "}}));
        auto const sent = f.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].target, c.path);
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer dt_x");
        EXPECT_FALSE(sent[0].header("Content-Type"));
        EXPECT_EQ(sent[0].body, "");
    }
}

// A refresh answers two members, one of them a new access token. The new token then works for a
// heartbeat, and the old one is refused with 401.
TEST(RefreshToken, ReplacesTheTokenAtTheService)
{
    CommandFixture f;
    auto const first = register_dev_device(f);
    auto const answer = f.call("refresh_token", args({{"base_url", f.base()}, {"access_token", first}}));
    ASSERT_TRUE(answer.ok) << answer.text;
    auto const refreshed = Json::parse(answer.text);
    EXPECT_EQ(refreshed.size(), 2u);
    auto const second = refreshed.value("access_token", "");
    EXPECT_NE(second, first);
    EXPECT_TRUE(f.call("heartbeat_device", args({{"base_url", f.base()}, {"access_token", second}})).ok);
    EXPECT_TRUE(starts_with(f.call("refresh_token", args({{"base_url", f.base()}, {"access_token", first}})).text,
                            "refresh failed: 401 Unauthorized {"));
}

TEST(RefreshToken, RefusesAFailedStatusEvenWithAReadableBody)
{
    CommandFixture f;
    // The body would read as a refresh record, but the 500 fails first and the body is only
    // quoted.
    f.fault(R"({"status":500,"body":"{\"access_token\":\"a\",\"expires_at\":\"e\"}"})");
    EXPECT_EQ(f.call("refresh_token", args({{"base_url", f.base()}, {"access_token", "t"}})),
              err(R"(refresh failed: 500 Internal Server Error {"access_token":"a","expires_at":"e"})"));
}

// Any 2xx status, from 200 to 299, answers null without reading the body, so plain text, an empty
// body or any JSON all pass. Statuses of 300 and up fail through the template with the body
// quoted.
TEST(HeartbeatDevice, AnswersNullForAnySuccessWithoutReadingTheBody)
{
    CommandFixture f;
    struct Case {
        char const* why;
        char const* fault;
        Answer answer;
    };
    Case const cases[] = {
        {"200 with text that is no JSON", R"({"status":200,"body":"alive","content_type":"text/plain"})", ok("null")},
        {"204 without a body", R"({"status":204,"body":""})", ok("null")},
        {"299 with JSON of any shape", R"({"status":299,"body":"[1,2]"})", ok("null")},
        {"401 with its body", R"({"status":401,"body":"nope"})", err("heartbeat failed: 401 Unauthorized nope")},
        {"300 is not a success", R"({"status":300,"body":""})", err("heartbeat failed: 300 Multiple Choices ")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        f.next_row();
        f.fault(c.fault);
        EXPECT_EQ(f.call("heartbeat_device", args({{"base_url", f.base()}, {"access_token", "t"}})), c.answer);
    }
    auto const token = register_dev_device(f);
    EXPECT_EQ(f.call("heartbeat_device", args({{"base_url", f.base()}, {"access_token", token}})), ok("null"));
    // The device registered just above has had exactly one real heartbeat, and the service counts
    // exactly that one.
    EXPECT_EQ(f.server->service().state_json()["devices"][0]["heartbeats"], 1);
}
