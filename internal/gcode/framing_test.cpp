#include "internal/gcode/framing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/gcode/convert.h"
#include "internal/gcode/test_util.h"

namespace quorvel::gcode {
namespace {

using testing::ReplayGCode;
using testing::Uniform;

TEST(LaserOnPoints, RasterAndOutlinePrograms) {
  // Raster: each burn run records where it starts and where it ends.
  const auto raster = ParseGCodeForLaserOnPoints(
      "M4 S0\nG1 F12000 X8.0000 Y5.0000 S0\nG1 F5000 X10.0000 S0\nG1 X20.0000 S10000\nG1 X22.0000 S0\nM5\n");
  EXPECT_EQ(raster, (std::vector<GCodePoint>{{10, 5}, {20, 5}}));
  // Outline: M3 with power records the start, every burning G1 its end; travels none.
  const auto outline = ParseGCodeForLaserOnPoints(
      "; comment X99\nG1 F12000 X0.000 Y0.000\nM3 S1000\nG1 F3000\nG1 X10.000 Y0.000\n"
      "G1 X10.000 Y10.000\nM5\nG1 F12000 X-3.5 Y7\nM3 S0\nG1 X1 Y1\n");
  EXPECT_EQ(outline, (std::vector<GCodePoint>{{0, 0}, {0, 0}, {10, 0}, {10, 10}}));
}

TEST(Framing, RasterRunGivesOneMillimetreRectangle) {
  const std::string job =
      "M4 S0\nG1 F12000 X8.0000 Y5.0000 S0\nG1 F5000 X10.0000 S0\nG1 X20.0000 S10000\nG1 X22.0000 S0\nM5\n";
  EXPECT_EQ(GenerateFramingFromJobGCode(job, 10, 3000, 12000, 0),
            "; Framing mode - outer contour of engraved geometry\nG21\nG90\nM5\n"
            "G1 F12000 X10.000 Y5.500\nM3 S1000\nG4 P0.05\n"
            "G1 F3000 S1000 X20.000 Y5.500\nG1 X20.000 Y4.500\nG1 X10.000 Y4.500\n"
            "G1 X10.000 Y5.500\nM5\n");
  EXPECT_EQ(GenerateFramingFromJobGCode("M5\nG1 X3 Y4\n", 5, 3000, 12000, 0),
            "; No engraveable content found\nM5\n");
  EXPECT_EQ(GenerateFrameGCode({}, 5, 3000, 12000, 0), "; No points to frame\nM5\n");
}

TEST(Framing, PowerIsHeldToTheFramingRange) {
  const std::vector<GCodePoint> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  struct Case { int percent; const char* s; };
  for (const Case c : {Case{-5, "M3 S0\n"}, Case{0, "M3 S0\n"}, Case{30, "M3 S3000\n"}, Case{90, "M3 S5000\n"}}) {
    EXPECT_NE(GenerateFrameGCode(square, c.percent, 3000, 12000, 0).find(c.s), std::string::npos) << c.percent;
  }
}

TEST(Framing, LongLineFallsBackToHullAndShortLineIsTraced) {
  auto line = [](double len) {
    std::vector<GCodePoint> pts;
    for (int i = 0; i <= 10; ++i) pts.push_back({len * i / 10, 0});
    return pts;
  };
  EXPECT_FALSE(DeriveContourFromPoints(line(330), 2, 3, 0.5).has_value());
  EXPECT_TRUE(DeriveContourFromPoints(line(300), 2, 3, 0.5).has_value());
  EXPECT_EQ(ConvexHull(line(330)), (std::vector<GCodePoint>{{0, 0}, {330, 0}}));
}

TEST(Framing, ContourFollowsConcaveCorner) {
  // An L: along the bottom 0..40 at y 0, up the left side to y 40.
  std::vector<GCodePoint> pts;
  for (int i = 0; i <= 40; ++i) pts.push_back({40.0 - i, 0});
  for (int i = 1; i <= 40; ++i) pts.push_back({0, static_cast<double>(i)});
  const auto contour = DeriveContourFromPoints(pts, 2, 3, 0.5);
  ASSERT_TRUE(contour.has_value());
  ASSERT_TRUE(ValidateContour(*contour));
  // The hull would run straight from (40, 0) to (0, 40) through (20, 20); the contour stays
  // within a millimetre or two of the L instead.
  double nearest = INFINITY;
  for (const auto& p : *contour) nearest = std::min(nearest, std::hypot(p.X - 20, p.Y - 20));
  EXPECT_GT(nearest, 15);
  const BoundingBox bb = ComputeBoundingBox(*contour);
  EXPECT_NEAR(bb.MinX, 0, 1);
  EXPECT_NEAR(bb.MaxX, 40, 1);
}

TEST(Framing, MasksAndHull) {
  BinaryMask m = NewBinaryMask(7, 7);
  drawLineOnMask(m, 0, 6, 6, 0);
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(m.Get(i, 6 - i));
  BinaryMask dot = NewBinaryMask(5, 5);
  dot.Set(2, 2);
  const BinaryMask d = DilateMask(dot, 1);
  int set = 0;
  for (auto v : d.Data) set += v;
  EXPECT_EQ(set, 5);  // the plus-shaped disc of radius 1
  EXPECT_EQ(ErodeMask(d, 1).Data, dot.Data);
  EXPECT_EQ(TraceOuterContour(dot), (std::vector<GCodePoint>{{2, 2}}));
  BinaryMask block = NewBinaryMask(4, 4);
  for (int y = 1; y <= 2; ++y)
    for (int x = 1; x <= 2; ++x) block.Set(x, y);
  EXPECT_EQ(TraceOuterContour(block).size(), 4u);
  const auto hull = ConvexHull({{1, 1}, {0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 0}, {0, 0}});
  EXPECT_EQ(hull, (std::vector<GCodePoint>{{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
  const auto grown = expandHull({{-1, 0}, {1, 0}, {0, 2}, {0, -2}}, 1);
  EXPECT_EQ(grown[0], (GCodePoint{-2, 0}));
  EXPECT_EQ(grown[2], (GCodePoint{0, 3}));
}

// Through the bitmap entry point: only the frame is written, at the job's framing power and
// feed, also when the power is 0 (a dry run still traces the frame).
TEST(Framing, ConvertToGCodeWritesOnlyTheFrame) {
  auto img = Uniform(20, 20, {255, 255, 255, 255});
  img.Fill({5, 5, 15, 15}, {0, 0, 0, 255});
  struct Case { IntSettings ints; const char* wantS; const char* wantFeed; };
  const Case cases[] = {
      {{{"framingEnabled", 1}, {"laserPower", 40}}, "M3 S4000", "G1 F3000 S4000"},
      {{{"framingEnabled", 1}, {"laserPower", 0}, {"cutFeedRate", 2000}}, "M3 S0", "G1 F2000 S0"},
      // Job-wide framing values win over the object's own power and feed.
      {{{"framingEnabled", 1}, {"laserPower", 90}, {"cutFeedRate", 800}, {"framingPower", 5},
        {"framingFeedRate", 4000}}, "M3 S500", "G1 F4000 S500"},
  };
  for (const char* type : {"vector-outline", "vector-fill", "raster-grayscale", "raster-dither"}) {
    for (const auto& c : cases) {
      IntSettings ints = c.ints;
      StringSettings strs{{"imageProcessingType", type}};
      auto out = ConvertToGCode(img, ints, &strs, 20, 20, 100, 50);
      ASSERT_TRUE(out.ok()) << out.error().message();
      EXPECT_EQ(out->rfind("G21\nG90\nG94\nM5\n; Framing mode", 0), 0u) << type << "\n" << *out;
      EXPECT_NE(out->find(c.wantS), std::string::npos) << type << "\n" << *out;
      EXPECT_NE(out->find(c.wantFeed), std::string::npos) << type << "\n" << *out;
      EXPECT_EQ(out->find("M4"), std::string::npos) << type;
      const std::string tail = "M5\nG1 F12000 X0 Y0\n";
      EXPECT_EQ(out->substr(out->size() - tail.size()), tail);
      const auto r = ReplayGCode(*out);
      ASSERT_TRUE(r.ok) << r.error;
      for (const auto& m : r.moves) {
        if (m.s == 0 && m.feed != 12000) continue;  // dry-run frame moves
        if (m.feed == 12000) continue;              // travels
        EXPECT_GE(std::min(m.x0, m.x1), 100 + 5 - 3) << type;
        EXPECT_LE(std::max(m.x0, m.x1), 100 + 15 + 3) << type;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::gcode
