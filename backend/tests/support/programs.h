#pragma once
// Where the repository and the build are, and running an installed program from a test.

#include <filesystem>
#include <string>
#include <vector>

namespace qvlt::testing {

// Runs a program (argv[0] found on PATH) and fails the test when it does not exit 0.
std::string run_tool(std::vector<std::string> const& argv);

std::filesystem::path source_dir();
std::filesystem::path build_dir();

} // namespace qvlt::testing
