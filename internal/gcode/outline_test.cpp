/*
 * Checks the outline and hatch generators largely by what their programs would burn. Small
 * pictures drawn as text become bitmaps, the G-code made from them is replayed, and the burnt
 * pixels are compared with a set worked out from the text alone, at 1 mm per pixel to keep the
 * mapping plain. The order of paths is held against an exhaustive search, and geometry, feeds and
 * power against worked values.
 */
#include "internal/gcode/outline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "internal/gcode/hatch.h"
#include "internal/gcode/test_util.h"

namespace quorvel::gcode {
namespace {

using testing::BitmapFromRows;
using testing::ReplayGCode;
using PixelSet = std::set<std::pair<int, int>>;

// Pixels under the burning moves, mapping millimetres back to pixel centres
// (1 mm per pixel, origin at the lower-left corner).
PixelSet BurnedPixelCentres(const std::string& text, int h) {
  const auto r = ReplayGCode(text);
  EXPECT_TRUE(r.ok) << r.error;
  PixelSet px;
  for (const auto& m : r.moves) {
    if (!m.burning) continue;
    // Enough for these shapes: their moves span at most 11 pixels on an axis, so samples lie under
    // 0.2 pixels apart and skip no pixel on the way.
    const int steps = 64;
    for (int i = 0; i <= steps; ++i) {
      const double x = m.x0 + (m.x1 - m.x0) * i / steps, y = m.y0 + (m.y1 - m.y0) * i / steps;
      px.insert({static_cast<int>(std::lround(x)), h - 1 - static_cast<int>(std::lround(y))});
    }
  }
  return px;
}

// Works out the edge pixels from the picture itself, without IsEdge, counting the outside of the
// image as light. All rows must be as long as the first.
PixelSet EdgePixels(const std::vector<std::string>& rows) {
  PixelSet px;
  const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows[0].size());
  auto dark = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && rows[y][x] == '#'; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!dark(x, y)) continue;
      bool edge = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) edge |= (dx || dy) && !dark(x + dx, y + dy);
      if (edge) px.insert({x, y});
    }
  return px;
}

TEST(TraceOutline, RectangleChainAndThinning) {
  std::vector<std::string> rows(5, std::string(10, '#'));
  const auto img = BitmapFromRows(rows);
  const PixelMask mask = BuildDarkMask(img, 128);
  std::vector<std::uint8_t> visited(mask.v.size(), 0);
  // 26 edge pixels: two rows of 10 and three on each side between them. The walk runs clockwise
  // and stops at (0, 1), beside its marked start, which is why thinning leaves a fifth point after
  // the four corners.
  const auto chain = traceConnectedEdges(mask, visited, 0, 0, 10, 5);
  ASSERT_EQ(chain.size(), 26u);
  EXPECT_EQ(chain.back(), (Point{0, 1}));
  EXPECT_EQ(simplifyCollinearPath(chain),
            (std::vector<Point>{{0, 0}, {9, 0}, {9, 4}, {0, 4}, {0, 1}}));
}

TEST(TraceOutline, SinglePixelAndEmptyGiveBareM5) {
  IntSettings ints{{"laserPower", 50}};
  // The lone pixel is an edge, but a chain of one point is not burnt.
  EXPECT_EQ(TraceSimpleOutlinePath(BitmapFromRows({"...", ".#.", "..."}), ints, 128, 3, 3, 0, 0), "M5\n");
  EXPECT_EQ(TraceSimpleOutlinePath(BitmapFromRows({"...", "..."}), ints, 128, 3, 2, 0, 0), "M5\n");
}

// Replaying the outline program over the pixel grid gives back exactly the edge pixels.
TEST(TraceOutline, ReplayMatchesEdgePixels) {
  const std::vector<std::vector<std::string>> shapes = {
      {"........", ".######.", ".######.", ".######.", ".######.", "........"},
      {"..........", ".########.", ".########.", ".##....##.", ".##....##.", ".##....##.",
       ".########.", ".########.", ".........."},  // a ring: outer and inner outline
      {"............", ".####..####.", ".####..####.", ".####..####.", "............",
       ".##########.", ".##########.", "............"},
  };
  for (const auto& rows : shapes) {
    const int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
    // 20000 is the highest rapid feed the outline takes; 15000 is over its limit of 13000 for
    // cutting and falls back to the default.
    IntSettings ints{{"laserPower", 60}, {"cutFeedRate", 15000}, {"rapidFeedRate", 20000}};
    const std::string body = TraceSimpleOutlinePath(BitmapFromRows(rows), ints, 128, w, h, 0, 0);
    EXPECT_EQ(BurnedPixelCentres(body, h), EdgePixels(rows));
    EXPECT_NE(body.find("M3 S6000\nG1 F5000\n"), std::string::npos);  // cut feed 15000 -> 5000
    EXPECT_NE(body.find("G1 F20000 X"), std::string::npos);
  }
}

