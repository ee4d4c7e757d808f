#include "http/transfer_engine.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qvlt::http {

namespace {

enum class Command { Add, Resume, Stop };

struct Order {
    Command command;
    std::uint64_t id;
    IoTransfer* transfer; // only for Add
};

} // namespace

struct TransferEngine::State {
    CURLM* multi = nullptr;
    std::mutex lock;
    std::vector<Order> orders;
    std::uint64_t next_id = 1;
    bool thread_started = false;

    // I/O thread only.
    std::unordered_map<std::uint64_t, IoTransfer*> active;
    Clock::time_point next_check = Clock::time_point::max();

    void loop();
    void take_orders();
    void finish(IoTransfer* transfer, CURLcode code);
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

Result<void> TransferEngine::start(IoTransfer& transfer)
{
    std::lock_guard guard(m_state->lock);
    if (!m_state->thread_started) {
        try {
            std::thread([state = m_state] { state->loop(); }).detach();
        } catch (std::system_error const& refused) {
            return fail("command failed to start: " + refused.code().message());
        }
        m_state->thread_started = true;
    }
    transfer.id = m_state->next_id++;
    m_state->orders.push_back({Command::Add, transfer.id, &transfer});
    curl_multi_wakeup(m_state->multi);
    return {};
}

void TransferEngine::resume_receiving(std::uint64_t id)
{
    std::lock_guard guard(m_state->lock);
    m_state->orders.push_back({Command::Resume, id, nullptr});
    curl_multi_wakeup(m_state->multi);
}

void TransferEngine::stop(std::uint64_t id)
{
    std::lock_guard guard(m_state->lock);
    m_state->orders.push_back({Command::Stop, id, nullptr});
    curl_multi_wakeup(m_state->multi);
}

void TransferEngine::State::finish(IoTransfer* transfer, CURLcode code)
{
    curl_multi_remove_handle(multi, transfer->easy);
    active.erase(transfer->id);
    transfer->finished(code); // last use: the owner may free it from here on
}

void TransferEngine::State::take_orders()
{
    std::vector<Order> taken;
    {
        std::lock_guard guard(lock);
        taken.swap(orders);
    }
    auto const now = Clock::now();
    for (auto const& order : taken) {
        if (order.command == Command::Add) {
            IoTransfer* transfer = order.transfer;
            curl_easy_setopt(transfer->easy, CURLOPT_PRIVATE, static_cast<void*>(transfer));
            if (CURLMcode const added = curl_multi_add_handle(multi, transfer->easy); added != CURLM_OK) {
                transfer->finished(added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT);
                continue;
            }
            active.emplace(transfer->id, transfer);
            if (!transfer->check_limits(now, next_check))
                finish(transfer, CURLE_ABORTED_BY_CALLBACK);
            continue;
        }
        auto found = active.find(order.id);
        if (found == active.end())
            continue; // finished meanwhile
        IoTransfer* transfer = found->second;
        if (order.command == Command::Stop) {
            finish(transfer, CURLE_ABORTED_BY_CALLBACK);
        } else {
            transfer->resuming(now);
            // May hand held bytes to the transfer's callbacks at once, which may pause it again.
            curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
        }
    }
}

void TransferEngine::State::check_limits(Clock::time_point now)
{
    next_check = Clock::time_point::max();
    std::vector<IoTransfer*> expired;
    for (auto const& [id, transfer] : active)
        if (!transfer->check_limits(now, next_check))
            expired.push_back(transfer);
    for (auto* transfer : expired)
        finish(transfer, CURLE_ABORTED_BY_CALLBACK);
}

void TransferEngine::State::loop()
{
    while (true) {
        take_orders();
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
        auto const now = Clock::now();
        if (now >= next_check)
            check_limits(now);

        long curl_wait = -1;
        curl_multi_timeout(multi, &curl_wait);
        long wait = curl_wait < 0 ? 1000 : std::min(curl_wait, 1000L);
        if (next_check != Clock::time_point::max()) {
            auto const until = std::chrono::ceil<std::chrono::milliseconds>(next_check - Clock::now()).count();
            wait = std::clamp<long>(long(until), 0, wait);
        }
        curl_multi_poll(multi, nullptr, 0, int(wait), nullptr);
    }
}

} // namespace qvlt::http
