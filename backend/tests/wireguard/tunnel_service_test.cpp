// connect_tunnel and disconnect_tunnel against the fake wireguard.exe and powershell.

#include "support/fake_system.h"
#include "support/fake_tools.h"

#include <gtest/gtest.h>

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// Keeps only the tool names, in call order, so a direct run and a retried run can be told apart.
std::vector<std::string> tools_called(FakeTools const& tools)
{
    std::vector<std::string> names;
    for (auto const& call : tools.calls())
        names.push_back(call.tool);
    return names;
}

} // namespace

TEST(ConnectTunnel, RunsTheToolAndRetriesOnceElevatedOnARefusal)
{
    using Names = std::vector<std::string>;
    struct Case {
        char const* why;
        Json wireguard; // the tool's answer
        Json powershell; // PowerShell's answer, when it runs
        std::string answer; // "ok: TEXT" or the error
        Names called;
    };
    std::string const installed = "ok: tunnel service installed: quorvelt";
    Names const direct{"wireguard.exe"}, retried{"wireguard.exe", "powershell"};
    // Only a refusal that is_elevation_error recognises triggers one retry through PowerShell. The
    // elevated run's result is final, whether it succeeds, fails and is described the same way, or
    // is refused again.
    Case const cases[] = {
        {"success", {{"exit", 0}}, nullptr, installed, direct},
        {"both streams, trimmed and joined",
         {{"stderr", "  \n boom \n"}, {"stdout", "\t out \r\n"}, {"exit", 1}},
         nullptr,
         "boom | out",
         direct},
        {"output alone", {{"stdout", " Tunnel already installed \n"}, {"exit", 1}}, nullptr, "Tunnel already installed", direct},
        {"silent failure: no phrase, so no retry", {{"exit", 1}}, nullptr, "wireguard exited with status exit code: 1", direct},
        {"killed by a signal", {{"signal", 9}}, nullptr, "wireguard exited with status signal: 9", direct},
        {"near miss \"access denied\" is not a refusal",
         {{"stderr", "access denied"}, {"exit", 5}},
         nullptr,
         "access denied",
         direct},
        {"refusal in capitals: the elevated run succeeds",
         {{"stderr", "Error: Access is DENIED."}, {"exit", 5}},
         {{"exit", 0}},
         installed,
         retried},
        {"refusal on standard output",
         {{"stdout", "The requested operation requires elevation."}, {"exit", 1}},
         {{"exit", 0}},
         installed,
         retried},
        {"the word elevation alone", {{"stderr", "ELEVATION"}, {"exit", 1}}, {{"exit", 0}}, installed, retried},
        {"Chinese refusal",
         {{"stderr", "\xE6\x8B\x92\xE7\xBB\x9D\xE8\xAE\xBF\xE9\x97\xAE\xE3\x80\x82"}, {"exit", 5}},
         {{"exit", 0}},
         installed,
         retried},
        {"prompt declined: PowerShell's own text, trimmed",
         {{"stderr", "Access is denied."}, {"exit", 5}},
         {{"stderr",
           "\r\nStart-Process : This command cannot be run due to the error: The operation was canceled by the user.\r\n"},
          {"exit", 1}},
         "Start-Process : This command cannot be run due to the error: The operation was canceled by the user.",
         retried},
        {"the elevated tool failed alone",
         {{"stderr", "Access is denied."}, {"exit", 5}},
         {{"exit", 3}},
         "wireguard exited with status exit code: 3",
         retried},
        {"a refusal of the elevated run is not retried again",
         {{"stderr", "Access is denied."}, {"exit", 5}},
         {{"stderr", "Access is denied."}, {"exit", 1}},
         "Access is denied.",
         retried},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        RealSystemFixture f;
        // A saved default profile lets connect get as far as starting the tool.
        ASSERT_TRUE(call(f.ctx(), "save_profile", R"({"profile":"[Interface]\n"})"));
        Json script = {{"wireguard.exe", {c.wireguard}}};
        // PowerShell is scripted only in the cases where it is expected to run.
        if (!c.powershell.is_null())
            script["powershell"] = {c.powershell};
        f.tools.script(script);
        auto const result = call(f.ctx(), "connect_tunnel");
        EXPECT_EQ(result ? "ok: " + result->get<std::string>() : result.error_text(), c.answer);
        EXPECT_EQ(tools_called(f.tools), c.called);
    }
}

