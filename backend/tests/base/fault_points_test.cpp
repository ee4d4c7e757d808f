/*
 * Tests the two lookups between fault points and their names: point_named from text and name_of
 * from a point. The first test pins exact, case-sensitive, whole-text matching on a table of
 * cases. The second walks every index below Point::Count and checks that each name is non-empty,
 * distinct and leads back to its point.
 */
#include "base/fault_points.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

using namespace qvlt;

TEST(FaultPoints, EachNameFindsItsOwnPointAndNoOtherTextFindsOne)
{
    struct Case {
        char const* why;
        std::string name;
        std::optional<fault::Point> point;
    };
    // The first ten rows pair a point with its exact name; the last five are near misses that must
    // find nothing, including "Count" and the empty text.
    Case const cases[] = {
        {"the tests of qvlt-invoke arm this one by name", "SinkDelivery", fault::Point::SinkDelivery},
        {"and this one", "ArgumentReading", fault::Point::ArgumentReading},
        {"and this one", "AnswerText", fault::Point::AnswerText},
        {"the I/O thread's point", "EngineIntake", fault::Point::EngineIntake},
        {"a request's set-up", "RequestSetup", fault::Point::RequestSetup},
        {"curl's resolver starting", "AddressLookup", fault::Point::AddressLookup},
        {"the Windows sweep of temporary files", "TemporaryFileSweep", fault::Point::TemporaryFileSweep},
        {"an asynchronous call's task starting", "TaskStart", fault::Point::TaskStart},
        {"the program's bridge making a call's Reply", "CallReply", fault::Point::CallReply},
        {"the I/O thread watching a transfer's socket", "SocketWatch", fault::Point::SocketWatch},
        {"letter case counts", "sinkdelivery", std::nullopt},
        {"a blank around the name is not ignored", " SinkDelivery", std::nullopt},
        {"a prefix of a name", "Sink", std::nullopt},
        {"the enumeration's end is no point", "Count", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(fault::point_named(c.name), c.point);
    }
}

TEST(FaultPoints, EveryPointHasAnOwnNameThatLeadsBackToIt)
{
    std::set<std::string_view> seen;
    // The loop takes the points to be numbered 0 up to Count - 1, each index cast straight to a
    // Point.
    for (std::size_t index = 0; index < std::size_t(fault::Point::Count); ++index) {
        auto const point = fault::Point(index);
        auto const name = fault::name_of(point);
        SCOPED_TRACE(std::string(name));
        EXPECT_FALSE(name.empty());
        // insert's second member is false on a repeat, so when two points share a name, the later
        // one fails here.
        EXPECT_TRUE(seen.insert(name).second) << "two points share the name";
        EXPECT_EQ(fault::point_named(name), point);
    }
}
