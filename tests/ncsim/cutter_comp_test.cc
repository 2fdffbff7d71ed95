// Cutter radius compensation on hand-worked contours: outside corners rounded, inside
// corners cut back, arcs offset, and the language's errors with their line.
#include "ncsim/cutter_comp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tpgsim::sim {
namespace {

using Kind = CompMove::Kind;
constexpr double kPi = std::numbers::pi;

struct Recorder {
  std::vector<CompMove> out;
  CutterComp comp{[this](const CompMove& m) { out.push_back(m); }};
  CompVec at{};
  std::int32_t line = 0;

  void Line(double x, double y, double z = 0, Kind kind = Kind::kFeed) {
    CompMove m;
    m.kind = kind;
    m.start = at;
    m.end = {x, y, z};
    m.line = ++line;
    m.tag = static_cast<std::uint64_t>(line);
    at = m.end;
    comp.Move(m);
  }
  void Arc(double x, double y, double cx, double cy, bool clockwise) {
    CompMove m;
    m.kind = Kind::kArc;
    m.start = at;
    m.end = {x, y, at[2]};
    m.centre = {cx, cy, 0};
    m.clockwise = clockwise;
    m.line = ++line;
    m.tag = static_cast<std::uint64_t>(line);
    at = m.end;
    comp.Move(m);
  }
};

void ExpectPoint(const CompVec& p, double x, double y, const char* what) {
  EXPECT_NEAR(p[0], x, 1e-4) << what;
  EXPECT_NEAR(p[1], y, 1e-4) << what;
}

TEST(CutterCompTest, OutsideCornersGetAnArcOnTheToolRadius) {
  Recorder r;
  r.at = {0, -5, 0};
  r.comp.Start(CompSide::kLeft, 1, 0);
  r.Line(0, 0);    // entry: ends beside the point, offset to the left
  r.Line(0, 10);   // straight on: no corner
  r.Line(10, 10);  // right turn with the tool on the left: outside
  r.Line(10, 0);
  r.comp.Stop(5);
  r.Line(20, 0);  // leaves from the offset point
  ASSERT_EQ(r.out.size(), 7u);
  ExpectPoint(r.out[0].start, 0, -5, "entry start");
  ExpectPoint(r.out[0].end, -1, 0, "entry end");
  ExpectPoint(r.out[1].end, -1, 10, "first side");
  EXPECT_EQ(r.out[2].kind, Kind::kArc);
  EXPECT_TRUE(r.out[2].clockwise);
  ExpectPoint(r.out[2].centre, 0, 10, "corner centre");
  ExpectPoint(r.out[2].end, 0, 11, "corner end");
  EXPECT_EQ(r.out[2].tag, 3u);  // the move after the corner
  ExpectPoint(r.out[3].end, 10, 11, "top");
  ExpectPoint(r.out[4].end, 11, 10, "second corner");
  ExpectPoint(r.out[5].end, 11, 0, "right side");
  ExpectPoint(r.out[6].start, 11, 0, "exit start");
  ExpectPoint(r.out[6].end, 20, 0, "exit end");
  const double lengths[] = {std::sqrt(26.0), 10, kPi / 2, 10, kPi / 2, 10, 9};
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    EXPECT_NEAR(PathLength(r.out[i], 0), lengths[i], 1e-9) << i;
  }
}

TEST(CutterCompTest, InsideCornersEndWhereTheOffsetsMeet) {
  Recorder r;
  r.at = {0, -5, 0};
  r.comp.Start(CompSide::kRight, 1, 0);
  r.Line(0, 0);
  r.Line(0, 10);
  r.Line(10, 10);
  r.Line(10, 0);
  r.comp.Flush();
  ASSERT_EQ(r.out.size(), 4u);
  ExpectPoint(r.out[0].end, 1, 0, "entry end");
  ExpectPoint(r.out[1].end, 1, 9, "cut back");
  ExpectPoint(r.out[2].start, 1, 9, "top start");
  ExpectPoint(r.out[2].end, 9, 9, "top end");
  ExpectPoint(r.out[3].end, 9, 0, "last");
  EXPECT_NEAR(PathLength(r.out[2], 0), 8, 1e-9);
}

