#pragma once
// JSON values that reach the page keep their key order, so everything uses the ordered variant.

#include <nlohmann/json.hpp>
#include <string>

namespace qvlt {

using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 is replaced rather than thrown on.
inline std::string to_text(Json const& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

} // namespace qvlt
