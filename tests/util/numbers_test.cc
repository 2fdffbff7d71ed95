#include "util/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tpgsim {
namespace {

struct TextCase {
  std::string text;
  double value;
};

template <typename F>
Long FailureNumberOf(F&& f) {
  try {
    f();
  } catch (const Failure& failure) {
    return failure.number();
  }
  return 0;
}

TEST(LeadingValue, ReadsTheNumberAtTheStartAndIgnoresBlanksAnywhere) {
  const TextCase cases[] = {
      {"", 0},
      {"abc", 0},
      {"12", 12},
      {"  12.5xyz", 12.5},
      {"1 2 3", 123},
      {"3 .1 4", 3.14},
      {"\t-\n4.5", -4.5},
      {"1 e 2", 100},
      {"1,5", 1},
      {"12)", 12},
      {"1.2.3", 1.2},
      {".5", 0.5},
      {"-.5", -0.5},
      {"5.", 5},
      {".", 0},
      {"-", 0},
      {"+7", 7},
      {"--5", 0},
      {"+-5", 0},
      {"1e3", 1000},
      {"1E+2x", 100},
      {"2.5e-1", 0.25},
      {"1e", 1},
      {"1e+", 1},
      {"1ex", 1},
      {"\r5", 0},
      {"0x10", 0},
      {"inf", 0},
      {"nan", 0},
      {"&H10", 0},
      {"007", 7},
      {"1e-400", 0},
      {"0e999999999999999999", 0},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LeadingValue(c.text), c.value);
  }
}

TEST(LeadingValue, OverflowsOnlyBeyondTheRangeOfADouble) {
  const std::string cases[] = {"1e309", "-1e400", "1" + std::string(400, '0'),
                               "1e99999999999999999999", "0.01e311"};
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FailureNumberOf([&] { LeadingValue(text); }), kOverflow);
  }
}

TEST(StrictValue, AcceptsADecimalNumberBetweenBlanks) {
  const TextCase cases[] = {
      {"12.5", 12.5}, {"  12.5  ", 12.5}, {"-3", -3},     {"+4.25", 4.25}, {"1e3", 1000},
      {"1E-2", 0.01}, {".5", 0.5},        {"-.5", -0.5},  {"5.", 5},       {"007", 7},
      {"1e-400", 0},  {"0", 0},           {"2.5e+1", 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrictValue(c.text), c.value);
  }
}

TEST(StrictValue, RejectsAnythingElseAsTypeMismatch) {
  const std::string cases[] = {"",    "   ", "abc",  "1,5",   "12a",   "1 2", "\t1", "1\t",
                               "\n1", "- 1", "1e",   "1e+",   ".",     "-",   "+",   "--1",
                               "inf", "nan", "0x10", "1.2.3", "1e5.5", "e5",  "12)", "1 e2"};
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FailureNumberOf([&] { StrictValue(text); }), kTypeMismatch);
  }
}

TEST(StrictValue, OverflowsBeyondTheRangeOfADouble) {
  for (const std::string text : {"1e309", "-1e309", " 2e308 "}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FailureNumberOf([&] { StrictValue(text); }), kOverflow);
  }
}

TEST(RoundToInteger, TakesTheNearestAndAHalfToTheEvenNeighbour) {
  const struct {
    double value;
    Integer expected;
  } cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-3.5, -4},
      {0.5, 0},
      {-0.5, 0},
      {1.5, 2},
      {2.4999, 2},
      {2.5000001, 3},
      {-1.6, -2},
      {0.49999999999999994, 0},
      {32767.4, 32767},
      {-32768.5, -32768},
      {-0.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(RoundToInteger(c.value), c.expected);
  }
}

TEST(RoundToInteger, OverflowsOutsideSixteenBits) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const double value : {32767.5, 32768.0, -32768.6, -32769.0, std::nan(""), inf, -inf}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(FailureNumberOf([&] { RoundToInteger(value); }), kOverflow);
  }
}

TEST(RoundToLong, RoundsTheSameWayWithinThirtyTwoBits) {
  EXPECT_EQ(RoundToLong(2147483647.4), 2147483647);
  EXPECT_EQ(RoundToLong(-2147483648.5), std::numeric_limits<Long>::min());
  EXPECT_EQ(RoundToLong(70000.5), 70000);
  EXPECT_EQ(RoundToLong(70001.5), 70002);
  for (const double value : {2147483647.5, -2147483649.0, std::nan("")}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(FailureNumberOf([&] { RoundToLong(value); }), kOverflow);
  }
}

TEST(StrictInteger, ReadsStrictlyThenRounds) {
  EXPECT_EQ(StrictInteger("2.5"), 2);
  EXPECT_EQ(StrictInteger(" 3.5 "), 4);
  EXPECT_EQ(StrictInteger("-32768"), -32768);
  EXPECT_EQ(StrictLong("70000"), 70000);
  EXPECT_EQ(StrictLong("-2147483648"), std::numeric_limits<Long>::min());
  EXPECT_EQ(FailureNumberOf([] { StrictInteger("32768"); }), kOverflow);
  EXPECT_EQ(FailureNumberOf([] { StrictLong("2147483648"); }), kOverflow);
  EXPECT_EQ(FailureNumberOf([] { StrictInteger("7 x"); }), kTypeMismatch);
  EXPECT_EQ(FailureNumberOf([] { StrictLong(""); }), kTypeMismatch);
}

TEST(VariantToInteger, ConvertsEveryKindOfValue) {
  const struct {
    Variant value;
    Integer expected;
  } cases[] = {
      {Empty{}, 0},
      {true, kTrue},
      {false, kFalse},
      {std::int64_t{42}, 42},
      {std::int64_t{-32768}, -32768},
      {2.5, 2},
      {3.5, 4},
      {std::string("12"), 12},
      {std::string(" 7.5 "), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.index());
    EXPECT_EQ(VariantToInteger(c.value), c.expected);
  }
}

TEST(VariantToInteger, FailsLikeTheStrictConversions) {
  const struct {
    Variant value;
    Long number;
  } cases[] = {
      {std::int64_t{32768}, kOverflow},
      {std::numeric_limits<std::int64_t>::max(), kOverflow},
      {std::numeric_limits<std::int64_t>::min(), kOverflow},
      {40000.0, kOverflow},
      {std::string("x"), kTypeMismatch},
      {std::string(""), kTypeMismatch},
      {std::string("1e9"), kOverflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.index());
    EXPECT_EQ(FailureNumberOf([&] { VariantToInteger(c.value); }), c.number);
  }
}

TEST(VariantToText, WritesNumbersWithAPointAndFifteenSignificantDigits) {
  const struct {
    Variant value;
    std::string expected;
  } cases[] = {
      {Empty{}, ""},
      {true, "True"},
      {false, "False"},
      {std::int64_t{-12}, "-12"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {12.0, "12"},
      {12.5, "12.5"},
      {-0.25, "-0.25"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {-0.0, "0"},
      {1e14, "100000000000000"},
      {1e15, "1E+15"},
      {123456789012345678.0, "1.23456789012346E+17"},
      {0.0001, "0.0001"},
      {0.00001, "1E-05"},
      {-1.5e-7, "-1.5E-07"},
      {std::string("a,b "), "a,b "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(VariantToText(c.value), c.expected);
  }
}

}  // namespace
}  // namespace tpgsim
