// qvlt-invoke under a file-size limit (`ulimit -f 8`, 8,192 bytes): a profile past the limit is
// refused with the system's words for EFBIG, the tool answers and ends itself instead of dying of
// SIGXFSZ, and the part it wrote (the start of a private key) is not left in the profile folder.

#include "base/json.h"
#include "platform/system.h"
#include "support/programs.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// One save_profile by the tool under `ulimit -f 8`, with its data folder in `data_home`.
platform::ProcessResult save_under_limit(std::string const& data_home, std::string const& profile)
{
    Json args = {{"profile", profile}, {"profile_name", "t"}};
    auto const tool = (build_dir() / "src/shell/qvlt-invoke").string();
    auto result = platform::real_system().run_captured(
        {"/bin/sh", "-c", "ulimit -f 8 && XDG_DATA_HOME=\"$2\" exec \"$0\" save_profile \"$1\"", tool, to_text(args), data_home});
    EXPECT_TRUE(result) << result.error_text();
    return result ? *result : platform::ProcessResult{};
}

std::vector<std::string> names_in(std::filesystem::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(InvokeUnderFileSizeLimit, APastTheLimitSaveAnswersFileTooLargeAndLeavesNothing)
{
    TempFolder home;
    // Under the limit: saved as usual. It must still be there, whole, after the refused save.
    std::string const fitting = "[Interface]\nPrivateKey = " + std::string(4000, 'a') + "\n";
    std::string const too_large = "[Interface]\nPrivateKey = " + std::string(20000, 'b') + "\n";

    auto const first = save_under_limit(home.path(), fitting);
    ASSERT_EQ(first.status.signal, 0) << first.err;
    auto const saved = Json::parse(first.out, nullptr, false);
    ASSERT_TRUE(saved.contains("ok")) << first.out;
    auto const file = saved["ok"].get<std::string>();
    auto const folder = std::filesystem::path(file).parent_path();

    auto const refused = save_under_limit(home.path(), too_large);
    EXPECT_EQ(refused.status.signal, 0) << "SIGXFSZ is 25; stderr: " << refused.err;
    EXPECT_EQ(refused.status.code, 0) << refused.err;
    EXPECT_EQ(refused.out, "{\"err\":\"write profile failed: File too large (os error 27)\"}\n");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{std::filesystem::path(file).filename().string()})
        << "no temporary file is left beside the profile";
    EXPECT_EQ(read_file(file), fitting) << "the refused save keeps the profile before it";
}

} // namespace
