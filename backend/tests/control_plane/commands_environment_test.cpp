// get_portal_url, get_admin_token and get_enrollment_token: two variables each, the first that is
// set (present, valid UTF-8, not blank) wins; get_control_plane_url reads one. None of them fails.

#include "support/command_fixture.h"

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// first and second hold the two variables' values, with nullopt meaning unset. answer is the
// expected JSON text, so "null" means no value was found.
struct Case {
    char const* why;
    std::optional<std::string> first, second;
    char const* answer; // JSON text
};

// Runs one table against a command and its pair of variable names. The environment is cleared for
// each row, so no variable from an earlier row remains.
void check(char const* command, char const* first_name, char const* second_name, std::vector<Case> const& cases)
{
    CommandFixture f;
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(command) + ": " + c.why);
        f.os.environment.clear();
        if (c.first)
            f.os.environment[first_name] = *c.first;
        if (c.second)
            f.os.environment[second_name] = *c.second;
        EXPECT_EQ(f.call(command, Json::object()), ok(c.answer));
    }
}

} // namespace

TEST(EnvironmentTokens, TakeTheFirstSetVariableTrimmed)
{
    std::vector<Case> const cases = {
        {"neither set", std::nullopt, std::nullopt, "null"},
        {"first wins", "one", "two", R"("one")"},
        {"second when the first is missing", std::nullopt, " two\n", R"("two")"},
        {"second when the first is empty", "", "two", R"("two")"},
        {"second when the first is white space", " \t\u3000\r\n", "two", R"("two")"},
        {"second when the first is not UTF-8", "to\xFFken", "two", R"("two")"},
        {"both blank", " ", "\u00A0", "null"},
        {"inner blanks stay", "  a b\tc \n", std::nullopt, R"("a b\tc")"},
        {"a byte-order mark is no white space", "\uFEFFt", std::nullopt, "\"\uFEFFt\""},
    };
    check("get_admin_token", "QUORVELT_ADMIN_TOKEN", "CP_ADMIN_TOKEN", cases);
    check("get_enrollment_token", "QUORVELT_ENROLLMENT_TOKEN", "CP_ENROLLMENT_TOKEN", cases);
}

TEST(EnvironmentPortalUrl, TrimsAndDropsTrailingSlashes)
{
    check("get_portal_url", "QUORVELT_PORTAL_URL", "QUORVELT_WEBSITE_URL",
          {
              {"neither set", std::nullopt, std::nullopt, "null"},
              {"first wins", "http://localhost:3000", "https://quorvelt.example", R"("http://localhost:3000")"},
              {"several slashes and blanks", "  https://portal.example///\n", std::nullopt, R"("https://portal.example")"},
              {"slash, blank, slash loses the last slash only", "https://p.example/ /", std::nullopt, R"("https://p.example/ ")"},
              {"slashes alone answer null without asking the second", " /// ", "https://website.example", "null"},
              {"blank first asks the second", " \t", "https://website.example/", R"("https://website.example")"},
              {"invalid UTF-8 first asks the second", "http://\xC3(", "https://website.example", R"("https://website.example")"},
          });
}

TEST(EnvironmentControlPlaneUrl, TrimsAndDropsTrailingSlashes)
{
    CommandFixture f;
    struct Row {
        char const* why;
        std::optional<std::string> value;
        char const* answer;
    };
    // There is no second variable here, so a blank, slash-only or non-UTF-8 value answers null.
    Row const rows[] = {
        {"not set", std::nullopt, "null"},
        {"as given", "http://127.0.0.1:41234", R"("http://127.0.0.1:41234")"},
        {"blanks and slashes", " http://localhost:18081//\n", R"("http://localhost:18081")"},
        {"blank", " \t", "null"},
        {"slashes alone", "///", "null"},
        {"not UTF-8", "http://\xC3(", "null"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.why);
        f.os.environment.clear();
        if (row.value)
            f.os.environment["QUORVELT_CONTROL_PLANE_URL"] = *row.value;
        EXPECT_EQ(f.call("get_control_plane_url", Json::object()), ok(row.answer));
    }
}

TEST(EnvironmentGetters, ReadTheEnvironmentAfreshAtEveryCall)
{
    CommandFixture f;
    f.os.environment["CP_ADMIN_TOKEN"] = "old";
    EXPECT_EQ(f.call("get_admin_token", Json::object()), ok(R"("old")"));
    // Setting the first variable between calls changes the answer, so nothing is kept from the
    // earlier read.
    f.os.environment["QUORVELT_ADMIN_TOKEN"] = "new";
    EXPECT_EQ(f.call("get_admin_token", Json::object()), ok(R"("new")"));
}
