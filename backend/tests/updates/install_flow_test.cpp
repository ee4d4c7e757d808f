/*
 * Drives prepare_install end to end on a fake system with POSIX paths. A local HTTPS server serves
 * a JSON manifest at /update.json and a package signed with minisign. Each test routes the
 * package, runs the install through block_on and collects every emitted event, which states() and
 * progress() split into update-state names and update-progress payloads. The checks cover the
 * returned InstallReady or error text, the order of events, what lies under the temporary root
 * during and after the download, and which stale folders an install removes.
 */
#include "updates/install_flow.h"

#include "base/json.h"
#include "support/fake_system.h"
#include "support/minisign.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/tls_server.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

using namespace qvlt;
using namespace qvlt::updates;
using namespace qvlt::testing;

namespace {

// One emitted event as it was received: its name and its JSON payload.
struct Event {
    std::string name;
    Json payload;
};

// Points the updater at one manifest URL, trusts the test CA file and reports version 0.1.12. A
// manifest saying 0.2.0 is therefore an update, and one saying 0.1.12 is not. The public key is
// the base64 of the whole key file's text.
Updater test_updater(std::string endpoint)
{
    Updater updater;
    updater.endpoints = {std::move(endpoint)};
    updater.public_key = base64(read_file(test_public_key()));
    updater.current_version = {0, 1, 12, "", ""};
    updater.client_options.trust_store_file = test_certificates().ca_file.string();
    return updater;
}

// Starts with the two bytes MZ and fills up to size with the byte position times seven, truncated
// to a char: byte 2 is 14, and byte 40 is 280 mod 256 = 24. The output is the same on every call,
// so a signature made in SetUp matches what is served.
std::string nsis_package(std::size_t size)
{
    std::string bytes = "MZ";
    while (bytes.size() < size)
        bytes.push_back(static_cast<char>(bytes.size() * 7));
    return bytes;
}

std::string zip_holding(std::string const& name, std::string const& content)
{
    // The archive is built in a folder of its own and read back into memory; the folder goes when
    // the function returns.
    TempFolder folder;
    auto const path = folder / "p.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The source borrows content without freeing it, so content must stay alive until zip_close
    // writes the archive.
    zip_file_add(archive, name.c_str(), zip_source_buffer(archive, content.data(), content.size(), 0), 0);
    zip_close(archive);
    return read_file(path);
}

// Serves `body` in pieces of `chunk` bytes, with or without Content-Length; `cut_after` closes the
// connection after that many bytes.
Handler package_handler(std::string body, std::size_t chunk, bool announce_length, std::size_t cut_after = SIZE_MAX)
{
    // Captures body and sizes by value, so the handler outlives the arguments.
    return [=](httplib::Request const&, httplib::Response& response) {
        auto provider = [=](std::size_t offset, httplib::DataSink& sink) {
            // Returning false makes httplib abort the response, so with a Content-Length announced
            // the client sees a short body.
            if (offset >= cut_after)
                return false; // drops the connection
            // Each call sends at most one chunk, never past the end of the body or past the cut.
            // For a 1000-byte body with chunk 400, the calls at offsets 0, 400 and 800 send 400,
            // 400 and 200 bytes; with cut_after 400 only the first 400 bytes go.
            auto const n = std::min({chunk, body.size() - offset, cut_after - offset});
            sink.write(body.data() + offset, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // keeps pieces apart on the wire
            // With a length announced, httplib ends the response by byte count, so done() is
            // needed only for chunked framing, after the last piece.
            if (offset + n == body.size() && !announce_length)
                sink.done(); // only the chunked form has an end marker
            return true;
        };
        if (announce_length)
            response.set_content_provider(
                body.size(), "application/octet-stream",
                [=](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provider(offset, sink); });
        else
            response.set_chunked_content_provider("application/octet-stream", provider);
    };
}

// In this fixture, folder holds the signing inputs and temp is the install root checked for
// leftovers. server serves both manifest and package. Members are destroyed in reverse order, so
// the server stops before either folder is removed.
class InstallFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        package = nsis_package(1000);
        write_file(folder / "package.exe", package);
        signature = base64(minisign_sign(test_secret_key(), folder / "package.exe", "file:package.exe"));
    }

