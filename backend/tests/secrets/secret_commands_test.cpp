// protect_secret and unprotect_secret with the real per-user key file.

#include "base/base64.h"
#include "support/invoke.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// A user of its own: HOME and XDG_CONFIG_HOME in a new folder.
struct User {
    // Each User gets its own temporary home, its own System built over that environment and its
    // own BodyContext, so the key files of two users never meet. Without XDG_CONFIG_HOME the key
    // goes under HOME/.config, as the key-privacy test checks.
    explicit User(bool with_config_home = true)
    {
        std::map<std::string, std::string> environment{{"HOME", home.path()}};
        if (with_config_home)
            environment["XDG_CONFIG_HOME"] = home / "config";
        os = platform::make_system(environment);
        body = std::make_unique<BodyContext>(*os);
    }
    Result<Json> protect(std::string const& text) { return call(body->ctx, "protect_secret", to_text(Json{{"text", text}})); }
    Result<Json> unprotect(std::string const& text) { return call(body->ctx, "unprotect_secret", to_text(Json{{"text", text}})); }
    std::string key_file() const { return home / "config/com.quorvelt.desktop/secret.key"; }

    // home is declared before os and body, so it exists when the constructor reads its path, and
    // it is removed only after body and os are destroyed.
    TempFolder home;
    std::unique_ptr<platform::System> os;
    std::unique_ptr<BodyContext> body;
};

// Flips the lowest bit of one byte, which breaks a checked field without changing the blob's
// length.
std::string flip(std::string bytes, std::size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

} // namespace

TEST(Secrets, RoundTripsEveryTextExactly)
{
    User user;
    struct Case {
        char const* why;
        std::string text;
    };
    Case const cases[] = {
        {"empty", ""},
        {"blanks are not trimmed", "  padded \t\n"},
        {"non-ASCII", "J\xC3\xBCrgen \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 \xE9\x8D\xB5 \xF0\x9F\x94\x91"},
        {"U+0000 inside", std::string("a\0b", 3)},
        {"a long token", std::string(10000, 'T')},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto const sealed = user.protect(c.text);
        ASSERT_TRUE(sealed) << sealed.error_text();
        // The protected text must already decode as standard base64 before unprotect sees it.
        ASSERT_TRUE(base64_decode(sealed->get<std::string>())) << "standard base64 text";
        auto const opened = user.unprotect(sealed->get<std::string>());
        ASSERT_TRUE(opened) << opened.error_text();
        EXPECT_EQ(opened->get<std::string>(), c.text);
    }
    // Protecting the same text twice must give two different outputs.
    EXPECT_NE(*user.protect("same"), *user.protect("same")) << "a new nonce each time";
}

TEST(Secrets, KeepsTheKeyPrivateAndNoClearTextOnDisk)
{
    User user;
    std::string const secret = "hunter2-clear-marker";
    auto const sealed = user.protect(secret);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->get<std::string>().find(secret), std::string::npos);
    // The secret must appear neither in the base64 text nor in its decoded bytes.
    EXPECT_EQ(base64_decode(sealed->get<std::string>())->find(secret), std::string::npos);
    EXPECT_EQ(file_mode(user.key_file()), 0600u);
    EXPECT_EQ(file_mode(user.home / "config/com.quorvelt.desktop"), 0700u);
    // The key file is open only to its owner, its folder only to its owner, and the key is 32
    // bytes long.
    EXPECT_EQ(std::filesystem::file_size(user.key_file()), 32u);
    // Every regular file under the home is searched, so a temporary or cached copy of the clear
    // text would fail the test.
    for (auto const& entry : std::filesystem::recursive_directory_iterator(user.home.path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_file(entry.path()).find(secret), std::string::npos) << entry.path();
        }
    }
    auto const key = read_file(user.key_file());
    ASSERT_TRUE(user.protect("again"));
    EXPECT_EQ(read_file(user.key_file()), key) << "the key is made once";

    User without_xdg(false);
    ASSERT_TRUE(without_xdg.protect("x"));
    EXPECT_TRUE(std::filesystem::exists(without_xdg.home / ".config/com.quorvelt.desktop/secret.key"));
}

