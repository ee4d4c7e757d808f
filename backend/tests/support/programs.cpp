/*
 * Finds the program through the real system's search and runs it with output captured. A missing
 * program, a failed start or a nonzero exit is a non-fatal test failure; the first two return
 * empty output.
 */
#include "support/programs.h"

#include "platform/system.h"

#include <gtest/gtest.h>

namespace qvlt::testing {

std::string run_tool(std::vector<std::string> const& argv)
{
    auto& system = platform::real_system();
    auto program = system.find_program(argv[0]);
    if (!program) {
        ADD_FAILURE() << argv[0] << " is not installed";
        return {};
    }
    auto args = argv;
    // The full path found replaces the bare name.
    args[0] = *program;
    auto result = system.run_captured(args);
    if (!result) {
        ADD_FAILURE() << argv[0] << ": " << result.error_text();
        return {};
    }
    if (!result->status.success())
        ADD_FAILURE() << argv[0] << " failed: " << result->err;
    return result->out;
}

std::filesystem::path source_dir() { return QVLT_SOURCE_DIR; }
std::filesystem::path build_dir() { return QVLT_BUILD_DIR; }

} // namespace qvlt::testing
