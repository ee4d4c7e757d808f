#pragma once
// The shell's argument readers: a command declares its page arguments in order, and they are read
// from the page's object one by one; the first that fails answers with the shell's exact text.

#include "base/json.h"
#include "base/result.h"

#include <array>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qvlt {

enum class ArgKind { Text, OptText, Boolean };

struct ArgSpec {
    char const* key = nullptr;
    ArgKind kind = ArgKind::Text;
};

constexpr ArgSpec text(char const* key) { return {key, ArgKind::Text}; }
constexpr ArgSpec opt_text(char const* key) { return {key, ArgKind::OptText}; }
constexpr ArgSpec boolean(char const* key) { return {key, ArgKind::Boolean}; }

// At most six page arguments (register_device has six); unused slots have a null key.
using ArgList = std::array<ArgSpec, 6>;

// What the page sent as arguments: a JSON value. Of raw bytes (a Uint8Array or ArrayBuffer) only
// the fact is kept (sent_as_bytes), and the value is an empty object. It owns the value and lets it go without allocating (commands/json_release.h), on every way out of
// a call, memory run out included. A moved-from payload holds null.
struct Payload {
    Payload() = default;
    Payload(Json value) noexcept : json(std::move(value)) {}
    Payload(Payload&& other) noexcept : json(std::move(other.json)), sent_as_bytes(other.sent_as_bytes) {}
    Payload& operator=(Payload&& other) noexcept;
    Payload(Payload const&) = delete;
    Payload& operator=(Payload const&) = delete;
    ~Payload();

    Json json = Json::object();
    // The page sent bytes instead of a value. No command reads bytes, so they are not kept.
    bool sent_as_bytes = false;
};

// The values read for one call, by key.
class Args {
public:
    using Value = std::variant<std::string, std::optional<std::string>, bool>;

    void add(char const* key, Value value) { m_values.emplace_back(key, std::move(value)); }

    std::string const& text(std::string_view key) const;
    std::optional<std::string> const& opt_text(std::string_view key) const;
    bool boolean(std::string_view key) const;

private:
    Value const& find(std::string_view key) const;
    std::vector<std::pair<char const*, Value>> m_values;
};

Result<Args> read_args(std::string_view command, ArgList const& specs, Payload const& payload);

} // namespace qvlt
