#include "internal/gcode/v2/arcfit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "internal/gcode/v2/testing/segments.h"

namespace quorvel::gcode::v2 {
namespace {

constexpr double kPi = std::numbers::pi;

Segment Line(double x1, double y1, double x2, double y2, double power = 5000,
             std::int64_t feed = 1000) {
  return testutil::Burn(x1, y1, x2, y2, power, feed);
}

// n lines along a circle from angle a0 to a1 (radians); off moves point k radially.
std::vector<Segment> ArcLines(double cx, double cy, double r, double a0, double a1, int n,
                              int off_index = -1, double off = 0) {
  std::vector<Segment> out;
  auto pt = [&](int k) {
    const double a = a0 + (a1 - a0) * k / n;
    const double rr = r + (k == off_index ? off : 0);
    return std::pair{cx + rr * std::cos(a), cy + rr * std::sin(a)};
  };
  for (int k = 0; k < n; ++k) {
    auto [x1, y1] = pt(k);
    auto [x2, y2] = pt(k + 1);
    out.push_back(Line(x1, y1, x2, y2));
  }
  return out;
}

// GRBL's check of a centre-format arc: the end's distance from the centre may differ from the
// start's by at most 0.005 mm or 0.1 % of the radius.
bool GrblAcceptsArc(const Segment& a) {
  const double cx = a.StartX + a.ArcI, cy = a.StartY + a.ArcJ;
  const double r = std::hypot(a.ArcI, a.ArcJ);
  const double dr = std::abs(std::hypot(a.EndX - cx, a.EndY - cy) - r);
  return dr <= 0.005 || dr <= 0.001 * r;
}

TEST(FitArcRuns, KnownShapes) {
  struct Case {
    const char* name;
    std::vector<Segment> in;
    std::vector<const char*> motions;  // empty: stays lines
  };
  const Case cases[] = {
      {"full circle of 64 lines", ArcLines(0, 0, 10, 0, 2 * kPi, 64), {"arc-ccw", "arc-ccw"}},
      {"quarter circle of 16 lines", ArcLines(3, 4, 5, 0, kPi / 2, 16), {"arc-ccw"}},
      {"clockwise order", ArcLines(0, 0, 5, kPi / 2, 0, 16), {"arc-cw"}},
      {"open arc of 200 degrees", ArcLines(0, 0, 10, 0, 200 * kPi / 180, 40), {"arc-ccw", "arc-ccw"}},
      {"seven lines stay", ArcLines(0, 0, 10, 0, kPi / 2, 7), {}},
      {"point 0.3 off a 2 mm circle", ArcLines(0, 0, 2, 0, kPi, 16, 5, 0.3), {}},
      {"point 0.1 off a 10 mm circle", ArcLines(0, 0, 10, 0, kPi / 2, 16, 5, 0.1), {"arc-ccw"}},
      {"10 degrees stays", ArcLines(0, 0, 50, 0, 10 * kPi / 180, 10), {}},
      {"20 degrees on 1 mm too short", ArcLines(0, 0, 1, 0, 20 * kPi / 180, 10), {}},
      // A straight side whose ends lie on the circle: its middle does not, so the shape is
      // not a circle (the diameter's step of half a turn once read as going on round).
      {"half disc: diameter, then the semicircle back", [] {
         std::vector<Segment> v{Line(10, 0, -10, 0)};
         const auto arc = ArcLines(0, 0, 10, kPi, 2 * kPi, 32);
         v.insert(v.end(), arc.begin(), arc.end());
         v.back().EndX = 10, v.back().EndY = 0;
         return v;
       }(), {}},
      {"D: 270 degrees closed by a chord", [] {
         auto v = ArcLines(5, 5, 4, -0.75 * kPi, 0.75 * kPi, 48);
         const Segment last = v.back();
         v.push_back(Line(last.EndX, last.EndY, v.front().StartX, v.front().StartY));
         return v;
       }(), {}},
      {"straight line stays", [] {
         std::vector<Segment> v;
         for (int i = 0; i < 10; ++i) v.push_back(Line(i, 0, i + 1, 0));
         return v;
       }(), {}},
  };
  for (const auto& c : cases) {
    const auto out = fitArcRuns(c.in);
    if (c.motions.empty()) {
      EXPECT_EQ(out, c.in) << c.name;
      continue;
    }
    ASSERT_EQ(out.size(), c.motions.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].Motion, c.motions[i]) << c.name;
      EXPECT_EQ(out[i].Laser, c.in.front().Laser) << c.name;
      EXPECT_TRUE(GrblAcceptsArc(out[i])) << c.name << " arc " << i;
    }
    EXPECT_EQ(out.front().StartX, c.in.front().StartX) << c.name;
    EXPECT_EQ(out.front().StartY, c.in.front().StartY) << c.name;
    EXPECT_EQ(out.back().EndX, c.motions.size() == 2 && std::string(c.name).find("full") == 0
                                   ? c.in.front().StartX
                                   : c.in.back().EndX)
        << c.name;
    for (std::size_t i = 1; i < out.size(); ++i) {
      EXPECT_EQ(out[i].StartX, out[i - 1].EndX) << c.name;
      EXPECT_EQ(out[i].StartY, out[i - 1].EndY) << c.name;
    }
  }
}

