// A body's answer already written as JSON text reaches the reply's receiver as that very text;
// every other value is dumped, including values that look like a written answer but that page
// JSON could make.

#include "commands/command.h"

#include <gtest/gtest.h>

#include <string>

namespace qvlt {
namespace {

// What a reply's receiver got for `value`.
std::string resolved(Json const& value)
{
    std::string got = "<nothing>";
    Reply reply([&](bool ok, std::string const& text) { got = (ok ? "ok " : "err ") + text; });
    reply.resolve(value);
    return got;
}

TEST(Reply, PassesAWrittenAnswerOnAsItIs)
{
    EXPECT_EQ(resolved(written_json(R"({"b":1,"a":[true,null]})")), R"(ok {"b":1,"a":[true,null]})");
    EXPECT_EQ(resolved(written_json("")), "ok ") << "the text is the body's to get right";

    struct Case {
        char const* why;
        Json value;
        char const* text;
    };
    Case const cases[] = {
        {"a string", "x", R"(ok "x")"},
        {"a pair of two strings", Json::array({"a", "b"}), R"(ok ["a","b"])"},
        {"what page JSON makes of a binary value", Json::parse(R"([{"bytes":[],"subtype":1903586420},"x"])"),
         R"(ok [{"bytes":[],"subtype":1903586420},"x"])"},
        {"a binary marker of another subtype", Json::array({Json::binary({}, 7), "x"}), R"(ok [{"bytes":[],"subtype":7},"x"])"},
        {"a binary marker without a subtype", Json::array({Json::binary({}), "x"}), R"(ok [{"bytes":[],"subtype":null},"x"])"},
        {"the marker and a text with a third element", Json::array({Json::binary({}, written_json_subtype), "x", 1}),
         R"(ok [{"bytes":[],"subtype":1903586420},"x",1])"},
        {"the marker and no text", Json::array({Json::binary({}, written_json_subtype), 5}),
         R"(ok [{"bytes":[],"subtype":1903586420},5])"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(resolved(c.value), c.text);
    }
}

} // namespace
} // namespace qvlt
