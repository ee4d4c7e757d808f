/*
 * Copies main's argv unchanged into strings, program first.
 */
#include "platform/program_arguments.h"

namespace qvlt::platform {

std::vector<std::string> program_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

} // namespace qvlt::platform
