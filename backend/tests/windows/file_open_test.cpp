// Files opened by UTF-8 paths through the wide-character API, in a temporary folder whose name
// the ANSI code page cannot hold.
#include "platform/files.h"
#include "windows/support/windows_test_support.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

using namespace qvlt;
using qvlt::testing::TempFolder;

namespace {

// Zoë is in code page 1252; the Cyrillic and the Japanese are not.
wchar_t const* const unusual_name = L"Zo\u00EB-\u0416-\u65E5\u672C";

} // namespace

TEST(WindowsFileOpen, TheAnsiCodePageIsNotUtf8HereSoTheFaultCanShow)
{
    // The runner sets a locale whose ANSI code page is 1252; with UTF-8 (65001) fopen would take
    // UTF-8 names and the tests below would prove nothing.
    EXPECT_NE(GetACP(), 65001u);
    TempFolder folder(unusual_name);
    std::FILE* narrow = std::fopen(folder.file("installer.exe").c_str(), "wbx");
    EXPECT_EQ(narrow, nullptr) << "fopen took a UTF-8 name outside the ANSI code page";
    if (narrow)
        std::fclose(narrow);
}

TEST(WindowsFileOpen, CreatesExclusivelyAndReadsBackUnderANonAsciiFolder)
{
    TempFolder folder(unusual_name);
    auto const path = folder.file("Quorvelt-1.4.0.part");
    std::string const bytes("MZ\0\x01installer\xFF", 14);
    auto const span = std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size());

    auto created = platform::ExclusiveFile::create(path);
    ASSERT_TRUE(created) << created.error_text();
    ASSERT_TRUE(created->write(span));
    ASSERT_TRUE(created->close());
    // The file is where the wide path says, not under a name mangled through the code page.
    EXPECT_NE(GetFileAttributesW((folder.wpath() + L"\\Quorvelt-1.4.0.part").c_str()), INVALID_FILE_ATTRIBUTES);

    auto again = platform::ExclusiveFile::create(path);
    ASSERT_FALSE(again) << "an existing file was opened again";
    EXPECT_NE(again.error_text().find("(os error 80)"), std::string::npos) << again.error_text();

    auto mapped = platform::MappedFile::open(path);
    ASSERT_TRUE(mapped) << mapped.error_text();
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(mapped->bytes().data()), mapped->bytes().size()), bytes);

    auto missing = platform::MappedFile::open(folder.file("missing.part"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error_text().find("(os error 2)"), std::string::npos) << missing.error_text();
}