TEST(TraceOutline, DouglasPeuckerAndDistance) {
  EXPECT_DOUBLE_EQ(perpendicularDistancePoint({1, 1}, {0, 0}, {2, 0}), 1.0);
  EXPECT_DOUBLE_EQ(perpendicularDistancePoint({3, 4}, {0, 0}, {0, 0}), 5.0);
  const std::vector<Point> zig = {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};
  // (1, 0) lies 0.447 from the line (0, 0)-(2, 1): within the tolerance, so it goes.
  EXPECT_EQ(simplifyDouglasPeucker(zig, 0.45), (std::vector<Point>{{0, 0}, {2, 1}, {3, 0}, {6, 0}}));
  // Just under 0.447, so the same point stays.
  EXPECT_EQ(simplifyDouglasPeucker(zig, 0.44), (std::vector<Point>{{0, 0}, {1, 0}, {2, 1}, {3, 0}, {6, 0}}));
  EXPECT_EQ(simplifyDouglasPeucker(zig, 2), (std::vector<Point>{{0, 0}, {6, 0}}));
}

TEST(OrderPaths, NearestEndFirstWithTies) {
  auto path = [](std::vector<Point> p) { return vectorPath{std::move(p), 1}; };
  // Height 10, 1 mm per pixel: pixel (x, y) sits at (x, 9 - y); start at (0, 0).
  std::vector<vectorPath> paths = {
      path({{5, 9}, {6, 9}}),  // first end at (5, 0): distance 5
      path({{9, 5}, {0, 6}}),  // last end (0, 3): distance 3, reversed
      path({{3, 9}, {4, 9}}),  // same distance 3 as the one above, listed later
  };
  // Ends are numbered through the list: (0, 3) is end 3 and (3, 0) is end 4, so the tie goes to
  // end 3.
  const auto out = orderVectorPathsNearest(paths, 10, 1, 1, 0, 0);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].points.front(), (Point{0, 6}));
  // From (9, 4): the first path's last end (6, 0) is nearest, so it runs reversed; from
  // (5, 0) the third path's last end (4, 0) is nearer than its first (3, 0).
  EXPECT_EQ(out[1].points.front(), (Point{6, 9}));
  EXPECT_EQ(out[2].points.front(), (Point{4, 9}));
}

TEST(OrderPaths, SpatialIndexAgreesWithExhaustiveSearch) {
  std::vector<vectorPath> paths;
  unsigned seed = 12345;
  // The fixed seed gives the same coordinates, 0 to 499, on every run; unsigned overflow simply
  // wraps.
  auto rnd = [&] { seed = seed * 1103515245 + 12345; return static_cast<int>((seed >> 8) % 500); };
  // With the duplicate added below, enough paths for three rebuilds of the index: at 750, 187 and
  // 46 left.
  for (int i = 0; i < 3000; ++i) {
    const int x = rnd(), y = rnd();
    paths.push_back(vectorPath{{{x, y}, {x + rnd() % 7, y + rnd() % 5}}, 1});
  }
  paths.push_back(paths[17]);  // exact duplicate: ties resolved by list order
  // Unequal scales and offsets bring out mixed-up axes or a tour that does not start at (3, 4).
  const auto fast = orderVectorPathsNearest(paths, 500, 0.1, 0.2, 3, 4);
  // Reference: the plain quadratic greedy tour.
  std::vector<vectorPath> rest = paths, ref;
  double cx = 3, cy = 4;
  while (!rest.empty()) {
    double best = INFINITY;
    std::size_t bi = 0;
    bool rev = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      for (int e = 0; e < 2; ++e) {
        const Point p = e ? rest[i].points.back() : rest[i].points.front();
        // The same operations in the same order as in orderVectorPathsNearest, so that equal
        // distances are ties on both sides.
        const double dx = p.X * 0.1 + 3 - cx, dy = (500 - p.Y - 1) * 0.2 + 4 - cy;
        const double d = std::sqrt(dx * dx + dy * dy);
        // Strictly nearer, so the earlier path and then its first point win a tie, as in Nearest.
        if (d < best) { best = d; bi = i; rev = e; }
      }
    }
    vectorPath p = rest[bi];
    // erase keeps the order of the rest, on which the tie rule depends; swapping in the last path
    // would break it.
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(bi));
    if (rev) std::reverse(p.points.begin(), p.points.end());
    cx = p.points.back().X * 0.1 + 3;
    cy = (500 - p.points.back().Y - 1) * 0.2 + 4;
    ref.push_back(p);
  }
  ASSERT_EQ(fast.size(), ref.size());
  for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(fast[i].points, ref[i].points) << i;
}

