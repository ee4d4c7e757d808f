/*
 * Table-driven checks of the pure path and status helpers: splitting a search-path list, telling
 * absolute paths, joining a folder and a name, cutting the parent folder from a path, spotting
 * Windows device names, and rendering an exit status as text. The path helpers take a PathStyle
 * argument, so one host checks both the Windows and the POSIX rules without touching the file
 * system. Each table row carries a reason string that SCOPED_TRACE attaches to any failure, so a
 * broken row names itself.
 */
#include "platform/paths.h"
#include "platform/system.h"

#include <gtest/gtest.h>

using namespace qvlt::platform;
using Entries = std::vector<std::string>;

// Each list must split into exactly the entries given, in order. Under the Windows rules, quotes
// group text and may open anywhere in an entry, and they are dropped from the result. Under POSIX,
// quotes are plain characters and only ":" separates.
TEST(SearchPath, SplitsEachSystemsList)
{
    struct Case {
        char const* why;
        PathStyle style;
        char const* list;
        Entries entries;
    };
    // Empty entries are kept rather than dropped, so outside quotes n separators always give n+1
    // entries. For example ";C:\a;;" has three separators and gives four entries, three of them
    // empty. The empty list still gives one entry.
    Case const cases[] = {
        {"Windows: final \";\" leaves an empty entry", PathStyle::Windows, "C:\\a;C:\\b;", {"C:\\a", "C:\\b", ""}},
        {"Windows: a quoted entry keeps its \";\" and loses its quotes",
         PathStyle::Windows,
         "C:\\x;\"C:\\my;dir\";C:\\y",
         {"C:\\x", "C:\\my;dir", "C:\\y"}},
        {"Windows: quotes may open mid-entry", PathStyle::Windows, "C:\\a\" b;c\"d", {"C:\\a b;cd"}},
        {"Windows: leading and doubled separators give empty entries", PathStyle::Windows, ";C:\\a;;", {"", "C:\\a", "", ""}},
        {"Windows: \":\" is part of a drive path", PathStyle::Windows, "C:\\a", {"C:\\a"}},
        {"POSIX: \":\" separates and quotes are plain", PathStyle::Posix, "/a:\"/b\":", {"/a", "\"/b\"", ""}},
        {"POSIX: \";\" is part of a name", PathStyle::Posix, "/a;b", {"/a;b"}},
        {"either: the empty list is one empty entry", PathStyle::Posix, "", {""}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(split_search_path(c.list, c.style), c.entries);
    }
}

// A path counts as absolute only when it names the same place from any working folder and current
// drive. A drive letter without a separator, or a leading backslash without a drive, still depends
// on that state, so both are false.
TEST(SearchPath, OnlyPathsIndependentOfTheWorkingFolderAreAbsolute)
{
    struct Case {
        char const* why;
        PathStyle style;
        char const* path;
        bool absolute;
    };
    // The last row shows that the style decides, not the host: under POSIX a drive-letter path is
    // just a relative name.
    Case const cases[] = {
        {"drive and backslash", PathStyle::Windows, "C:\\Windows", true},
        {"drive and slash", PathStyle::Windows, "d:/tools", true},
        {"UNC share", PathStyle::Windows, "\\\\server\\share", true},
        {"drive-relative: current folder of drive C", PathStyle::Windows, "C:tools", false},
        {"rooted: depends on the current drive", PathStyle::Windows, "\\tools", false},
        {"relative folder", PathStyle::Windows, "bin", false},
        {"dot", PathStyle::Windows, ".", false},
        {"empty", PathStyle::Windows, "", false},
        {"POSIX root", PathStyle::Posix, "/usr/bin", true},
        {"POSIX relative", PathStyle::Posix, "bin", false},
        {"POSIX dot", PathStyle::Posix, "./bin", false},
        {"POSIX has no drives", PathStyle::Posix, "C:\\Windows", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(is_absolute_path(c.path, c.style), c.absolute);
    }
}

// join_path adds a separator only when the folder does not already end in one of its style's
// separators.
TEST(SearchPath, JoinsWithOneSeparator)
{
    EXPECT_EQ(join_path("C:\\a", "wg.exe", PathStyle::Windows), "C:\\a\\wg.exe");
    // An existing trailing backslash is reused instead of doubled.
    EXPECT_EQ(join_path("C:\\a\\", "wg.exe", PathStyle::Windows), "C:\\a\\wg.exe");
    // A forward slash also counts as a Windows separator, and the joined result keeps that slash.
    EXPECT_EQ(join_path("C:/a/", "wg.exe", PathStyle::Windows), "C:/a/wg.exe");
    EXPECT_EQ(join_path("/usr/bin", "sc", PathStyle::Posix), "/usr/bin/sc");
    // The root "/" already ends in a separator, so the result is "/sc" rather than "//sc".
    EXPECT_EQ(join_path("/", "sc", PathStyle::Posix), "/sc");
    // Under POSIX a backslash is an ordinary character, so it is no ending separator and a slash
    // is still added.
    EXPECT_EQ(join_path("/a\\", "sc", PathStyle::Posix), "/a\\/sc");
}

// The folder shown for an item is cut from the UTF-8 text: a path type built from narrow text reads
// it in the ANSI code page on Windows, so "Zo\xC3\xAB" would become a folder that does not exist.
TEST(SearchPath, TheParentFolderIsCutFromTheText)
{
    struct Case {
        char const* why;
        PathStyle style;
        char const* path;
        char const* parent;
    };
    // A folder's trailing separator is ignored before cutting, so such a path yields the folder's
    // parent. A root has nothing above it and is returned as itself: a drive root keeps its
    // backslash, while a share root \\server\share has no trailing separator.
    Case const cases[] = {
        {"non-ASCII folders stay as they are", PathStyle::Windows, "C:\\Users\\Zo\xC3\xAB\\AppData\\f.conf",
         "C:\\Users\\Zo\xC3\xAB\\AppData"},
        {"CJK", PathStyle::Windows, "C:\\Users\\\xE5\xBC\xA0\xE4\xBC\x9F\\q.conf", "C:\\Users\\\xE5\xBC\xA0\xE4\xBC\x9F"},
        {"forward slashes and a doubled separator", PathStyle::Windows, "C:/Users//u/f.conf", "C:/Users//u"},
        {"a folder's trailing separator", PathStyle::Windows, "C:\\Users\\u\\wireguard\\", "C:\\Users\\u"},
        {"a file in a drive's root keeps the root's separator", PathStyle::Windows, "D:\\f.conf", "D:\\"},
        {"a drive's root is its own folder", PathStyle::Windows, "D:\\", "D:\\"},
        {"a file at the top of a share", PathStyle::Windows, "\\\\server\\share\\f.conf", "\\\\server\\share"},
        {"a share is its own folder", PathStyle::Windows, "\\\\server\\share\\", "\\\\server\\share"},
        {"a comma is part of a name", PathStyle::Windows, "D:\\Data,Private\\q\\f.conf", "D:\\Data,Private\\q"},
        {"a bare name has no folder", PathStyle::Windows, "f.conf", ""},
        {"POSIX", PathStyle::Posix, "/home/u/profile.conf", "/home/u"},
        {"POSIX: a backslash is part of a name", PathStyle::Posix, "/home/a\\b", "/home"},
        {"POSIX: a file in the root", PathStyle::Posix, "/f", "/"},
        {"POSIX: the root is its own folder", PathStyle::Posix, "/", "/"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parent_folder(c.path, c.style), c.parent);
    }
}

// A profile file named after a device reaches the device on Windows, in whatever folder it is.
TEST(SearchPath, WindowsDeviceNamesAreReservedInAnyCaseWithOrWithoutAnExtension)
{
    struct Case {
        char const* why;
        char const* name;
        bool reserved;
    };
    // Only the part before the first dot is compared, without regard to case, after the blanks in
    // front of that dot are trimmed. The port names take exactly one digit, 0 to 9, so "com10" and
    // "lpt" fall through. Any other character, such as "-", makes a different name.
    Case const cases[] = {
        {"the console", "con", true},
        {"the printer, in capitals", "PRN", true},
        {"mixed case", "aUx", true},
        {"the null device with the profile's extension", "nul.conf", true},
        {"the first serial port", "com1", true},
        {"the last serial port", "COM9.conf", true},
        {"the first parallel port", "Lpt1", true},
        {"the last parallel port", "lpt9.txt", true},
        {"blanks before the extension are dropped", "con .conf", true},
        {"two extensions: the first dot decides", "nul.tar.gz", true},
        {"port 0 is reserved beside 1 to 9", "com0", true},
        {"for printers too", "LPT0.conf", true},
        {"and stop at 9", "com10", false},
        {"no number", "lpt", false},
        {"a longer word", "console", false},
        {"a device name inside a longer name", "con-1.conf", false},
        {"a tunnel name made from one", "nul-txt", false},
        {"the default tunnel", "quorvelt.conf", false},
        {"empty", "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(is_reserved_device_name(c.name), c.reserved) << c.name;
    }
}

// A nonzero signal is reported in place of the code. Otherwise the code is printed in decimal up
// to 0x7FFFFFFF and in lower-case hexadecimal once bit 31 is set.
TEST(ExitStatus, DescribesCodesAndSignals)
{
    struct Case {
        char const* why;
        ExitStatus status;
        char const* text;
    };
    // Worked example: 0xC0000005 is 3221225477, which is above 2147483647, so it prints as
    // "0xc0000005" rather than in decimal.
    Case const cases[] = {
        {"success", {0, 0}, "exit code: 0"},
        {"small code", {1, 0}, "exit code: 1"},
        {"service missing", {1060, 0}, "exit code: 1060"},
        {"largest code without bit 31", {0x7FFFFFFF, 0}, "exit code: 2147483647"},
        {"bit 31 alone, hexadecimal", {0x80000000LL, 0}, "exit code: 0x80000000"},
        {"NTSTATUS access violation, lower case", {0xC0000005LL, 0}, "exit code: 0xc0000005"},
        {"killed by a signal", {0, 9}, "signal: 9"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(describe(c.status), c.text);
    }
}
