#include "base/fault_points.h"
#include "commands/command.h"
#include "commands/json_release.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

namespace qvlt {

struct Reply::Slot {
    Sink sink;
    Outcome outcome = Outcome::Error;
    // The answer's text: `text`, or `*constant` when it is one of the texts made in advance.
    std::string text;
    std::string const* constant = nullptr;
    bool kept_before = false; // an answer that fails again goes back first, ahead of those kept after it
    std::shared_ptr<Slot> next; // in the list of kept answers
};

namespace {

// Both made before main runs: answering with them must not need memory.
std::string const out_of_memory{"command failed: out of memory"};
std::string const dropped{"command was dropped without an answer"};

// The kept answers, oldest first.
std::mutex kept_lock;
std::shared_ptr<Reply::Slot> kept_first;
Reply::Slot* kept_last = nullptr;
std::atomic<bool> any_kept{false};
// Counts every answer kept, so that the one delivering can tell that an answer came back while it
// was handed on (a hop to another thread that failed there).
std::atomic<unsigned long> times_kept{0};
// Held by the one thread that delivers kept answers, so that they leave in order.
std::mutex delivering;

void keep(std::shared_ptr<Reply::Slot> slot) noexcept
{
    std::lock_guard guard(kept_lock);
    auto* const kept = slot.get();
    if (kept->kept_before) {
        kept->next = std::move(kept_first);
        kept_first = std::move(slot);
        if (!kept_last)
            kept_last = kept;
    } else {
        kept->kept_before = true;
        kept->next = nullptr;
        (kept_last ? kept_last->next : kept_first) = std::move(slot);
        kept_last = kept;
    }
    times_kept.fetch_add(1, std::memory_order_release);
    any_kept.store(true, std::memory_order_release);
}

} // namespace

std::string const& out_of_memory_text() { return out_of_memory; }

Reply::Answer& Reply::Answer::operator=(Answer&& other) noexcept
{
    if (this != &other) {
        if (m_slot)
            keep(std::move(m_slot));
        m_slot = std::move(other.m_slot);
    }
    return *this;
}

Reply::Answer::~Answer()
{
    if (m_slot)
        keep(std::move(m_slot));
}

Reply::Outcome Reply::Answer::outcome() const noexcept { return m_slot ? m_slot->outcome : Outcome::Error; }

std::string_view Reply::Answer::text() const noexcept
{
    if (!m_slot)
        return {};
    return m_slot->constant ? std::string_view(*m_slot->constant) : std::string_view(m_slot->text);
}

void Reply::Answer::delivered() noexcept { m_slot.reset(); }

Reply::Reply(Sink sink) : m_slot(std::make_shared<Slot>()) { m_slot->sink = std::move(sink); }

Reply::Reply(Reply&& other) noexcept = default;

Reply& Reply::operator=(Reply&& other) noexcept
{
    if (this != &other) {
        deliver(Outcome::Error, {}, &dropped);
        m_slot = std::move(other.m_slot);
    }
    return *this;
}

Reply::~Reply() { deliver(Outcome::Error, {}, &dropped); }

void Reply::resolve(BodyValue value) noexcept
{
    std::string text;
    try {
        if (auto* tree = std::get_if<Json>(&value)) {
            ReleasedAtEnd release(*tree); // before the answer leaves: its memory may be what the sink needs
            if (!m_slot)
                return;
            fault::pass(fault::Point::AnswerText);
            text = to_text(*tree);
        } else {
            if (!m_slot)
                return;
            fault::pass(fault::Point::AnswerText);
            text = std::move(std::get_if<JsonText>(&value)->text);
        }
    } catch (std::bad_alloc const&) {
        return reject_out_of_memory();
    }
    deliver(Outcome::Ok, std::move(text), nullptr);
}

void Reply::reject(std::string text) noexcept
{
    if (!m_slot)
        return;
    try {
        // Where the text is taken: a reject that copied its text would allocate here.
        fault::pass(fault::Point::AnswerText);
    } catch (std::bad_alloc const&) {
        return reject_out_of_memory();
    }
    deliver(Outcome::Error, std::move(text), nullptr);
}

void Reply::reject_out_of_memory() noexcept { deliver(Outcome::OutOfMemory, {}, &out_of_memory); }

// Calls the sink with its answer. False when the sink ran out of memory and delivered nothing: the
// answer is kept then. A sink that fails in any other way has nothing a retry could mend: its
// answer counts as delivered. `slot` is the caller's own reference, which keeps the sink alive
// while it runs even when the answer it was given is delivered meanwhile on another thread.
bool Reply::hand_over(std::shared_ptr<Slot> const& slot) noexcept
{
    Answer answer(slot);
    try {
        slot->sink(answer);
    } catch (std::bad_alloc const&) {
        return false; // `answer` keeps itself as it goes
    } catch (...) {}
    answer.delivered(); // unless the sink moved it on, whose new owner decides
    return true;
}

void Reply::deliver(Outcome outcome, std::string text, std::string const* constant) noexcept
{
    auto slot = std::move(m_slot);
    if (!slot || !slot->sink)
        return;
    slot->outcome = outcome;
    slot->text = std::move(text);
    slot->constant = constant;
    if (hand_over(slot))
        deliver_kept_answers(); // this answer found memory: those kept before it may find it too
}

void deliver_kept_answers() noexcept
{
    if (!any_kept.load(std::memory_order_acquire))
        return;
    std::unique_lock turn(delivering, std::try_to_lock);
    if (!turn)
        return; // another thread is delivering them, and takes the ones kept meanwhile too
    while (true) {
        std::shared_ptr<Reply::Slot> slot;
        {
            std::lock_guard guard(kept_lock);
            if (!kept_first) {
                any_kept.store(false, std::memory_order_release);
                return;
            }
            slot = std::move(kept_first);
            kept_first = std::move(slot->next);
            if (!kept_first)
                kept_last = nullptr;
        }
        auto const kept_so_far = times_kept.load(std::memory_order_acquire);
        if (!Reply::hand_over(slot) || times_kept.load(std::memory_order_acquire) != kept_so_far)
            return; // it failed again, and stays first
    }
}

bool answers_kept() noexcept { return any_kept.load(std::memory_order_acquire); }

} // namespace qvlt