// The same contour as a reference interpreter runs it (G21 G41 with a 1/4 in tool): the
// entry's offset line meets the next side inside its corner.
TEST(CutterCompTest, EntryIntoAnInsideCornerAndOutOfAnOutsideOne) {
  Recorder r;
  r.at = {-20, -20, 0};
  r.comp.Start(CompSide::kLeft, 3.175, 0);
  r.Line(0, 0);
  r.Line(0, 10);
  r.Line(10, 10);
  r.comp.Stop(4);
  ASSERT_EQ(r.out.size(), 4u);
  ExpectPoint(r.out[0].start, -20, -20, "entry start");
  ExpectPoint(r.out[0].end, -3.1750, 1.3151, "entry end");
  ExpectPoint(r.out[1].end, -3.1750, 10, "side");
  ExpectPoint(r.out[2].centre, 0, 10, "corner centre");
  ExpectPoint(r.out[2].end, 0, 13.175, "corner end");
  ExpectPoint(r.out[3].end, 10, 13.175, "top");
}

TEST(CutterCompTest, ArcsAreOffsetByTheRadiusOnTheirSide) {
  Recorder r;
  r.at = {0, -10, 0};
  r.comp.Start(CompSide::kLeft, 1, 0);
  r.Line(0, 0);
  r.Arc(10, 0, 5, 0, true);    // clockwise with the tool on the left: outside, radius 6
  r.Arc(20, 0, 15, 0, false);  // then counter-clockwise: inside, radius 4
  r.comp.Flush();
  ASSERT_EQ(r.out.size(), 3u);
  ExpectPoint(r.out[1].start, -1, 0, "outer start");
  ExpectPoint(r.out[1].end, 11, 0, "outer end");
  EXPECT_NEAR(PathLength(r.out[1], 0), 6 * kPi, 1e-9);
  ExpectPoint(r.out[2].start, 11, 0, "inner start");
  ExpectPoint(r.out[2].end, 19, 0, "inner end");
  EXPECT_NEAR(PathLength(r.out[2], 0), 4 * kPi, 1e-9);
}

TEST(CutterCompTest, AnInsideCornerBetweenALineAndAnArc) {
  // Right of the line x=0 upwards, then a clockwise quarter about (10,10) of radius 10:
  // the tool is inside the arc (radius 9) and meets the offset line x=1.
  Recorder r;
  r.at = {0, -5, 0};
  r.comp.Start(CompSide::kRight, 1, 0);
  r.Line(0, 0);
  r.Line(0, 10);
  r.Arc(10, 20, 10, 10, true);
  r.comp.Flush();
  ASSERT_EQ(r.out.size(), 3u);
  // The arc at its start is tangent to the line: no cut back.
  ExpectPoint(r.out[1].end, 1, 10, "tangent");
  ExpectPoint(r.out[2].end, 10, 19, "arc end");
  EXPECT_NEAR(PathLength(r.out[2], 0), 9 * kPi / 2, 1e-9);
}

TEST(CutterCompTest, MovesOffThePlaneWaitForTheCornerAndStayBesideIt) {
  Recorder r;
  r.at = {0, -5, 0};
  r.comp.Start(CompSide::kRight, 1, 0);
  r.Line(0, 0);
  r.Line(0, 10);
  r.Line(0, 10, -2);  // plunge at the corner
  CompMove dwell;
  dwell.kind = Kind::kOther;
  dwell.tag = 99;
  r.comp.Other(dwell);
  r.Line(10, 10, -2);
  r.comp.Flush();
  ASSERT_EQ(r.out.size(), 5u);
  ExpectPoint(r.out[1].end, 1, 9, "cut back");
  EXPECT_EQ(r.out[2].line, 3);
  ExpectPoint(r.out[2].start, 1, 9, "plunge start");
  ExpectPoint(r.out[2].end, 1, 9, "plunge end");
  EXPECT_EQ(r.out[2].end[2], -2);
  EXPECT_NEAR(PathLength(r.out[2], 0), 2, 1e-12);
  EXPECT_EQ(r.out[3].tag, 99u);
  ExpectPoint(r.out[4].start, 1, 9, "top start");
}

