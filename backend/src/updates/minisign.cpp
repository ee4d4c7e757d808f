/*
 * Parses minisign public keys and signatures from base64-wrapped text files and checks packages
 * against them with libsodium's Ed25519 verification. read_minisign undoes the outer base64 of
 * both inputs, parses each file, and requires the two key ids to be equal. verify_signed_message
 * then checks the signature over the message and the global signature over the signature bytes
 * followed by the trusted comment. For the prehashed "ED" tag the message is a BLAKE2b-512 digest
 * made by PackageDigest, so a caller can hash a package in pieces and verify without holding it
 * whole. verify_minisign chains all of these for a package held in memory.
 */
#include "updates/minisign.h"

#include "base/text.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace qvlt::updates {

namespace {

constexpr char const* invalid_encoding = "Invalid encoding in minisign data";
constexpr char const* unsupported_algorithm = "This signature algorithm is not supported by this implementation";
constexpr char const* verification_failed = "The signature verification failed";

// Maps the standard alphabet to 6-bit values: 'A' to 0, 'a' to 26, '0' to 52, '+' to 62 and '/' to
// 63. Any other byte gives -1, and that includes the URL-safe '-' and '_'.
int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Lines without their end ("\n" or "\r\n"); a final line end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        // Stepping past the '\n' means that text ending in '\n' stops at its size without pushing
        // an empty line. "a\n\nb", by contrast, gives "a", "", "b".
        start = end + 1;
    }
    return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, std::string_view bytes)
{
    // Copies exactly N bytes. Every caller passes a substring cut to N from a line that
    // decode_line has already checked for full length.
    std::copy_n(reinterpret_cast<std::uint8_t const*>(bytes.data()), N, target.begin());
}

// The base64 line of a key or signature, which must decode to exactly `size` bytes.
Result<std::string> decode_line(std::string_view line, std::size_t size)
{
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != size)
        return fail(invalid_encoding);
    return bytes;
}

} // namespace

// Shifts each 6-bit value into `group` and emits three bytes for every four symbols. A '=' is only
// recorded, and any symbol after the first '=' fails.
Result<std::string> decode_base64(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int filled = 0;
    std::size_t padding_at = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '=') {
            if (padding_at == std::string_view::npos)
                padding_at = i;
            continue;
        }
        int const value = base64_value(c);
        if (value < 0 || padding_at != std::string_view::npos)
            return fail("invalid base64: unexpected byte 0x" +
                        [&] {
                            char hex[3];
                            std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
                            return std::string(hex);
                        }() +
                        " at offset " + std::to_string(i));
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (++filled == 4) {
            out.push_back(static_cast<char>(group >> 16));
            out.push_back(static_cast<char>(group >> 8));
            out.push_back(static_cast<char>(group));
            group = 0;
            filled = 0;
        }
    }
    // Padding runs from the first '=' to the end. Any later non-'=' has already failed, so this
    // equals the number of '=' signs.
    std::size_t const padding = padding_at == std::string_view::npos ? 0 : text.size() - padding_at;
    // The length must be a multiple of 4, and the padding must equal 4 - filled. So "QQ==" (filled
    // 2, padding 2) passes, while "QQ=" and "QQQ==" fail on length.
    if (filled == 1 || text.size() % 4 != 0 || (filled == 0 && padding != 0) || (filled > 0 && padding != 4u - filled))
        return fail("invalid base64: the text does not end on a whole group");
    // Two leftover symbols carry 12 bits: the top 8 form a byte and the low 4 must be zero. Three
    // carry 18 bits: two bytes plus 2 spare bits. Rejecting set spare bits leaves each byte string
    // exactly one accepted encoding.
    if (filled == 2) {
        if (group & 0xF)
            return fail("invalid base64: the last symbol has bits set past the data");
        out.push_back(static_cast<char>(group >> 4));
    } else if (filled == 3) {
        if (group & 0x3)
            return fail("invalid base64: the last symbol has bits set past the data");
        out.push_back(static_cast<char>(group >> 10));
        out.push_back(static_cast<char>(group >> 2));
    }
    return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text)
{
    auto const lines = split_lines(text);
    if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
        return fail(invalid_encoding);
    // 42 bytes: a 2-byte algorithm tag, an 8-byte key id at offset 2, and the 32-byte key at
    // offset 10.
    auto bytes = decode_line(lines[1], 2 + 8 + 32);
    if (!bytes)
        return std::move(bytes).error();
    if (bytes->substr(0, 2) != "Ed")
        return fail(unsupported_algorithm);
    MinisignPublicKey key;
    copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_into(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text)
{
    static constexpr std::string_view trusted_prefix = "trusted comment: ";
    auto lines = split_lines(text);
    // Popping stops at four lines. A blank line in the fourth place therefore stays and fails
    // decoding below instead of being dropped.
    while (lines.size() > 4 && lines.back().empty())
        lines.pop_back();
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix))
        return fail(invalid_encoding);
    // 74 bytes: the 2-byte tag, the 8-byte key id at offset 2, and the 64-byte signature at offset
    // 10. The fourth line is the bare 64-byte global signature.
    auto bytes = decode_line(lines[1], 2 + 8 + 64);
    if (!bytes)
        return std::move(bytes).error();
    auto global = decode_line(lines[3], 64);
    if (!global)
        return std::move(global).error();
    MinisignSignature signature;
    // The tag is judged only after both lines have decoded, so encoding errors are reported before
    // an unsupported algorithm.
    auto const algorithm = bytes->substr(0, 2);
    if (algorithm == "ED")
        signature.prehashed = true;
    else if (algorithm != "Ed")
        return fail(unsupported_algorithm);
    copy_into(signature.key_id, std::string_view(*bytes).substr(2, 8));
    copy_into(signature.signature, std::string_view(*bytes).substr(10, 64));
    // Everything after the prefix is kept byte for byte, because verify_signed_message signs over
    // exactly these bytes.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_into(signature.global_signature, *global);
    return signature;
}

