// The lookup order of WireGuard's tools, on Windows-style and POSIX-style systems.

#include "support/fake_system.h"
#include "support/fake_tools.h"
#include "wireguard/tool_location.h"

#include <gtest/gtest.h>

using namespace qvlt;
using namespace qvlt::testing;
using Paths = std::vector<std::string>;

namespace {
// The fixed install location, checked on Windows-style systems after the variable.
char const* const default_wireguard = "C:\\Program Files\\WireGuard\\wireguard.exe";
}

TEST(ToolLocation, VariableThenDefaultThenAbsolutePathEntries)
{
    struct Case {
        char const* why;
        platform::PathStyle style;
        std::map<std::string, std::string> environment;
        std::set<std::string> existing;
        std::optional<std::string> found;
        Paths checked; // every existence test, in order
    };
    auto const windows = platform::PathStyle::Windows;
    // The lookup tries WIREGUARD_EXE if set, non-empty, valid UTF-8 and present as a file or
    // folder. It then tries the default install path on Windows-style systems, then wireguard.exe
    // inside each absolute PATH entry. The first hit ends the search, so later candidates are
    // never checked.
    Case const cases[] = {
        {"the variable wins over an installed default",
         windows,
         {{"WIREGUARD_EXE", "D:\\wg\\wireguard.exe"}},
         {"D:\\wg\\wireguard.exe", default_wireguard},
         "D:\\wg\\wireguard.exe",
         {"D:\\wg\\wireguard.exe"}},
        {"a variable naming a missing file falls through",
         windows,
         {{"WIREGUARD_EXE", "D:\\gone.exe"}},
         {default_wireguard},
         default_wireguard,
         {"D:\\gone.exe", default_wireguard}},
        {"an empty variable falls through",
         windows,
         {{"WIREGUARD_EXE", ""}},
         {default_wireguard},
         default_wireguard,
         {default_wireguard}},
        {"the value is not trimmed",
         windows,
         {{"WIREGUARD_EXE", " D:\\wg.exe"}},
         {"D:\\wg.exe"},
         std::nullopt,
         {" D:\\wg.exe", default_wireguard}},
        {"a folder of that name counts as found",
         windows,
         {{"WIREGUARD_EXE", "D:\\folder"}},
         {"D:\\folder"},
         "D:\\folder",
         {"D:\\folder"}},
        {"a relative path given on purpose is used",
         windows,
         {{"WIREGUARD_EXE", "tools\\wireguard.exe"}},
         {"tools\\wireguard.exe"},
         "tools\\wireguard.exe",
         {"tools\\wireguard.exe"}},
        {"a value that is not UTF-8 is skipped",
         windows,
         {{"WIREGUARD_EXE", "D:\\\xED\xA0\x80.exe"}},
         {},
         std::nullopt,
         {default_wireguard}},
        {"PATH entries in order; the empty one after the final \";\" is not the working folder",
         windows,
         {{"PATH", "C:\\a;C:\\b;"}},
         {},
         std::nullopt,
         {default_wireguard, "C:\\a\\wireguard.exe", "C:\\b\\wireguard.exe"}},
        {"a quoted entry keeps its \";\"",
         windows,
         {{"PATH", "C:\\x;\"C:\\my;dir\";C:\\y"}},
         {"C:\\my;dir\\wireguard.exe"},
         "C:\\my;dir\\wireguard.exe",
         {default_wireguard, "C:\\x\\wireguard.exe", "C:\\my;dir\\wireguard.exe"}},
        {"relative and drive-relative entries are skipped",
         windows,
         {{"PATH", "bin;.;C:tools;C:\\t"}},
         {},
         std::nullopt,
         {default_wireguard, "C:\\t\\wireguard.exe"}},
        {"POSIX: no default location, PATH split by \":\"",
         platform::PathStyle::Posix,
         {{"PATH", "/opt/a:rel::/opt/b"}},
         {default_wireguard, "/opt/b/wireguard.exe"},
         "/opt/b/wireguard.exe",
         {"/opt/a/wireguard.exe", "/opt/b/wireguard.exe"}},
        {"nothing set, nothing installed", windows, {}, {}, std::nullopt, {default_wireguard}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh fake for each case, so the recorded existence checks start empty.
        FakeSystem os(c.style);
        os.environment = c.environment;
        os.existing = c.existing;
        EXPECT_EQ(wireguard::find_wireguard_exe(os), c.found);
        // Comparing every check, in order, proves where the search stopped as well as what it
        // found.
        EXPECT_EQ(os.existence_checks, c.checked);
    }
}

TEST(ToolLocation, EachToolIsLookedUpOnItsOwn)
{
    FakeSystem os;
    // Each tool has its own variable: WIREGUARD_EXE does not help find wg.exe, and the wg.exe
    // error names WG_EXE.
    os.environment = {{"WIREGUARD_EXE", "D:\\wireguard.exe"}, {"PATH", "C:\\bin"}};
    os.existing = {"C:\\bin\\wg.exe"};
    // D:\wireguard.exe does not exist and C:\bin holds only wg.exe, so wireguard.exe is not found.
    EXPECT_EQ(wireguard::find_wireguard_exe(os), std::nullopt);
    auto const wg = wireguard::find_wg_exe(os);
    ASSERT_TRUE(wg);
    EXPECT_EQ(*wg, "C:\\bin\\wg.exe") << "WIREGUARD_EXE says nothing about wg.exe";

    os.existing = {"D:\\wireguard.exe"};
    EXPECT_EQ(wireguard::find_wireguard_exe(os), std::optional<std::string>("D:\\wireguard.exe"));
    auto const missing = wireguard::find_wg_exe(os);
    // find_wg_exe reports a miss as an error Result, not as an empty optional.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error_text(), "wg.exe not found; install WireGuard or set WG_EXE");
}

TEST(WireGuardStatus, ReportsThePathOrNull)
{
    FakeSystem os;
    BodyContext body(os);
    // path is serialised as JSON null when nothing is found.
    EXPECT_EQ(to_text(*call(body.ctx, "wireguard_status")), R"({"installed":false,"path":null})");
    os.existing = {default_wireguard};
    EXPECT_EQ(to_text(*call(body.ctx, "wireguard_status")),
              R"({"installed":true,"path":"C:\\Program Files\\WireGuard\\wireguard.exe"})");

    FakeTools tools;
    // A real system built on the environment that FakeTools supplies finds the wireguard.exe in
    // its bin folder.
    auto real = platform::make_system(tools.environment());
    BodyContext real_body(*real);
    EXPECT_EQ(*call(real_body.ctx, "wireguard_status"), Json({{"installed", true}, {"path", tools.bin() + "/wireguard.exe"}}));
}
