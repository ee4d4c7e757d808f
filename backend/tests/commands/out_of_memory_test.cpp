// When memory runs out on a call's road, that call alone is answered, once, with the out-of-memory
// text, and the next call works. The fault points make the allocation at each place fail on demand.

#include "async/async_runtime.h"
#include "base/fault_points.h"
#include "commands/dispatch.h"
#include "commands/json_release.h"
#include "platform/system.h"
#include "support/invoke.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>

using namespace qvlt;
using namespace qvlt::testing;

namespace {
// While set, every allocation of this thread fails, as under a full heap.
thread_local bool refuse_allocations = false;
} // namespace

// This test program's own allocation function (the library's free() still releases what it gives).
void* operator new(std::size_t size)
{
    if (!refuse_allocations)
        if (void* memory = std::malloc(size == 0 ? 1 : size))
            return memory;
    throw std::bad_alloc();
}

// Its pair: what the operator new above takes from malloc() goes back to free(). AddressSanitizer's
// own operator delete stops the program at such a block (a malloc/delete mismatch). Not inlined:
// inlined, GCC sees free() meet a pointer from operator new and warns of a mismatch.
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

constexpr char const* out_of_memory = "command failed: out of memory";

Result<Json> echo(Context&, Args const& args) { return Json(args.text("word")); }
Result<Json> sync_out_of_memory(Context&, Args const&) { throw std::bad_alloc(); }

Task<Result<Json>> async_echo(Context&, Args const& args) { co_return Json(args.text("word")); }
Task<Result<Json>> async_refusal(Context&, Args const&) { co_return fail("edge list failed: 404 Not Found"); }
// Not a coroutine: throws where a body's frame would fail to be allocated.
Task<Result<Json>> async_cannot_start(Context&, Args const&) { throw std::bad_alloc(); }
Task<int> transfer_out_of_memory()
{
    throw std::bad_alloc();
    co_return 0;
}
Task<Result<Json>> async_out_of_memory_in_await(Context&, Args const&)
{
    int const value = co_await transfer_out_of_memory();
    co_return Json(value);
}
Task<Result<Json>> async_runtime_error(Context&, Args const&)
{
    throw std::runtime_error("disk on fire");
    co_return Json(nullptr);
}

constexpr ArgList word_arg{text("word")};
Command const sync_echo_row{"echo", Run::Sync, word_arg, &echo};
Command const async_echo_row{"async_echo", Run::Async, word_arg, &async_echo};
Command const async_refusal_row{"async_refusal", Run::Async, {}, &async_refusal};
Command const sync_out_of_memory_row{"sync_out_of_memory", Run::Sync, {}, &sync_out_of_memory};
Command const async_cannot_start_row{"async_cannot_start", Run::Async, {}, &async_cannot_start};
Command const async_await_row{"async_await", Run::Async, {}, &async_out_of_memory_in_await};
Command const async_runtime_error_row{"async_runtime_error", Run::Async, {}, &async_runtime_error};

// Every answer one reply's sink was given, from any thread.
class Answers {
public:
    Reply reply()
    {
        return Reply([this](Reply::Answer& answer) {
            std::lock_guard guard(m_lock);
            m_answers.push_back({answer.ok(), std::string(answer.text())});
            m_changed.notify_all();
        });
    }
    // The first answer, or "<no answer>" after 20 s.
    Answer first()
    {
        std::unique_lock guard(m_lock);
        if (!m_changed.wait_for(guard, std::chrono::seconds(20), [this] { return !m_answers.empty(); }))
            return err("<no answer>");
        return m_answers.front();
    }
    std::size_t count()
    {
        std::lock_guard guard(m_lock);
        return m_answers.size();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Answer> m_answers;
};

class OutOfMemory : public ::testing::Test {
protected:
    void TearDown() override
    {
        fault::disarm_all();
        deliver_kept_answers();
    }

    void run(Command const& row, Json const& args, Answers& answers)
    {
        Invocation invocation{std::string(row.name), Payload{args}, answers.reply()};
        run_command(row, body.ctx, invocation, runtime);
    }

    Answer call(Command const& row, Json const& args = Json::object())
    {
        Answers answers;
        run(row, args, answers);
        return answers.first();
    }

    BodyContext body{platform::real_system()};
    AsyncRuntime runtime{RuntimeOptions{2, {}}};
};

} // namespace

