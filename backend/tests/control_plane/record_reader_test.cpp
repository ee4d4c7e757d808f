/*
 * Pins the record reader's and writer's answers to exact texts. Each table row gives a JSON body
 * and either the record written back, compact and in declared order, or "error: " with the
 * reader's message and its line and column. read_back, which is parse_record followed by
 * write_record, gives the expected form. rewrite_back runs rewritten_answer over the same rows and
 * must give the identical text. Where is_written_record rows claim true, the text must also read
 * back to itself.
 */
#include "control_plane/records.h"

#include <gtest/gtest.h>

#include <string>

namespace qvlt::control_plane {
namespace {

// Reads `body` as T and gives the record written back, or "error: " and the reader's message.
template <class T>
std::string read_back(std::string const& body)
{
    // Builds the expected text of a row. A successful read is compared through the writer's
    // compact, declared-order text, so two records count as equal exactly when their written forms
    // are.
    auto record = parse_record<T>(body);
    if (!record)
        return "error: " + record.error_text();
    return write_record(*record);
}

// Six DeviceConfig members in declared order. Rows add members by cutting off its closing brace
// with substr(0, size - 1) and appending the rest.
std::string const config_json = R"({"device_id":"d1","assigned_ip":"10.0.0.2/32","server_public_key":"PK","endpoint":"e:51820",)"
                                R"("allowed_ips":"0.0.0.0/0","dns":"1.1.1.1"})";
// What config_json reads back as: every member the body leaves out is written as null, in its
// declared place.
std::string const config_written =
    R"({"device_id":"d1","assigned_ip":"10.0.0.2/32","server_public_key":"PK","endpoint":"e:51820",)"
    R"("endpoint_candidates":null,"edge_candidates":null,"allowed_ips":"0.0.0.0/0","dns":"1.1.1.1",)"
    R"("mtu":null,"persistent_keepalive":null,"config_token":null,"config_token_expires_at":null})";

TEST(RecordReader, FailsWithTheReadersMessage)
{
    struct Case {
        char const* why;
        char const* body;
        char const* error;
    };
    Case const cases[] = {
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"white space only", " \n\t", "EOF while parsing a value at line 2 column 1"},
        {"not JSON", "hello", "expected value at line 1 column 1"},
        {"broken object", R"({"status":"ok")", "EOF while parsing an object at line 1 column 14"},
        {"record as a string", R"("ok")", "invalid type: string \"ok\", expected struct HealthResponse at line 1 column 4"},
        {"record as an integer", "5", "invalid type: integer `5`, expected struct HealthResponse at line 1 column 1"},
        {"record as a float", "5.5", "invalid type: floating point `5.5`, expected struct HealthResponse at line 1 column 3"},
        {"record as a boolean", "true", "invalid type: boolean `true`, expected struct HealthResponse at line 1 column 4"},
        {"record as null", "null", "invalid type: null, expected struct HealthResponse at line 1 column 4"},
        {"declared key twice", R"({"status":"a","status":"ok"})", "duplicate field `status` at line 1 column 23"},
        {"missing required field", "{}", "missing field `status` at line 1 column 2"},
        {"key differing only in case is undeclared", R"({"Status":"ok"})", "missing field `status` at line 1 column 15"},
        {"key with a surrounding space is undeclared", R"({" status":"ok"})", "missing field `status` at line 1 column 16"},
        {"empty array", "[]", "invalid length 0, expected struct HealthResponse with 1 element at line 1 column 2"},
        {"array with too many elements", R"(["ok","x"])", "trailing characters at line 1 column 6"},
        {"array with a trailing comma", R"(["ok", ])", "trailing comma at line 1 column 8"},
        {"second value after the answer", R"({"status":"ok"} {})", "trailing characters at line 1 column 17"},
        {"other character after the answer", R"({"status":"ok"}x)", "trailing characters at line 1 column 16"},
        {"wrong kind for a text", R"({"status":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
        {"null for a required text", R"({"status":null})", "invalid type: null, expected a string at line 1 column 14"},
        {"trailing comma in an object", R"({"status":"ok",})", "trailing comma at line 1 column 16"},
        {"syntax error inside a skipped value", R"({"x":[1,2,}],"status":"ok"})", "expected value at line 1 column 11"},
        {"unterminated skipped string", R"({"x":"abc)", "EOF while parsing a string at line 1 column 9"},
        {"lone surrogate escape", R"({"status":"\ud800"})", "unpaired surrogate in hex escape at line 1 column 17"},
        {"lone low surrogate escape", R"({"status":"\udc00x"})", "unpaired surrogate in hex escape at line 1 column 17"},
        {"raw control character in a string", "{\"status\":\"a\nb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"invalid escape", R"({"status":"\q"})", "invalid escape at line 1 column 13"},
        {"invalid UTF-8 in a string", "{\"status\":\"\xff\"}", "invalid unicode code point at line 1 column 12"},
        {"escaped and plain forms of one key are the same key", R"({"status":"a","st\u0061tus":"b"})",
         "duplicate field `status` at line 1 column 28"},
        {"key not a string", R"({status:"ok"})", "key must be a string at line 1 column 2"},
        {"missing colon", R"({"status" "ok"})", "expected `:` at line 1 column 11"},
        {"missing comma", R"({"status":"ok" "x":1})", "expected `,` or `}` at line 1 column 16"},
        {"bad literal", R"({"x":nul,"status":"ok"})", "expected ident at line 1 column 9"},
        {"leading zero", R"({"x":01,"status":"ok"})", "expected `,` or `}` at line 1 column 7"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // The whole message, position included, must match, so any change in where the reader
        // reports a fault fails here.
        EXPECT_EQ(read_back<HealthResponse>(c.body), std::string("error: ") + c.error);
    }
}

TEST(RecordReader, ReadsIntegersByTheirRawText)
{
    struct Case {
        char const* why;
        char const* mtu;
        char const* want;
    };
    // The value goes into PairingStartResponse's "interval", a 32-bit integer. 2147483647 and
    // -2147483648 fit, and one step beyond either is refused as a value. Past 64 bits, or with a
    // fraction, an exponent or a minus zero, a number counts as floating point.
    // -9223372036854775809 shows as its nearest double, -9223372036854775808.0, and 1e-400
    // underflows to 0.0.
    Case const cases[] = {
        {"largest", "2147483647", "2147483647"},
        {"smallest", "-2147483648", "-2147483648"},
        {"zero", "0", "0"},
        {"above the range", "2147483648", "error: invalid value: integer `2147483648`, expected i32"},
        {"below the range", "-2147483649", "error: invalid value: integer `-2147483649`, expected i32"},
        {"beyond 64 bits counts as floating point", "18446744073709551616",
         "error: invalid type: floating point `18446744073709551616.0`, expected i32"},
        {"largest 64-bit value is still an integer", "18446744073709551615",
         "error: invalid value: integer `18446744073709551615`, expected i32"},
        {"below 64 bits counts as floating point", "-9223372036854775809",
         "error: invalid type: floating point `-9223372036854775808.0`, expected i32"},
        {"fraction", "1420.0", "error: invalid type: floating point `1420.0`, expected i32"},
        {"exponent", "1.42e3", "error: invalid type: floating point `1420.0`, expected i32"},
        {"plain exponent", "1e2", "error: invalid type: floating point `100.0`, expected i32"},
        {"upper-case exponent", "1E2", "error: invalid type: floating point `100.0`, expected i32"},
        {"minus zero", "-0", "error: invalid type: floating point `-0.0`, expected i32"},
        {"number in a string", R"("1420")", "error: invalid type: string \"1420\", expected i32"},
        {"boolean", "true", "error: invalid type: boolean `true`, expected i32"},
        {"null is absent for an optional field", "null", "null"},
        {"minus without digits", "-x", "error: invalid number"},
        {"fraction without digits", "1.x", "error: invalid number"},
        {"huge exponent", "1e999", "error: number out of range"},
        {"tiny exponent reads as zero", "1e-400", "error: invalid type: floating point `0.0`, expected i32"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // The other three members are filled, so only the value under test decides the answer.
        std::string body = R"({"device_code":"d","user_code":"u","expires_at":"t","interval":)" + std::string(c.mtu) + "}";
        std::string got = read_back<PairingStartResponse>(body);
        std::string want = c.want;
        // A row starting with "error: " is compared without its " at line" suffix. For a message
        // that carries no position, rfind gives npos and substr keeps the whole text.
        if (want.rfind("error: ", 0) == 0) {
            // Compare without the position suffix.
            EXPECT_EQ(got.substr(0, got.rfind(" at line ")), want);
        } else {
            // A readable value is written back in place, so "null" stays "null" because the member
            // is optional.
            EXPECT_EQ(got, R"({"device_code":"d","user_code":"u","expires_at":"t","interval":)" + want + "}");
        }
    }
}

TEST(RecordReader, ReadsBooleansOnlyFromLiterals)
{
    struct Case {
        char const* why;
        char const* value;
        char const* want;
    };
    // A boolean member takes only the literals true and false. The quoted "true" and the integers
    // 0 and 1 are refused, and null stands for an absent member.
    Case const cases[] = {
        {"true", "true", "true"},
        {"false", "false", "false"},
        {"string true", R"("true")", "error: invalid type: string \"true\", expected a boolean"},
        {"number one", "1", "error: invalid type: integer `1`, expected a boolean"},
        {"number zero", "0", "error: invalid type: integer `0`, expected a boolean"},
        {"null", "null", "null"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // DownloadItem reads from "available" alone. Every other member is absent and written as
        // null.
        std::string got = read_back<DownloadItem>(std::string(R"({"available":)") + c.value + "}");
        std::string want = c.want;
        if (want.rfind("error: ", 0) == 0)
            EXPECT_EQ(got.substr(0, got.rfind(" at line ")), want);
        else
            EXPECT_EQ(got, R"({"available":)" + want + R"(,"url":null,"version":null,"sha256":null,"notes":null})");
    }
}

TEST(RecordReader, AcceptsWhatTheRulesAllow)
{
    struct Case {
        char const* why;
        std::string body;
        std::string want;
    };
    Case const cases[] = {
        {"white space around the answer", " \t\r\n{\"status\":\"ok\"} \n", R"({"status":"ok"})"},
        {"undeclared keys of any kind are skipped, repeatedly",
         R"({"x":[{"a":[1,2.5e3,-0,null,true,false,"s\"\u00e9"]},{}],"x":{},"status":"ok","y":-1})", R"({"status":"ok"})"},
        {"a skipped number beyond any double is still JSON", R"({"x":[1e999,-1e999],"status":"ok"})", R"({"status":"ok"})"},
        {"escaped key is the declared key", R"({"st\u0061tus":"ok"})", R"({"status":"ok"})"},
        {"empty text is a value", R"({"status":""})", R"({"status":""})"},
        {"texts come back exactly, unicode and escapes", R"({"status":" a\u0000\/\"\\\n\ud83d\ude00é "})",
         "{\"status\":\" a\\u0000/\\\"\\\\\\n\xf0\x9f\x98\x80\xc3\xa9 \"}"},
        {"one-field record from a one-element array", R"([ "ok" ])", R"({"status":"ok"})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(read_back<HealthResponse>(c.body), c.want);
    }
}

TEST(RecordReader, ReadsNestedRecordsListsAndMaps)
{
    struct Case {
        char const* why;
        // A pointer to a read_back instance lets one table mix record types, each row choosing the
        // type it is read as.
        std::string (*read)(std::string const&);
        std::string body;
        std::string want;
    };
    // One unreadable element fails the whole answer. A record whose members are all optional reads
    // from "{}". A duplicate or a bad value is reported before a missing field. A map writes its
    // keys ascending, with the empty key first. A repeated map key replaces the whole earlier
    // value: "w" keeps only {"url":"u3"}, so its signature is null, and "w" sorts before
    // "windows-x86_64".
    Case const cases[] = {
        {"fields in any order, extra keys dropped, nulls written", &read_back<DeviceConfig>,
         R"({"dns":"1.1.1.1","allowed_ips":"0.0.0.0/0","extra":{"a":1},"endpoint":"e:51820","server_public_key":"PK",)"
         R"("assigned_ip":"10.0.0.2/32","device_id":"d1"})",
         config_written},
        {"empty lists are present", &read_back<DeviceConfig>,
         config_json.substr(0, config_json.size() - 1) + R"(,"endpoint_candidates":[],"edge_candidates":[]})",
         R"({"device_id":"d1","assigned_ip":"10.0.0.2/32","server_public_key":"PK","endpoint":"e:51820",)"
         R"("endpoint_candidates":[],"edge_candidates":[],"allowed_ips":"0.0.0.0/0","dns":"1.1.1.1",)"
         R"("mtu":null,"persistent_keepalive":null,"config_token":null,"config_token_expires_at":null})"},
        {"nested record in array form inside an array-form parent", &read_back<DeviceConfig>,
         R"(["d","a","k","e",["x"],[["i",null,"ep","pk"],{"endpoint":"ep2","id":"j"}],"ips","dns",1420,25,"t","x"])",
         R"({"device_id":"d","assigned_ip":"a","server_public_key":"k","endpoint":"e","endpoint_candidates":["x"],)"
         R"("edge_candidates":[{"id":"i","region":null,"endpoint":"ep","public_key":"pk"},)"
         R"({"id":"j","region":null,"endpoint":"ep2","public_key":null}],"allowed_ips":"ips","dns":"dns",)"
         R"("mtu":1420,"persistent_keepalive":25,"config_token":"t","config_token_expires_at":"x"})"},
        {"one unreadable element spoils the whole answer", &read_back<DeviceConfig>,
         config_json.substr(0, config_json.size() - 1) + R"(,"edge_candidates":[{"id":"i"}]})",
         "error: missing field `endpoint` at line 1 column 163"},
        {"null inside a list of text", &read_back<DeviceConfig>,
         config_json.substr(0, config_json.size() - 1) + R"(,"endpoint_candidates":["a",null]})",
         "error: invalid type: null, expected a string at line 1 column 165"},
        {"list given as an object", &read_back<DeviceConfig>,
         config_json.substr(0, config_json.size() - 1) + R"(,"endpoint_candidates":{}})",
         "error: invalid type: map, expected a sequence at line 1 column 156"},
        {"nested record given as a string", &read_back<PortalLoginResponse>,
         R"({"access_token":"a","expires_at":"e","user":"x"})",
         "error: invalid type: string \"x\", expected struct PortalUserProfile at line 1 column 47"},
        {"optional declared key given as null and then again", &read_back<PortalUserProfile>, R"({"email":null,"email":"a@b"})",
         "error: duplicate field `email` at line 1 column 22"},
        {"undeclared key twice is accepted", &read_back<PortalUserProfile>, R"({"x":1,"x":2})", R"({"email":null})"},
        {"nested record null is absent", &read_back<PortalLoginResponse>, R"({"access_token":"a","expires_at":"e","user":null})",
         R"({"access_token":"a","expires_at":"e","user":null})"},
        {"nested array form of the wrong length", &read_back<PortalLoginResponse>,
         R"({"access_token":"a","expires_at":"e","user":[]})",
         "error: invalid length 0, expected struct PortalUserProfile with 1 element at line 1 column 46"},
        {"array form too short", &read_back<RefreshResponse>, R"(["a"])",
         "error: invalid length 1, expected struct RefreshResponse with 2 elements at line 1 column 5"},
        {"empty object for a record with required fields", &read_back<RefreshResponse>, "{}",
         "error: missing field `access_token` at line 1 column 2"},
        {"a duplicate is reported before a missing field", &read_back<RefreshResponse>, R"({"expires_at":"a","expires_at":"b"})",
         "error: duplicate field `expires_at` at line 1 column 31"},
        {"an error inside is reported before a missing field", &read_back<RefreshResponse>, R"({"expires_at":1})",
         "error: invalid type: integer `1`, expected a string at line 1 column 15"},
        {"the example region summary, object form", &read_back<EdgeRegionSummary>,
         R"({"active":2,"junk":[1,[2]],"region":"eu","total":3})",
         R"({"region":"eu","total":3,"active":2,"stale":null,"last_seen":null})"},
        {"the example region summary, array form", &read_back<EdgeRegionSummary>, R"(["eu",3,2,null,null])",
         R"({"region":"eu","total":3,"active":2,"stale":null,"last_seen":null})"},
        {"all-optional record from an empty object", &read_back<EdgeSummaryResponse>, "{}",
         R"({"total":null,"active":null,"stale":null,"regions":null,"generated_at":null,"stale_after":null})"},
        {"map: a repeated key keeps the later value, the empty key is a key", &read_back<ReadyResponse>,
         R"({"status":"ok","checks":{"db":"down","":"e","db":"up"}})", R"({"status":"ok","checks":{"":"e","db":"up"}})"},
        {"map: an empty object is present", &read_back<ReadyResponse>, R"({"status":"ok","checks":{}})",
         R"({"status":"ok","checks":{}})"},
        {"map: a value that is not a string", &read_back<ReadyResponse>, R"({"status":"ok","checks":{"db":null}})",
         "error: invalid type: null, expected a string at line 1 column 34"},
        {"map: not an object", &read_back<ReadyResponse>, R"({"status":"ok","checks":["db"]})",
         "error: invalid type: sequence, expected a map at line 1 column 24"},
        {"map of records, url first then signature", &read_back<UpdateFeedResponse>,
         R"({"platforms":{"windows-x86_64":["u","s"],"w":{"signature":"s2"},"w":{"url":"u3"}}})",
         R"({"version":null,"notes":null,"pub_date":null,"platforms":{"w":{"url":"u3","signature":null},)"
         R"("windows-x86_64":{"url":"u","signature":"s"}}})"},
        {"map of records: a declared key twice inside one value", &read_back<UpdateFeedResponse>,
         R"({"platforms":{"w":{"url":"a","url":"b"}}})", "error: duplicate field `url` at line 1 column 35"},
        {"map of records: null value refused", &read_back<UpdateFeedResponse>, R"({"platforms":{"w":null}})",
         "error: invalid type: null, expected struct UpdatePlatform at line 1 column 22"},
        {"downloads: windows empty object", &read_back<DownloadsResponse>, R"({"windows":{}})",
         R"({"windows":{"available":null,"url":null,"version":null,"sha256":null,"notes":null}})"},
        {"edge list: boolean stale required", &read_back<EdgeListResponse>,
         R"({"edges":[{"id":"1","name":"n","region":"r","public_ip":"p","endpoint":"e","status":"s",)"
         R"("created_at":"c","last_seen":"l"}],"generated_at":"g","stale_after":"s"})",
         "error: missing field `stale` at line 1 column 121"},
        {"announcements: bare array is not the record", &read_back<AnnouncementsResponse>,
         R"([{"id":"1","title":"t","message":"m"}])", "error: invalid type: map, expected a sequence at line 1 column 1"},
        {"pairing token with nested user", &read_back<PairingTokenResponse>,
         R"({"status":"approved","user":{"email":"a@b"},"access_token":"t"})",
         R"({"status":"approved","token_type":null,"access_token":"t","expires_at":null,"user":{"email":"a@b"}})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.read(c.body), c.want);
    }
}

// A skipped value is checked for syntax only: an escape of a lone surrogate is well-formed JSON,
// even where a declared text refuses it.
TEST(RecordReader, ChecksSkippedValuesForSyntaxOnly)
{
    struct Case {
        char const* why;
        std::string (*read)(std::string const&);
        std::string body;
        std::string want;
    };
    Case const cases[] = {
        {"lone high surrogate in an undeclared member", &read_back<HealthResponse>, R"({"note":"\ud83d","status":"ok"})",
         R"({"status":"ok"})"},
        {"lone low surrogate in an undeclared member", &read_back<HealthResponse>, R"({"status":"ok","note":"x\udc00y"})",
         R"({"status":"ok"})"},
        {"high surrogate followed by a non-surrogate escape", &read_back<HealthResponse>,
         R"({"note":"\ud83d\u0041","status":"ok"})", R"({"status":"ok"})"},
        {"two high surrogates", &read_back<HealthResponse>, R"({"note":"\ud83d\ud83d","status":"ok"})", R"({"status":"ok"})"},
        {"high surrogate followed by another escape", &read_back<HealthResponse>, R"({"note":"\ud83d\n","status":"ok"})",
         R"({"status":"ok"})"},
        {"deep inside a skipped value, keys and values", &read_back<HealthResponse>,
         R"({"x":[{"\udfff":["\ud800",{"k":"\udbff\udbff"}]}],"status":"ok"})", R"({"status":"ok"})"},
        {"as the key of an undeclared member", &read_back<HealthResponse>, R"({"status\ud800":1,"status":"ok"})",
         R"({"status":"ok"})"},
        {"a key with a lone surrogate is not a declared key", &read_back<HealthResponse>, R"({"status\udc00":"ok"})",
         "error: missing field `status` at line 1 column 21"},
        {"a key with a lone surrogate then a valid pair", &read_back<HealthResponse>, R"({"\ud800\ud83d\ude00":1,"status":"ok"})",
         R"({"status":"ok"})"},
        {"undeclared member of a nested record", &read_back<DeviceConfig>,
         config_json.substr(0, config_json.size() - 1) + R"(,"edge_candidates":[{"id":"i","endpoint":"e","note":"\ud83d"}]})",
         R"({"device_id":"d1","assigned_ip":"10.0.0.2/32","server_public_key":"PK","endpoint":"e:51820",)"
         R"("endpoint_candidates":null,"edge_candidates":[{"id":"i","region":null,"endpoint":"e","public_key":null}],)"
         R"("allowed_ips":"0.0.0.0/0","dns":"1.1.1.1","mtu":null,"persistent_keepalive":null,"config_token":null,)"
         R"("config_token_expires_at":null})"},
        {"a declared text keeps refusing it", &read_back<HealthResponse>, R"({"note":"\ud83d","status":"\ud83d"})",
         "error: unpaired surrogate in hex escape at line 1 column 33"},
        {"a declared text of a nested record keeps refusing it", &read_back<PortalLoginResponse>,
         R"({"access_token":"a","expires_at":"e","user":{"email":"\udc00"}})",
         "error: unpaired surrogate in hex escape at line 1 column 60"},
        {"a map's key keeps refusing it", &read_back<ReadyResponse>, R"({"status":"ok","checks":{"\ud800":"up"}})",
         "error: unpaired surrogate in hex escape at line 1 column 32"},
        {"a map's value keeps refusing it", &read_back<ReadyResponse>, R"({"status":"ok","checks":{"db":"\ud800"}})",
         "error: unpaired surrogate in hex escape at line 1 column 37"},
        {"a skipped string still needs a known escape", &read_back<HealthResponse>, R"({"note":"\ud83g","status":"ok"})",
         "error: invalid escape at line 1 column 15"},
        {"a skipped escape cut short by the string's end", &read_back<HealthResponse>, R"({"note":"\ud8"})",
         "error: invalid escape at line 1 column 14"},
        {"a skipped string still refuses a raw control character", &read_back<HealthResponse>,
         "{\"note\":\"\x01\",\"status\":\"ok\"}",
         "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
        {"a skipped string still refuses bytes that are not UTF-8", &read_back<HealthResponse>,
         "{\"note\":[\"\xc0\x80\"],\"status\":\"ok\"}", "error: invalid unicode code point at line 1 column 11"},
        {"a skipped key still needs a known escape", &read_back<HealthResponse>, R"({"x":{"\q":1},"status":"ok"})",
         "error: invalid escape at line 1 column 9"},
        {"a skipped string cut short", &read_back<HealthResponse>, R"({"x":["\u00)",
         "error: EOF while parsing a string at line 1 column 11"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.read(c.body), c.want);
    }
}

TEST(RecordReader, RefusesANulByte)
{
    // The length is given so the NUL is kept; a string built from the literal alone would stop
    // before it. Here the NUL is the 16th byte, after a complete answer, so it is a trailing
    // character.
    EXPECT_EQ(read_back<HealthResponse>(std::string("{\"status\":\"ok\"}\0", 16)),
              "error: trailing characters at line 1 column 16");
    // Inside the object the NUL stands where a value must start, at column 6.
    EXPECT_EQ(read_back<HealthResponse>(std::string("{\"x\":\0}", 7)), "error: expected value at line 1 column 6");
}

TEST(RecordReader, SkipsDeepNestingWithoutRecursion)
{
    // The skipped value is 200000 arrays deep, and after it the reader must still find "status".
    std::string deep = R"({"x":)" + std::string(200000, '[') + std::string(200000, ']') + R"(,"status":"ok"})";
    EXPECT_EQ(read_back<HealthResponse>(deep), R"({"status":"ok"})");
    // Without closing brackets the text ends inside the value. Column 200005 is the 5 bytes of
    // {"x": plus the 200000 brackets.
    std::string unclosed = R"({"x":)" + std::string(200000, '[');
    EXPECT_EQ(read_back<HealthResponse>(unclosed), "error: EOF while parsing a value at line 1 column 200005");
}

// parse(write(parse(x))) == parse(x), compared through the written form.
TEST(RecordReader, WritingThenReadingGivesTheSameRecord)
{
    std::string const bodies[] = {
        config_json,
        R"(["d","a","k","e",["x","y"],[["i","r","ep","pk"]],"ips","dns",-2147483648,2147483647,"t\u0001","x\"y"])",
        R"({"device_id":"\u00e9\ud83d\ude00","assigned_ip":"","server_public_key":"\\","endpoint":"\t",)"
        R"("allowed_ips":"a","dns":"b","edge_candidates":[],"endpoint_candidates":null})",
    };
    for (auto const& body : bodies) {
        SCOPED_TRACE(body);
        auto first = parse_record<DeviceConfig>(body);
        ASSERT_TRUE(first) << first.error_text();
        std::string const written = write_record(*first);
        auto second = parse_record<DeviceConfig>(written);
        ASSERT_TRUE(second) << second.error_text();
        EXPECT_EQ(write_record(*second), written);
        // The JSON value that record_json builds must print, through to_text, to the same text as
        // write_record.
        EXPECT_EQ(to_text(record_json(*second)), written);
    }
}

