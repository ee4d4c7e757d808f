#pragma once
// Places on a call's road where the tests make an allocation fail on demand. Out of memory is
// otherwise a matter of timing (which allocation runs out first), so the tests arm a point and the
// code under test passes through it: an armed point throws std::bad_alloc exactly as a failed
// allocation at that place would. Unarmed, a pass costs one relaxed atomic load.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qvlt::fault {

enum class Point : std::size_t {
    EngineIntake, // the I/O thread taking a transfer order
    RequestSetup, // a request's handle and headers being set up
    AddressLookup, // curl starting its resolver for a hop (an address's too), on the I/O thread
    ArgumentReading, // the dispatcher reading a call's arguments
    AnswerText, // the answer's text being built
    SinkDelivery, // the first delivery of an answer to its sink (output line, bridge string)
    TemporaryFileSweep, // Windows: each name of the sweep of temporary files before a private write
    TaskStart, // the frame of an asynchronous call's task being allocated on its worker
    CallReply, // the program's bridge making a page call's Reply
    SocketWatch, // the I/O thread watching a transfer's socket for readiness
    Count,
};

// The point's name, its enumerator's ("SinkDelivery"), as QVLT_FAULTS of qvlt-invoke names it.
std::string_view name_of(Point point);

// The point of that name, compared byte for byte; none for any other text.
std::optional<Point> point_named(std::string_view name);

namespace detail {
inline std::atomic<int> armed[std::size_t(Point::Count)];
void throw_out_of_memory();
} // namespace detail

// The next `times` passes through `point` (from any thread) throw std::bad_alloc.
inline void arm(Point point, int times = 1) { detail::armed[std::size_t(point)].store(times); }

inline void disarm_all()
{
    for (auto& count : detail::armed)
        count.store(0);
}

inline void pass(Point point)
{
    auto& count = detail::armed[std::size_t(point)];
    if (count.load(std::memory_order_relaxed) > 0 && count.fetch_sub(1) > 0)
        detail::throw_out_of_memory();
}

} // namespace qvlt::fault
