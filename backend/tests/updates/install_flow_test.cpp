#include "updates/install_flow.h"

#include "platform/fake_system.h"
#include "shell/json.h"
#include "update_server.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <thread>

using namespace qvlt;
using namespace qvlt::updates;
using namespace qvlt::test;

namespace {

struct Event {
    std::string name;
    Json payload;
};

Updater test_updater(std::string endpoint)
{
    Updater updater;
    updater.endpoints = {std::move(endpoint)};
    updater.public_key = base64(read_file(test_public_key()));
    updater.current_version = {0, 1, 12, "", ""};
    updater.client_options.trust_store_file = test_certificates().ca_file.string();
    return updater;
}

std::string nsis_package(std::size_t size)
{
    std::string bytes = "MZ";
    while (bytes.size() < size)
        bytes.push_back(static_cast<char>(bytes.size() * 7));
    return bytes;
}

std::string zip_holding(std::string const& name, std::string const& content)
{
    TempFolder folder;
    auto const path = (folder / "p.zip").string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    zip_file_add(archive, name.c_str(), zip_source_buffer(archive, content.data(), content.size(), 0), 0);
    zip_close(archive);
    return read_file(path);
}

// Serves `body` in pieces of `chunk` bytes, with or without Content-Length; `cut_after` closes the
// connection after that many bytes.
Handler package_handler(std::string body, std::size_t chunk, bool announce_length, std::size_t cut_after = SIZE_MAX)
{
    return [=](httplib::Request const&, httplib::Response& response) {
        auto provider = [=](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= cut_after)
                return false; // drops the connection
            auto const n = std::min({chunk, body.size() - offset, cut_after - offset});
            sink.write(body.data() + offset, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // keeps pieces apart on the wire
            if (offset + n == body.size() && !announce_length)
                sink.done(); // only the chunked form has an end marker
            return true;
        };
        if (announce_length)
            response.set_content_provider(body.size(), "application/octet-stream",
                                          [=](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provider(offset, sink); });
        else
            response.set_chunked_content_provider("application/octet-stream", provider);
    };
}

class InstallFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        package = nsis_package(1000);
        write_file(folder / "package.exe", package);
        signature = base64(minisign_sign(test_secret_key(), folder / "package.exe", "file:package.exe"));
    }

    void serve_manifest(std::string const& package_url, std::string const& package_signature, char const* version = "0.2.0")
    {
        server.answer("/update.json", 200,
                      Json({{"version", version}, {"url", package_url}, {"signature", package_signature}}).dump());
    }

    Result<std::optional<InstallReady>> install(std::vector<std::string> start_arguments = {})
    {
        InstallSetting setting;
        setting.temp_root = temp.path();
        setting.start_arguments = std::move(start_arguments);
        return block_on(prepare_install(test_updater(server.url("/update.json")), system, setting,
                               [this](std::string const& name, Json const& payload) { events.push_back({name, payload}); }));
    }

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
    UpdateServer server;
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
    auto ready = install({"--minimized"});
    ASSERT_TRUE(ready) << ready.error_text();
    ASSERT_TRUE(*ready);
    EXPECT_EQ(states(), std::vector<std::string>{"downloading"}) << "no \"installed\": the install does not return";
    EXPECT_EQ(events.front().name, "update-state") << "downloading comes before the first progress";
    auto const steps = progress();
    ASSERT_FALSE(steps.empty());
    std::uint64_t previous = 0;
    for (auto const& step : steps) {
        EXPECT_EQ(to_text(step), to_text(Json({{"downloaded", step["downloaded"]}, {"total", 1000}, {"percent", step["percent"]}})));
        EXPECT_GT(step["downloaded"].get<std::uint64_t>(), previous);
        previous = step["downloaded"].get<std::uint64_t>();
        EXPECT_EQ(step["percent"].get<std::uint64_t>(), (previous * 100 + 500) / 1000);
    }
    EXPECT_EQ(previous, 1000u);

    auto const& installer = (*ready)->installer;
    EXPECT_EQ(installer.filename(), "Quorvelt-0.2.0-setup.exe");
    EXPECT_EQ(installer.parent_path().parent_path(), temp.path());
    EXPECT_EQ(read_file(installer), package);
    EXPECT_EQ((*ready)->launch.program, installer.string());
    EXPECT_EQ((*ready)->launch.parameters, "/P /R /UPDATE /ARGS --minimized");
    auto const asked = server.request_headers();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].find("Accept")->second, "application/octet-stream");
}

