#pragma once
// Standard base64 (RFC 4648 alphabet, with padding).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qvlt {

std::string base64_encode(std::span<unsigned char const> bytes);
inline std::string base64_encode(std::string_view bytes)
{
    return base64_encode({reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()});
}

// The bytes, or nothing when the text is not padded standard base64 with nothing else around it.
std::optional<std::string> base64_decode(std::string_view text);

} // namespace qvlt
