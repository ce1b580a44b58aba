#include "internal/vector/v2/kerf.h"

#include <cmath>
#include <numbers>
#include <random>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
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

TEST(VectorKerf, OffsetCases) {
  const std::vector<Point> L{{0, 0}, {30, 0}, {30, 10}, {10, 10}, {10, 30}, {0, 30}};  // reflex corner at (10, 10)
  const std::vector<Point> figureEight{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
  const std::vector<Point> lopsidedEight{{0, 0}, {10, 10}, {10, 0}, {0, 12}};
  struct Case {
    const char* name;
    std::vector<Point> points;
    double delta;
    int pointCount;  // -1: fails
  } cases[] = {
      {"outward square gets round corners", Square(0, 0, 10), 0.1, 20},
      {"clockwise square grows the same", Square(0, 0, 10, false), 0.1, 20},
      {"inward square keeps miter corners", Square(0, 0, 10), -0.1, 4},
      {"inward to the centre collapses", Square(0, 0, 10), -5, -1},
      {"a tiny offset is no offset", Square(0, 0, 10), 0.0000005, 4},
      {"two points", {{0, 0}, {5, 0}}, 0.1, -1},
      {"figure eight", figureEight, 0.1, -1},
      {"lopsided figure eight", lopsidedEight, 0.1, -1},
      {"L inward", L, -0.5, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Result<std::vector<Point>> r = offsetClosedContour(c.points, c.delta);
    if (c.pointCount < 0) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "invalid kerf contour");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(static_cast<int>(r->size()), c.pointCount);
    EXPECT_TRUE(bg::is_valid(ToBoost(*r)));
    EXPECT_EQ(shoelaceArea(*r) > 0, shoelaceArea(c.points) > 0) << "orientation kept";
  }

  const std::vector<Point> grown = *offsetClosedContour(Square(0, 0, 10), 0.1);
  EXPECT_GT(shoelaceArea(grown), 100);
  // Each corner: the two offset corner points with three arc points between, all 0.1 away.
  EXPECT_NEAR(grown[5].x, 10, 1e-12);
  EXPECT_NEAR(grown[5].y, -0.1, 1e-12);
  EXPECT_NEAR(grown[9].x, 10.1, 1e-12);
  EXPECT_NEAR(grown[9].y, 0, 1e-12);
  for (int k = 6; k <= 8; ++k) {
    EXPECT_NEAR(std::hypot(grown[k].x - 10, grown[k].y), 0.1, 1e-12);
    EXPECT_TRUE(grown[k].x > 10 && grown[k].y < 0);
  }
  const std::vector<Point> mirrored = *offsetClosedContour(Square(0, 0, 10, false), 0.1);
  EXPECT_NEAR(-shoelaceArea(mirrored), shoelaceArea(grown), 1e-9);

  const std::vector<Point> shrunk = *offsetClosedContour(Square(0, 0, 10), -0.1);
  const std::vector<Point> expected{{0.1, 0.1}, {9.9, 0.1}, {9.9, 9.9}, {0.1, 9.9}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(shrunk[i].x, expected[i].x, 1e-12);
    EXPECT_NEAR(shrunk[i].y, expected[i].y, 1e-12);
  }
  EXPECT_EQ(*offsetClosedContour(Square(0, 0, 10), 0.0000005), Square(0, 0, 10));

  // The L's reflex corner turns a quarter turn on an arc of radius 0.5 inside the contour.
  const std::vector<Point> l = *offsetClosedContour(L, -0.5);
  int onArc = 0;
  for (const Point& q : l) {
    if (std::fabs(std::hypot(q.x - 10, q.y - 10) - 0.5) < 1e-9) {
      ++onArc;
      EXPECT_TRUE(q.x <= 10 + 1e-9 && q.y <= 10 + 1e-9) << q.x << "," << q.y;
    }
  }
  EXPECT_EQ(onArc, 5);
}

TEST(VectorKerf, OutwardOffsetOfConvexPolygonsStaysWithinTheAreaBounds) {
  std::mt19937 rng(35);
  std::uniform_real_distribution<double> unit(0, 1);
  const double chord = std::sin(std::numbers::pi / 8) / (std::numbers::pi / 8);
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
    platform::Result<std::vector<Point>> r = offsetClosedContour(p, d);
    ASSERT_TRUE(r.ok());
    const double grown = std::fabs(shoelaceArea(*r));
    const double base = area + Perimeter(p) * d;
    EXPECT_GE(grown, base + std::numbers::pi * d * d * chord - 1e-7);
    EXPECT_LE(grown, base + std::numbers::pi * d * d + 1e-7);
    std::string why;
    EXPECT_TRUE(bg::is_valid(ToBoost(*r), why)) << why;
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
