#include "internal/vector/v2/kerf.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/ring.hpp>
#include <gtest/gtest.h>

#include "internal/vector/v2/fill.h"
#include "internal/vector/v2/geometry.h"

namespace quorvel::vector::v2 {
namespace {

namespace bg = boost::geometry;
using BgPoint = bg::model::d2::point_xy<double>;
using BgPolygon = bg::model::polygon<BgPoint, false, false>;  // counter-clockwise, open

std::vector<Point> Square(double x, double y, double side, bool ccw = true) {
  std::vector<Point> p{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
  if (!ccw) std::reverse(p.begin(), p.end());
  return p;
}

double Perimeter(const std::vector<Point>& p) {
  double total = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    total += std::hypot(p[(i + 1) % p.size()].x - p[i].x, p[(i + 1) % p.size()].y - p[i].y);
  }
  return total;
}

BgPolygon ToBoost(std::vector<Point> p) {
  if (shoelaceArea(p) < 0) std::reverse(p.begin(), p.end());
  BgPolygon poly;
  for (const Point& q : p) bg::append(poly.outer(), BgPoint(q.x, q.y));
  return poly;
}

bool BruteSelfIntersects(const std::vector<Point>& p) {
  const std::size_t n = p.size();
  if (n <= 3) return false;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (j == (i + 1) % n || (i == 0 && j == n - 1)) continue;
      if (segmentsIntersect(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return true;
    }
  }
  return false;
}

using BgRing = bg::model::ring<BgPoint, false, false>;

// The offset of `p` by d as Boost.Geometry buffers it (round joins), an outside check of ours.
bg::model::multi_polygon<BgPolygon> BoostOffset(const std::vector<Point>& p, double d) {
  bg::model::multi_polygon<BgPolygon> out;
  bg::buffer(ToBoost(p), out, bg::strategy::buffer::distance_symmetric<double>(d),
             bg::strategy::buffer::side_straight(), bg::strategy::buffer::join_round(720),
             bg::strategy::buffer::end_round(720), bg::strategy::buffer::point_circle(720));
  return out;
}

// How far apart two sets of rings are at most: each ring's edges walked in 0.002 mm steps,
// every step's point taken to the nearest edge of the other set.
double RingsApart(const std::vector<std::vector<Point>>& a, const std::vector<std::vector<Point>>& b) {
  const auto farthest = [](const std::vector<std::vector<Point>>& from, const std::vector<std::vector<Point>>& to) {
    double worst = 0;
    for (const std::vector<Point>& ring : from) {
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point& p = ring[i];
        const Point& q = ring[(i + 1) % ring.size()];
        const int steps = 1 + static_cast<int>(std::hypot(q.x - p.x, q.y - p.y) / 0.002);
        for (int k = 0; k < steps; ++k) {
          const Point m{p.x + (q.x - p.x) * k / steps, p.y + (q.y - p.y) * k / steps};
          double nearest = INFINITY;
          for (const std::vector<Point>& other : to) nearest = std::min(nearest, minimumDistanceToContourEdges(other, m));
          worst = std::max(worst, nearest);
        }
      }
    }
    return worst;
  };
  return std::max(farthest(a, b), farthest(b, a));
}

std::vector<std::vector<Point>> Rings(const bg::model::multi_polygon<BgPolygon>& mp) {
  std::vector<std::vector<Point>> out;
  const auto add = [&out](const auto& ring) {
    std::vector<Point> r;
    for (const BgPoint& q : ring) r.push_back(Point{q.x(), q.y()});
    out.push_back(compactSubpathPoints(r, true));
  };
  for (const BgPolygon& poly : mp) {
    add(poly.outer());
    for (const auto& inner : poly.inners()) add(inner);
  }
  return out;
}

// A five-pointed star of outer radius 5 and inner radius 2 around (5, 5).
std::vector<Point> Star() {
  std::vector<Point> p;
  for (int i = 0; i < 10; ++i) {
    const double a = std::numbers::pi / 2 + i * std::numbers::pi / 5;
    const double r = i % 2 == 0 ? 5 : 2;
    p.push_back(Point{5 + r * std::cos(a), 5 + r * std::sin(a)});
  }
  return p;
}

TEST(VectorKerf, OffsetCases) {
  const std::vector<Point> L{{0, 0}, {30, 0}, {30, 10}, {10, 10}, {10, 30}, {0, 30}};  // reflex corner at (10, 10)
  // A 10 mm square with a 0.2 mm notch 3 mm deep in its top edge.
  const std::vector<Point> notch{{0, 0}, {10, 0}, {10, 10}, {5.1, 10}, {5.1, 7}, {4.9, 7}, {4.9, 10}, {0, 10}};
  // Two 4 mm squares joined by a neck 0.3 mm wide.
  const std::vector<Point> dumbbell{{0, 0}, {4, 0}, {4, 1.85}, {6, 1.85}, {6, 0}, {10, 0},
                                    {10, 4}, {6, 4}, {6, 2.15}, {4, 2.15}, {4, 4}, {0, 4}};
  // A ring slit open by a 0.2 mm slot, which the kerf closes: the ring's inside becomes a hole.
  const std::vector<Point> c{{0, 0}, {10, 0}, {10, 4.9}, {7, 4.9}, {7, 3}, {3, 3}, {3, 7},
                             {7, 7}, {7, 5.1}, {10, 5.1}, {10, 10}, {0, 10}};
  const std::vector<Point> hole = Square(1.85, 1.85, 0.3, false);  // 0.3 mm hole of a 4 mm square
  struct Case {
    const char* name;
    std::vector<Point> points;
    double delta;
    int contours;       // -1: fails
    bool againstBoost;  // compared with Boost.Geometry's offset
  } cases[] = {
      {"square outward", Square(0, 0, 10), 0.2, 1, true},
      {"clockwise square outward", Square(0, 0, 10, false), 0.2, 1, true},
      {"square inward", Square(0, 0, 10), -0.2, 1, true},
      {"0.4 mm kerf closes the 0.2 mm notch, the rest is moved out", notch, 0.2, 1, true},
      {"0.4 mm kerf into the notch's part", notch, -0.2, 1, true},
      {"the 4 mm square around the hole", Square(0, 0, 4), 0.2, 1, true},
      {"the 0.3 mm hole vanishes", hole, -0.2, 0, false},
      {"L outward", L, 0.2, 1, true},
      {"L inward", L, -0.5, 1, true},
      {"star outward", Star(), 0.2, 1, true},
      {"star inward", Star(), -0.2, 1, true},
      {"neck cut through", dumbbell, -0.2, 2, true},
      {"slot closed, the inside a hole", c, 0.2, 2, true},
      {"inward to the centre vanishes", Square(0, 0, 10), -5, 0, false},
      {"a tiny offset is no offset", Square(0, 0, 10), 0.0000005, 1, false},
      {"figure eight grows as its two lobes", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, 0.1, 1, false},
      {"two points", {{0, 0}, {5, 0}}, 0.1, -1, false},
      {"no area", {{0, 0}, {5, 0}, {10, 0}}, 0.1, -1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    platform::Result<std::vector<std::vector<Point>>> r = offsetClosedContour(k.points, k.delta);
    if (k.contours < 0) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "invalid kerf contour");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(static_cast<int>(r->size()), k.contours);
    if (k.contours == 0) continue;
    // The outer contour keeps the drawn orientation; a hole the offset makes runs the other way.
    if (shoelaceArea(k.points) != 0) { EXPECT_EQ(shoelaceArea(r->front()) > 0, shoelaceArea(k.points) > 0); }
    if (k.againstBoost) { EXPECT_LT(RingsApart(*r, Rings(BoostOffset(k.points, k.delta))), 0.01); }
  }
  EXPECT_EQ(*offsetClosedContour(Square(0, 0, 10), 0.0000005), std::vector<std::vector<Point>>{Square(0, 0, 10)});
  // Round corners outward stay on the arc, within the arc tolerance.
  const std::vector<std::vector<Point>> rounded = *offsetClosedContour(Square(0, 0, 10), 0.2);
  for (const Point& q : rounded[0]) {
    const double dx = std::max({0.0, -q.x, q.x - 10}), dy = std::max({0.0, -q.y, q.y - 10});
    EXPECT_NEAR(std::hypot(dx, dy), 0.2, kKerfArcToleranceMm + 1e-6);
  }
  // The hole the closed slot leaves runs against the outer contour.
  const std::vector<std::vector<Point>> closed = *offsetClosedContour(c, 0.2);
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_LT(shoelaceArea(closed[0]) * shoelaceArea(closed[1]), 0);
}

TEST(VectorKerf, OutwardOffsetOfConvexPolygonsStaysWithinTheAreaBounds) {
  std::mt19937 rng(35);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int round = 0; round < 300; ++round) {
    const int n = 3 + static_cast<int>(unit(rng) * 40);
    const double rx = 0.5 + unit(rng) * 20, ry = 0.5 + unit(rng) * 20;
    std::vector<double> angles(n);
    for (double& a : angles) a = unit(rng) * 2 * std::numbers::pi;
    std::sort(angles.begin(), angles.end());
    std::vector<Point> p;
    for (double a : angles) p.push_back(Point{rx * std::cos(a), ry * std::sin(a)});
    p = compactSubpathPoints(p, true);
    const double area = shoelaceArea(p);
    if (p.size() < 3 || area < 0.01) continue;
    if (unit(rng) < 0.5) std::reverse(p.begin(), p.end());
    const double d = 0.01 + unit(rng) * 0.5;
    SCOPED_TRACE(::testing::Message() << "round " << round << " n " << p.size() << " d " << d);
    platform::Result<std::vector<std::vector<Point>>> r = offsetClosedContour(p, d);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 1u);
    const double grown = std::fabs(shoelaceArea((*r)[0]));
    const double base = area + Perimeter(p) * d;
    // Points land on a nanometre grid: the area may stray by that along the perimeter.
    const double grid = 2e-6 * Perimeter(p);
    // The corners' arcs together make one circle of radius d, cut short by at most the arc
    // tolerance along it.
    EXPECT_GE(grown, base + std::numbers::pi * d * d - 2 * std::numbers::pi * d * kKerfArcToleranceMm - grid);
    EXPECT_LE(grown, base + std::numbers::pi * d * d + grid);
    std::string why;
    EXPECT_TRUE(bg::is_valid(ToBoost((*r)[0]), why)) << why;
  }
}

