/*
 * Finds the embedded asset for a request path, unpacks its Brotli bytes and picks a MIME type from
 * its key. lookup_asset decodes the path and tries a fixed series of candidate names through
 * find_exact. decompress throws when the stored bytes do not unpack to the recorded size.
 */
#include "page_assets/assets.h"

#include "base/text.h"

#include <brotli/decode.h>

#include <stdexcept>

namespace qvlt {

namespace {

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it, as in "%4" or "%zz", is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int const hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

Asset const* find_exact(std::span<Asset const> assets, std::string const& path)
{
    for (auto const& asset : assets)
        if (asset.key.size() == path.size() + 1 && asset.key[0] == '/' && asset.key.substr(1) == path)
            return &asset;
    return nullptr;
}

} // namespace

Asset const* lookup_asset(std::span<Asset const> assets, std::string_view request_path)
{
    std::string_view path = request_path;
    if (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    if (decoded.empty())
        decoded = "index.html";
    else if (decoded.front() == '/')
        decoded.erase(0, 1);
    // For "/docs/" the candidates are "docs", "docs.html", "docs/index.html", then "index.html".
    for (auto const& candidate : {decoded, decoded + ".html", decoded + "/index.html", std::string("index.html")})
        if (auto const* asset = find_exact(assets, candidate))
            return asset;
    return nullptr;
}

std::string decompress(Asset const& asset)
{
    std::string out(asset.plain_size, '\0');
    std::size_t size = out.size();
    auto const status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    // The buffer is exactly plain_size bytes, so output longer or shorter than recorded fails too.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size)
        throw std::runtime_error("embedded asset is damaged: " + std::string(asset.key));
    return out;
}

std::string mime_type_for(std::string_view key)
{
    auto const dot = key.rfind('.');
    // The last dot decides: "/app.min.js" gives "js", and a key without a dot gives an empty
    // extension. The comparison is case-sensitive, so "HTML" gets application/octet-stream.
    auto const ext = dot == std::string_view::npos ? std::string_view{} : key.substr(dot + 1);
    // clang-format off
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "ico") return "image/x-icon";
    if (ext == "json") return "application/json";
    if (ext == "woff2") return "font/woff2";
    if (ext == "txt") return "text/plain";
    // clang-format on
    return "application/octet-stream";
}

} // namespace qvlt
