#include "internal/app/stream_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvel::app {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;

TEST(StreamPlanTest, CommandList) {
  EXPECT_TRUE(BuildStreamCommands("\n  \n; only a comment\r\n   ;another\n").empty());
  EXPECT_THAT(BuildStreamCommands("G21\r\nG1 X10 ; cut\n\n  M5  \nG0 X0;"),
              ElementsAre("G21", "G1 X10", "M5", "G0 X0"));
}

TEST(StreamPlanTest, Weights) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::vector<double> weights;
  } cases[] = {
      {"first moves before a position is known", {"G0 X3", "G21"}, {0.6, 0.3}},
      {"G01 after G0 is weighed as a rapid", {"G0 X0 Y0", "G01 X3 Y4"}, {0.6, 0.55}},
      {"burning and travelling feeds",
       {"G0 X0 Y0", "M3 S100", "G1 X3 Y4", "M5", "G1 X0 Y0", "M4", "G1 X3 Y4"},
       {0.6, 0.4, 1.5 + 0.08 * 5, 0.4, 1.2 + 0.06 * 5, 0.3, 1.2 + 0.06 * 5}},
      {"an axis not named keeps its value", {"G1 X5 Y5", "G1 X10"}, {1.2, 1.2 + 0.06 * 5}},
      {"G10 counts as G1, arcs as other", {"G10 L20 P1 X0", "G2 X1 Y1 I1 J0"}, {1.2, 0.3}},
  };
  for (const auto& c : cases) {
    const auto w = ComputeStreamWeights(c.commands);
    EXPECT_THAT(w.weights, Pointwise(DoubleNear(1e-9), c.weights)) << c.name;
    double total = 0;
    for (double x : c.weights) total += x;
    EXPECT_NEAR(w.total, total, 1e-9) << c.name;
  }
}

