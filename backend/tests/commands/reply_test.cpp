// A body's answer already written as JSON text reaches the reply's receiver as that very text;
// every other value is dumped, including values that look like the marker a written answer once
// travelled in. The receiver is told the outcome, and an answer taken to another thread that is
// dropped there before it has left is kept and handed to its sink again.

#include "commands/command.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qvlt {
namespace {

constexpr std::uint64_t old_marker_subtype = 0x71766c74; // "qvlt"

// What a reply's receiver got for `value`.
std::string resolved(BodyValue value)
{
    std::string got = "<nothing>";
    Reply reply([&](Reply::Answer& answer) { got = (answer.ok() ? "ok " : "err ") + std::string(answer.text()); });
    reply.resolve(std::move(value));
    return got;
}

TEST(Reply, PassesAWrittenAnswerOnAsItIs)
{
    EXPECT_EQ(resolved(JsonText{R"({"b":1,"a":[true,null]})"}), R"(ok {"b":1,"a":[true,null]})");
    EXPECT_EQ(resolved(JsonText{""}), "ok ") << "the text is the body's to get right";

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
        {"the old marker and a text: a value like any other", Json::array({Json::binary({}, old_marker_subtype), "x"}),
         R"(ok [{"bytes":[],"subtype":1903586420},"x"])"},
        {"the marker and a text with a third element", Json::array({Json::binary({}, old_marker_subtype), "x", 1}),
         R"(ok [{"bytes":[],"subtype":1903586420},"x",1])"},
        {"the marker and no text", Json::array({Json::binary({}, old_marker_subtype), 5}),
         R"(ok [{"bytes":[],"subtype":1903586420},5])"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(resolved(c.value), c.text);
    }
}

TEST(Reply, TellsTheSinkItsOutcome)
{
    struct Case {
        char const* why;
        void (*answer)(Reply&);
        Reply::Outcome outcome;
        char const* text;
    };
    Case const cases[] = {
        {"a value", [](Reply& r) { r.resolve(Json(1)); }, Reply::Outcome::Ok, "1"},
        {"an error", [](Reply& r) { r.reject("no such edge"); }, Reply::Outcome::Error, "no such edge"},
        {"an error whose text is the out-of-memory one is still an error",
         [](Reply& r) { r.reject("command failed: out of memory"); }, Reply::Outcome::Error, "command failed: out of memory"},
        {"out of memory", [](Reply& r) { r.reject_out_of_memory(); }, Reply::Outcome::OutOfMemory,
         "command failed: out of memory"},
        {"dropped unanswered", [](Reply& r) { r = Reply(); }, Reply::Outcome::Error, "command was dropped without an answer"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::pair<Reply::Outcome, std::string>> got;
        Reply reply([&](Reply::Answer& answer) { got.emplace_back(answer.outcome(), std::string(answer.text())); });
        c.answer(reply);
        reply = Reply();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, c.outcome);
        EXPECT_EQ(got[0].second, c.text);
    }
}

TEST(Reply, AnAnswerTakenToAnotherThreadAndDroppedThereIsKept)
{
    // A shell's sink takes the answer on to its UI thread; what happens there decides.
    struct Case {
        char const* why;
        bool sent; // the UI thread's send worked
        int calls; // of the sink, the retry included
        std::size_t delivered;
    };
    Case const cases[] = {
        {"sent on the other thread: delivered, not kept", true, 1, 1},
        {"dropped there unsent (its string ran out of memory): kept, and the retry goes the same way", false, 2, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        std::optional<Reply::Answer> taken;
        int calls = 0;
        std::vector<std::string> delivered;
        Reply reply([&](Reply::Answer& answer) {
            ++calls;
            taken.emplace(std::move(answer));
        });
        reply.resolve(Json("w"));
        ASSERT_TRUE(taken);
        if (c.sent) {
            delivered.emplace_back(taken->text());
            taken->delivered();
        }
        taken.reset();
        EXPECT_EQ(answers_kept(), !c.sent);
        deliver_kept_answers();
        if (taken) { // the retry's hop
            delivered.emplace_back(taken->text());
            taken->delivered();
            taken.reset();
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(delivered, std::vector<std::string>(c.delivered, "\"w\""));
        EXPECT_FALSE(answers_kept());
    }
}

} // namespace
} // namespace qvlt
