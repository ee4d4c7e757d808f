/*
 * Converts bytes to and from standard padded base64 through libsodium's original variant; decoding
 * fails on any text it cannot consume in full.
 */
#include "base/base64.h"

#include <sodium.h>

namespace qvlt {

std::string base64_encode(std::span<unsigned char const> bytes)
{
    auto const size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(size, '\0');
    sodium_bin2base64(text.data(), size, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(size - 1); // the terminating NUL
    return text;
}

std::optional<std::string> base64_decode(std::string_view text)
{
    // Room for each whole group of four characters plus three spare bytes: eight characters get
    // nine bytes, and the resize after the call cuts this to the decoded length.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    char const* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

} // namespace qvlt