TEST(FitArcRuns, CentreOffsetsAndMidpoint) {
  // Quarter circle about (3, 4): the offsets point from the start (8, 4) to the centre.
  const auto q = fitArcRuns(ArcLines(3, 4, 5, 0, kPi / 2, 16));
  ASSERT_EQ(q.size(), 1u);
  EXPECT_NEAR(q[0].ArcI, -5, 1e-6);
  EXPECT_NEAR(q[0].ArcJ, 0, 1e-6);
  // 200 degrees: the two arcs meet at 100 degrees from the start.
  const auto a = fitArcRuns(ArcLines(0, 0, 10, 0, 200 * kPi / 180, 40));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_NEAR(a[0].EndX, 10 * std::cos(100 * kPi / 180), 1e-6);
  EXPECT_NEAR(a[0].EndY, 10 * std::sin(100 * kPi / 180), 1e-6);
  EXPECT_NEAR(a[1].StartX + a[1].ArcI, 0, 1e-6);
}

TEST(FitArcRuns, RunsSplitAtPowerTravelsAndArcs) {
  auto in = ArcLines(0, 0, 10, 0, kPi, 32);
  for (std::size_t i = 16; i < in.size(); ++i) in[i].Laser.PowerS = 7000;
  auto out = fitArcRuns(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Laser.PowerS, 5000);
  EXPECT_EQ(out[1].Laser.PowerS, 7000);

  auto with_travel = ArcLines(0, 0, 10, 0, kPi / 2, 16);
  Segment travel = MakeTravel(0, 10, 0, 10.05, 3000);
  travel.Motion.clear();
  Segment arc = Line(0, 10.05, 1, 11);
  arc.Motion = "arc-cw";
  with_travel.push_back(travel);
  with_travel.push_back(arc);
  out = fitArcRuns(with_travel);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], travel);
  EXPECT_EQ(out[2], arc);
}

TEST(FitArcRuns, EveryArcPassesTheGrblRadiusCheck) {
  // Noisy arcs of many sizes and sweeps: the fitted ends are the run's own points, yet each
  // arc's ends must be equidistant from its centre.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  int fitted = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const double r = 0.5 + u(rng) * 80;
    const double a0 = u(rng) * 2 * kPi;
    const double sweep = (u(rng) < 0.5 ? -1 : 1) * (0.3 + u(rng) * 2 * kPi);
    // Enough lines that each stays near the arc (the lines' middles are checked too).
    const int n = 24 + static_cast<int>(u(rng) * 60);
    const double noise = std::max(0.08, 0.015 * r) * 0.5;
    std::vector<Segment> run;
    double px = 0, py = 0;
    for (int k = 0; k <= n; ++k) {
      const double a = a0 + sweep * k / n;
      const double rr = r + (u(rng) * 2 - 1) * noise;
      const double x = 100 + rr * std::cos(a), y = -50 + rr * std::sin(a);
      if (k > 0) run.push_back(Line(px, py, x, y));
      px = x, py = y;
    }
    for (const Segment& s : fitArcRuns(run)) {
      if (s.Motion == "line") continue;
      ++fitted;
      EXPECT_TRUE(GrblAcceptsArc(s)) << "trial " << trial << " r " << r << " sweep " << sweep;
    }
  }
  EXPECT_GT(fitted, 200);
}

TEST(FitCircleKasa, ExactAndDegenerate) {
  std::vector<Point> pts;
  for (int k = 0; k < 12; ++k) pts.push_back({2 + 3 * std::cos(k * 0.5), -1 + 3 * std::sin(k * 0.5)});
  const CircleFit c = fitCircleKasa(pts);
  ASSERT_TRUE(c.Ok);
  EXPECT_NEAR(c.CX, 2, 1e-9);
  EXPECT_NEAR(c.CY, -1, 1e-9);
  EXPECT_NEAR(c.R, 3, 1e-9);
  EXPECT_FALSE(fitCircleKasa({{0, 0}, {1, 1}, {2, 2}, {3, 3}}).Ok);  // collinear: singular
  EXPECT_FALSE(fitCircleKasa({{0, 0}, {1, 1}}).Ok);
}

TEST(UnwrapPointAngles, CountsBackwardSteps) {
  std::vector<Point> pts;
  for (int k = 0; k <= 8; ++k) pts.push_back({std::cos(k * 0.2), std::sin(k * 0.2)});
  auto u = unwrapPointAngles(pts, 0, 0);
  EXPECT_TRUE(u.Monotonic);
  EXPECT_NEAR(u.Sweep, 1.6, 1e-12);
  pts[4] = {std::cos(0.2), std::sin(0.2)};  // one backward step of 8 is allowed
  EXPECT_TRUE(unwrapPointAngles(pts, 0, 0).Monotonic);
  pts[6] = pts[4];  // two are not
  EXPECT_FALSE(unwrapPointAngles(pts, 0, 0).Monotonic);
  // Crossing the branch cut stays continuous.
  std::vector<Point> cut{{-1, 0.1}, {-1, -0.1}};
  EXPECT_NEAR(unwrapPointAngles(cut, 0, 0).Sweep, 2 * std::atan(0.1), 1e-12);
  EXPECT_FALSE(unwrapPointAngles({}, 0, 0).Monotonic);
}

TEST(RunPoints, ClosingFlag) {
  const std::vector<Segment> run{Line(0, 0, 1, 0), Line(1, 0, 1, 1)};
  EXPECT_EQ(runPoints(run, false).size(), 3u);
  EXPECT_EQ(runPoints(run, true).back(), (Point{0, 0}));
  const std::vector<Segment> ring{Line(0, 0, 1, 0), Line(1, 0, 0.00001, 0)};
  EXPECT_EQ(runPoints(ring, true).size(), 3u);
  EXPECT_TRUE(runPoints({}, true).empty());
}

}  // namespace
}  // namespace quorvel::gcode::v2
