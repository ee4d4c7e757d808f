// The update commands through qvlt-invoke, the real command table without a window: the events come
// first, one line each, then the answer, unless the installer took over.

#include "base/json.h"
#include "support/address_space.h"
#include "support/minisign.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/tls_server.h"

#include "platform/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <set>
#include <thread>
#include <unistd.h>

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// The outcome of one qvlt-invoke run: the exit code, or the negated signal number if the process
// was killed, and each output line parsed as JSON.
struct Invocation {
    long long exit_code = -1;
    std::vector<Json> lines;
};

// Each test gets fresh folders for fake tools, their call records, the temp directory the program
// sees and test files, plus a TLS server for the update feeds.
class InvokeTest : public ::testing::Test {
protected:
    // xdg-open in the tools folder, which comes first on PATH, links to the fake tool, so an
    // install hand-over records its call in the records folder instead of opening anything.
    void SetUp() override { std::filesystem::create_symlink(source_dir() / "tests/fakes/fake-tool", tools / "xdg-open"); }

    std::vector<std::string> command_line(std::vector<std::string> const& environment, std::string const& command,
                                          std::string const& args = "{}")
    {
        // The program runs with only these settings: the test CA, its own temp folder, the fake
        // tool's record folder and PATH. Both endpoint overrides are set empty so nothing leaks in
        // from the outer environment; env applies assignments in order, so a case's own override
        // added after them wins.
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "SSL_CERT_FILE=" + test_certificates().ca_file.string(),
                                         "TMPDIR=" + temp.path(),
                                         "FAKE_TOOL_DIR=" + records.path(),
                                         "PATH=" + tools.path() + ":/usr/bin:/bin",
                                         "QUORVELT_UPDATER_ENDPOINTS=",
                                         "QUORVELT_UPDATER_ENDPOINT="};
        // env treats the first word without an = as the command, so a case can place a wrapper
        // such as prlimit here and let it start qvlt-invoke.
        argv.insert(argv.end(), environment.begin(), environment.end());
        // The command name and its JSON arguments follow the program path; {} is the default.
        argv.push_back((build_dir() / "src/shell/qvlt-invoke").string());
        argv.push_back(command);
        argv.push_back(args);
        return argv;
    }

    Invocation invoke(std::vector<std::string> const& environment, std::string const& command, std::string const& args = "{}")
    {
        // A failure to start counts as a test failure and leaves exit code -1 with no lines.
        auto result = platform::real_system().run_captured(command_line(environment, command, args));
        Invocation run;
        if (!result) {
            ADD_FAILURE() << result.error_text();
            return run;
        }
        // A signal is stored negated, so SIGKILL shows as -9 and cannot be confused with a normal
        // exit code.
        run.exit_code = result->status.signal ? -result->status.signal : result->status.code;
        std::size_t start = 0;
        // Output is split at newlines and each piece parsed as JSON, matching the
        // one-object-per-line output of events followed by an answer.
        while (start < result->out.size()) {
            auto end = result->out.find('\n', start);
            run.lines.push_back(Json::parse(result->out.substr(start, end - start)));
            start = end + 1;
        }
        return run;
    }

    // Only the plural variable is set, pointing at a path on the test server.
    std::string endpoint(std::string const& path) { return "QUORVELT_UPDATER_ENDPOINTS=" + server.url(path); }

    TempFolder tools, records, temp, folder;
    TlsServer server;
};

// Turns each parsed line back into text so whole runs compare as lists of strings.
std::vector<std::string> texts(std::vector<Json> const& lines)
{
    std::vector<std::string> out;
    for (auto const& line : lines)
        out.push_back(to_text(line));
    return out;
}

} // namespace

