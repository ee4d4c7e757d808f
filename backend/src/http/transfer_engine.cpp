#include "http/transfer_engine.h"

#include "async/async_runtime.h"
#include "base/fault_points.h"
#include "platform/resource_limits.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace qvlt::http {

namespace {

// Descriptors kept back from the transfers for the rest of the program, which opens more after
// the first call has sized the budget. Measured on the running program under Xvfb
// (tests/bench/program_descriptors_bench.mjs): about 75 open when the page first answers, and at
// most 25 more at its busiest without calls of its own (page reloads opening cache files, tool
// runs, a profile write). A tool's three pipes live too briefly to be seen every time, and a
// download adds its file: 64 keeps about twice the most seen free. Never more than half of what is
// left, so that a low limit still runs calls side by side.
constexpr std::size_t descriptor_reserve = 64;

std::size_t budget_from(std::optional<std::size_t> left)
{
    if (!left)
        return std::numeric_limits<std::size_t>::max();
    std::size_t const reserve = std::min(descriptor_reserve, *left / 2);
    return std::max<std::size_t>(1, *left - reserve);
}

} // namespace

struct TransferEngine::State {
    CURLM* multi = nullptr;

    // Who drives the multi handle: nobody (nothing in flight), the I/O thread, or a worker that
    // waits for its own transfer (start_and_drive).
    enum class Driver { None, Thread, Caller };

    // Under the lock.
    mutable std::mutex lock;
    IoTransfer* arrivals = nullptr; // started, not yet taken; in order
    IoTransfer* last_arrival = nullptr;
    IoTransfer* signalled = nullptr; // resume or stop wanted, in no particular order
    bool thread_started = false;
    std::size_t budget = 0; // set once, before the I/O thread starts
    Driver driver = Driver::None;
    std::condition_variable thread_turn; // the I/O thread waits here while it does not drive
    bool sleeping = false; // the driver waits in curl: a start or a signal must wake it

    // The driving thread's only; the role, and with it these, passes from thread to thread under
    // the lock.
    IoTransfer* own = nullptr; // the transfer a driving caller waits for
    bool own_done = false;
    CURLcode own_code = CURLE_OK;
    IoTransfer* taken = nullptr; // every transfer taken and not yet finished, waiting or in curl
    IoTransfer* waiting = nullptr; // taken, waiting for descriptors; in order
    IoTransfer* last_waiting = nullptr;
    IoTransfer* undelivered = nullptr; // finished, but finished() could not tell the owner yet
    std::size_t in_use = 0; // descriptors of the transfers in curl
    std::size_t in_curl = 0;
    Clock::time_point next_check = Clock::time_point::max();

    Result<void> start_thread();
    void wake();
    void enqueue(IoTransfer& transfer);
    void thread_loop();
    void turn();
    bool idle() const { return !taken && !undelivered; }
    void wait(Clock::time_point until);
    std::optional<CURLcode> drive_for(IoTransfer& transfer, AsyncRuntime const& pool, Clock::time_point until);
    void take_arrivals(Clock::time_point now);
    void take_signals(Clock::time_point now);
    void admit(Clock::time_point now);
    void finish(IoTransfer* transfer, CURLcode code);
    void deliver(IoTransfer* transfer, CURLcode code);
    void deliver_again();
    void check_limits(Clock::time_point now);
};

TransferEngine::TransferEngine() : m_state(new State)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_state->multi = curl_multi_init();
    // One request per connection and none shared: no HTTP/2 multiplexing of calls onto one
    // connection either.
    curl_multi_setopt(m_state->multi, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
}

TransferEngine& TransferEngine::instance()
{
    // Never destroyed: the I/O thread lives as long as the process.
    static TransferEngine* const engine = new TransferEngine();
    return *engine;
}

bool TransferEngine::running() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->thread_started;
}

std::size_t TransferEngine::descriptor_budget() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->budget;
}

// Under the lock. The I/O thread is started with the first transfer, also one that its caller
// drives: the role must have somewhere to go when that caller leaves it.
Result<void> TransferEngine::State::start_thread()
{
    if (thread_started)
        return {};
    // Counted before the first connection, with the multi handle's own descriptors open. The
    // drivers read the budget without the lock: it is set before anything is driven.
    platform::raise_open_file_limit();
    budget = budget_from(platform::descriptors_left());
    try {
        std::thread([this] { thread_loop(); }).detach();
    } catch (std::system_error const& refused) {
        return fail("command failed to start: " + refused.code().message());
    }
    thread_started = true;
    return {};
}

// Under the lock: makes the driver look at arrivals and signals soon. A driver that is not waiting
// looks before it waits again, so a burst of starts costs one wake-up, not one each.
void TransferEngine::State::wake()
{
    if (!sleeping)
        return;
    sleeping = false;
    curl_multi_wakeup(multi);
}

// Under the lock.
void TransferEngine::State::enqueue(IoTransfer& transfer)
{
    transfer.m_next_in_line = nullptr;
    if (last_arrival)
        last_arrival->m_next_in_line = &transfer;
    else
        arrivals = &transfer;
    last_arrival = &transfer;
}

