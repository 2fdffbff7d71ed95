// The tool-table file: its words, comments, units and the errors of a bad line.
#include "ncsim/tool_table.h"

#include <gtest/gtest.h>

#include "support/failure_of.h"

namespace tpgsim::sim {
namespace {

using testing::RaisedBy;

TEST(ToolTableTest, ReadsEveryWordAndTheComment) {
  const ToolTable t = ToolTable::Parse(
      "T1 P1 D10.0 Z+25.5 ;end mill 10\n"
      "; a line of its own\n"
      "\n"
      "t7 p3 x-0.5 z-1.25 d0.8 i95 j155 q2\r\n"
      "T12 P2 D6 A1.5 ;  drill  \n",
      "tools.tbl");
  ASSERT_EQ(t.entries().size(), 3u);
  const ToolEntry* one = t.Find(1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->pocket, 1);
  EXPECT_EQ(one->diameter, 10.0);
  EXPECT_EQ(one->offset[2], 25.5);
  EXPECT_EQ(one->comment, "end mill 10");
  EXPECT_EQ(one->line, 1);
  const ToolEntry* seven = t.Find(7);
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->offset[0], -0.5);
  EXPECT_EQ(seven->front_angle, 95);
  EXPECT_EQ(seven->back_angle, 155);
  EXPECT_EQ(seven->orientation, 2);
  EXPECT_EQ(seven->line, 4);
  EXPECT_EQ(t.Find(12)->comment, "drill");
  EXPECT_EQ(t.Find(12)->offset[3], 1.5);
  EXPECT_EQ(t.Radius(1), 5.0);
  EXPECT_EQ(t.Radius(99), 0.0);
  EXPECT_EQ(t.Find(99), nullptr);
}

TEST(ToolTableTest, ATableInInchesIsHeldInMillimetres) {
  const ToolTable t = ToolTable::Parse("T2 P2 D0.25 Z1 A2\n", "inch.tbl", 25.4);
  EXPECT_DOUBLE_EQ(t.Find(2)->diameter, 6.35);
  EXPECT_DOUBLE_EQ(t.Find(2)->offset[2], 25.4);
  EXPECT_DOUBLE_EQ(t.Find(2)->offset[3], 2);  // an angle keeps its unit
}

TEST(ToolTableTest, BadLinesNameTheFileAndLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"T1 D3\nP2 D4\n", "t.tbl: line 2: a tool without its number T"},
      {"T1 D3\nT1 D4\n", "t.tbl: line 2: tool T1 is already on line 1"},
      {"T1 K3\n", "t.tbl: line 1: unknown word K3"},
      {"T1 D\n", "t.tbl: line 1: \"D\" is not a letter and a number"},
      {"T1 D1.2.3\n", "t.tbl: line 1: \"D1.2.3\" is not a letter and a number"},
      {"T1 D++1\n", "t.tbl: line 1: \"D++1\" is not a letter and a number"},
      {"T1.5 D1\n", "t.tbl: line 1: T1.5 must be a whole number from 0 to 99999"},
      {"T1 Q10\n", "t.tbl: line 1: Q10 must be a whole number from 0 to 9"},
      {"T1 D-2\n", "t.tbl: line 1: negative diameter D-2"},
      {"T1 Dnan\n", "t.tbl: line 1: \"Dnan\" is not a letter and a number"},
  };
  for (const Case& c : cases) {
    const Failure f = RaisedBy([&] { ToolTable::Parse(c.text, "t.tbl"); });
    EXPECT_EQ(f.number(), kInvalidArgument) << c.text;
    EXPECT_EQ(f.description(), c.message) << c.text;
  }
}

TEST(ToolTableTest, AMissingFileIsFileNotFound) {
  const Failure f = RaisedBy([] { ToolTable::Load("/nonexistent/dir/tools.tbl"); });
  EXPECT_EQ(f.number(), kFileNotFound);
  EXPECT_EQ(f.description(), "/nonexistent/dir/tools.tbl: cannot read the tool table");
}

}  // namespace
}  // namespace tpgsim::sim
