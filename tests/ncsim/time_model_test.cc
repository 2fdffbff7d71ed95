// The limits of a control as machine keys, each worked out by hand: the rapid path cap,
// per-axis cutting feeds, the arc speed cap apart from the tangential acceleration, corner
// blends held by the blocks' lengths, jerk, the block-processing rate, settle time,
// spindle commands and tool changes, the overrides, and the totals by kind.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "ncsim/machine.h"
#include "ncsim/motion_planner.h"
#include "ncsim/nc_interpreter.h"

namespace tpgsim::sim {
namespace {

// Every axis 100 mm/s and 1000 mm/s², a feed limit of 100 mm/s, a 2 s tool change, a
// spindle ramp of 1000 rpm/s; `keys` adds machine-file lines of dotted keys
// ("rapid.max = 6000").
Machine Hand(const std::string& keys = {}) {
  Machine m = ParseMachine(keys, "hand.toml");
  m.rapid = {6000, 6000, 6000};
  m.accel = {1000, 1000, 1000};
  m.max_feed = 6000;
  m.spindle_ramp = 1000;
  if (keys.find("tool_change.time") == std::string::npos) m.tool_change_time = 2;
  return m;
}

struct Blocks : SimulationSink {
  void OnBlock(const BlockRecord& r) override { records.push_back(r); }
  std::vector<BlockRecord> records;
};

struct Timed {
  Timed(const std::string& program, const Machine& machine, SimulationOptions options = {}) {
    std::istringstream in(program);
    MemoryProgramSource none;
    result = Simulate(in, "P", none, machine, &blocks, options);
  }
  double Total() const { return result.totals.main + result.totals.idle; }
  Blocks blocks;
  Simulation result;
};

// Rest to rest at v with acceleration a over length l.
double RestToRest(double l, double v, double a) { return l / v + v / a; }

TEST(TimeModelTest, RapidPathCapHoldsADiagonal) {
  const double l = 100 * std::sqrt(2.0);
  const double a = 1000 * std::sqrt(2.0);  // each axis carries 1/sqrt2 of the path
  const Timed free("G0 X100 Y100\nM30\n", Hand());
  EXPECT_NEAR(free.Total(), RestToRest(l, 100 * std::sqrt(2.0), a), 1e-9);
  const Timed capped("G0 X100 Y100\nM30\n", Hand("rapid.max = 6000"));
  EXPECT_NEAR(capped.Total(), RestToRest(l, 100, a), 1e-9);
  EXPECT_NEAR(capped.Total(), 1.4849242, 1e-6);
}

TEST(TimeModelTest, AxisFeedLimitsCuttingButNotRapids) {
  const Machine m = Hand("axes.X.feed = 3000");
  EXPECT_NEAR(Timed("G1 X100 F6000\nM30\n", m).Total(), RestToRest(100, 50, 1000), 1e-9);
  EXPECT_NEAR(Timed("G0 X100\nM30\n", m).Total(), RestToRest(100, 100, 1000), 1e-9);
  // A diagonal: X carries 1/sqrt2 of the path speed, so the path may run at 50·sqrt2.
  EXPECT_NEAR(Timed("G1 X100 Y100 F6000\nM30\n", m).Total(),
              RestToRest(100 * std::sqrt(2.0), 50 * std::sqrt(2.0), 1000 * std::sqrt(2.0)), 1e-9);
}

TEST(TimeModelTest, ArcSpeedCapApartFromItsTangentialAcceleration) {
  // A full circle of radius 10 after an exact stop: the cap sqrt(0.866·1000·10) = 93.06
  // mm/s with the whole acceleration, the speed changes with half of it.
  const std::string program = "G61\nG0 X10\nG3 X10 I-10 F6000\nM30\n";
  const Timed run(program, Hand("path.arc_accel_factor = 0.5\npath.arc_speed_factor = 1"));
  ASSERT_EQ(run.blocks.records.size(), 2u);
  const double v = std::sqrt(0.866 * 1000 * 10);
  EXPECT_NEAR(run.blocks.records[1].time, RestToRest(20 * std::numbers::pi, v, 500), 1e-9);
  EXPECT_NEAR(run.blocks.records[1].v_peak, v, 1e-9);
  // Without arc_speed_factor the cap follows the tangential factor, as before.
  const Timed old(program, Hand("path.arc_accel_factor = 0.5"));
  const double v_old = std::sqrt(0.866 * 500 * 10);
  EXPECT_NEAR(old.blocks.records[1].time, RestToRest(20 * std::numbers::pi, v_old, 500), 1e-9);
}

TEST(TimeModelTest, CornerBlendUsesAtMostAShareOfEachBlock) {
  Segment a;
  a.dir_out = {1, 0, 0};
  a.nominal = 100;
  a.accel = 1000;
  a.length = 1;
  Segment b = a;
  b.dir_in = {0, 1, 0};
  PlannerSettings settings;
  // 90°: s = cos 45°; within 1 mm of the corner the arc could have radius 1·s/(1−s) = 2.41
  // mm, but touching each block at R·tan 45° = R it may use only half of 1 mm.
  settings.blend_length_share = 0.5;
  EXPECT_NEAR(CornerSpeed(a, b, 1.0, settings), std::sqrt(1000 * 0.5), 1e-9);
  settings.blend_normal_factor = 0.5;
  EXPECT_NEAR(CornerSpeed(a, b, 1.0, settings), std::sqrt(500 * 0.5), 1e-9);
  // Long blocks: the tolerance holds the corner again.
  a.length = b.length = 100;
  const double s = std::sqrt(0.5);
  EXPECT_NEAR(CornerSpeed(a, b, 0.02, settings), std::sqrt(500 * 0.02 * s / (1 - s)), 1e-9);
  // End to end: two 1 mm feeds round a square corner under G64 P1.
  const Timed run("G64 P1\nG1 X1 F6000\nY1\nM30\n", Hand("path.blend_length_share = 0.5"));
  ASSERT_EQ(run.blocks.records.size(), 2u);
  EXPECT_NEAR(run.blocks.records[0].v_out, std::sqrt(1000 * 0.5), 1e-9);
}

TEST(TimeModelTest, BlendArcShortensThePath) {
  Segment a;
  a.dir_out = {1, 0, 0};
  a.nominal = 100;
  a.accel = 1000;
  a.length = 100;
  Segment b = a;
  b.dir_in = {0, 1, 0};
  PlannerSettings settings;
  settings.blend_normal_factor = 0.866;
  settings.blend_length_share = 0.5;
  // Square corner at 100 mm/s with no tolerance to speak of: the arc is only as large as the
  // speed needs, R = 100²/866 = 11.547 mm; it replaces R·tan 45° = R of each move by R·π/2.
  const double r = 100.0 * 100 / 866;
  EXPECT_NEAR(BlendShortening(a, b, 1000, 100, settings), r * (2 - std::numbers::pi / 2), 1e-9);
  // Within 0.01 mm: R = 0.01·s/(1 − s) = 0.024142 mm.
  const double s = std::sqrt(0.5);
  EXPECT_NEAR(BlendShortening(a, b, 0.01, 100, settings),
              0.01 * s / (1 - s) * (2 - std::numbers::pi / 2), 1e-12);
  // Straight on and at exact stops nothing changes.
  Segment on = a;
  on.dir_in = a.dir_out;
  EXPECT_EQ(BlendShortening(a, on, 1000, 100, settings), 0);
  EXPECT_EQ(BlendShortening(a, b, -1, 100, settings), 0);
  // End to end: two 100 mm moves round a square corner at the cap under G64, rest to rest at
  // 1000 mm/s²: (200 − 4.9562)/100 + 100/1000 s.
  const Timed run("G64\nG1 X100 F6000\nY100\nM30\n",
                  Hand("path.blend_length_share = 0.5\npath.blend_normal_factor = 0.866\n"
                       "path.junction_deviation = 1000\npath.blend_shortens = true"));
  EXPECT_NEAR(run.Total(), (200 - r * (2 - std::numbers::pi / 2)) / 100 + 0.1, 1e-9);
  EXPECT_NEAR(run.Total(), 2.050438, 1e-6);
}

TEST(TimeModelTest, BlendArcsAreMovesOfTheirOwn) {
  // A = 1000 mm/s², f_n = 0.866, k = 0.5 with the rest of the earlier move, arcs at half
  // the acceleration along them, no stop share.
  const std::string keys =
      "path.blend_length_share = 0.5\npath.blend_normal_factor = 0.866\n"
      "path.junction_deviation = 1000\npath.blend_takes_rest = true\n"
      "path.arc_accel_factor = 0.5\npath.blend_arcs = true";
  const double quarter = std::numbers::pi / 2;
  double peak = 0;
  // X10 then Y10: the room is 0.5·10 = 5 mm of each move, R = 5 mm (tan 45° = 1), an arc of
  // 7.854 mm at its cap sqrt(866·5) = 65.803 mm/s between two lines of 5 mm that ramp at
  // 1000 from and to rest.
  const double cap = std::sqrt(866.0 * 5);
  const double line = MoveTime(5, 100, 0, cap, 1000, peak);
  EXPECT_NEAR(peak, std::sqrt(1000.0 * 5 + cap * cap / 2), 1e-9);  // a triangle, 84.646 mm/s
  const Timed square("G64\nG1 X10 F6000\nY10\nM30\n", Hand(keys));
  EXPECT_NEAR(square.Total(), 2 * line + 5 * quarter / cap, 1e-9);
  EXPECT_NEAR(square.Total(), 0.326336, 1e-6);
  // Without a share the arc takes at most half of the later move: the same 5 mm here.
  EXPECT_NEAR(Timed("G64\nG1 X10 F6000\nY10\nM30\n",
                    Hand("path.blend_normal_factor = 0.866\npath.junction_deviation = 1000\n"
                         "path.arc_accel_factor = 0.5\npath.blend_arcs = true"))
                  .Total(),
              square.Total(), 1e-9);
  // The arc's time and length count with the later move.
  ASSERT_EQ(square.blocks.records.size(), 2u);
  EXPECT_NEAR(square.blocks.records[0].length, 5, 1e-9);
  EXPECT_NEAR(square.blocks.records[1].length, 5 + 5 * quarter, 1e-9);
  EXPECT_NEAR(square.blocks.records[1].v_in, cap, 1e-9);
  // X1 then Y10: the arc takes the whole of the first move (R = 1 mm, 1.5708 mm at most
  // sqrt(866) = 29.428 mm/s) and starts from rest at 500 mm/s² along it; the line after it,
  // 9 mm, runs from the cap to rest.
  const double small = std::sqrt(866.0);
  const double arc = MoveTime(quarter, small, 0, small, 500, peak);
  EXPECT_NEAR(arc, small / 500 + (quarter - small * small / 1000) / small, 1e-12);
  const Timed used("G64\nG1 X1 F6000\nY10\nM30\n", Hand(keys));
  EXPECT_NEAR(used.Total(), arc + MoveTime(9, 100, small, 0, 1000, peak), 1e-9);
  EXPECT_NEAR(used.Total(), 0.247625, 1e-6);
  // Under G64 P0.01 the arc stays within 0.01 mm of the corner: R = 0.024142 mm, 4.572 mm/s.
  Segment a;
  a.dir_in = a.dir_out = {1, 0, 0};
  a.nominal = 100;
  a.accel = 1000;
  a.length = 10;
  Segment b = a;
  b.dir_in = b.dir_out = {0, 1, 0};
  b.corner_tolerance = 0.01;
  PlannerSettings settings = PlannerSettings::Of(Hand(keys));
  Segment blend;
  ASSERT_TRUE(BlendArc(a, b, settings, blend));
  const double r = 0.01 * std::sqrt(0.5) / (1 - std::sqrt(0.5));
  EXPECT_NEAR(blend.length, r * quarter, 1e-12);
  EXPECT_NEAR(blend.nominal, std::sqrt(866 * r), 1e-9);
  EXPECT_NEAR(blend.nominal, 4.5724, 1e-4);
  EXPECT_NEAR(blend.accel, 500, 1e-12);
  EXPECT_NEAR(a.length, 10 - r, 1e-12);
  EXPECT_NEAR(b.length, 10 - r, 1e-12);
  // Straight on, at an exact stop and where a rapid meets a feed (when they never blend)
  // there is no arc.
  Segment on = a;
  EXPECT_FALSE(BlendArc(a, on, settings, blend));
  b.corner_tolerance = -1;
  EXPECT_FALSE(BlendArc(a, b, settings, blend));
  b.corner_tolerance = 0.01;
  b.kind = SegmentKind::kRapid;
  settings.rapid_feed_stop = true;
  EXPECT_FALSE(BlendArc(a, b, settings, blend));
  // Off, the same square is planned as before: two 10 mm moves through one corner speed.
  const Timed before("G64\nG1 X10 F6000\nY10\nM30\n",
                     Hand("path.blend_length_share = 0.5\npath.blend_normal_factor = 0.866\n"
                          "path.junction_deviation = 1000\npath.blend_takes_rest = true"));
  EXPECT_NEAR(before.Total(), 2 * MoveTime(10, 100, 0, cap, 1000, peak), 1e-9);
}

TEST(TimeModelTest, JerkGivesAnSCurve) {
  double peak = 0;
  // 50 mm/s is below a²/j = 100: no constant acceleration, each change takes 2·sqrt(50/j).
  const double change = 2 * std::sqrt(50.0 / 10000);
  EXPECT_NEAR(MoveTime(100, 50, 0, 0, 1000, peak, 10000), 2 * change + (100 - 50 * change) / 50,
              1e-12);
  EXPECT_NEAR(MoveTime(100, 50, 0, 0, 1000, peak, 10000), 2.1414214, 1e-6);
  // With a hold: from 0 to 100 at j = 1e5 (a²/j = 10): 100/1000 + 1000/1e5 = 0.11 s.
  EXPECT_NEAR(SpeedChangeTime(100, 1000, 1e5), 0.11, 1e-12);
  // A short block: the peak p with 2·p·sqrt(p/j) = 1 mm, p = (sqrt(j)/2)^(2/3).
  const double p = std::pow(std::sqrt(10000.0) / 2, 2.0 / 3);
  EXPECT_NEAR(MoveTime(1, 100, 0, 0, 1000, peak, 10000), 4 * std::sqrt(p / 10000), 1e-9);
  EXPECT_NEAR(peak, p, 1e-9);
  // Through the interpreter, jerk 0 is the trapezoid.
  EXPECT_NEAR(Timed("G1 X100 F3000\nM30\n", Hand("path.jerk = 10000")).Total(), 2.1414214, 1e-6);
  EXPECT_NEAR(Timed("G1 X100 F3000\nM30\n", Hand()).Total(), RestToRest(100, 50, 1000), 1e-12);
}

TEST(TimeModelTest, MinimumBlockTimeCapsShortBlocks) {
  // Ten 0.1 mm blocks straight on with 10 ms each: at most 10 mm/s, 1 mm rest to rest.
  std::string program = "G64\nG91\n";
  for (int i = 0; i < 10; ++i) program += "G1 X0.1 F6000\n";
  program += "M30\n";
  EXPECT_NEAR(Timed(program, Hand("path.min_block_time = 0.01")).Total(), RestToRest(1, 10, 1000),
              1e-9);
}

TEST(TimeModelTest, SplinesRunAsPiecesPerControlPoint) {
  // Controls on the chord: both curves run along X at an even pace, so the pieces are equal.
  const Machine m = Hand("path.min_block_time = 0.01\npath.spline_pieces = 2");
  // G5.1 has 3 points: 6 pieces of 1/6 mm, each at most 1/6 / 0.01 = 16.667 mm/s; they join
  // straight on, also under G61, which stops only at the curve's end.
  const double quadratic = RestToRest(1, 100.0 / 6, 1000);
  EXPECT_NEAR(quadratic, 0.0766667, 1e-6);
  EXPECT_NEAR(Timed("G5.1 X1 Y0 I0.5 J0 F6000\nM30\n", m).Total(), quadratic, 1e-9);
  EXPECT_NEAR(Timed("G61 G5.1 X1 Y0 I0.5 J0 F6000\nM30\n", m).Total(), quadratic, 1e-9);
  // G5 has 4: 1.5 mm in 8 pieces of 0.1875 mm at 18.75 mm/s, 0.08 + 0.01875 s.
  EXPECT_NEAR(Timed("G5 X1.5 Y0 I0.5 J0 P-0.5 Q0 F6000\nM30\n", m).Total(),
              RestToRest(1.5, 150.0 / 8, 1000), 1e-9);
  // As one move the block time caps 1 mm at 100 mm/s: a triangle peaking at sqrt(1000).
  EXPECT_NEAR(Timed("G5.1 X1 Y0 I0.5 J0 F6000\nM30\n", Hand("path.min_block_time = 0.01")).Total(),
              2 * std::sqrt(1000.0) / 1000, 1e-9);
  // Along a curve the pieces are tangent: without a block time they take what one move does.
  const std::string curve = "G5.1 X10 Y0 I5 J5 F600\nM30\n";
  EXPECT_NEAR(Timed(curve, Hand("path.spline_pieces = 8")).Total(), Timed(curve, Hand()).Total(),
              1e-6);
  const Timed pieces("T1 M6\n" + curve, Hand("path.spline_pieces = 8"));
  EXPECT_EQ(pieces.blocks.records.size(),
            Timed("T1 M6\n" + curve, Hand()).blocks.records.size() + 23);
  // Still one cut of the tool.
  ASSERT_EQ(pieces.result.plan.size(), 1u);
  EXPECT_EQ(pieces.result.plan[0].cuts, 1);
}

TEST(TimeModelTest, RapidsAndFeedsMeetInAStopWhenTheMachineSaysSo) {
  // Straight on, 10 mm each at 100 mm/s: one move of 20 mm, or two from rest to rest.
  EXPECT_NEAR(Timed("G0 X10\nG1 X20 F6000\nM30\n", Hand()).Total(), RestToRest(20, 100, 1000),
              1e-9);
  const Machine m = Hand("path.rapid_feed_stop = true");
  EXPECT_NEAR(Timed("G0 X10\nG1 X20 F6000\nM30\n", m).Total(), 2 * RestToRest(10, 100, 1000), 1e-9);
  // The earlier move stops of its own (as G9: the whole acceleration), the last one under
  // G64 ramps at 500: a triangle peaking at sqrt(500·10).
  const Machine half = Hand("path.rapid_feed_stop = true\npath.stop_accel_factor = 0.5");
  const double last = 2 * std::sqrt(5000.0) / 500;
  EXPECT_NEAR(Timed("G64 G0 X10\nG1 X20 F6000\nM30\n", half).Total(), 0.2 + last, 1e-9);
  EXPECT_NEAR(Timed("G64 G1 X10 F6000\nG0 X20\nM30\n", half).Total(), 0.2 + last, 1e-9);
  // Feeds among themselves still blend.
  EXPECT_NEAR(Timed("G1 X10 F6000\nX20\nM30\n", m).Total(), RestToRest(20, 100, 1000), 1e-9);
}

TEST(TimeModelTest, StraightFeedsWithinTheQToleranceRunAsOneMove) {
  // Two feeds through (0.5, 0.3), 0.3 mm off the line from (0,0) to (1,0): within P 0.5,
  // one move of 1 mm, a triangle peaking at sqrt(1000) mm/s. Apart, their corner of 62°
  // with half of each move for its blend passes at 22 mm/s.
  const std::string zigzag = "G1 X0.5 Y0.3 F6000\nX1 Y0\nM30\n";
  const double one = 2 * std::sqrt(1000.0) / 1000;
  const Machine m = Hand("path.merge_lines = true\npath.blend_length_share = 0.5");
  const Timed merged("T1 M6\nG64 P0.5\n" + zigzag, m);
  EXPECT_NEAR(merged.Total(), 2 + one, 1e-9);  // the tool change takes 2 s
  ASSERT_EQ(merged.result.plan.size(), 1u);
  EXPECT_EQ(merged.result.plan[0].cuts, 2);  // still two blocks that cut
  // Q0 merges none, Q below the offset neither, and G64 without P has no tolerance for it.
  EXPECT_GT(Timed("G64 P0.5 Q0\n" + zigzag, m).Total(), one + 1e-3);
  EXPECT_GT(Timed("G64 P0.5 Q0.2\n" + zigzag, m).Total(), one + 1e-3);
  EXPECT_GT(Timed("G64\n" + zigzag, m).Total(), one + 1e-3);
  EXPECT_GT(Timed("G64 P0.5\n" + zigzag, Hand("path.blend_length_share = 0.5")).Total(),
            one + 1e-3);
  // A hundred lines on one line as a lone G64 move ending in a stop: 20 mm ramping at 500
  // both ways, 0.2 + 0.2 s (0.35 s as moves of their own, only the last one at 500).
  std::string straight = "G64 P0.1\n";
  for (int i = 1; i <= 100; ++i) straight += "G1 X" + std::to_string(0.2 * i) + " F6000\n";
  straight += "M30\n";
  EXPECT_NEAR(
      Timed(straight, Hand("path.merge_lines = true\npath.stop_accel_factor = 0.5")).Total(), 0.4,
      1e-9);
}

TEST(TimeModelTest, SettleTimeAtEveryExactStop) {
  const Machine m = Hand("path.settle_time = 0.05");
  // G61: both moves stop; G64 straight on: only the last one.
  EXPECT_NEAR(Timed("G61 G1 X10 F600\nX20\nM30\n", m).Total(),
              2 * (RestToRest(10, 10, 1000) + 0.05), 1e-9);
  EXPECT_NEAR(Timed("G64 G1 X10 F600\nX20\nM30\n", m).Total(), RestToRest(20, 10, 1000) + 0.05,
              1e-9);
}

TEST(TimeModelTest, BlendedMovesThatEndInAStopKeepAShareOfTheAcceleration) {
  struct Case {
    const char* name;
    const char* program;
    double seconds;
  };
  // A full circle of r 10 at the arc cap sqrt(0.866·1000·10) = 93.059 mm/s.
  const double circle = 2 * std::numbers::pi * 10;
  const double cap = std::sqrt(8660.0);
  const Case cases[] = {
      {"a lone G64 line ramps at 500", "G64 G1 X100 F6000\nM30\n", 1 + 100.0 / 500},
      {"G61 keeps the whole of it", "G61 G1 X100 F6000\nM30\n", 1.1},
      {"a G9 block stops of its own", "G64 G9 G1 X100 F6000\nM30\n", 1.1},
      // The first move blends straight on (up at 1000, 0.1 s over 5 mm), the last brakes at
      // 500 (0.2 s over 10 mm): 0.1 + 0.45 + 0.4 + 0.2.
      {"a move that blends keeps all", "G64 G1 X50 F6000\nX100\nM30\n", 1.15},
      {"both moves round a dwell", "G64 G1 X100 F6000\nG4 F1\nX200\nM30\n", 2 * 1.2 + 1},
      // A spline as an arc: along it 1000·0.5·0.5 (controls on the chord: the straight 100 mm).
      {"a lone G64 spline ramps at 250", "G64 G5.1 X100 Y0 I50 J0 F6000\nM30\n", 1 + 100.0 / 250},
      // Along the arc 1000·0.5·0.5 = 250 mm/s².
      {"a lone G64 circle ramps at 250", "G64 G2 X0 Y0 I10 J0 F6000\nM30\n",
       circle / cap + cap / 250},
  };
  const Machine m = Hand(
      "path.stop_accel_factor = 0.5\npath.arc_accel_factor = 0.5\n"
      "path.arc_speed_factor = 1");
  for (const Case& c : cases) {
    const Timed run(c.program, m);
    ASSERT_FALSE(run.result.alarm) << c.name;
    EXPECT_NEAR(run.Total(), c.seconds, 1e-9) << c.name;
  }
  // The default keeps the whole acceleration.
  EXPECT_NEAR(Timed("G64 G1 X100 F6000\nM30\n", Hand()).Total(), 1.1, 1e-9);
}

TEST(TimeModelTest, TheInitialToleranceHoldsUntilAG64) {
  // Two 100 mm moves round a square corner at 100 mm/s, A = 1000: the blend arc within δ
  // has R = δ·s/(1 − s) with s = cos 45°, passed at sqrt(A·R).
  auto square = [](double tolerance) {
    const double s = std::sqrt(0.5);
    const double vj = std::sqrt(1000 * tolerance * s / (1 - s));
    const double up = 100.0 / 1000, down = (100 - vj) / 1000;
    const double ramps = (100.0 * 100 / 2 + (100.0 * 100 - vj * vj) / 2) / 1000;
    return 2 * (up + down + (100 - ramps) / 100);
  };
  const Machine m = Hand("path.initial_tolerance = 1");
  EXPECT_NEAR(Timed("G1 X100 F6000\nY100\nM30\n", m).Total(), square(1), 1e-9);
  EXPECT_NEAR(square(1), 2.1258728, 1e-6);
  EXPECT_NEAR(Timed("G64 P1 G1 X100 F6000\nY100\nM30\n", m).Total(), square(1), 1e-9);
  // G64 without P: the junction deviation, 0.02 mm.
  EXPECT_NEAR(Timed("G64 G1 X100 F6000\nY100\nM30\n", m).Total(), square(0.02), 1e-9);
  EXPECT_NEAR(Timed("G1 X100 F6000\nY100\nM30\n", Hand()).Total(), square(0.02), 1e-9);
}

TEST(TimeModelTest, SpindleCommandsAndToolChanges) {
  struct Case {
    const char* name;
    const char* keys;
    const char* program;
    double spindle;
    double tool_change;
    double feed;
  };
  const double one = RestToRest(10, 10, 1000);
  const Case cases[] = {
      {"M5 keeps the path by default", "", "G64 G1 X10 F600\nM5\nX20\nM30\n", 0, 0,
       RestToRest(20, 10, 1000)},
      {"M5 stops it with spindle.exact_stop", "spindle.exact_stop = true",
       "G64 G1 X10 F600\nM5\nX20\nM30\n", 0, 0, 2 * one},
      {"M3 waits for its ramp", "", "S1000 M3\nM30\n", 1, 0, 0},
      {"a change with the spindle running", "", "S1000 M3\nT1 M6\nM30\n", 1, 2, 0},
      {"the spindle stops and ramps up again",
       "tool_change.spindle_stop = true\ntool_change.orient = 0.5", "S1000 M3\nT1 M6\nM30\n", 3,
       2.5, 0},
      {"no ramp up without spindle.wait", "tool_change.spindle_stop = true\nspindle.wait = false",
       "S1000 M3\nT1 M6\nM30\n", 1, 2, 0},
      {"a change of 0 s", "tool_change.time = 0", "T1 M6\nM30\n", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Timed run(c.program, Hand(c.keys));
    ASSERT_FALSE(run.result.alarm) << c.name;
    const Totals& t = run.result.totals;
    EXPECT_NEAR(t.spindle, c.spindle, 1e-9) << c.name;
    EXPECT_NEAR(t.tool_change, c.tool_change, 1e-9) << c.name;
    EXPECT_NEAR(t.feed, c.feed, 1e-9) << c.name;
  }
}

TEST(TimeModelTest, OverridesScaleFeedsAndRapidsWithinTheLimits) {
  SimulationOptions half;
  half.feed_override = 50;
  half.rapid_override = 50;
  EXPECT_NEAR(Timed("G1 X10 F600\nM30\n", Hand(), half).Total(), RestToRest(10, 5, 1000), 1e-9);
  EXPECT_NEAR(Timed("G0 X100\nM30\n", Hand(), half).Total(), RestToRest(100, 50, 1000), 1e-9);
  // A spline too (controls on the chord: the straight 10 mm).
  EXPECT_NEAR(Timed("G5.1 X10 Y0 I5 J0 F600\nM30\n", Hand(), half).Total(), RestToRest(10, 5, 1000),
              1e-9);
  SimulationOptions fast;
  fast.feed_override = 300;  // 150 mm/s asked, the feed limit is 100
  EXPECT_NEAR(Timed("G1 X100 F3000\nM30\n", Hand(), fast).Total(), RestToRest(100, 100, 1000),
              1e-9);
}

TEST(TimeModelTest, TotalsByKindAddUpToMainAndIdle) {
  const Timed run("S1000 M3\nT1 M6\nG0 X10\nG1 X20 F600\nG4 F1.5\nG2 X30 CR=5\nM30\n", Hand());
  const Totals& t = run.result.totals;
  EXPECT_NEAR(t.spindle, 1, 1e-12);
  EXPECT_NEAR(t.tool_change, 2, 1e-12);
  EXPECT_NEAR(t.dwell, 1.5, 1e-12);
  EXPECT_GT(t.rapid, 0);
  EXPECT_DOUBLE_EQ(t.main, t.feed);
  EXPECT_DOUBLE_EQ(t.idle, t.rapid + t.dwell + t.tool_change + t.spindle);
}

}  // namespace
}  // namespace tpgsim::sim
