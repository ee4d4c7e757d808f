// What the Win32 layer reads from and keeps for the current user: the roaming application data
// folder, data protection, and the Internet Settings proxy.
#include "platform/system.h"
#include "windows/support/windows_test_support.h"

#include <knownfolders.h>
#include <shlobj.h>

using namespace qvlt;

// The expected path is built from the shell's own known-folder answer rather than from
// app_data_dir, so the test compares the layer against the system. SHGetKnownFolderPath allocates
// the path with the COM task allocator, which is why it is freed with CoTaskMemFree only after the
// UTF-8 copy exists.
TEST(WindowsUserData, ApplicationDataIsTheRoamingKnownFolderWithTheIdentifier)
{
    PWSTR roaming = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)));
    std::string const expected = qvlt::testing::utf8(roaming) + "\\com.quorvelt.desktop";
    CoTaskMemFree(roaming);

    auto const folder = platform::real_system().app_data_dir("com.quorvelt.desktop");
    ASSERT_TRUE(folder) << folder.error_text();
    EXPECT_EQ(*folder, expected);
    // A second check that the answer lies under the roaming application data folder, with the path
    // shown when it fails.
    EXPECT_NE(folder->find("\\AppData\\Roaming\\"), std::string::npos) << *folder;
}

TEST(WindowsUserData, ProtectedDataComesBackAndADamagedBlobIsRefused)
{
    auto& os = platform::real_system();
    struct Case {
        char const* why;
        std::string secret;
    };
    // The empty secret must also round-trip, and the NUL and high bytes show that the secret is
    // handled as a byte count and not as a C string.
    Case const cases[] = {
        {"a token", "eyJhbGciOi.access-token"},
        {"empty", ""},
        {"bytes with NUL and high bits", std::string("a\0b\xFF\x80", 5)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto const blob = os.protect_data("com.quorvelt.desktop", c.secret);
        ASSERT_TRUE(blob) << blob.error_text();
        // An empty string is found at position 0 of any blob, so the clear-text check only runs
        // for a non-empty secret.
        if (!c.secret.empty()) {
            EXPECT_EQ(blob->find(c.secret), std::string::npos) << "the blob holds the clear text";
        }
        auto const plain = os.unprotect_data("com.quorvelt.desktop", *blob);
        ASSERT_TRUE(plain) << plain.error_text();
        EXPECT_EQ(*plain, c.secret);

        // One byte changed in the protected part (the tail), and one cut short.
        auto damaged = *blob;
        // Flips the lowest bit of the fifth byte from the end. The index size() - 5 needs a blob
        // of at least five bytes.
        damaged[damaged.size() - 5] = char(damaged[damaged.size() - 5] ^ 0x01);
        auto const refused = os.unprotect_data("com.quorvelt.desktop", damaged);
        EXPECT_FALSE(refused);
        // When the damaged blob was accepted, the failure is already recorded, and the error-text
        // checks below would read an absent error.
        if (!refused)
            continue;
        // The refusal carries the system's code in the "(os error N)" form that the start tests
        // match too.
        EXPECT_NE(refused.error_text().find("(os error "), std::string::npos) << refused.error_text();
        // The first half of the blob; for example, a 200-byte blob keeps bytes 0 to 99.
        EXPECT_FALSE(os.unprotect_data("com.quorvelt.desktop", blob->substr(0, blob->size() / 2)));
    }
}

namespace {

// Runs reg.exe of the system (Wine's, in the test's prefix).
void reg(std::vector<std::string> arguments)
{
    // gtest's ASSERT_* macros need a function that returns void. Here they end only this helper,
    // so the calling test goes on after a failed reg run.
    auto& os = platform::real_system();
    auto const tool = os.find_program("reg.exe");
    ASSERT_TRUE(tool);
    std::vector<std::string> argv{*tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto const run = os.run_captured(argv);
    ASSERT_TRUE(run) << run.error_text();
    ASSERT_EQ(run->status.code, 0) << run->out << run->err;
}

char const* const internet_settings_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

} // namespace

TEST(WindowsUserData, ProxyChoiceComesFromTheInternetSettingsKey)
{
    // Clears the three values first, so that the test starts from nothing. A delete of a value
    // that is not there does not count, which is why its result is dropped.
    for (auto const* name : {"ProxyEnable", "ProxyServer", "ProxyOverride"})
        (void)platform::real_system().run_captured(
            {*platform::real_system().find_program("reg.exe"), "delete", internet_settings_key, "/v", name, "/f"});
    EXPECT_FALSE(platform::real_system().internet_settings()) << "no value set yet";

    reg({"add", internet_settings_key, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"});
    reg({"add", internet_settings_key, "/v", "ProxyServer", "/t", "REG_SZ", "/d", "http=127.0.0.1:3128;https=127.0.0.1:3129",
         "/f"});
    reg({"add", internet_settings_key, "/v", "ProxyOverride", "/t", "REG_SZ", "/d", "<local>;*.example.test", "/f"});
    // The second read must see ProxyEnable 0, so internet_settings has to read the key afresh at
    // each call.
    auto settings = platform::real_system().internet_settings();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->proxy_enabled);
    EXPECT_EQ(settings->proxy_server, "http=127.0.0.1:3128;https=127.0.0.1:3129");
    EXPECT_EQ(settings->proxy_override, "<local>;*.example.test");

    reg({"add", internet_settings_key, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0", "/f"});
    settings = platform::real_system().internet_settings();
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->proxy_enabled);
    // Turning the proxy off leaves ProxyServer in place, and it is still reported.
    EXPECT_EQ(settings->proxy_server, "http=127.0.0.1:3128;https=127.0.0.1:3129");
}
