#include "internal/gcode/v2/clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "internal/gcode/v2/hatch.h"
#include "internal/gcode/v2/outline.h"

namespace quorvel::gcode::v2 {
namespace {

void ExpectClipped(const std::optional<ClippedLine>& got, bool kept, const ClippedLine& want, double tolerance,
                   const char* name) {
  ASSERT_EQ(got.has_value(), kept) << name;
  if (!got) return;
  EXPECT_NEAR(got->X1, want.X1, tolerance) << name;
  EXPECT_NEAR(got->Y1, want.Y1, tolerance) << name;
  EXPECT_NEAR(got->X2, want.X2, tolerance) << name;
  EXPECT_NEAR(got->Y2, want.Y2, tolerance) << name;
}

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
    ExpectClipped(clipLineToBox(c.x1, c.y1, c.x2, c.y2, box), c.kept, c.want, 1e-12, c.name);
  }
}

// A box turned by 45 degrees (a diamond around the origin), given in both orientations.
TEST(ClipLineToConvex, Table) {
  const std::vector<ClipVertex> ccw{{10, 0}, {0, 10}, {-10, 0}, {0, -10}};
  const std::vector<ClipVertex> cw(ccw.rbegin(), ccw.rend());
  struct Case {
    const char* name;
    double x1, y1, x2, y2;
    double tolerance;
    bool kept;
    ClippedLine want;
  };
  const Case cases[] = {
      {"inside kept exactly", 1.1, 2.2, -3.3, 1.4, 0, true, {1.1, 2.2, -3.3, 1.4}},
      {"across the diamond", -20, 0, 20, 0, 0, true, {-10, 0, 10, 0}},
      {"in the corner the axis box would keep", 8, 8, 9, 9, 0, false, {}},
      {"on an edge", 10, 0, 0, 10, 0, true, {10, 0, 0, 10}},
      {"just past an edge, within the tolerance", 10.0000001, 0, 0, 10.0000001, 1e-6, true,
       {10.0000001, 0, 0, 10.0000001}},
      {"past an edge by more than the tolerance", 10.001, 0, 0, 10.001, 1e-6, false, {}},
      {"a point inside stays", 1, 1, 1, 1, 0, true, {1, 1, 1, 1}},
      {"a point outside goes", 9, 9, 9, 9, 0, false, {}},
  };
  for (const auto* polygon : {&ccw, &cw}) {
    for (const Case& c : cases) {
      ExpectClipped(clipLineToConvex(c.x1, c.y1, c.x2, c.y2, *polygon, c.tolerance), c.kept, c.want, 1e-9, c.name);
    }
  }
  EXPECT_FALSE(clipLineToConvex(0, 0, 1, 1, {{0, 0}, {5, 5}}, 0).has_value()) << "no area";
  EXPECT_FALSE(clipLineToConvex(0, 0, 1, 1, {{0, 0}, {5, 5}, {10, 10}}, 0).has_value()) << "collinear";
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