    // Replaces the /update.json route on each call, so a loop of cases can change the manifest
    // between installs.
    void serve_manifest(std::string const& package_url, std::string const& package_signature, char const* version = "0.2.0")
    {
        server.answer("/update.json", 200,
                      Json({{"version", version}, {"url", package_url}, {"signature", package_signature}}).dump());
    }

    // Runs one install to completion with the fixture's temp root and records every event in
    // order.
    Result<std::optional<InstallReady>> install(std::vector<std::string> start_arguments = {})
    {
        InstallSetting setting;
        setting.temp_root = temp.path();
        setting.start_arguments = std::move(start_arguments);
        return block_on(prepare_install(test_updater(server.url("/update.json")), system, setting,
                                        [this](std::string const& name, Json const& payload) {
                                            events.push_back({name, payload});
                                        }));
    }

    // Collects the names of update-state events only, in arrival order; for example, {downloading,
    // failed}.
    std::vector<std::string> states() const
    {
        std::vector<std::string> out;
        for (auto const& e : events)
            if (e.name == "update-state")
                out.push_back(e.payload["state"].get<std::string>());
        return out;
    }

    std::vector<Json> progress() const
    {
        std::vector<Json> out;
        for (auto const& e : events)
            if (e.name == "update-progress")
                out.push_back(e.payload);
        return out;
    }

    TempFolder folder;
    TempFolder temp;
    TlsServer server;
    qvlt::testing::FakeSystem system{platform::PathStyle::Posix};
    std::string package;
    std::string signature;
    std::vector<Event> events;
};

} // namespace

TEST_F(InstallFlowTest, VerifiedPackageIsWrittenAndReadyToStart)
{
    serve_manifest(server.url("/p.exe"), signature);
    server.route("/p.exe", package_handler(package, 400, true));
    // The start argument is passed through to the launch parameters after /ARGS.
    auto ready = install({"--minimized"});
    ASSERT_TRUE(ready) << ready.error_text();
    ASSERT_TRUE(*ready);
    EXPECT_EQ(states(), std::vector<std::string>{"downloading"}) << "no \"installed\": the install does not return";
    EXPECT_EQ(events.front().name, "update-state") << "downloading comes before the first progress";
    auto const steps = progress();
    ASSERT_FALSE(steps.empty());
    std::uint64_t previous = 0;
    for (auto const& step : steps) {
        // Rebuilding each payload from its own values and comparing the text checks both the key
        // order and that total is 1000 in every step.
        EXPECT_EQ(to_text(step),
                  to_text(Json({{"downloaded", step["downloaded"]}, {"total", 1000}, {"percent", step["percent"]}})));
        EXPECT_GT(step["downloaded"].get<std::uint64_t>(), previous);
        previous = step["downloaded"].get<std::uint64_t>();
        // Percent rounds half up: 400 of 1000 gives (40000 + 500) / 1000 = 40.
        EXPECT_EQ(step["percent"].get<std::uint64_t>(), (previous * 100 + 500) / 1000);
    }
    EXPECT_EQ(previous, 1000u);

    auto const& installer = (*ready)->installer;
    EXPECT_EQ(installer.filename(), "Quorvelt-0.2.0-setup.exe");
    // The installer sits in a folder of its own directly under the temp root.
    EXPECT_EQ(installer.parent_path().parent_path(), temp.path());
    EXPECT_EQ(read_file(installer), package);
    EXPECT_EQ((*ready)->launch.program, installer.string());
    EXPECT_EQ((*ready)->launch.parameters, "/P /R /UPDATE /ARGS --minimized");
    auto const asked = server.request_headers();
    // There are two requests: the manifest first, then the package, which is fetched with an
    // Accept header of application/octet-stream.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].find("Accept")->second, "application/octet-stream");
}

