#include "internal/gcode/v2/arcfit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel::gcode::v2 {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::size_t kMinRunSegments = 8;
// Ends this close (squared; 1e-4 mm) make a full circle. A wider gap is never closed by a burn.
constexpr double kClosedSquared = 1e-8;
constexpr double kMinSweep = kPi / 12;
constexpr double kMinArcLength = 0.4;
constexpr double kMaxSingleSweep = kPi + 0.05;

double Dist2(Point a, Point b) { return (a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y); }

Segment MakeArc(const Segment& like, bool clockwise, Point from, Point to, double cx, double cy) {
  Segment s;
  s.Kind = kEngraveWord;
  s.Motion = clockwise ? kArcCwWord : kArcCcwWord;
  s.StartX = from.X;
  s.StartY = from.Y;
  s.EndX = to.X;
  s.EndY = to.Y;
  s.ArcI = cx - from.X;
  s.ArcJ = cy - from.Y;
  s.Laser = like.Laser;
  return s;
}

// The point of the circle (cx, cy, r) at angle a.
Point OnCircle(double cx, double cy, double r, double a) {
  return {cx + r * std::cos(a), cy + r * std::sin(a)};
}

}  // namespace

Solve3 solve3x3(const std::array<std::array<double, 3>, 3>& a, const std::array<double, 3>& b) {
  auto det = [](const std::array<std::array<double, 3>, 3>& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double d = det(a);
  Solve3 out;
  if (!(std::abs(d) >= 1e-12)) return out;
  for (int col = 0; col < 3; ++col) {
    auto m = a;
    for (int row = 0; row < 3; ++row) m[row][col] = b[row];
    out.X[col] = det(m) / d;
  }
  out.Ok = true;
  return out;
}

CircleFit fitCircleKasa(const std::vector<Point>& points) {
  CircleFit out;
  if (points.size() < 3) return out;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, sxxx = 0, sxyy = 0, sxxy = 0, syyy = 0;
  for (const Point& p : points) {
    const double x = p.X, y = p.Y;
    sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
    sxxx += x * x * x, sxyy += x * y * y, sxxy += x * x * y, syyy += y * y * y;
  }
  const double n = static_cast<double>(points.size());
  const Solve3 s = solve3x3({{{sxx, sxy, sx}, {sxy, syy, sy}, {sx, sy, n}}},
                            {-(sxxx + sxyy), -(syyy + sxxy), -(sxx + syy)});
  if (!s.Ok) return out;
  const double cx = -s.X[0] / 2, cy = -s.X[1] / 2;
  const double r2 = cx * cx + cy * cy - s.X[2];
  if (!std::isfinite(r2) || !(r2 > 0)) return out;
  out = {true, cx, cy, std::sqrt(r2)};
  return out;
}

UnwrappedAngles unwrapPointAngles(const std::vector<Point>& points, double cx, double cy) {
  UnwrappedAngles out;
  if (points.empty()) return out;
  out.Angles.reserve(points.size());
  double prev_raw = std::atan2(points[0].Y - cy, points[0].X - cx);
  out.Angles.push_back(prev_raw);
  std::vector<double> steps;
  steps.reserve(points.size());
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double raw = std::atan2(points[i].Y - cy, points[i].X - cx);
    double step = raw - prev_raw;
    while (step > kPi) step -= 2 * kPi;
    while (step < -kPi) step += 2 * kPi;
    out.Angles.push_back(out.Angles.back() + step);
    steps.push_back(step);
    prev_raw = raw;
  }
  out.Sweep = out.Angles.back() - out.Angles.front();
  const double sign = out.Sweep < 0 ? -1.0 : 1.0;
  std::size_t backward = 0;
  for (double step : steps) backward += step * sign < -0.05 ? 1 : 0;
  out.Monotonic = backward <= steps.size() / 8;
  return out;
}

