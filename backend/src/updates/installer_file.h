#pragma once
// The folder and file an installer is written to before it starts.

#include "app_config/app_config.h"
#include "shell/result.h"
#include "updates/installer_package.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace qvlt::updates {

// "Quorvelt-1.4.0-setup.exe" / ".msi": built from the serialised version, never from text the
// manifest chose, so the name cannot carry a path.
std::string installer_file_name(std::string const& product_name, SemanticVersion const& version, InstallerKind kind);

// Writes one installer into a folder made for it alone under `temp_root`: "{product}-{version}-"
// and random hex. The folder is created fresh (an existing one, or a symbolic link in its place,
// makes the next name be tried) and closed to other users; the file is created exclusively, so a
// link planted under its name is never followed. A failure removes what was made.
class InstallerFile final : public InstallerSink {
public:
    InstallerFile(std::filesystem::path temp_root, std::string product_name, SemanticVersion version);
    ~InstallerFile() override;
    InstallerFile(InstallerFile const&) = delete;
    InstallerFile& operator=(InstallerFile const&) = delete;

    Result<void> open(InstallerKind kind) override;
    Result<void> write(std::span<std::uint8_t const> bytes) override;
    // Flushes and closes the file; after a success the folder and file are kept.
    Result<void> finish();

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path const& folder() const { return m_folder; }

private:
    void discard();

    std::filesystem::path m_root;
    std::string m_product;
    SemanticVersion m_version;
    std::filesystem::path m_folder;
    std::filesystem::path m_path;
    std::FILE* m_file = nullptr;
    bool m_kept = false;
};

} // namespace qvlt::updates