Result<void> TransferEngine::start(IoTransfer& transfer)
{
    std::lock_guard guard(m_state->lock);
    if (auto started = m_state->start_thread(); !started)
        return started;
    m_state->enqueue(transfer);
    if (m_state->driver == State::Driver::None) {
        m_state->driver = State::Driver::Thread;
        m_state->thread_turn.notify_one();
    } else {
        m_state->wake();
    }
    return {};
}

Result<std::optional<CURLcode>> TransferEngine::start_and_drive(IoTransfer& transfer, AsyncRuntime const& pool,
                                                                Clock::duration longest)
{
    {
        std::lock_guard guard(m_state->lock);
        if (auto started = m_state->start_thread(); !started)
            return std::move(started).error();
        m_state->enqueue(transfer);
        if (m_state->driver != State::Driver::None) {
            m_state->wake();
            return std::optional<CURLcode>();
        }
        m_state->driver = State::Driver::Caller;
    }
    return m_state->drive_for(transfer, pool, Clock::now() + longest);
}

void TransferEngine::resume_receiving(IoTransfer& transfer) { signal(transfer, false); }

void TransferEngine::stop(IoTransfer& transfer) { signal(transfer, true); }

// The loop's wait before the next poll is cut to this moment, and the look follows the poll.
void TransferEngine::check_limits_by(Clock::time_point when) { m_state->next_check = std::min(m_state->next_check, when); }

void TransferEngine::signal(IoTransfer& transfer, bool stop)
{
    std::lock_guard guard(m_state->lock);
    if (transfer.m_retired)
        return;
    (stop ? transfer.m_stop_wanted : transfer.m_resume_wanted) = true;
    if (!transfer.m_signalled) {
        transfer.m_signalled = true;
        transfer.m_next_signalled = m_state->signalled;
        m_state->signalled = &transfer;
    }
    m_state->wake();
}

void TransferEngine::State::finish(IoTransfer* transfer, CURLcode code)
{
    if (transfer->m_in_curl) {
        curl_multi_remove_handle(multi, transfer->easy);
        transfer->m_in_curl = false;
        in_use -= transfer->descriptors;
        --in_curl;
    } else {
        // Still waiting for its turn.
        IoTransfer** link = &waiting;
        IoTransfer* before = nullptr;
        while (*link && *link != transfer) {
            before = *link;
            link = &(*link)->m_next_in_line;
        }
        if (*link) {
            *link = transfer->m_next_in_line;
            if (last_waiting == transfer)
                last_waiting = before;
        }
    }
    (transfer->m_previous ? transfer->m_previous->m_next : taken) = transfer->m_next;
    if (transfer->m_next)
        transfer->m_next->m_previous = transfer->m_previous;
    {
        std::lock_guard guard(lock);
        transfer->m_retired = true;
        if (transfer->m_signalled) {
            IoTransfer** link = &signalled;
            while (*link != transfer)
                link = &(*link)->m_next_signalled;
            *link = transfer->m_next_signalled;
            transfer->m_signalled = false;
        }
    }
    deliver(transfer, code);
}

void TransferEngine::State::deliver(IoTransfer* transfer, CURLcode code)
{
    if (transfer == own) {
        // Its caller drives: it takes the code itself, on this thread, once the turn is over.
        own_done = true;
        own_code = code;
        return;
    }
    try {
        transfer->finished(code); // last use when it returns: the owner may free it from here on
    } catch (...) {
        // The owner could not be told (its call could not be queued for a worker): try again on
        // the next turn of the loop, when memory may have come free.
        transfer->m_result = code;
        transfer->m_next_in_line = undelivered;
        undelivered = transfer;
    }
}

void TransferEngine::State::deliver_again()
{
    IoTransfer* pending = undelivered;
    undelivered = nullptr;
    while (pending) {
        IoTransfer* const transfer = pending;
        pending = pending->m_next_in_line;
        deliver(transfer, transfer->m_result);
    }
}

void TransferEngine::State::take_arrivals(Clock::time_point now)
{
    IoTransfer* arrived = nullptr;
    {
        std::lock_guard guard(lock);
        arrived = arrivals;
        arrivals = last_arrival = nullptr;
    }
    while (arrived) {
        IoTransfer* const transfer = arrived;
        arrived = arrived->m_next_in_line;
        transfer->m_next_in_line = nullptr;
        transfer->m_previous = nullptr;
        transfer->m_next = taken;
        if (taken)
            taken->m_previous = transfer;
        taken = transfer;
        (last_waiting ? last_waiting->m_next_in_line : waiting) = transfer;
        last_waiting = transfer;
        // A transfer past its deadline already fails without waiting for a turn.
        if (!transfer->check_limits(now, next_check))
            finish(transfer, CURLE_ABORTED_BY_CALLBACK);
    }
}