TEST(Secrets, RefusesWhatThisUsersKeyDidNotProtect)
{
    User user, other;
    auto const sealed = user.protect("token-value")->get<std::string>();
    auto const blob = *base64_decode(sealed);
    // One version byte, a 24-byte nonce, the 11 bytes of "token-value" and a 16-byte tag make 52
    // bytes. This fixes the offsets flipped below: 0 for the version, 5 in the nonce, 30 in the
    // ciphertext and the last byte in the tag.
    ASSERT_EQ(blob.size(), 1 + 24 + 11 + 16u);
    // The other user's key exists only after its first protect, so the first case meets a real but
    // different key rather than no key file.
    ASSERT_TRUE(other.protect("makes the other user's key"));
    struct Case {
        char const* why;
        User* by;
        std::string text;
        char const* error;
    };
    // A damaged nonce, ciphertext or tag all share one message with the wrong key. The version
    // byte, the length, emptiness and the base64 form each have their own message.
    Case const cases[] = {
        {"another user's key file", &other, sealed,
         "unprotect failed: the protected data is damaged or was protected with another key"},
        {"version byte changed", &user, base64_encode(flip(blob, 0)),
         "unprotect failed: the protected data has an unknown format"},
        {"nonce damaged", &user, base64_encode(flip(blob, 5)),
         "unprotect failed: the protected data is damaged or was protected with another key"},
        {"ciphertext damaged", &user, base64_encode(flip(blob, 30)),
         "unprotect failed: the protected data is damaged or was protected with another key"},
        {"tag damaged", &user, base64_encode(flip(blob, blob.size() - 1)),
         "unprotect failed: the protected data is damaged or was protected with another key"},
        {"cut short", &user, base64_encode(blob.substr(0, 30)), "unprotect failed: the protected data is too short"},
        {"empty", &user, "", "unprotect failed: the protected data is empty"},
        {"not base64", &user, "token-value!", "unprotect failed: the protected text is not base64"},
        {"base64 with trailing text", &user, sealed + "AAAA~", "unprotect failed: the protected text is not base64"},
        {"a clear value left by an older build", &user,
         "dG9rZW4tdmFsdWU=", "unprotect failed: the protected data has an unknown format"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(error_of(c.by->unprotect(c.text)), c.error);
    }
    // A user who never protected anything has no key file; unprotect must say so and must not
    // create one.
    User fresh;
    EXPECT_EQ(error_of(fresh.unprotect(sealed)), "unprotect failed: this user has no key file, so nothing was protected here");
    EXPECT_FALSE(std::filesystem::exists(fresh.key_file())) << "unprotecting creates no key";

    // protect_data seals raw bytes, so a valid blob can hold bytes that are not UTF-8, and
    // unprotect_secret must refuse them after opening.
    auto const not_text = user.os->protect_data("com.quorvelt.desktop", "\xFF\xFE");
    ASSERT_TRUE(not_text);
    EXPECT_EQ(error_of(user.unprotect(base64_encode(*not_text))), "unprotect failed: the protected value is not UTF-8 text");
}

TEST(Secrets, NamesTheCauseWhenTheKeyCannotBeHad)
{
    {
        SCOPED_TRACE("a damaged key file is refused and left alone");
        User user;
        std::filesystem::create_directories(user.home / "config/com.quorvelt.desktop");
        write_file(user.key_file(), "short");
        EXPECT_EQ(error_of(user.protect("secret-value")), "protect failed: the key file " + user.key_file() + " is damaged");
        // The content must be unchanged after the refusal, so a damaged key is not replaced by a
        // new one.
        EXPECT_EQ(read_file(user.key_file()), "short");
    }
    {
        SCOPED_TRACE("no home folder");
        // An empty environment has neither HOME nor XDG_CONFIG_HOME, so no folder for the key can
        // be chosen.
        auto os = platform::make_system({});
        BodyContext body(*os);
        EXPECT_EQ(error_of(call(body.ctx, "protect_secret", R"({"text":"secret-value"})")),
                  "protect failed: the configuration folder is unknown (HOME is not set)");
    }
    {
        SCOPED_TRACE("a file where the key folder should be");
        User user;
        // A plain file named config stands where the key's parent folder belongs, so reading the
        // key fails with the system's not-a-directory error.
        write_file(user.home / "config", "");
        EXPECT_EQ(error_of(user.protect("secret-value")),
                  "protect failed: cannot read the key file: Not a directory (os error 20)");
    }
}

TEST(Secrets, ConcurrentFirstUsesAgreeOnOneKey)
{
    User user;
    std::vector<std::string> sealed(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i)
        threads.emplace_back([&, i] {
            // Each thread builds its own System over the same home, so eight first uses race to
            // create the key. A blob sealed with a key that lost the race would fail to open with
            // the key the user reads.
            auto os = platform::make_system({{"HOME", user.home.path()}, {"XDG_CONFIG_HOME", user.home / "config"}});
            auto blob = os->protect_data("com.quorvelt.desktop", "v" + std::to_string(i));
            sealed[i] = blob ? *blob : "";
        });
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        auto const opened = user.unprotect(base64_encode(sealed[i]));
        // Each blob is expected to give an error_of text that starts with "<ok: ", which tells
        // success from failure without comparing the opened values.
        EXPECT_EQ(error_of(opened).substr(0, 5), "<ok: ") << i;
    }
    // Counts everything left in the key folder; a temporary file left by a losing writer would
    // make the count more than one.
    auto const leftovers = std::distance(std::filesystem::directory_iterator(user.home / "config/com.quorvelt.desktop"), {});
    EXPECT_EQ(leftovers, 1) << "only the key file, no temporary file";
}

