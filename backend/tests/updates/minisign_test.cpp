/*
 * Checks verify_minisign and decode_base64 against files made by the real minisign tool. A
 * suite-wide setup writes one package into a temporary folder and signs it three ways. Each test
 * then passes base64 of those signature files, often edited line by line with the helpers below,
 * through verification and compares the exact error text. The public key and the signature are
 * both passed as base64 of the whole file text. Blank-line variants that verify_minisign accepts
 * are also handed back to the minisign tool, so both verifiers are held to the same files.
 */
#include "updates/minisign.h"

#include "support/minisign.h"
#include "support/programs.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qvlt;
using namespace qvlt::updates;
using namespace qvlt::testing;

namespace {

// Views the string's characters as bytes without copying, so the span must not outlive `text` or
// any change to it.
std::span<std::uint8_t const> bytes_of(std::string const& text)
{
    return {reinterpret_cast<std::uint8_t const*>(text.data()), text.size()};
}

// Splits on '\n' only, so a CR stays at the end of its line and a final line end adds no empty
// entry: "a\n\nb\n" gives {"a", "", "b"}, and an empty string gives no lines.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        // When no '\n' is left, `end` is npos, so the substr above took the rest of the text and
        // this ends the loop.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Puts `end` after every line, the last one included, so join_lines(lines_of(f)) gives a file with
// a final line end even when f had none.
std::string join_lines(std::vector<std::string> const& lines, char const* end = "\n")
{
    std::string text;
    for (auto const& line : lines)
        text += line + end;
    return text;
}

// Changes the two algorithm bytes of a signature line.
std::string with_algorithm(std::string const& signature_file, char const* algorithm)
{
    auto lines = lines_of(signature_file);
    // Index 1 is the base64 signature line, and its decoded bytes start with the two algorithm
    // bytes. The result is dereferenced directly, so the file needs at least two lines and a
    // second line that decodes.
    auto raw = *decode_base64(lines[1]);
    // replace(0, 2, algorithm) swaps two bytes for the whole C string, so `algorithm` must be
    // exactly two characters to keep the layout.
    raw.replace(0, 2, algorithm);
    lines[1] = base64(raw);
    return join_lines(lines);
}

// Puts `key_id` (from another signature line) into a signature line.
std::string with_key_id_of(std::string const& signature_file, std::string const& other_file)
{
    auto lines = lines_of(signature_file);
    auto raw = *decode_base64(lines[1]);
    auto const other = *decode_base64(lines_of(other_file)[1]);
    // Bytes 2 to 9, after the algorithm bytes, are the eight-byte key id. The signature bytes
    // after them are kept, so the line claims the other file's key id but still carries this
    // file's signature.
    raw.replace(2, 8, other.substr(2, 8));
    lines[1] = base64(raw);
    return join_lines(lines);
}

// Fixture whose files are built once per suite and shared through static members, so tests copy
// them before editing.
class MinisignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TempFolder;
        // A fixed 4096-byte pattern of i * 31 + 7 cast to char: byte 0 is 7, byte 1 is 38, and
        // byte 9 is 286, which is 30 with 8-bit char. A test flips byte 1234, so the package must
        // stay longer than that.
        s_package = std::string(4096, '\0');
        for (std::size_t i = 0; i < s_package.size(); ++i)
            s_package[i] = static_cast<char>(i * 31 + 7);
        write_file(*s_folder / "package.exe", s_package);
        // Both signatures carry the same trusted comment. The trailing `true` in the next call
        // gives the form the tests label legacy (-l).
        s_prehashed = minisign_sign(test_secret_key(), *s_folder / "package.exe", "timestamp:1 file:package.exe");
        s_legacy = minisign_sign(test_secret_key(), *s_folder / "package.exe", "timestamp:1 file:package.exe", true);
        // A second key pair in the temp folder, so s_other is a valid signature whose key id
        // differs from the test key's.
        run_tool({"minisign", "-G", "-W", "-f", "-p", *s_folder / "other.pub", "-s", *s_folder / "other.key"});
        s_other = minisign_sign(*s_folder / "other.key", *s_folder / "package.exe", "timestamp:1 file:package.exe");
        s_public_key = base64(read_file(test_public_key()));
    }
    static void TearDownTestSuite() { delete s_folder; }

    static TempFolder* s_folder;
    static std::string s_package, s_prehashed, s_legacy, s_other, s_public_key;
};

