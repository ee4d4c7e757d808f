/*
 * Checks how one request line is split. `split_request` reads the top-level `id`, the text `cmd`
 * and whether `bytes` is present, and keeps `args` as its raw text for a later parse. When the
 * line is no request, it gives a refusal reason and still reports the id wherever it can be read.
 * `plain_id` reads only the line's own top-level `id`, and only when it is a short integer or a
 * short printable-ASCII string without escapes. The tests compare ids through `to_text`, which
 * renders them as JSON text.
 */
#include "shell/request_line.h"

#include <gtest/gtest.h>

#include <string>

using namespace qvlt;

TEST(SplitRequest, FindsTheMembersAndLeavesTheArgumentsAsText)
{
    // 100,000 opening brackets followed by as many closing ones, so a splitter that recursed per
    // level would exhaust the stack.
    std::string const deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        char const* why;
        std::string line;
        char const* id; // as JSON text
        char const* cmd;
        // The exact slice of the line that holds the arguments, blanks inside kept. It is empty
        // when the line has no `args` member.
        std::string args;
        // Only whether a `bytes` member exists; its content never appears in `args`.
        bool bytes;
    };
    // Keys and `cmd` are matched after their escapes are decoded, as the escaped-keys row shows.
    // Argument text is not validated here, so `5` and the bad literal `tru` both come through as
    // text.
    Case const cases[] = {
        {"the plain form", R"({"id":1,"cmd":"get_app_version","args":{"a":1}})", "1", "get_app_version", R"({"a":1})", false},
        {"no id and no arguments", R"({"cmd":"c"})", "null", "c", "", false},
        {"brackets, commas and an escaped quote inside a string of the arguments", R"({"cmd":"c","args":{"s":"}],\"{"}})", "null",
         "c", R"({"s":"}],\"{"})", false},
        {"arguments nested 100,000 deep are stepped over without recursion", R"({"cmd":"c","args":)" + deep + "}", "null", "c",
         deep, false},
        {"members in another order, blanks around and inside", R"(  { "args" : [ 1 , 2 ] , "cmd" : "c" , "id" : "seven" }  )",
         R"("seven")", "c", "[ 1 , 2 ]", false},
        {"arguments that are no object are left for the dispatcher", R"({"cmd":"c","args":5})", "null", "c", "5", false},
        {"escaped keys", R"({"\u0069d":8,"c\u006dd":"x"})", "8", "x", "", false},
        {"an escaped name", R"({"cmd":"get\u005fapp"})", "null", "get_app", "", false},
        {"an escaped backslash at a string's end", R"({"cmd":"c\\"})", "null", "c\\", "", false},
        {"a bytes member", R"({"cmd":"c","bytes":[1,2]})", "null", "c", "", true},
        {"UTF-8 beyond ASCII, a byte order mark inside a string included",
         "{\"cmd\":\"caf\xC3\xA9\xEF\xBB\xBF\xF0\x9F\x94\x91\"}", "null", "caf\xC3\xA9\xEF\xBB\xBF\xF0\x9F\x94\x91", "", false},
        {"arguments that are not JSON are still split: they are parsed later", R"({"cmd":"c","args":{"a":tru}})", "null", "c",
         R"({"a":tru})", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto const request = split_request(c.line);
        // An empty refusal means the line was accepted as a request.
        EXPECT_EQ(request.refusal, "");
        // A missing id renders as `null`, and a string id keeps its quotes.
        EXPECT_EQ(to_text(request.id), c.id);
        EXPECT_EQ(request.cmd, c.cmd);
        EXPECT_EQ(request.args, c.args);
        EXPECT_EQ(request.bytes, c.bytes);
    }
}

