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
#include <memory>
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

// "command failed: out of memory": the answer of a call that memory ran out for on its way (its
// arguments, its body, its answer's text). Made before main runs, so answering with it takes none.
std::string const& out_of_memory_text();

// Answers one invocation exactly once. Dropping a Reply that was never answered rejects the call,
// so no promise on the page is left pending.
//
// A sink that runs out of memory (it builds an output line, a string of the UI) throws
// std::bad_alloc having delivered nothing. The answer is then kept, with its sink, in room the
// Reply took when it was made, and delivered again by deliver_kept_answers: never dropped, and
// never an exception for the one who answered.
class Reply {
public:
    // Receives (true, JSON text of the value) or (false, error text). Called from any thread.
    using Sink = std::function<void(bool ok, std::string const& text)>;

    Reply() = default;
    // Throws std::bad_alloc when even the room to keep the answer cannot be had; nothing is
    // answered then.
    explicit Reply(Sink sink);
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&& other) noexcept;
    Reply(Reply const&) = delete;
    Reply& operator=(Reply const&) = delete;
    ~Reply();

    // Neither throws for lack of memory: a text that cannot be made is answered with
    // out_of_memory_text instead.
    void resolve(Json const& value);
    void reject(std::string text);
    // Rejects with a text that lives as long as the process and was made before main runs (as
    // out_of_memory_text): takes no memory, so it is the answer when none is left.
    void reject_with_constant(std::string const& text) noexcept;
    void reject_out_of_memory() noexcept { reject_with_constant(out_of_memory_text()); }

    struct Slot; // the sink, and the room to keep the answer

private:
    void deliver(bool ok, std::string text, std::string const* constant) noexcept;
    std::unique_ptr<Slot> m_slot;
};

// Delivers the answers whose sink ran out of memory, oldest first, until one fails again (it stays
// first). Callable from any thread; one caller at a time delivers, the others return at once. Every
// answer delivered calls it, and a shell calls it from a timer, so the last answer kept arrives too.
void deliver_kept_answers() noexcept;

// Whether an answer is kept (a quick look, for a shell's timer).
bool answers_kept() noexcept;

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