// A signed 200,002-byte package is served and installed. The run must report downloading, then
// only progress events ending at 100 percent, give no answer, and hand the saved installer to
// xdg-open.
TEST_F(InvokeTest, InstallHandsOverToTheSystemOpenActionAndExitsWithoutAnswer)
{
    std::string const package = "MZ" + std::string(200000, 'q');
    write_file(folder / "p.exe", package);
    // The signature covers the exact bytes served, made with the test key and sent base64 encoded
    // in the feed.
    auto const signature = base64(minisign_sign(test_secret_key(), folder / "p.exe", "p"));
    server.answer("/update.json", 200,
                  Json({{"version", "0.2.0"}, {"url", server.url("/p.exe")}, {"signature", signature}}).dump());
    server.answer("/p.exe", 200, package, "application/octet-stream");

    auto const run = invoke({endpoint("/update.json")}, "install_update");
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(to_text(run.lines.front()), R"({"event":"update-state","payload":{"state":"downloading"}})");
    for (std::size_t i = 1; i < run.lines.size(); ++i) {
        SCOPED_TRACE(to_text(run.lines[i]));
        EXPECT_EQ(run.lines[i]["event"], "update-progress") << "no answer and no other state follows";
    }
    // The last progress event counts every byte: MZ plus 200,000 filler, 200,002.
    EXPECT_EQ(to_text(run.lines.back()["payload"]), R"({"downloaded":200002,"total":200002,"percent":100})");

    // The fake tool logs one JSON object per line; the first line is the hand-over call.
    auto const calls = read_file(records / "calls.jsonl");
    ASSERT_FALSE(calls.empty()) << "xdg-open was not started";
    auto const call = Json::parse(calls.substr(0, calls.find('\n')));
    EXPECT_EQ(call["tool"], "xdg-open");
    ASSERT_EQ(call["args"].size(), 1u);
    std::filesystem::path const installer = call["args"][0].get<std::string>();
    // The file name comes from the feed version, and the file sits in a per-install folder
    // directly under the TMPDIR the program was given.
    EXPECT_EQ(installer.filename(), "Quorvelt-0.2.0-setup.exe");
    EXPECT_EQ(installer.parent_path().parent_path(), temp.path());
    EXPECT_EQ(read_file(installer), package);
}

// A broken download must neither exhaust memory nor leave files: the run reports failed, answers
// with the read error and leaves the temp directory empty.
TEST_F(InvokeTest, AnAnnouncedSizeTakesNoMemoryAndABrokenDownloadEndsWithFailed)
{
    QVLT_SKIP_UNLESS_ADDRESS_SPACE_LIMITS_APPLY();
    // 1.5 GiB announced, 1,000 bytes sent, then the connection closes. Under a 1 GiB address-space
    // limit, memory set aside for the announced size could not be had at all.
    std::string const sent = "MZ" + std::string(998, 'q');
    // The announced length is 3 << 29 = 1,610,612,736 bytes. The provider writes all 1,000 bytes
    // at offset 0 and returns false on the next call, which ends the response long before that
    // length.
    server.route("/big.exe", [sent](httplib::Request const&, httplib::Response& response) {
        response.set_content_provider(std::size_t(3) << 29, "application/octet-stream",
                                      [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset > 0)
                                              return false;
                                          sink.write(sent.data(), sent.size());
                                          return true;
                                      });
    });
    server.answer("/update.json", 200,
                  Json({{"version", "0.2.0"}, {"url", server.url("/big.exe")}, {"signature", "c2ln"}}).dump());

    // prlimit comes after the env assignments, so env starts it, and it runs qvlt-invoke with
    // --as=1073741824, a 1 GiB limit.
    auto const run = invoke({endpoint("/update.json"), "/usr/bin/prlimit", "--as=1073741824", "--"}, "install_update");
    // The command still exits 0; the failure shows up only as a failed state event and an err
    // answer.
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_GE(run.lines.size(), 3u);
    EXPECT_EQ(to_text(run.lines.front()), R"({"event":"update-state","payload":{"state":"downloading"}})");
    // The failed state is the line just before the answer.
    EXPECT_EQ(to_text(run.lines[run.lines.size() - 2]), R"({"event":"update-state","payload":{"state":"failed"}})");
    auto const answer = run.lines.back().value("err", std::string());
    EXPECT_TRUE(answer.starts_with("update install failed: read failed: ")) << to_text(run.lines.back());
    std::size_t folders = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(temp.path()))
        ++folders;
    EXPECT_EQ(folders, 0u) << "the partial package and its folder are removed";
}

