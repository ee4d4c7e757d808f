/*
 * Signs files by running the installed minisign tool with a key file and then reads back the
 * signature file it wrote. base64 uses libsodium's original, padded alphabet.
 */
#include "support/minisign.h"

#include "support/programs.h"
#include "support/temp_folder.h"

#include <sodium.h>

#include <vector>

namespace qvlt::testing {

std::string minisign_sign(std::filesystem::path const& key, std::filesystem::path const& file, std::string const& trusted_comment,
                          bool legacy)
{
    auto const signature = file.string() + ".minisig";
    // Removing the old signature first means that a failed run cannot leave a stale file to be
    // read back.
    std::filesystem::remove(signature);
    std::vector<std::string> argv = {"minisign",    "-S", "-s",      key.string(), "-m",
                                     file.string(), "-x", signature, "-t",         trusted_comment};
    if (legacy)
        argv.insert(argv.begin() + 2, "-l");
    run_tool(argv);
    return read_file(signature);
}

std::string base64(std::string const& bytes)
{
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a trailing NUL, which is dropped here.
    out.resize(out.size() - 1);
    return out;
}

std::filesystem::path test_secret_key() { return source_dir() / "tests/fixtures/updater-test.key"; }
std::filesystem::path test_public_key() { return source_dir() / "tests/fixtures/updater-test.pub"; }

} // namespace qvlt::testing