void TransferEngine::State::take_signals(Clock::time_point now)
{
    while (true) {
        IoTransfer* transfer = nullptr;
        bool stop = false;
        {
            std::lock_guard guard(lock);
            transfer = signalled;
            if (!transfer)
                return;
            signalled = transfer->m_next_signalled;
            transfer->m_signalled = false;
            stop = transfer->m_stop_wanted;
            transfer->m_stop_wanted = transfer->m_resume_wanted = false;
        }
        if (stop) {
            finish(transfer, CURLE_ABORTED_BY_CALLBACK);
        } else if (transfer->m_in_curl) {
            transfer->resuming(now);
            // May hand held bytes to the transfer's callbacks at once, which may pause it again.
            curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
        }
    }
}

// Hands waiting transfers to curl, in order, while their descriptors fit the budget; one always
// runs, however low the limit.
void TransferEngine::State::admit(Clock::time_point now)
{
    while (waiting && (in_curl == 0 || in_use + waiting->descriptors <= budget)) {
        IoTransfer* const transfer = waiting;
        waiting = transfer->m_next_in_line;
        if (!waiting)
            last_waiting = nullptr;
        transfer->m_next_in_line = nullptr;

        curl_easy_setopt(transfer->easy, CURLOPT_PRIVATE, static_cast<void*>(transfer));
        CURLMcode added = CURLM_OK;
        try {
            fault::pass(fault::Point::EngineIntake);
            added = curl_multi_add_handle(multi, transfer->easy);
        } catch (std::bad_alloc const&) {
            added = CURLM_OUT_OF_MEMORY;
        }
        if (added != CURLM_OK) {
            finish(transfer, added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT);
            continue;
        }
        transfer->m_in_curl = true;
        in_use += transfer->descriptors;
        ++in_curl;
        transfer->admitted(now);
        // Its clocks start now: the next look is due by them.
        if (!transfer->check_limits(now, next_check))
            finish(transfer, CURLE_ABORTED_BY_CALLBACK);
    }
}

void TransferEngine::State::check_limits(Clock::time_point now)
{
    next_check = Clock::time_point::max();
    IoTransfer* transfer = taken;
    while (transfer) {
        IoTransfer* const next = transfer->m_next; // finish() unlinks only the one it finishes
        if (!transfer->check_limits(now, next_check))
            finish(transfer, CURLE_ABORTED_BY_CALLBACK);
        transfer = next;
    }
}

// One turn of the engine: takes what arrived, runs curl, finishes what ended, and waits until
// something happens or a time limit is due. Nothing that fails here may end the driving: each step
// fails its own transfer, and this is the last guard for anything else.
void TransferEngine::State::turn()
{
    try {
        auto now = Clock::now();
        take_arrivals(now);
        take_signals(now);
        admit(now);
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            void* owner = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
            finish(static_cast<IoTransfer*>(owner), message->data.result);
        }
        now = Clock::now();
        admit(now); // in place of those that ended; curl starts them on the next turn at once
        if (now >= next_check)
            check_limits(now);
        deliver_again();
    } catch (...) {}
}

// Waits in curl until a socket is ready, a transfer is started or signalled, curl's own timer or a
// transfer's limit is due, or `until` has come.
void TransferEngine::State::wait(Clock::time_point until)
{
    try {
        long curl_wait = -1;
        curl_multi_timeout(multi, &curl_wait);
        long wait = curl_wait < 0 ? 1000 : std::min(curl_wait, 1000L);
        if (undelivered)
            wait = std::min(wait, 50L);
        auto const due = std::min(next_check, until);
        if (due != Clock::time_point::max()) {
            auto const left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
            wait = std::clamp<long>(long(left), 0, wait);
        }
        {
            // What arrived before this point is taken on the next turn, after a look that costs no
            // wait; whatever arrives after it wakes the wait.
            std::lock_guard guard(lock);
            if (arrivals || signalled)
                wait = 0;
            sleeping = wait > 0;
        }
        curl_multi_poll(multi, nullptr, 0, int(wait), nullptr);
        std::lock_guard guard(lock);
        sleeping = false;
    } catch (...) {}
}

void TransferEngine::State::thread_loop()
{
    while (true) {
        {
            std::unique_lock guard(lock);
            thread_turn.wait(guard, [this] { return driver == Driver::Thread; });
        }
        while (true) {
            turn();
            if (idle()) {
                // Nothing in flight: the role goes back, and the next transfer's caller may take it.
                std::lock_guard guard(lock);
                if (!arrivals && !signalled) {
                    driver = Driver::None;
                    break;
                }
                continue;
            }
            wait(Clock::time_point::max());
        }
    }
}

// The caller's drive: turns until its own transfer has ended, `until` has come or work waits on
// the pool; then the role goes to the I/O thread when anything is left in flight.
std::optional<CURLcode> TransferEngine::State::drive_for(IoTransfer& transfer, AsyncRuntime const& pool, Clock::time_point until)
{
    own = &transfer;
    own_done = false;
    while (true) {
        turn();
        if (own_done || Clock::now() >= until || pool.work_waiting())
            break;
        wait(until);
    }
    own = nullptr;
    bool const ended = own_done;
    std::lock_guard guard(lock);
    if (idle() && !arrivals && !signalled) {
        driver = Driver::None;
    } else {
        driver = Driver::Thread;
        thread_turn.notify_one();
    }
    if (ended)
        return own_code;
    return std::nullopt;
}

} // namespace qvlt::http
