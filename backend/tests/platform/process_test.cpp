// The real POSIX system against the fake tool: what a child receives and what comes back.

#include "platform/system.h"
#include "support/fake_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace qvlt;
using namespace qvlt::testing;

// run_captured gets the program and its arguments as a vector and must pass them through
// untouched. Spaces, an empty string, quotes, non-ASCII bytes, a newline, "$HOME", "*" and a lone
// backslash would each be split, dropped or expanded if a shell stood in between.
TEST(CapturedRun, HandsOverExactArgumentsTheWorkingFolderAndAnEmptyStdin)
{
    FakeTools tools;
    auto os = platform::make_system(tools.environment());
    std::vector<std::string> const arguments{"a b", "", "it's", "\"quoted\"", "J\xC3\xBCrgen", "two\nlines", "$HOME", "*", "\\"};
    std::vector<std::string> argv{tools.bin() + "/wg.exe"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto const run = os->run_captured(argv);
    ASSERT_TRUE(run) << run.error_text();
    EXPECT_TRUE(run->status.success());
    auto const calls = tools.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, "wg.exe");
    EXPECT_EQ(calls[0].args, arguments) << "no shell in between, nothing split or expanded";
    // No folder is passed, so the child must run in this test process's working folder.
    EXPECT_EQ(calls[0].cwd, std::filesystem::current_path().string());
    // stdin_empty must be true: the child's standard input holds no data, rather than the test's
    // own input.
    EXPECT_TRUE(calls[0].stdin_empty);
}

// Checks the fake tool itself, so that the stdin_empty flag other tests rely on means what it
// says. The tool is run through the shell here, with its state folder exported by hand.
TEST(FakeTool, TellsAnEmptyStdinFromOneWithData)
{
    FakeTools tools;
    // Each command first changes to the fake tools' root, so the recorded cwd must equal that
    // root.
    auto const run = "cd '" + tools.root() + "' && export FAKE_TOOL_DIR='" + tools.state() + "' && ";
    ASSERT_EQ(std::system((run + "bin/sc < /dev/null").c_str()), 0);
    ASSERT_EQ(std::system((run + "echo data | bin/sc").c_str()), 0);
    // A regular file with content, reached through bin/.., must count as data just as a pipe does.
    ASSERT_EQ(std::system((run + "bin/sc < bin/../state/calls.jsonl").c_str()), 0);
    auto const calls = tools.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].stdin_empty);
    EXPECT_FALSE(calls[1].stdin_empty);
    EXPECT_FALSE(calls[2].stdin_empty) << "a file with content";
    EXPECT_EQ(calls[0].cwd, tools.root());
}

