// The tool-offset rewriter on single lines: channels, the comment cut, identifier and
// status entries, the tools it records and its failures.
#include "alignment/tool_offsets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failure_of.h"
#include "support/recording_trace.h"

namespace tpgsim {
namespace {

using Lines = std::vector<std::string>;

struct Rewriting {
  testing::RecordingTrace trace;
  Lines recorded;  // "section key=value"
  ToolOffsetRewriter rewriter{
      trace, [this](std::string_view s, std::string_view k, std::string_view v) {
        recorded.push_back(std::string(s) + " " + std::string(k) + "=" + std::string(v));
      }};
};

struct LineCase {
  const char* line;
  const char* result;
  Lines recorded;
  Lines trace;
};

TEST(ToolOffsetRewriter, RewritesEntriesAndRecordsTools) {
  const LineCase kCases[] = {
      {"CHANDATA(1)\n", "CHANDATA(1)\n", {}, {}},
      {"$TC_TP2[3]=\"DRILL10\"\n", "$TC_TP2[3]=\"DRILL10\"\n", {"TOOLS_CH DRILL10=3"}, {}},
      {"$TC_TP2[03]=\"X1\" more\n", "$TC_TP2[3]=\"X1\"\n", {"TOOLS_CH X1=3"}, {}},
      {"$TC_TP2[ 7 ]=\"A\"\"B\"\n", "$TC_TP2[7]=\"A\"\n", {"TOOLS_CH A=7"}, {}},
      {"$TC_TP2[4]=\"\"\n", "$TC_TP2[4]=\"\"\n", {"TOOLS_CH =4"}, {}},
      {"$TC_TP2[5]=\"D]=[;x\"\n", "$TC_TP2[5]=\"D]=[;x\"\n", {"TOOLS_CH D]=[;x=5"}, {}},
      {"$TC_TP8[3]=6\n", "$TC_TP8[3]=2\n", {}, {"T 6102 $TC_TP8[3]=6\n -> patched to 2"}},
      {"$TC_TP8[3]=2\n", "$TC_TP8[3]=2\n", {}, {}},
      {"$TC_TP8[3]=4 ' comment\n", "$TC_TP8[3]=0\n", {}, {"T 6102 $TC_TP8[3]=4\n -> patched to 0"}},
      {"$TC_TP8[3]= 2\n", "$TC_TP8[3]=2\n", {}, {"T 6102 $TC_TP8[3]= 2\n -> patched to 2"}},
      {"$TC_TP8[3]=-1\n", "$TC_TP8[3]=-5\n", {}, {"T 6102 $TC_TP8[3]=-1\n -> patched to -5"}},
      {"$TC_TP8[3]=2", "$TC_TP8[3]=2", {}, {}},
      {"$TC_DP1[1,1]=120 ' type\n", "$TC_DP1[1,1]=120\n", {}, {}},
      {"$tc_tp8[3]=6\n", "$tc_tp8[3]=6\n", {}, {}},
      {"; $TC_TP2[3]=\"X\"\n", "; $TC_TP2[3]=\"X\"\n", {}, {}},
  };
  for (const auto& c : kCases) {
    Rewriting run;
    EXPECT_EQ(run.rewriter.Rewrite(c.line), c.result) << c.line;
    EXPECT_EQ(run.recorded, c.recorded) << c.line;
    EXPECT_EQ(run.trace.lines, c.trace) << c.line;
  }
}

TEST(ToolOffsetRewriter, TheChannelIsTakenFromPositionsTenAndEleven) {
  struct ChannelCase {
    const char* header;
    const char* section;
  };
  static const ChannelCase kCases[] = {
      {"CHANDATA(1)\n", "TOOLS_CH1"},    {"CHANDATA(12)\n", "TOOLS_CH12"},
      {"CHANDATA(\n", "TOOLS_CH\n"},     {"CHANDATA\n", "TOOLS_CH"},
      {"x CHANDATA(2)\n", "TOOLS_CHA("},
  };
  for (const auto& c : kCases) {
    Rewriting run;
    run.rewriter.Rewrite(c.header);
    run.rewriter.Rewrite("$TC_TP2[1]=\"T\"\n");
    EXPECT_EQ(run.recorded, Lines{std::string(c.section) + " T=1"}) << c.header;
  }
}

TEST(ToolOffsetRewriter, MalformedEntriesFail) {
  struct FailCase {
    const char* line;
    Long number;
  };
  static const FailCase kCases[] = {
      {"$TC_TP2[x]=\"A\"\n", kTypeMismatch},  {"$TC_TP2[3=\"A\"\n", kInvalidArgument},
      {"$TC_TP2[3]=\"A\n", kInvalidArgument}, {"$TC_TP2[3]=A\n", kInvalidArgument},
      {"$TC_TP2[]=\"A\"\n", kTypeMismatch},   {"$TC_TP2[99999999999]=\"A\"\n", kOverflow},
      {"$TC_TP8[3]=x\n", kTypeMismatch},      {"$TC_TP8[3]\n", kTypeMismatch},
      {"$TC_TP8[3]=H4\n", kTypeMismatch},
  };
  for (const auto& c : kCases) {
    Rewriting run;
    EXPECT_EQ(testing::FailureOf([&] { run.rewriter.Rewrite(c.line); }), c.number) << c.line;
    EXPECT_TRUE(run.recorded.empty()) << c.line;
  }
}

}  // namespace
}  // namespace tpgsim
