/*
 * Turns a parsed JSON answer into a ReleaseManifest and picks the package for one platform.
 * parse_release_manifest checks fields in a fixed order and returns the first error it meets. Its
 * helpers treat a JSON null as absent and put the field's path into type errors. When a non-null
 * platforms object is present, its entries fill manifest.platforms and the top-level url and
 * signature are never read; otherwise those two fill manifest.package. package_for relies on that
 * split: a manifest from parse_release_manifest without platforms always holds package.
 */
#include "updates/release_manifest.h"

#include "base/unexpected.h"
#include "http/url.h"
#include "updates/semantic_version.h"

namespace qvlt::updates {

namespace {

std::string wrong_type(std::string_view field, Json const& value, char const* expected)
{
    return "invalid type for `" + std::string(field) + "`: " + describe_unexpected(value) + ", expected " + expected;
}

// Returns null both for a missing key and for a JSON null, so callers treat the two alike; the
// pointer refers into object and is valid only as long as object is.
Json const* member(Json const& object, char const* key)
{
    auto const it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Three outcomes: an error when the value is present but not a string, an empty optional when it
// is missing or null, otherwise the text.
Result<std::optional<std::string>> optional_text(Json const& object, char const* key)
{
    auto const* value = member(object, key);
    if (!value)
        return std::optional<std::string>();
    if (!value->is_string())
        return fail(wrong_type(key, *value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

// Only checks that http::parse_url accepts the text; the original text is returned, not the parsed
// form's serialisation, so the manifest's own spelling is kept.
Result<std::string> absolute_url(std::string text, std::string_view field)
{
    auto parsed = http::parse_url(text);
    if (!parsed)
        return fail("invalid value for `" + std::string(field) + "`: " + parsed.error_text());
    return text;
}

Result<PackageSource> platform_entry(std::string const& name, Json const& entry)
{
    // The path used in every message about this entry, e.g. "platforms.windows-x86_64", and
    // "platforms.windows-x86_64.url" for its url.
    std::string const where = "platforms." + name;
    if (!entry.is_object())
        return fail(wrong_type(where, entry, "a platform entry object"));
    PackageSource source;
    auto url = optional_text(entry, "url");
    if (!url)
        return std::move(url).error();
    // A missing or null url gets its own message; a url of the wrong type was already reported by
    // optional_text.
    if (!*url)
        return fail("missing field `url` in `" + where + "`");
    auto checked = absolute_url(**url, where + ".url");
    if (!checked)
        return std::move(checked).error();
    source.url = std::move(*checked);
    auto signature = optional_text(entry, "signature");
    if (!signature)
        return std::move(signature).error();
    if (!*signature)
        return fail("missing field `signature` in `" + where + "`");
    source.signature = std::move(**signature);
    return source;
}

} // namespace

Result<ReleaseManifest> parse_release_manifest(Json const& body)
{
    if (!body.is_object())
        return fail("invalid type: " + describe_unexpected(body) + ", expected a release manifest object");
    ReleaseManifest manifest;

    auto const* version = member(body, "version");
    if (!version)
        return fail(body.contains("version") ? wrong_type("version", nullptr, "a string") : "missing field `version`");
    if (!version->is_string())
        return fail(wrong_type("version", *version, "a string"));
    auto text = version->get<std::string>();
    // Any number of leading 'v' characters are dropped: "vv1.2.3" parses as 1.2.3, and a text made
    // only of 'v's becomes empty and fails in parse_semantic_version.
    auto const first_kept = text.find_first_not_of('v');
    auto parsed = parse_semantic_version(first_kept == std::string::npos ? std::string_view()
                                                                         : std::string_view(text).substr(first_kept));
    if (!parsed)
        return fail("invalid value for `version`: " + parsed.error_text());
    manifest.version = std::move(*parsed);

    auto notes = optional_text(body, "notes");
    if (!notes)
        return std::move(notes).error();
    manifest.notes = std::move(*notes);

    auto pub_date = optional_text(body, "pub_date");
    if (!pub_date)
        return std::move(pub_date).error();
    if (*pub_date) {
        auto date = parse_rfc3339(**pub_date);
        if (!date)
            return fail("invalid value for `pub_date`: " + date.error_text());
        manifest.pub_date = *date;
    }

    // A null platforms counts as absent and falls through to the top-level url and signature.
    if (auto const* platforms = member(body, "platforms")) {
        if (!platforms->is_object())
            return fail(wrong_type("platforms", *platforms, "a map of platform entries"));
        manifest.platforms.emplace();
        // The first bad entry aborts the whole parse; no partial list is returned.
        for (auto const& [name, entry] : platforms->items()) {
            auto source = platform_entry(name, entry);
            if (!source)
                return std::move(source).error();
            manifest.platforms->emplace_back(name, std::move(*source));
        }
        // Returning here is what keeps the top-level url and signature unread, even if they are
        // malformed.
        return manifest;
    }

    auto url = optional_text(body, "url");
    if (!url)
        return std::move(url).error();
    if (!*url)
        return fail("the `url` field was not set on the updater response");
    auto checked = absolute_url(**url, "url");
    if (!checked)
        return std::move(checked).error();
    auto signature = optional_text(body, "signature");
    if (!signature)
        return std::move(signature).error();
    if (!*signature)
        return fail("the `signature` field was not set on the updater response");
    manifest.package = PackageSource{std::move(*checked), std::move(**signature)};
    return manifest;
}

Result<PackageSource> package_for(ReleaseManifest const& manifest, std::string_view platform_key)
{
    // Precondition: without platforms, package is set, as parse_release_manifest guarantees for
    // every manifest it returns.
    if (!manifest.platforms)
        return *manifest.package;
    // Exact, case-sensitive comparison of the whole name; the first match in list order wins.
    for (auto const& [name, source] : *manifest.platforms)
        if (name == platform_key)
            return source;
    return fail("the platform `" + std::string(platform_key) + "` was not found on the response `platforms` object");
}

} // namespace qvlt::updates
