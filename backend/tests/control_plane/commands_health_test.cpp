// check_health: /healthz then /readyz on one client; a readable record gives its own status text,
// otherwise the code decides between "ok" and "error"; only transport failures fail the call.

#include "support/command_fixture.h"

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// The path makes the fault hit only that request, so the other of /healthz and /readyz still gets
// the local service's own answer.
std::string fault_on(char const* path, int status, std::string const& body)
{
    return to_text(Json{{"path", path}, {"status", status}, {"body", body}});
}

} // namespace

TEST(CheckHealth, RefusesABlankBaseAndSendsNothing)
{
    CommandFixture f;
    // Each base here is empty once trimmed and stripped of trailing slashes, with the no-break
    // space counting as blank.
    for (auto const* base : {"", " \t", "///", " \u00A0/// \n"})
        EXPECT_EQ(f.call("check_health", args({{"base_url", base}})), err("control plane url is required")) << base;
    EXPECT_TRUE(f.requests().empty());
}

TEST(CheckHealth, TakesEachVerdictFromTheRecordOrElseFromTheCode)
{
    CommandFixture f;
    // healthz and readyz each hold a fault for that path, or "" to leave that path to the local
    // service.
    struct Case {
        char const* why;
        std::string healthz, readyz;
        char const* answer;
    };
    // A record is an object with one string "status" and, if present, "checks" made of strings
    // only. A repeated status, a non-string check or a lone surrogate in a check means no record;
    // then 2xx gives "ok" and any other code gives "error". The status text is kept as sent,
    // blanks included. "checks" comes only from a /readyz record, so it is null when that record
    // is missing or has none.
    Case const cases[] = {
        {"the local service", "", "", R"({"health":"ok","ready":"ok","checks":{"database":"ok","edges":"ok"}})"},
        {"200 with a body that is no JSON: ok", fault_on("/healthz", 200, "fine"), "",
         R"({"health":"ok","ready":"ok","checks":{"database":"ok","edges":"ok"}})"},
        {"503 with an empty body: error, still an answer", fault_on("/healthz", 503, ""), fault_on("/readyz", 503, ""),
         R"({"health":"error","ready":"error","checks":null})"},
        {"a record wins over the code", fault_on("/healthz", 503, R"({"status":"ok"})"),
         fault_on("/readyz", 200, R"({"status":" warming "})"), R"({"health":"ok","ready":" warming ","checks":null})"},
        {"an empty status text is a value", fault_on("/healthz", 200, R"({"status":""})"), "",
         R"({"health":"","ready":"ok","checks":{"database":"ok","edges":"ok"}})"},
        {"status twice: no record, the code decides", fault_on("/healthz", 500, R"({"status":"a","status":"b"})"), "",
         R"({"health":"error","ready":"ok","checks":{"database":"ok","edges":"ok"}})"},
        {"a number among the checks: no record, no checks", "",
         fault_on("/readyz", 200, R"({"status":"ready","checks":{"db":"ok","n":1}})"),
         R"({"health":"ok","ready":"ok","checks":null})"},
        {"an empty checks object stays", "", fault_on("/readyz", 200, R"({"status":"ok","checks":{}})"),
         R"({"health":"ok","ready":"ok","checks":{}})"},
        {"undeclared members holding lone surrogate escapes are skipped",
         fault_on("/healthz", 503, R"({"note":"\ud83d","status":"live"})"),
         fault_on("/readyz", 503, R"({"status":"ready","checks":{"db":"up"},"note":["\udc00"]})"),
         R"({"health":"live","ready":"ready","checks":{"db":"up"}})"},
        {"a check holding a lone surrogate escape: no record, the code decides", "",
         fault_on("/readyz", 503, R"({"status":"ready","checks":{"db":"\ud83d"}})"),
         R"({"health":"ok","ready":"error","checks":null})"},
        {"a repeated check keeps the later value", "",
         fault_on("/readyz", 200, R"({"status":"ok","checks":{"db":"slow","db":"ok"}})"),
         R"({"health":"ok","ready":"ok","checks":{"db":"ok"}})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        f.next_row();
        // Only non-empty faults are set.
        for (auto const& fault : {c.healthz, c.readyz})
            if (!fault.empty())
                f.fault(fault);
        // A leading blank and two trailing slashes on the base are cut before the paths are added.
        EXPECT_EQ(f.call("check_health", args({{"base_url", " " + f.base() + "//"}})), ok(c.answer));
        auto const sent = f.requests();
        // Both paths are asked every time: /readyz is asked even when /healthz answered 503.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].target, "/healthz");
        EXPECT_EQ(sent[1].target, "/readyz");
        for (auto const& request : sent) {
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.body, "");
            EXPECT_FALSE(request.header("Authorization"));
        }
    }
}

TEST(CheckHealth, FailsWholeWhenEitherReadFails)
{
    CommandFixture f;
    // A connection closed before the status line of /readyz: no partial result.
    f.fault(R"({"path":"/readyz","close":"before_status"})");
    auto const closed = f.call("check_health", args({{"base_url", f.base()}}));
    EXPECT_FALSE(closed.ok);
    EXPECT_TRUE(starts_with(closed.text, "request failed: ")) << closed.text;
    // Two requests were recorded, so /healthz had answered, yet its result is dropped.
    EXPECT_EQ(f.requests().size(), 2u);

    // A body cut short on /healthz: /readyz is never asked.
    f.next_row();
    f.fault(R"({"path":"/healthz","close":"mid_body"})");
    auto const cut = f.call("check_health", args({{"base_url", f.base()}}));
    // A body cut short fails with "read failed: ", not the "request failed: " of a connection
    // closed before the status.
    EXPECT_TRUE(starts_with(cut.text, "read failed: ")) << cut.text;
    EXPECT_EQ(f.requests().size(), 1u);

    // Nothing listening at all.
    auto const port = f.server->port();
    // With the server gone, nothing answers on that port, and the call fails with the same prefix
    // as a close before the status.
    f.server.reset();
    auto const gone = f.call("check_health", args({{"base_url", "http://127.0.0.1:" + std::to_string(port)}}));
    EXPECT_TRUE(starts_with(gone.text, "request failed: ")) << gone.text;
}

TEST(CheckHealth, AsksReadinessOnlyAfterLiveness)
{
    CommandFixture f;
    f.fault(R"({"path":"/healthz","delay_ms":150})");
    auto const started = std::chrono::steady_clock::now();
    // The call takes at least the 150 ms delay on /healthz, and /healthz stays first in the record
    // even though it was slowed.
    EXPECT_TRUE(f.call("check_health", args({{"base_url", f.base()}})).ok);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    auto const sent = f.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/healthz");
    EXPECT_EQ(sent[1].target, "/readyz");
}
