#pragma once
// The blob format of protected data where the system has no data-protection service of its own:
// one version byte, a 24-byte random nonce, then the XChaCha20-Poly1305 ciphertext with its 16-byte
// tag. The version byte is also the additional data, so it cannot be changed unnoticed. Pure: the
// key and the nonce come from the caller.

#include "base/result.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace qvlt::platform {

inline constexpr unsigned char secret_box_version = 1;
inline constexpr std::size_t secret_key_size = 32;
inline constexpr std::size_t secret_nonce_size = 24;

using SecretKey = std::array<unsigned char, secret_key_size>;
using SecretNonce = std::array<unsigned char, secret_nonce_size>;

std::string seal_secret(SecretKey const& key, SecretNonce const& nonce, std::string_view plain);

// The plain bytes, or a text naming why the blob was refused (never its content).
Result<std::string> open_secret(SecretKey const& key, std::string_view blob);

} // namespace qvlt::platform
