/*
 * Reads a command's page arguments from its JSON payload into Args, following the command's list
 * of specs, and builds the error texts for a bad payload. read_args walks the specs in order,
 * stops at the first failing argument and adds each accepted value under its key. The Args
 * accessors find a value by key and std::get the stored variant. Looking up an undeclared key
 * throws logic_error, and asking for the wrong kind throws bad_variant_access.
 */
#include "shell/args.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace qvlt {

Args::Value const& Args::find(std::string_view key) const
{
    // A linear scan over the values that read_args added, in the order they were added.
    for (auto const& [name, value] : m_values)
        if (key == name)
            return value;
    throw std::logic_error("argument not declared: " + std::string(key));
}

std::string const& Args::text(std::string_view key) const { return std::get<std::string>(find(key)); }

std::optional<std::string> const& Args::opt_text(std::string_view key) const
{
    return std::get<std::optional<std::string>>(find(key));
}

bool Args::boolean(std::string_view key) const { return std::get<bool>(find(key)); }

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
    // to_chars with no format gives the shortest text that reads back as the same double. For 3.0
    // that text is "3", hence the ".0" added below, while 1e+20 keeps its exponent and gets
    // nothing.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, end);
    if (s.find_first_of(".eE") == std::string::npos)
        s += ".0";
    return s;
}

std::string invalid(std::string_view command, char const* key, std::string const& detail)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + detail;
}

std::string invalid_type(Json const& value, char const* wanted)
{
    return "invalid type: " + describe_unexpected(value) + ", expected " + wanted;
}

} // namespace

std::string describe_unexpected(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Integers print without a decimal point and floats go through float_text, so 3 and 3.0 read
    // differently in the error.
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(value.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Any other type, such as a binary value, is described as "unit".
    default: return "unit";
    }
}

Result<Args> read_args(std::string_view command, ArgList const& specs, Payload const& payload)
{
    Args args;
    for (auto const& spec : specs) {
        // A null key marks the end of the declared specs, and no spec after it is read.
        if (!spec.key)
            break;
        // The bytes check sits inside the loop, so a bytes payload fails only at the first
        // declared argument. A command that declares none still accepts one.
        if (payload.raw_bytes)
            return fail(invalid(command, spec.key,
                                "command " + std::string(command) + " expected a value for key " + spec.key +
                                    " but the IPC call used a bytes payload"));
        Json const* value = nullptr;
        // A payload that is not an object leaves every key absent. Text and boolean arguments then
        // fail as missing, and optional ones read as empty.
        if (payload.json.is_object()) {
            auto it = payload.json.find(spec.key);
            if (it != payload.json.end())
                value = &*it;
        }
        switch (spec.kind) {
        case ArgKind::Text:
            if (!value)
                return fail(invalid(command, spec.key,
                                    "command " + std::string(command) + " missing required key " + spec.key));
            if (!value->is_string())
                return fail(invalid(command, spec.key, invalid_type(*value, "a string")));
            args.add(spec.key, value->get<std::string>());
            break;
        case ArgKind::OptText:
            // Both an absent key and JSON null give an empty optional. Any other non-string value
            // is a type error.
            if (!value || value->is_null())
                args.add(spec.key, std::optional<std::string>{});
            else if (!value->is_string())
                return fail(invalid(command, spec.key, invalid_type(*value, "a string")));
            else
                args.add(spec.key, std::optional<std::string>{value->get<std::string>()});
            break;
        case ArgKind::Boolean:
            if (!value)
                return fail(invalid(command, spec.key,
                                    "command " + std::string(command) + " missing required key " + spec.key));
            if (!value->is_boolean())
                return fail(invalid(command, spec.key, invalid_type(*value, "a boolean")));
            args.add(spec.key, value->get<bool>());
            break;
        }
    }
    return args;
}

} // namespace qvlt
