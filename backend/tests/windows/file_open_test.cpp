// Files opened by UTF-8 paths through the wide-character API, in a temporary folder whose name
// the ANSI code page cannot hold.
#include "platform/file_open.h"
#include "windows/support/windows_test_support.h"

#include <cstdio>

using namespace qvlt;
using qvlt::testing::TempFolder;

namespace {

// Zoë is in code page 1252; the Cyrillic and the Japanese are not.
wchar_t const* const unusual_name = L"Zo\u00EB-\u0416-\u65E5\u672C";

std::string read_all(std::FILE* file)
{
    std::string out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        out.append(buffer, got);
    return out;
}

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
    auto const path = folder.file("Quorvelt-1.4.0-setup.exe");
    std::string const bytes("MZ\0\x01installer\xFF", 14);

    auto created = platform::create_exclusive_file(path);
    ASSERT_TRUE(created) << created.error_text();
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), *created), bytes.size());
    ASSERT_EQ(std::fclose(*created), 0);
    // The file is where the wide path says, not under a name mangled through the code page.
    EXPECT_NE(GetFileAttributesW((folder.wpath() + L"\\Quorvelt-1.4.0-setup.exe").c_str()), INVALID_FILE_ATTRIBUTES);

    auto again = platform::create_exclusive_file(path);
    ASSERT_FALSE(again) << "an existing file was opened again";
    EXPECT_NE(again.error_text().find("(os error 80)"), std::string::npos) << again.error_text();

    auto opened = platform::open_file_for_reading(path);
    ASSERT_TRUE(opened) << opened.error_text();
    EXPECT_EQ(read_all(*opened), bytes);
    std::fclose(*opened);

    auto missing = platform::open_file_for_reading(folder.file("missing.exe"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error_text().find("(os error 2)"), std::string::npos) << missing.error_text();
}
