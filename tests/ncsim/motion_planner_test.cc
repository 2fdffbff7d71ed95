// Windowed planning gives the times of planning the whole program at once, and holds only
// a stopping distance's worth of blocks.
#include "ncsim/motion_planner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tpgsim::sim {
namespace {

// A deterministic mix of short and long moves, corners, reversals, exact stops, G9 blocks,
// moves with less acceleration when they end in a stop, and standing still.
std::vector<Segment> MixedProgram(int count) {
  std::uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / static_cast<double>(1ULL << 53);
  };
  std::vector<Segment> out;
  for (int i = 0; i < count; ++i) {
    Segment s;
    const double r = next();
    if (r < 0.03) {
      s.kind = SegmentKind::kDwell;
      s.fixed_time = 0.5;
    } else {
      s.kind = r < 0.2 ? SegmentKind::kRapid : SegmentKind::kFeed;
      const double angle = next() < 0.7 ? 0.0 : next() * 6.283;
      s.dir_in = s.dir_out = {std::cos(angle), std::sin(angle), 0};
      s.length = next() < 0.8 ? 0.05 + next() * 0.5 : 5 + next() * 200;
      s.nominal = s.kind == SegmentKind::kRapid ? 500 : 5 + next() * 100;
      s.accel = 500 + next() * 1500;
      if (next() < 0.5) s.stop_accel = s.accel * 0.5;
      s.corner_tolerance = next() < 0.05 ? -1 : 0.01 + next() * 0.05;
      s.stop_after = next() < 0.02;
    }
    s.tag = static_cast<std::uint64_t>(i);
    out.push_back(s);
  }
  return out;
}

// A program planned in the window and as a whole: what each handed on, and the most the
// window held.
struct BothPlans {
  std::vector<Segment> windowed;
  std::vector<Segment> whole;
  std::size_t most_held = 0;
};

BothPlans PlanBothWays(const std::vector<Segment>& program, const PlannerSettings& settings = {}) {
  BothPlans plans;
  MotionPlanner w([&](const Segment& s) { plans.windowed.push_back(s); }, settings);
  MotionPlanner all =
      MotionPlanner::WholeProgram([&](const Segment& s) { plans.whole.push_back(s); }, settings);
  for (const Segment& s : program) {
    w.Add(s);
    all.Add(s);
  }
  w.Finish();
  all.Finish();
  plans.most_held = w.MostHeld();
  return plans;
}

TEST(MotionPlannerTest, WindowEqualsWholeProgram) {
  const auto program = MixedProgram(20000);
  const auto [windowed, whole, most_held] = PlanBothWays(program);
  ASSERT_EQ(windowed.size(), program.size());
  ASSERT_EQ(whole.size(), program.size());
  double total = 0;
  for (std::size_t i = 0; i < program.size(); ++i) {
    ASSERT_EQ(windowed[i].tag, i);
    EXPECT_EQ(windowed[i].v_in, whole[i].v_in) << i;
    EXPECT_EQ(windowed[i].v_out, whole[i].v_out) << i;
    EXPECT_EQ(windowed[i].time, whole[i].time) << i;
    total += whole[i].time;
  }
  EXPECT_GT(total, 0);
  EXPECT_LT(most_held, 2000u);
}

