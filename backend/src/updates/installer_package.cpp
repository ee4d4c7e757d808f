/*
 * Turns a downloaded package into the single installer it carries and streams that installer to an
 * InstallerSink. write_installer classifies the package by its first bytes with
 * detect_package_kind. A bare executable or MSI goes to the sink whole. A zip goes through
 * write_from_zip, which opens the buffer with libzip, skips folder entries, reads just enough of
 * each file to classify it, and streams the first executable or MSI in 64 KiB chunks. On every
 * path the sink's open is called once before any write, and the first sink or archive error ends
 * the work.
 */
#include "updates/installer_package.h"

#include <zip.h>

#include <array>
#include <memory>
#include <optional>

namespace qvlt::updates {

namespace {

// Compared both here and in write_from_zip's head read, whose loop length is this array's size, so
// an archive entry is classified from at most 8 bytes.
constexpr std::array<std::uint8_t, 8> compound_file_signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Narrows a package kind to an installer kind. A zip or an unknown kind is not an installer, so an
// archive nested inside an archive is skipped rather than opened.
std::optional<InstallerKind> installer_kind(std::span<std::uint8_t const> bytes)
{
    switch (detect_package_kind(bytes)) {
    case PackageKind::Nsis: return InstallerKind::Nsis;
    case PackageKind::Msi: return InstallerKind::Msi;
    default: return std::nullopt;
    }
}

// Owners for libzip handles, so every early return releases them. zip_discard closes the read-only
// archive without writing anything back.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string archive_error(zip_t* archive) { return zip_strerror(archive); }

// Opens the buffer read-only with consistency checks, then walks the entries in index order. It
// fails when an entry cannot be stat'ed or opened, when a read fails, or when no entry is an
// installer.
Result<InstallerKind> write_from_zip(std::span<std::uint8_t const> package, InstallerSink& sink)
{
    zip_error_t error;
    zip_error_init(&error);
    // The source reads the package buffer in place; nothing is copied.
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    if (!source) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    // zip_open_from_source takes ownership of the source only on success, which is why the failure
    // branch frees it by hand.
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    zip_error_fini(&error);

    auto const count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0)
            return fail(archive_error(archive.get()));
        if (stat.name && std::string_view(stat.name).ends_with('/'))
            continue; // a folder
        std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive.get(), index, 0));
        if (!file)
            return fail(archive_error(archive.get()));
        // One buffer serves both steps: its first bytes classify the entry, and then the whole
        // buffer carries each streamed chunk.
        std::array<std::uint8_t, 1 << 16> buffer;
        std::size_t head = 0;
        // Read enough to tell the kind; a short entry simply is not an installer.
        while (head < compound_file_signature.size()) {
            auto const n = zip_fread(file.get(), buffer.data() + head, compound_file_signature.size() - head);
            if (n < 0)
                return fail(zip_file_strerror(file.get()));
            if (n == 0)
                break;
            head += static_cast<std::size_t>(n);
        }
        auto const kind = installer_kind(std::span(buffer.data(), head));
        if (!kind)
            continue;
        if (auto opened = sink.open(*kind); !opened)
            return std::move(opened).error();
        // The head bytes already taken from the entry are written first, so the sink receives the
        // entry whole. The loop below continues from where the head stopped.
        if (auto written = sink.write(std::span(buffer.data(), head)); !written)
            return std::move(written).error();
        for (;;) {
            auto const n = zip_fread(file.get(), buffer.data(), buffer.size());
            if (n < 0)
                return fail(zip_file_strerror(file.get()));
            if (n == 0)
                break;
            if (auto written = sink.write(std::span(buffer.data(), static_cast<std::size_t>(n))); !written)
                return std::move(written).error();
        }
        // Only the first installer is written; later entries are never read.
        return *kind;
    }
    return fail("binary for the current target not found in the archive");
}

} // namespace

// Tests the prefixes in order: executable, MSI, then the three zip record signatures. A span
// shorter than a prefix never matches it, so an empty span comes out Unknown.
PackageKind detect_package_kind(std::span<std::uint8_t const> bytes)
{
    auto starts_with = [&](std::initializer_list<std::uint8_t> prefix) {
        return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
    };
    if (starts_with({'M', 'Z'}))
        return PackageKind::Nsis;
    if (bytes.size() >= compound_file_signature.size() &&
        std::equal(compound_file_signature.begin(), compound_file_signature.end(), bytes.begin()))
        return PackageKind::Msi;
    // Local file header, end of central directory (an empty archive), spanning marker.
    if (starts_with({'P', 'K', 3, 4}) || starts_with({'P', 'K', 5, 6}) || starts_with({'P', 'K', 7, 8}))
        return PackageKind::Zip;
    return PackageKind::Unknown;
}

Result<InstallerKind> write_installer(std::span<std::uint8_t const> package, InstallerSink& sink)
{
    switch (detect_package_kind(package)) {
    case PackageKind::Nsis:
    case PackageKind::Msi: {
        // The dereference holds because installer_kind yields a value for exactly the Nsis and Msi
        // kinds of this case.
        auto const kind = *installer_kind(package);
        if (auto opened = sink.open(kind); !opened)
            return std::move(opened).error();
        if (auto written = sink.write(package); !written)
            return std::move(written).error();
        return kind;
    }
    case PackageKind::Zip: return write_from_zip(package, sink);
    case PackageKind::Unknown: break;
    }
    return fail("invalid updater binary format");
}

} // namespace qvlt::updates
