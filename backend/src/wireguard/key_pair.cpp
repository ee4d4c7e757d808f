#include "wireguard/key_pair.h"

#include "base/base64.h"
#include "wireguard/commands.h"

#include <sodium.h>

namespace qvlt::wireguard {

Key derive_public_key(Key const& private_key)
{
    // Picks the fastest implementation once; safe to call from several threads.
    static int const sodium_ready = sodium_init();
    (void)sodium_ready;
    // libsodium clamps its own copy too; clamping here keeps the rule visible and costs nothing.
    Key scalar = private_key;
    scalar[0] &= 248;
    scalar[31] &= 63;
    scalar[31] |= 64;
    Key public_key{};
    (void)crypto_scalarmult_base(public_key.data(), scalar.data());
    sodium_memzero(scalar.data(), scalar.size());
    return public_key;
}

Result<Json> generate_key_pair(platform::System& os)
{
    Key private_key{};
    if (auto drawn = os.random_bytes(private_key); !drawn)
        return fail("random source failed: " + drawn.error_text());
    auto const public_key = derive_public_key(private_key);
    Json pair = Json::object();
    pair["public_key"] = base64_encode(public_key);
    pair["private_key"] = base64_encode(private_key);
    sodium_memzero(private_key.data(), private_key.size());
    return pair;
}

Task<Result<Json>> generate_keys(Context& ctx, Args const& args) { co_return generate_key_pair(ctx.os); }

} // namespace qvlt::wireguard
