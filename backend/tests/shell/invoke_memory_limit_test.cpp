// qvlt-invoke --stdin with 2,000 calls in flight under an address-space limit: whichever allocation
// runs out first, every call is answered once and the tool ends on its own, never by an abort.
// Which allocation fails is a matter of timing, so the fault seam is the repeatable proof of each
// path; these runs confirm that the whole road holds together.

#include "base/json.h"
#include "platform/resource_limits.h"
#include "platform/system.h"
#include "support/address_space.h"
#include "support/loopback_server.h"
#include "support/programs.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace qvlt;
using namespace qvlt::testing;

namespace {

constexpr int calls = 2000;

struct LimitedRun {
    std::string why;
    long long address_space;
};

TEST(InvokeUnderMemoryLimit, EveryCallAnswersOnceAndTheToolEndsItself)
{
    QVLT_SKIP_UNLESS_ADDRESS_SPACE_LIMITS_APPLY();
    // 2,000 connections at once, on the server's side too.
    platform::raise_open_file_limit();
    LoopbackServer server([](Connection& connection) {
        connection.wait(std::chrono::seconds(5));
        connection.send(http_response("HTTP/1.1 200 OK", R"({"edges":[],"generated_at":"g","stale_after":"s"})"));
    });
    TempFolder dir;
    std::string lines;
    for (int id = 0; id < calls; ++id)
        lines += R"({"id":)" + std::to_string(id) + R"(,"cmd":"fetch_edges","args":{"base_url":")" + server.url() + "\"}}\n";
    write_file(dir / "input.jsonl", lines);

    // 200 MB aborted every run before the change; 120 MB runs out earlier on the road.
    LimitedRun const runs[] = {
        {"200 MB, first run", 200000000},
        {"200 MB, second run", 200000000},
        {"200 MB, third run", 200000000},
        {"120 MB", 120000000},
    };
    std::string const tool = (build_dir() / "src/shell/qvlt-invoke").string();
    // The runs share the server and its 5 s wait, so they go side by side.
    std::vector<Result<platform::ProcessResult>> results(std::size(runs), fail("not run"));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(runs); ++i)
        threads.emplace_back([&, i] {
            results[i] = platform::real_system().run_captured({"/usr/bin/prlimit",
                                                               "--as=" + std::to_string(runs[i].address_space), "--", "/bin/sh",
                                                               "-c", "exec \"$0\" --stdin < \"$1\"", tool, dir / "input.jsonl"});
        });
    for (auto& thread : threads)
        thread.join();

    for (std::size_t i = 0; i < std::size(runs); ++i) {
        SCOPED_TRACE(runs[i].why);
        auto const& result = results[i];
        ASSERT_TRUE(result) << result.error_text();
        EXPECT_EQ(result->status.signal, 0) << "stderr: " << result->err.substr(0, 2000);
        EXPECT_NE(result->status.code, 134);
        EXPECT_EQ(result->status.code, 0) << "stderr: " << result->err.substr(0, 2000);

        std::map<long long, int> answers_of;
        std::map<std::string, int> texts; // each error text with its count, for the message
        int unreadable = 0;
        std::size_t start = 0;
        auto const& out = result->out;
        while (start < out.size()) {
            auto const end = out.find('\n', start);
            auto const line = Json::parse(out.substr(start, end - start), nullptr, false);
            start = end == std::string::npos ? out.size() : end + 1;
            if (!line.is_object() || !line.contains("id") || !line["id"].is_number_integer()) {
                ++unreadable;
                continue;
            }
            ++answers_of[line["id"].get<long long>()];
            if (line.contains("err"))
                ++texts[line["err"].is_string() ? line["err"].get<std::string>() : to_text(line["err"])];
        }
        std::string summary;
        for (auto const& [text, count] : texts)
            summary += "\n  " + std::to_string(count) + " x " + text;
        EXPECT_EQ(unreadable, 0) << "lines that are not an answer with an id";
        int missing = 0, repeated = 0;
        for (int id = 0; id < calls; ++id) {
            auto const found = answers_of.find(id);
            if (found == answers_of.end())
                ++missing;
            else if (found->second != 1)
                ++repeated;
        }
        EXPECT_EQ(missing, 0) << "ids without an answer; errors:" << summary;
        EXPECT_EQ(repeated, 0) << "ids answered more than once";
        EXPECT_EQ(texts.count("std::bad_alloc"), 0u) << summary;
    }
}

} // namespace
