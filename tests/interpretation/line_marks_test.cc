// The protocol lines as the interpreters cut them out of the reader's pieces, and the
// marks found with them: the same as a byte-by-byte reading, for every line length
// around the 16- and 64-byte steps of the compares.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interpretation/protocol_common.h"

namespace tpgsim::protocol {
namespace {

struct Cut {
  std::string line;
  LineMarks marks;
  bool operator==(const Cut& other) const {
    return line == other.line && marks.s == other.marks.s && marks.close == other.marks.close &&
           marks.comma == other.marks.comma;
  }
};

// One byte at a time: lines end at "\n", a "\r" before it goes, the last line may lack
// its "\n" and keeps its "\r"; marks only for lines of up to 64 bytes.
std::vector<Cut> Reference(std::string_view text) {
  std::vector<Cut> cuts;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    std::string line(text.substr(start, feed == std::string_view::npos ? feed : feed - start));
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
    LineMarks marks;
    if (line.size() <= kMarkedLine) {
      for (std::size_t i = 0; i < line.size(); ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (line[i] == 's') marks.s |= bit;
        if (line[i] == ')') marks.close |= bit;
        if (line[i] == ',') marks.comma |= bit;
      }
    }
    cuts.push_back({line, marks});
    start = feed == std::string_view::npos ? text.size() : feed + 1;
  }
  return cuts;
}

template <bool kBlockMarks>
std::vector<Cut> Cuts(std::string_view text) {
  std::vector<Cut> cuts;
  auto take = [&](std::string_view line, const LineMarks& marks) {
    // Only views into the text, so no line is copied on the way.
    EXPECT_TRUE(line.empty() || (line.data() >= text.data() &&
                                 line.data() + line.size() <= text.data() + text.size()));
    LineMarks kept = marks;
    if (!kBlockMarks) kept.close = kept.comma = 0;
    cuts.push_back({std::string(line), kept});
    return true;
  };
  EXPECT_TRUE(TakeLines<kBlockMarks>(text, take));
  return cuts;
}

TEST(LineMarks, LinesAndMarksAreThoseOfAByteByByteReading) {
  const std::string pattern = "tsim_block(1,s2,)x,s)\r";
  std::string text;
  for (std::size_t length = 0; length <= 140; ++length) {
    std::string line;
    for (std::size_t i = 0; i < length; ++i) line += pattern[(i * 7 + length) % pattern.size()];
    text += line + (length % 3 == 0 ? "\r\n" : "\n");
  }
  text += "msim_terminate(1)\r";  // the last line without a line feed
  for (std::size_t from = 0; from < 70; ++from) {
    const std::string_view part = std::string_view(text).substr(from);
    std::vector<Cut> want = Reference(part);
    EXPECT_EQ(Cuts<true>(part), want) << from;
    for (Cut& cut : want) cut.marks.close = cut.marks.comma = 0;
    EXPECT_EQ(Cuts<false>(part), want) << from;
  }
  std::string repeated;
  while (repeated.size() < kMarkedLine) repeated += "tsim_block(1,s2,)x,s)";
  for (std::size_t length = 0; length <= kMarkedLine; ++length) {
    const std::string line = repeated.substr(0, length);
    EXPECT_EQ((Cut{line, MarksOf(line)}), Reference(line + "\n").at(0)) << length;
  }
}

TEST(LineMarks, StopsWhereTheTakerSaysSo) {
  const std::string text = "a\nb\nc\n";
  int taken = 0;
  auto take = [&](std::string_view, const LineMarks&) { return ++taken < 2; };
  EXPECT_FALSE(TakeLines<true>(text, take));
  EXPECT_EQ(taken, 2);
}

TEST(LineMarks, NamesAreFoundWithTheMarksAsWithout) {
  const std::vector<std::string> lines = {"msim_block(1,2)",
                                          "xmsim_tool(1)tsim_block(2)",
                                          "sim_tool",
                                          "ssim_sim_",
                                          "msim_tool(" + std::string(60, ',') + ")tsim_x",
                                          "a tsim_terminate(3) msim_block(4)"};
  for (const std::string& line : lines) {
    std::vector<std::string> with;
    ForEachSim(line, MarksOfShort(line), [&](char letter, std::string_view rest) {
      with.push_back(letter + std::string(rest));
    });
    // The long-line path reads the bytes themselves; the marked path must agree with it.
    std::vector<std::string> scanned;
    const std::string longer = line + std::string(kMarkedLine, ' ');
    ForEachSim(longer, LineMarks{}, [&](char letter, std::string_view rest) {
      scanned.push_back(letter + std::string(rest.substr(0, rest.size() - kMarkedLine)));
    });
    EXPECT_EQ(with, scanned) << line;
  }
}

}  // namespace
}  // namespace tpgsim::protocol
