#pragma once
// What a command is (a row of the command table) and what one call of it is (an invocation with
// the means to answer it exactly once).

#include "async/task.h"
#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "commands/context.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qvlt {

enum class Run { Sync, Async };

// JSON text a body has already written, compact (a record writer's, say): handed on to the page as
// it is, where a value would first be written from a tree.
struct JsonText {
    std::string text;
};

// What a body answers: a value, or its text already written.
using BodyValue = std::variant<Json, JsonText>;

// A body answers a value (Json), or either kind of BodyValue.
using Body = Result<Json> (*)(Context& ctx, Args const& args);
using AsyncBody = Task<Result<Json>> (*)(Context& ctx, Args const& args);
using AsyncTreeOrTextBody = Task<Result<BodyValue>> (*)(Context& ctx, Args const& args);

// A synchronous body (answers before it returns) or an asynchronous one (a coroutine). One member
// is set. `synchronous` says which kind the constructor was given, for the table's compile-time
// check: GCC cannot compare a function pointer in a constant expression under -fsanitize=null
// (which -fsanitize=undefined brings), so that check must not read the pointers.
struct CommandBody {
    Body sync = nullptr;
    AsyncBody async = nullptr;
    AsyncTreeOrTextBody async_tree_or_text = nullptr;
    bool synchronous = false;
    constexpr CommandBody(Body body) : sync(body), synchronous(true) {}
    constexpr CommandBody(AsyncBody body) : async(body) {}
    constexpr CommandBody(AsyncTreeOrTextBody body) : async_tree_or_text(body) {}
};

struct Command {
    std::string_view name;
    Run run;
    ArgList args;
    CommandBody body;
};

// "command failed: out of memory": the answer of a call that memory ran out for on its way (its
// arguments, its body's start or run, its answer's text). Made before main runs, so answering with
// it takes none.
std::string const& out_of_memory_text();

// Answers one invocation exactly once. Dropping a Reply that was never answered rejects the call,
// so no promise on the page is left pending.
//
// The answer reaches the sink as a Reply::Answer: its outcome and its text, which the sink reads
// in place (a view) and never needs to copy. The answer stays in room the Reply took when it was
// made, so nothing on its way from the body to the shell allocates for it. A sink that runs out of
// memory throws std::bad_alloc having delivered nothing; the answer is then kept (see "Kept answers"
// below) and the sink is called with it again later: never dropped, and never an exception for the
// one who answered.
class Reply {
public:
    enum class Outcome {
        Ok, // the text is the value's JSON text
        Error, // the text is the error text
        OutOfMemory, // the text is out_of_memory_text(); a shell may answer with its own copy of it, made in advance
    };

    struct Slot; // the sink, the answer, and the room to keep it

    // One answer on its way to the page. A sink that returns has delivered it. A sink that must
    // finish on another thread (a shell's hop to its UI thread) moves it there and calls
    // delivered() once it has left; an Answer dropped before then is kept, and its sink is called
    // again with it later.
    class Answer {
    public:
        Answer(Answer&& other) noexcept = default;
        Answer& operator=(Answer&& other) noexcept;
        Answer(Answer const&) = delete;
        Answer& operator=(Answer const&) = delete;
        ~Answer();

        Outcome outcome() const noexcept;
        bool ok() const noexcept { return outcome() == Outcome::Ok; }
        // Valid while this Answer holds it.
        std::string_view text() const noexcept;
        // The answer has left for the page (or nobody waits for it any more): it is not kept.
        void delivered() noexcept;

    private:
        friend class Reply;
        explicit Answer(std::shared_ptr<Slot> slot) noexcept : m_slot(std::move(slot)) {}
        std::shared_ptr<Slot> m_slot;
    };

    // Called from any thread, once per attempt to deliver.
    using Sink = std::function<void(Answer& answer)>;

    Reply() = default;
    // Throws std::bad_alloc when even the room to keep the answer cannot be had; nothing is
    // answered then.
    explicit Reply(Sink sink);
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&& other) noexcept;
    Reply(Reply const&) = delete;
    Reply& operator=(Reply const&) = delete;
    ~Reply();

    // None throws. A text that cannot be made is answered as Outcome::OutOfMemory instead. The
    // value is released here (commands/json_release.h), and a written text moves into the answer.
    void resolve(BodyValue value) noexcept;
    void reject(std::string text) noexcept;
    void reject_out_of_memory() noexcept;

private:
    friend void deliver_kept_answers() noexcept;
    static bool hand_over(std::shared_ptr<Slot> const& slot) noexcept;
    void deliver(Outcome outcome, std::string text, std::string const* constant) noexcept;
    std::shared_ptr<Slot> m_slot;
};

// Kept answers: the one list, for every shell, of answers whose sink ran out of memory (or whose
// hop to another thread could not be made), oldest first. The rule: a kept answer is delivered
// again with the next answer that is delivered, and from each shell's own timer every
// kept_answer_retry, until its sink takes it.
inline constexpr std::chrono::milliseconds kept_answer_retry{100};

// Delivers the kept answers, oldest first, until one fails again (it stays first). Callable from
// any thread; one caller at a time delivers, the others return at once.
void deliver_kept_answers() noexcept;

// Whether an answer is kept (a quick look, for a shell's timer).
bool answers_kept() noexcept;

struct Invocation {
    std::string name;
    Payload args;
    Reply reply;
};

} // namespace qvlt