Result<MinisignCheck> read_minisign(std::string_view public_key_base64, std::string_view signature_base64)
{
    // The settings and the manifest carry each whole file as one base64 string. Decoding it gives
    // the file text parsed below.
    auto key_text = decode_base64(public_key_base64);
    if (!key_text)
        return std::move(key_text).error();
    auto key = parse_minisign_public_key(*key_text);
    if (!key)
        return std::move(key).error();
    auto signature_text = decode_base64(signature_base64);
    if (!signature_text)
        return std::move(signature_text).error();
    // Checked before parsing, so a value that is not a signature file gets a message quoting the
    // given base64 instead of a bare encoding error.
    if (!is_valid_utf8(*signature_text))
        return fail("failed to decode the signature: it must be the base64 text of the minisign signature file "
                    "made when the package was built, but `" +
                    std::string(signature_base64) + "` decodes to bytes that are not text");
    auto signature = parse_minisign_signature(*signature_text);
    if (!signature)
        return std::move(signature).error();
    // Compared only after both files have parsed, so a malformed file is reported ahead of a key
    // mismatch.
    if (signature->key_id != key->key_id)
        return fail("The signature was created with a different key than the one provided");
    return MinisignCheck{*key, std::move(*signature)};
}

// The state lives in a plain 384-byte array so that the header need not include sodium.h. This
// assertion stops the build if libsodium's state ever outgrows it.
static_assert(sizeof(crypto_generichash_state) <= sizeof(std::array<unsigned char, 384>));

PackageDigest::PackageDigest()
{
    // sodium_init is idempotent and thread-safe; the hash needs it only to pick its fastest code, and
    // works without it.
    [[maybe_unused]] int const ready = sodium_init();
    // Unkeyed, with the maximum output length of 64 bytes, which is the size of the array finish
    // returns.
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(m_state.data()), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
}

void PackageDigest::update(std::span<std::uint8_t const> bytes)
{
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(m_state.data()), bytes.data(), bytes.size());
}

std::array<std::uint8_t, 64> PackageDigest::finish()
{
    std::array<std::uint8_t, 64> digest{};
    // The output length given here, 64, equals the length the state was initialised with.
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(m_state.data()), digest.data(), digest.size());
    return digest;
}

Result<void> verify_signed_message(MinisignCheck const& check, std::span<std::uint8_t const> message)
{
    // Verification below requires an initialised library, so a negative result fails before any
    // key is used.
    if (sodium_init() < 0)
        return fail("the signature library could not be initialised");
    auto const& signature = check.signature;
    // Checks the main signature over the message first; a mismatch fails before the global
    // signature is examined.
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), check.key.key.data()) != 0)
        return fail(verification_failed);
    // The global message is the 64 signature bytes followed by the trusted comment. A 20-byte
    // comment, for example, gives an 84-byte message.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                    check.key.key.data()) != 0)
        return fail(verification_failed);
    return {};
}

Result<void> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                             std::span<std::uint8_t const> package)
{
    // Checked before anything is parsed, so a library that cannot start is reported ahead of any
    // key or signature error.
    if (sodium_init() < 0)
        return fail("the signature library could not be initialised");
    auto check = read_minisign(public_key_base64, signature_base64);
    if (!check)
        return std::move(check).error();
    // With the legacy tag the package itself is the signed message.
    if (!check->signature.prehashed)
        return verify_signed_message(*check, package);
    // With the prehashed tag the whole package is hashed, and the 64-byte digest is what gets
    // verified.
    PackageDigest digest;
    digest.update(package);
    auto const hashed = digest.finish();
    return verify_signed_message(*check, hashed);
}

} // namespace qvlt::updates