TEST(MotionPlannerTest, WindowEqualsWholeProgramWithBlendsThatTakeTheRest) {
  PlannerSettings settings;
  settings.blend_length_share = 0.5;
  settings.blend_normal_factor = 0.866;
  settings.blend_shortens = true;
  settings.blend_takes_rest = true;
  const auto program = MixedProgram(5000);
  const auto [windowed, whole, most_held] = PlanBothWays(program, settings);
  ASSERT_EQ(windowed.size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(windowed[i].time, whole[i].time) << i;
}

TEST(MotionPlannerTest, WindowEqualsWholeProgramWithBlendArcs) {
  PlannerSettings settings;
  settings.blend_length_share = 0.5;
  settings.blend_normal_factor = 0.866;
  settings.blend_takes_rest = true;
  settings.blend_arcs = true;
  settings.arc_accel_factor = 0.5;
  const auto program = MixedProgram(20000);
  const auto [windowed, whole, most_held] = PlanBothWays(program, settings);
  // The arcs are folded into the moves after them: one segment handed on per block.
  ASSERT_EQ(windowed.size(), program.size());
  ASSERT_EQ(whole.size(), program.size());
  double length = 0;
  double programmed = 0;
  for (std::size_t i = 0; i < program.size(); ++i) {
    ASSERT_EQ(windowed[i].tag, i);
    EXPECT_EQ(windowed[i].v_in, whole[i].v_in) << i;
    EXPECT_EQ(windowed[i].time, whole[i].time) << i;
    length += windowed[i].length;
    programmed += program[i].length;
  }
  // Arcs cut the corners: shorter, never longer.
  EXPECT_LT(length, programmed);
  EXPECT_LT(most_held, 2000u);
}

TEST(MotionPlannerTest, ABlendMayTakeTheRestOfTheEarlierMove) {
  // A square corner (R_L = room), A = 1000, k = 0.5: the earlier move of 10 mm has 1 mm
  // taken at its start, the later one 30 mm. Its share alone: 0.5·10 = 5 mm, 70.71 mm/s;
  // taking the rest: min(10 - 1, 0.5·30) = 9 mm, sqrt(9000) = 94.87 mm/s.
  Segment a;
  a.dir_out = {1, 0, 0};
  a.nominal = 100;
  a.accel = 1000;
  a.length = 10;
  a.used_at_start = 1;
  Segment b = a;
  b.dir_in = {0, 1, 0};
  b.length = 30;
  PlannerSettings settings;
  settings.blend_length_share = 0.5;
  EXPECT_NEAR(CornerSpeed(a, b, 1000, settings), std::sqrt(5000.0), 1e-9);
  settings.blend_takes_rest = true;
  EXPECT_NEAR(CornerSpeed(a, b, 1000, settings), std::sqrt(9000.0), 1e-9);
  // The planner notes what each corner takes: X10 then Y30, room min(10, 15) = 10 mm, the
  // corner at the nominal 100 mm/s on R = v²/A = 10 mm, which takes 10 mm of the Y move.
  std::vector<Segment> out;
  MotionPlanner planner([&](const Segment& s) { out.push_back(s); }, settings);
  a.used_at_start = 0;
  a.dir_in = a.dir_out;
  b.dir_out = b.dir_in;
  b.corner_tolerance = 1000;
  planner.Add(a);
  planner.Add(b);
  planner.Finish();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[1].cap, 100, 1e-9);
  EXPECT_NEAR(out[1].used_at_start, 10, 1e-9);
}

TEST(MotionPlannerTest, HeldBlocksDoNotGrowWithTheProgram) {
  // Short moves straight on: each settles once a stopping distance lies ahead of it.
  Segment s;
  s.kind = SegmentKind::kFeed;
  s.dir_in = s.dir_out = {1, 0, 0};
  s.length = 0.1;
  s.nominal = 1000.0 / 60;
  s.accel = 1000;
  s.corner_tolerance = 0.02;
  std::size_t done = 0;
  MotionPlanner planner([&](const Segment&) { ++done; });
  for (int i = 0; i < 100000; ++i) planner.Add(s);
  EXPECT_LT(planner.MostHeld(), 10u);
  planner.Finish();
  EXPECT_EQ(done, 100000u);
}

TEST(MotionPlannerTest, CornerSpeedFollowsTheJunctionRule) {
  Segment a;
  a.dir_out = {1, 0, 0};
  a.nominal = 100;
  a.accel = 1000;
  Segment b = a;
  b.dir_in = {0, 1, 0};
  const double s = std::sqrt(0.5);
  EXPECT_DOUBLE_EQ(CornerSpeed(a, b, 0.02), std::sqrt(1000 * 0.02 * s / (1 - s)));
  b.dir_in = {1, 0, 0};
  EXPECT_DOUBLE_EQ(CornerSpeed(a, b, 0.02), 100);
  b.dir_in = {-1, 0, 0};
  EXPECT_DOUBLE_EQ(CornerSpeed(a, b, 0.02), 0);
  EXPECT_DOUBLE_EQ(CornerSpeed(a, b, -1), 0);
}

TEST(MotionPlannerTest, TriangleWhenTheFeedIsNeverReached) {
  double peak = 0;
  EXPECT_DOUBLE_EQ(MoveTime(1, 100, 0, 0, 1000, peak), 2 * std::sqrt(1000.0) / 1000);
  EXPECT_DOUBLE_EQ(peak, std::sqrt(1000.0));
  EXPECT_NEAR(MoveTime(100, 1000.0 / 60, 0, 0, 1000, peak), 361.0 / 60, 1e-12);
  EXPECT_DOUBLE_EQ(peak, 1000.0 / 60);
}

}  // namespace
}  // namespace tpgsim::sim
