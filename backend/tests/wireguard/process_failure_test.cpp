/*
 * Tests two wireguard helpers on fixed tables. describe_process_failure turns a finished process
 * result into one line of text. is_elevation_error decides from such text whether a run was
 * refused for want of rights.
 */
#include "support/fake_system.h"
#include "wireguard/process_failure.h"

#include <gtest/gtest.h>

using namespace qvlt;
using namespace qvlt::testing;

TEST(ProcessFailure, JoinsTheTrimmedStreamsOrNamesTheStatus)
{
    struct Case {
        char const* why;
        platform::ProcessResult run;
        char const* description;
    };
    // exited(0) builds a normal exit, and setting signal on its status turns it into a death by
    // signal, reported as 'signal: 9' instead of an exit code.
    auto signalled = exited(0);
    signalled.status.signal = 9;
    // Error text comes first and output second, each trimmed and joined by ' | '. When both are
    // blank, the status is named instead. A code with bit 31 set, such as 0xC000013A, prints in
    // lowercase hexadecimal, while 1 prints in decimal.
    Case const cases[] = {
        {"both streams, each trimmed, error first", exited(1, "\t out \r\n", "  \n boom \n"), "boom | out"},
        {"output alone, no separator", exited(1, "  only out\n"), "only out"},
        {"error alone", exited(1, "", "only err"), "only err"},
        {"blanks only count as nothing", exited(1, " \n", "\xE3\x80\x80"), "wireguard exited with status exit code: 1"},
        {"nothing at all", exited(1), "wireguard exited with status exit code: 1"},
        {"bit 31 set, lower-case hexadecimal", exited(0xC000013ALL), "wireguard exited with status exit code: 0xc000013a"},
        {"killed by a signal", signalled, "wireguard exited with status signal: 9"},
        {"bytes that are not UTF-8 become U+FFFD", exited(1, "", "bad \xFF byte"), "bad \xEF\xBF\xBD byte"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(wireguard::describe_process_failure(c.run), c.description);
    }
}

TEST(ProcessFailure, RecognisesARefusalForWantOfRights)
{
    struct Case {
        char const* why;
        char const* text;
        bool elevation;
    };
    // The cases show a case-insensitive substring match. 'access is denied' and 'elevation' match,
    // while 'access denied' lacks 'is' and misses. A refusal worded in an unlisted language also
    // misses.
    Case const cases[] = {
        {"Windows' own wording, any case", "Error: ACCESS IS DENIED.", true},
        {"requires elevation", "The requested operation requires elevation.", true},
        {"the word alone, mixed case", "Elevation needed", true},
        {"a plain substring, no word boundaries", "noelevationhere", true},
        {"Chinese: access refused", "\xE6\x8B\x92\xE7\xBB\x9D\xE8\xAE\xBF\xE9\x97\xAE\xE3\x80\x82", true},
        {"Chinese: access was refused", "\xE8\xAE\xBF\xE9\x97\xAE\xE8\xA2\xAB\xE6\x8B\x92\xE7\xBB\x9D", true},
        {"Chinese: elevation needed", "\xE9\x9C\x80\xE8\xA6\x81\xE6\x8F\x90\xE5\x8D\x87", true},
        {"another language's refusal is not recognised", "Zugriff verweigert", false},
        {"near miss: \"access denied\"", "access denied", false},
        {"a silent failure's description", "wireguard exited with status exit code: 1", false},
        {"empty", "", false},
    };
    // Empty text and a silent failure's own description must both count as no refusal.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(wireguard::is_elevation_error(c.text), c.elevation);
    }
}
