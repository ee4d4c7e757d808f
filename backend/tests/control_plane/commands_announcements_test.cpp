// fetch_announcements: any answer of the service gives a list; only transport failures fail.

#include "support/command_fixture.h"

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// Builds the text handed to f.fault: a JSON object naming the status and body the service is to
// answer with next.
std::string fault_with(int status, std::string const& body) { return to_text(Json{{"status", status}, {"body", body}}); }

// A minimal announcement with only id, title and message; the answer writes the absent level,
// starts_at and ends_at as null.
std::string item(char const* id) { return std::string(R"({"id":")") + id + R"(","title":"T","message":"M"})"; }

} // namespace

TEST(FetchAnnouncements, AnswersAnEmptyListForABlankBaseWithoutSending)
{
    CommandFixture f;
    // Each of these bases is empty once trimmed and stripped: "\t/ \n" trims to "/" and then
    // strips to "".
    for (auto const* base : {"", "  ", "//", "\t/ \n"})
        EXPECT_EQ(f.call("fetch_announcements", args({{"base_url", base}})), ok("[]")) << base;
    EXPECT_TRUE(f.requests().empty());
}

// The status never decides the result; only whether the body reads as the announcements record
// does. One bad element empties the whole list, and undeclared members are dropped. A lone
// surrogate escape is skipped inside an undeclared member but spoils a declared field.
TEST(FetchAnnouncements, IgnoresTheStatusAndAnswersTheListOrNothing)
{
    CommandFixture f;
    struct Case {
        char const* why;
        std::string fault;
        char const* answer;
    };
    Case const cases[] = {
        {"all five, in the service's order, though three were asked for",
         fault_with(200, "{\"announcements\":[" + item("5") + "," + item("4") + "," + item("3") + "," + item("2") + "," +
                             item("1") + "]}"),
         R"([{"id":"5","title":"T","message":"M","level":null,"starts_at":null,"ends_at":null},{"id":"4","title":"T","message":"M","level":null,"starts_at":null,"ends_at":null},{"id":"3","title":"T","message":"M","level":null,"starts_at":null,"ends_at":null},{"id":"2","title":"T","message":"M","level":null,"starts_at":null,"ends_at":null},{"id":"1","title":"T","message":"M","level":null,"starts_at":null,"ends_at":null}])"},
        {"a 503 with a readable list gives the list",
         fault_with(503, R"({"announcements":[{"id":"i","title":" t ","message":"m","level":"CRITICAL","x":1,"ends_at":null}]})"),
         R"([{"id":"i","title":" t ","message":"m","level":"CRITICAL","starts_at":null,"ends_at":null}])"},
        {"a 500 error object", fault_with(500, R"({"error":{"code":"x","message":"y"}})"), "[]"},
        {"a 404 HTML page", fault_with(404, "<html>not here</html>"), "[]"},
        {"one element without a title spoils the list",
         fault_with(200, "{\"announcements\":[" + item("a") + R"(,{"id":"b","message":"m"}]})"), "[]"},
        {"a numeric id spoils the list", fault_with(200, R"({"announcements":[{"id":1,"title":"t","message":"m"}]})"), "[]"},
        {"a bare array is not the record", fault_with(200, "[" + item("a") + "]"), "[]"},
        {"the list null", fault_with(200, R"({"announcements":null})"), "[]"},
        {"undeclared members holding lone surrogate escapes are skipped",
         fault_with(200, R"({"announcements":[{"id":"i","title":"t","message":"m","note":"\ud83d"}],"x":["\udc00"]})"),
         R"([{"id":"i","title":"t","message":"m","level":null,"starts_at":null,"ends_at":null}])"},
        {"a title holding a lone surrogate escape spoils the list",
         fault_with(200, R"({"announcements":[{"id":"i","title":"\ud83d","message":"m"}]})"), "[]"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        f.next_row();
        f.fault(c.fault);
        // The trailing slashes on the base are stripped, so the request still goes to
        // /v1/announcements. The service's answer of five is passed on whole even though the query
        // asks for three.
        EXPECT_EQ(f.call("fetch_announcements", args({{"base_url", f.base() + "///"}})), ok(c.answer));
        auto const sent = f.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "GET");
        EXPECT_EQ(sent[0].target, "/v1/announcements?limit=3");
        // Announcements are fetched without any Authorization header.
        EXPECT_FALSE(sent[0].header("Authorization"));
    }
}

// The fixture's own service answers two announcements by default. A connection closed mid-body
// fails as "read failed: ", and one closed before the status line fails as "request failed: ".
TEST(FetchAnnouncements, AnswersTheServiceListAndFailsOnlyWithoutAnAnswer)
{
    CommandFixture f;
    auto const list = f.call("fetch_announcements", args({{"base_url", f.base()}}));
    ASSERT_TRUE(list.ok) << list.text;
    EXPECT_EQ(Json::parse(list.text).size(), 2u);

    f.fault(R"({"close":"mid_body"})");
    EXPECT_TRUE(starts_with(f.call("fetch_announcements", args({{"base_url", f.base()}})).text, "read failed: "));
    f.fault(R"({"close":"before_status"})");
    EXPECT_TRUE(starts_with(f.call("fetch_announcements", args({{"base_url", f.base()}})).text, "request failed: "));
}

TEST(FetchAnnouncements, RunAloneItsBodyGivesTheListThePageGets)
{
    // The body answers the list's text already written; the helper that runs a body alone reads it
    // back as the tree, where it once saw the marker that text travelled in.
    CommandFixture f;
    auto const page = f.call("fetch_announcements", args({{"base_url", f.base()}}));
    // call runs the command's body directly on f.ctx. The body's value, written back as text, must
    // equal what the page received, and it must be a real array of objects.
    auto const body = call(f.ctx, "fetch_announcements", to_text(args({{"base_url", f.base()}})));
    ASSERT_TRUE(page.ok) << page.text;
    ASSERT_TRUE(body) << body.error_text();
    EXPECT_EQ(to_text(*body), page.text);
    EXPECT_TRUE(body->is_array() && body->at(0).is_object()) << to_text(*body);
}
