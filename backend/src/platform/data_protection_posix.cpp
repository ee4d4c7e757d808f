/*
 * Seals and opens secrets with a per-user key kept in a file of the given configuration folder.
 * Both entry points start libsodium, load the key through read_key and wipe it once the secret box
 * call returns. Only protect_with_key_file creates a missing key, through create_key, which
 * publishes a temporary file with link() so that a concurrent creator's key is read back and used.
 * Each sealing draws a fresh nonce from the caller's random source.
 */
#include "platform/data_protection_posix.h"
#include "platform/private_files_posix.h"

#include "base/text.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvlt::platform {

namespace {

// Missing means only that no file exists; every other problem, a wrong size included, is Failed,
// so the file is never replaced.
enum class ReadKey { Found, Missing, Failed };

// Reads a key file: exactly 32 bytes, or a damaged file that is left alone (replacing it would lose
// every secret protected with it).
ReadKey read_key(std::string const& path, SecretKey& key, std::string& error)
{
    // Opened without waiting, then checked: a FIFO (or a device) in its place would otherwise hold
    // the open, or the read, for as long as nobody writes to it.
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadKey::Missing;
        error = "cannot read the key file: " + errno_text(errno);
        return ReadKey::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = "cannot read the key file: " + errno_text(errno);
        ::close(fd);
        return ReadKey::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "the key file " + utf8_lossy(path) + " is not a regular file";
        ::close(fd);
        return ReadKey::Failed;
    }
    // Blocking mode is restored once the file is known to be regular, so the reads below wait as
    // usual.
    if (int const flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = "cannot read the key file: " + errno_text(errno);
        ::close(fd);
        return ReadKey::Failed;
    }
    // One byte more than a key, so a file longer than a key fills more than secret_key_size bytes
    // and is caught as damaged below.
    unsigned char buffer[secret_key_size + 1];
    std::size_t have = 0;
    while (have < sizeof buffer) {
        auto const n = ::read(fd, buffer + have, sizeof buffer - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read the key file: " + errno_text(errno);
            ::close(fd);
            return ReadKey::Failed;
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (have != secret_key_size) {
        sodium_memzero(buffer, sizeof buffer);
        error = "the key file " + utf8_lossy(path) + " is damaged";
        return ReadKey::Failed;
    }
    std::copy(buffer, buffer + secret_key_size, key.begin());
    sodium_memzero(buffer, sizeof buffer);
    return ReadKey::Found;
}

// Loops because write() may accept fewer bytes than asked, and retries a call interrupted by a
// signal.
Result<void> write_all(int fd, unsigned char const* data, std::size_t size)
{
    while (size > 0) {
        auto const n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno_text(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Writes a new key to a private temporary file and links it into place; link() fails when another
// process published a key first, and that key is then used.
Result<void> create_key(std::string const& folder, std::string const& path, SecretKey& key, RandomSource const& random)
{
    if (auto made = make_private_directories(folder); !made)
        return fail("cannot create the key folder: " + made.error_text());
    // The key is drawn before any file exists, so a failing random source leaves nothing on disk.
    if (auto drawn = random(key); !drawn)
        return fail("no random bytes: " + drawn.error_text());
    clear_stale_temporary_files(folder);
    auto created = create_temporary_file(folder);
    if (!created)
        return fail("cannot create the key file: " + created.error_text());
    int const fd = created->fd;
    std::string const& temporary = created->path;
    auto written = write_all(fd, key.data(), key.size());
    // fsync comes before link, so the published name points at bytes already flushed; a failed
    // close also counts as a failed write.
    if (written && ::fsync(fd) != 0)
        written = fail(errno_text(errno));
    if (::close(fd) != 0 && written)
        written = fail(errno_text(errno));
    if (!written) {
        ::unlink(temporary.c_str());
        return fail("cannot write the key file: " + written.error_text());
    }
    // link() does not replace an existing name, so of two racing processes only one publishes its
    // key.
    int const linked = ::link(temporary.c_str(), path.c_str());
    // Saved before the unlink below, which may change errno; that unlink drops only the temporary
    // name, and after a successful link the key stays reachable under path.
    int const link_error = errno;
    ::unlink(temporary.c_str());
    if (linked == 0)
        return {};
    // EEXIST means another process published first: its key is read into key in place of the one
    // drawn here.
    if (link_error != EEXIST)
        return fail("cannot create the key file: " + errno_text(link_error));
    std::string error;
    switch (read_key(path, key, error)) {
    case ReadKey::Found: return {};
    // The other process's file vanished between the failed link and this read.
    case ReadKey::Missing: return fail("cannot create the key file: " + errno_text(ENOENT));
    case ReadKey::Failed: break;
    }
    return fail(error);
}

std::string key_path(std::string const& folder) { return folder + "/" + secret_key_file_name; }

} // namespace

Result<std::string> protect_with_key_file(std::string const& folder, std::string_view plain, RandomSource const& random)
{
    if (sodium_init() < 0)
        return fail("the cipher library cannot start");
    auto const path = key_path(folder);
    SecretKey key{};
    std::string error;
    auto const found = read_key(path, key, error);
    if (found == ReadKey::Failed)
        return fail(error);
    if (found == ReadKey::Missing) {
        if (auto created = create_key(folder, path, key, random); !created) {
            // key may hold freshly drawn bytes here even though creation failed, so it is wiped on
            // this path too.
            sodium_memzero(key.data(), key.size());
            return std::move(created).error();
        }
    }
    SecretNonce nonce{};
    if (auto drawn = random(nonce); !drawn) {
        sodium_memzero(key.data(), key.size());
        return fail("no random bytes: " + drawn.error_text());
    }
    auto blob = seal_secret(key, nonce, plain);
    sodium_memzero(key.data(), key.size());
    return blob;
}

Result<std::string> unprotect_with_key_file(std::string const& folder, std::string_view blob)
{
    if (sodium_init() < 0)
        return fail("the cipher library cannot start");
    auto const path = key_path(folder);
    SecretKey key{};
    std::string error;
    switch (read_key(path, key, error)) {
    case ReadKey::Found: break;
    // No key is created here: a new key could not open anything sealed before.
    case ReadKey::Missing: return fail("this user has no key file, so nothing was protected here");
    case ReadKey::Failed: return fail(error);
    }
    auto plain = open_secret(key, blob);
    sodium_memzero(key.data(), key.size());
    return plain;
}

} // namespace qvlt::platform
