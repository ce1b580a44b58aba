#include "internal/gcode/v2/clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "internal/gcode/v2/hatch.h"
#include "internal/gcode/v2/outline.h"

namespace quorvel::gcode::v2 {
namespace {

TEST(ClipLineToBox, Table) {
  const ClipBox box{0, 0, 10, 10};
  struct Case {
    const char* name;
    double x1, y1, x2, y2;
    bool kept;
    ClippedLine want;
  };
  const Case cases[] = {
      {"inside kept exactly", 1.1, 2.2, 3.3, 4.4, true, {1.1, 2.2, 3.3, 4.4}},
      {"across both sides", -5, 5, 15, 5, true, {0, 5, 10, 5}},
      {"leaving at the top, direction kept", 5, 5, 5, 20, true, {5, 5, 5, 10}},
      {"meeting the box in a corner point alone", -2, 8, 4, 14, false, {}},
      {"wholly outside", 11, 0, 20, 10, false, {}},
      {"on an edge", 0, 2, 0, 8, true, {0, 2, 0, 8}},
      {"entering at a corner", -1, 11, 1, 9, true, {0, 10, 1, 9}},
  };
  for (const Case& c : cases) {
    const auto got = clipLineToBox(c.x1, c.y1, c.x2, c.y2, box);
    ASSERT_EQ(got.has_value(), c.kept) << c.name;
    if (!got) continue;
    EXPECT_NEAR(got->X1, c.want.X1, 1e-12) << c.name;
    EXPECT_NEAR(got->Y1, c.want.Y1, 1e-12) << c.name;
    EXPECT_NEAR(got->X2, c.want.X2, 1e-12) << c.name;
    EXPECT_NEAR(got->Y2, c.want.Y2, 1e-12) << c.name;
  }
}

// An icon whose drawing runs far past its view box: what burns is what the box shows, in
// outlines and in hatch rows and edges alike, and the part inside still burns.
TEST(ViewBoxClipping, GeometryOutsideTheViewBoxNeverBurns) {
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
      "<rect x='-30' y='6' width='84' height='12' fill='black' stroke='black'/>"
      "<circle cx='200' cy='-50' r='20' fill='black'/></svg>";
  // Placed at 100 x 100 mm from (10, 20).
  const ClipBox box{10, 20, 110, 120};
  const IntSettingsMap ints{{"laserPower", 50}, {"vectorFillEdgePass", 1}};
  auto outline = buildTrueVectorOutlineSegments(svg, &ints, 100, 100, 10, 20);
  ASSERT_TRUE(outline.ok()) << outline.error().message();
  auto fill = buildTrueVectorFillJobWithStringSettings(svg, ints, {}, 100, 100, 10, 20);
  ASSERT_TRUE(fill.ok()) << fill.error().message();
  struct Case {
    const char* name;
    const std::vector<Segment>* segs;
    double minBurn;  // mm of burn expected inside the box
  };
  const Case cases[] = {{"outline", &*outline, 2 * 100 - 1}, {"hatch", &fill->Segments, 50 * 100 - 1}};
  for (const Case& c : cases) {
    double burned = 0;
    for (const Segment& s : *c.segs) {
      if (!IsBurning(s)) continue;
      for (const auto& [x, y] : {std::pair{s.StartX, s.StartY}, std::pair{s.EndX, s.EndY}}) {
        EXPECT_TRUE(x >= box.MinX - 1e-9 && x <= box.MaxX + 1e-9 && y >= box.MinY - 1e-9 &&
                    y <= box.MaxY + 1e-9)
            << c.name << " burns at " << x << ", " << y;
      }
      burned += std::hypot(s.EndX - s.StartX, s.EndY - s.StartY);
    }
    EXPECT_GT(burned, c.minBurn) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::gcode::v2