TEST(CutterCompTest, AnEntryArcRunsFromTheToolToTheOffsetEnd) {
  Recorder r;
  r.at = {1, 4, 0};
  r.comp.Start(CompSide::kLeft, 0.25, 0);
  r.Arc(2, 3, 2, 4, false);  // a quarter counter-clockwise: left is inside
  r.comp.Stop(2);
  r.Line(5, 3);
  ASSERT_EQ(r.out.size(), 2u);
  EXPECT_EQ(r.out[0].kind, Kind::kArc);
  ExpectPoint(r.out[0].start, 1, 4, "entry start");
  ExpectPoint(r.out[0].end, 2, 3.25, "entry end");
  // The centre lies on the end's radius, as far from the start as from the end.
  ExpectPoint(r.out[0].centre, 2, 4 + (1 - 0.5625) / 1.5, "entry centre");
  ExpectPoint(r.out[1].start, 2, 3.25, "exit start");
}

TEST(CutterCompTest, TheLanguagesErrorsCarryTheirLine) {
  struct Case {
    const char* name;
    void (*run)(Recorder&);
    std::int32_t line;
    const char* text;
  };
  const Case cases[] = {
      {"entry too short",
       [](Recorder& r) {
         r.comp.Start(CompSide::kLeft, 1, 0);
         r.Line(0, 0.5);
       },
       1,
       "the move that starts cutter compensation (0.5000 mm in the plane) is shorter "
       "than the tool radius 1.0000 mm"},
      {"entry arc that cannot reach its end",
       [](Recorder& r) {
         // From beside the offset end, square to its radius.
         r.at = {std::sqrt(0.75), -0.5, 0};
         r.comp.Start(CompSide::kRight, 0.5, 0);
         r.Arc(0, -1, 0, 0, true);
       },
       1, "the arc that starts cutter compensation cannot reach its offset end point"},
      {"tight inside corner",
       [](Recorder& r) {
         r.at = {0, -5, 0};
         r.comp.Start(CompSide::kRight, 1, 0);
         r.Line(0, 0);
         r.Line(0, 10);
         r.Line(0.5, 10);
       },
       3,
       "cutter compensation would gouge: the inside corner is too tight for the tool radius "
       "1.0000 mm"},
      {"arc smaller than the tool",
       [](Recorder& r) {
         r.at = {0, -5, 0};
         r.comp.Start(CompSide::kLeft, 1, 0);
         r.Line(0, 0);
         r.Arc(0, 1, 0, 0.5, false);
       },
       2, "the tool radius 1.0000 mm is larger than the arc radius 0.5000 mm"},
      {"on twice",
       [](Recorder& r) {
         r.comp.Start(CompSide::kLeft, 1, 0);
         r.comp.Start(CompSide::kRight, 1, 7);
       },
       7, "cutter compensation is already on"},
      {"plane change",
       [](Recorder& r) {
         r.comp.Start(CompSide::kLeft, 1, 0);
         r.comp.SetPlane(1, 4);
       },
       4, "the plane cannot change with cutter compensation on"},
      {"leaving on an arc",
       [](Recorder& r) {
         r.at = {0, -5, 0};
         r.comp.Start(CompSide::kLeft, 1, 0);
         r.Line(0, 0);
         r.comp.Stop(2);
         r.Arc(10, 0, 5, 0, true);
       },
       2, "the move that ends cutter compensation cannot be an arc"},
  };
  for (const Case& c : cases) {
    Recorder r;
    try {
      c.run(r);
      ADD_FAILURE() << c.name << ": no alarm";
    } catch (const CutterCompAlarm& alarm) {
      EXPECT_EQ(alarm.line, c.line) << c.name;
      EXPECT_EQ(alarm.text, c.text) << c.name;
    }
  }
}

TEST(CutterCompTest, OffItHandsMovesOnUnchanged) {
  Recorder r;
  r.Line(5, 5, 0, Kind::kRapid);
  r.Arc(10, 0, 5, 0, true);
  ASSERT_EQ(r.out.size(), 2u);
  EXPECT_EQ(r.out[0].kind, Kind::kRapid);
  ExpectPoint(r.out[1].end, 10, 0, "arc");
  EXPECT_FALSE(r.comp.active());
}

}  // namespace
}  // namespace tpgsim::sim
