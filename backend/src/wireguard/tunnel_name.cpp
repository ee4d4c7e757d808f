/*
 * Maps any page text to an ASCII tunnel name; tunnel_name only supplies the default when no name
 * is given.
 */
#include "wireguard/tunnel_name.h"

namespace qvlt::wireguard {

std::string sanitize_tunnel_name(std::string_view text)
{
    std::string name;
    for (char c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: its character was written at its first byte
        if (c >= 'A' && c <= 'Z')
            name += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            name += c;
        else
            name += '-';
    }
    auto const first = name.find_first_not_of('-');
    if (first == std::string::npos)
        return "quorvelt";
    // For example, "--My Tunnel!--" builds "--my-tunnel---", and trimming the dashes leaves
    // "my-tunnel".
    return name.substr(first, name.find_last_not_of('-') - first + 1);
}

std::string tunnel_name(std::optional<std::string> const& profile_name)
{
    return sanitize_tunnel_name(profile_name ? std::string_view(*profile_name) : std::string_view("quorvelt"));
}

} // namespace qvlt::wireguard
