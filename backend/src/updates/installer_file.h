#pragma once
// The folder and files a package and its installer are written to before the installer starts.

#include "app_config/app_config.h"
#include "base/result.h"
#include "platform/files.h"
#include "updates/installer_folders.h"
#include "updates/installer_package.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qvlt::updates {

// "Quorvelt-1.4.0-setup.exe" / ".msi": built from the serialised version, never from text the
// manifest chose, so the name cannot carry a path.
std::string installer_file_name(std::string const& product_name, SemanticVersion const& version, InstallerKind kind);

// "Quorvelt-1.4.0.part": the package while it downloads and until its signature holds. Nothing
// that opens files by their extension takes it for a program.
std::string package_file_name(std::string const& product_name, SemanticVersion const& version);

// The folder of one install: "{product}-{version}-{16 hex}-pid{process id}", the random part
// keeping apart two installs of one process.
std::string installer_folder_name(std::string const& product_name, SemanticVersion const& version, std::string const& random_hex,
                                  std::uint32_t process_id);

// Writes one package and its installer into a folder made for it alone under `temp_root`, named
// by installer_folder_name after this process (`system`'s process id). The folder is created
// fresh (an existing one, or a symbolic link in its place, makes the next name be tried) and
// closed to other users, after the stale folders of ours are cleared; every file is created
// exclusively and owner-only, so a link planted under its name is never followed. Until finish()
// or keep_package_as() succeeds, the folder and all in it are removed when the object goes, on
// every path (exceptions included).
class InstallerFile final : public InstallerSink {
public:
    InstallerFile(std::filesystem::path temp_root, std::string product_name, SemanticVersion version,
                  platform::System const& system, std::chrono::seconds stale_age = stale_folder_age);
    ~InstallerFile() override;
    InstallerFile(InstallerFile const&) = delete;
    InstallerFile& operator=(InstallerFile const&) = delete;

    // The package file, under its neutral name; write() then appends to it.
    Result<void> open_package();
    Result<void> close_package();
    std::filesystem::path const& package_path() const { return m_package; }
    // After the check: the closed package file takes the installer's name, and the folder is kept.
    Result<void> keep_package_as(InstallerKind kind);

    // The installer beside the package (taken out of a zip package), or alone.
    Result<void> open(InstallerKind kind) override;
    Result<void> write(std::span<std::uint8_t const> bytes) override;
    // Closes the installer and removes the package file; after a success the folder and the
    // installer are kept.
    Result<void> finish();
    // After keep_package_as() or finish(): writes the hand-over marker beside the installer. A
    // failure removes the folder, since the installer must not start from one that the next start
    // of the program would clear.
    Result<void> mark_handed_over();

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path const& folder() const { return m_folder; }

private:
    Result<void> make_folder();
    Result<void> create(std::filesystem::path const& path);
    void discard();

    std::filesystem::path m_root;
    std::string m_product;
    SemanticVersion m_version;
    platform::System const& m_system;
    std::chrono::seconds m_stale_age;
    std::filesystem::path m_folder;
    std::string m_folder_name; // as remembered by remember_own_folder
    std::filesystem::path m_package;
    std::filesystem::path m_path;
    std::optional<platform::ExclusiveFile> m_file;
    bool m_kept = false;
};

} // namespace qvlt::updates