ArcFit fitRunToArcSegments(const std::vector<Segment>& run) {
  ArcFit out;
  if (run.size() < kMinRunSegments) return out;
  const std::vector<Point> pts = runPoints(run, false);
  if (pts.size() < kMinRunSegments + 1) return out;
  const CircleFit c = fitCircleKasa(pts);
  if (!c.Ok || !(c.R > 0)) return out;
  const double tol = std::max(0.08, 0.015 * c.R);
  for (const Point& p : pts) {
    if (!(std::abs(std::hypot(p.X - c.CX, p.Y - c.CY) - c.R) <= tol)) return out;
  }
  // The arc replaces the lines themselves, not only their ends: every line's midpoint must lie
  // on the arc's circle too, or a straight side whose ends touch the circle would turn into
  // a bulge (a half disc into a whole one).
  const auto followsLines = [&](double cx, double cy, double r) {
    for (std::size_t i = 0; i < pts.size(); ++i) {
      if (!(std::abs(std::hypot(pts[i].X - cx, pts[i].Y - cy) - r) <= tol)) return false;
      if (i == 0) continue;
      const double mx = (pts[i - 1].X + pts[i].X) / 2, my = (pts[i - 1].Y + pts[i].Y) / 2;
      if (!(std::abs(std::hypot(mx - cx, my - cy) - r) <= tol)) return false;
    }
    return true;
  };
  const UnwrappedAngles u = unwrapPointAngles(pts, c.CX, c.CY);
  if (!u.Monotonic) return out;
  const double s = u.Sweep;
  if (std::abs(s) < kMinSweep || std::abs(s) * c.R < kMinArcLength) return out;
  // A half of an arc must stay below a full turn to mean one G2/G3 move.
  if (std::abs(s) / 2 >= 2 * kPi - 0.05) return out;
  const bool cw = s < 0;
  const Point p0 = pts.front(), pn = pts.back();
  const Segment& like = run.front();

  if (Dist2(pn, p0) <= kClosedSquared) {
    // Full circle: two halves through the opposite point, ending exactly on the start.
    const double r = std::hypot(p0.X - c.CX, p0.Y - c.CY);
    if (!followsLines(c.CX, c.CY, r)) return out;
    const Point m = OnCircle(c.CX, c.CY, r, u.Angles.front() + s / 2);
    out.Arcs = {MakeArc(like, cw, p0, m, c.CX, c.CY), MakeArc(like, cw, m, p0, c.CX, c.CY)};
    out.Ok = true;
    return out;
  }
  // Keep the run's own end points and move the centre onto their perpendicular bisector, so
  // both ends lie on the arc's circle exactly (the controller's radius check needs it).
  const double mx = (p0.X + pn.X) / 2, my = (p0.Y + pn.Y) / 2;
  const double len = std::hypot(pn.X - p0.X, pn.Y - p0.Y);
  const double ux = -(pn.Y - p0.Y) / len, uy = (pn.X - p0.X) / len;
  const double along = (c.CX - mx) * ux + (c.CY - my) * uy;
  const double cx = mx + ux * along, cy = my + uy * along;
  if (!followsLines(cx, cy, std::hypot(p0.X - cx, p0.Y - cy))) return out;
  if (std::abs(s) <= kMaxSingleSweep) {
    out.Arcs = {MakeArc(like, cw, p0, pn, cx, cy)};
    out.Ok = true;
    return out;
  }
  const double r = std::hypot(p0.X - cx, p0.Y - cy);
  const double a0 = std::atan2(p0.Y - cy, p0.X - cx);
  // The sweep about the moved centre: the turn from p0 to pn nearest to the fitted sweep.
  double sweep = std::atan2(pn.Y - cy, pn.X - cx) - a0;
  sweep += 2 * kPi * std::round((s - sweep) / (2 * kPi));
  const Point m = OnCircle(cx, cy, r, a0 + sweep / 2);
  out.Arcs = {MakeArc(like, cw, p0, m, cx, cy), MakeArc(like, cw, m, pn, cx, cy)};
  out.Ok = true;
  return out;
}

bool canExtendArcRun(const Segment& prev, const Segment& next) {
  return next.Kind == kEngraveWord && next.Motion == kLineWord && prev.Laser.LaserOn &&
         next.Laser.LaserOn && prev.Laser.FeedRate == next.Laser.FeedRate &&
         std::abs(prev.Laser.PowerS - next.Laser.PowerS) <= 1e-9 &&
         std::abs(prev.EndX - next.StartX) <= kPointEpsilon &&
         std::abs(prev.EndY - next.StartY) <= kPointEpsilon;
}

std::vector<Segment> fitArcRuns(const std::vector<Segment>& segments) {
  if (segments.empty()) return segments;
  std::vector<Segment> out;
  out.reserve(segments.size());
  std::vector<Segment> run;
  std::size_t i = 0;
  while (i < segments.size()) {
    const Segment& s = segments[i];
    if (!(s.Kind == kEngraveWord && s.Motion == kLineWord)) {
      out.push_back(s);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < segments.size() && canExtendArcRun(segments[j - 1], segments[j])) ++j;
    bool fitted = false;
    if (j - i >= kMinRunSegments) {
      run.assign(segments.begin() + static_cast<std::ptrdiff_t>(i),
                 segments.begin() + static_cast<std::ptrdiff_t>(j));
      ArcFit fit = fitRunToArcSegments(run);
      if (fit.Ok) {
        for (auto& a : fit.Arcs) out.push_back(std::move(a));
        fitted = true;
      }
    }
    if (!fitted) out.insert(out.end(), segments.begin() + static_cast<std::ptrdiff_t>(i),
                            segments.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
  return out;
}

}  // namespace quorvel::gcode::v2
