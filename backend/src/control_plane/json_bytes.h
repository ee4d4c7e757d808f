#pragma once
// Finding the first byte of a kind in JSON text, sixteen bytes at a time where SSE2 is there (every
// x86-64 processor), else eight: the quote, the backslash, the controls below U+0020, and (for the
// reader, which checks non-ASCII characters on its own path) bytes from 0x80 up. A record's texts
// are mostly long plain runs between such bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvlt::control_plane::json_bytes {

enum Stop : unsigned {
    quote = 1,
    backslash = 2,
    control = 4, // below 0x20
    non_ascii = 8, // 0x80 and up
};

constexpr bool stops_at(unsigned stops, unsigned char c)
{
    return ((stops & quote) && c == '"') || ((stops & backslash) && c == '\\') || ((stops & control) && c < 0x20) ||
           ((stops & non_ascii) && c >= 0x80);
}

// The position of the first byte at or after `pos` that is one of `stops`, or `size`.
template <unsigned stops>
[[gnu::always_inline]] inline std::size_t find(char const* data, std::size_t pos, std::size_t size)
{
#if defined(__SSE2__)
    while (pos + 16 <= size) {
        __m128i const chunk = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + pos));
        __m128i found = _mm_setzero_si128();
        if constexpr ((stops & quote) != 0)
            found = _mm_or_si128(found, _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')));
        if constexpr ((stops & backslash) != 0)
            found = _mm_or_si128(found, _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\')));
        if constexpr ((stops & control) != 0 && (stops & non_ascii) != 0)
            // Compared as signed bytes, 0x80 and up are below 0x20 too: one test for both.
            found = _mm_or_si128(found, _mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20)));
        else if constexpr ((stops & control) != 0)
            found = _mm_or_si128(found, _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1F)), chunk));
        else if constexpr ((stops & non_ascii) != 0)
            found = _mm_or_si128(found, chunk); // the sign bit is what movemask reads
        if (unsigned const bits = static_cast<unsigned>(_mm_movemask_epi8(found)))
            return pos + static_cast<std::size_t>(std::countr_zero(bits));
        pos += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // In (w - ones) & ~w & highs only the lowest flagged byte is sure to be a zero byte (a borrow
        // goes upwards from it and may flag the byte above), and the lowest is the one wanted;
        // likewise for "below 0x20".
        constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
        auto const flagged = [](std::uint64_t word) {
            std::uint64_t found = 0;
            if constexpr ((stops & quote) != 0) {
                std::uint64_t const x = word ^ (ones * '"');
                found |= (x - ones) & ~x;
            }
            if constexpr ((stops & backslash) != 0) {
                std::uint64_t const x = word ^ (ones * '\\');
                found |= (x - ones) & ~x;
            }
            if constexpr ((stops & control) != 0)
                found |= (word - ones * 0x20) & ~word;
            if constexpr ((stops & non_ascii) != 0)
                found |= word;
            return found & highs;
        };
        std::uint64_t word;
        while (pos + 8 <= size) {
            std::memcpy(&word, data + pos, 8);
            if (std::uint64_t const found = flagged(word))
                return pos + (static_cast<std::size_t>(std::countr_zero(found)) >> 3);
            pos += 8;
        }
        if (pos < size && size >= 8) {
            // The last eight bytes, those before `pos` (already looked at, but they may be stops a
            // caller has dealt with) made a plain letter first, so that no borrow comes from them.
            std::size_t const start = size - 8;
            std::memcpy(&word, data + start, 8);
            std::uint64_t const kept = ~std::uint64_t(0) << (8 * (pos - start));
            std::uint64_t const found = flagged((word & kept) | (ones * 'A' & ~kept));
            return found ? start + (static_cast<std::size_t>(std::countr_zero(found)) >> 3) : size;
        }
    }
    while (pos < size && !stops_at(stops, static_cast<unsigned char>(data[pos])))
        ++pos;
    return pos;
}

// The position of the first byte at or after `pos` that is not a space, or `size`: the end of an
// indent, sixteen bytes at a time where SSE2 is there.
[[gnu::always_inline]] inline std::size_t spaces_end(char const* data, std::size_t pos, std::size_t size)
{
#if defined(__SSE2__)
    while (pos + 16 <= size) {
        __m128i const chunk = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + pos));
        auto const others = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')))) & 0xFFFF;
        if (others)
            return pos + static_cast<std::size_t>(std::countr_zero(others));
        pos += 16;
    }
#endif
    while (pos < size && data[pos] == ' ')
        ++pos;
    return pos;
}

} // namespace qvlt::control_plane::json_bytes
