// QVLT_FAULTS: what it arms, and the line that refuses an item, in qvlt-invoke as it starts.

#include "shell/fault_arming.h"

#include "base/fault_points.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qvlt;

namespace {

// Reads the count stored for a point in fault::detail::armed, the value each case compares after
// arming.
int armed(fault::Point point) { return fault::detail::armed[std::size_t(point)].load(); }

} // namespace

TEST(FaultArming, ArmsEachCountAndRefusesTheFirstItemWithNone)
{
    constexpr int forever = std::numeric_limits<int>::max();
    struct Case {
        char const* why;
        char const* setting;
        std::optional<std::string> refusal;
        int sink_delivery; // what SinkDelivery is armed for afterwards
        int call_reply;
    };
    // A count too large for an int arms the point with INT_MAX, which the cases call forever. A
    // refused item leaves its own point at 0, but items before it stay armed: CallReply:2 is armed
    // before the refused ` 1`.
    Case const cases[] = {
        {"a count", "SinkDelivery:3", std::nullopt, 3, 0},
        {"no count is 1", "SinkDelivery", std::nullopt, 1, 0},
        {"two points", "CallReply:2,SinkDelivery:1", std::nullopt, 1, 2},
        {"a count past an int arms for good", "SinkDelivery:99999999999", std::nullopt, forever, 0},
        {"letters", "SinkDelivery:x", "QVLT_FAULTS gives `SinkDelivery` the count `x`; a count is a whole number from 1", 0, 0},
        {"zero", "SinkDelivery:0", "QVLT_FAULTS gives `SinkDelivery` the count `0`; a count is a whole number from 1", 0, 0},
        {"nothing after the colon",
         "SinkDelivery:", "QVLT_FAULTS gives `SinkDelivery` the count ``; a count is a whole number from 1", 0, 0},
        {"digits then letters", "SinkDelivery:2x",
         "QVLT_FAULTS gives `SinkDelivery` the count `2x`; a count is a whole number from 1", 0, 0},
        {"a sign", "SinkDelivery:-1", "QVLT_FAULTS gives `SinkDelivery` the count `-1`; a count is a whole number from 1", 0, 0},
        {"the items before a refused one are armed", "CallReply:2,SinkDelivery: 1",
         "QVLT_FAULTS gives `SinkDelivery` the count ` 1`; a count is a whole number from 1", 0, 2},
        {"an unknown name", "CallReply,Nowhere:1", "QVLT_FAULTS names no fault point `Nowhere`", 0, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts with nothing armed, so counts from the previous case cannot leak into
        // its checks.
        fault::disarm_all();
        // Success gives an empty optional; a refusal gives the line that names the bad item.
        EXPECT_EQ(arm_fault_points(c.setting), c.refusal);
        EXPECT_EQ(armed(fault::Point::SinkDelivery), c.sink_delivery);
        EXPECT_EQ(armed(fault::Point::CallReply), c.call_reply);
    }
    // Disarms again so that later tests in the same process run with no fault armed.
    fault::disarm_all();
}

TEST(FaultArming, QvltInvokeEndsWithTheRefusal)
{
    // The built qvlt-invoke runs as a separate process, with QVLT_FAULTS set through env so that
    // only the child sees the setting.
    std::string const tool = std::string(QVLT_BUILD_DIR) + "/src/shell/qvlt-invoke";
    struct Case {
        char const* setting;
        char const* line;
    };
    Case const cases[] = {
        {"SinkDelivery:x", "qvlt-invoke: QVLT_FAULTS gives `SinkDelivery` the count `x`; a count is a whole number from 1\n"},
        {"Nowhere", "qvlt-invoke: QVLT_FAULTS names no fault point `Nowhere`\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.setting);
        auto const result = platform::real_system().run_captured(
            {"/usr/bin/env", std::string("QVLT_FAULTS=") + c.setting, tool, "get_app_version", "{}"});
        ASSERT_TRUE(result) << result.error_text();
        // A refused setting ends the tool with status 2, the refusal on stderr prefixed by the
        // tool's name, and no reply on stdout.
        EXPECT_EQ(result->status.code, 2);
        EXPECT_EQ(result->err, c.line);
        EXPECT_EQ(result->out, "");
    }
}
