/*
 * Builds and parses temporary names made of the prefix, a decimal process id, a dash and a
 * six-character tail. temporary_name_process accepts a name only in that form, so other files in
 * the folder are not taken for one.
 */
#include "platform/temporary_name.h"

namespace qvlt::platform {

std::string temporary_name(unsigned long long pid, std::string_view tail)
{
    return std::string(temporary_name_prefix) + std::to_string(pid) + "-" + std::string(tail);
}

std::optional<unsigned long long> temporary_name_process(std::string_view name)
{
    if (name.substr(0, temporary_name_prefix.size()) != temporary_name_prefix)
        return std::nullopt;
    name.remove_prefix(temporary_name_prefix.size());
    // Up to ten digits: a POSIX pid_t, or a Windows process id (a 32-bit number).
    auto const dash = name.find('-');
    // The id must be 1 to 10 characters, and exactly six characters must follow the dash. For
    // ".qvlt-tmp-4242-a1B2c3" the rest is "4242-a1B2c3", the dash is at 4, and 11 - 4 - 1 = 6.
    if (dash == 0 || dash == std::string_view::npos || dash > 10 || name.size() - dash - 1 != 6)
        return std::nullopt;
    unsigned long long pid = 0;
    for (char const c : name.substr(0, dash)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // At most ten digits fit easily in unsigned long long, so the sum cannot overflow.
        pid = pid * 10 + static_cast<unsigned long long>(c - '0');
    }
    for (char const c : name.substr(dash + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return std::nullopt;
    return pid;
}

} // namespace qvlt::platform