// The reader looks for the byte that ends a string's plain run several bytes at a time: put each
// kind of such byte at every offset of a word, with the text ending at every distance after it.
TEST(RecordReader, FindsTheEndOfAPlainRunWhereverItFalls)
{
    struct Kind {
        char const* why;
        std::string bytes; // as written in the body
        std::string written; // as written back, or empty for a refused one
        char const* error; // the reader's message, before the position
    };
    // A raw tab counts as a control and is refused. DEL passes unescaped, so it must not be taken
    // for a stop.
    Kind const kinds[] = {
        {"the closing quote", "", "", nullptr},
        {"an escape", "\\n", "\\n", nullptr},
        {"an escaped quote", "\\\"", "\\\"", nullptr},
        {"a two-byte character", "\xc3\xa9", "\xc3\xa9", nullptr},
        {"a four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", nullptr},
        {"a raw control", "\x01", "", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"a raw tab", "\t", "", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"a byte that begins no character", "\xff", "", "invalid unicode code point"},
        {"DEL, which is plain", "\x7f", "\x7f", nullptr},
        // A stop already dealt with must not make the byte after it look like one: '"' + 1 is
        // '#', '\\' + 1 is ']'.
        {"an escaped quote, then '#'", "\\\"#", "\\\"#", nullptr},
        {"an escaped backslash, then ']'", "\\\\]", "\\\\]", nullptr},
        {"an escaped backslash, then ']' and a quote", "\\\\]\\\"", "\\\\]\\\"", nullptr},
    };
    for (auto const& kind : kinds) {
        // Each kind goes after 0 to 18 bytes of 'a' and before 0 to 10 bytes of 'b', which makes
        // 209 bodies per kind. The declared body opens with the 11 bytes {"status":", so a refused
        // byte after 3 'a's is reported at column 15 (12 + before). The skipped form's prefix
        // {"x":" is 6 bytes, giving column 7 + before.
        for (std::size_t before = 0; before < 19; ++before) {
            for (std::size_t after = 0; after < 11; ++after) {
                SCOPED_TRACE(std::string(kind.why) + ", " + std::to_string(before) + " bytes before, " + std::to_string(after) +
                             " after");
                std::string const head(before, 'a'), tail(after, 'b');
                std::string const body = R"({"status":")" + head + kind.bytes + tail + R"("})";
                std::string const want = kind.error ? "error: " + std::string(kind.error) + " at line 1 column " +
                                                          std::to_string(12 + before)
                                                    : R"({"status":")" + head + kind.written + tail + R"("})";
                // ASSERT_EQ ends the test at the first mismatch, so one broken offset is not
                // reported across thousands of bodies.
                ASSERT_EQ(read_back<HealthResponse>(body), want);
                // The same string skipped, as an undeclared member's value, where only its end matters.
                std::string const skipped = R"({"x":")" + head + kind.bytes + tail + R"(","status":"ok"})";
                ASSERT_EQ(read_back<HealthResponse>(skipped),
                          kind.error ? "error: " + std::string(kind.error) + " at line 1 column " + std::to_string(7 + before)
                                     : std::string(R"({"status":"ok"})"));
            }
        }
    }
}

