// fetch_edges and fetch_edge_summary: the body is read before the status, a failed status is told by
// its status text alone, and an unreadable success body by a fixed text.

#include "support/command_fixture.h"

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// A valid list with one edge that carries an undeclared "extra" key, plus an undeclared top-level
// "more" object, so the answer can show both dropped.
char const* const one_edge =
    R"({"edges":[{"id":"e1","name":"N","region":"r","public_ip":"1","endpoint":"x:1","status":"active","created_at":"c","last_seen":"l","stale":false,"extra":1}],"generated_at":"g","stale_after":"s","more":{}})";

// The fault names no path, so it answers whichever request comes next. The body goes in as a JSON
// string, so texts that are not JSON, such as "oops" or "", can still be served.
std::string fault_with(int status, std::string const& body) { return to_text(Json{{"status", status}, {"body", body}}); }

} // namespace

// " / " trims to "/", and once the trailing slash goes nothing is left, so the call is refused
// before any request is made.
TEST(FetchEdges, RefusesABlankBaseAndSendsTheTrimmedTokenOnlyWhenThereIsOne)
{
    CommandFixture f;
    EXPECT_EQ(f.call("fetch_edges", args({{"base_url", " / "}, {"admin_token", "t"}})), err("control plane url is required"));
    EXPECT_TRUE(f.requests().empty());

    // present decides whether admin_token is put in the arguments at all, so an absent key and a
    // JSON null are separate rows. header is the X-Admin-Token value expected on the wire, or
    // none.
    struct Case {
        char const* why;
        bool present;
        Json token;
        std::optional<std::string> header;
    };
    Case const cases[] = {
        {"absent", false, Json(), std::nullopt},
        {"null", true, Json(), std::nullopt},
        {"empty", true, "", std::nullopt},
        {"blanks only", true, " \t\u3000", std::nullopt},
        {"blanks around", true, "  dev-admin-token\n", "dev-admin-token"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Each row starts afresh, so requests() below holds only this row's request.
        f.next_row();
        // Two trailing slashes on the base still give the target "/v1/edges", so they are dropped
        // before the path is added.
        auto a = args({{"base_url", f.base() + "//"}});
        if (c.present)
            a["admin_token"] = c.token;
        auto const answer = f.call("fetch_edges", a);
        auto const sent = f.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "GET");
        EXPECT_EQ(sent[0].target, "/v1/edges");
        EXPECT_EQ(sent[0].header("X-Admin-Token"), c.header);
        EXPECT_EQ(sent[0].body, "");
        // Without the token the service refuses; the text carries the status alone, never the body.
        EXPECT_EQ(answer.ok, c.header.has_value()) << answer.text;
        if (!c.header) {
            EXPECT_EQ(answer, err("edge list failed: 401 Unauthorized"));
        }
    }
    // A token that is present but not the service's own gets 403 rather than the 401 a missing one
    // gets, and the text again holds only the code and phrase.
    EXPECT_EQ(f.call("fetch_edges", args({{"base_url", f.base()}, {"admin_token", "wrong"}})),
              err("edge list failed: 403 Forbidden"));
}

