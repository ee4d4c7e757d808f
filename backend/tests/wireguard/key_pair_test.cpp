/*
 * Checks WireGuard key generation in three ways. Fixed test vectors check derive_public_key. A
 * batch of real random pairs has each public key recomputed by the external wg tool. The
 * generate_keys command runs against a FakeSystem whose random source is predictable or made to
 * fail. from_hex and decode_key turn hex and base64 texts into 32-byte Key arrays, so every
 * comparison is byte for byte.
 */
#include "base/base64.h"
#include "support/fake_system.h"
#include "support/invoke.h"
#include "support/temp_folder.h"
#include "wireguard/key_pair.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// Reads two hex digits per byte, so the text must hold 64 hex digits; std::stoi throws on a pair
// that is not hex.
wireguard::Key from_hex(std::string_view hex)
{
    wireguard::Key key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    return key;
}

// A text that is not base64 of exactly 32 bytes records a failure without aborting the test, and
// the key is left value-initialised so the caller's comparison still runs.
wireguard::Key decode_key(Json const& text)
{
    auto const bytes = base64_decode(text.get<std::string>());
    EXPECT_TRUE(bytes && bytes->size() == 32) << text;
    wireguard::Key key{};
    if (bytes && bytes->size() == 32)
        std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

// Debian's wireguard-tools derives each public key independently of our code.
std::vector<std::string> wg_pubkeys(std::vector<std::string> const& private_keys)
{
    // The keys go into one file, one per line, so a single shell loop serves all of them and the
    // output lines come back in input order.
    TempFolder dir;
    std::string input;
    for (auto const& key : private_keys)
        input += key + "\n";
    write_file(dir / "keys", input);
    // Each line is piped to wg pubkey on its own, because the tool reads one private key from
    // standard input and prints one public key.
    auto const command = "while read -r key; do printf '%s\\n' \"$key\" | wg pubkey; done < '" + (dir / "keys") + "'";
    std::vector<std::string> public_keys;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    // 128 bytes hold a 44-character key, its newline and the terminator, so each fgets call reads
    // one whole line.
    char line[128];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        std::string key(line);
        if (!key.empty() && key.back() == '\n')
            key.pop_back();
        public_keys.push_back(key);
    }
    if (pipe) {
        // pclose gives the shell's exit status, and a non-zero status fails the test.
        EXPECT_EQ(::pclose(pipe), 0);
    }
    return public_keys;
}

} // namespace

TEST(KeyPair, DerivesTheRfc7748PublicKeys)
{
    struct Case {
        char const* why;
        char const* private_key;
        char const* public_key;
    };
    // Each case pairs a 32-byte private scalar with its expected public key, both in hex, and
    // derive_public_key must match byte for byte.
    Case const cases[] = {
        {"Alice", "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
        {"Bob", "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
        {"the first iteration: scalar 9 times the base point", "0900000000000000000000000000000000000000000000000000000000000000",
         "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(wireguard::derive_public_key(from_hex(c.private_key)), from_hex(c.public_key));
    }
}

TEST(KeyPair, EveryPublicKeyIsWhatWgComputesAndPrivateKeysAreNotClamped)
{
    auto& os = platform::real_system();
    std::vector<std::string> private_keys, public_keys;
    bool some_key_unclamped = false;
    // A raw draw looks clamped with odds 1/8 × 1/2 × 1/2 = 1/32, so all 300 looking clamped has
    // odds (1/32)^300; 300 draws also give the uniqueness check something to find.
    for (int i = 0; i < 300; ++i) {
        auto const pair = wireguard::generate_key_pair(os);
        ASSERT_TRUE(pair) << pair.error_text();
        // to_text keeps the object's key order, so the serialised text must begin with the
        // public_key field.
        ASSERT_EQ(to_text(*pair).find("{\"public_key\":"), 0u) << "public_key comes first";
        auto const& public_key = (*pair)["public_key"].get_ref<std::string const&>();
        auto const& private_key = (*pair)["private_key"].get_ref<std::string const&>();
        // 32 bytes encode to 44 base64 characters: 11 groups of four, the last group carrying two
        // bytes and so ending in one '='.
        ASSERT_EQ(public_key.size(), 44u);
        ASSERT_EQ(private_key.size(), 44u);
        ASSERT_EQ(public_key.back(), '=');
        auto const raw = decode_key((*pair)["private_key"]);
        // Clamping clears the low 3 bits of the first byte and the top bit of the last and sets
        // bit 6 of the last; a raw draw differs from that most of the time.
        if ((raw[0] & 7) != 0 || (raw[31] & 0x80) != 0 || (raw[31] & 0x40) == 0)
            some_key_unclamped = true;
        private_keys.push_back(private_key);
        public_keys.push_back(public_key);
    }
    EXPECT_TRUE(some_key_unclamped) << "the private key must be the bytes as drawn";
    // No two of the 300 base64 private keys may be equal.
    EXPECT_EQ(std::set<std::string>(private_keys.begin(), private_keys.end()).size(), private_keys.size());
    // wg prints the same base64 text, so the whole lists are compared as strings, in order.
    EXPECT_EQ(wg_pubkeys(private_keys), public_keys);
}

TEST(KeyPair, TheCommandUsesTheSystemsRandomSourceAndIgnoresArguments)
{
    FakeSystem os; // draws 0, 1, 2, ... 31
    BodyContext body(os);
    // The extra member is there to show that the command accepts arguments it does not use.
    auto const pair = call(body.ctx, "generate_keys", R"({"ignored":true})");
    ASSERT_TRUE(pair) << pair.error_text();
    // The fake draws bytes 0 to 31, so the private key must be exactly that sequence
    // base64-encoded, unclamped, and the public key must be its derivation.
    wireguard::Key counting{};
    for (unsigned i = 0; i < 32; ++i)
        counting[i] = static_cast<unsigned char>(i);
    EXPECT_EQ((*pair)["private_key"], base64_encode(counting));
    EXPECT_EQ(decode_key((*pair)["public_key"]), wireguard::derive_public_key(counting));

    // After the random source fails, the command's error puts 'random source failed: ' in front of
    // the system's text.
    os.random_answer = fail("the system's random source failed: error (os error 87)");
    EXPECT_EQ(error_of(call(body.ctx, "generate_keys")),
              "random source failed: the system's random source failed: error (os error 87)");
}
