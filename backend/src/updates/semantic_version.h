#pragma once
// Semantic versions (major.minor.patch, an optional pre-release part after "-" and optional build
// metadata after "+") and their precedence. Pure.

#include "app_config/app_config.h"
#include "base/result.h"

#include <compare>
#include <string_view>

namespace qvlt::updates {

// Reads a version exactly as written (no leading "v", no blanks). The error says what is wrong.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: major, minor and patch numerically, then the pre-release part (a version with one
// ranks below the same version without); build metadata never changes the order, so 0.1.12+b is
// equal to 0.1.12 here and therefore not newer.
std::strong_ordering compare_precedence(SemanticVersion const& left, SemanticVersion const& right);

inline bool is_newer(SemanticVersion const& candidate, SemanticVersion const& current)
{
    return compare_precedence(candidate, current) == std::strong_ordering::greater;
}

} // namespace qvlt::updates
