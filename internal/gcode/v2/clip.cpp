#include "internal/gcode/v2/clip.h"

#include <utility>

namespace quorvel::gcode::v2 {

std::optional<ClippedLine> clipLineToBox(double x1, double y1, double x2, double y2,
                                         const ClipBox& box) {
  // Liang-Barsky: the line as p(t) = start + t (end - start), t in [0, 1], cut by each edge.
  const double dx = x2 - x1, dy = y2 - y1;
  double t0 = 0, t1 = 1;
  const auto edge = [&](double p, double q) {  // keeps the part where p t <= q
    if (p == 0) return q >= 0;
    const double t = q / p;
    if (p < 0) {
      if (t > t1) return false;
      if (t > t0) t0 = t;
    } else {
      if (t < t0) return false;
      if (t < t1) t1 = t;
    }
    return true;
  };
  if (!edge(-dx, x1 - box.MinX) || !edge(dx, box.MaxX - x1) || !edge(-dy, y1 - box.MinY) ||
      !edge(dy, box.MaxY - y1)) {
    return std::nullopt;
  }
  if (!(t0 < t1)) return std::nullopt;
  ClippedLine out{x1, y1, x2, y2};
  if (t0 > 0) out.X1 = x1 + t0 * dx, out.Y1 = y1 + t0 * dy;
  if (t1 < 1) out.X2 = x1 + t1 * dx, out.Y2 = y1 + t1 * dy;
  return out;
}

std::vector<Segment> clipBurnsToBox(std::vector<Segment> segments, const ClipBox& box) {
  std::size_t kept = 0;
  for (Segment& s : segments) {
    const bool line = s.Motion.empty() || s.Motion == kMotionLine;
    if (line && s.Kind == kKindEngrave) {
      const auto c = clipLineToBox(s.StartX, s.StartY, s.EndX, s.EndY, box);
      if (!c) continue;
      s.StartX = c->X1, s.StartY = c->Y1, s.EndX = c->X2, s.EndY = c->Y2;
    }
    segments[kept++] = std::move(s);
  }
  segments.resize(kept);
  return segments;
}

}  // namespace quorvel::gcode::v2
