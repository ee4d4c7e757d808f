#include "base/fault_points.h"
#include "commands/command.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

namespace qvlt {

struct Reply::Slot {
    Sink sink;
    // The kept answer: `text`, or `*constant` when it is one of the texts made in advance.
    bool ok = false;
    std::string text;
    std::string const* constant = nullptr;
    Slot* next = nullptr;
};

namespace {

// Both made before main runs: answering with them must not need memory.
std::string const out_of_memory{"command failed: out of memory"};
std::string const dropped{"command was dropped without an answer"};

// The kept answers, oldest first. A slot in the list is owned by it.
std::mutex kept_lock;
Reply::Slot* kept_first = nullptr;
Reply::Slot* kept_last = nullptr;
std::atomic<bool> any_kept{false};
// Held by the one thread that delivers kept answers, so that they leave in order.
std::mutex delivering;

void keep(std::unique_ptr<Reply::Slot> slot, bool first) noexcept
{
    std::lock_guard guard(kept_lock);
    auto* const kept = slot.release();
    if (first) {
        kept->next = kept_first;
        kept_first = kept;
        if (!kept_last)
            kept_last = kept;
    } else {
        kept->next = nullptr;
        (kept_last ? kept_last->next : kept_first) = kept;
        kept_last = kept;
    }
    any_kept.store(true, std::memory_order_release);
}

// False when the sink ran out of memory and delivered nothing. A sink that fails in any other way
// has nothing a retry could mend: its answer counts as delivered, as it always has.
bool try_deliver(Reply::Slot& slot, bool ok, std::string const& text) noexcept
{
    try {
        slot.sink(ok, text);
    } catch (std::bad_alloc const&) {
        return false;
    } catch (...) {}
    return true;
}

} // namespace

std::string const& out_of_memory_text() { return out_of_memory; }

Reply::Reply(Sink sink) : m_slot(std::make_unique<Slot>()) { m_slot->sink = std::move(sink); }

Reply::Reply(Reply&& other) noexcept = default;

Reply& Reply::operator=(Reply&& other) noexcept
{
    if (this != &other) {
        reject_with_constant(dropped);
        m_slot = std::move(other.m_slot);
    }
    return *this;
}

Reply::~Reply() { reject_with_constant(dropped); }

void Reply::resolve(Json const& value)
{
    if (!m_slot)
        return;
    std::string text;
    try {
        fault::pass(fault::Point::AnswerText);
        if (auto const* written = written_text(value))
            text = *written;
        else
            text = to_text(value);
    } catch (std::bad_alloc const&) {
        return reject_out_of_memory();
    }
    deliver(true, std::move(text), nullptr);
}

void Reply::reject(std::string text)
{
    if (!m_slot)
        return;
    try {
        // Where the text is taken: a reject that copied its text would allocate here.
        fault::pass(fault::Point::AnswerText);
    } catch (std::bad_alloc const&) {
        return reject_out_of_memory();
    }
    deliver(false, std::move(text), nullptr);
}

void Reply::reject_with_constant(std::string const& text) noexcept { deliver(false, {}, &text); }

void Reply::deliver(bool ok, std::string text, std::string const* constant) noexcept
{
    auto slot = std::move(m_slot);
    if (!slot || !slot->sink)
        return;
    if (!try_deliver(*slot, ok, constant ? *constant : text)) {
        slot->ok = ok;
        slot->text = std::move(text);
        slot->constant = constant;
        keep(std::move(slot), false);
        return;
    }
    slot.reset();
    // This answer found memory: those kept before it may find it too.
    deliver_kept_answers();
}

void deliver_kept_answers() noexcept
{
    if (!any_kept.load(std::memory_order_acquire))
        return;
    std::unique_lock turn(delivering, std::try_to_lock);
    if (!turn)
        return; // another thread is delivering them, and takes the ones kept meanwhile too
    while (true) {
        std::unique_ptr<Reply::Slot> slot;
        {
            std::lock_guard guard(kept_lock);
            if (!kept_first) {
                any_kept.store(false, std::memory_order_release);
                return;
            }
            slot.reset(kept_first);
            kept_first = kept_first->next;
            if (!kept_first)
                kept_last = nullptr;
        }
        if (!try_deliver(*slot, slot->ok, slot->constant ? *slot->constant : slot->text)) {
            keep(std::move(slot), true);
            return;
        }
    }
}

bool answers_kept() noexcept { return any_kept.load(std::memory_order_acquire); }

} // namespace qvlt
