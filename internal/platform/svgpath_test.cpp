#include "internal/platform/svgpath.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "internal/platform/affine.h"

namespace quorvel::platform {
namespace {

// "M1,2 L3,4 Z" style rendering of a compiled path, for compact expectations.
std::string Describe(const CompiledPath& p) {
  static const char* kLetters = "MLQCZ";
  std::string out;
  std::size_t k = 0;
  for (PathVerb v : p.verbs) {
    if (!out.empty()) out += ' ';
    out += kLetters[static_cast<int>(v)];
    for (int i = 0; i < PathVerbPointCount(v); ++i, ++k) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%s%g,%g", i ? " " : "", p.points[k].x, p.points[k].y);
      out += buf;
    }
  }
  return out;
}

TEST(CompilePathData, Grammar) {
  struct Case {
    const char* name;
    const char* d;
    const char* want;
  };
  const Case cases[] = {
      {"blank", "  \n", ""},
      {"absolute lines", "M1 2 L3 4", "M1,2 L3,4"},
      {"numbers run together by sign", "M10-5L-1-2", "M10,-5 L-1,-2"},
      {"numbers run together by point", "M.5.5L1.5.25", "M0.5,0.5 L1.5,0.25"},
      {"exponents", "M1e1,2E-1 L-1.5e+1 0", "M10,0.2 L-15,0"},
      {"leading plus", "M+1+2", "M1,2"},
      {"trailing point", "M1. 2.", "M1,2"},
      {"implicit line-to after move", "M0 0 1 1 2 2", "M0,0 L1,1 L2,2"},
      {"relative move then implicit relative lines", "m1 1 2 0 0 2", "M1,1 L3,1 L3,3"},
      {"horizontal and vertical", "M1 1H5V7h-2v-1", "M1,1 L5,1 L5,7 L3,7 L3,6"},
      {"close returns to subpath start", "M1 1L5 1z l1 1", "M1,1 L5,1 Z L2,2"},
      {"relative after close uses subpath start", "m2 2 l1 0 z m1 1 l1 0", "M2,2 L3,2 Z M3,3 L4,3"},
      {"cubic and smooth reflection", "M0 0C1 1 2 1 3 0S5 -1 6 0",
       "M0,0 C1,1 2,1 3,0 C4,-1 5,-1 6,0"},
      {"smooth cubic without previous cubic", "M0 0S1 1 2 0", "M0,0 C0,0 1,1 2,0"},
      {"quadratic and smooth", "M0 0Q1 1 2 0T4 0t2 0", "M0,0 Q1,1 2,0 Q3,-1 4,0 Q5,1 6,0"},
      {"smooth quadratic after cubic does not reflect", "M0 0C1 1 1 1 2 0T4 0",
       "M0,0 C1,1 1,1 2,0 Q2,0 4,0"},
      {"relative cubic", "m1 1c1 0 1 1 0 1", "M1,1 C2,1 2,2 1,2"},
      {"commas and tabs", "M1,2\t,3 4", "M1,2 L3,4"},
      {"zero radius arc is a line", "M0 0A0 5 0 0 1 10 0", "M0,0 L10,0"},
      {"arc to current point vanishes", "M3 3A5 5 0 0 1 3 3", "M3,3"},
      {"close followed directly by move", "M0 0L1 0ZM5 5L6 5Z", "M0,0 L1,0 Z M5,5 L6,5 Z"},
  };
  for (const auto& c : cases) {
    auto got = CompilePathData(c.d);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(Describe(*got), c.want) << c.name;
  }
}

TEST(CompilePathData, CompactArcFlags) {
  // Flags need no separators: "00" are the two flags, then the end point.
  const char* forms[] = {"M0 0a1 1 0 00 1 1", "M0 0a1,1,0,0,0,1,1", "M0,0a1 1 0 001 1"};
  std::string first;
  for (const char* d : forms) {
    auto got = CompilePathData(d);
    ASSERT_TRUE(got.ok()) << d << ": " << got.error().message();
    ASSERT_GE(got->points.size(), 4u) << d;
    EXPECT_EQ(got->points.back(), (PathPoint{1, 1})) << d;
    if (first.empty()) first = Describe(*got);
    EXPECT_EQ(Describe(*got), first) << d;
  }
}

TEST(CompilePathData, FailsWholeTextWithOffset) {
  struct Case {
    const char* name;
    const char* d;
    const char* message_part;
  };
  const Case cases[] = {
      {"must start with move", "L1 1", "offset 0: path data must begin with a move-to"},
      {"missing argument", "M1 2 L3", "expected a number"},
      {"unknown letter", "M1 2 X3 4", "unexpected character 'X'"},
      {"bad arc flag", "M0 0 A1 1 0 2 0 1 1", "arc flag"},
      {"dangling comma", "M1 2,", "after ','"},
      {"double comma", "M1,,2", "expected a number"},
      {"number after close", "M1 1Z 3", "after close"},
      {"lonely exponent", "M1e 2", "offset 2: expected a number"},
      {"overflow", "M1e400 0", "out of range"},
      {"relative steps past the range", "M1e308 0 l1e308 0 a1 1 0 0 0 1 1",
       "coordinate out of range"},
      {"relative arc end past the range", "M1e308 0 a1 1 0 0 0 1e308 1", "coordinate out of range"},
      {"comma after command", "M,1 2", "expected a number"},
  };
  for (const auto& c : cases) {
    auto got = CompilePathData(c.d);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_THAT(got.error().message(), testing::HasSubstr(c.message_part)) << c.name;
  }
}

// Point of a cubic at parameter t.
PathPoint CubicAt(PathPoint p0, PathPoint p1, PathPoint p2, PathPoint p3, double t) {
  const double u = 1 - t;
  return {u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
          u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y};
}

TEST(CompilePathData, ArcsLieOnTheirEllipse) {
  struct Case {
    const char* name;
    const char* d;
    double cx, cy, rx, ry, rotation_deg;
    int pieces;  // cubic count: sweep / (pi/8) rounded up
  };
  const Case cases[] = {
      {"half circle, large arc", "M20 10 A10 10 0 1 0 0 10", 10, 10, 10, 10, 0, 8},
      {"quarter circle sweep", "M10 0 A10 10 0 0 1 0 10", 0, 0, 10, 10, 0, 4},
      {"three-quarter ellipse", "M5 0 A5 2 0 1 1 0 -2", 0, 0, 5, 2, 0, 12},
      {"rotated ellipse half", "M0 0 A4 2 30 1 1 6.928203230275509 4", 3.4641016151377544, 2, 4, 2, 30, 8},
      {"too small radii scale up", "M0 0 A1 1 0 0 1 10 0", 5, 0, 5, 5, 0, 8},
      {"radii whose squares underflow scale up", "M0 0 A1e-200 1e-200 0 0 1 1 0", 0.5, 0, 0.5, 0.5, 0, 8},
  };
  for (const auto& c : cases) {
    auto got = CompilePathData(c.d);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    const auto& p = *got;
    ASSERT_EQ(p.verbs.size(), static_cast<std::size_t>(c.pieces + 1)) << c.name;
    const Affine to_unit = Affine::Scale(1 / c.rx, 1 / c.ry) *
                           Affine::Rotate(-c.rotation_deg * std::numbers::pi / 180) *
                           Affine::Translate(-c.cx, -c.cy);
    PathPoint from = p.points[0];
    for (std::size_t i = 1; i < p.verbs.size(); ++i) {
      ASSERT_EQ(p.verbs[i], PathVerb::kCubicTo) << c.name;
      const PathPoint* q = &p.points[1 + (i - 1) * 3];
      for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const PathPoint pt = CubicAt(from, q[0], q[1], q[2], t);
        const double ux = to_unit.MapX(pt.x, pt.y), uy = to_unit.MapY(pt.x, pt.y);
        // A pi/8 cubic deviates from the circle by about 3e-6 of the radius.
        EXPECT_NEAR(std::hypot(ux, uy), 1.0, 1e-5) << c.name << " piece " << i << " t " << t;
      }
      from = q[2];
    }
  }
}