TEST(StreamPlanTest, NumbersOfOneCommand) {
  struct Case {
    const char* command;
    double x, y;
    int feed;
  } cases[] = {
      {"G1 X10.5 Y-3 F1200.7", 10.5, -3, 1200},
      {"G1X10Y5F300", 10, 0, 300},
      {"G1 x10 y5 f300", 0, 0, 300},
      {"G0 Xabc Y2", 0, 2, 0},
      {"G1 F", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto [x, y] = extractCoordinates(c.command);
    EXPECT_EQ(x, c.x) << c.command;
    EXPECT_EQ(y, c.y) << c.command;
    EXPECT_EQ(extractFeedValue(c.command), c.feed) << c.command;
  }
}

TEST(StreamPlanTest, WaypointsAndBounds) {
  const auto path = buildStreamWaypoints(
      {"G21", "G0 X1 Y1", "M4 S10", "G1 X5 Y5 F1200.7", "G1 X10 F0", "M5", "G0 X20 Y30", "G2 X1 Y1"});
  ASSERT_EQ(path.waypoints.size(), 5u);
  EXPECT_THAT(path.lineToWaypoint, ElementsAre(-1, 0, -1, 1, 2, -1, 3, 4));  // the arc to its end
  EXPECT_FALSE(path.waypoints[0].engrave);
  EXPECT_TRUE(path.waypoints[1].engrave);  // M4 lights the path too
  EXPECT_EQ(path.waypoints[2].x, 10);
  EXPECT_EQ(path.waypoints[2].y, 5);
  EXPECT_EQ(path.waypoints[2].feed, 1200);  // F0 keeps the feed
  // Bounds come from the burning points only.
  EXPECT_EQ(path.bounds.minX, 5);
  EXPECT_EQ(path.bounds.minY, 5);
  EXPECT_EQ(path.bounds.width, 5);
  EXPECT_EQ(path.bounds.height, 1);  // zero becomes 1

  const auto none = buildStreamWaypoints({"G21", "M5"});
  EXPECT_TRUE(none.waypoints.empty());
  EXPECT_EQ(none.bounds.width, 1);
  EXPECT_EQ(none.bounds.minX, 0);
  const auto rapids = buildStreamWaypoints({"G0 X2 Y3", "G0 X6 Y9"});
  EXPECT_EQ(rapids.bounds.minX, 2);
  EXPECT_EQ(rapids.bounds.width, 4);
  EXPECT_EQ(rapids.bounds.height, 6);

  const auto json = StreamPathJson(path, 8);
  EXPECT_EQ(json["totalLines"], 8);
  EXPECT_EQ(*platform::DumpJson(json["waypoints"][1]), R"({"x":5,"y":5,"feed":1200,"type":"engrave"})");
}

// What is drawn is where the head goes: words in either case, words written together, zero-
// padded and arc motion words, "( )" comments, numbers that do not read, which leave the axis
// where it was, the motion and distance mode held across lines, and G92. Each case: the
// program, then the way points it must draw.
TEST(StreamPlanTest, DrawnPathFollowsTheMovesAsTheControllerReadsThem) {
  struct Point {
    double x, y;
    int feed;
    bool engrave;
  };
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::vector<Point> drawn;
  } cases[] = {
      {"lower case", {"g0 x5 y3", "m3 s100", "g1 x7 f600", "m5", "g1 y1"},
       {{5, 3, 0, false}, {7, 3, 600, true}, {7, 1, 600, false}}},
      {"mixed case, words together, zero-padded",
       {"G00x2Y4", "M03", "g01X6y8F1200.9", "G1 X 9"},
       {{2, 4, 0, false}, {6, 8, 1200, true}, {9, 8, 1200, true}}},
      {"arcs end where they are aimed", {"G0 X0 Y0", "M4", "g2 x10 y0 i5 j0", "G03 X0 Y0 R5"},
       {{0, 0, 0, false}, {10, 0, 0, true}, {0, 0, 0, true}}},
      {"comments", {"G0 X1 Y1 (to the start, X99)", "(M3) G1 X4", "G1 (X50) Y2 (F9000"},
       {{1, 1, 0, false}, {4, 1, 0, false}, {4, 2, 0, false}}},
      {"unreadable numbers leave the axis", {"G0 X3 Y4", "G1 Xfoo Y6", "G1 X- Y.", "G1 Xnan Yinf F-5"},
       {{3, 4, 0, false}, {3, 6, 0, false}}},
      {"other G words with axes are no moves", {"G0 X1 Y1", "G90 G1 X2", "G10 L20 P1 X0 Y0", "G92 X0", "G21 G17"},
       {{1, 1, 0, false}, {2, 1, 0, false}}},
      {"the laser is switched before the move on its line", {"M3 G1 X1", "G1 X2 M5"},
       {{1, 0, 0, true}, {2, 0, 0, false}}},
      {"axes alone move in the motion of the lines before",
       {"G1 X1", "X2", "Y3", "M3", "x4 Y4", "G0 X0", "Y1", "M3 G2 X10 Y1 I5", "X0 I-5"},
       {{1, 0, 0, false}, {2, 0, 0, false}, {2, 3, 0, false}, {4, 4, 0, true}, {0, 4, 0, false},
        {0, 1, 0, false}, {10, 1, 0, true}, {0, 1, 0, true}}},
      {"lines of other words draw nothing, and their feed holds", {"G1 X1 Y1", "M3 S100", "F600", "S200", "G4 P1", "G21", "X2"},
       {{1, 1, 0, false}, {2, 1, 600, true}}},
      {"before any motion word the controller moves as G0", {"M3", "X5 Y5", "G1 X6"},
       {{5, 5, 0, false}, {6, 5, 0, true}}},
      {"G80 and probing end the motion", {"G1 X1", "G80", "X5", "G1 X2", "G38.2 X9 F100", "Y9", "G0 X3"},
       {{1, 0, 0, false}, {2, 0, 0, false}, {3, 0, 100, false}}},
      {"G91 offsets from the head until G90",
       {"G0 X10 Y10", "G91", "G1 X5", "Y-2", "X1 Y1", "G2 X2 Y0 I1 J0", "G90", "X3", "G91 X1 Y1", "G90 G0 X0 Y0"},
       {{10, 10, 0, false}, {15, 10, 0, false}, {15, 8, 0, false}, {16, 9, 0, false}, {18, 9, 0, false},
        {3, 9, 0, false}, {4, 10, 0, false}, {0, 0, 0, false}}},
      {"G91.1 (arc centres) keeps the axes absolute", {"G0 X5 Y5", "G91.1", "G1 X2", "G2 X4 Y5 I1 J0"},
       {{5, 5, 0, false}, {2, 5, 0, false}, {4, 5, 0, false}}},
      // The head stays where a G92 finds it and the program's coordinates move instead: the path
      // keeps the frame it started in, so what follows is drawn where it burns.
      {"G92 moves the program's coordinates, G92.1 clears that",
       {"G0 X10 Y10", "G92 X0 Y0", "G1 X5 Y5", "G92 X0", "X1", "G92.1", "G0 X1 Y1"},
       {{10, 10, 0, false}, {15, 15, 0, false}, {16, 15, 0, false}, {1, 1, 0, false}}},
      {"G92 values are not offsets under G91", {"G0 X4 Y4", "G91", "G92 X1 Y1", "X1", "G90", "X1 Y1"},
       {{4, 4, 0, false}, {5, 4, 0, false}, {4, 4, 0, false}}},
      {"G20 reads axes, offsets and feeds in inches until G21",
       {"G20 G0 X1 Y2", "M3 G1 X2 F10", "G92 X0", "X1", "G91 Y-1", "G90 G21 G92.1 G1 X10 F600", "G20 X0.5"},
       {{25.4, 50.8, 0, false}, {50.8, 50.8, 254, true}, {76.2, 50.8, 254, true}, {76.2, 25.4, 254, true},
        {10, 25.4, 600, true}, {12.7, 25.4, 600, true}}},
  };
  for (const auto& c : cases) {
    const StreamPath path = buildStreamWaypoints(c.commands);
    ASSERT_EQ(path.waypoints.size(), c.drawn.size()) << c.name;
    for (std::size_t k = 0; k < c.drawn.size(); ++k) {
      const StreamWaypoint& g = path.waypoints[k];
      const Point& w = c.drawn[k];
      EXPECT_TRUE(std::abs(g.x - w.x) < 1e-9 && std::abs(g.y - w.y) < 1e-9 && g.feed == w.feed && g.engrave == w.engrave)
          << c.name << " point " << k << ": " << g.x << "," << g.y << " feed " << g.feed << (g.engrave ? " engrave" : " rapid");
    }
    // The path thinned as it is read agrees with the full one for these words too.
    const StreamPath thin = BuildThinStreamPath(c.commands, 1);
    const StreamPath want = ThinStreamPath(path, 1);
    ASSERT_EQ(thin.waypoints.size(), want.waypoints.size()) << c.name;
    EXPECT_EQ(thin.lineToWaypoint, want.lineToWaypoint) << c.name;
  }
}

