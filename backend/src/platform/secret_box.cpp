/*
 * Seals and opens the blob described in secret_box.h with libsodium's XChaCha20-Poly1305.
 * seal_secret writes the version byte and the nonce, then encrypts after them. The cipher takes
 * that one version byte as additional data. open_secret checks the version and the length, then
 * authenticates and decrypts against the same byte.
 */
#include "platform/secret_box.h"

#include <sodium.h>

namespace qvlt::platform {

namespace {

constexpr std::size_t header_size = 1 + secret_nonce_size;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == secret_key_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == secret_nonce_size);

auto bytes(std::string_view text) { return reinterpret_cast<unsigned char const*>(text.data()); }

} // namespace

std::string seal_secret(SecretKey const& key, SecretNonce const& nonce, std::string_view plain)
{
    // The blob is sized for the full result: 10 plain bytes give 1 + 24 + 10 + 16 = 51.
    std::string blob(header_size + plain.size() + tag_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    out[0] = secret_box_version;
    std::copy(nonce.begin(), nonce.end(), out + 1);
    unsigned long long written = 0;
    // out points at the version byte, so the length 1 authenticates exactly that byte. The nonce
    // comes from the caller's array.
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + header_size, &written, bytes(plain), plain.size(), out, 1, nullptr,
                                               nonce.data(), key.data());
    blob.resize(header_size + written);
    return blob;
}

Result<std::string> open_secret(SecretKey const& key, std::string_view blob)
{
    if (blob.empty())
        return fail("the protected data is empty");
    if (static_cast<unsigned char>(blob[0]) != secret_box_version)
        return fail("the protected data has an unknown format");
    // The shortest valid blob is 25 header bytes plus the 16-byte tag, which holds an empty
    // plaintext.
    if (blob.size() < header_size + tag_size)
        return fail("the protected data is too short");
    std::string plain(blob.size() - header_size - tag_size, '\0');
    unsigned long long written = 0;
    auto const* in = bytes(blob);
    // The ciphertext and its tag start after the header, and in + 1 is the nonce stored in the
    // blob.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &written, nullptr,
                                                   in + header_size, blob.size() - header_size, in, 1, in + 1, key.data()) != 0) {
        sodium_memzero(plain.data(), plain.size());
        return fail("the protected data is damaged or was protected with another key");
    }
    plain.resize(written);
    return plain;
}

} // namespace qvlt::platform