TEST(VectorKerf, SelfIntersectionTestMatchesAllPairs) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0, 1);
  int crossing = 0;
  KerfScratch shared;  // one set of buffers through contours of every size, as the stroke loop uses them
  for (int round = 0; round < 400; ++round) {
    const int n = 4 + static_cast<int>(unit(rng) * 60);
    std::vector<Point> p;
    for (int i = 0; i < n; ++i) {
      // Star-like walks: mostly simple, sometimes folded back over themselves.
      const double a = 2 * std::numbers::pi * (i + (unit(rng) < 0.1 ? unit(rng) * 8 : 0)) / n;
      const double r = 2 + unit(rng) * 8;
      p.push_back(Point{r * std::cos(a), r * std::sin(a)});
    }
    if (round % 5 == 0) p.push_back(p[n / 2]);  // touches an earlier vertex
    const bool expected = BruteSelfIntersects(p);
    crossing += expected ? 1 : 0;
    EXPECT_EQ(contourSelfIntersects(p), expected) << "round " << round;
    EXPECT_EQ(contourSelfIntersects(p, shared), expected) << "round " << round << " with shared buffers";
  }
  EXPECT_GT(crossing, 20);
  EXPECT_LT(crossing, 380);
}

std::vector<fillContour> Contours(const std::vector<std::vector<Point>>& polys) {
  std::vector<fillContour> out;
  for (std::size_t i = 0; i < polys.size(); ++i) {
    out.push_back(fillContour{static_cast<std::int64_t>(i), polys[i], contourBounds(polys[i]), false});
  }
  return out;
}

