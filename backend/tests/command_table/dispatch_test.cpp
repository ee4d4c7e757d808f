/*
 * Tests the command dispatcher and the runtime beneath it. They cover exact name lookup, the
 * table's split into synchronous and asynchronous rows, argument error texts, the effects of a few
 * command bodies, the one-answer rule of Reply, and how AsyncRuntime copes with suspended
 * coroutines and refused thread starts. Fixture runs commands on the real system with a host that
 * records notifications. Gate and wait_at park coroutines without holding a worker until the test
 * opens the gate through the runtime. RefusingStarter shares a countdown with the test so that
 * chosen thread starts fail.
 */
#include "app_config/app_config.h"
#include "async/async_runtime.h"
#include "command_table/command_table.h"
#include "commands/dispatch.h"
#include "commands/host.h"
#include "commands/state.h"
#include "platform/system.h"
#include "support/hosts.h"
#include "support/invoke.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// Records every tooltip in call order and always succeeds, so a test can compare the whole
// sequence of texts a command set.
class RecordingTray final : public TrayHandle {
public:
    Result<void> set_tooltip(std::string const& text) override
    {
        tooltips.push_back(text);
        return {};
    }
    std::vector<std::string> tooltips;
};

// A context on the real system whose host keeps the notifications it was asked to show.
struct Fixture : BasicBodyContext<RecordingHost> {
    Fixture() : BasicBodyContext(platform::real_system()) {}

    // The argument text must be valid JSON, because it is parsed before the call. It defaults to
    // an empty object, which suits commands that take no arguments.
    Answer call(std::string const& name, char const* args = "{}") { return invoke(ctx, name, Json::parse(args)); }
};

} // namespace