// Members nearly always arrive in declared order, and the next declared key is tried first
// against the raw text: near misses must still be read as the keys they are.
TEST(RecordReader, ReadsKeysThatNearlyMatchTheNextDeclaredOne)
{
    struct Case {
        char const* why;
        std::string body;
        std::string want;
    };
    // EdgeRegionSummary writes region, total, active, stale and last_seen. After "region" the next
    // key tried is "total": "tota" and "totals" must be skipped as undeclared, while its escaped
    // spelling and a blank or line end before the colon must still read as "total". A repeated key
    // is reported at the colon after it, column 32 for "total" twice.
    Case const cases[] = {
        {"declared order", R"({"region":"r","total":1,"active":2,"stale":3,"last_seen":"l"})",
         R"({"region":"r","total":1,"active":2,"stale":3,"last_seen":"l"})"},
        {"reverse order", R"({"last_seen":"l","stale":3,"active":2,"total":1,"region":"r"})",
         R"({"region":"r","total":1,"active":2,"stale":3,"last_seen":"l"})"},
        {"a prefix of the next key", R"({"region":"r","tota":1})",
         R"({"region":"r","total":null,"active":null,"stale":null,"last_seen":null})"},
        {"the next key and more", R"({"region":"r","totals":1,"total":2})",
         R"({"region":"r","total":2,"active":null,"stale":null,"last_seen":null})"},
        {"the next key escaped", R"({"region":"r","tot\u0061l":1})",
         R"({"region":"r","total":1,"active":null,"stale":null,"last_seen":null})"},
        {"white space before the colon", "{\"region\" :\"r\",\"total\"\n\t:1}",
         R"({"region":"r","total":1,"active":null,"stale":null,"last_seen":null})"},
        {"the next key twice", R"({"region":"r","total":1,"total":2})", "error: duplicate field `total` at line 1 column 32"},
        {"the next key after its escaped form", R"({"region":"r","tot\u0061l":1,"total":2})",
         "error: duplicate field `total` at line 1 column 37"},
        {"the text ends inside the next key", R"({"region":"r","tot)", "error: EOF while parsing a string at line 1 column 18"},
        {"the text ends after the next key", R"({"region":"r","total")",
         "error: EOF while parsing an object at line 1 column 21"},
        {"no colon after the next key", R"({"region":"r","total"1})", "error: expected `:` at line 1 column 22"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(read_back<EdgeRegionSummary>(c.body), c.want);
    }
}

// A list's room is guessed from its first element, and the rest counted once if the guess runs
// out: whatever the sizes, every element is read, in order.
TEST(RecordReader, ReadsListsWhateverTheSizeOfTheirFirstElement)
{
    // The region text holds an escaped quote, brackets, a comma, a brace and an escaped backslash,
    // all inside the string. A count of elements that ignored strings would go wrong on it. The
    // endpoint's length is set per element.
    auto candidate = [](std::size_t i, std::size_t length) {
        // Strings that hold what a quick look at the structure must step over.
        return R"({"id":"e)" + std::to_string(i) + R"(","region":"x\"],{[\\","endpoint":")" + std::string(length, 'p') +
               R"(","public_key":null})";
    };
    struct Case {
        char const* why;
        std::size_t count;
        std::size_t first_length, other_length;
    };
    // The lengths set the first element against the rest. 2000 against 3 bytes of endpoint makes
    // the first far larger, 1 against 300 makes it far smaller, and 60 against 40 makes it a
    // little larger, over lists of up to 5000.
    Case const cases[] = {
        {"one element", 1, 5, 5},
        {"two elements", 2, 5, 5},
        {"elements of one size", 3000, 10, 10},
        {"a first element far longer than the rest", 3000, 2000, 3},
        {"a first element far shorter than the rest", 3000, 1, 300},
        {"a first element a little longer", 5000, 60, 40},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        std::string list;
        for (std::size_t i = 0; i < c.count; ++i)
            list += (i ? "," : "") + candidate(i, i == 0 ? c.first_length : c.other_length);
        std::string const body = R"({"device_id":"d","assigned_ip":"a","server_public_key":"k","endpoint":"e",)"
                                 R"("endpoint_candidates":null,"edge_candidates":[)" +
                                 list +
                                 R"(],"allowed_ips":"i","dns":"n","mtu":null,"persistent_keepalive":null,)"
                                 R"("config_token":null,"config_token_expires_at":null})";
        auto const config = parse_record<DeviceConfig>(body);
        ASSERT_TRUE(config) << config.error_text();
        ASSERT_EQ(config->edge_candidates->size(), c.count);
        // The body is already in the writer's form, with every member in declared order, nulls
        // explicit and no blanks, so the written text must equal it byte for byte.
        EXPECT_EQ(write_record(*config), body) << "written as sent: declared order, compact";
    }
}

