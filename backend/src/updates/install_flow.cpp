#include "updates/install_flow.h"

#include "updates/installer_file.h"
#include "updates/minisign.h"
#include "updates/package_download.h"
#include "updates/update_check.h"

namespace qvlt::updates {

namespace {

Json state_payload(char const* state)
{
    Json payload = Json::object();
    payload["state"] = state;
    return payload;
}

Result<InstallReady> download_verify_write(Updater const& updater, platform::System const& system,
                                           InstallSetting const& setting, AvailableUpdate const& update,
                                           EventSink const& emit)
{
    auto package = download_package(updater, system, update.package.url,
                                    [&](Json const& progress) { emit("update-progress", progress); });
    if (!package)
        return package.error();
    if (auto verified = verify_minisign(updater.public_key, update.package.signature, *package); !verified)
        return verified.error();
    auto temp_root = setting.temp_root;
    if (!temp_root) {
        std::error_code error;
        temp_root = std::filesystem::temp_directory_path(error);
        if (error)
            return fail(error.message() + " (os error " + std::to_string(error.value()) + ")");
    }
    InstallerFile file(*temp_root, updater.product_name, update.version);
    auto kind = write_installer(*package, file);
    if (!kind)
        return kind.error();
    if (auto finished = file.finish(); !finished)
        return finished.error();
    // UTF-8, as the platform layer takes every path (string() would be the ANSI code page on Windows).
    auto const utf8 = file.path().u8string();
    std::string const path(utf8.begin(), utf8.end());
    return InstallReady{installer_launch(*kind, path, setting.start_arguments, setting.system_root), file.path()};
}

} // namespace

Result<std::optional<InstallReady>> prepare_install(Updater const& updater, platform::System const& system,
                                                    InstallSetting const& setting, EventSink const& emit)
{
    auto update = check_for_update(updater, system);
    if (!update)
        return fail("update check failed: " + update.error_text());
    if (!*update)
        return std::optional<InstallReady>();
    emit("update-state", state_payload("downloading"));
    auto ready = download_verify_write(updater, system, setting, **update, emit);
    if (!ready) {
        emit("update-state", state_payload("failed"));
        return fail("update install failed: " + ready.error_text());
    }
    return std::optional<InstallReady>(std::move(*ready));
}

} // namespace qvlt::updates
