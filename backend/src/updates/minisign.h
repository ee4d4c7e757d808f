#pragma once
// Checks a package against a minisign signature: the prehashed ("ED", BLAKE2b-512 of the package is
// signed) and the legacy ("Ed", the package itself is signed) algorithms, each with the global
// signature that covers the trusted comment. Pure; the package is only read.

#include "base/result.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qvlt::updates {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding; the error names the first offending position.
Result<std::string> decode_base64(std::string_view text);

// The two-line text of a minisign public key file, or its four-line signature file. CRLF line ends
// are accepted, and so are blank lines after the signature file's fourth line (minisign -V ignores
// them).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The trusted key and a signature made with it, read before the package is looked at.
struct MinisignCheck {
    MinisignPublicKey key;
    MinisignSignature signature;
};

// `public_key_base64` and `signature_base64` are the base64 texts of the two files, as the updater
// settings and the release manifest carry them. Every failure that does not need the package, in
// the order verify_minisign reports them (the key ids must match).
Result<MinisignCheck> read_minisign(std::string_view public_key_base64, std::string_view signature_base64);

// BLAKE2b-512 of a package fed in pieces, as the prehashed algorithm signs it.
class PackageDigest {
public:
    PackageDigest();
    void update(std::span<std::uint8_t const> bytes);
    std::array<std::uint8_t, 64> finish();

private:
    alignas(64) std::array<unsigned char, 384> m_state{}; // crypto_generichash_state, kept opaque here
};

// Checks the signature over `message` (the package itself for the legacy algorithm, its digest for
// the prehashed one), then the global signature over the trusted comment.
Result<void> verify_signed_message(MinisignCheck const& check, std::span<std::uint8_t const> message);

// All of the above for a package held whole.
Result<void> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                             std::span<std::uint8_t const> package);

} // namespace qvlt::updates