TEST(FetchEdges, DecidesByStatusAfterReadingTheBody)
{
    CommandFixture f;
    struct Case {
        char const* why;
        std::string fault;
        Answer answer;
    };
    // The first row shows the record written anew: declared keys only, in declared order, so
    // "extra" and "more" vanish. The 401 row fails even though its body is a valid list. Code 599
    // has no phrase, so "<unknown status code>" takes its place. A lone surrogate in an undeclared
    // member is skipped. One in the declared "name" makes the body unreadable and answers "edge
    // list empty", as an empty body, JSON null or an edge without "stale" do.
    Case const cases[] = {
        {"declared keys only, in declared order", fault_with(200, one_edge),
         ok(R"({"edges":[{"id":"e1","name":"N","region":"r","public_ip":"1","endpoint":"x:1","status":"active","created_at":"c","last_seen":"l","stale":false}],"generated_at":"g","stale_after":"s"})")},
        {"an empty list", fault_with(200, R"({"edges":[],"generated_at":"g","stale_after":"s"})"),
         ok(R"({"edges":[],"generated_at":"g","stale_after":"s"})")},
        {"a readable list with 401 still fails", fault_with(401, one_edge), err("edge list failed: 401 Unauthorized")},
        {"500", fault_with(500, "oops"), err("edge list failed: 500 Internal Server Error")},
        {"a code without a phrase", fault_with(599, ""), err("edge list failed: 599 <unknown status code>")},
        {"undeclared members holding lone surrogate escapes are skipped",
         fault_with(
             200,
             R"({"note":"\ud83d","edges":[{"id":"e1","name":"N","region":"r","public_ip":"1","endpoint":"x:1","status":"active","created_at":"c","last_seen":"l","stale":true,"label":"\udc00"}],"generated_at":"g","stale_after":"s"})"),
         ok(R"({"edges":[{"id":"e1","name":"N","region":"r","public_ip":"1","endpoint":"x:1","status":"active","created_at":"c","last_seen":"l","stale":true}],"generated_at":"g","stale_after":"s"})")},
        {"a name holding a lone surrogate escape",
         fault_with(
             200,
             R"({"edges":[{"id":"e","name":"\ud83d","region":"r","public_ip":"i","endpoint":"e","status":"s","created_at":"c","last_seen":"l","stale":false}],"generated_at":"g","stale_after":"s"})"),
         err("edge list empty")},
        {"empty body", fault_with(200, ""), err("edge list empty")},
        {"JSON null", fault_with(200, "null"), err("edge list empty")},
        {"an edge without stale",
         fault_with(
             200,
             R"({"edges":[{"id":"e","name":"n","region":"r","public_ip":"i","endpoint":"e","status":"s","created_at":"c","last_seen":"l"}],"generated_at":"g","stale_after":"s"})"),
         err("edge list empty")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        f.next_row();
        f.fault(c.fault);
        // The faulted status and body take the place of the service's own answer, so the token "t"
        // plays no part in the outcome.
        EXPECT_EQ(f.call("fetch_edges", args({{"base_url", f.base()}, {"admin_token", "t"}})), c.answer);
    }
}

TEST(FetchEdges, ShowsAnEditedEdge)
{
    CommandFixture f;
    auto& service = f.server->service();
    // The new edge is posted with an address and last_seen_seconds_ago but no endpoint or stale
    // flag; both are expected to be derived for it.
    service.control(
        {"POST",
         "/dev/edges",
         {},
         {},
         R"({"id":"edge-new","name":"Tokyo","region":"ap-northeast-1","public_ip":"192.0.2.9","last_seen_seconds_ago":600})"});
    auto const answer = f.call("fetch_edges", args({{"base_url", f.base()}, {"admin_token", "dev-admin-token"}}));
    ASSERT_TRUE(answer.ok) << answer.text;
    auto const edges = Json::parse(answer.text)["edges"];
    // Five edges, with the new one last, means the local service starts with four.
    ASSERT_EQ(edges.size(), 5u);
    // The endpoint is the posted public_ip with ":51820" appended.
    EXPECT_EQ(edges[4]["endpoint"], "192.0.2.9:51820");
    EXPECT_EQ(edges[4]["stale"], true) << "last seen ten minutes ago";
}

TEST(FetchEdgeSummary, ReadsWithoutHeadersAndDecidesByStatus)
{
    CommandFixture f;
    EXPECT_EQ(f.call("fetch_edge_summary", args({{"base_url", "\u00A0"}})), err("control plane url is required"));
    EXPECT_TRUE(f.requests().empty());

    struct Case {
        char const* why;
        std::string fault;
        Answer answer;
    };
    // An empty object answers all six fields as null, so each is optional, and extra keys such as
    // "x" are dropped. "total" takes -2147483648 but not 2147483648, the range of a signed 32-bit
    // integer. Out of range, the body is unreadable and answers "edge summary empty". A region
    // needs its "region" name; its other four fields fall back to null.
    Case const cases[] = {
        {"an empty object: six nulls", fault_with(200, "{}"),
         ok(R"({"total":null,"active":null,"stale":null,"regions":null,"generated_at":null,"stale_after":null})")},
        {"regions empty; extra keys dropped", fault_with(200, R"({"regions":[],"x":1,"total":-2147483648})"),
         ok(R"({"total":-2147483648,"active":null,"stale":null,"regions":[],"generated_at":null,"stale_after":null})")},
        {"a region with its name alone", fault_with(200, R"({"regions":[{"region":"r"}]})"),
         ok(R"({"total":null,"active":null,"stale":null,"regions":[{"region":"r","total":null,"active":null,"stale":null,"last_seen":null}],"generated_at":null,"stale_after":null})")},
        {"out of range", fault_with(200, R"({"total":2147483648})"), err("edge summary empty")},
        {"a region without its name", fault_with(200, R"({"regions":[{"total":1}]})"), err("edge summary empty")},
        {"JSON null", fault_with(200, "null"), err("edge summary empty")},
        {"a readable summary with 503 still fails", fault_with(503, "{}"), err("edge summary failed: 503 Service Unavailable")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        f.next_row();
        f.fault(c.fault);
        // A single trailing slash on the base still gives the target "/v1/edges/summary".
        EXPECT_EQ(f.call("fetch_edge_summary", args({{"base_url", f.base() + "/"}})), c.answer);
        auto const sent = f.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].target, "/v1/edges/summary");
        // Unlike fetch_edges, no admin token is sent, and no bearer header either.
        EXPECT_FALSE(sent[0].header("X-Admin-Token"));
        EXPECT_FALSE(sent[0].header("Authorization"));
    }
    f.next_row();
    // With no fault set, this call reaches the local service, whose first region is us-east-1.
    auto const summary = f.call("fetch_edge_summary", args({{"base_url", f.base()}}));
    ASSERT_TRUE(summary.ok) << summary.text;
    EXPECT_EQ(Json::parse(summary.text)["regions"][0]["region"], "us-east-1");
}
