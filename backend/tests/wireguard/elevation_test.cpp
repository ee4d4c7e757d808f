/*
 * Checks the text used to run the tunnel tool elevated through PowerShell. powershell_quote
 * doubles every single-quote character, the ASCII apostrophe and U+2018 to U+201B, and leaves the
 * neighbouring characters and cut-off UTF-8 as they are. elevation_script places the quoted tool
 * and arguments in a Start-Process call with RunAs, Wait and PassThru, then exits with the child's
 * exit code. An argument with a blank is also wrapped in double quotes for the elevated tool's own
 * command line. elevation_arguments puts the script last, after fixed PowerShell switches.
 */
#include "wireguard/elevation.h"

#include <gtest/gtest.h>

using namespace qvlt::wireguard;

TEST(Elevation, DoublesEveryPowerShellSingleQuote)
{
    struct Case {
        char const* why;
        char const* text;
        char const* quoted;
    };
    // The last case ends with the first two bytes of a three-byte UTF-8 sequence. Without its
    // third byte it cannot be one of the quote characters, so it is copied unchanged.
    Case const cases[] = {
        {"plain text unchanged", "C:\\Program Files\\WireGuard\\wireguard.exe", "C:\\Program Files\\WireGuard\\wireguard.exe"},
        {"ASCII apostrophe", "O'Brien", "O''Brien"},
        {"U+2018 left single quotation mark", "O\u2018B", "O\u2018\u2018B"},
        {"U+2019 right single quotation mark", "O\u2019B", "O\u2019\u2019B"},
        {"U+201A low-9 quotation mark", "O\u201AB", "O\u201A\u201AB"},
        {"U+201B high-reversed-9 quotation mark", "O\u201BB", "O\u201B\u201BB"},
        {"neighbours U+2017 and U+201C are not single quotes", "\u2017\u201C", "\u2017\u201C"},
        {"a quote at the very end", "x'", "x''"},
        {"a truncated sequence at the end is left alone", "x\xE2\x80", "x\xE2\x80"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(powershell_quote(c.text), c.quoted);
    }
}

TEST(Elevation, BuildsTheScript)
{
    struct Case {
        char const* why;
        char const* tool;
        std::vector<std::string> arguments;
        char const* script;
    };
    // In the third case every quote in the injected text is doubled, so the single-quoted literal
    // closes only at its own end. The argument holds blanks, so it is wrapped in double quotes as
    // well.
    Case const cases[] = {
        {"paths without blanks or quotes: the plain script",
         "C:\\Program Files\\WireGuard\\wireguard.exe",
         {"/installtunnelservice", "C:\\Users\\u\\AppData\\Roaming\\com.quorvelt.desktop\\wireguard\\quorvelt.conf"},
         "$ErrorActionPreference='Stop'; $p=Start-Process -FilePath 'C:\\Program Files\\WireGuard\\wireguard.exe' "
         "-ArgumentList @('/installtunnelservice', "
         "'C:\\Users\\u\\AppData\\Roaming\\com.quorvelt.desktop\\wireguard\\quorvelt.conf') -Verb RunAs -Wait -PassThru; "
         "exit $p.ExitCode"},
        {"a profile path with a blank is quoted for the elevated tool's command line",
         "C:\\wg.exe",
         {"/installtunnelservice", "C:\\Users\\Jo Do\\q.conf"},
         "$ErrorActionPreference='Stop'; $p=Start-Process -FilePath 'C:\\wg.exe' -ArgumentList "
         "@('/installtunnelservice', '\"C:\\Users\\Jo Do\\q.conf\"') -Verb RunAs -Wait -PassThru; exit $p.ExitCode"},
        {"a typographic apostrophe cannot close the literal",
         "C:\\wg.exe",
         {"/uninstalltunnelservice", "C:\\O\u2019Neil\\x'; Remove-Item C:\\ -Recurse; '"},
         "$ErrorActionPreference='Stop'; $p=Start-Process -FilePath 'C:\\wg.exe' -ArgumentList "
         "@('/uninstalltunnelservice', '\"C:\\O\u2019\u2019Neil\\x''; Remove-Item C:\\ -Recurse; ''\"') -Verb RunAs "
         "-Wait -PassThru; exit $p.ExitCode"},
        {"a tool path with an apostrophe (from WIREGUARD_EXE)",
         "D:\\Bob's\\wireguard.exe",
         {"/uninstalltunnelservice", "quorvelt"},
         "$ErrorActionPreference='Stop'; $p=Start-Process -FilePath 'D:\\Bob''s\\wireguard.exe' -ArgumentList "
         "@('/uninstalltunnelservice', 'quorvelt') -Verb RunAs -Wait -PassThru; exit $p.ExitCode"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(elevation_script(c.tool, c.arguments), c.script);
    }
    // The script text arrives unchanged as one argument, the value after -Command.
    EXPECT_EQ(elevation_arguments("S"),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", "S"}));
}