TEST(RecordWriter, WritesRequestBodiesAndLists)
{
    EXPECT_EQ(write_record(RegisterDeviceRequest{"a@b", "pc", "windows", "PK"}),
              R"({"email":"a@b","name":"pc","platform":"windows","public_key":"PK"})");
    EXPECT_EQ(write_record(PortalLoginRequest{"a@b"}), R"({"email":"a@b"})");
    EXPECT_EQ(write_record(PairingStartRequest{"pc", "windows"}), R"({"device_name":"pc","device_platform":"windows"})");
    // An empty list writes as "[]", and so does records_json printed through to_text.
    EXPECT_EQ(write_records({}), "[]");
    EXPECT_EQ(write_records({Announcement{"1", "t", "m", "warn", std::nullopt, std::nullopt}}),
              R"([{"id":"1","title":"t","message":"m","level":"warn","starts_at":null,"ends_at":null}])");
    EXPECT_EQ(to_text(records_json({})), "[]");
    EXPECT_EQ(write_record(HealthCheckResult{"ok", "error", std::nullopt}), R"({"health":"ok","ready":"error","checks":null})");
    EXPECT_EQ(write_record(HealthResponse{"\x7f\x1f"}), "{\"status\":\"\x7f\\u001f\"}");
}

// Reads `body` as T by rewritten_answer: its text, or "error: " and the reader's message.
template <class T>
std::string rewrite_back(std::string const& body)
{
    // Mirrors read_back for rewritten_answer, in the same "error: " form, so each row can compare
    // both helpers against one expected text.
    auto answer = rewritten_answer<T>(body);
    if (!answer)
        return "error: " + answer.error_text();
    return answer->text;
}