TEST(SplitRequest, RefusesALineThatIsNoRequestWithItsReason)
{
    char const* const not_json = "the line is not JSON";
    char const* const not_object = "the line is not a JSON object";
    char const* const no_cmd = "the line has no text `cmd`";
    struct Case {
        char const* why;
        std::string line;
        char const* refusal;
        char const* id; // kept for the refusal's answer, as JSON text
    };
    // A line that parses as JSON but is not an object is told apart from one that is not JSON at
    // all. Any malformed member, even one outside `cmd` and `args`, refuses the whole line as not
    // JSON.
    Case const cases[] = {
        {"an array", "[1,2]", not_object, "null"},
        {"a JSON text that is no object", R"("text")", not_object, "null"},
        {"not JSON at all", "not json", not_json, "null"},
        {"empty", "", not_json, "null"},
        {"no cmd", R"({"id":4,"args":{}})", no_cmd, "4"},
        {"an empty object", "{}", no_cmd, "null"},
        {"cmd not a text", R"({"id":5,"cmd":5})", no_cmd, "5"},
        {"cmd a text with a bad escape", R"({"id":5,"cmd":"a\x"})", not_json, "5"},
        {"cut short inside the arguments", R"({"id":6,"cmd":"c","args":{})", not_json, "6"},
        {"cut short inside a string", R"({"id":6,"cmd":"c)", not_json, "6"},
        {"text after the object", R"({"id":7,"cmd":"c"} x)", not_json, "7"},
        {"no colon after a key", R"({"cmd" "c"})", not_json, "null"},
        {"a comma before the closing brace", R"({"cmd":"c",})", not_json, "null"},
        {"a key that is no string", R"({cmd:"c"})", not_json, "null"},
        {"a member without a value", R"({"id":,"cmd":"c"})", not_json, "null"},
        {"another member that is not JSON", R"({"id":9,"cmd":"c","extra":tru})", not_json, "9"},
        {"an id beyond a double cannot be read, and the line is no JSON for the bridge",
         R"({"id":1)" + std::string(400, '0') + R"(,"cmd":"c"})", not_json, "null"},
        {"a byte order mark before a request, whose id is still read",
         "\xEF\xBB\xBF"
         R"({"id":3,"cmd":"c"})",
         "the line starts with a byte order mark", "3"},
        {"a byte order mark before an array", "\xEF\xBB\xBF[1]", "the line starts with a byte order mark", "null"},
        {"a byte order mark and invalid UTF-8: the mark comes first", "\xEF\xBB\xBF{\"cmd\":\"\xFF\"}",
         "the line starts with a byte order mark", "null"},
        {"a byte that starts no sequence, in the name", "{\"id\":4,\"cmd\":\"c\xFF\"}", "the line holds invalid UTF-8 at byte 17",
         "4"},
        {"a sequence cut short, in another member", "{\"id\":4,\"cmd\":\"c\",\"x\":\"\xC3\"}",
         "the line holds invalid UTF-8 at byte 24", "4"},
        {"an overlong form, in the arguments", "{\"cmd\":\"c\",\"args\":{\"a\":\"\xC0\xAF\"}}",
         "the line holds invalid UTF-8 at byte 25", "null"},
        {"a surrogate, in the id", "{\"id\":\"\xED\xA0\x80\",\"cmd\":\"c\"}", "the line holds invalid UTF-8 at byte 8", "null"},
        {"a byte from 0x80 up outside any string", "{\"id\":1,\"cmd\":\"c\"}\x80", "the line holds invalid UTF-8 at byte 19",
         "1"},
        {"the first of two bad bytes is named", "{\"cmd\":\"\xFE\xFF\"}", "the line holds invalid UTF-8 at byte 9", "null"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto const request = split_request(c.line);
        EXPECT_EQ(request.refusal, c.refusal);
        EXPECT_EQ(to_text(request.id), c.id);
    }
}

TEST(PlainId, GivesTheTopLevelIdOnlyWhenItNeedsNoMemoryToCarry)
{
    struct Case {
        char const* why;
        std::string line;
        char const* id;
    };
    // The number limit is fifteen digits. A sixteen-digit integer is refused because it may not
    // survive a double. A string id of 63 letters, 65 characters with its quotes, already gives no
    // plain id.
    Case const cases[] = {
        {"an integer", R"({"id":12,"cmd":"x"})", "12"},
        {"a negative integer", R"({"id":-3,"cmd":"x"})", "-3"},
        {"a string of printable ASCII", R"({"id":"ab c","cmd":"x"})", R"("ab c")"},
        {"after other members, the arguments included", R"({"cmd":"x","args":{"a":[1,"}"]},"id":7})", "7"},
        {"the line cut short after the id: the answer can still name it", R"({"id":5,"cmd":"x","args":{"a)", "5"},
        {"fifteen digits", R"({"id":123456789012345})", "123456789012345"},
        {"sixteen digits may not survive a double", R"({"id":1234567890123456})", ""},
        {"a fraction", R"({"id":1.5})", ""},
        {"an exponent", R"({"id":1e3})", ""},
        {"a string with an escape", R"({"id":"a\"b"})", ""},
        {"a string with a byte beyond ASCII", "{\"id\":\"caf\xC3\xA9\"}", ""},
        {"a string longer than 64 characters", R"({"id":")" + std::string(63, 'a') + R"("})", ""},
        {"an id inside the arguments is not the line's", R"({"args":{"id":5},"cmd":"x"})", ""},
        {"an escaped key is not plain", R"({"\u0069d":5})", ""},
        {"the line cut short before the id", R"({"cmd":"x","args":{)", ""},
        {"an object id", R"({"id":{"a":1}})", ""},
        {"not an object", "[1]", ""},
    };
    // An empty result means no plain id. Unlike `split_request`, `plain_id` does not match an
    // escaped key, and it does read an id that comes before the point where a line is cut short.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(plain_id(c.line), c.id);
    }
}
