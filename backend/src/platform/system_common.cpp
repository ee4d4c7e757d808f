/*
 * Formats an ExitStatus as text and checks argument lists for an embedded NUL.
 */
#include "platform/system.h"

#include <cstdio>

namespace qvlt::platform {

std::string describe(ExitStatus const& status)
{
    if (status.signal != 0)
        return "signal: " + std::to_string(status.signal);
    // The code is taken as 32 bits, so a code of 0xC0000005 prints as "exit code: 0xc0000005"
    // instead of a large decimal.
    auto const code = static_cast<std::uint32_t>(status.code);
    if (code & 0x80000000u) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "exit code: 0x%x", code);
        return buf;
    }
    return "exit code: " + std::to_string(status.code);
}

bool holds_nul(std::vector<std::string> const& texts)
{
    for (auto const& text : texts)
        if (text.find('\0') != std::string::npos)
            return true;
    return false;
}

std::string nul_argument_text() { return "the text holds a NUL character, which a program argument cannot carry"; }

} // namespace qvlt::platform