// Each case scripts the fake sc's answer, clears the call log and runs sc once. It then compares
// both streams byte for byte, and the code and signal apart.
TEST(CapturedRun, CollectsBothStreamsApartInFull)
{
    FakeTools tools;
    auto os = platform::make_system(tools.environment());
    struct Case {
        char const* why;
        Json answer;
        std::string out;
        std::string err;
        platform::ExitStatus status;
    };
    // A megabyte on each stream would stall a runner that reads one pipe to its end before the other.
    std::string const big_out(1 << 20, 'o'), big_err(1 << 20, 'e');
    // The non-UTF-8 bytes are handed to the fake tool in hex. The expected strings carry them raw,
    // including an embedded NUL, which is why the length 3 is given explicitly.
    Case const cases[] = {
        {"both pipes full at once", {{"stdout", big_out}, {"stderr", big_err}, {"exit", 0}}, big_out, big_err, {0, 0}},
        {"bytes that are not UTF-8 come back raw",
         {{"stdout_hex", "ff00fe"}, {"stderr_hex", "c0"}, {"exit", 7}},
         std::string("\xff\x00\xfe", 3),
         "\xc0",
         {7, 0}},
        {"killed by a signal after writing", {{"stderr", "dying"}, {"signal", 9}}, "", "dying", {0, 9}},
        {"silent failure", {{"exit", 255}}, "", "", {255, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        tools.script({{"sc", {c.answer}}});
        // Removing the call log before each run keeps calls from earlier rounds out of the state.
        std::filesystem::remove(tools.state() + "/calls.jsonl");
        auto const run = os->run_captured({tools.bin() + "/sc"});
        ASSERT_TRUE(run) << run.error_text();
        EXPECT_EQ(run->out, c.out);
        EXPECT_EQ(run->err, c.err);
        // The code and the signal are compared separately: a killed child reports code 0 with
        // signal 9.
        EXPECT_EQ(run->status.code, c.status.code);
        EXPECT_EQ(run->status.signal, c.status.signal);
    }
}

// A program that cannot start is an error of the run, not an exit status. Its text is the system's
// message followed by the errno value: 2 for a missing file, 13 for trying to run a folder.
TEST(CapturedRun, ReportsTheSystemsTextWhenAProgramCannotStart)
{
    FakeTools tools;
    auto os = platform::make_system(tools.environment());
    auto const missing = os->run_captured({tools.root() + "/nothing-here"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error_text(), "No such file or directory (os error 2)");
    auto const folder = os->run_captured({tools.bin()});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error_text(), "Permission denied (os error 13)");
    // not_found_text must match the missing program's error word for word.
    EXPECT_EQ(os->not_found_text(), "No such file or directory (os error 2)");
}

// open_folder waits for the opener and returns its exit status. A nonzero code such as 4 is still
// a successful call.
TEST(InheritedRun, WaitsAndAnswersTheExitCode)
{
    FakeTools tools;
    auto os = platform::make_system(tools.environment());
    tools.script({{"xdg-open", {{{"exit", 4}}}}});
    auto const status = os->open_folder("/some folder/with 'quotes'");
    ASSERT_TRUE(status) << status.error_text();
    EXPECT_EQ(status->code, 4);
    auto const calls = tools.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, "xdg-open");
    // The folder arrives as one argument, with its spaces and quotes intact.
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"/some folder/with 'quotes'"});

    // With the opener removed, the call fails with the start error instead of returning a status.
    tools.remove("xdg-open");
    auto const missing = os->open_folder("/x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error_text(), "No such file or directory (os error 2)");
}