TEST(Secrets, RefusesAKeyFileThatIsNotARegularFile)
{
    // A FIFO in the key's place held the open until someone wrote to it; the alarm ends a run
    // that still waits.
    auto const refuse_each = [] {
        ::alarm(60);
        struct Case {
            char const* why;
            std::function<void(std::string const&)> make;
        };
        Case const cases[] = {
            {"a FIFO", [](std::string const& path) { ::mkfifo(path.c_str(), 0600); }},
            {"a folder", [](std::string const& path) { std::filesystem::create_directory(path); }},
            {"a link to a device", [](std::string const& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        };
        bool all = true;
        for (auto const& c : cases) {
            User user;
            std::filesystem::create_directories(user.home / "config/com.quorvelt.desktop");
            // Each case puts something other than a regular file at the key's path before the
            // first use.
            c.make(user.key_file());
            auto const not_regular = "the key file " + user.key_file() + " is not a regular file";
            // Both commands must name the entry as not a regular file. With "AAAA" the expected
            // message shows that the key is examined before the data's format.
            bool const refused = error_of(user.unprotect("AAAA")) == "unprotect failed: " + not_regular &&
                                 error_of(user.protect("secret-value")) == "protect failed: " + not_regular;
            if (!refused)
                std::fprintf(stderr, "%s: %s / %s\n", c.why, error_of(user.unprotect("AAAA")).c_str(),
                             error_of(user.protect("secret-value")).c_str());
            all = all && refused;
        }
        // The result leaves through the exit code because the cases run in the child that
        // EXPECT_EXIT forks, so the alarm ends a hung FIFO open only in that child.
        std::exit(all ? 0 : 1);
    };
    // Only exit code 0 passes; exit code 1 or death by the alarm signal fails the test.
    EXPECT_EXIT(refuse_each(), ::testing::ExitedWithCode(0), "");
}

TEST(Secrets, MakingTheKeyClearsTemporaryFilesOfEndedWrites)
{
    User user;
    auto const folder = user.home / "config/com.quorvelt.desktop";
    std::filesystem::create_directories(folder);
    // A process id above any the kernel hands out: a write whose process has ended.
    write_file(folder + "/.qvlt-tmp-99999999-a1B2c3", "half a key");
    // Making the key must also remove the stale temporary file, so only secret.key remains in the
    // folder.
    ASSERT_TRUE(user.protect("secret-value"));
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"secret.key"});
}
