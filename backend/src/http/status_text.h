#pragma once
// Status texts as the service's errors show them.

#include <cstdint>
#include <string>
#include <string_view>

namespace qvlt::http {

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(std::uint16_t code);
// "404 Not Found", "499 <unknown status code>".
std::string status_text(std::uint16_t code);

} // namespace qvlt::http
