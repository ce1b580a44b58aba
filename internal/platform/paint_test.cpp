/*
 * Checks the alpha read from each paint notation and the invisibility test built on it. Malformed
 * alphas and bad hex digits are expected to count as opaque.
 */
#include "internal/platform/paint.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(PaintAlpha, ReadsTheColoursOwnAlpha) {
  const struct {
    const char* paint;
    double alpha;
  } cases[] = {
      {"transparent", 0},          {" TRANSPARENT ", 0},       {"rgba(0,0,0,0.1)", 0.1},
      {"rgba(0, 0, 0, 10%)", 0.1}, {"rgb(0 0 0 / 0.25)", 0.25}, {"hsla(0,0%,0%,0.1)", 0.1},
      {"HSL(0 0% 0% / 50%)", 0.5}, {"#0000001a", 26 / 255.0},   {"#0008", 136 / 255.0},
      {"#000", 1},                 {"#000000", 1},             {"black", 1},
      {"url(#grad)", 1},           {"rgb(0,0,0)", 1},          {"rgba(0,0,0,2)", 1},
      {"rgba(0,0,0,-1)", 0},       {"rgba(0,0,0,x)", 1},       {"#00000g1a", 1},
      {"", 1},
  };
  // The tolerance absorbs rounding in the divisions by 100 and 255.
  for (const auto& c : cases) EXPECT_NEAR(PaintAlpha(c.paint), c.alpha, 1e-12) << c.paint;
}

TEST(PaintAlpha, InvisiblePaint) {
  EXPECT_TRUE(PaintIsInvisible("none"));
  EXPECT_TRUE(PaintIsInvisible("transparent"));
  EXPECT_TRUE(PaintIsInvisible("rgba(255,0,0,0)"));
  EXPECT_TRUE(PaintIsInvisible("#ff000000"));
  // Empty text counts as alpha 1, so it is not reported as invisible.
  EXPECT_FALSE(PaintIsInvisible(""));
  // Only alpha 0 is invisible; a faint colour still draws.
  EXPECT_FALSE(PaintIsInvisible("rgba(0,0,0,0.01)"));
  EXPECT_FALSE(PaintIsInvisible("red"));
}

}  // namespace
}  // namespace quorvel::platform
