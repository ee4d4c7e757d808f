/*
 * Builds the type description an error text gives for a JSON value of the wrong kind. Scalars
 * carry their value in backticks, strings are quoted with escapes, and arrays and objects are only
 * named. Floats print in their shortest form, with a decimal point forced in.
 */
#include "base/unexpected.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace qvlt {

namespace {

// Rust's Debug form of a string: quotes, with \" \\ \n \r \t \0 and \u{…} for other controls.
std::string debug_quoted(std::string const& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string float_text(double d)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, end);
    // The shortest form of 3.0 is "3", so ".0" is appended to give "3.0"; a form that already has
    // a point or an exponent is kept.
    if (s.find_first_of(".eE") == std::string::npos)
        s += ".0";
    return s;
}

} // namespace

std::string describe_unexpected(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(value.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Binary and discarded values land here.
    default: return "unit";
    }
}

} // namespace qvlt
