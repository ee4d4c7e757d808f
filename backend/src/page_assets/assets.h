#pragma once
// The embedded page files and the shell's lookup of a requested path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qvlt {

struct Asset {
    std::string_view key; // "/index.html"; the compressed bytes and the size they unpack to
    std::span<const std::uint8_t> brotli;
    std::size_t plain_size = 0;
};

// The table generated at build time from the page folder.
std::span<Asset const> embedded_assets();

// Finds the entry served for a request path: one trailing "/" removed, percent-escapes decoded,
// the empty path as "index.html", then the exact key, the key plus ".html", the key plus
// "/index.html", and "index.html" for anything else. Null only when not even "index.html" exists.
Asset const* lookup_asset(std::span<Asset const> assets, std::string_view request_path);

// The decompressed bytes of an entry.
std::string decompress(Asset const& asset);

// The MIME type for an entry's key, by its extension.
std::string mime_type_for(std::string_view key);

} // namespace qvlt