TEST_F(InstallFlowTest, Outcomes)
{
    auto flipped = package;
    flipped[500] ^= 0x20;
    write_file(folder / "other.exe", "MZ other");
    auto const legacy = base64(minisign_sign(test_secret_key(), folder / "package.exe", "legacy", true));
    run_tool({"minisign", "-G", "-W", "-f", "-p", (folder / "o.pub").string(), "-s", (folder / "o.key").string()});
    auto const other_key = base64(minisign_sign(folder / "o.key", folder / "package.exe", "x"));
    auto const zip = zip_holding("setup.msi", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi");
    write_file(folder / "p.zip", zip);
    auto const zip_signature = base64(minisign_sign(test_secret_key(), folder / "p.zip", "zip"));
    write_file(folder / "text.bin", "plain text");
    auto const text_signature = base64(minisign_sign(test_secret_key(), folder / "text.bin", "text"));
    UpdateServer plain(false);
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
    std::vector<Case> const cases = {
        {"no newer release: no event", "0.1.12", "/p.exe", signature, package_handler(package, 400, true), {}, "", false, false},
        {"the package answers 404: no progress event", "0.2.0", "/p.exe", signature,
         [](httplib::Request const&, httplib::Response& r) { r.status = 404; r.set_content("missing", "text/plain"); },
         {"downloading", "failed"}, "update install failed: `Download request failed with status: 404 Not Found`", false, false},
        {"one byte flipped", "0.2.0", "/p.exe", signature, package_handler(flipped, 400, true), {"downloading", "failed"},
         "update install failed: The signature verification failed", true, false},
        {"signed with another key", "0.2.0", "/p.exe", other_key, package_handler(package, 400, true), {"downloading", "failed"},
         "update install failed: The signature was created with a different key than the one provided", true, false},
        {"signature not base64", "0.2.0", "/p.exe", "%%%", package_handler(package, 400, true), {"downloading", "failed"},
         "update install failed: invalid base64: unexpected byte 0x25 at offset 0", true, false},
        {"legacy signature", "0.2.0", "/p.exe", legacy, package_handler(package, 400, true), {"downloading"}, nullptr, true, true},
        {"no Content-Length", "0.2.0", "/p.exe", signature, package_handler(package, 300, false), {"downloading"}, nullptr, true, true},
        {"a plain http package URL is allowed: the signature protects it", "0.2.0", plain.url("/p.exe"), signature, nullptr,
         {"downloading"}, nullptr, true, true},
        {"zip holding an MSI", "0.2.0", "/p.zip", zip_signature, package_handler(zip, 4096, true), {"downloading"}, nullptr, true, true},
        {"a signed package of no known kind", "0.2.0", "/p.bin", text_signature, package_handler("plain text", 100, true),
         {"downloading", "failed"}, "update install failed: invalid updater binary format", true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        events.clear();
        auto const url = c.url_path.starts_with("/") ? server.url(c.url_path) : c.url_path;
        if (c.handler)
            server.route(c.url_path, c.handler);
        serve_manifest(url, c.signature, c.version);
        auto ready = install();
        EXPECT_EQ(states(), c.states);
        EXPECT_EQ(!progress().empty(), c.any_progress);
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
            std::filesystem::remove_all((*ready)->installer.parent_path());
        }
        if (!c.file_written)
            EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << "nothing is written before the signature holds";
    }
}

TEST_F(InstallFlowTest, BrokenTransferFailsWithTheEventsSoFar)
{
    serve_manifest(server.url("/p.exe"), signature);
    server.route("/p.exe", package_handler(package, 400, true, 400));
    auto ready = install();
    ASSERT_FALSE(ready);
    EXPECT_TRUE(ready.error_text().starts_with("update install failed: read failed: ")) << ready.error_text();
    EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "failed"}));
    auto const steps = progress();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back()["downloaded"], 400);
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST_F(InstallFlowTest, StalledTransferFails)
{
    serve_manifest(server.url("/p.exe"), signature);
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
    auto ready = block_on(prepare_install(updater, system, setting,
                                 [this](std::string const& name, Json const& payload) { events.push_back({name, payload}); }));
    ASSERT_FALSE(ready);
    EXPECT_TRUE(ready.error_text().starts_with("update install failed: read failed: ")) << ready.error_text();
    EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "failed"}));
}

TEST_F(InstallFlowTest, CheckFailureEmitsNothing)
{
    server.answer("/update.json", 200, R"({"version":"0.2.0"})");
    auto ready = install();
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error_text(), "update check failed: the `url` field was not set on the updater response");
    EXPECT_TRUE(events.empty());
}
