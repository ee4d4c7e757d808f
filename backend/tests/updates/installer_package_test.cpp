/*
 * Tests how an installer is taken out of a downloaded package, written to disk, cleaned up and
 * launched. write_installer finds the installer, which is either the package itself or the first
 * matching entry of a zip, and streams it to an InstallerSink. InstallerFile is such a sink: it
 * writes into a fresh folder per install, and that folder goes away unless the write finishes.
 * remove_stale_folders sweeps up folders that other processes left behind, and installer_launch
 * builds the NSIS or MSI command line. The package tests build zips with libzip and capture the
 * output in MemorySink, while FakeSystem supplies the process ids and start times for the sweep.
 */
#include "updates/installer_command.h"
#include "updates/installer_file.h"
#include "updates/installer_package.h"

#include "platform/system.h"
#include "support/fake_system.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace qvlt;
using namespace qvlt::updates;
using namespace qvlt::testing;

namespace {

// A view over the string's own storage, valid only while that string lives; every caller here
// passes a string that outlives the call.
std::span<std::uint8_t const> bytes_of(std::string const& text)
{
    return {reinterpret_cast<std::uint8_t const*>(text.data()), text.size()};
}

// The NSIS sample starts with the letters MZ, which the cases below treat as the mark of an NSIS
// installer; the explicit length keeps every byte of the literal, including the zero that would
// end a plain C string.
std::string const nsis = std::string("MZ\x90\x00", 4) + "nsis installer body";
// The MSI sample is a fixed 8-byte prefix followed by text; the length argument again keeps all
// eight bytes.
std::string const msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi database body";

// A zip archive of the named entries, in order, made with libzip.
std::string make_zip(std::vector<std::pair<std::string, std::string>> const& entries)
{
    // The archive is built on disk and read back at the end, before this folder goes out of scope.
    TempFolder folder;
    auto const path = folder / "package.zip";
    int error = 0;
    // ZIP_TRUNCATE starts the archive empty even when the file already exists.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (auto const& [name, content] : entries) {
        // A name with a trailing slash becomes a directory entry with no content, as in the docs/
        // case.
        if (name.ends_with('/')) {
            zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // A freep of 0 leaves the buffer owned by the caller; the content strings live in entries,
        // which outlasts zip_close, where libzip reads them.
        auto* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    // libzip writes the archive to disk only on close, so read_file must come after this call.
    zip_close(archive);
    return read_file(path);
}

// Records what write_installer hands over.
class MemorySink final : public InstallerSink {
public:
    Result<void> open(InstallerKind kind) override
    {
        opened = kind;
        return {};
    }
    Result<void> write(std::span<std::uint8_t const> bytes) override
    {
        content.append(reinterpret_cast<char const*>(bytes.data()), bytes.size());
        return {};
    }
    // opened stays empty unless write_installer called open, which is how the error cases prove
    // nothing was written; content holds every write appended in order.
    std::optional<InstallerKind> opened;
    std::string content;
};

} // namespace

// Each case feeds one package to write_installer and checks either the kind found and the exact
// bytes the sink got, or the exact error text with an unopened sink.
TEST(InstallerPackage, FindsTheInstallerByItsFirstBytes)
{
    // The sink must end up with all 300,002 bytes, so a copy that stopped after its first chunk
    // would fail.
    std::string const big_installer = "MZ" + std::string(300000, 'x'); // more than one read of the archive
    struct Case {
        char const* why;
        std::string package;
        std::optional<InstallerKind> kind;
        std::string written;
        char const* error;
    };
    // The cases fix the order of checks: a zip record header leads into the archive, where an
    // entry counts by its first bytes and not its name; a zip header followed by garbage gives the
    // zip error; anything that is neither installer nor zip is an invalid format. The empty zip is
    // 22 bytes: the 4-byte marker and 18 zero bytes.
    std::vector<Case> const cases = {
        {"NSIS executable", nsis, InstallerKind::Nsis, nsis, nullptr},
        {"MSI package", msi, InstallerKind::Msi, msi, nullptr},
        {"zip holding an executable", make_zip({{"setup.exe", nsis}}), InstallerKind::Nsis, nsis, nullptr},
        {"zip: the first installer in archive order, after a folder and a text file",
         make_zip({{"docs/", ""}, {"readme.txt", "an MZ not at the start"}, {"a.msi", msi}, {"b.exe", nsis}}), InstallerKind::Msi,
         msi, nullptr},
        {"zip: a large installer is streamed out whole", make_zip({{"setup.exe", big_installer}}), InstallerKind::Nsis,
         big_installer, nullptr},
        {"zip: a name ending in .exe is not enough", make_zip({{"setup.exe", "text"}}), std::nullopt, "",
         "binary for the current target not found in the archive"},
        {"empty zip (only the end record)", std::string("PK\x05\x06", 4) + std::string(18, '\0'), std::nullopt, "",
         "binary for the current target not found in the archive"},
        {"zip header then garbage", std::string("PK\x03\x04", 4) + "garbage", std::nullopt, "", "Not a zip archive"},
        {"text", "#!/bin/sh\n", std::nullopt, "", "invalid updater binary format"},
        {"empty", "", std::nullopt, "", "invalid updater binary format"},
        {"PK without a zip record", "PKfoo", std::nullopt, "", "invalid updater binary format"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        MemorySink sink;
        auto kind = write_installer(bytes_of(c.package), sink);
        if (c.error) {
            ASSERT_FALSE(kind);
            EXPECT_EQ(kind.error_text(), c.error);
            EXPECT_FALSE(sink.opened) << "nothing is written for a package without an installer";
        } else {
            ASSERT_TRUE(kind) << kind.error_text();
            EXPECT_EQ(*kind, *c.kind);
            EXPECT_EQ(sink.opened, c.kind);
            EXPECT_EQ(sink.content, c.written);
        }
    }
}

// Version 1.4.0 with pre-release rc.1 and build b7 gives the file name
// Quorvelt-1.4.0-rc.1+b7-setup.exe, inside a folder one level below the root.
TEST(InstallerFile, MakesAFreshPrivateFolderAndFileNamedAfterTheVersion)
{
    TempFolder root;
    auto version = SemanticVersion{1, 4, 0, "rc.1", "b7"};
    // The extension follows the kind later passed to open: .exe for Nsis here and .msi for the Msi
    // instance below.
    InstallerFile file(root.path(), "Quorvelt", version, platform::real_system());
    ASSERT_TRUE(file.open(InstallerKind::Nsis));
    ASSERT_TRUE(file.write(bytes_of(nsis)));
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(file.path().filename(), "Quorvelt-1.4.0-rc.1+b7-setup.exe");
    EXPECT_EQ(file.path().parent_path().parent_path(), root.path());
    EXPECT_TRUE(file.folder().filename().string().starts_with("Quorvelt-1.4.0-rc.1+b7-"));
    auto const pid_tag = "-pid" + std::to_string(::getpid());
    EXPECT_TRUE(file.folder().filename().string().ends_with(pid_tag))
        << file.folder().filename() << ": the name tells which process writes, so the folder can go once it ended";
    // The folder name is the version prefix, a 16-character tag, then -pid and the process id; the
    // placeholder string only supplies the length of prefix plus tag, 39 characters.
    EXPECT_EQ(file.folder().filename().string().size(),
              std::string("Quorvelt-1.4.0-rc.1+b7-0123456789abcdef").size() + pid_tag.size());
    EXPECT_EQ(read_file(file.path()), nsis);
    struct stat st {};
    ASSERT_EQ(::stat(file.folder().c_str(), &st), 0);
    // Only the permission bits are compared: 0700 grants read, write and search to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "other users cannot plant files in it";

    // A second file for the same version in the same process must still pick another folder, so
    // the tag differs per instance.
    InstallerFile second(root.path(), "Quorvelt", version, platform::real_system());
    ASSERT_TRUE(second.open(InstallerKind::Msi));
    ASSERT_TRUE(second.finish());
    EXPECT_NE(second.folder(), file.folder()) << "every install gets a folder of its own";
    EXPECT_EQ(second.path().filename(), "Quorvelt-1.4.0-rc.1+b7-setup.msi");
}

// Covers both ways of failing: open under a root that does not exist returns the OS error text,
// and an opened file destroyed before finish takes its folder with it.
TEST(InstallerFile, FailureLeavesNothingBehind)
{
    TempFolder root;
    {
        InstallerFile file(root / "missing", "Quorvelt", SemanticVersion{1, 0, 0, "", ""}, platform::real_system());
        auto opened = file.open(InstallerKind::Nsis);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error_text(), "No such file or directory (os error 2)");
    }
    {
        InstallerFile file(root.path(), "Quorvelt", SemanticVersion{1, 0, 0, "", ""}, platform::real_system());
        ASSERT_TRUE(file.open(InstallerKind::Nsis));
        ASSERT_TRUE(file.write(bytes_of(nsis)));
        // Destroyed without finish(): a download or write that failed half-way.
    }
    // An empty root also shows that the failed open left no folder.
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

// The clock set back by an hour after the start: this process then seems to have started after
// its own folder last changed, as a process that got the id of the folder's ended maker would.
TEST(InstallerFile, TheSweepNeverRemovesAFolderThisProcessMadeWhateverTheClockSays)
{
    namespace fs = std::filesystem;
    TempFolder root;
    // FakeSystem makes id 4242 appear to start an hour from now, later than the last change of any
    // folder made in this test.
    FakeSystem system(platform::PathStyle::Posix);
    system.own_process_id = 4242;
    system.process_starts[4242] = std::chrono::system_clock::now() + std::chrono::hours(1);
    // Named after this process's id, but made by an ended process that had the id before.
    auto const inherited = root / "Quorvelt-1.0.0-0123456789abcdef-pid4242";
    // The planted folder has the same name form, version, tag and pid suffix as this process's
    // own, so only who made it tells them apart.
    fs::create_directory(inherited);
    {
        InstallerFile file(root.path(), "Quorvelt", SemanticVersion{1, 0, 0, "", ""}, system);
        // By the time the first bytes are written, the inherited folder has already been swept.
        ASSERT_TRUE(file.open_package());
        ASSERT_TRUE(file.write(bytes_of(nsis)));
        EXPECT_FALSE(fs::exists(inherited)) << "the folder's last change is older than this process's start";
        // Re-created so the explicit remove_stale_folders call below must decide the same case.
        fs::create_directory(inherited);

        // Both folders carry pid4242 and both look older than the process start; the sweep keeps
        // the one this InstallerFile made and removes the other.
        remove_stale_folders(root.path(), "Quorvelt", system);
        EXPECT_TRUE(fs::exists(file.package_path())) << "the running download keeps its folder";
        EXPECT_FALSE(fs::exists(inherited)) << "the rule is the folder's identity, not its id";
        EXPECT_TRUE(file.close_package());
        // keep_package_as turns the package into the installer for the given kind; the second
        // sweep must still leave its folder alone.
        EXPECT_TRUE(file.keep_package_as(InstallerKind::Nsis));
        remove_stale_folders(root.path(), "Quorvelt", system);
        EXPECT_TRUE(fs::exists(file.path())) << "nor once its installer is ready";
    }
    // After the InstallerFile is destroyed, its kept folder is the only entry left, so keeping the
    // package also stops the destructor's cleanup.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), {}), 1);
}

// installer_launch returns a program and a parameter string: for NSIS, the installer itself with
// fixed switches and then the app's arguments; for MSI, msiexec with the quoted package, fixed
// options and the arguments packed into LAUNCHAPPARGS.
TEST(InstallerCommand, NsisAndMsiCommandLines)
{
    struct Case {
        char const* why;
        InstallerKind kind;
        std::vector<std::string> arguments;
        std::optional<std::string> root;
        char const* program;
        char const* parameters;
    };
    Case const cases[] = {
        {"NSIS, started without arguments", InstallerKind::Nsis, {}, std::nullopt, "C:\\T\\q.exe", "/P /R /UPDATE /ARGS"},
        {"NSIS with plain arguments",
         InstallerKind::Nsis,
         {"--minimized", "x"},
         std::nullopt,
         "C:\\T\\q.exe",
         "/P /R /UPDATE /ARGS --minimized x"},
        {"NSIS: an argument with a blank or quote cannot add installer options",
         InstallerKind::Nsis,
         {"a b", "x\" /D=C:\\evil", ""},
         std::nullopt,
         "C:\\T\\q.exe",
         "/P /R /UPDATE /ARGS \"a b\" \"x\\\" /D=C:\\evil\" \"\""},
        {"NSIS: backslashes before the closing quote are doubled",
         InstallerKind::Nsis,
         {"C:\\my dir\\"},
         std::nullopt,
         "C:\\T\\q.exe",
         "/P /R /UPDATE /ARGS \"C:\\my dir\\\\\""},
        {"MSI without SYSTEMROOT, no arguments",
         InstallerKind::Msi,
         {},
         std::nullopt,
         "msiexec.exe",
         "/i \"C:\\T\\q.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        {"MSI with SYSTEMROOT and arguments, quotes doubled inside the property",
         InstallerKind::Msi,
         {"--tray", "a b"},
         std::string("C:\\Windows"),
         "C:\\Windows\\System32\\msiexec.exe",
         "/i \"C:\\T\\q.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--tray \"\"a b\"\"\""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // The kind alone picks the installer path, so the cases need not repeat it.
        auto const path = c.kind == InstallerKind::Nsis ? "C:\\T\\q.exe" : "C:\\T\\q.msi";
        auto const launch = installer_launch(c.kind, path, c.arguments, c.root);
        EXPECT_EQ(launch.program, c.program);
        EXPECT_EQ(launch.parameters, c.parameters);
    }
}
