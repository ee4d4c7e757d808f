#include "http/transfer_engine.h"

#include "async/async_runtime.h"
#include "base/fault_points.h"
#include "http/curl_memory.h"
#include "platform/readiness_poller.h"
#include "platform/resource_limits.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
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

// The longest the first transfers of a burst wait for the rest to be set up (see the header).
constexpr auto longest_burst_wait = std::chrono::milliseconds(500);

} // namespace

struct TransferEngine::State {
    CURLM* multi = nullptr;
    // Opened with the thread. curl tells through its callbacks which sockets to watch and when to
    // look at its timers; each turn hands curl only the sockets found ready and, when due, its
    // timers, so that a turn costs what happened, not what is in flight.
    std::unique_ptr<platform::ReadinessPoller> poller;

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
    platform::ReadinessPoller::Ready ready[256]; // what the last wait found, for the next turn
    std::size_t ready_count = 0;
    Clock::time_point burst_since{}; // when the first transfers of a burst began to wait; zero: none waits
    bool holding_burst = false;
    IoTransfer* unwatchable = nullptr; // a socket of theirs could not be watched: they fail

    static int on_socket(CURL* easy, curl_socket_t socket, int what, void* user, void* place);
    void act(curl_socket_t socket, int events);
    void act_on_ready();
    void act_on_timer();
    void collect_done();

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
    bool hold_burst(Clock::time_point now);
    void finish(IoTransfer* transfer, CURLcode code);
    void deliver(IoTransfer* transfer, CURLcode code);
    void deliver_again();
    void check_limits(Clock::time_point now);
};

TransferEngine::TransferEngine() : m_state(new State)
{
    init_curl();
    m_state->multi = curl_multi_init();
    // One request per connection and none shared: no HTTP/2 multiplexing of calls onto one
    // connection either.
    curl_multi_setopt(m_state->multi, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
    curl_multi_setopt(m_state->multi, CURLMOPT_SOCKETFUNCTION, &State::on_socket);
    curl_multi_setopt(m_state->multi, CURLMOPT_SOCKETDATA, static_cast<void*>(m_state));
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
    if (!poller) {
        auto opened = platform::ReadinessPoller::open();
        if (!opened)
            return fail("command failed to start: " + opened.error_text());
        poller = std::move(*opened);
    }
    // Counted before the first connection, with the multi handle's and the poller's own
    // descriptors open. The drivers read the budget without the lock: it is set before anything is
    // driven.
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
    poller->wake();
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
    if (transfer->m_unwatchable) {
        IoTransfer** link = &unwatchable;
        while (*link != transfer)
            link = &(*link)->m_next_unwatchable;
        *link = transfer->m_next_unwatchable;
        transfer->m_unwatchable = false;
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
            transfer->m_out_of_memory = added == CURLM_OUT_OF_MEMORY;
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

// Whether the waiting transfers stay out of curl this turn, while more of their burst is likely
// being set up (see the header).
bool TransferEngine::State::hold_burst(Clock::time_point now)
{
    if (in_curl == 0 && waiting && waiting->starting_pool && waiting->starting_pool->work_waiting()) {
        if (burst_since == Clock::time_point())
            burst_since = now;
        if (now - burst_since < longest_burst_wait)
            return true;
    }
    burst_since = Clock::time_point();
    return false;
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

// curl's callbacks, inside curl on the driving thread. Neither may return -1: curl would then give
// up the whole multi handle. A socket that cannot be watched fails its own transfer instead, once
// curl has returned.
int TransferEngine::State::on_socket(CURL* easy, curl_socket_t socket, int what, void* user, void* place)
{
    using Poller = platform::ReadinessPoller;
    auto& state = *static_cast<State*>(user);
    // The socket's place in the poller rides in curl's pointer for the socket, off by one so that
    // null means none yet.
    Poller::Watch watch = place ? Poller::Watch(reinterpret_cast<std::uintptr_t>(place) - 1) : Poller::unwatched;
    auto const native = platform::NativeSocket(socket);
    if (what == CURL_POLL_REMOVE) {
        state.poller->forget(native, watch); // curl drops its pointer for the socket itself
        return 0;
    }
    unsigned interest = 0;
    if (what & CURL_POLL_IN)
        interest |= Poller::Readable;
    if (what & CURL_POLL_OUT)
        interest |= Poller::Writable;
    bool watched = false;
    try {
        fault::pass(fault::Point::SocketWatch);
        watched = state.poller->watch(native, interest, watch).ok();
    } catch (std::bad_alloc const&) {}
    if (watched) {
        if (!place)
            curl_multi_assign(state.multi, socket, reinterpret_cast<void*>(std::uintptr_t(watch) + 1));
        return 0;
    }
    void* owner = nullptr;
    if (easy)
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
    if (auto* const transfer = static_cast<IoTransfer*>(owner); transfer && !transfer->m_unwatchable) {
        transfer->m_unwatchable = true;
        transfer->m_next_unwatchable = state.unwatchable;
        state.unwatchable = transfer;
    }
    return 0;
}

void TransferEngine::State::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(multi, socket, events, &running);
    while (IoTransfer* const transfer = unwatchable) {
        transfer->m_out_of_memory = true;
        finish(transfer, CURLE_OUT_OF_MEMORY); // unlinks it
    }
}

// A socket that curl closed since the wait is no longer curl's, and curl ignores it; none is opened
// before these run in a turn, so a number cannot stand for another socket yet.
void TransferEngine::State::act_on_ready()
{
    std::size_t const count = ready_count;
    ready_count = 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto const& found = ready[i];
        int events = 0;
        if (found.readable)
            events |= CURL_CSELECT_IN;
        if (found.writable)
            events |= CURL_CSELECT_OUT;
        if (found.failed)
            events |= CURL_CSELECT_ERR;
        act(curl_socket_t(found.socket), events);
    }
}

// curl's timers are read from curl each time rather than kept from CURLMOPT_TIMERFUNCTION: curl
// tells that callback only of a change of its earliest timer, and gives milliseconds cut short, so
// a timer looked at a little before it is due would never be told again.
void TransferEngine::State::act_on_timer()
{
    long due_in = -1;
    curl_multi_timeout(multi, &due_in);
    if (due_in == 0)
        act(CURL_SOCKET_TIMEOUT, 0);
}

void TransferEngine::State::collect_done()
{
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        void* owner = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        finish(static_cast<IoTransfer*>(owner), message->data.result);
    }
}

// One turn of the engine: takes what arrived, hands curl the sockets found ready and its due
// timers (a transfer just added is due at once, and connects in this turn), finishes what ended,
// and waits until something happens or a time limit is due. Nothing that fails here may end the
// driving: each step fails its own transfer, and this is the last guard for anything else.
void TransferEngine::State::turn()
{
    try {
        auto now = Clock::now();
        take_arrivals(now);
        take_signals(now);
        holding_burst = hold_burst(now);
        if (!holding_burst)
            admit(now);
        act_on_ready();
        act_on_timer();
        collect_done();
        now = Clock::now();
        if (!holding_burst)
            admit(now); // in place of those that ended; curl starts them on the next turn at once
        if (now >= next_check)
            check_limits(now);
        deliver_again();
    } catch (...) {}
}

// Waits until a socket is ready, a transfer is started or signalled, curl's own timer or a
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
            else if (holding_burst)
                wait = std::min(wait, 1L); // the pool's queue is looked at again soon
            sleeping = wait > 0;
        }
        ready_count = poller->wait(ready, int(wait));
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
