/*
 * Pins down the attribute readers with tables of texts and expected results, covering well-formed
 * input, fallbacks and overflow. The length and transform tables check the value together with its
 * flags, so a text that was refused can be told from one that was read. Each failure in a table of
 * texts prints the text that caused it. A new edge case usually needs only another row.
 */
#include "internal/vector/v2/values.h"

#include <gtest/gtest.h>

namespace quorvel::vector::v2 {
namespace {

// The fallback is -7, which no valid row yields, so a fallback cannot pass for a parsed 0.
// "1e308in" starts as a finite number and overflows only when multiplied by 96, while "1e-999"
// underflows to a plain 0 without a flag.
TEST(VectorValues, Lengths) {
  struct Case {
    const char* text;
    double want;
    bool nonFinite;
    bool unitNotModeled;
  } cases[] = {
      {"12", 12, false, false},
      {"12px", 12, false, false},
      {"1in", 96, false, false},
      {"72pt", 96, false, false},
      {"6pc", 96, false, false},
      {"10mm", 37.79527559055118, false, false},
      {"2cm", 75.59055118110236, false, false},
      {" 50% ", 50, false, true},
      {"1e2", 100, false, false},
      {".5em", 0.5, false, true},
      {"3ex", 3, false, true},
      {"1E+1MM", 37.79527559055118, false, false},
      {"abc", -7, false, false},
      {"1.5.2", -7, false, false},
      {"  ", -7, false, false},
      {"1e+", -7, false, false},
      {"1e999", -7, true, false},
      {"1e308in", -7, true, false},
      {"1e-999", 0, false, false},
  };
  for (const Case& c : cases) {
    const LengthRead r = readLength(c.text, -7);
    EXPECT_EQ(r.value, c.want) << c.text;
    EXPECT_EQ(r.nonFinite, c.nonFinite) << c.text;
    EXPECT_EQ(r.unitNotModeled, c.unitNotModeled) << c.text;
  }
}

// Mapping a point exposes the order of composition: under "translate(10,20) scale(2)" the point
// (1,1) becomes (2,2) first and then (12,22). The rows flagged as not finite expect the point
// unmoved, so the matrix must fall back to identity.
TEST(VectorValues, Transforms) {
  struct Case {
    const char* text;
    double x, y;        // point mapped
    double wantX, wantY;
    bool nonFinite;
  } cases[] = {
      {"translate(10)", 1, 1, 11, 1, false},
      {"scale(2)", 1, 3, 2, 6, false},
      {"translate(10,20) scale(2)", 1, 1, 12, 22, false},
      {"rotate(90 10 10)", 20, 10, 10, 20, false},
      {"rotate(90, 5)", 1, 0, 0, 1, false},  // a lone second argument is ignored
      {"matrix(1 2 3)", 5, 6, 5, 6, false},
      {"frobnicate(3) ", 5, 6, 5, 6, false},
      {"skewX(45)", 0, 1, 1, 1, false},
      {"skewY(45)", 1, 0, 1, 1, false},
      {"matrix(1,0,0,1,3,4)translate(1 1)", 0, 0, 4, 5, false},
      {"translate()", 2, 2, 2, 2, false},
      {"translate(1e999 0)", 2, 2, 2, 2, true},
      {"scale(1e200) scale(1e200)", 2, 2, 2, 2, true},
  };
  for (const Case& c : cases) {
    const TransformRead t = readTransform(c.text);
    // A tolerance is needed because the sine and cosine of 90 degrees do not come out exact in
    // radians.
    EXPECT_NEAR(t.matrix.MapX(c.x, c.y), c.wantX, 1e-12) << c.text;
    EXPECT_NEAR(t.matrix.MapY(c.x, c.y), c.wantY, 1e-12) << c.text;
    EXPECT_EQ(t.nonFinite, c.nonFinite) << c.text;
  }
}

TEST(VectorValues, ListsOpacityRulesAndViewBoxes) {
  EXPECT_EQ(parseNumberArgs("1,2 3"), (std::vector<double>{1, 2, 3}));
  // "1-2" stays one token, and that token is no number, so nothing is left.
  EXPECT_TRUE(parseNumberArgs("1-2").empty());
  EXPECT_EQ(splitNumberList(" 1,\t2\r\n3 ").size(), 3u);

  struct Opacity {
    const char* text;
    double want;
  } opacities[] = {{"1.5", 1}, {"-1", 0}, {"", 0.3}, {"50%", 0.5}, {"abc", 0}, {" 0.25 ", 0.25}};
  for (const Opacity& o : opacities) EXPECT_EQ(resolveOpacity(o.text, 0.3), o.want) << o.text;

  EXPECT_EQ(parseFillRule(""), "nonzero");
  EXPECT_EQ(parseFillRule(" EvenOdd "), "evenodd");
  EXPECT_EQ(parseFillRule("odd"), "");

  const ViewBoxValues three = parseViewBoxAttr("0 0 100");
  EXPECT_EQ(three.width, 0);
  const ViewBoxValues four = parseViewBoxAttr("0,0,100,50");
  EXPECT_EQ(four.width, 100);
  EXPECT_EQ(four.height, 50);
  EXPECT_EQ(parseViewBoxAttr("0 x 10 20").minY, 0);

  EXPECT_EQ(firstNonEmpty({" ", " #a ", "#b"}), "#a");
  // The two offsets, 5e-7 and 2e-6, lie on either side of the 1e-6 tolerance.
  EXPECT_TRUE(matricesEqual(Affine{1, 0, 0, 1, 0, 5e-7}, Affine{}));
  EXPECT_FALSE(matricesEqual(Affine{1, 0, 0, 1, 0, 2e-6}, Affine{}));
}

// The rows sit at both switches of layout: 0.0001 and 123456 stay plain, while 1e-5 and 1e6 take
// an exponent.
TEST(VectorValues, ShortestGeneralForm) {
  struct Case {
    double value;
    const char* want;
  } cases[] = {{10, "10"},        {0.1, "0.1"},         {1e-5, "1e-05"},     {0.0001, "0.0001"},
               {123456, "123456"}, {1e6, "1e+06"},      {1234567, "1.234567e+06"}, {-2.5, "-2.5"},
               {0, "0"},          {1.0 / 3, "0.3333333333333333"}};
  for (const Case& c : cases) {
    std::string out;
    appendShortestG(out, c.value);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace quorvel::vector::v2
