// tunnel_status (the sc output rules) and wireguard_dump (the joining rules).

#include "support/fake_system.h"
#include "support/fake_tools.h"
#include "wireguard/tunnel_state.h"

#include <gtest/gtest.h>

using namespace qvlt;
using namespace qvlt::testing;

// Pins down how sc and wg.exe runs become tool answers. One table feeds crafted process results
// straight to read_service_state; the others drive the tunnel_status and wireguard_dump calls
// against scripted fake tools and check the recorded tool arguments. Each row carries a reason
// that SCOPED_TRACE attaches to any failure, so a broken row names itself. The loops build a fresh
// fixture per row, so calls() holds only that row's runs.
TEST(TunnelStatus, ReadsTheServiceStateFromScOutput)
{
    // The parser must find the upper-case state word after STATE; the mixed-case service name on
    // the first line must not count.
    auto const running = "SERVICE_NAME: WireGuardTunnel$quorvelt\r\n        TYPE               : 10  WIN32_OWN_PROCESS\r\n"
                         "        STATE              : 4  RUNNING\r\n";
    auto const missing = "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\n"
                         "The specified service does not exist as an installed service.\r\n";
    // Exit code 0 plus signal 9 models a killed process: the row below expects a failure with
    // empty text, so a signal outweighs the zero exit.
    auto signalled = exited(0);
    signalled.status.signal = 9;
    struct Case {
        char const* why;
        platform::ProcessResult run;
        std::string answer;
    };
    // Missing-service signs are checked before state words. Failures read "status failed: " plus
    // trimmed stdout, a line feed and trimmed stderr, and an empty stream is dropped. Bytes that
    // are not UTF-8 become U+FFFD.
    Case const cases[] = {
        {"running", exited(0, running), "running"},
        {"stopped", exited(0, "        STATE              : 1  STOPPED\r\n"), "stopped"},
        {"no such service", exited(1060, missing), "not_installed"},
        {"the missing-service sign on the error stream alone", exited(1, "", "FAILED 1060"), "not_installed"},
        {"\"does not exist\" with another code", exited(1, "", "The service does not exist"), "not_installed"},
        {"localised text, exit code 1060",
         exited(1060, "[SC] OpenService FEHLER 1060:\r\n\r\nDer angegebene Dienst ist kein installierter Dienst.\r\n"),
         "not_installed"},
        {"a missing service wins over a state word", exited(1, "RUNNING", "FAILED 1060"), "not_installed"},
        {"starting or stopping, exit 0", exited(0, "        STATE              : 2  START_PENDING\r\n"), "unknown"},
        {"lower-case running does not count", exited(0, "SERVICE_NAME: WireGuardTunnel$running-vpn\r\n"), "unknown"},
        {"state words count on standard output only", exited(0, "", "RUNNING"), "unknown"},
        {"state words are case-sensitive", exited(0, "Stopped"), "unknown"},
        {"refused query: the trimmed output is the error",
         exited(5, "[SC] OpenService FAILED 5:\r\n\r\nAccess is denied.\r\n\r\n"),
         "status failed: [SC] OpenService FAILED 5:\r\n\r\nAccess is denied."},
        {"both streams joined by a line feed", exited(2, " out ", " err "), "status failed: out \n err"},
        {"killed without output", signalled, "status failed: "},
        {"output that is not UTF-8", exited(3, "\xFF"), "status failed: \xEF\xBF\xBD"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto const state = wireguard::read_service_state(c.run);
        // Comparing the value or the error text lets success and failure rows share one answer
        // column.
        EXPECT_EQ(state ? *state : state.error_text(), c.answer);
    }
}

TEST(TunnelStatus, AsksScForTheTunnelsService)
{
    RealSystemFixture f;
    // The single scripted reply answers both calls below.
    f.tools.script({{"sc", {{{"stdout", "        STATE              : 4  RUNNING\n"}, {"exit", 0}}}}});
    // A given profile name becomes the service suffix; with no arguments the suffix falls back to
    // quorvelt, as the recorded calls show.
    EXPECT_EQ(*call(f.ctx(), "tunnel_status", R"({"profile_name":"quorvelt-1a2b3c4d"})"), "running");
    EXPECT_EQ(*call(f.ctx(), "tunnel_status"), "running");
    auto const calls = f.tools.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"query", "WireGuardTunnel$quorvelt-1a2b3c4d"}));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"query", "WireGuardTunnel$quorvelt"}));
    // sc is run with nothing written to its standard input.
    EXPECT_TRUE(calls[0].stdin_empty);

    // Without the tool the launch itself fails, and the OS error (2 here) is wrapped with "sc
    // query failed: ".
    f.tools.remove("sc");
    EXPECT_EQ(error_of(call(f.ctx(), "tunnel_status")), "sc query failed: No such file or directory (os error 2)");
}

