#include "base/fault_points.h"

#include <iterator>
#include <new>

namespace qvlt::fault {

namespace {

// By the points' order in the enumeration.
constexpr std::string_view names[] = {"EngineIntake", "RequestSetup",       "AddressLookup", "ArgumentReading", "AnswerText",
                                      "SinkDelivery", "TemporaryFileSweep", "TaskStart",     "CallReply",       "SocketWatch"};
static_assert(std::size(names) == std::size_t(Point::Count), "every fault point has one name");

} // namespace

std::string_view name_of(Point point) { return names[std::size_t(point)]; }

std::optional<Point> point_named(std::string_view name)
{
    for (std::size_t index = 0; index < std::size(names); ++index)
        if (names[index] == name)
            return Point(index);
    return std::nullopt;
}

namespace detail {

// Out of line, so that an armed point's throw is a call in the caller and not inlined code.
void throw_out_of_memory() { throw std::bad_alloc(); }

} // namespace detail

} // namespace qvlt::fault