// Radii too small to compare with the chord at all give the straight line.
TEST(CompilePathData, ImmeasurablyThinArcIsALine) {
  auto got = CompilePathData("M0 0 A1e-320 1e-320 0 0 1 1e10 0");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->verbs, (std::vector<PathVerb>{PathVerb::kMoveTo, PathVerb::kLineTo}));
  EXPECT_EQ(got->points.back(), (PathPoint{1e10, 0}));
}

// Radii far beyond the chord make a piece indistinguishable from the straight line; it stays
// on that line, whatever the size (their squares overflow past about 1e154).
TEST(CompilePathData, HugeRadiiKeepTheNearStraightPiece) {
  for (const char* d : {"M0 0 A1e100 1e100 0 0 1 10 0", "M0 0 A1e155 1e155 0 0 1 10 0",
                        "M0 0 A1e200 3e200 30 0 0 10 0", "M0 0 A1e300 1e300 0 0 1 10 0",
                        "M0 0 A1.7e308 1.7e308 0 0 1 10 0"}) {
    auto got = CompilePathData(d);
    ASSERT_TRUE(got.ok()) << d << ": " << got.error().message();
    ASSERT_GE(got->verbs.size(), 2u) << d;
    EXPECT_EQ(got->points.back(), (PathPoint{10, 0})) << d;
    for (const PathPoint& p : got->points) {
      EXPECT_TRUE(p.x >= -1e-9 && p.x <= 10 + 1e-9 && std::fabs(p.y) <= 1e-9) << d << ": " << p.x << ", " << p.y;
    }
  }
}

TEST(CompilePathData, ArcEndsExactlyAtItsEndPoint) {
  auto got = CompilePathData("M0.1 0.2 A7.3 3.1 17 1 0 5.3 -2.9");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->points.back(), (PathPoint{5.3, -2.9}));
}

TEST(CompilePathData, KeepsFullPrecision) {
  auto got = CompilePathData("M0.0001 1234567.123456789");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->points[0], (PathPoint{0.0001, 1234567.123456789}));
}

TEST(Affine, ComposesLeftToRightAsTransformLists) {
  // translate(5) scale(2): the scale applies first.
  const Affine m = Affine::Translate(5, 0) * Affine::Scale(2, 2);
  EXPECT_DOUBLE_EQ(m.MapX(1, 1), 7);
  EXPECT_DOUBLE_EQ(m.MapY(1, 1), 2);
  const Affine r = Affine::Translate(10, 10) * Affine::Rotate(std::numbers::pi / 2) *
                   Affine::Translate(-10, -10);
  EXPECT_NEAR(r.MapX(20, 10), 10, 1e-12);
  EXPECT_NEAR(r.MapY(20, 10), 20, 1e-12);
}

}  // namespace
}  // namespace quorvel::platform