// Static data members need one definition outside the class. s_folder stays null until
// SetUpTestSuite runs.
TempFolder* MinisignTest::s_folder = nullptr;
std::string MinisignTest::s_package, MinisignTest::s_prehashed, MinisignTest::s_legacy, MinisignTest::s_other,
    MinisignTest::s_public_key;

} // namespace

TEST_F(MinisignTest, AcceptsWhatMinisignSignedAndRefusesTampering)
{
    // Flipping one low bit keeps the length, so only the signature check can catch it.
    auto flipped = s_package;
    flipped[1234] ^= 0x01;
    auto edited_trusted = lines_of(s_prehashed);
    // Index 2, the trusted comment, is covered by the signature, so editing it must fail. Index 0,
    // the untrusted comment, may change freely.
    edited_trusted[2] = "trusted comment: timestamp:2 file:package.exe";
    auto edited_untrusted = lines_of(s_prehashed);
    edited_untrusted[0] = "untrusted comment: anything at all";
    // Built with an explicit length so the zero byte stays inside the four-byte string. It is not
    // a line-based file, so parsing must refuse it before any key check.
    auto binary_signature = std::string("\xff\xfe\x00\x01", 4);

    struct Case {
        char const* why;
        std::string signature;
        std::string package;
        std::string public_key;
        char const* error;
    };
    // A null `error` means the row must verify; otherwise that exact text is expected. The key id
    // row shows the id check comes before the cryptographic check. With our id copied in, the
    // other key's signature gets as far as verification and fails there, rather than being
    // reported as a different key. A prehashed signature relabelled "Ed" also fails at
    // verification, not at parsing.
    std::vector<Case> const cases = {
        {"prehashed, as minisign signs by default", base64(s_prehashed), s_package, s_public_key, nullptr},
        {"legacy (-l)", base64(s_legacy), s_package, s_public_key, nullptr},
        {"CRLF line ends", base64(join_lines(lines_of(s_prehashed), "\r\n")), s_package, s_public_key, nullptr},
        {"no final line end", base64(s_prehashed.substr(0, s_prehashed.size() - 1)), s_package, s_public_key, nullptr},
        {"the untrusted comment is not signed", base64(join_lines(edited_untrusted)), s_package, s_public_key, nullptr},
        {"one package byte flipped, prehashed", base64(s_prehashed), flipped, s_public_key, "The signature verification failed"},
        {"one package byte flipped, legacy", base64(s_legacy), flipped, s_public_key, "The signature verification failed"},
        {"trusted comment edited", base64(join_lines(edited_trusted)), s_package, s_public_key,
         "The signature verification failed"},
        {"signed with another key", base64(s_other), s_package, s_public_key,
         "The signature was created with a different key than the one provided"},
        {"another key's signature under our key id", base64(with_key_id_of(s_other, s_prehashed)), s_package, s_public_key,
         "The signature verification failed"},
        {"prehashed signature relabelled legacy", base64(with_algorithm(s_prehashed, "Ed")), s_package, s_public_key,
         "The signature verification failed"},
        {"unknown algorithm", base64(with_algorithm(s_prehashed, "EX")), s_package, s_public_key,
         "This signature algorithm is not supported by this implementation"},
        {"signature not base64", "!!!!", s_package, s_public_key, "invalid base64: unexpected byte 0x21 at offset 0"},
        {"signature base64 cut short", base64(s_prehashed).substr(1), s_package, s_public_key,
         "invalid base64: the text does not end on a whole group"},
        {"signature lines missing", base64(join_lines({lines_of(s_prehashed)[0], lines_of(s_prehashed)[1]})), s_package,
         s_public_key, "Invalid encoding in minisign data"},
        {"public key not base64", base64(s_prehashed), s_package, "not*base64",
         "invalid base64: unexpected byte 0x2A at offset 3"},
        {"public key is a signature file", base64(s_prehashed), s_package, base64(s_prehashed),
         "Invalid encoding in minisign data"},
    };
    // ASSERT_FALSE ends the whole test on an unexpected success, so error_text is read only from a
    // failed result.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto verified = verify_minisign(c.public_key, c.signature, bytes_of(c.package));
        if (c.error) {
            ASSERT_FALSE(verified);
            // Texts are compared whole. The base64 errors name the offending byte and its offset:
            // '*' is 0x2A at offset 3 of "not*base64". Dropping the first character of a valid
            // encoding leaves a length that is not a multiple of four.
            EXPECT_EQ(verified.error_text(), c.error);
        } else {
            EXPECT_TRUE(verified) << verified.error_text();
        }
    }

    // Only parts of this message are checked: it must say what input was expected and quote the
    // base64 it actually got.
    auto not_text = verify_minisign(s_public_key, base64(binary_signature), bytes_of(s_package));
    ASSERT_FALSE(not_text);
    EXPECT_NE(not_text.error_text().find("base64 text of the minisign signature file"), std::string::npos)
        << not_text.error_text();
    EXPECT_NE(not_text.error_text().find(base64(binary_signature)), std::string::npos) << "names the signature it got";
}