// rewritten_answer stands in for parse_record and record_answer: each row's answer is the record
// read and written back, or the reader's very error, whatever form the text takes and however much
// of it was overwritten before the fault.
TEST(RewrittenAnswer, IsTheRecordWrittenBackOrTheReadersError)
{
    // One edge in the writer's form. The lambdas below wrap it in a list and replace its six-byte
    // name "Edge 1".
    std::string const item = R"({"id":"e1","name":"Edge 1","region":"r","public_ip":"1.2.3.4","endpoint":"1.2.3.4:51820",)"
                             R"("status":"active","created_at":"c","last_seen":"l","stale":false})";
    auto const list = [](std::string const& items) {
        return R"({"edges":[)" + items + R"(],"generated_at":"g","stale_after":"s"})";
    };
    auto const named = [&](std::string const& name) { return list(std::string(item).replace(item.find("Edge 1"), 6, name)); };
    std::string const written = list(item);
    struct Case {
        char const* why;
        std::string text;
        std::string answer;
    };
    Case const edge_cases[] = {
        {"the writer's own form", written, written},
        {"Python's separators",
         R"({"edges": [{"id": "e1", "name": "Edge 1", "region": "r", "public_ip": "1.2.3.4", "endpoint": "1.2.3.4:51820", )"
         R"("status": "active", "created_at": "c", "last_seen": "l", "stale": false}], "generated_at": "g", "stale_after": "s"})",
         written},
        {"indented, a line end after the text",
         "{\n  \"edges\": [\n    {\n      \"id\": \"e1\",\n      \"name\": \"Edge 1\",\n      \"region\": \"r\",\n"
         "      \"public_ip\": \"1.2.3.4\",\n      \"endpoint\": \"1.2.3.4:51820\",\n      \"status\": \"active\",\n"
         "      \"created_at\": \"c\",\n      \"last_seen\": \"l\",\n      \"stale\": false\n    }\n  ],\n"
         "  \"generated_at\": \"g\",\n  \"stale_after\": \"s\"\n}\n",
         written},
        {"members in another order, the list last",
         R"({"stale_after":"s","generated_at":"g","edges":[{"stale":false,"last_seen":"l","name":"Edge 1","id":"e1",)"
         R"("created_at":"c","status":"active","endpoint":"1.2.3.4:51820","public_ip":"1.2.3.4","region":"r"}]})",
         written},
        {"undeclared members, nested ones included",
         list(std::string(item)
                  .replace(1, 0, R"("tags":[["a"],{}],)")
                  .insert(item.size() + 17, R"(,"extra":{"deep":[1,{"x":[true,null,"\u00e9"]}],"more":{}})")),
         written},
        {"escapes in a name", named(R"(\u00c9dge \"1\"\/\ud83d\ude00\n)"),
         named("\xc3\x89"
               R"(dge \"1\"/)"
               "\xf0\x9f\x98\x80"
               R"(\n)")},
        {"non-ASCII characters in a name",
         named("\xc3\x9cn\xc3\xaf"
               "c\xc3\xb8"
               "d\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"),
         named("\xc3\x9cn\xc3\xaf"
               "c\xc3\xb8"
               "d\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80")},
        {"an edge as an array of its values, longer written than read",
         list(R"(["e1","Edge 1","r","1.2.3.4","1.2.3.4:51820","active","c","l",false])"), written},
        {"a member repeated after members out of order", list(R"({"name":"N","id":"e1","region":"r","name":"M"})"),
         "error: duplicate field `name` at line 1 column 52"},
        {"a fault on a later line, the text before it overwritten", "{\n  \"edges\": [\n    {\"id\": 1}",
         "error: invalid type: integer `1`, expected a string at line 3 column 12"},
        {"a raw line end in a text", "{\"edges\":[],\"generated_at\":\"g\n\"}",
         "error: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"trailing characters after line ends", "{\"edges\":\n\n[],\"generated_at\":\"g\",\"stale_after\":\"s\"}\n\nx",
         "error: trailing characters at line 5 column 1"},
        {"the text cut after a line end", "{\"edges\":[],\"generated_at\":\"g\",\"stale_after\":\"s\"\n",
         "error: EOF while parsing an object at line 2 column 0"},
    };
    for (auto const& c : edge_cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(rewrite_back<EdgeListResponse>(c.text), c.answer);
        EXPECT_EQ(read_back<EdgeListResponse>(c.text), c.answer);
    }

    // Nested records held while members declared ahead of them are still to come, absent optional
    // members written as null, and maps in their own order, a repeated key keeping its later value.
    Case const other_cases[] = {
        {"absent optional members", config_json, config_written},
        {"candidates before the members declared ahead of them",
         R"({"edge_candidates":[{"endpoint":"y","id":"x","extra":[{}]},["i",null,"e","k"]],"dns":"d","mtu":-5,)"
         R"("allowed_ips":"0/0","endpoint":"e","server_public_key":"k","assigned_ip":"a","device_id":"d"})",
         R"({"device_id":"d","assigned_ip":"a","server_public_key":"k","endpoint":"e","endpoint_candidates":null,)"
         R"("edge_candidates":[{"id":"x","region":null,"endpoint":"y","public_key":null},)"
         R"({"id":"i","region":null,"endpoint":"e","public_key":"k"}],"allowed_ips":"0/0","dns":"d","mtu":-5,)"
         R"("persistent_keepalive":null,"config_token":null,"config_token_expires_at":null})"},
    };
    for (auto const& c : other_cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(rewrite_back<DeviceConfig>(c.text), c.answer);
        EXPECT_EQ(read_back<DeviceConfig>(c.text), c.answer);
    }
    // Map keys come out ascending, "a" before "b", and the repeated "b" keeps its later value "3".
    EXPECT_EQ(rewrite_back<ReadyResponse>(R"({"status":"ok","checks":{"b":"2","a":"1","b":"3"}})"),
              R"({"status":"ok","checks":{"a":"1","b":"3"}})");
    // A map of records is written the same way, "a" before "win", with each value's members in
    // declared order. The array ["u",null] reads as a url and an absent signature.
    EXPECT_EQ(
        rewrite_back<UpdateFeedResponse>(R"({"platforms":{"win":{"signature":"s","url":"u"},"a":["u",null]},"version":"1"})"),
        R"({"version":"1","notes":null,"pub_date":null,"platforms":{"a":{"url":"u","signature":null},)"
        R"("win":{"url":"u","signature":"s"}}})");
}

// A record's members in any order, changing from one record to the next: each record reads as in
// declared order, whatever the records before it were like, errors and their positions included.
TEST(RewrittenAnswer, ReadsRecordsWhoseOrderChangesFromOneToTheNext)
{
    // regions wraps items as the only member. summary gives what the whole EdgeSummaryResponse
    // writes back, its other members null.
    auto const regions = [](std::string const& items) { return R"({"regions":[)" + items + "]}"; };
    auto const summary = [](std::string const& items) {
        return R"({"total":null,"active":null,"stale":null,"regions":[)" + items + R"(],"generated_at":null,"stale_after":null})";
    };
    struct Case {
        char const* why;
        std::string text;
        std::string answer;
    };
    Case const region_cases[] = {
        {"a new order in every record",
         regions(R"({"last_seen":"l","stale":3,"active":2,"total":1,"region":"a"},)"
                 R"({"region":"b","total":1,"active":2,"stale":3,"last_seen":"l"},{"total":1,"region":"c","stale":3},)"
                 R"({"stale":3,"region":"d"},{"last_seen":null,"active":-4,"region":"e"},{"region":"f"})"),
         summary(R"({"region":"a","total":1,"active":2,"stale":3,"last_seen":"l"},)"
                 R"({"region":"b","total":1,"active":2,"stale":3,"last_seen":"l"},)"
                 R"({"region":"c","total":1,"active":null,"stale":3,"last_seen":null},)"
                 R"({"region":"d","total":null,"active":null,"stale":3,"last_seen":null},)"
                 R"({"region":"e","total":null,"active":-4,"stale":null,"last_seen":null},)"
                 R"({"region":"f","total":null,"active":null,"stale":null,"last_seen":null})")},
        {"the guessed key twice",
         regions(
             R"({"last_seen":"l","stale":3,"active":2,"total":1,"region":"a"},{"last_seen":"l","last_seen":"m","region":"b"})"),
         "error: duplicate field `last_seen` at line 1 column 103"},
        {"a key again, where the record before had it", regions(R"({"total":1,"region":"a"},{"region":"b","region":"c"})"),
         "error: duplicate field `region` at line 1 column 60"},
        {"a key read before, again where another is guessed",
         regions(R"({"last_seen":"l","stale":3,"active":2,"total":1,"region":"a"},)"
                 R"({"last_seen":"l","stale":3,"active":2,"stale":1,"region":"b"})"),
         "error: duplicate field `stale` at line 1 column 120"},
        {"a prefix of the guessed key", regions(R"({"last_seen":"l","region":"a"},{"last_see":"x","region":"b"})"),
         summary(R"({"region":"a","total":null,"active":null,"stale":null,"last_seen":"l"},)"
                 R"({"region":"b","total":null,"active":null,"stale":null,"last_seen":null})")},
        {"the guessed key and more", regions(R"({"last_seen":"l","region":"a"},{"last_seens":"x","region":"b"})"),
         summary(R"({"region":"a","total":null,"active":null,"stale":null,"last_seen":"l"},)"
                 R"({"region":"b","total":null,"active":null,"stale":null,"last_seen":null})")},
        {"the guessed key escaped, then plain",
         regions(R"({"last_seen":"l","region":"a"},{"last_s\u0065en":"l","last_seen":"m","region":"b"})"),
         "error: duplicate field `last_seen` at line 1 column 77"},
        {"the guessed key with a value of the wrong kind",
         regions(R"({"stale":3,"last_seen":"l","region":"a"},{"stale":3,"last_seen":5,"region":"b"})"),
         "error: invalid type: integer `5`, expected a string at line 1 column 77"},
        {"a required member missing where it was guessed", regions(R"({"total":1,"region":"a"},{"total":1,"active":2})"),
         "error: missing field `region` at line 1 column 59"},
        {"the text ends inside the guessed key", R"({"regions":[{"total":1,"region":"a"},{"total":1,"reg)",
         "error: EOF while parsing a string at line 1 column 52"},
        {"the text ends after the guessed key", R"({"regions":[{"total":1,"region":"a"},{"total":1,"region")",
         "error: EOF while parsing an object at line 1 column 56"},
        {"no colon after the guessed key", regions(R"({"total":1,"region":"a"},{"total":1,"region" "b"})"),
         "error: expected `:` at line 1 column 58"},
        {"a trailing comma after the guessed members", regions(R"({"total":1,"region":"a"},{"total":1,"region":"b",})"),
         "error: trailing comma at line 1 column 62"},
        {"undeclared members among the guessed ones, one holding a declared key",
         regions(R"({"total":1,"x":{"region":"no"},"region":"a"},{"y":[{}],"total":2,"z":1,"region":"b","region2":0})"),
         summary(R"({"region":"a","total":1,"active":null,"stale":null,"last_seen":null},)"
                 R"({"region":"b","total":2,"active":null,"stale":null,"last_seen":null})")},
        {"indented, the fault on a later line",
         "{\n \"regions\": [\n  {\n   \"stale\": 3,\n   \"region\": \"a\"\n  },\n  {\n   \"stale\": 4,\n"
         "   \"region\": 7\n  }\n ]\n}\n",
         "error: invalid type: integer `7`, expected a string at line 9 column 14"},
    };
    for (auto const& c : region_cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(rewrite_back<EdgeSummaryResponse>(c.text), c.answer);
        EXPECT_EQ(read_back<EdgeSummaryResponse>(c.text), c.answer);
    }

    // An edge list in the reverse order, then in declared order, then in another, with a fault in
    // its last edge; and candidates within a configuration, a level deeper than their list's record.
    std::string const declared[] = {"id",     "name",       "region",    "public_ip", "endpoint",
                                    "status", "created_at", "last_seen", "stale"};
    // Builds edge i with its members in the given order, each index naming one declared key and
    // its value. The values are the same whatever the order, so edges differ only in order and
    // number.
    auto const edge = [&](int i, std::initializer_list<int> order) {
        std::string const values[] = {"\"e" + std::to_string(i) + "\"",
                                      "\"Edge " + std::to_string(i) + "\"",
                                      R"("r")",
                                      R"("1.2.3.4")",
                                      R"("1.2.3.4:51820")",
                                      R"("active")",
                                      R"("c")",
                                      R"("l")",
                                      "false"};
        std::string text;
        for (int index : order)
            text += (text.empty() ? "{\"" : ",\"") + declared[index] + "\":" + values[index];
        return text + "}";
    };
    // Three orders: the declared one, its reverse, and one that starts with name, then id, then
    // stale.
    std::initializer_list<int> const reversed = {8, 7, 6, 5, 4, 3, 2, 1, 0}, in_order = {0, 1, 2, 3, 4, 5, 6, 7, 8},
                                     mixed = {1, 0, 8, 2, 3, 4, 5, 6, 7};
    std::string edges;
    std::string written;
    // Six edges: edge 1 in declared order, edges 3 and 4 mixed, and edges 0, 2 and 5 reversed. The
    // expected text writes all six in declared order.
    for (int i = 0; i < 6; ++i) {
        edges += (i ? "," : "") + edge(i, i == 1 ? in_order : i == 3 || i == 4 ? mixed : reversed);
        written += (i ? "," : "") + edge(i, in_order);
    }
    // The list comes last, after the two members that follow it in declared order.
    auto const list = [](std::string const& items) {
        return R"({"stale_after":"s","generated_at":"g","edges":[)" + items + "]}";
    };
    Case const edge_cases[] = {
        {"orders changing from edge to edge", list(edges),
         R"({"edges":[)" + written + R"(],"generated_at":"g","stale_after":"s"})"},
        {"a key repeated in a reversed edge after others",
         list(edges + R"(,{"stale":false,"last_seen":"l","created_at":"c","status":"active","endpoint":"x","public_ip":"p",)"
                      R"("region":"r","name":"n","name":"m","id":"e9"})"),
         "error: duplicate field `name` at line 1 column 1105"},
        {"a value of the wrong kind where the reversed order was guessed", list(edges + R"(,{"stale":"no","last_seen":"l"})"),
         "error: invalid type: string \"no\", expected a boolean at line 1 column 990"},
        {"the last member of the reversed order missing",
         list(edges + R"(,{"stale":false,"last_seen":"l","created_at":"c","status":"active","endpoint":"x","public_ip":"p",)"
                      R"("region":"r","name":"n"})"),
         "error: missing field `id` at line 1 column 1098"},
    };
    for (auto const& c : edge_cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(rewrite_back<EdgeListResponse>(c.text), c.answer);
        EXPECT_EQ(read_back<EdgeListResponse>(c.text), c.answer);
    }
    // The candidates come in four forms: reversed with every member, partial with a null, an
    // array, and one with "endpoint" twice and "public_key" between. The repeat must be caught at
    // column 197, although that candidate's order matches none before it.
    std::string const config =
        R"({"edge_candidates":[{"public_key":"k","endpoint":"y","region":"z","id":"x"},{"public_key":null,"endpoint":"y2","id":"x2"},)"
        R"(["i",null,"e","k"],{"endpoint":"y3","id":"x3","public_key":"k3","endpoint":"y4"}],"dns":"d","allowed_ips":"0/0",)"
        R"("endpoint":"e","server_public_key":"k","assigned_ip":"a","device_id":"d"})";
    EXPECT_EQ(rewrite_back<DeviceConfig>(config), "error: duplicate field `endpoint` at line 1 column 197");
    EXPECT_EQ(read_back<DeviceConfig>(config), "error: duplicate field `endpoint` at line 1 column 197");
}

