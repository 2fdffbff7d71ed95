// What a terminal is shown of bytes from files, and how quotations are cut short.
#include "host/console_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tpgsim {
namespace {

TEST(ConsoleText, VisibleTextShowsWhatCouldSteerATerminalAsHex) {
  const struct {
    std::string text;
    std::string shown;
  } kCases[] = {
      {"FRÄSER_D10 \\ \"x\" ~", "FRÄSER_D10 \\ \"x\" ~"},
      {"T\x1B[2J\x1B]0;title\x07", "T\\x1B[2J\\x1B]0;title\\x07"},
      {std::string("a\0b\tc\r\n\x7F", 8), "a\\x00b\\x09c\\x0D\\x0A\\x7F"},
      {"C1 \xC2\x9B"
       "31m and \xC2\x85, not \xC2\xA0",
       "C1 \\xC2\\x9B31m and \\xC2\\x85, not \xC2\xA0"},
      {"latin-1 \xC4 and \x9B", "latin-1 \\xC4 and \\x9B"},
      {"cut \xE2\x82", "cut \\xE2\\x82"},
      {"overlong \xC0\xAF, surrogate \xED\xA0\x80",
       "overlong \\xC0\\xAF, surrogate \\xED\\xA0\\x80"},
      {"\xE2\x82\xAC \xF0\x9F\x94\xA7", "\xE2\x82\xAC \xF0\x9F\x94\xA7"},
  };
  for (const auto& c : kCases) EXPECT_EQ(VisibleText(c.text), c.shown) << c.shown;
}

TEST(ConsoleText, ShortenedKeepsShortTextsAndCutsLongOnesBetweenCharacters) {
  const std::string eighty(80, 'x');
  EXPECT_EQ(Shortened(eighty), eighty);
  EXPECT_EQ(Shortened(eighty + "y"), eighty + "...");
  EXPECT_EQ(Shortened(std::string(1 << 20, 'z')), std::string(80, 'z') + "...");
  EXPECT_EQ(Shortened(std::string(79, 'x') + "ÄÄ"), std::string(79, 'x') + "...");
  EXPECT_EQ(Shortened("abcdef", 3), "abc...");
}

TEST(ConsoleText, QuotedPutsTheShortenedTextInDoubleQuotes) {
  EXPECT_EQ(Quoted("LOG"), "\"LOG\"");
  EXPECT_EQ(Quoted(""), "\"\"");
  EXPECT_EQ(Quoted(std::string(1 << 20, 'z')), "\"" + std::string(80, 'z') + "...\"");
}

}  // namespace
}  // namespace tpgsim