std::vector<bool> Holes(const std::vector<std::vector<Point>>& polys, std::string_view rule) {
  std::vector<bool> out;
  for (const fillContour& c : classifyLikelyHoleContours(Contours(polys), rule)) out.push_back(c.LikelyHole);
  return out;
}

TEST(VectorKerf, HoleClassification) {
  struct Case {
    const char* name;
    std::vector<std::vector<Point>> polys;
    const char* rule;
    std::vector<bool> holes;
  } cases[] = {
      {"opposite nested nonzero", {Square(0, 0, 10), Square(2, 2, 6, false)}, "nonzero", {false, true}},
      {"same nested nonzero", {Square(0, 0, 10), Square(2, 2, 6)}, "nonzero", {false, false}},
      {"same nested evenodd", {Square(0, 0, 10), Square(2, 2, 6)}, "evenodd", {false, true}},
      {"opposite nested evenodd", {Square(0, 0, 10), Square(2, 2, 6, false)}, "evenodd", {false, true}},
      {"three deep evenodd", {Square(0, 0, 10), Square(2, 2, 6), Square(4, 4, 2)}, "evenodd", {false, true, false}},
      {"island in a hole nonzero", {Square(0, 0, 10), Square(2, 2, 6, false), Square(4, 4, 2)}, "nonzero",
       {false, true, false}},
      {"hole in an island nonzero", {Square(0, 0, 10), Square(2, 2, 6, false), Square(3, 3, 4), Square(4, 4, 2, false)},
       "nonzero", {false, true, false, true}},
      {"hole listed first", {Square(2, 2, 6, false), Square(0, 0, 10)}, "nonzero", {true, false}},
      {"side by side", {Square(0, 0, 4), Square(6, 0, 4, false)}, "nonzero", {false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(Holes(c.polys, c.rule), c.holes) << c.name;

  // One contour alone keeps the flag it came with.
  std::vector<fillContour> alone = Contours({Square(0, 0, 10)});
  alone[0].LikelyHole = true;
  EXPECT_TRUE(classifyLikelyHoleContours(alone, "evenodd")[0].LikelyHole);
}

TEST(VectorKerf, UShapedHoleDoesNotDependOnItsStartPoint) {
  // A U-shaped hole (clockwise) in a plate, with an island inside the U's left arm right next
  // to an edge, and a small hole in the U's notch. The U's centroid lies in the notch, so
  // its sample comes from an edge; whichever edge that is, the answer must be the same.
  const std::vector<Point> plate = Square(0, 0, 40);
  std::vector<Point> u{{5, 5}, {5, 35}, {15, 35}, {15, 15}, {25, 15}, {25, 35}, {35, 35}, {35, 5}};  // clockwise
  const std::vector<Point> armIsland = Square(5.2, 19, 2);  // 0.2 from the U's left edge
  const std::vector<Point> notchHole = Square(18, 25, 4, false);
  for (const char* rule : {"nonzero", "evenodd"}) {
    for (std::size_t start = 0; start < u.size(); ++start) {
      std::vector<Point> rotated(u.begin() + static_cast<std::ptrdiff_t>(start), u.end());
      rotated.insert(rotated.end(), u.begin(), u.begin() + static_cast<std::ptrdiff_t>(start));
      EXPECT_EQ(Holes({plate, rotated, armIsland, notchHole}, rule), (std::vector<bool>{false, true, false, true}))
          << rule << " start " << start;
    }
  }
}

}  // namespace
}  // namespace quorvel::vector::v2