TEST(ConnectTunnel, HandsTheSameArgumentsToTheToolAndToTheElevatedRun)
{
    RealSystemFixture f;
    // The capitals are lowered by the name rule, so the file, the service name and both argument
    // lists use the lowered name.
    ASSERT_TRUE(call(f.ctx(), "save_profile", R"({"profile":"[Interface]\n","profile_name":"quorvelt-1A2B3C4D"})"));
    f.tools.script({{"wireguard.exe", {{{"stderr", "Access is denied."}, {"exit", 5}}}}});
    auto const result = call(f.ctx(), "connect_tunnel", R"({"profile_name":"quorvelt-1A2B3C4D"})");
    ASSERT_TRUE(result) << result.error_text();
    EXPECT_EQ(*result, "tunnel service installed: quorvelt-1a2b3c4d");

    auto const calls = f.tools.calls();
    ASSERT_EQ(calls.size(), 2u);
    auto const profile = f.profile_folder() + "/quorvelt-1a2b3c4d.conf";
    // The direct run gets the install switch and the full profile path, with nothing on standard
    // input.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/installtunnelservice", profile}));
    EXPECT_TRUE(calls[0].stdin_empty);
    auto const tool = f.tools.bin() + "/wireguard.exe";
    // The retry wraps the same two arguments in Start-Process -Verb RunAs, waits, and exits with
    // the tool's code, so an elevated failure shows as that code. The Stop preference makes a
    // declined prompt an error written to stderr.
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                                       "$ErrorActionPreference='Stop'; $p=Start-Process -FilePath '" + tool +
                                                           "' -ArgumentList @('/installtunnelservice', '" + profile +
                                                           "') -Verb RunAs -Wait -PassThru; exit $p.ExitCode"}));
    EXPECT_TRUE(calls[1].stdin_empty);
}

TEST(ConnectTunnel, FailsInOrderBeforeStartingAnything)
{
    struct Case {
        char const* why;
        std::map<std::string, std::string> environment;
        bool save_first;
        char const* error;
    };
    // A missing data folder is reported first, then a missing profile, then a missing
    // wireguard.exe. The second case has no usable PATH and still reports the profile.
    Case const cases[] = {
        {"no application data folder", {{"XDG_DATA_HOME", ""}, {"HOME", ""}}, false, "app data dir unavailable: unknown path"},
        {"profile never saved (tested before the tool is looked for)",
         {{"PATH", "/nonexistent"}},
         false,
         "profile not found; save profile first"},
        {"no wireguard.exe", {{"PATH", "/nonexistent"}}, true, "wireguard.exe not found; install WireGuard or set WIREGUARD_EXE"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        RealSystemFixture f(c.environment);
        if (c.save_first) {
            ASSERT_TRUE(call(f.ctx(), "save_profile", R"({"profile":"x"})"));
        }
        EXPECT_EQ(error_of(call(f.ctx(), "connect_tunnel")), c.error);
        // None of these failures starts a tool.
        EXPECT_TRUE(f.tools.calls().empty());
    }
}

TEST(ConnectTunnel, ReportsStartFailures)
{
    {
        SCOPED_TRACE("WIREGUARD_EXE naming a folder: found, but it cannot be started");
        TempFolder folder;
        RealSystemFixture g({{"WIREGUARD_EXE", folder.path()}});
        ASSERT_TRUE(call(g.ctx(), "save_profile", R"({"profile":"x"})"));
        // A folder passes the lookup's existence test, but starting it fails with EACCES under the
        // launch prefix.
        EXPECT_EQ(error_of(call(g.ctx(), "connect_tunnel")), "wireguard launch failed: Permission denied (os error 13)");
    }
    {
        SCOPED_TRACE("no PowerShell for the retry");
        RealSystemFixture f;
        // With PowerShell removed, the retry's start failure gets its own 'elevated' prefix.
        f.tools.remove("powershell");
        ASSERT_TRUE(call(f.ctx(), "save_profile", R"({"profile":"x"})"));
        f.tools.script({{"wireguard.exe", {{{"stderr", "Access is denied."}, {"exit", 5}}}}});
        EXPECT_EQ(error_of(call(f.ctx(), "connect_tunnel")),
                  "elevated wireguard launch failed: No such file or directory (os error 2)");
    }
}

TEST(DisconnectTunnel, RemovesByNameWithoutAProfileFile)
{
    struct Case {
        char const* why;
        char const* args;
        char const* name;
    };
    Case const cases[] = {
        {"absent name means quorvelt", "{}", "quorvelt"},
        {"null is absent", R"({"profile_name":null})", "quorvelt"},
        {"the name rule applies", R"({"profile_name":"My Tunnel!"})", "my-tunnel"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        RealSystemFixture f({{"XDG_DATA_HOME", ""}, {"HOME", ""}}); // no profile folder can even be named
        auto const result = call(f.ctx(), "disconnect_tunnel", c.args);
        ASSERT_TRUE(result) << result.error_text();
        EXPECT_EQ(*result, std::string("tunnel service removed: ") + c.name);
        auto const calls = f.tools.calls();
        ASSERT_EQ(calls.size(), 1u);
        // The sanitised name, not a file path, goes to the uninstall switch.
        EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/uninstalltunnelservice", c.name}));
    }
    RealSystemFixture f;
    // Disconnect retries elevated on a refusal just as connect does.
    f.tools.script({{"wireguard.exe", {{{"stderr", "requires elevation"}, {"exit", 1}}}}});
    EXPECT_EQ(*call(f.ctx(), "disconnect_tunnel"), "tunnel service removed: quorvelt") << "the elevated run succeeded";
    EXPECT_EQ(tools_called(f.tools), (std::vector<std::string>{"wireguard.exe", "powershell"}));
}
