/*
 * Reads a command's declared page arguments from a Payload into Args in declaration order. The
 * first missing or mistyped value fails the whole read, with a text naming the key and the
 * command. Payload's move assignment frees its old value through release_json. Args lookups scan
 * by key.
 */
#include "commands/args.h"

#include "base/unexpected.h"
#include "commands/json_release.h"

#include <stdexcept>

namespace qvlt {

Payload& Payload::operator=(Payload&& other) noexcept
{
    if (this != &other) {
        // The old value is released before it is overwritten, so letting it go does not allocate.
        release_json(json);
        json = std::move(other.json);
        sent_as_bytes = other.sent_as_bytes;
    }
    return *this;
}

Payload::~Payload() { release_json(json); }

Args::Value const& Args::find(std::string_view key) const
{
    // This is a linear scan, and the first entry added under a key wins.
    for (auto const& [name, value] : m_values)
        if (key == name)
            return value;
    // Asking for a key the command never declared is a fault in the body, not in the page's input.
    throw std::logic_error("argument not declared: " + std::string(key));
}

// std::get throws std::bad_variant_access when the key was declared with a different kind.
std::string const& Args::text(std::string_view key) const { return std::get<std::string>(find(key)); }

std::optional<std::string> const& Args::opt_text(std::string_view key) const
{
    return std::get<std::optional<std::string>>(find(key));
}

bool Args::boolean(std::string_view key) const { return std::get<bool>(find(key)); }

namespace {

std::string invalid(std::string_view command, char const* key, std::string const& detail)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + detail;
}

std::string invalid_type(Json const& value, char const* wanted)
{
    return "invalid type: " + describe_unexpected(value) + ", expected " + wanted;
}

} // namespace

Result<Args> read_args(std::string_view command, ArgList const& specs, Payload const& payload)
{
    Args args;
    for (auto const& spec : specs) {
        // A null key ends the list, because ArgList always has six slots.
        if (!spec.key)
            break;
        // A bytes payload fails on the first declared key, so only a command with no arguments
        // accepts one.
        if (payload.sent_as_bytes)
            return fail(invalid(command, spec.key,
                                "command " + std::string(command) + " expected a value for key " + spec.key +
                                    " but the IPC call used a bytes payload"));
        Json const* value = nullptr;
        // For a payload that is not an object, every key counts as missing.
        if (payload.json.is_object()) {
            auto it = payload.json.find(spec.key);
            if (it != payload.json.end())
                value = &*it;
        }
        switch (spec.kind) {
        case ArgKind::Text:
            if (!value)
                return fail(invalid(command, spec.key, "command " + std::string(command) + " missing required key " + spec.key));
            if (!value->is_string())
                return fail(invalid(command, spec.key, invalid_type(*value, "a string")));
            args.add(spec.key, value->get<std::string>());
            break;
        case ArgKind::OptText:
            // Here an absent key and a null both mean no value. For Text, a null fails as the
            // wrong type.
            if (!value || value->is_null())
                args.add(spec.key, std::optional<std::string>{});
            else if (!value->is_string())
                return fail(invalid(command, spec.key, invalid_type(*value, "a string")));
            else
                args.add(spec.key, std::optional<std::string>{value->get<std::string>()});
            break;
        case ArgKind::Boolean:
            if (!value)
                return fail(invalid(command, spec.key, "command " + std::string(command) + " missing required key " + spec.key));
            if (!value->is_boolean())
                return fail(invalid(command, spec.key, invalid_type(*value, "a boolean")));
            args.add(spec.key, value->get<bool>());
            break;
        }
    }
    return args;
}

} // namespace qvlt