TEST_F(OutOfMemory, ACallIsAnsweredOnceWithTheTextAndTheNextCallWorks)
{
    struct Case {
        char const* why;
        Command const& row;
        std::optional<fault::Point> armed;
        Answer answer;
    };
    Json const word = args({{"word", "w"}});
    Case const cases[] = {
        {"reading the arguments of a synchronous call", sync_echo_row, fault::Point::ArgumentReading, err(out_of_memory)},
        {"reading the arguments of an asynchronous call", async_echo_row, fault::Point::ArgumentReading, err(out_of_memory)},
        {"the text of a synchronous value", sync_echo_row, fault::Point::AnswerText, err(out_of_memory)},
        {"the text of an asynchronous value", async_echo_row, fault::Point::AnswerText, err(out_of_memory)},
        {"the text of a body's own error", async_refusal_row, fault::Point::AnswerText, err(out_of_memory)},
        {"a synchronous body runs out", sync_out_of_memory_row, std::nullopt, err(out_of_memory)},
        {"an asynchronous body cannot start", async_cannot_start_row, std::nullopt, err(out_of_memory)},
        {"the task of an asynchronous call cannot start, the same text as every other way", async_echo_row,
         fault::Point::TaskStart, err(out_of_memory)},
        {"out of memory thrown out of a body's co_await", async_await_row, std::nullopt, err(out_of_memory)},
        {"any other exception keeps its own text", async_runtime_error_row, std::nullopt, err("disk on fire")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        Answers failed;
        if (c.armed)
            fault::arm(*c.armed);
        run(c.row, word, failed);
        EXPECT_EQ(failed.first(), c.answer);
        fault::disarm_all();
        EXPECT_EQ(call(sync_echo_row, word), ok("\"w\""));
        EXPECT_EQ(call(async_echo_row, word), ok("\"w\""));
        EXPECT_EQ(failed.count(), 1u) << "answered exactly once";
    }
}

TEST_F(OutOfMemory, AnAnswerItsSinkCannotTakeIsKeptAndDeliveredLater)
{
    // A sink that allocates (an output line, a string of the UI) fails as a full heap makes it fail.
    struct Delivered {
        std::mutex lock;
        std::vector<Answer> answers;
    };
    auto const sink = [](Delivered& to) {
        return Reply([&to](Reply::Answer& answer) {
            fault::pass(fault::Point::SinkDelivery);
            std::lock_guard guard(to.lock);
            to.answers.push_back({answer.ok(), std::string(answer.text())});
        });
    };
    struct Case {
        char const* why;
        fault::Point also_armed; // SinkDelivery alone when the same
        bool next_answer_delivers; // else only the shell's timer does
        Answer kept;
    };
    Case const cases[] = {
        {"a value, delivered with the next answer", fault::Point::SinkDelivery, true, ok("\"w\"")},
        {"a value, delivered when the shell retries", fault::Point::SinkDelivery, false, ok("\"w\"")},
        {"the out-of-memory answer itself", fault::Point::AnswerText, true, err(out_of_memory)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        Delivered first, second;
        {
            auto reply = sink(first);
            fault::arm(fault::Point::SinkDelivery);
            if (c.also_armed != fault::Point::SinkDelivery)
                fault::arm(c.also_armed);
            EXPECT_NO_THROW(reply.resolve(Json("w")));
        }
        EXPECT_TRUE(first.answers.empty()) << "nothing reached the sink, and the dropped reply did not answer";
        if (c.next_answer_delivers) {
            sink(second).resolve(Json(2));
            EXPECT_EQ(second.answers, std::vector<Answer>{ok("2")});
        } else {
            deliver_kept_answers();
        }
        EXPECT_EQ(first.answers, std::vector<Answer>{c.kept});
        deliver_kept_answers();
        EXPECT_EQ(first.answers.size(), 1u) << "delivered once";
    }
}

TEST_F(OutOfMemory, KeptAnswersArriveInTheOrderTheyWereKept)
{
    std::vector<std::string> seen;
    std::mutex lock;
    auto const reply = [&] {
        return Reply([&](Reply::Answer& answer) {
            fault::pass(fault::Point::SinkDelivery);
            std::lock_guard guard(lock);
            seen.push_back(std::string(answer.text()));
        });
    };
    fault::arm(fault::Point::SinkDelivery, 3);
    reply().resolve(Json(1));
    reply().resolve(Json(2));
    reply().reject("three");
    EXPECT_TRUE(seen.empty());
    reply().resolve(Json(4));
    EXPECT_EQ(seen, (std::vector<std::string>{"4", "1", "2", "three"}));
}

TEST(ReleaseJson, LetsACallsValuesGoWhenNoAllocationSucceeds)
{
    // nlohmann's own destructor allocates for any array or object with children: under a full
    // heap that throws out of a destructor and ends the process.
    std::string const deep = std::string(64, '[') + "1" + std::string(64, ']');
    struct Case {
        char const* why;
        std::string text;
    };
    Case const cases[] = {
        {"a call's arguments", R"({"base_url":"http://127.0.0.1:9","admin_token":"t","region":null})"},
        {"an edge list", R"({"edges":[{"id":"e1","name":"N","stale":false},{"id":"e2","tags":[[],{}]}],"generated_at":"g"})"},
        {"64 arrays deep", deep},
        {"an empty object", "{}"},
        {"a text", R"("a text longer than the short-string buffer")"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto value = Json::parse(c.text);
        refuse_allocations = true;
        release_json(value);
        refuse_allocations = false;
        EXPECT_TRUE(value.is_null());
    }
}