// A member's name is the same name however it is spelled: a short key's escapes are decoded where
// it is looked up, any other key is read as a text, and both give the reader's errors alike.
TEST(RewrittenAnswer, FindsNamesInAnySpelling)
{
    // Each row's members follow "region":"a" inside one summary record.
    auto const regions = [](std::string const& members) { return R"({"regions":[{"region":"a",)" + members + "}]}"; };
    auto const summary = [](std::string const& members) {
        return R"({"total":null,"active":null,"stale":null,"regions":[{"region":"a",)" + members +
               R"(}],"generated_at":null,"stale_after":null})";
    };
    // What the summary writes when none of a row's keys is a declared name: every member after
    // region is null.
    std::string const none = summary(R"("total":null,"active":null,"stale":null,"last_seen":null)");
    struct Case {
        char const* why;
        std::string text;
        std::string answer;
    };
    Case const cases[] = {
        {"letters escaped", regions(R"("tot\u0061l":1,"l\u0061\u0073t_s\u0065\u0065n":"l")"),
         summary(R"("total":1,"active":null,"stale":null,"last_seen":"l")")},
        {"upper-case hex digits", regions(R"("\u0054otal":1,"act\u0069\u0056e":2,"\u0061ctiv\u0065":3)"),
         summary(R"("total":null,"active":3,"stale":null,"last_seen":null)")},
        {"every letter escaped, the longest declared key",
         regions(R"("\u006c\u0061\u0073\u0074\u005f\u0073\u0065\u0065\u006e":"l")"),
         summary(R"("total":null,"active":null,"stale":null,"last_seen":"l")")},
        {"a declared key and more, escaped", regions(R"("l\u0061st_seen_":"l","last_seen\u0073":"m","\u0061ctivexyzw":2)"), none},
        {"escapes of other characters: no declared key",
         regions(R"("t\u00f6tal":1,"st\/ale":2,"st\"ale":3,"stale\\":4,"st\u0000ale":5,"stale\n":6)"), none},
        {"a lone surrogate: no declared key", regions(R"("tot\ud800al":2)"), none},
        {"escaped, then plain", regions(R"("st\u0061le":2,"stale":3)"), "error: duplicate field `stale` at line 1 column 49"},
        {"no colon after an escaped key", regions(R"("st\u0061le" 2)"), "error: expected `:` at line 1 column 40"},
        {"a bad hex digit", regions(R"("st\u00zzle":2)"), "error: invalid escape at line 1 column 34"},
        {"an unknown escape", regions(R"("st\qle":2)"), "error: invalid escape at line 1 column 31"},
        {"a raw control after an escape", regions("\"st\\u0061\tle\":2"),
         "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 36"},
        {"the text ends inside an escape", R"({"regions":[{"region":"a","st\u00)",
         "error: EOF while parsing a string at line 1 column 33"},
        {"the text ends after an escape", R"({"regions":[{"region":"a","st\u0061)",
         "error: EOF while parsing a string at line 1 column 35"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(rewrite_back<EdgeSummaryResponse>(c.text), c.answer);
        EXPECT_EQ(read_back<EdgeSummaryResponse>(c.text), c.answer);
    }
}