TEST_F(InstallFlowTest, Outcomes)
{
    auto flipped = package;
    // Flips bit 0x20 of byte 500, so the body keeps its length and only the signature check can
    // catch the change.
    flipped[500] ^= 0x20;
    write_file(folder / "other.exe", "MZ other");
    auto const legacy = base64(minisign_sign(test_secret_key(), folder / "package.exe", "legacy", true));
    // Makes a second key pair with no password (-W), overwriting any earlier one (-f), to sign
    // with a key the updater does not trust.
    run_tool({"minisign", "-G", "-W", "-f", "-p", folder / "o.pub", "-s", folder / "o.key"});
    auto const other_key = base64(minisign_sign(folder / "o.key", folder / "package.exe", "x"));
    // A zip holding setup.msi, whose content is the eight given bytes followed by msi.
    auto const zip = zip_holding("setup.msi", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi");
    write_file(folder / "p.zip", zip);
    auto const zip_signature = base64(minisign_sign(test_secret_key(), folder / "p.zip", "zip"));
    write_file(folder / "text.bin", "plain text");
    auto const text_signature = base64(minisign_sign(test_secret_key(), folder / "text.bin", "text"));
    // A separate plain HTTP server carries the package for the case that uses a full http URL.
    TlsServer plain(false);
    plain.route("/p.exe", package_handler(package, 1000, true));

    struct Case {
        char const* why;
        char const* version;
        std::string url_path; // on the TLS server, or a full URL
        std::string signature;
        Handler handler;
        std::vector<std::string> states;
        char const* error; // nullptr: ready; "" no update
        bool any_progress;
        bool file_written;
    };
    // Routes set by earlier cases stay on the server. Each case sets its own route before
    // installing, except the plain-HTTP case, whose package lives on the other server.
    std::vector<Case> const cases = {
        {"no newer release: no event", "0.1.12", "/p.exe", signature, package_handler(package, 400, true), {}, "", false, false},
        {"the package answers 404: no progress event",
         "0.2.0",
         "/p.exe",
         signature,
         [](httplib::Request const&, httplib::Response& r) {
             r.status = 404;
             r.set_content("missing", "text/plain");
         },
         {"downloading", "failed"},
         "update install failed: `Download request failed with status: 404 Not Found`",
         false,
         false},
        {"one byte flipped",
         "0.2.0",
         "/p.exe",
         signature,
         package_handler(flipped, 400, true),
         {"downloading", "failed"},
         "update install failed: The signature verification failed",
         true,
         false},
        {"signed with another key",
         "0.2.0",
         "/p.exe",
         other_key,
         package_handler(package, 400, true),
         {"downloading", "failed"},
         "update install failed: The signature was created with a different key than the one provided",
         true,
         false},
        {"signature not base64",
         "0.2.0",
         "/p.exe",
         "%%%",
         package_handler(package, 400, true),
         {"downloading", "failed"},
         "update install failed: invalid base64: unexpected byte 0x25 at offset 0",
         true,
         false},
        {"legacy signature",
         "0.2.0",
         "/p.exe",
         legacy,
         package_handler(package, 400, true),
         {"downloading"},
         nullptr,
         true,
         true},
        {"no Content-Length",
         "0.2.0",
         "/p.exe",
         signature,
         package_handler(package, 300, false),
         {"downloading"},
         nullptr,
         true,
         true},
        {"a plain http package URL is allowed: the signature protects it",
         "0.2.0",
         plain.url("/p.exe"),
         signature,
         nullptr,
         {"downloading"},
         nullptr,
         true,
         true},
        {"zip holding an MSI",
         "0.2.0",
         "/p.zip",
         zip_signature,
         package_handler(zip, 4096, true),
         {"downloading"},
         nullptr,
         true,
         true},
        {"a signed package of no known kind",
         "0.2.0",
         "/p.bin",
         text_signature,
         package_handler("plain text", 100, true),
         {"downloading", "failed"},
         "update install failed: invalid updater binary format",
         true,
         false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        events.clear();
        // A case path starting with / is served by the TLS server; any other value is used as the
        // whole URL.
        auto const url = c.url_path.starts_with("/") ? server.url(c.url_path) : c.url_path;
        if (c.handler)
            server.route(c.url_path, c.handler);
        serve_manifest(url, c.signature, c.version);
        auto ready = install();
        EXPECT_EQ(states(), c.states);
        EXPECT_EQ(!progress().empty(), c.any_progress);
        // An empty error means no update: the result is success with no value, and no event is
        // emitted at all.
        if (c.error && !*c.error) {
            ASSERT_TRUE(ready) << ready.error_text();
            EXPECT_FALSE(*ready);
            EXPECT_TRUE(events.empty());
        } else if (c.error) {
            ASSERT_FALSE(ready);
            EXPECT_EQ(ready.error_text(), c.error);
        } else {
            ASSERT_TRUE(ready) << ready.error_text();
            ASSERT_TRUE(*ready);
            EXPECT_TRUE(std::filesystem::exists((*ready)->installer));
            // Removing the installer's folder keeps the temp root empty for the is_empty checks of
            // later cases.
            std::filesystem::remove_all((*ready)->installer.parent_path());
        }
        if (!c.file_written) {
            // For failures the temp root must be empty, because nothing is written before the
            // signature check succeeds.
            EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << "nothing is written before the signature holds";
        }
    }
}

TEST_F(InstallFlowTest, BrokenTransferFailsWithTheEventsSoFar)
{
    serve_manifest(server.url("/p.exe"), signature);
    // Content-Length says 1000, but the connection drops after the first 400 bytes.
    server.route("/p.exe", package_handler(package, 400, true, 400));
    auto ready = install();
    ASSERT_FALSE(ready);
    EXPECT_TRUE(ready.error_text().starts_with("update install failed: read failed: ")) << ready.error_text();
    EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "failed"}));
    auto const steps = progress();
    ASSERT_FALSE(steps.empty());
    // Progress still reports the 400 bytes that arrived before the read failed.
    EXPECT_EQ(steps.back()["downloaded"], 400);
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST_F(InstallFlowTest, StalledTransferFails)
{
    serve_manifest(server.url("/p.exe"), signature);
    // Sends 400 of 1000 bytes at once, then waits 1.5 s before aborting. With a stall limit of 200
    // ms the client gives up first, so the error is a failed read.
    server.route("/p.exe", [this](httplib::Request const&, httplib::Response& response) {
        response.set_content_provider(package.size(), "application/octet-stream",
                                      [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset > 0) {
                                              std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                                              return false;
                                          }
                                          sink.write(package.data(), 400);
                                          return true;
                                      });
    });
    InstallSetting setting;
    setting.temp_root = temp.path();
    auto updater = test_updater(server.url("/update.json"));
    updater.client_options.stall_limit = std::chrono::milliseconds(200); // 120 s in the program
    auto ready = block_on(prepare_install(updater, system, setting, [this](std::string const& name, Json const& payload) {
        events.push_back({name, payload});
    }));
    ASSERT_FALSE(ready);
    EXPECT_TRUE(ready.error_text().starts_with("update install failed: read failed: ")) << ready.error_text();
    EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "failed"}));
}