TEST(WireGuardDump, JoinsTheTrimmedStreams)
{
    struct Case {
        char const* why;
        Json answer;
        std::string result;
    };
    // Each stream is trimmed, blank ones count as empty, and two non-empty streams join with one
    // line feed. A failing run with text returns that text as the error; a silent failure
    // describes the exit status. stdout_hex lets the fake emit raw bytes.
    Case const cases[] = {
        {"peer data, trimmed",
         {{"stdout", "\ninterface: quorvelt\n  latest handshake: 1 minute ago\n\n"}},
         "interface: quorvelt\n  latest handshake: 1 minute ago"},
        {"nothing up, nothing printed", {{"exit", 0}}, ""},
        {"a warning alone is the dump",
         {{"stderr", " Warning: AllowedIP has nonzero host part \n"}},
         "Warning: AllowedIP has nonzero host part"},
        {"both: output, one line feed, error", {{"stdout", " A \n"}, {"stderr", "\n B "}}, "A\nB"},
        {"blank streams count as empty", {{"stdout", " \n"}, {"stderr", "x"}}, "x"},
        {"failure: the described run",
         {{"stderr", "Unable to access interface: Access is denied."}, {"exit", 1}},
         "Unable to access interface: Access is denied."},
        {"silent failure", {{"exit", 1}}, "wireguard exited with status exit code: 1"},
        {"output that is not UTF-8",
         {{"stdout_hex", "41ff42"}},
         "A\xEF\xBF\xBD"
         "B"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        RealSystemFixture f;
        f.tools.script({{"wg.exe", {c.answer}}});
        auto const result = call(f.ctx(), "wireguard_dump");
        EXPECT_EQ(result ? result->get<std::string>() : result.error_text(), c.result);
    }
}

TEST(WireGuardDump, NamesTheTunnelOnlyWhenAsked)
{
    struct Case {
        char const* why;
        char const* args;
        std::vector<std::string> tool_args;
    };
    // Only an absent or null profile_name runs "show" for every tunnel. An empty string still
    // counts as given and becomes quorvelt, and "Office VPN" is lower-cased with its space turned
    // into a hyphen.
    Case const cases[] = {
        {"absent: every tunnel", "{}", {"show"}},
        {"null is absent", R"({"profile_name":null})", {"show"}},
        {"empty is present and becomes quorvelt", R"({"profile_name":""})", {"show", "quorvelt"}},
        {"the name rule applies", R"({"profile_name":"Office VPN"})", {"show", "office-vpn"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        RealSystemFixture f;
        // The fixture's default fake reply must let the call succeed, so only the arguments are
        // checked.
        ASSERT_TRUE(call(f.ctx(), "wireguard_dump", c.args));
        auto const calls = f.tools.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, c.tool_args);
    }
    // With PATH pointing nowhere and no WG_EXE, the lookup fails before any launch.
    RealSystemFixture none({{"PATH", std::string("/nonexistent")}});
    EXPECT_EQ(error_of(call(none.ctx(), "wireguard_dump")), "wg.exe not found; install WireGuard or set WG_EXE");
    TempFolder folder;
    // WG_EXE is used as the program path even when it names a folder, so the error comes from the
    // launch (os error 13) rather than the lookup.
    RealSystemFixture broken({{"WG_EXE", folder.path()}});
    EXPECT_EQ(error_of(call(broken.ctx(), "wireguard_dump")), "wg launch failed: Permission denied (os error 13)");
}