// Each case runs one command against the feeds below and compares every output line and the exact
// server paths it requested.
TEST_F(InvokeTest, CommandsAnswerThroughTheTable)
{
    // A feed in the per-platform form: the version with a leading v, notes, pub_date, and a
    // windows-x86_64 entry whose url answers 404.
    server.answer(
        "/new.json", 200,
        R"({"version":"v0.2.0","notes":"Faster","pub_date":"2025-03-01T12:00:00Z","platforms":{"windows-x86_64":{"url":")" +
            server.url("/missing.exe") + R"(","signature":"c2ln"}}})");
    // Version 0.1.12 counts as no newer release; its url on port 1 is never requested, as the
    // asked lists show.
    server.answer("/same.json", 200, R"({"version":"0.1.12","url":"https://127.0.0.1:1/p.exe","signature":"c2ln"})");
    server.answer("/missing.exe", 404, "gone", "text/plain");
    // The pub_date holds a leap second, 60, with a -08:00 offset.
    server.answer(
        "/leap.json", 200,
        R"({"version":"0.2.0","pub_date":"2016-12-31T15:59:60-08:00","url":"https://127.0.0.1:1/p.exe","signature":"c2ln"})");
    // The answer for an http endpoint; the cases expect it before any request reaches the server,
    // even when an https endpoint follows.
    auto const refused =
        R"({"err":"update endpoints failed: The configured updater endpoint must use a secure protocol like `https`."})";

    struct Case {
        char const* why;
        std::vector<std::string> environment;
        char const* command;
        std::vector<std::string> lines;
        std::vector<std::string> asked;
    };
    // The expected lines show the rules. The version loses its leading v, pub_date becomes date
    // with a fraction and seconds in the offset, and notes become body or null. An install emits
    // downloading, then failed, before its err answer. Endpoint listing lowercases the scheme,
    // drops the default port 80 and trims the blank, and it does not refuse http.
    std::vector<Case> const cases = {
        {"a newer release",
         {endpoint("/new.json")},
         "check_update",
         {R"({"ok":{"available":true,"version":"0.2.0","date":"2025-03-01 12:00:00.0 +00:00:00","body":"Faster"}})"},
         {"/new.json"}},
        {"a leap second in pub_date is shown as written",
         {endpoint("/leap.json")},
         "check_update",
         {R"({"ok":{"available":true,"version":"0.2.0","date":"2016-12-31 15:59:60.0 -08:00:00","body":null}})"},
         {"/leap.json"}},
        {"no newer release",
         {endpoint("/same.json")},
         "check_update",
         {R"({"ok":{"available":false,"version":null,"date":null,"body":null}})"},
         {"/same.json"}},
        {"install without a newer release: no event",
         {endpoint("/same.json")},
         "install_update",
         {R"({"ok":"no update available"})"},
         {"/same.json"}},
        {"the package answers 404",
         {endpoint("/new.json")},
         "install_update",
         {R"({"event":"update-state","payload":{"state":"downloading"}})",
          R"({"event":"update-state","payload":{"state":"failed"}})",
          R"({"err":"update install failed: `Download request failed with status: 404 Not Found`"})"},
         {"/new.json", "/missing.exe"}},
        {"an http override is refused before any request",
         {"QUORVELT_UPDATER_ENDPOINTS=http://127.0.0.1:9/u.json," + server.url("/new.json")},
         "check_update",
         {refused},
         {}},
        {"the same for install", {"QUORVELT_UPDATER_ENDPOINTS=http://127.0.0.1:9/u.json"}, "install_update", {refused}, {}},
        {"endpoints listed as the environment gives them",
         {"QUORVELT_UPDATER_ENDPOINT=HTTP://127.0.0.1:80/A ,https://127.0.0.1/x"},
         "get_update_endpoints",
         {R"({"ok":["http://127.0.0.1/A","https://127.0.0.1/x"]})"},
         {}},
        {"no override", {}, "get_update_endpoints", {R"({"ok":[]})"}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Requests made before the run are counted, so only this case's paths are compared.
        auto const before = server.requests().size();
        auto const run = invoke(c.environment, c.command);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(texts(run.lines), c.lines);
        auto const all = server.requests();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.asked);
    }
    // No request reached a path the server had no answer for.
    EXPECT_TRUE(server.unknown().empty());
}

// fetch_update_integrity reads a downloads list and the windows update feed from a control plane,
// then reports the windows download and the windows-x86_64 update entry, with absent fields as
// null.
TEST_F(InvokeTest, IntegrityReport)
{
    TlsServer control_plane(false);
    std::string const base = control_plane.url("");
    struct Case {
        char const* why;
        char const* downloads;
        int downloads_status;
        char const* feed;
        std::string base_url;
        std::string answer;
    };
    // A 404 HTML download feed counts as no download. Texts such as " x " or "" pass through
    // unchanged, and download_available is true only when the feed says true. Platforms other than
    // windows-x86_64 are ignored. A trailing // on the base still reaches /v1/..., while a base of
    // only blanks and slashes is refused.
    std::vector<Case> const cases = {
        {"an HTML 404 download feed counts as absent", "<html>404</html>", 404,
         R"({"version":"0.2.0","notes":"n","pub_date":"soon","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         base + "//",
         R"({"ok":{"download_available":false,"download_url":null,"download_version":null,"download_sha256":null,"download_notes":null,"update_target":"windows-x86_64","update_version":"0.2.0","update_pub_date":"soon","update_url":"u","update_signature":"s"}})"},
        {"both empty objects", "{}", 200, "{}", base,
         R"({"ok":{"download_available":false,"download_url":null,"download_version":null,"download_sha256":null,"download_notes":null,"update_target":null,"update_version":null,"update_pub_date":null,"update_url":null,"update_signature":null}})"},
        {"a download without available; texts passed on as served", R"({"windows":{"url":" x ","version":"","sha256":"zz"}})",
         200, R"({"platforms":{"linux-x86_64":{"url":"l"},"windows-x86_64":{"url":"w"},"a":{"url":"a","signature":"sa"}}})", base,
         R"({"ok":{"download_available":false,"download_url":" x ","download_version":"","download_sha256":"zz","download_notes":null,"update_target":"windows-x86_64","update_version":null,"update_pub_date":null,"update_url":"w","update_signature":null}})"},
        {"available true", R"({"windows":{"available":true,"url":"d","notes":"dn"}})", 200, R"({"platforms":{}})", base,
         R"({"ok":{"download_available":true,"download_url":"d","download_version":null,"download_sha256":null,"download_notes":"dn","update_target":null,"update_version":null,"update_pub_date":null,"update_url":null,"update_signature":null}})"},
        {"a base of blanks and slashes", "{}", 200, "{}", " // ", R"({"err":"control plane url is required"})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Both routes are answered again for each case; JSON bodies get a JSON type and the 404
        // body an HTML type.
        control_plane.answer("/v1/downloads", c.downloads_status, c.downloads,
                             c.downloads_status == 200 ? "application/json" : "text/html");
        control_plane.answer("/v1/updates/desktop/windows", 200, c.feed);
        auto const before = control_plane.requests().size();
        auto const run = invoke({}, "fetch_update_integrity", Json({{"base_url", c.base_url}}).dump());
        EXPECT_EQ(texts(run.lines), std::vector<std::string>{c.answer});
        auto const all = control_plane.requests();
        std::vector<std::string> const asked(all.begin() + static_cast<long>(before), all.end());
        // A successful report asks for the downloads first and then the feed; an error answer must
        // come without any request.
        if (c.answer.starts_with(R"({"ok")"))
            EXPECT_EQ(asked, (std::vector<std::string>{"/v1/downloads", "/v1/updates/desktop/windows"}));
        else
            EXPECT_TRUE(asked.empty());
    }

    // The server lives only inside the block, so its URL is no longer served and the request
    // itself fails.
    std::string unreachable;
    {
        TlsServer gone(false);
        unreachable = gone.url("");
    }
    auto const run = invoke({}, "fetch_update_integrity", Json({{"base_url", unreachable}}).dump());
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_TRUE(run.lines[0]["err"].get<std::string>().starts_with("request failed: ")) << to_text(run.lines[0]);
}

namespace {

// An id that no process can hold: one past the kernel's largest.
std::uint32_t unused_process_id() { return static_cast<std::uint32_t>(std::stoul(read_file("/proc/sys/kernel/pid_max"))) + 1; }

// The suffix used in folder names, e.g. -pid4242 for id 4242.
std::string process_tag(std::uint32_t pid) { return "-pid" + std::to_string(pid); }

} // namespace

// The fault as it was seen: a download killed with SIGKILL half-way left its folder and package
// behind, and the next install (or a check) left them for ten minutes.
TEST_F(InvokeTest, AKilledDownloadsFolderGoesAtTheNextCheckAndTheNextInstall)
{
    namespace fs = std::filesystem;
    std::string const package = "MZ" + std::string(200000, 'q');
    write_file(folder / "p.exe", package);
    auto const signature = base64(minisign_sign(test_secret_key(), folder / "p.exe", "p"));
    // 1.5 GiB announced; 64 KiB, then a byte now and then, so the client neither ends nor stalls.
    auto const stop = std::make_shared<std::atomic<bool>>(false);
    // The announced length is again 1.5 GiB. The first call writes exactly 65,536 bytes, MZ plus
    // 65,534 filler, and each later call waits 50 ms and writes one byte until stop is set.
    server.route("/slow.exe", [stop](httplib::Request const&, httplib::Response& response) {
        response.set_content_provider(std::size_t(3) << 29, "application/octet-stream",
                                      [stop](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset == 0)
                                              return sink.write(std::string("MZ" + std::string(65534, 'q')).data(), 65536);
                                          std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                          return !*stop && sink.write("q", 1);
                                      });
    });
    // Both feeds carry the signature of the full package at /p.exe; /slow.json serves only the
    // downloads that get killed.
    server.answer("/slow.json", 200,
                  Json({{"version", "0.2.0"}, {"url", server.url("/slow.exe")}, {"signature", signature}}).dump());
    server.answer("/full.json", 200,
                  Json({{"version", "0.2.0"}, {"url", server.url("/p.exe")}, {"signature", signature}}).dump());
    server.answer("/p.exe", 200, package, "application/octet-stream");
    // A 204 with an empty body is read as no update, as the check below expects.
    server.answer("/none.json", 204, "");

    // Starts an install and kills it once its package file holds bytes; the folder it left.
    auto killed_download = [&]() -> fs::path {
        // Folders that exist before the run are remembered, so only the new download's folder is
        // picked.
        std::set<fs::path> before;
        for (auto const& entry : fs::directory_iterator(temp.path()))
            before.insert(entry.path());
        platform::ExitStatus status;
        // run_captured blocks until the process ends, so the install runs on its own thread and
        // its status is read after join.
        std::thread install([&] {
            auto run = platform::real_system().run_captured(command_line({endpoint("/slow.json")}, "install_update"));
            if (run)
                status = run->status;
        });
        fs::path left;
        // Polls every 50 ms, up to 400 times or about 20 seconds, for a new folder whose .part
        // file already holds the first 65,536 bytes.
        for (int tries = 0; left.empty() && tries < 400; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::error_code error;
            for (auto const& entry : fs::directory_iterator(temp.path(), error)) {
                auto const part = entry.path() / "Quorvelt-0.2.0.part";
                if (!before.count(entry.path()) && fs::exists(part, error) && fs::file_size(part, error) >= 65536)
                    left = entry.path();
            }
        }
        // The id comes from the folder's -pid suffix; env replaces itself with the program, so
        // that id is the qvlt-invoke process that run_captured waits on.
        auto const name = left.filename().string();
        if (auto const tag = name.rfind("-pid"); tag != std::string::npos) {
            ::kill(static_cast<pid_t>(std::stol(name.substr(tag + 4))), SIGKILL);
        } else {
            ADD_FAILURE() << "no download folder named after its process appeared: " << name;
            *stop = true; // the server breaks the body off, so the install ends
        }
        // Joining waits until the killed process has been reaped, so its status can be checked.
        install.join();
        EXPECT_EQ(status.signal, SIGKILL) << "the download was killed half-way";
        EXPECT_TRUE(fs::exists(left / "Quorvelt-0.2.0.part")) << "and left its package behind";
        return left;
    };

    // One past pid_max, so no running process can hold it and folders tagged with it count as
    // ended.
    auto const gone = unused_process_id();
    struct Case {
        char const* why;
        std::string name;
        bool marked;
        bool kept;
    };
    // The planted folders show the sweep's rules. A running owner keeps its folder, and an ended
    // owner loses it at once. A handed-over marker keeps a freshly changed folder of an ended
    // owner, and a folder without -pid survives while recently changed.
    std::vector<Case> const cases = {
        {"a folder of this test's process, which runs", "Quorvelt-0.1.0-aaaaaaaaaaaaaaaa" + process_tag(::getpid()), false, true},
        {"a process that ended: at once", "Quorvelt-0.1.0-bbbbbbbbbbbbbbbb" + process_tag(gone), false, false},
        {"one that ended at the hand-over a moment ago", "Quorvelt-0.1.0-cccccccccccccccc" + process_tag(gone), true, true},
        {"the form without an id, changed a moment ago", "Quorvelt-0.1.0-dddddddddddddddd", false, true},
    };
    // Each folder gets a small .part file, plus the handed-over marker where the case asks for it.
    auto plant = [&] {
        for (auto const& c : cases) {
            fs::create_directories(temp / c.name);
            write_file(temp / (c.name + "/Quorvelt-0.1.0.part"), "MZ half");
            if (c.marked)
                write_file(temp / (c.name + "/handed-over"), "");
        }
    };
    auto check = [&] {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.why);
            EXPECT_EQ(fs::exists(temp / c.name), c.kept);
        }
    };

    {
        // A check_update that finds no update still sweeps: the killed download's folder and the
        // ended owner's folder are gone afterwards.
        SCOPED_TRACE("an update check");
        auto const left = killed_download();
        plant();
        auto const run = invoke({endpoint("/none.json")}, "check_update");
        EXPECT_EQ(texts(run.lines),
                  std::vector<std::string>{R"({"ok":{"available":false,"version":null,"date":null,"body":null}})"});
        EXPECT_FALSE(fs::exists(left)) << "the killed download's folder is gone at once";
        check();
        // The planted folders are removed so the install part starts from the same state.
        for (auto const& c : cases)
            fs::remove_all(temp / c.name);
    }
    {
        SCOPED_TRACE("the next install");
        auto const left = killed_download();
        plant();
        // The install from /full.json succeeds while sweeping the same leftovers.
        auto const run = invoke({endpoint("/full.json")}, "install_update");
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_FALSE(fs::exists(left)) << "the killed download's folder is gone at once";
        check();
        // Exactly one folder holds the new installer, and it must carry the handed-over marker.
        std::vector<fs::path> installs;
        for (auto const& entry : fs::directory_iterator(temp.path()))
            if (fs::exists(entry.path() / "Quorvelt-0.2.0-setup.exe"))
                installs.push_back(entry.path());
        ASSERT_EQ(installs.size(), 1u);
        EXPECT_TRUE(fs::exists(installs[0] / "handed-over")) << "the new installer's folder is marked at the hand-over";
    }
    *stop = true;
}
