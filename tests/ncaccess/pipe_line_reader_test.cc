// The line reader over the NC pipe: lines cut at the line feed whatever the pieces, the
// end of the pipe, refusals and the yields between pieces.
#include "ncaccess/pipe_line_reader.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tpgsim {
namespace {

using Lines = std::vector<std::string>;
using Pieces = std::deque<std::optional<std::string>>;

struct Read {
  Lines lines;
  int gaps = 0;
  int asked = 0;
  bool refused = false;
};

Read ReadAll(Pieces pieces) {
  Read read;
  PipeLineReader reader(
      [&]() -> std::optional<std::string> {
        ++read.asked;
        if (pieces.empty()) return std::string();
        auto piece = pieces.front();
        pieces.pop_front();
        return piece;
      },
      [&] { ++read.gaps; });
  for (std::string line; reader.Next(line);) read.lines.push_back(line);
  read.refused = reader.Refused();
  return read;
}

Pieces Cut(const std::string& text, std::size_t size) {
  Pieces pieces;
  for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
  return pieces;
}

TEST(PipeLineReader, LinesDoNotDependOnThePieces) {
  const std::string text =
      std::string("A=1\n\nB#\n#\n") + '\0' + "x\r\n" + std::string(5000, 'L') + "\nrest";
  const Lines want = {
      "A=1\n", "\n", "B#\n", "#\n", std::string(1, '\0') + "x\r\n", std::string(5000, 'L') + "\n"};
  for (const std::size_t size : {1u, 2u, 3u, 7u, 64u, 4096u, 100000u}) {
    const Read read = ReadAll(Cut(text, size));
    EXPECT_EQ(read.lines, want) << size;
    EXPECT_FALSE(read.refused);
    // One gap before every piece but the first, the final empty one included.
    EXPECT_EQ(read.gaps, read.asked - 1) << size;
  }
}

// Whole lines a piece at a time, taken over: the same lines, never text after the last
// line feed, and after lines read one by one the rest of those.
TEST(PipeLineReader, HandsOverTheSameLinesAPieceAtATime) {
  const std::string text =
      std::string("A=1\n\nB#\n#\n") + '\0' + "x\r\n" + std::string(5000, 'L') + "\nrest";
  const std::string whole = text.substr(0, text.rfind('\n') + 1);
  for (const int first_by_next : {0, 2}) {
    for (const std::size_t size : {1u, 2u, 3u, 7u, 64u, 4096u, 100000u}) {
      Pieces pieces = Cut(text, size);
      PipeLineReader reader(
          [&]() -> std::optional<std::string> {
            if (pieces.empty()) return std::string();
            auto piece = pieces.front();
            pieces.pop_front();
            return piece;
          },
          {});
      std::string joined;
      std::string line;
      for (int i = 0; i < first_by_next && reader.Next(line); ++i) joined += line;
      PipeLines lines;
      while (reader.TakeLines(lines)) {
        ASSERT_GT(lines.size(), 0u);
        if (!lines.head.empty()) {
          EXPECT_EQ(lines.head.back(), '\n');
        }
        if (!lines.Body().empty()) {
          EXPECT_EQ(lines.Body().back(), '\n');
        }
        joined += lines.head;
        joined += lines.Body();
      }
      EXPECT_EQ(joined, whole) << size << " " << first_by_next;
      EXPECT_FALSE(reader.TakeLines(lines));
    }
  }
}

TEST(PipeLineReader, EndsAtAnEmptyPieceOrARefusal) {
  EXPECT_EQ(ReadAll({}).lines, Lines{});
  EXPECT_EQ(ReadAll({"no line feed"}).lines, Lines{});
  const Read emptied = ReadAll({"a\nb", "", "c\n"});
  EXPECT_EQ(emptied.lines, Lines{"a\n"});
  EXPECT_FALSE(emptied.refused);
  const Read refused = ReadAll({"a\nb", std::nullopt, "c\n"});
  EXPECT_EQ(refused.lines, Lines{"a\n"});
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(refused.asked, 2);
}

TEST(PipeLineReader, APieceHashIsData) {
  EXPECT_EQ(ReadAll({"#", "\n", "#", "#\n"}).lines, (Lines{"#\n", "##\n"}));
}

TEST(PipeLineReader, AsksNoMoreAfterTheEnd) {
  Pieces pieces = {"a\n"};
  Read read = ReadAll(pieces);
  EXPECT_EQ(read.asked, 2);
  int asked = 0;
  PipeLineReader reader([&]() -> std::optional<std::string> { return ++asked, std::string(); }, {});
  std::string line;
  EXPECT_FALSE(reader.Next(line));
  EXPECT_FALSE(reader.Next(line));
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace tpgsim