TEST_F(InstallFlowTest, CheckFailureEmitsNothing)
{
    // The manifest lacks url, so the check fails before downloading starts and no event goes out.
    server.answer("/update.json", 200, R"({"version":"0.2.0"})");
    auto ready = install();
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error_text(), "update check failed: the `url` field was not set on the updater response");
    EXPECT_TRUE(events.empty());
}

namespace {

// One listed entry. size is 0 for anything that is not a regular file, and mode keeps only the
// 0777 permission bits.
struct Entry {
    std::string name; // relative to the temporary root
    std::uintmax_t size;
    unsigned mode;
    // The defaulted comparison lets whole listings be compared with EXPECT_EQ.
    bool operator==(Entry const&) const = default;
};

// Prints the mode in octal, for example 700, so a failed comparison reads like file permissions,
// then switches the stream back to decimal.
std::ostream& operator<<(std::ostream& out, Entry const& entry)
{
    return out << entry.name << " (" << entry.size << " bytes, mode " << std::oct << entry.mode << std::dec << ")";
}

// Everything under `root`, folders first, with sizes and permission bits.
std::vector<Entry> listing(std::filesystem::path const& root)
{
    std::vector<Entry> out;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(root)) {
        // symlink_status describes a link itself, so a link is not followed to its target. The
        // directory iterator does not descend into linked folders by default.
        auto const status = entry.symlink_status();
        out.push_back({std::filesystem::relative(entry.path(), root).string(),
                       std::filesystem::is_regular_file(status) ? entry.file_size() : 0,
                       static_cast<unsigned>(status.permissions()) & 0777u});
    }
    // Sorting by name puts a folder before its contents, because the folder's name is a prefix of
    // theirs; for example, X sorts before X/a.
    std::sort(out.begin(), out.end(), [](Entry const& a, Entry const& b) { return a.name < b.name; });
    return out;
}

} // namespace

