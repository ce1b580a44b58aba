/*
 * Checks the small building blocks of the program records: what the input constructors trim and
 * keep, the error text, the segment predicates and the arc sweep. Each test makes its own values
 * and shares no state with the others.
 */
#include "internal/gcode/v2/program.h"

#include <gtest/gtest.h>

#include <numbers>

namespace quorvel::gcode::v2 {
namespace {

TEST(ImageInputConstructors, TrimOverrideAndMarkup) {
  // A blank override trims to empty, and a null bitmap is accepted.
  const ImageInput bitmap = NewImageInputWithModeOverride(3, nullptr, "  \t ", 10, 20, 1, 2);
  EXPECT_EQ(bitmap.Index, 3);
  EXPECT_EQ(bitmap.SourceType, "raster");
  EXPECT_EQ(bitmap.ProcessingModeOverride, "");
  EXPECT_EQ(bitmap.WidthMM, 10);
  EXPECT_EQ(bitmap.HeightMM, 20);
  EXPECT_EQ(bitmap.OffsetX, 1);
  EXPECT_EQ(bitmap.OffsetY, 2);
  EXPECT_TRUE(bitmap.SVGMarkup.empty());

  const ImageInput svg =
      NewSVGImageInputWithModeOverride(4, "\n  <svg/>  \n", " outline-true ", 0, -1, 0, 0);
  EXPECT_EQ(svg.SVGMarkup, "<svg/>");
  EXPECT_EQ(svg.SourceType, "svg-vector");
  EXPECT_EQ(svg.ProcessingModeOverride, "outline-true");
  EXPECT_EQ(svg.Image, nullptr);
  // Neither constructor checks or defaults anything: sizes stay as given.
  EXPECT_EQ(svg.WidthMM, 0);
  EXPECT_EQ(svg.HeightMM, -1);
}

TEST(StrictVectorModeError, Text) {
  StrictVectorModeError err;
  // No violations and a null record share the text without a count.
  EXPECT_EQ(err.Error(), "strict vector mode blocked generation");
  EXPECT_EQ(StrictVectorModeErrorText(nullptr), "strict vector mode blocked generation");
  err.Violations.resize(3);
  EXPECT_EQ(err.Error(), "strict vector mode blocked generation for 3 image compatibility issue(s)");
}

TEST(SegmentPredicates, BurningAndZeroLength) {
  Segment s;
  // Goes through the run-time look-up, so this also checks that its number matches kEngraveWord.
  s.Kind = "engrave";
  s.EndX = 1;
  s.Laser.PowerS = 1;
  EXPECT_TRUE(IsBurning(s));
  s.Laser.PowerS = 0;
  EXPECT_FALSE(IsBurning(s));
  s.Kind = "travel";
  // Power is well above 0, so the kind alone makes this false.
  s.Laser.PowerS = 5000;
  EXPECT_FALSE(IsBurning(s));

  EXPECT_FALSE(IsZeroLength(s));
  // Half of kPointEpsilon on each axis, with opposite signs so that a comparison without the
  // absolute value would not be enough.
  s.EndX = 5e-10;
  s.EndY = -5e-10;
  EXPECT_TRUE(IsZeroLength(s));
}

// One rule for every reader of arcs; ends at one angle are a whole circle, as the firmware
// takes them, also across the seam of atan2 and within the controller's angular tolerance.
TEST(ArcSweep, DirectionAndWholeCircles) {
  // Clockwise from 0 to π/2 the difference is positive, so one turn comes off: π/2 - 2π = -3π/2.
  // From π to -π it is -2π, which fmod reduces to zero and the loop raises to a full turn. 4e-7
  // lies within the 5e-7 tolerance and gains a turn; 1e-6 lies outside and stays.
  constexpr double kPi = std::numbers::pi;
  struct Case {
    const char* name;
    double from, to;
    bool cw;
    double sweep;
  } cases[] = {
      {"quarter counter-clockwise", 0, kPi / 2, false, kPi / 2},
      {"quarter clockwise", 0, kPi / 2, true, -3 * kPi / 2},
      {"three quarters counter-clockwise", 0, -kPi / 2, false, 3 * kPi / 2},
      {"same angle counter-clockwise", 1, 1, false, 2 * kPi},
      {"same angle clockwise", 1, 1, true, -2 * kPi},
      {"across the seam", kPi, -kPi, false, 2 * kPi},
      {"within the tolerance", 0, 4e-7, false, 2 * kPi + 4e-7},
      {"past the tolerance", 0, 1e-6, false, 1e-6},
      {"past the tolerance clockwise", 1e-6, 0, true, -1e-6},
  };
  // The allowed error is far below 4e-7, so a whole circle that dropped the small remainder would
  // fail.
  for (const Case& c : cases) EXPECT_NEAR(ArcSweep(c.from, c.to, c.cw), c.sweep, 1e-12) << c.name;
}

}  // namespace
}  // namespace quorvel::gcode::v2
