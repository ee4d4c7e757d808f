#pragma once
// Tests that run a program under `prlimit --as` need the program's address space to be its own:
// AddressSanitizer reserves terabytes of shadow memory at start, so under any such limit a
// sanitizer build fails before main (or at its first thread) for reasons of its own.

namespace qvlt::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_space_limits_apply = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_space_limits_apply = false;
#else
inline constexpr bool address_space_limits_apply = true;
#endif
#else
inline constexpr bool address_space_limits_apply = true;
#endif

} // namespace qvlt::testing

// Skips the test in a sanitizer build, saying why.
#define QVLT_SKIP_UNLESS_ADDRESS_SPACE_LIMITS_APPLY()                                              \
    do {                                                                                           \
        if (!::qvlt::testing::address_space_limits_apply)                                          \
            GTEST_SKIP() << "an address-space limit cannot hold AddressSanitizer's shadow memory"; \
    } while (false)
