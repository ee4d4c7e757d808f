/*
 * Chooses and parses the endpoint override from the environment, and fills placeholders into an
 * endpoint text. endpoints_override makes the choice between the plural and singular values and
 * splits on commas; updater_endpoints_from_env only reads the two variables and hands them over.
 * expand_endpoint is plain text substitution; the values are inserted as given.
 */
#include "updates/update_endpoints.h"

#include "base/text.h"
#include "platform/system.h"

namespace qvlt::updates {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // Searching resumes after the inserted text, so a value that itself contains from is not
    // expanded again and cannot loop.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::optional<std::vector<http::Url>> endpoints_override(std::optional<std::string> const& endpoints,
                                                         std::optional<std::string> const& endpoint)
{
    std::optional<std::string> raw;
    // A blank or non-UTF-8 plural value falls back to the singular one; a blank singular value is
    // still taken, gives no pieces and so ends in nullopt.
    if (endpoints && is_valid_utf8(*endpoints) && !is_blank(*endpoints))
        raw = endpoints;
    else if (endpoint && is_valid_utf8(*endpoint))
        raw = endpoint;
    if (!raw)
        return std::nullopt;
    auto const text = trim(*raw);
    std::vector<http::Url> urls;
    std::size_t start = 0;
    // The <= visits the empty piece after a trailing comma. Empty pieces (",a,,b,") are skipped,
    // but a single piece that fails to parse drops the whole list.
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        auto const piece = trim_view(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (piece.empty())
            continue;
        auto url = http::parse_url(piece);
        if (!url)
            return std::nullopt;
        urls.push_back(std::move(*url));
    }
    if (urls.empty())
        return std::nullopt;
    return urls;
}

std::optional<std::vector<http::Url>> updater_endpoints_from_env(platform::System const& system)
{
    // The second variable is read only when the first does not count.
    auto endpoints = system.env("QUORVELT_UPDATER_ENDPOINTS");
    if (endpoints && is_valid_utf8(*endpoints) && !is_blank(*endpoints))
        return endpoints_override(endpoints, std::nullopt);
    return endpoints_override(std::nullopt, system.env("QUORVELT_UPDATER_ENDPOINT"));
}

std::string expand_endpoint(std::string_view endpoint, std::string_view current_version, std::string_view target,
                            std::string_view arch)
{
    std::string text(endpoint);
    // Stored endpoints are serialised URLs (see build_updater), in which the braces may appear
    // percent-encoded as %7B and %7D, so both spellings are replaced.
    replace_all(text, "%7B%7Bcurrent_version%7D%7D", current_version);
    replace_all(text, "%7B%7Btarget%7D%7D", target);
    replace_all(text, "%7B%7Barch%7D%7D", arch);
    replace_all(text, "{{current_version}}", current_version);
    replace_all(text, "{{target}}", target);
    replace_all(text, "{{arch}}", arch);
    return text;
}

} // namespace qvlt::updates
