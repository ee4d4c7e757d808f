/*
 * Tests sanitize_tunnel_name and tunnel_name on a table of inputs. ASCII letters are lowered, and
 * digits, underscore and hyphen stay. Each other character, counted once per non-ASCII character,
 * becomes a hyphen. Hyphens are then cut from both ends, and the default name is used when nothing
 * is left.
 */
#include "wireguard/tunnel_name.h"

#include <gtest/gtest.h>

using namespace qvlt::wireguard;

TEST(TunnelName, KeepsOnlyWhatAServiceNameMayHold)
{
    struct Case {
        char const* why;
        char const* input;
        char const* name;
    };
    // 'a  b' keeps two hyphens because runs are not merged, and the four-byte character between x
    // and y gives x-y.
    Case const cases[] = {
        {"capitals lowered, blank and punctuation become hyphens, end stripped", "My Tunnel!", "my-tunnel"},
        {"a dot is not kept (it would end the file stem)", "a.b", "a-b"},
        {"each non-ASCII character counts once, then the ends are stripped", "\xC3\x9Cn\xC3\xAF", "n"},
        {"runs are not merged", "a  b", "a--b"},
        {"hyphens only", "--", "quorvelt"},
        {"empty", "", "quorvelt"},
        {"non-ASCII only", "\xC3\x84\xC3\x96", "quorvelt"},
        {"already a tunnel name", "quorvelt-1a2b3c4d", "quorvelt-1a2b3c4d"},
        {"underscore kept, inner hyphens kept", "-a_b-c-", "a_b-c"},
        {"a four-byte character is one hyphen", "x\xF0\x9F\x94\x91y", "x-y"},
        {"path separators cannot escape the folder", "..\\..\\evil/x", "evil-x"},
        {"dollar of the service prefix is replaced", "a$b", "a-b"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(sanitize_tunnel_name(c.input), c.name);
    }
    // tunnel_name maps an absent name, or one made only of blanks, to the default.
    EXPECT_EQ(tunnel_name(std::nullopt), "quorvelt");
    EXPECT_EQ(tunnel_name(std::string("  ")), "quorvelt");
}