// A raster job of many short burns: the thinned path stays within budget, keeps the outline of
// what burns, and every command still points at a way point at or after its own place.
TEST(StreamPlanTest, ThinningKeepsTheShapeWithinTheBudget) {
  std::vector<std::string> commands{"M3 S0"};
  for (int row = 0; row < 400; ++row) {
    const double y = row * 0.1;
    commands.push_back("G0 X0 Y" + std::to_string(y));
    for (int i = 1; i <= 200; ++i) {
      commands.push_back("G1 X" + std::to_string(i * 0.25) + " S" + std::to_string(i % 2 ? 500 : 0));
    }
  }
  const StreamPath full = buildStreamWaypoints(commands);
  ASSERT_GT(full.waypoints.size(), 80000u);
  const StreamPath thin = ThinStreamPath(full, 5000);
  ASSERT_LE(thin.waypoints.size(), 5000u);
  EXPECT_GT(thin.waypoints.size(), 100u);
  EXPECT_EQ(thin.bounds.minX, full.bounds.minX);
  EXPECT_EQ(thin.bounds.width, full.bounds.width);
  // Corners of the burned area survive.
  double maxX = 0, maxY = 0;
  for (const auto& w : thin.waypoints) {
    maxX = std::max(maxX, w.x);
    maxY = std::max(maxY, w.y);
  }
  EXPECT_NEAR(maxX, 50, 1e-9);
  EXPECT_NEAR(maxY, 39.9, 1e-6);
  ASSERT_EQ(thin.lineToWaypoint.size(), commands.size());
  int last = -1;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const int k = thin.lineToWaypoint[i];
    EXPECT_EQ(k < 0, full.lineToWaypoint[i] < 0) << i;
    if (k < 0) continue;
    EXPECT_GE(k, last) << i;  // in program order
    last = k;
    const auto& orig = full.waypoints[static_cast<std::size_t>(full.lineToWaypoint[i])];
    const auto& rep = thin.waypoints[static_cast<std::size_t>(k)];
    EXPECT_LE(std::hypot(orig.x - rep.x, orig.y - rep.y), 10.0) << i;  // within one coarse cell
  }
  // A path within budget is left alone.
  const StreamPath same = ThinStreamPath(full, full.waypoints.size());
  EXPECT_EQ(same.waypoints.size(), full.waypoints.size());
}