// The map given to make_system replaces the process environment, both for env lookups and for
// started children.
TEST(ScriptedEnvironment, IsWhatTheSystemAndItsChildrenSee)
{
    FakeTools tools;
    auto os = platform::make_system({{"PATH", tools.bin()}, {"FAKE_TOOL_DIR", tools.state()}, {"EMPTY", ""}});
    // A variable set to the empty string counts as present, not as missing.
    EXPECT_EQ(os->env("EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(os->env("HOME"), std::nullopt) << "the process's own HOME must not leak in";
    // The fake tool finds its folder only through the scripted environment.
    auto const run = os->run_captured({tools.bin() + "/sc"});
    ASSERT_TRUE(run);
    // Exit code 0 shows that the fake tool found FAKE_TOOL_DIR in the scripted map. On failure,
    // the tool's stderr is printed.
    EXPECT_EQ(run->status.code, 0) << run->err;
    EXPECT_EQ(tools.calls().size(), 1u);
}

// find_program must skip every PATH entry that is not absolute. Programs are planted both in the
// working folder and in a relative subfolder, and neither may be found.
TEST(ProgramSearch, NeverLooksInTheWorkingFolder)
{
    FakeTools tools;
    TempFolder planted;
    std::filesystem::create_directories(planted / "rel");
    // Both planted names link to the real fake tool, so a lookup that searched there would find a
    // runnable program.
    for (auto const* where : {"sc", "rel/sc"})
        std::filesystem::create_symlink(std::string(QVLT_SOURCE_DIR) + "/tests/fakes/fake-tool", planted / where);
    // The previous working folder is saved so it can be restored at the end of the test.
    auto const previous = std::filesystem::current_path();
    std::filesystem::current_path(planted.path());
    std::filesystem::create_directories(planted / "sc-folder");
    struct Case {
        char const* why;
        std::string path;
        char const* name;
        std::optional<std::string> found;
    };
    // "::" holds three empty entries: leading, middle and final. Only an absolute entry such as
    // tools.bin() can give a match, and a directory named like the program is not accepted.
    Case const cases[] = {
        {"empty entries (leading, doubled, final) mean the working folder", "::", "sc", std::nullopt},
        {"\".\" and relative entries", ".:rel", "sc", std::nullopt},
        {"an absolute entry after them is used", ":rel:" + tools.bin(), "sc", tools.bin() + "/sc"},
        {"a folder of that name is no program", planted.path(), "sc-folder", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto os = platform::make_system({{"PATH", c.path}});
        EXPECT_EQ(os->find_program(c.name), c.found);
    }
    // With no PATH at all, nothing is found. A name with a folder part skips the search and is
    // returned as given, even though it is relative.
    auto os = platform::make_system({});
    EXPECT_EQ(os->find_program("sc"), std::nullopt) << "no PATH at all";
    EXPECT_EQ(os->find_program("./sc"), std::optional<std::string>("./sc")) << "a path with a folder part is taken as given";
    std::filesystem::current_path(previous);
}

// app_data_dir uses XDG_DATA_HOME only when it is set, non-empty and absolute. Otherwise it falls
// back to HOME plus .local/share, and in both cases the application id is appended.
TEST(AppDataDir, FollowsTheFreedesktopRules)
{
    struct Case {
        char const* why;
        std::map<std::string, std::string> environment;
        char const* folder;
    };
    // A trailing slash on HOME is not doubled: "/home/u/" still gives "/home/u/.local/share/" plus
    // the id.
    Case const cases[] = {
        {"XDG_DATA_HOME wins", {{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/com.quorvelt.desktop"},
        {"relative XDG_DATA_HOME is ignored",
         {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/u"}},
         "/home/u/.local/share/com.quorvelt.desktop"},
        {"empty XDG_DATA_HOME is ignored",
         {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
         "/home/u/.local/share/com.quorvelt.desktop"},
        {"HOME alone", {{"HOME", "/home/u/"}}, "/home/u/.local/share/com.quorvelt.desktop"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto const folder = platform::make_system(c.environment)->app_data_dir("com.quorvelt.desktop");
        ASSERT_TRUE(folder) << folder.error_text();
        EXPECT_EQ(*folder, c.folder);
    }
    // Without HOME, or with a relative HOME, there is no fallback left, and the call fails with
    // "unknown path".
    for (auto const& environment : {std::map<std::string, std::string>{}, {{"HOME", "relative"}}}) {
        auto const folder = platform::make_system(environment)->app_data_dir("com.quorvelt.desktop");
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error_text(), "unknown path");
    }
}

TEST(PrivateFiles, FoldersAre0700AndFiles0600)
{
    TempFolder dir;
    auto os = platform::make_system({});
    ::umask(022);
    // With the umask at 022, ordinary creation would give 0755 folders. Getting 0700 for both a
    // and a/b/c shows that every level created is private, intermediate ones included.
    auto const nested = dir / "a/b/c";
    ASSERT_TRUE(os->create_directories(nested));
    EXPECT_EQ(file_mode(dir / "a"), 0700u);
    EXPECT_EQ(file_mode(nested), 0700u);
    EXPECT_TRUE(os->create_directories(nested)) << "an existing folder is no error";
    EXPECT_TRUE(os->create_directories(nested + "/")) << "nor a trailing slash";

    auto const file = nested + "/x.conf";
    // The old file is longer and has mode 0644, so the checks show that the new text replaces it
    // entirely and that the mode ends at 0600.
    write_file(file, "an older, longer and world-readable text");
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(os->write_private_file(file, "new"));
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(file_mode(file), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(nested), {}), 1) << "no temporary file left";

    // A path through an existing file fails with error 20. Writing into a missing folder fails
    // with error 2 rather than creating the folder.
    auto const blocked = os->create_directories(file + "/sub");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error_text(), "Not a directory (os error 20)");
    auto const nowhere = os->write_private_file(dir / "missing/x.conf", "x");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error_text(), "No such file or directory (os error 2)");
}

// The write runs in a death-test child with a 16-byte file-size limit, so writing 4096 bytes fails
// part way. The original file must keep its old content.
TEST(PrivateFiles, AWriteThatFailsPartWayKeepsThePreviousContent)
{
    TempFolder dir;
    auto const file = dir / "x.conf";
    write_file(file, "previous");
    // A file-size limit makes the write fail after 16 bytes, in a child process of the test.
    auto const write_over_the_limit = [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // SIGXFSZ is ignored, so the over-limit write returns error 27 instead of the signal
        // killing the child. The limit applies only to this child process.
        rlimit const limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto const written = platform::make_system({})->write_private_file(file, std::string(4096, 'x'));
        // The child's exit code carries the verdict: 0 only when the write failed with exactly
        // that error.
        std::exit(!written && written.error_text() == "File too large (os error 27)" ? 0 : 1);
    };
    EXPECT_EXIT(write_over_the_limit(), ::testing::ExitedWithCode(0), "");
    // The parent still reads the old content and finds a single entry, so the partial temporary
    // file was deleted.
    EXPECT_EQ(read_file(file), "previous");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "the partial file is removed";
}

// Two 32-byte draws must differ from each other and from an array of zeros.
TEST(RandomBytes, FillsFromTheSystemSource)
{
    auto os = platform::make_system({});
    std::array<unsigned char, 32> first{}, second{};
    ASSERT_TRUE(os->random_bytes(first));
    ASSERT_TRUE(os->random_bytes(second));
    EXPECT_NE(first, second);
    EXPECT_NE(first, decltype(first){});
}

namespace {

// The descriptor lists the fake tool recorded, one a run.
std::vector<std::vector<int>> recorded_descriptors(FakeTools const& tools, std::size_t runs)
{
    // Rereads the whole of fds.jsonl on each attempt and keeps only lines that parse as JSON, so a
    // half-written line is skipped. It retries every 10 ms, up to 1000 attempts or about 10
    // seconds, until at least `runs` lists are present.
    std::vector<std::vector<int>> out;
    // A detached child records on its own time: wait for its line, within a bound.
    for (int attempt = 0; attempt < 1000 && out.size() < runs; ++attempt) {
        out.clear();
        std::ifstream in(tools.state() + "/fds.jsonl");
        for (std::string line; std::getline(in, line);)
            if (Json::accept(line))
                out.push_back(Json::parse(line)["fds"].get<std::vector<int>>());
        if (out.size() < runs)
            ::usleep(10000);
    }
    return out;
}

template <class Outcome>
std::string error_of(Outcome const& outcome)
{
    // Gives "started" on success, so a comparison with the expected error fails visibly when a
    // start was not refused.
    return outcome ? std::string("started") : outcome.error_text();
}

} // namespace

// The extra descriptor opened below stays open across all three ways of starting a child. Each
// run's recorded list must hold only 0, 1 and 2.
TEST(ChildStart, AChildKeepsOnlyItsStandardStreams)
{
    FakeTools tools;
    auto os = platform::make_system(tools.environment());
    // An inheritable descriptor of this process, as the web engine leaves many.
    int const extra = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(extra, 0);
    struct Case {
        char const* why;
        std::function<bool()> start;
    };
    Case const cases[] = {
        {"captured run", [&] { return bool(os->run_captured({tools.bin() + "/sc"})); }},
        {"inherited run (the folder opener)", [&] { return bool(os->open_folder("/tmp")); }},
        {"detached start (the URL opener)", [&] { return bool(os->open_with_system("https://example.test/")); }},
    };
    // runs counts the starts so far. The log grows by one line per start, so the last list belongs
    // to the current case.
    std::size_t runs = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(c.start());
        auto const recorded = recorded_descriptors(tools, ++runs);
        ASSERT_EQ(recorded.size(), runs);
        for (int fd : recorded.back())
            EXPECT_TRUE(fd >= 0 && fd <= 2) << "descriptor " << fd << " reached the child";
    }
    ::close(extra);
}

// Every way of starting must refuse a NUL in any argument, or in the program path, before anything
// runs, and must give one fixed message. Afterwards the fake tool's log must still be empty.
TEST(ChildStart, ATextWithANulIsRefusedAndNothingStarts)
{
    FakeTools tools;
    auto os = platform::make_system(tools.environment());
    // The length 24 keeps the NUL and the "b" after it. Built from the literal alone, the string
    // would stop at the NUL.
    std::string const cut("https://example.test/a\0b", 24);
    struct Case {
        char const* why;
        std::function<std::string()> start;
    };
    Case const cases[] = {
        {"captured run",
         [&] {
             return error_of(os->run_captured({tools.bin() + "/sc", cut}));
         }},
        {"a NUL in the program's path", [&] { return error_of(os->run_captured({tools.bin() + std::string("/sc\0x", 5)})); }},
        {"inherited run",
         [&] {
             return error_of(os->run_inherited({tools.bin() + "/sc", cut}));
         }},
        {"detached start",
         [&] {
             return error_of(os->spawn_detached({tools.bin() + "/sc", cut}));
         }},
        {"the open action", [&] { return error_of(os->open_with_system(cut)); }},
        {"the open action with parameters", [&] { return error_of(os->open_with_parameters(cut, "/S")); }},
        {"the folder opener", [&] { return error_of(os->open_folder(std::string("/tmp/a\0b", 8))); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.start(), "the text holds a NUL character, which a program argument cannot carry");
    }
    EXPECT_TRUE(tools.calls().empty()) << "no program was started";
}

namespace {

// Sets a file's last write time to `minutes` ago.
void age_file(std::string const& path, int minutes)
{
    // Both the access and the modification time are set to the current time minus minutes*60
    // seconds; for example, 11 minutes moves them back 660 seconds.
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= minutes * 60;
    times[1] = times[0];
    // An ASSERT inside a void helper returns only from the helper, not from the test.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The names are sorted, so the result does not depend on the order in which the directory lists
// them.
std::vector<std::string> names_in(std::string const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Plants leftover files beside the target, then checks that one write_private_file removes only
// files of the form .qvlt-tmp-<pid>-<six characters>. Such a file is removed only when its process
// is gone or it has been untouched long enough.
TEST(PrivateFiles, TheNextWriteClearsStaleTemporaryFilesOfOursOnly)
{
    TempFolder dir;
    auto os = platform::make_system({});
    // A process id above any the kernel hands out is a process that is not running.
    std::string const ended = "99999999";
    // The test's own pid and its parent's are certainly running, so they stand for live writers.
    std::string const self = std::to_string(::getpid());
    std::string const parent = std::to_string(::getppid());
    struct Case {
        char const* why;
        std::string name;
        int age_minutes;
        bool kept;
    };
    // The kept flags encode the rule. A file with an ended pid is removed at any age. A file with
    // a live pid is removed only after a long idle time: 11 minutes goes, 9 minutes stays. Names
    // that do not match the exact pattern stay, whatever their age.
    Case const cases[] = {
        {"its process has ended", ".qvlt-tmp-" + ended + "-a1B2c3", 0, false},
        {"a running process's, written a moment ago", ".qvlt-tmp-" + parent + "-a1B2c3", 0, true},
        {"this process's own, written a moment ago", ".qvlt-tmp-" + self + "-a1B2c3", 0, true},
        {"a running process's, untouched for 11 minutes", ".qvlt-tmp-" + parent + "-d4E5f6", 11, false},
        {"a running process's, untouched for 9 minutes", ".qvlt-tmp-" + parent + "-g7H8i9", 9, true},
        {"not of our form: another program's temporary", ".x.conf.a1B2c3", 60, true},
        {"not of our form: no process id", ".qvlt-tmp-abc-a1B2c3", 60, true},
        {"not of our form: a longer tail", ".qvlt-tmp-" + ended + "-a1B2c3d", 60, true},
        {"a profile", "old.conf", 60, true},
    };
    for (auto const& c : cases) {
        write_file(dir / c.name, "PrivateKey = left over");
        age_file(dir / c.name, c.age_minutes);
    }
    // A directory with a matching name must survive as well.
    std::filesystem::create_directory(dir / (".qvlt-tmp-" + ended + "-folder"));
    ASSERT_TRUE(os->write_private_file(dir / "x.conf", "new"));
    auto const left = names_in(dir.path());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(std::count(left.begin(), left.end(), c.name), c.kept ? 1 : 0);
    }
    EXPECT_EQ(std::count(left.begin(), left.end(), ".qvlt-tmp-" + ended + "-folder"), 1) << "a folder is not ours";
    EXPECT_EQ(std::count(left.begin(), left.end(), "x.conf"), 1);
    auto const kept = std::count_if(std::begin(cases), std::end(cases), [](Case const& c) { return c.kept; });
    // Of the nine rows, seven are kept, so exactly nine entries must remain; a leftover temporary
    // from this write would make ten.
    EXPECT_EQ(left.size(), std::size_t(kept) + 2) << "the kept ones, the folder and x.conf: no temporary file of this write";
}

// Names of up to 255 bytes must be written and read back, with no temporary left behind. 256
// bytes, that is 251 plus ".conf", must fail with error 36.
TEST(PrivateFiles, ANameNearTheSystemsLimitIsWritten)
{
    TempFolder dir;
    auto os = platform::make_system({});
    // Tunnel names of 243 to 250 characters give profile names of 248 to 255, the limit of a name.
    for (std::size_t const length : {248u, 250u, 253u, 255u}) {
        SCOPED_TRACE(length);
        // Subtracting 5 leaves room for ".conf", so the whole name is exactly length bytes.
        auto const name = std::string(length - 5, 't') + ".conf";
        auto const written = os->write_private_file(dir / name, "profile");
        ASSERT_TRUE(written) << written.error_text();
        EXPECT_EQ(read_file(dir / name), "profile");
    }
    EXPECT_EQ(names_in(dir.path()).size(), 4u) << "no temporary file left";
    auto const too_long = os->write_private_file(dir / (std::string(251, 't') + ".conf"), "profile");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error_text(), "File name too long (os error 36)") << "a name beyond the limit still fails";
}

// Calling create_directories on an existing folder with a wider mode must narrow it to 0700 in
// every round, while its parent keeps 0755. Both modes are reset before each round.
TEST(PrivateFiles, AnExistingFolderOpenToOthersIsNarrowedButNotItsParents)
{
    TempFolder dir;
    auto os = platform::make_system({});
    auto const parent = dir / "share";
    auto const folder = parent + "/wireguard";
    std::filesystem::create_directories(folder);
    struct Case {
        char const* why;
        unsigned mode;
    };
    Case const cases[] = {
        {"readable by all", 0755},
        {"writable by the group", 0770},
        {"open to all", 0777},
        {"already private", 0700},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        ::chmod(parent.c_str(), 0755);
        ::chmod(folder.c_str(), c.mode);
        ASSERT_TRUE(os->create_directories(folder));
        EXPECT_EQ(file_mode(folder), 0700u);
        EXPECT_EQ(file_mode(parent), 0755u) << "a parent is left as it is";
    }
}
