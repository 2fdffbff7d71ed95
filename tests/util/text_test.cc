#include "util/text.h"

#include <gtest/gtest.h>

namespace tpgsim {
namespace {

TEST(Text, TrimTakesOnlyTheBlanksOfItsSet) {
  struct Case {
    std::string_view text;
    std::string_view blanks;
    std::string_view trimmed;
  };
  static const Case kCases[] = {
      {"  a b  ", kSpaces, "a b"},       {"\t a \t", kSpaces, "\t a \t"},
      {"\t a \t", kSpacesTabs, "a"},     {" a\r", kSpacesTabs, "a\r"},
      {" a\r", kSpacesTabsCr, "a"},      {"\n1\r\n", kSpacesTabsCr, "\n1\r\n"},
      {"\n1\r\n", kSpacesTabsCrLf, "1"}, {"   ", kSpaces, ""},
      {"", kSpacesTabsCrLf, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Trim(c.text, c.blanks), c.trimmed) << "[" << c.text << "]";
  }
}

TEST(Text, CaseFoldingTouchesAsciiLettersOnly) {
  EXPECT_EQ(FoldCase("MPF.Dir\\Teil_1"), "mpf.dir\\teil_1");
  EXPECT_EQ(UpperCase("mpf.dir\\teil_1"), "MPF.DIR\\TEIL_1");
  // Bytes above 127 stay what they are, whatever the C library's locale says.
  EXPECT_EQ(FoldCase("\xC4\xD6"), "\xC4\xD6");
  EXPECT_EQ(UpperCase("\xE4\xF6"), "\xE4\xF6");
  EXPECT_TRUE(IsAsciiLetter('z'));
  EXPECT_FALSE(IsAsciiLetter('\xE4'));
  EXPECT_EQ(AsciiUpper('q'), 'Q');
  EXPECT_EQ(AsciiLower('@'), '@');
}

}  // namespace
}  // namespace tpgsim
