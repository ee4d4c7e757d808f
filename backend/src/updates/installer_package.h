#pragma once
// What kind of installer a verified package is, and the installer inside a zip package.

#include "base/result.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace qvlt::updates {

enum class InstallerKind { Nsis, Msi };
enum class PackageKind { Nsis, Msi, Zip, Unknown };

// Told by the first bytes: "MZ", the compound-file signature D0 CF 11 E0 A1 B1 1A E1, or "PK" and a
// zip record signature.
PackageKind detect_package_kind(std::span<std::uint8_t const> bytes);

// Where an installer's bytes go; the error is the operating system's text.
class InstallerSink {
public:
    virtual ~InstallerSink() = default;
    // Called once with the installer's kind before any bytes.
    virtual Result<void> open(InstallerKind kind) = 0;
    virtual Result<void> write(std::span<std::uint8_t const> bytes) = 0;
};

// Writes the installer of `package` to `sink`: the package itself for an executable or MSI, or,
// for a zip archive, the first file in archive order that is an executable or an MSI, streamed
// out of the archive. Answers the installer's kind.
Result<InstallerKind> write_installer(std::span<std::uint8_t const> package, InstallerSink& sink);

} // namespace qvlt::updates