// For each near-miss name, lookup gives null and the call gets the test helper's "<not in table>"
// answer. not_found_text puts the name into its message exactly as it was given.
TEST(Dispatch, MatchesNamesByteForByte)
{
    Fixture f;
    struct Case {
        char const* why;
        std::string name;
    };
    Case const cases[] = {
        {"letter case differs", "Get_App_Version"},
        {"leading blank", " get_app_version"},
        {"trailing blank", "get_app_version "},
        {"prefix of a name", "get_app_versio"},
        {"24 characters, a length no command has", "abcdefghijklmnopqrstuvwx"},
        {"longer than any name", std::string(4096, 'a')},
        {"empty", ""},
        {"plugin names are not program commands", "plugin:app|version"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(find_command(c.name), nullptr);
        EXPECT_EQ(f.call(c.name).text, "<not in table>");
    }
    EXPECT_EQ(not_found_text("Get_App_Version"), "Command Get_App_Version not found");
}

TEST(Dispatch, TableHoldsThe36CommandsWithTheirRunKind)
{
    // Sets rather than counters, so a duplicated name would lower a count and fail the check on 19
    // + 17 = 36.
    std::set<std::string> sync, async;
    for (auto const& row : command_table())
        (row.run == Run::Sync ? sync : async).insert(std::string(row.name));
    EXPECT_EQ(sync.size(), 19u);
    EXPECT_EQ(async.size(), 17u);
    for (auto const& row : command_table()) {
        // Comparing addresses checks that each name leads back to its own row, not to an earlier
        // row with the same name.
        EXPECT_EQ(find_command(row.name), &row) << row.name;
        // The dispatcher calls `sync` for a synchronous row and the coroutine for any other.
        EXPECT_EQ(row.run == Run::Sync, row.body.sync != nullptr) << row.name << ": its Run disagrees with its body";
    }
}

TEST(Dispatch, AnswersBodyResultsAndArgumentErrors)
{
    Fixture f;
    EXPECT_EQ(f.call("get_app_version"), ok("\"0.1.12\""));
    // A JSON string "true" is not coerced to a boolean, and the next line confirms that the failed
    // call left the flag untouched.
    EXPECT_EQ(f.call("set_close_to_tray", R"({"enabled":"true"})").text,
              "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"true\", expected a boolean");
    EXPECT_FALSE(f.app_settings.close_to_tray);
    EXPECT_EQ(f.call("set_close_to_tray", R"({"enabled":true})"), ok("null"));
    EXPECT_TRUE(f.app_settings.close_to_tray);
    EXPECT_EQ(f.call("check_health", R"({})").text,
              "invalid args `base_url` for command `check_health`: command check_health missing required key base_url");
}

TEST(TrayStatus, SetsTheTooltipFromTheTrimmedStatus)
{
    Fixture f;
    EXPECT_EQ(f.call("set_tray_status", R"({"status":"no tray yet"})"), ok("null"));
    auto tray = std::make_shared<RecordingTray>();
    f.tray_state.tray = tray;
    f.call("set_tray_status", R"({"status":"  Tunnel active \u3000"})");
    f.call("set_tray_status", R"({"status":" \u00A0 "})");
    f.call("set_tray_status", R"({"status":""})");
    f.tray_state.broken = true;
    f.call("set_tray_status", R"({"status":"ignored"})");
    EXPECT_EQ(tray->tooltips, (std::vector<std::string>{"Quorvelt - Tunnel active", "Quorvelt", "Quorvelt"}));
}

// While the settings are marked broken, the call does not change the flag, which stays false.
TEST(CloseToTray, BrokenLockKeepsTheFlag)
{
    Fixture f;
    f.app_settings.broken = true;
    f.call("set_close_to_tray", R"({"enabled":true})");
    EXPECT_FALSE(f.app_settings.close_to_tray);
}

TEST(NotifyAnnouncement, PrefixesTheUpperCasedLevel)
{
    struct Case {
        char const* why;
        char const* args;
        char const* title;
        char const* body;
    };
    Case const cases[] = {
        {"level trimmed and upper-cased", R"({"title":"Maintenance","body":" b ","level":" critical "})",
         "[CRITICAL] Maintenance", " b "},
        {"no level: title as received", R"({"title":"  T  ","body":"b"})", "  T  ", "b"},
        {"null level", R"({"title":"T","body":"b","level":null})", "T", "b"},
        {"blank level", R"({"title":"T","body":"b","level":" \t"})", "T", "b"},
        {"empty title with a level", R"({"title":"","body":"","level":"warn"})", "[WARN] ", ""},
        {"full case mapping", R"({"title":"x","body":"","level":"stra\u00DFe"})", "[STRASSE] x", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh fixture for each case, so host.shown holds only this case's notification.
        Fixture f;
        EXPECT_EQ(f.call("notify_announcement", c.args), ok("null"));
        ASSERT_EQ(f.host.shown.size(), 1u);
        EXPECT_EQ(f.host.shown[0].first, c.title);
        EXPECT_EQ(f.host.shown[0].second, c.body);
    }
}

TEST(OpenExternal, RefusesBlankAndForeignSchemesBeforeStartingAnything)
{
    Fixture f;
    struct Case {
        char const* why;
        char const* url;
        char const* error;
    };
    // A blank value, including one made only of no-break spaces, gives "url is required". Leading
    // blanks are skipped before the scheme is read, and the scheme appears lower-cased in the
    // message: "  JavaScript:" is reported as "javascript".
    Case const cases[] = {
        {"blank", " \u00A0 ", "url is required"},
        {"file url", "file:///etc/passwd", "open url failed: the scheme \"file\" is not allowed"},
        {"scheme compared case-insensitively", "  JavaScript:alert(1)",
         "open url failed: the scheme \"javascript\" is not allowed"},
        {"custom protocol handler", "ms-settings:privacy", "open url failed: the scheme \"ms-settings\" is not allowed"},
        {"no scheme", "example.com/path", "open url failed: the url has no scheme"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        Json args;
        // Built as a Json value, so the URL is escaped when written out rather than spliced into
        // JSON text by hand.
        args["url"] = c.url;
        EXPECT_EQ(f.call("open_external", to_text(args).c_str()), err(c.error));
    }
}

// A Reply dropped without an answer calls its sink once, with a failure. After resolve, the later
// reject and the destruction do not call the sink again, so calls ends at 2.
TEST(Reply, DroppedUnansweredRejectsExactlyOnce)
{
    int calls = 0;
    bool last_ok = true;
    {
        Reply reply([&](Reply::Answer& answer) { ++calls, last_ok = answer.ok(); });
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(last_ok);
    {
        Reply reply([&](Reply::Answer&) { ++calls; });
        reply.resolve(Json(1));
        reply.reject("again");
    }
    EXPECT_EQ(calls, 2);
}

namespace {

// An event that a coroutine can wait for: the waiters hold no thread until it is set.
class Gate {
public:
    // Never ready, so every co_await suspends and is registered in m_waiters.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        std::lock_guard guard(m_lock);
        m_waiters.push_back(waiter);
    }
    void await_resume() const noexcept {}
    // Hands each registered coroutine to the runtime to resume, then empties the list so that none
    // is resumed twice.
    void open(AsyncRuntime& runtime)
    {
        std::lock_guard guard(m_lock);
        for (auto waiter : m_waiters)
            runtime.resume(waiter);
        m_waiters.clear();
    }
    std::size_t waiting() const
    {
        std::lock_guard guard(m_lock);
        return m_waiters.size();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::coroutine_handle<>> m_waiters;
};

// Suspends at the gate and counts itself as finished only once the gate has been opened.
Detached wait_at(Gate& gate, std::atomic<int>& finished)
{
    co_await gate;
    ++finished;
}

// A thread starter that refuses the first `refusals` starts with EAGAIN, as Linux does when the
// process is out of threads or address space.
struct RefusingStarter {
    std::shared_ptr<std::atomic<int>> refusals;
    std::error_code operator()(std::function<void()> body) const
    {
        // fetch_sub returns the value before the decrement. With 1, the first start sees 1 and is
        // refused, and the next sees 0 and starts a thread. With 1000, every start in the test is
        // refused.
        if (refusals->fetch_sub(1) > 0)
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        std::thread(std::move(body)).detach();
        return {};
    }
};

} // namespace

// The quick task must finish within 10 s even though 64 tasks wait forever on two workers. The
// worker count must still be 2 afterwards. Opening the gate and waiting for all 64 lets every
// coroutine finish before `never` and `finished`, which they refer to, go out of scope.
TEST(AsyncRuntime, AHungTaskDelaysNoOther)
{
    // Two workers and 64 tasks that wait for ever: waiting holds no worker, so a later task runs.
    AsyncRuntime runtime(RuntimeOptions{2, {}});
    Gate never;
    std::atomic<int> finished{0};
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(runtime.post([&] { wait_at(never, finished); }));
    std::promise<void> quick_done;
    ASSERT_TRUE(runtime.post([&] { quick_done.set_value(); }));
    EXPECT_EQ(quick_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    while (never.waiting() < 64)
        std::this_thread::yield();
    EXPECT_EQ(runtime.worker_count(), 2u);
    never.open(runtime);
    while (finished.load() < 64)
        std::this_thread::yield();
}

// Steps in order: register all 3000 waiters; block both workers and wait until held reaches 2;
// open the gate, so every resume is queued while no worker is free; then release the workers.
TEST(AsyncRuntime, ResumesMoreCoroutinesAtOnceThanItFirstHasRoomFor)
{
    // Both workers are held while 3,000 waiting coroutines are resumed, so they all queue at once:
    // the room for them grows while it wraps around, and none is lost or resumed twice.
    AsyncRuntime runtime(RuntimeOptions{2, {}});
    Gate gate;
    std::atomic<int> finished{0};
    constexpr int waiting = 3000;
    for (int i = 0; i < waiting; ++i)
        ASSERT_TRUE(runtime.post([&] { wait_at(gate, finished); }));
    while (gate.waiting() < std::size_t(waiting))
        std::this_thread::yield();
    std::promise<void> release;
    // A shared_future copied into each blocking task, so both tasks wait on the one promise.
    auto const released = release.get_future().share();
    std::atomic<int> held{0};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(runtime.post([&, released] {
            ++held;
            released.wait();
        }));
    while (held.load() < 2)
        std::this_thread::yield();
    gate.open(runtime);
    release.set_value();
    while (finished.load() < waiting)
        std::this_thread::yield();
    // The extra 50 ms gives any second resumption time to push the count above 3000 before it is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(finished.load(), waiting);
}

// Each case gets a new one-worker runtime whose starter refuses the first `refusals` starts. The
// expected pattern is: the failure text for every call refused a thread, and an answer containing
// a public key for every call that got one.
TEST(AsyncRuntime, ACallWhoseWorkCannotStartIsRejectedAlone)
{
    struct Case {
        char const* why;
        int refusals;
        std::vector<bool> answered;
    };
    Case const cases[] = {
        {"no thread can be started at all: every call is refused, none aborts the process", 1000, {false, false, false}},
        {"the first start is refused: only the first call fails, the next start succeeds", 1, {false, true, true}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto refusals = std::make_shared<std::atomic<int>>(c.refusals);
        AsyncRuntime runtime(RuntimeOptions{1, RefusingStarter{refusals}});
        Fixture f;
        for (bool const expected : c.answered) {
            auto const answer = invoke(f.ctx, "generate_keys", Json::object(), runtime);
            EXPECT_EQ(answer.ok, expected) << answer.text;
            if (!expected)
                EXPECT_EQ(answer.text, "command failed to start: Resource temporarily unavailable");
            else
                EXPECT_NE(answer.text.find("public_key"), std::string::npos) << answer.text;
        }
        // Synchronous commands never need the pool.
        EXPECT_TRUE(f.call("get_app_version").ok);
    }
}
