// StringParser's separators as a table built once (SeparatorSet) and ParseToken, which
// reads tokens with such a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_trace.h"
#include "util/utility2.h"

namespace tpgsim {
namespace {

using testing::RecordingTrace;
using Lines = std::vector<std::string>;

static_assert(SeparatorSet("(,").Has(',') && SeparatorSet("(,").Has('('));
static_assert(!SeparatorSet("(,").Has(')') && !SeparatorSet("").Has('\0'));

TEST(SeparatorSet, ATableOfCharactersReadsLikeTheListOfThem) {
  const struct {
    std::vector<std::string> list;
    std::string characters;  // the same separators
  } sets[] = {
      {{"(", ",", ")"}, "(,)"},
      {{","}, ","},
      {{"(", ","}, "(,"},
      // Empty and longer texts never match.
      {{",;", "", "\xff", "a", "(("}, "a\xff"},
      {{}, ""},
  };
  const std::string lines[] = {
      "msim_block(1,2,3)",
      "",
      ",",
      "a,b",
      "(x)",
      " ( a , b ) ",
      "\xff\xfe,\xff",
      "tsim_new_tool(1,2,3)",
      ",,",
      "a",
      "ab",
      "x)y(z,",
      "msim_tool(0, 7 ,\"T1\")",
  };
  for (const auto& set : sets) {
    const SeparatorSet built(set.characters);
    const SeparatorSet from_list(set.list);
    for (const std::string& line : lines) {
      for (Long index = -1; index <= 7; ++index) {
        SCOPED_TRACE(set.characters + " | " + line + " | " + std::to_string(index));
        RecordingTrace trace;
        const std::string want = StringParser(trace, line, index, set.list);
        EXPECT_EQ(ParseToken(trace, line, index, built), want);
        EXPECT_EQ(ParseToken(trace, line, index, from_list), want);
        EXPECT_EQ(trace.lines, Lines{});
      }
    }
  }
}

// The interpreters rely on this bound: a line up to it never gets an error line.
TEST(ParseToken, WritesItsErrorLineOnlyBeyondTheLongestLineItReads) {
  const SeparatorSet separators("(,)");
  std::string line = "msim_block(1,2,3)";
  line.resize(kMaxParsedLine, ' ');
  RecordingTrace trace;
  EXPECT_EQ(ParseToken(trace, line, 3, separators), "2");
  EXPECT_EQ(trace.lines, Lines{});
  line.push_back(' ');
  EXPECT_EQ(ParseToken(trace, line, 3, separators), "");
  EXPECT_EQ(trace.lines, Lines{"E 6105 25 Utility2.StringParser:Overflow (6)"});
}

}  // namespace
}  // namespace tpgsim