TEST(Hatch, RunsDirectionsAndSteps) {
  const auto img = BitmapFromRows({"..###...##"});
  IntSettings ints{{"laserPower", 50}, {"calculatedSpacing", 1}, {"rapidFeedRate", 30000}};
  // Hatch moves run between pixel borders: pixels 2 to 4 burn from X2 to X5, where an outline
  // would end on X4. The rapid feed of 30000 is kept, though the outline takes no more than 20000.
  EXPECT_EQ(traceShapeBorderPath(img, ints, 128, 10, 1, 0, 0),
            "M5\n"
            "G1 F30000 X2.000 Y0.000\nM3 S5000\nG1 F5000 X5.000 Y0.000\nM5\n"
            "G1 F30000 X8.000 Y0.000\nM3 S5000\nG1 F5000 X10.000 Y0.000\nM5\n");
  // Rows 0 and 2 become scanlines 0 and 1: row 2 is written right to left.
  const auto three = BitmapFromRows({"##..", "....", "..##"});
  const std::string text = traceShapeBorderPath(three, {{"laserPower", 100}}, 128, 4, 3, 0, 0);
  EXPECT_NE(text.find("G1 F12000 X4.000 Y0.000\nM3 S10000\nG1 F5000 X2.000 Y0.000\n"), std::string::npos) << text;
  struct Case { IntSettings ints; std::vector<int> rows; };
  // A calculatedSpacing of 0 gives way to lineSpacing; with neither, every row is burnt.
  const Case cases[] = {
      {{{"calculatedSpacing", 3}}, {0, 3, 6, 9}},
      {{{"calculatedSpacing", 0}, {"lineSpacing", 4}}, {0, 4, 8}},
      {{}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  const auto tall = BitmapFromRows(std::vector<std::string>(10, "#"));
  for (const auto& c : cases) {
    const auto r = ReplayGCode(traceShapeBorderPath(tall, c.ints, 128, 1, 10, 0, 0));
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<int> rows;
    for (const auto& m : r.moves) {
      // Back from millimetres to image rows: y 6 is row 3 of the 10.
      if (m.burning) rows.push_back(9 - static_cast<int>(std::lround(m.y0)));
    }
    EXPECT_EQ(rows, c.rows);
  }
}

// The bitmap outline and hatch share one power rule: held to 0..100, full when missing.
TEST(Hatch, PathPowerHeldToRange) {
  // Power out of range is held to the nearer limit, unlike the outline's feeds: 150 gives full
  // power and -5 gives S 0, not the default.
  struct Case { IntSettings ints; int s; };
  const Case cases[] = {
      {{}, 10000}, {{{"laserPower", 37}}, 3700}, {{{"laserPower", 150}}, 10000},
      {{{"laserPower", -5}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(computePathPower(c.ints), c.s);
}

// Replaying the hatch program with step 1 burns exactly the dark pixels, hole included.
TEST(Hatch, ReplayMatchesDarkPixels) {
  // A ring with an island in its hole, so the middle row holds three separate runs.
  const std::vector<std::string> rows = {"..........", ".########.", ".##....##.", ".##.##.##.",
                                         ".##....##.", ".########.", ".........."};
  const int w = 10, h = 7;
  const std::string text = traceShapeBorderPath(BitmapFromRows(rows), {{"calculatedSpacing", 1}}, 128, w, h, 0, 0);
  const auto r = ReplayGCode(text);
  ASSERT_TRUE(r.ok) << r.error;
  PixelSet burned, dark;
  for (const auto& m : r.moves) {
    if (!m.burning) continue;
    EXPECT_EQ(m.s, 10000);  // no laserPower: full power, never S100
    const int y = h - 1 - static_cast<int>(std::lround(m.y0));
    for (int x = 0; x < w; ++x) {
      // A pixel counts as burnt when its centre lies inside the move: X1 to X3 covers 1.5 and 2.5.
      // min and max take in scanlines written right to left.
      const double c = x + 0.5;
      if (c > std::min(m.x0, m.x1) && c < std::max(m.x0, m.x1)) burned.insert({x, y});
    }
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (rows[y][x] == '#') dark.insert({x, y});
  EXPECT_EQ(burned, dark);
}

}  // namespace
}  // namespace quorvel::gcode
