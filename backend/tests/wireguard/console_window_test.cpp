// Which child processes start without a console window on Windows: the tools whose output is read
// (every 30 seconds while the page watches the tunnel), but not the PowerShell that raises the
// elevation prompt.

#include "support/fake_system.h"
#include "support/invoke.h"

#include <gtest/gtest.h>

using namespace qvlt;
using namespace qvlt::testing;

// Each case runs one command against a fake system. It checks the programs started, in order, and
// whether each one ran without a console window.
TEST(ConsoleWindow, OnlyTheCapturedToolsStartWithoutOne)
{
    std::string const wireguard = "C:\\Program Files\\WireGuard\\wireguard.exe";
    std::string const wg = "C:\\Program Files\\WireGuard\\wg.exe";
    std::string const sc = "C:\\Windows\\System32\\sc.exe";
    std::string const powershell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
    struct Case {
        char const* why;
        char const* command;
        std::vector<platform::ProcessResult> answers;
        std::vector<std::pair<std::string, bool>> started; // program, without a window
    };
    // The answers are used in order, one per run. In the refused cases the first run ends with
    // code 5 and "Access is denied.", and the test expects a second start through PowerShell with
    // a window.
    Case const cases[] = {
        {"tunnel status", "tunnel_status", {exited(0, "STATE : 4 RUNNING")}, {{sc, true}}},
        {"live peer data", "wireguard_dump", {exited(0)}, {{wg, true}}},
        {"install", "connect_tunnel", {exited(0)}, {{wireguard, true}}},
        {"install refused, then the elevated retry",
         "connect_tunnel",
         {exited(5, "", "Access is denied."), exited(0)},
         {{wireguard, true}, {powershell, false}}},
        {"removal refused, then the elevated retry",
         "disconnect_tunnel",
         {exited(5, "", "Access is denied."), exited(0)},
         {{wireguard, true}, {powershell, false}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        FakeSystem os;
        // The tool, wg and the profile file exist, and programs answers program searches by short
        // name with these paths.
        os.existing = {wireguard, wg, "C:\\Users\\u\\AppData\\Roaming\\com.quorvelt.desktop\\wireguard\\quorvelt.conf"};
        os.programs = {{"sc", sc}, {"powershell", powershell}};
        for (auto const& answer : c.answers)
            os.runs.push_back(answer);
        BodyContext body(os);
        (void)call(body.ctx, c.command);
        std::vector<std::pair<std::string, bool>> started;
        // ran and ran_without_window hold one entry per started process at the same index, and
        // ran[i][0] is the program path.
        for (std::size_t i = 0; i < os.ran.size(); ++i)
            started.emplace_back(os.ran[i][0], bool(os.ran_without_window[i]));
        EXPECT_EQ(started, c.started);
    }
}
