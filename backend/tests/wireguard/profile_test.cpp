// save_profile and open_profile_folder on the real file system.

#include "support/fake_system.h"
#include "support/fake_tools.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace qvlt;
using namespace qvlt::testing;

TEST(SaveProfile, WritesTheTextUnchangedToTheTunnelsFile)
{
    // file is the expected name inside the profile folder, and a null profile_name means the
    // default name is used.
    struct Case {
        char const* why;
        std::string profile;
        char const* profile_name;
        char const* file;
    };
    // Names go through the tunnel-name rule: 'My Tunnel!' becomes my-tunnel, the dot in a.b
    // becomes a hyphen, and a name made only of non-ASCII letters falls back to the default file
    // name.
    Case const cases[] = {
        {"CRLF line ends and no final line end", "[Interface]\r\nPrivateKey = x\r\nAddress = 10.0.0.2/32", nullptr,
         "quorvelt.conf"},
        {"blank lines before and after are kept", "\n\n[Peer]\nEndpoint = 1.2.3.4:51820\n\n", "My Tunnel!", "my-tunnel.conf"},
        {"non-ASCII, no byte order mark added", "# J\xC3\xBCrgen \xE9\x8D\xB5\n", "a.b", "a-b.conf"},
        {"a name that is already a tunnel name", "x", "quorvelt-1a2b3c4d", "quorvelt-1a2b3c4d.conf"},
        {"a name that sanitises to nothing", "x", "\xC3\x84\xC3\x96", "quorvelt.conf"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh fixture for each case means every save creates its folders anew, so their modes
        // are checked as created.
        RealSystemFixture f;
        Json args = {{"profile", c.profile}};
        if (c.profile_name)
            args["profile_name"] = c.profile_name;
        auto const saved = call(f.ctx(), "save_profile", to_text(args));
        ASSERT_TRUE(saved) << saved.error_text();
        auto const file = f.profile_folder() + "/" + c.file;
        EXPECT_EQ(*saved, file);
        // Compared byte for byte: CRLF line ends, leading and trailing blank lines and non-ASCII
        // bytes all stay as given.
        EXPECT_EQ(read_file(file), c.profile);
        // The file holds the private key: only the user may read it or list its folder.
        EXPECT_EQ(file_mode(file), 0600u);
        EXPECT_EQ(file_mode(f.profile_folder()), 0700u);
        // The application folder under data is created on the way and must be restricted too.
        EXPECT_EQ(file_mode(f.tools.root() + "/data/com.quorvelt.desktop"), 0700u);
    }
}

TEST(SaveProfile, ReplacesTheWholeFile)
{
    RealSystemFixture f;
    ASSERT_TRUE(call(f.ctx(), "save_profile", R"({"profile":"a long first profile text\n"})"));
    // The second save finds the folders already present, so creating them must accept an existing
    // folder.
    ASSERT_TRUE(call(f.ctx(), "save_profile", R"({"profile":"short"})")) << "the folder exists now";
    // The shorter text must replace the longer one with no tail of the first text left behind.
    EXPECT_EQ(read_file(f.profile_folder() + "/quorvelt.conf"), "short");
    // Exactly one entry in the folder, so the old content is not kept in a second file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.profile_folder()), {}), 1);
}

TEST(SaveProfile, FailsInOrder)
{
    {
        SCOPED_TRACE("blank profile: nothing is created");
        RealSystemFixture f;
        // Only blank characters, including a non-ASCII one, make the profile count as empty.
        EXPECT_EQ(error_of(call(f.ctx(), "save_profile", R"({"profile":" \r\n\t\u3000"})")), "profile content is required");
        // The blank check comes before any folder is made, which the missing data folder proves.
        EXPECT_FALSE(std::filesystem::exists(f.tools.root() + "/data"));
    }
    {
        SCOPED_TRACE("no application data folder");
        // With XDG_DATA_HOME and HOME both empty, no data folder can be named.
        RealSystemFixture f({{"XDG_DATA_HOME", ""}, {"HOME", ""}});
        EXPECT_EQ(error_of(call(f.ctx(), "save_profile", R"({"profile":"x"})")), "app data dir unavailable: unknown path");
    }
    {
        SCOPED_TRACE("a file where the folder should be");
        RealSystemFixture f;
        std::filesystem::create_directories(f.tools.root() + "/data");
        // An empty file at the application folder's path makes folder creation fail with ENOTDIR,
        // whose text follows the prefix.
        write_file(f.tools.root() + "/data/com.quorvelt.desktop", "");
        EXPECT_EQ(error_of(call(f.ctx(), "save_profile", R"({"profile":"x"})")),
                  "create profile dir failed: Not a directory (os error 20)");
    }
    {
        SCOPED_TRACE("a folder where the file should be");
        RealSystemFixture f;
        // A folder named like the profile file makes the write fail with EISDIR.
        std::filesystem::create_directories(f.profile_folder() + "/quorvelt.conf");
        EXPECT_EQ(error_of(call(f.ctx(), "save_profile", R"({"profile":"x"})")),
                  "write profile failed: Is a directory (os error 21)");
    }
}

TEST(OpenProfileFolder, CreatesTheFolderAndShowsIt)
{
    RealSystemFixture f;
    auto const opened = call(f.ctx(), "open_profile_folder");
    ASSERT_TRUE(opened) << opened.error_text();
    EXPECT_EQ(*opened, f.profile_folder());
    EXPECT_TRUE(std::filesystem::is_directory(f.profile_folder())) << "created before any profile was saved";
    auto const calls = f.tools.calls();
    ASSERT_EQ(calls.size(), 1u);
    // On this POSIX fixture the opener is xdg-open, and its only argument is the folder.
    EXPECT_EQ(calls[0].tool, "xdg-open");
    EXPECT_EQ(calls[0].args, std::vector<std::string>{f.profile_folder()});

    // A scripted exit 1 is reported as a decimal exit code. Removing the tool turns the same call
    // into a start failure with ENOENT text.
    f.tools.script({{"xdg-open", {{{"exit", 1}}}}});
    EXPECT_EQ(error_of(call(f.ctx(), "open_profile_folder")), "open folder exited with exit code: 1");
    f.tools.remove("xdg-open");
    EXPECT_EQ(error_of(call(f.ctx(), "open_profile_folder")), "open folder failed: No such file or directory (os error 2)");
}

TEST(OpenProfileFolder, WritesTheOpenersExitStatus)
{
    FakeSystem os;
    BodyContext body(os);
    struct Case {
        char const* why;
        Result<platform::ExitStatus> status;
        char const* answer;
    };
    // On success the answer is the fake's Windows-style wireguard folder path.
    Case const cases[] = {
        {"success answers the folder", platform::ExitStatus{0, 0},
         "C:\\Users\\u\\AppData\\Roaming\\com.quorvelt.desktop\\wireguard"},
        {"bit 31 set in hexadecimal", platform::ExitStatus{0x80004005LL, 0}, "open folder exited with exit code: 0x80004005"},
        {"start failure", fail("The system cannot find the file specified. (os error 2)"),
         "open folder failed: The system cannot find the file specified. (os error 2)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case queues one opener answer before the call that uses it.
        os.opens.push_back(c.status);
        auto const result = call(body.ctx, "open_profile_folder");
        EXPECT_EQ(result ? result->get<std::string>() : result.error_text(), c.answer);
    }
    // Failing folder creation must stop the command before the opener runs.
    os.directories_answer = fail("Access is denied. (os error 5)");
    EXPECT_EQ(error_of(call(body.ctx, "open_profile_folder")), "create profile dir failed: Access is denied. (os error 5)");
    // Without a data folder, the command fails before folder creation is tried.
    os.data_dir = fail("unknown path");
    EXPECT_EQ(error_of(call(body.ctx, "open_profile_folder")), "app data dir unavailable: unknown path");
    // Only the three table cases reached the opener; the two later failures stopped earlier.
    EXPECT_EQ(os.opened.size(), 3u) << "no opener after a failed step";
}

// On Windows a file named after a device is that device in every folder: saving "con.conf" failed
// with "File not found. (os error 2)" and "nul.conf" always existed, so connect went on to install
// a tunnel from the null device.
TEST(SaveProfile, DeviceNamesAreRefusedOnWindowsBeforeAnyFileCall)
{
    struct Case {
        char const* why;
        char const* profile_name;
        char const* refused_as; // nullptr: saved and connected
    };
    // The cases refuse a name that, after sanitising, is con, prn, aux or nul, or com or lpt
    // followed by one digit 0 to 9. 'nul.txt' turns into nul-txt, and 'lpt10' and 'console' are
    // longer, so none of these three is reserved.
    Case const cases[] = {
        {"the console", "con", "con"},
        {"capitals are lowered first, and the text is quoted as given", "NUL", "NUL"},
        {"mixed case", "Aux", "Aux"},
        {"a serial port", "COM1", "COM1"},
        {"a parallel port", "lpt9", "lpt9"},
        {"the printer, after blanks at its ends turn into hyphens and are cut", " prn ", " prn "},
        {"a dot becomes a hyphen, so the name keeps no extension", "nul.txt", nullptr},
        {"port 0, which Windows reserves beside 1 to 9", "com0", "com0"},
        {"a parallel port 0", "LPT0", "LPT0"},
        {"no port 10", "lpt10", nullptr},
        {"a longer word", "console", nullptr},
        {"the default name", nullptr, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        FakeSystem os;
        BodyContext body(os);
        Json args = {{"profile", "[Interface]\n"}};
        if (c.profile_name)
            args["profile_name"] = c.profile_name;
        auto const saved = call(body.ctx, "save_profile", to_text(args));
        // connect_tunnel receives only profile_name, so both commands must apply the same name
        // check.
        args.erase("profile");
        auto const connected = call(body.ctx, "connect_tunnel", to_text(args));
        if (c.refused_as) {
            // The quoted name is the text as given, not its lowered or sanitised form.
            auto const text = std::string("profile name ") + c.refused_as + " is reserved on Windows; choose another name";
            EXPECT_EQ(error_of(saved), text);
            EXPECT_EQ(error_of(connected), text);
            EXPECT_TRUE(os.created.empty() && os.written.empty() && os.existence_checks.empty()) << "no file call";
            // The refused connect must not run any tool either.
            EXPECT_TRUE(os.ran.empty());
        } else {
            EXPECT_TRUE(saved) << saved.error_text();
            // An accepted name leads to one file write and one existence check across both
            // commands.
            EXPECT_EQ(os.written.size(), 1u);
            EXPECT_EQ(os.existence_checks.size(), 1u);
        }
    }
}

TEST(SaveProfile, DeviceNamesAreFileNamesElsewhere)
{
    RealSystemFixture f;
    auto const saved = call(f.ctx(), "save_profile", R"({"profile":"x","profile_name":"CON"})");
    ASSERT_TRUE(saved) << saved.error_text();
    // On POSIX, CON is only lowered by the name rule and is saved as con.conf.
    EXPECT_EQ(read_file(f.profile_folder() + "/con.conf"), "x");
}