TEST_F(MinisignTest, BlankLinesAfterTheFourthAreIgnoredAndNothingElse)
{
    auto const crlf = join_lines(lines_of(s_prehashed), "\r\n");
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. They are used to put a blank line inside the file.
    auto four = lines_of(s_prehashed);
    struct Case {
        char const* why;
        std::string file;
        bool accepted;
    };
    // Only empty lines after the fourth line are tolerated, and a lone CR after the final "\n"
    // counts as empty. Spaces, text, or a blank line before or inside the four lines are all
    // refused with the same generic encoding error.
    std::vector<Case> const cases = {
        {"blank lines at the end", s_prehashed + "\n\n\n", true},
        {"blank CRLF lines at the end", crlf + "\r\n\r\n", true},
        {"a final lone CR", s_prehashed + "\n\r", true},
        {"legacy with a blank line", s_legacy + "\n", true},
        {"a fifth line with text", s_prehashed + "more\n", false},
        {"text after blank lines", s_prehashed + "\n\nmore\n", false},
        {"a line of blanks is not empty", s_prehashed + "   \n", false},
        {"a blank line before the trusted comment", join_lines({four[0], four[1], "", four[2], four[3]}), false},
        {"a blank line before the first", "\n" + s_prehashed, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto verified = verify_minisign(s_public_key, base64(c.file), bytes_of(s_package));
        if (c.accepted) {
            EXPECT_TRUE(verified) << verified.error_text();
            // minisign itself takes the same file.
            write_file(*s_folder / "blank.minisig", c.file);
            // blank.minisig is rewritten for each accepted row, so the tool always reads the
            // current case.
            run_tool({"minisign", "-V", "-q", "-p", test_public_key().string(), "-m", *s_folder / "package.exe", "-x",
                      *s_folder / "blank.minisig"});
        } else {
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error_text(), "Invalid encoding in minisign data");
        }
    }
}

TEST(Base64, DecodesStandardPaddedText)
{
    struct Case {
        char const* why;
        char const* text;
        std::optional<std::string> bytes;
    };
    // Decoding is strict. It takes only the standard alphabet with '=' padding, whole
    // four-character groups, no line breaks and nothing after the padding. The unused bits of the
    // last group must be zero: "QQ==" gives "A", but "QR==" sets a bit past that byte. Empty text
    // decodes to an empty string.
    Case const cases[] = {
        {"empty", "", std::string()},
        {"one byte", "QQ==", std::string("A")},
        {"two bytes", "QUI=", std::string("AB")},
        {"three bytes", "QUJD", std::string("ABC")},
        {"padding missing", "QQ", std::nullopt},
        {"URL-safe alphabet", "-_-_", std::nullopt},
        {"bits past the data", "QR==", std::nullopt},
        {"data after padding", "QQ==QUJD", std::nullopt},
        {"line break inside", "QUJD\nQUJD", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto decoded = decode_base64(c.text);
        // Shows the decoded bytes on success and the error text otherwise, so a wrong verdict
        // explains itself.
        EXPECT_EQ(decoded.ok(), c.bytes.has_value()) << (decoded ? *decoded : decoded.error_text());
        if (decoded && c.bytes) {
            // Bytes are compared only when both sides expect success. A mismatch in success alone
            // was already reported above.
            EXPECT_EQ(*decoded, *c.bytes);
        }
    }
}
