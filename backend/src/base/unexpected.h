#pragma once
// How an argument or field that has the wrong type is described in an error text.

#include "base/json.h"

#include <string>

namespace qvlt {

// serde-style description of a JSON value for the invalid-type text: `null`, "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(Json const& value);

} // namespace qvlt
