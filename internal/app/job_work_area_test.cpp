/*
 * Checks the box BurnBoxOf gives for single segments against extents worked out by hand, then that
 * moves without power leave it empty.
 */
#include "internal/app/job_work_area.h"

#include <gtest/gtest.h>

namespace quorvel::app {
namespace {

namespace v2 = gcode::v2;

// `i` and `j` give the centre relative to the start: from (10, 12) with (0, -2) the centre is (10,
// 10) and the radius 2, so the clockwise half reaches x 12.
v2::Segment Arc(std::string_view motion, double sx, double sy, double ex, double ey, double i, double j) {
  v2::Segment s = v2::MakeEngrave(sx, sy, ex, ey, 500, 1000);
  s.Motion = v2::SegmentMotion(motion);
  s.ArcI = i, s.ArcJ = j;
  return s;
}

// Arcs count by the circle's extremes they pass, not only their ends.
TEST(BurnBoxOf, ArcsByTheirTrueExtent) {
  struct Case {
    const char* name;
    v2::Segment seg;
    double minX, minY, maxX, maxY;
  };
  // The three-quarter arc passes (0, -1) and (-1, 0), which neither end shows. Equal start and end
  // mean a full circle.
  const Case cases[] = {
      {"quarter, counter-clockwise", Arc(v2::kMotionArcCcw, 1, 0, 0, 1, -1, 0), 0, 0, 1, 1},
      {"three quarters, clockwise", Arc(v2::kMotionArcCw, 1, 0, 0, 1, -1, 0), -1, -1, 1, 1},
      {"half from the top, clockwise", Arc(v2::kMotionArcCw, 10, 12, 10, 8, 0, -2), 10, 8, 12, 12},
      {"full circle", Arc(v2::kMotionArcCcw, 3, 0, 3, 0, -1, 0), 1, -1, 3, 1},
      {"line", v2::MakeEngrave(-2, 5, 4, -1, 300, 1000), -2, -1, 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BurnBox b = BurnBoxOf({c.seg});
    ASSERT_FALSE(b.empty);
    EXPECT_NEAR(b.minX, c.minX, 1e-9);
    EXPECT_NEAR(b.minY, c.minY, 1e-9);
    EXPECT_NEAR(b.maxX, c.maxX, 1e-9);
    EXPECT_NEAR(b.maxY, c.maxY, 1e-9);
  }
  // Travels and unpowered moves burn nothing.
  EXPECT_TRUE(BurnBoxOf({v2::MakeTravel(0, 0, 500, 500, 6000), v2::MakeEngrave(0, 0, -9, -9, 0, 1000)}).empty);
}

}  // namespace
}  // namespace quorvel::app