// is_written_record stands in for a read and a write: true only where the record read from the text
// is written back as that very text, which each row checks as well.
TEST(WrittenRecord, IsTrueOnlyWhereTheWriterGivesTheTextBack)
{
    // The same one-edge item as in the rewrite tests, in the writer's form, so list(item + "," +
    // item) is the writer's text of two edges.
    std::string const item = R"({"id":"e1","name":"Edge 1","region":"r","public_ip":"1.2.3.4","endpoint":"1.2.3.4:51820",)"
                             R"("status":"active","created_at":"c","last_seen":"l","stale":false})";
    auto const list = [](std::string const& items) {
        return R"({"edges":[)" + items + R"(],"generated_at":"g","stale_after":"s"})";
    };
    struct Case {
        char const* why;
        std::string text;
        bool written;
    };
    // Anything other than the writer's exact bytes gives false: a blank, a line end, another
    // order, or an undeclared or repeated member. Even an escape the writer itself writes gives
    // false, and so does a non-ASCII character.
    Case const edge_cases[] = {
        {"the local control plane's own form", list(item + "," + item), true},
        {"no edges", list(""), true},
        {"a blank between members", list(item).replace(1, 0, " "), false},
        {"a line end after the text", list(item) + "\n", false},
        {"members out of declared order", R"({"generated_at":"g","edges":[],"stale_after":"s"})", false},
        {"an undeclared member", list(item).insert(list(item).size() - 1, R"(,"x":1)"), false},
        {"a repeated member", list(item).insert(list(item).size() - 1, R"(,"stale_after":"t")"), false},
        {"an escape the writer does not make", list(item).replace(list(item).find("Edge 1"), 6, R"(Edge\u0031)"), false},
        {"an escape the writer does make", list(item).replace(list(item).find("Edge 1"), 6, R"(Edge\n)"), false},
        {"a non-ASCII character", list(item).replace(list(item).find("Edge 1"), 6, "Edge \xc3\xa9"), false},
        {"a record as an array of its values", list(R"(["e1","Edge 1","r","1.2.3.4","1.2.3.4:51820","active","c","l",false])"),
         false},
        {"a required member missing", list(R"({"id":"e1"})"), false},
        {"a trailing comma in the list", list(item + ","), false},
        {"a cut text", list(item).substr(0, 40), false},
        {"a boolean of the wrong case", list(item).replace(list(item).find("false"), 5, "False"), false},
    };
    for (auto const& c : edge_cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(is_written_record<EdgeListResponse>(c.text), c.written);
        // Each true row must also read back to its own text, so both answers are checked to agree.
        if (c.written) {
            EXPECT_EQ(read_back<EdgeListResponse>(c.text), c.text);
        }
    }

    std::string const head = R"({"device_id":"d1","assigned_ip":"a","server_public_key":"k","endpoint":"e",)";
    // Gives every DeviceConfig member, with only the candidates list and mtu varying; the rest are
    // null, as the writer writes them.
    auto const config = [&](std::string const& candidates, std::string const& mtu) {
        return head + R"("endpoint_candidates":)" + candidates + R"(,"edge_candidates":null,"allowed_ips":"0/0","dns":"d",)" +
               R"("mtu":)" + mtu + R"(,"persistent_keepalive":null,"config_token":null,"config_token_expires_at":null})";
    };
    // config_json reads but leaves optional members out, so it is not in the written form. Only
    // the writer's plain decimal form of a 32-bit integer passes.
    Case const config_cases[] = {
        {"every member given, absent ones as null", config(R"(["x","y"])", "1420"), true},
        {"the least 32-bit integer", config("null", "-2147483648"), true},
        {"zero", config("null", "0"), true},
        {"an absent optional member, which the writer gives as null", config_json, false},
        {"an integer past 32 bits", config("null", "2147483648"), false},
        {"a leading zero", config("null", "01"), false},
        {"minus zero, a fraction to the reader", config("null", "-0"), false},
        {"a whole number as a fraction", config("null", "5.0"), false},
        {"an exponent", config("null", "1e2"), false},
    };
    for (auto const& c : config_cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(is_written_record<DeviceConfig>(c.text), c.written);
        if (c.written) {
            EXPECT_EQ(read_back<DeviceConfig>(c.text), c.text);
        }
    }

    // A map is written in ascending key order, each key once.
    Case const map_cases[] = {
        {"keys ascending", R"({"status":"ok","checks":{"a":"1","b":"2"}})", true},
        {"an empty map", R"({"status":"ok","checks":{}})", true},
        {"keys descending", R"({"status":"ok","checks":{"b":"2","a":"1"}})", false},
        {"a key repeated, whose later value the reader keeps", R"({"status":"ok","checks":{"a":"1","a":"2"}})", false},
    };
    for (auto const& c : map_cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(is_written_record<ReadyResponse>(c.text), c.written);
        if (c.written) {
            EXPECT_EQ(read_back<ReadyResponse>(c.text), c.text);
        }
    }
}

} // namespace
} // namespace qvlt::control_plane
