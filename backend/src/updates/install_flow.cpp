#include "updates/install_flow.h"

#include "platform/files.h"
#include "updates/installer_file.h"
#include "updates/minisign.h"
#include "updates/package_download.h"
#include "updates/update_check.h"

#include <exception>
#include <new>

namespace qvlt::updates {

namespace {

// Sends the state and swallows whatever the sending throws: an event that cannot be sent never
// changes the outcome.
void emit_state(EventSink const& emit, char const* state)
{
    try {
        Json payload = Json::object();
        payload["state"] = state;
        emit("update-state", payload);
    } catch (...) {}
}

std::string utf8(std::filesystem::path const& path)
{
    auto const text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The signature over the package as written: the digest taken on the way for the prehashed kind,
// the file read back through a memory map for the legacy kind, which signs the whole message.
Result<void> verify_package(Updater const& updater, std::string const& signature, DownloadedPackage const& package,
                            InstallerFile const& file)
{
    auto check = read_minisign(updater.public_key, signature);
    if (!check)
        return std::move(check).error();
    if (check->signature.prehashed && package.digest)
        return verify_signed_message(*check, *package.digest);
    auto mapped = platform::MappedFile::open(utf8(file.package_path()));
    if (!mapped)
        return std::move(mapped).error();
    if (mapped->bytes().size() != package.size)
        return fail("The signature verification failed"); // the file is not what arrived
    if (!check->signature.prehashed)
        return verify_signed_message(*check, mapped->bytes());
    PackageDigest digest;
    digest.update(mapped->bytes());
    return verify_signed_message(*check, digest.finish());
}

Task<Result<InstallReady>> download_verify_write(Updater const& updater, platform::System const& system,
                                                 InstallSetting const& setting, AvailableUpdate const& update,
                                                 EventSink const& emit)
{
    auto temp_root = setting.temp_root;
    if (!temp_root) {
        std::error_code error;
        temp_root = std::filesystem::temp_directory_path(error);
        if (error)
            co_return fail(error.message() + " (os error " + std::to_string(error.value()) + ")");
    }
    InstallerFile file(*temp_root, updater.product_name, update.version, system, setting.stale_age);

    // Hashing on the way is needed only for the prehashed kind; a signature that cannot be read is
    // refused after the download, as the check reports it then.
    auto const early = read_minisign(updater.public_key, update.package.signature);
    PackageTarget target;
    target.file = &file;
    target.hash = !early || early->signature.prehashed;
    target.cap = setting.package_cap;

    auto package = co_await download_package(updater, system, update.package.url, target,
                                             [&](Json const& progress) { emit("update-progress", progress); });
    if (!package)
        co_return std::move(package).error();
    if (auto verified = verify_package(updater, update.package.signature, *package, file); !verified)
        co_return std::move(verified).error();

    InstallerKind kind = InstallerKind::Nsis;
    auto const head = std::span<std::uint8_t const>(package->head.data(), package->head_size);
    switch (detect_package_kind(head)) {
    case PackageKind::Nsis: kind = InstallerKind::Nsis; break;
    case PackageKind::Msi: kind = InstallerKind::Msi; break;
    case PackageKind::Zip: {
        // Unpacked from the verified file itself, read in place.
        auto mapped = platform::MappedFile::open(utf8(file.package_path()));
        if (!mapped)
            co_return std::move(mapped).error();
        auto written = write_installer(mapped->bytes(), file);
        if (!written)
            co_return std::move(written).error();
        if (auto finished = file.finish(); !finished)
            co_return std::move(finished).error();
        kind = *written;
        break;
    }
    case PackageKind::Unknown: co_return fail("invalid updater binary format");
    }
    if (file.path().empty()) {
        if (auto kept = file.keep_package_as(kind); !kept)
            co_return std::move(kept).error();
    }
    // The caller hands the installer over at once; nothing that can fail comes in between.
    if (auto marked = file.mark_handed_over(); !marked)
        co_return std::move(marked).error();
    auto const path = utf8(file.path());
    co_return InstallReady{installer_launch(kind, path, setting.start_arguments, setting.system_root), file.path()};
}

} // namespace

Task<Result<std::optional<InstallReady>>> prepare_install(Updater const& updater, platform::System const& system,
                                                          InstallSetting const& setting, EventSink const& emit)
{
    auto update = co_await check_for_update(updater, system);
    if (!update)
        co_return fail("update check failed: " + update.error_text());
    if (!*update)
        co_return std::optional<InstallReady>();
    emit_state(emit, "downloading");
    // Whatever is thrown while downloading, checking or writing ends this install alone, with the
    // same event and prefix as any other failure; the folder went with the unwinding. Memory that
    // ran out is said in the program's own words, not std::bad_alloc's.
    Result<InstallReady> ready = fail("unknown error");
    try {
        ready = co_await download_verify_write(updater, system, setting, **update, emit);
    } catch (std::bad_alloc const&) {
        ready = fail("out of memory");
    } catch (std::exception const& error) {
        ready = fail(error.what());
    } catch (...) {
        ready = fail("unknown error");
    }
    if (!ready) {
        emit_state(emit, "failed");
        co_return fail("update install failed: " + ready.error_text());
    }
    co_return std::optional<InstallReady>(std::move(*ready));
}

} // namespace qvlt::updates
