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

Task<Result<InstallReady>> download_verify_write(Updater const& updater, platform::System const& system,
                                           InstallSetting const& setting, AvailableUpdate const& update,
                                           EventSink const& emit)
{
    auto package = co_await download_package(updater, system, update.package.url,
                                    [&](Json const& progress) { emit("update-progress", progress); });
    if (!package)
        co_return package.error();
    if (auto verified = verify_minisign(updater.public_key, update.package.signature, *package); !verified)
        co_return verified.error();
    auto temp_root = setting.temp_root;
    if (!temp_root) {
        std::error_code error;
        temp_root = std::filesystem::temp_directory_path(error);
        if (error)
            co_return fail(error.message() + " (os error " + std::to_string(error.value()) + ")");
    }
    InstallerFile file(*temp_root, updater.product_name, update.version);
    auto kind = write_installer(*package, file);
    if (!kind)
        co_return kind.error();
    if (auto finished = file.finish(); !finished)
        co_return finished.error();
    // UTF-8, as the platform layer takes every path (string() would be the ANSI code page on Windows).
    auto const utf8 = file.path().u8string();
    std::string const path(utf8.begin(), utf8.end());
    co_return InstallReady{installer_launch(*kind, path, setting.start_arguments, setting.system_root), file.path()};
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
    emit("update-state", state_payload("downloading"));
    auto ready = co_await download_verify_write(updater, system, setting, **update, emit);
    if (!ready) {
        emit("update-state", state_payload("failed"));
        co_return fail("update install failed: " + ready.error_text());
    }
    co_return std::optional<InstallReady>(std::move(*ready));
}

} // namespace qvlt::updates
