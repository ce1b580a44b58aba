/*
 * Exercises the number formatters, the checked conversions and the parsers at the points where
 * their behaviour changes: ties, layout limits, the int64 boundary and malformed text. Formatting
 * and parsing are also tied together, since each shortest text in the layout table is parsed back
 * and must give the same double. One test switches the process locale and puts it back.
 */
#include "internal/platform/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace quorvel::platform {
namespace {

TEST(FormatFixed, RoundsCorrectlyWithTiesToEven) {
  struct Case {
    const char* name;
    double value;
    int decimals;
    const char* want;
  };
  // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even last digit. 0.15
  // and 1.005 are stored slightly below their decimal text and simply round toward zero.
  const Case cases[] = {
      {"exact tie down", 0.125, 2, "0.12"},
      {"exact tie up", 0.375, 2, "0.38"},
      {"not a tie (0.15 is below)", 0.15, 1, "0.1"},
      {"half to even zero", 0.5, 0, "0"},
      {"half to even two", 2.5, 0, "2"},
      {"negative", -1.005, 2, "-1.00"},
      {"three decimals", 12.34567, 3, "12.346"},
      {"large", 123456789.0, 1, "123456789.0"},
  };
  for (const auto& c : cases) {
    auto got = FormatFixed(c.value, c.decimals);
    // An assertion rather than an expectation, because the next line dereferences the result.
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(FormatFixed, RefusesNonFinite) {
  EXPECT_FALSE(FormatFixed(std::nan(""), 2).ok());
  EXPECT_FALSE(FormatFixed(std::numeric_limits<double>::infinity(), 2).ok());
  EXPECT_EQ(FormatFixed(1e300, 200).error().message(), "number format: too many decimals");
  // The existing "x" shows that a refused value leaves earlier text untouched.
  std::string out = "x";
  EXPECT_FALSE(AppendFixed(out, -std::numeric_limits<double>::infinity(), 1));
  EXPECT_EQ(out, "x");
}

TEST(FormatShortest, RoundTripsWithoutTrailingZero) {
  EXPECT_EQ(*FormatShortest(400.0), "400");
  EXPECT_EQ(*FormatShortest(0.1), "0.1");
  EXPECT_EQ(*FormatShortest(-0.0), "0");
  EXPECT_EQ(*FormatShortest(1.0 / 3.0), "0.3333333333333333");
}

TEST(FormatShortest, LaysOutDigitsAsJavaScriptDoes) {
  struct Case {
    double value;
    const char* want;
  };
  // 1e20 and 1e21 straddle the upper switch to exponent form, 0.000001 and 1e-7 the lower one.
  // 9007199254740993 is 2^53 + 1, which no double holds, so the literal itself becomes ...992
  // before formatting.
  const Case cases[] = {
      {1000000, "1000000"},          {1e20, "100000000000000000000"},
      {1e21, "1e+21"},               {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},        {0.0001, "0.0001"},
      {1e-7, "1e-7"},                {-2.5e-8, "-2.5e-8"},
      {123.456, "123.456"},          {-0.5, "-0.5"},
      {5e-324, "5e-324"},            {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {12345678.9, "12345678.9"},
  };
  for (const auto& c : cases) {
    auto got = FormatShortest(c.value);
    ASSERT_TRUE(got.ok()) << c.want;
    EXPECT_EQ(*got, c.want);
    // Compared exactly, with no tolerance: the text must give back the same double.
    EXPECT_EQ(*ParseDouble(*got), c.value) << c.want;
  }
  EXPECT_FALSE(FormatShortest(std::nan("")).ok());
}

TEST(Numbers, IgnoreCommaDecimalLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the text that old points to.
  std::string saved = old ? old : "C";
  // A failed setlocale leaves the locale unchanged, so skipping here needs no restore.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  EXPECT_EQ(*FormatFixed(1.5, 3), "1.500");
  EXPECT_EQ(*ParseDouble("2.25"), 2.25);
  EXPECT_FALSE(ParseDouble("2,25").ok());
  // The locale belongs to the whole process, so later tests would inherit it.
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(RoundHalfAwayFromZero, RoundsAndChecksRange) {
  EXPECT_EQ(*RoundHalfAwayFromZero(2.5), 3);
  EXPECT_EQ(*RoundHalfAwayFromZero(-2.5), -3);
  EXPECT_EQ(*RoundHalfAwayFromZero(2.4999), 2);
  EXPECT_FALSE(RoundHalfAwayFromZero(1e300).ok());
  EXPECT_FALSE(RoundHalfAwayFromZero(std::nan("")).ok());
  // 2^63 is the first whole number above the int64 range.
  EXPECT_FALSE(RoundHalfAwayFromZero(9223372036854775808.0).ok());
}

TEST(ParseDouble, AcceptsDecimalTextOnly) {
  struct Case {
    const char* text;
    bool ok;
    double want;
  };
  // In rows with ok false, want is only a filler and is not compared.
  const Case cases[] = {
      {"12", true, 12},   {"-0.5", true, -0.5}, {"+3", true, 3},   {".5", true, 0.5},
      {"1e-3", true, 1e-3}, {"", false, 0},     {"nan", false, 0}, {"inf", false, 0},
      {"-inf", false, 0}, {"1.5x", false, 0},   {"1e999", false, 0}, {" 1", false, 0},
      {"+-1", false, 0},
  };
  for (const auto& c : cases) {
    auto got = ParseDouble(c.text);
    EXPECT_EQ(got.ok(), c.ok) << c.text;
    if (c.ok && got.ok()) {
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

TEST(ParseInt64, WholeNumbersWithRange) {
  EXPECT_EQ(*ParseInt64("-42"), -42);
  EXPECT_EQ(*ParseInt64("+7"), 7);
  EXPECT_FALSE(ParseInt64("1.0").ok());
  // Twenty digits, while the largest int64 has nineteen.
  EXPECT_FALSE(ParseInt64("99999999999999999999").ok());
  EXPECT_FALSE(ParseInt64("-").ok());
  EXPECT_FALSE(WholeDoubleToInt64(1.5).ok());
  EXPECT_EQ(*WholeDoubleToInt64(-3.0), -3);
}

}  // namespace
}  // namespace quorvel::platform