TEST_F(InstallFlowTest, PackageStreamsToAPrivateFileThatTakesTheInstallersNameOnlyAfterTheCheck)
{
    auto const legacy = base64(minisign_sign(test_secret_key(), folder / "package.exe", "legacy", true));
    // Bytes that do not compress, so that the archive arrives in several chunks.
    std::string msi("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // The fixed seed 5 makes the bytes, the archive and its signature the same on every run.
    std::mt19937 random(5);
    while (msi.size() < 3000)
        msi.push_back(static_cast<char>(random()));
    auto const zip = zip_holding("setup.msi", msi);
    write_file(folder / "p.zip", zip);
    auto const zip_signature = base64(minisign_sign(test_secret_key(), folder / "p.zip", "zip"));

    struct Case {
        char const* why;
        std::string bytes;
        std::string signature;
        char const* installer;
        std::string installed;
    };
    std::vector<Case> const cases = {
        {"an executable, prehashed signature: hashed on the way", package, signature, "Quorvelt-0.2.0-setup.exe", package},
        {"an executable, legacy signature: the written file is read back", package, legacy, "Quorvelt-0.2.0-setup.exe", package},
        {"a zip archive is unpacked from the file, which then goes", zip, zip_signature, "Quorvelt-0.2.0-setup.msi", msi},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        events.clear();
        // The package is served in 400-byte pieces, 20 ms apart, so the download reports progress
        // in several steps.
        server.route("/p.bin", package_handler(c.bytes, 400, true));
        serve_manifest(server.url("/p.bin"), c.signature);
        // A progress event comes before its chunk is kept, so at each one the chunks before it are
        // on disk; the temporary root is looked at every time, and the last look is checked.
        std::vector<Entry> during;
        std::optional<std::uint64_t> kept_before;
        InstallSetting setting;
        setting.temp_root = temp.path();
        auto ready = block_on(prepare_install(
            test_updater(server.url("/update.json")), system, setting, [&](std::string const& name, Json const& payload) {
                events.push_back({name, payload});
                if (name == "update-progress") {
                    auto const steps = progress();
                    during = listing(temp.path());
                    // The count from the progress event before this one (0 for the first) is what
                    // should already be on disk. For example, with events at 400, 800 and 1000,
                    // the third expects 800.
                    kept_before = steps.size() < 2 ? 0 : steps[steps.size() - 2]["downloaded"].get<std::uint64_t>();
                }
            }));
        ASSERT_TRUE(ready) << ready.error_text();
        ASSERT_TRUE(*ready);
        auto const folder_name = (*ready)->installer.parent_path().filename().string();
        ASSERT_TRUE(kept_before);
        // The last look during the download shows an owner-only folder (0700) holding a .part file
        // (0600) with the previous event's count of bytes.
        EXPECT_EQ(during,
                  (std::vector<Entry>{{folder_name, 0, 0700}, {folder_name + "/Quorvelt-0.2.0.part", *kept_before, 0600}}))
            << "while it downloads the package is a private file under a neutral name, in a private folder";
        // After success the .part name is gone, and the folder holds the installer under its final
        // name plus an empty handed-over marker. For a zip, the installer's content is the
        // unpacked MSI.
        EXPECT_EQ(listing(temp.path()), (std::vector<Entry>{{folder_name, 0, 0700},
                                                            {folder_name + "/" + c.installer, c.installed.size(), 0600},
                                                            {folder_name + "/handed-over", 0, 0600}}))
            << "the installer is ready to be handed over, and its folder says so";
        EXPECT_EQ(read_file((*ready)->installer), c.installed);
        std::filesystem::remove_all((*ready)->installer.parent_path());
    }
}

TEST_F(InstallFlowTest, EveryFailureAfterTheStartEmitsFailedAndLeavesNothing)
{
    auto const longer = nsis_package(1500);
    write_file(folder / "longer.exe", longer);
    auto const longer_signature = base64(minisign_sign(test_secret_key(), folder / "longer.exe", "longer"));
    auto flipped = package;
    // Flips the lowest bit of the last byte, byte 999, so every byte is received and only the
    // signature check fails.
    flipped[999] ^= 0x01;
    // Announces fewer bytes than it sends; with chunked framing the client reads on past the
    // announced size.
    Handler const past_announced = [longer](httplib::Request const&, httplib::Response& response) {
        response.set_header("Content-Length", "1000");
        response.set_chunked_content_provider("application/octet-stream", [longer](std::size_t offset, httplib::DataSink& sink) {
            auto const n = std::min<std::size_t>(500, longer.size() - offset);
            sink.write(longer.data() + offset, n);
            if (offset + n == longer.size())
                sink.done();
            return true;
        });
    };

    struct Case {
        char const* why;
        std::string signature;
        Handler handler;
        std::uint64_t cap;
        std::function<void()> thrown; // thrown by the system while the download is set up
        std::string error; // the whole answer; a trailing "*" matches any rest
        bool any_progress;
        // Where the system throws: asked for the proxy settings as the client is made, or for the
        // process id as the package's folder is named, from inside the transfer's head callback.
        std::function<void()> FakeSystem::*seam = &FakeSystem::before_internet_settings;
    };
    // With cap 999, the announced 1000 bytes are refused at once, so no progress event comes. With
    // cap 1000 and no length, exactly 1000 bytes are accepted, and the flipped byte then fails the
    // signature check.
    std::vector<Case> const cases = {
        {"a body past its Content-Length", longer_signature, past_announced, default_package_cap, nullptr,
         "update install failed: read failed: response body too large for url (" + server.url("/p.exe") + ")", true},
        {"no Content-Length and a body past the cap", longer_signature, package_handler(longer, 500, false), 1000, nullptr,
         "update install failed: read failed: response body too large for url (" + server.url("/p.exe") + ")", true},
        {"an announced size above the cap fails before any byte is kept", signature, package_handler(package, 400, true), 999,
         nullptr, "update install failed: read failed: response body too large for url (" + server.url("/p.exe") + ")", false},
        {"exactly the cap is taken, so the check decides", signature, package_handler(flipped, 400, false), 1000, nullptr,
         "update install failed: The signature verification failed", true},
        {"a failed allocation: the program's words, not the C++ type's", signature, package_handler(package, 400, true),
         default_package_cap, [] { throw std::bad_alloc(); }, "update install failed: out of memory", false},
        {"a failed allocation inside the transfer's callback", signature, package_handler(package, 400, true),
         default_package_cap, [] { throw std::bad_alloc(); }, "update install failed: out of memory", false,
         &FakeSystem::before_process_id},
        {"any other exception inside the transfer's callback", signature, package_handler(package, 400, true),
         default_package_cap, [] { throw std::runtime_error("no process id"); }, "update install failed: no process id", false,
         &FakeSystem::before_process_id},
        {"any other exception", signature, package_handler(package, 400, true), default_package_cap,
         [] { throw std::runtime_error("registry unreadable"); }, "update install failed: registry unreadable", false},
        {"something that is not an exception class", signature, package_handler(package, 400, true), default_package_cap,
         [] { throw 7; }, "update install failed: unknown error", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        events.clear();
        server.route("/p.exe", c.handler);
        serve_manifest(server.url("/p.exe"), c.signature);
        InstallSetting setting;
        setting.temp_root = temp.path();
        setting.package_cap = c.cap;
        // The seam throws only after the first event, downloading, has gone out, so calls made
        // during the update check pass.
        bool armed = false;
        // Assigns through the member pointer, so one case can arm before_internet_settings and
        // another before_process_id on the same fake system.
        system.*c.seam = [&] {
            if (armed && c.thrown)
                c.thrown();
        };
        auto ready = block_on(prepare_install(test_updater(server.url("/update.json")), system, setting,
                                              [&](std::string const& name, Json const& payload) {
                                                  events.push_back({name, payload});
                                                  armed = true; // from "downloading" on
                                              }));
        // Cleared before the asserts, so an early return from a failed assert cannot leave a
        // throwing hook on the fixture's system.
        system.*c.seam = nullptr;
        ASSERT_FALSE(ready);
        EXPECT_EQ(ready.error_text(), c.error);
        EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "failed"}));
        EXPECT_EQ(!progress().empty(), c.any_progress);
        for (auto const& step : progress())
            EXPECT_LE(step["downloaded"].get<std::uint64_t>(), std::min<std::uint64_t>(c.cap, 1000))
                << "no byte past the limit is counted";
        EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << "the file and its folder are gone";
    }
}