// The path made without the full list of way points is the thinned full path, point for
// point: a raster of rows, a dithered row whose alternating types thin only by spacing, rapids
// alone, a path within the bound and no bound at all.
TEST(StreamPlanTest, ThinPathMadeWithoutTheFullPathIsTheThinnedFullPath) {
  std::vector<std::string> raster{"M3 S0", "G1 F3000"};
  for (int row = 0; row < 120; ++row) {
    raster.push_back("G0 X-5 Y" + std::to_string(row * 0.1));
    for (int i = 1; i <= 150; ++i) {
      raster.push_back("G1 X" + std::to_string(i * 0.25) + " S" + std::to_string(i % 2 ? 500 : 0));
    }
    raster.push_back(row % 2 ? "M5" : "M4");
  }
  std::vector<std::string> dithered{"G0 X0 Y0"};
  for (int i = 0; i < 3000; ++i) {
    dithered.push_back(i % 2 ? "M5" : "M3 S900");
    dithered.push_back("G1 X" + std::to_string(i * 0.001) + (i % 7 == 0 ? " F1200" : ""));
  }
  std::vector<std::string> rapids;
  for (int i = 0; i < 2000; ++i) rapids.push_back("G0 X" + std::to_string(i % 97) + " Y" + std::to_string(i / 97));
  struct Case {
    const char* name;
    const std::vector<std::string>& commands;
    std::size_t maxPoints;
  };
  for (const Case& c : {Case{"raster, generous bound", raster, 5000}, Case{"raster, tight bound", raster, 40},
                        Case{"dithered row", dithered, 100}, Case{"rapids alone", rapids, 150},
                        Case{"within the bound", rapids, 5000}, Case{"no bound", raster, 0}}) {
    const StreamPath want = ThinStreamPath(buildStreamWaypoints(c.commands), c.maxPoints);
    const StreamPath got = BuildThinStreamPath(c.commands, c.maxPoints);
    ASSERT_EQ(got.waypoints.size(), want.waypoints.size()) << c.name;
    for (std::size_t k = 0; k < want.waypoints.size(); ++k) {
      const StreamWaypoint &g = got.waypoints[k], &w = want.waypoints[k];
      ASSERT_TRUE(g.x == w.x && g.y == w.y && g.feed == w.feed && g.engrave == w.engrave) << c.name << " point " << k;
    }
    EXPECT_EQ(got.lineToWaypoint, want.lineToWaypoint) << c.name;
    EXPECT_TRUE(got.bounds.minX == want.bounds.minX && got.bounds.minY == want.bounds.minY &&
                got.bounds.width == want.bounds.width && got.bounds.height == want.bounds.height)
        << c.name;
  }
}

// The page's reading of the line map: the way point of the latest command up to line n (1-based,
// as "stream-line-index" counts), -1 before any. From the per-command list and from the compact
// form it must agree for every line.
int ReachedByScan(const std::vector<int>& map, std::size_t line) {
  for (std::size_t i = std::min(line, map.size()); i-- > 0;) {
    if (map[i] >= 0) return map[i];
  }
  return -1;
}
int ReachedByFirstLines(const std::vector<std::int64_t>& first, std::size_t line) {
  const auto after = std::upper_bound(first.begin(), first.end(), static_cast<std::int64_t>(line) - 1);
  return static_cast<int>(after - first.begin()) - 1;
}

TEST(StreamPlanTest, CompactLineMapReadsLikeTheFullOne) {
  struct Case {
    const char* name;
    std::vector<int> map;
    std::size_t waypoints;
    std::vector<std::int64_t> first;
  } cases[] = {
      {"every command a way point", {0, 1, 2}, 3, {0, 1, 2}},
      {"commands without one between", {-1, 0, -1, 1, 2, -1, 3, -1}, 4, {1, 3, 4, 6}},
      {"thinned runs share one", {-1, 0, 0, 0, -1, 1, 1, 2, -1, 2}, 3, {1, 5, 7}},
      {"none", {-1, -1}, 0, {}},
  };
  for (const auto& c : cases) {
    StreamPath path;
    path.lineToWaypoint = c.map;
    path.waypoints.resize(c.waypoints);
    const auto first = WaypointFirstLines(path);
    EXPECT_EQ(first, c.first) << c.name;
    for (std::size_t line = 0; line <= c.map.size() + 1; ++line) {
      EXPECT_EQ(ReachedByFirstLines(first, line), ReachedByScan(c.map, line)) << c.name << " line " << line;
    }
    EXPECT_EQ(StreamPathJson(path, c.map.size())["waypointLines"], platform::Json(c.first)) << c.name;
  }

  // A thinned raster job, where thousands of commands fall onto one way point.
  std::vector<std::string> commands{"M3 S0"};
  for (int row = 0; row < 100; ++row) {
    commands.push_back("G0 X0 Y" + std::to_string(row * 0.1));
    commands.push_back("M3 S500");
    for (int i = 1; i <= 300; ++i) commands.push_back("G1 X" + std::to_string(i * 0.1));
    commands.push_back("M5");
  }
  const StreamPath thin = ThinStreamPath(buildStreamWaypoints(commands), 500);
  const auto first = WaypointFirstLines(thin);
  ASSERT_EQ(first.size(), thin.waypoints.size());
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  for (std::size_t line = 0; line <= commands.size(); ++line) {
    ASSERT_EQ(ReachedByFirstLines(first, line), ReachedByScan(thin.lineToWaypoint, line)) << line;
  }
}

}  // namespace
}  // namespace quorvel::app
