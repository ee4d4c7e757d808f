#pragma once
// What a command is (a row of the command table) and what one call of it is (an invocation with
// the means to answer it exactly once).

#include "async/task.h"
#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "commands/context.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qvlt {

enum class Run { Sync, Async };

using Body = Result<Json> (*)(Context& ctx, Args const& args);
using AsyncBody = Task<Result<Json>> (*)(Context& ctx, Args const& args);

// A synchronous body (answers before it returns) or an asynchronous one (a coroutine).
struct CommandBody {
    Body sync = nullptr;
    AsyncBody async = nullptr;
    constexpr CommandBody(Body body) : sync(body) {}
    constexpr CommandBody(AsyncBody body) : async(body) {}
};

struct Command {
    std::string_view name;
    Run run;
    ArgList args;
    CommandBody body;
};

// Answers one invocation exactly once. Dropping a Reply that was never answered rejects the call,
// so no promise on the page is left pending.
class Reply {
public:
    // Receives (true, JSON text of the value) or (false, error text).
    using Sink = std::function<void(bool ok, std::string const& text)>;

    Reply() = default;
    explicit Reply(Sink sink) : m_sink(std::move(sink)) {}
    Reply(Reply&& other) noexcept : m_sink(std::move(other.m_sink)) { other.m_sink = nullptr; }
    Reply& operator=(Reply&& other) noexcept;
    Reply(Reply const&) = delete;
    Reply& operator=(Reply const&) = delete;
    ~Reply();

    void resolve(Json const& value);
    void reject(std::string const& text);

private:
    Sink m_sink;
};

// An answer that a body has already written as compact JSON text (a record writer's, say): the
// reply hands that very text on, where it would otherwise build one from a tree. It travels in
// the body's Json as a pair: a binary value of its own subtype, then the text as a string. No JSON
// text makes a binary value, and nothing else in the program does.
inline constexpr std::uint64_t written_json_subtype = 0x71766c74; // "qvlt"

inline Json written_json(std::string text)
{
    Json pair = Json::array();
    pair.push_back(Json::binary({}, written_json_subtype));
    pair.push_back(Json(std::move(text)));
    return pair;
}

// The text of a written answer, or null for any other value.
inline std::string const* written_text(Json const& value)
{
    if (!value.is_array() || value.size() != 2 || !value[0].is_binary() || !value[1].is_string())
        return nullptr;
    auto const& marker = value[0].get_binary();
    if (!marker.has_subtype() || marker.subtype() != written_json_subtype)
        return nullptr;
    return &value[1].get_ref<std::string const&>();
}

struct Invocation {
    std::string name;
    Payload args;
    Reply reply;
};

} // namespace qvlt