TEST_F(InstallFlowTest, StaleFoldersOfOursAreClearedByTheNextInstall)
{
    namespace fs = std::filesystem;
    // File times use the filesystem clock and process start times use the system clock, so the
    // test takes a time point from each.
    auto const hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto const now = std::chrono::system_clock::now();
    // This process is 4242. Processes 77 and 78 have ended, while 88, 98 and 99 are running,
    // started at the times given.
    system.own_process_id = 4242;
    system.process_starts[4242] = now - std::chrono::hours(2);
    system.ended_processes = {77, 78};
    system.process_starts[88] = now - std::chrono::minutes(1); // its download began a moment ago
    system.process_starts[98] = now - std::chrono::hours(2);
    system.process_starts[99] = now - std::chrono::minutes(30); // the id came free and went to it

    struct Case {
        char const* why;
        std::string name;
        bool aged; // unchanged for an hour
        bool marked; // holds the hand-over marker
        bool kept;
    };
    std::vector<Case> const cases = {
        // The form of earlier versions: no id, so only the age tells.
        {"an old download whose process died", "Quorvelt-0.1.0-0123456789abcdef", true, false, false},
        {"an old installer handed over long ago", "Quorvelt-0.1.5-00112233445566ff", true, false, false},
        {"an old folder changed a moment ago: another install may still write", "Quorvelt-0.2.0-fedcba9876543210", false, false,
         true},
        {"a version ending like an id is still the old form", "Quorvelt-0.1.0-pid77-0123456789abcdef", false, false, true},
        // Named after the process that made it.
        {"a download whose process was killed a moment ago goes at once", "Quorvelt-0.1.0-0123456789abcdef-pid77", false, false,
         false},
        {"so does one whose version has a pre-release part", "Quorvelt-1.0.0-rc-5-1111111111111111-pid78", false, false, false},
        {"handed over a moment ago: the installer may still run from it", "Quorvelt-0.1.0-2222222222222222-pid77", false, true,
         true},
        {"handed over long ago", "Quorvelt-0.1.0-3333333333333333-pid77", true, true, false},
        {"a download that goes on in another process", "Quorvelt-0.1.0-4444444444444444-pid88", false, false, true},
        {"never while its process runs, however old", "Quorvelt-0.1.0-5555555555555555-pid98", true, false, true},
        {"the id now held by a process that started after the last change", "Quorvelt-0.1.0-6666666666666666-pid99", true, false,
         false},
        {"an install of this process going on beside this one", "Quorvelt-0.1.0-7777777777777777-pid4242", false, false, true},
        // Not ours.
        {"an id with a leading zero is never written by us", "Quorvelt-0.1.0-8888888888888888-pid077", true, false, true},
        {"nor one past 32 bits", "Quorvelt-0.1.0-9999999999999999-pid4294967373", true, false, true},
        {"not a name of ours", "Quorvelt-notes", true, false, true},
        {"another program's", "Other-0.1.0-0123456789abcdef", true, false, true},
        {"upper-case hex is never ours", "Quorvelt-0.1.0-0123456789ABCDEF", true, false, true},
        {"another program's, with an id", "Other-0.1.0-0123456789abcdef-pid77", false, false, true},
    };
    // Each case gets a folder holding a .part file, plus the handed-over marker when marked. Aged
    // cases are dated an hour back.
    for (auto const& c : cases) {
        fs::create_directory(temp / c.name);
        std::vector<fs::path> files = {temp / (c.name + "/Quorvelt-0.1.0.part")};
        if (c.marked)
            files.push_back(temp / (c.name + "/handed-over"));
        for (auto const& file : files) {
            write_file(file, "MZ half");
            if (c.aged)
                fs::last_write_time(file, hour_ago);
        }
        // The folder's time is set after its files are written, since creating files inside a
        // folder updates the folder's own time.
        if (c.aged)
            fs::last_write_time(temp / c.name, hour_ago);
    }
    TempFolder outside;
    write_file(outside / "keep.txt", "kept");
    // Two links named like our folders, one in the old form and one with an ended process id, both
    // pointing at a folder outside the temp root.
    fs::create_directory_symlink(outside.path(), temp / "Quorvelt-0.1.0-aaaaaaaaaaaaaaaa");
    fs::create_directory_symlink(outside.path(), temp / "Quorvelt-0.1.0-aaaaaaaaaaaaaaaa-pid77");

    serve_manifest(server.url("/p.exe"), signature);
    server.route("/p.exe", package_handler(package, 400, true));
    auto ready = install();
    ASSERT_TRUE(ready) << ready.error_text();
    ASSERT_TRUE(*ready);

    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(fs::exists(temp / c.name), c.kept) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(temp / "Quorvelt-0.1.0-aaaaaaaaaaaaaaaa"));
    EXPECT_TRUE(fs::is_symlink(temp / "Quorvelt-0.1.0-aaaaaaaaaaaaaaaa-pid77"));
    EXPECT_EQ(read_file(outside / "keep.txt"), "kept") << "a link in our name is not followed";
    EXPECT_EQ((*ready)->installer.parent_path().parent_path(), temp.path());
    // The new download's folder name ends with this process's id, 4242.
    EXPECT_TRUE((*ready)->installer.parent_path().filename().string().ends_with("-pid4242"));
}
