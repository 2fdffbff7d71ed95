#include "ncsim/finite_times.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tpgsim::sim {
namespace {

// An infinite or undefined time stops the run as an alarm naming the block, before the
// sinks after the guard see it; finite times pass.
TEST(FiniteTimesTest, AnEndlessTimeIsAnAlarmBeforeLaterSinksSeeIt) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  FiniteTimes guard("P1");
  BlockRecord fine;
  fine.line = 3;
  fine.time = 1.5;
  EXPECT_NO_THROW(guard.OnBlock(fine));
  for (const double bad : {inf, -inf, nan}) {
    BlockRecord block = fine;
    block.line = 7;
    block.main = bad;
    try {
      guard.OnBlock(block);
      ADD_FAILURE() << bad;
    } catch (const EndlessTime& e) {
      EXPECT_EQ(e.alarm().severity, Severity::kAlarm);
      EXPECT_EQ(e.alarm().Describe(),
                "P1, line 7: the machining time is no longer a finite number (a coordinate or a "
                "machine value out of range)");
    }
    ToolStretch stretch;
    stretch.cutting = bad;
    EXPECT_THROW(guard.OnToolEnds(stretch), EndlessTime);
    Totals totals;
    totals.idle = bad;
    EXPECT_THROW(guard.OnEnd(totals), EndlessTime);
  }
}

}  // namespace
}  // namespace tpgsim::sim
