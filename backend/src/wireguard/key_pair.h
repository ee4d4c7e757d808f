#pragma once
// WireGuard key pairs: X25519 (RFC 7748) from 32 bytes of the system's random source.

#include "base/json.h"
#include "base/result.h"
#include "platform/system.h"

#include <array>

namespace qvlt::wireguard {

using Key = std::array<unsigned char, 32>;

// X25519 of the private key and the base point 9. Only a copy of the key is clamped.
Key derive_public_key(Key const& private_key);

// {"public_key", "private_key"} in base64; the private key is the random bytes as drawn.
Result<Json> generate_key_pair(platform::System& os);

} // namespace qvlt::wireguard
