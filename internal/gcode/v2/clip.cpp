#include "internal/gcode/v2/clip.h"

#include <cmath>
#include <utility>

namespace quorvel::gcode::v2 {

namespace {

// Liang-Barsky / Cyrus-Beck: the line as p(t) = start + t (end - start), t in [0, 1], cut by
// half-planes each written as p t <= q. Ends inside every half-plane are kept exactly.
class LineCut {
 public:
  LineCut(double x1, double y1, double x2, double y2) : x1_(x1), y1_(y1), dx_(x2 - x1), dy_(y2 - y1) {}

  double Dx() const { return dx_; }
  double Dy() const { return dy_; }

  // Keeps the part where p t <= q; false once nothing is left.
  bool Keep(double p, double q) {
    if (p == 0) return q >= 0;
    const double t = q / p;
    if (p < 0) {
      if (t > t1_) return false;
      if (t > t0_) t0_ = t;
    } else {
      if (t < t0_) return false;
      if (t < t1_) t1_ = t;
    }
    return true;
  }

  std::optional<ClippedLine> Result(double x2, double y2) const {
    if (!(t0_ < t1_)) return std::nullopt;
    ClippedLine out{x1_, y1_, x2, y2};
    if (t0_ > 0) out.X1 = x1_ + t0_ * dx_, out.Y1 = y1_ + t0_ * dy_;
    if (t1_ < 1) out.X2 = x1_ + t1_ * dx_, out.Y2 = y1_ + t1_ * dy_;
    return out;
  }

 private:
  double x1_, y1_, dx_, dy_;
  double t0_ = 0, t1_ = 1;
};

}  // namespace

std::optional<ClippedLine> clipLineToBox(double x1, double y1, double x2, double y2,
                                         const ClipBox& box) {
  LineCut cut(x1, y1, x2, y2);
  if (!cut.Keep(-cut.Dx(), x1 - box.MinX) || !cut.Keep(cut.Dx(), box.MaxX - x1) ||
      !cut.Keep(-cut.Dy(), y1 - box.MinY) || !cut.Keep(cut.Dy(), box.MaxY - y1)) {
    return std::nullopt;
  }
  return cut.Result(x2, y2);
}

std::optional<ClippedLine> clipLineToConvex(double x1, double y1, double x2, double y2,
                                            const std::vector<ClipVertex>& polygon, double tolerance) {
  const std::size_t n = polygon.size();
  if (n < 3) return std::nullopt;
  double twiceArea = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const ClipVertex& a = polygon[i];
    const ClipVertex& b = polygon[(i + 1) % n];
    twiceArea += a.X * b.Y - b.X * a.Y;
  }
  if (twiceArea == 0 || !std::isfinite(twiceArea)) return std::nullopt;
  const double side = twiceArea > 0 ? 1 : -1;  // outward normals of either orientation
  LineCut cut(x1, y1, x2, y2);
  for (std::size_t i = 0; i < n; ++i) {
    const ClipVertex& a = polygon[i];
    const ClipVertex& b = polygon[(i + 1) % n];
    const double ex = b.X - a.X, ey = b.Y - a.Y;
    const double len = std::hypot(ex, ey);
    if (len == 0) continue;
    const double nx = side * ey / len, ny = -side * ex / len;
    // Inside: n . (p(t) - a) <= tolerance.
    if (!cut.Keep(nx * cut.Dx() + ny * cut.Dy(), tolerance - (nx * (x1 - a.X) + ny * (y1 - a.Y)))) {
      return std::nullopt;
    }
  }
  return cut.Result(x2, y2);
}

std::optional<ClippedLine> clipLineToWindows(double x1, double y1, double x2, double y2,
                                             const ClipWindow* windows, double tolerance) {
  std::optional<ClippedLine> line = ClippedLine{x1, y1, x2, y2};
  for (const ClipWindow* w = windows; w != nullptr && line; w = w->Outer.get()) {
    line = clipLineToConvex(line->X1, line->Y1, line->X2, line->Y2, w->Polygon, tolerance);
  }
  return line;
}

namespace {

// Every burning straight segment replaced by its cut, dropped when the cut leaves nothing.
template <class Cut>
std::vector<Segment> ClipBurns(std::vector<Segment> segments, const Cut& cut) {
  std::size_t kept = 0;
  for (Segment& s : segments) {
    const bool line = s.Motion.empty() || s.Motion == kLineWord;
    if (line && s.Kind == kEngraveWord) {
      const std::optional<ClippedLine> c = cut(s);
      if (!c) continue;
      s.StartX = c->X1, s.StartY = c->Y1, s.EndX = c->X2, s.EndY = c->Y2;
    }
    segments[kept++] = std::move(s);
  }
  segments.resize(kept);
  return segments;
}

}  // namespace

std::vector<Segment> clipBurnsToBox(std::vector<Segment> segments, const ClipBox& box) {
  return ClipBurns(std::move(segments), [&](const Segment& s) {
    return clipLineToBox(s.StartX, s.StartY, s.EndX, s.EndY, box);
  });
}

std::vector<Segment> clipBurnsToWindows(std::vector<Segment> segments, const ClipWindow* windows,
                                        double tolerance) {
  return ClipBurns(std::move(segments), [&](const Segment& s) {
    return clipLineToWindows(s.StartX, s.StartY, s.EndX, s.EndY, windows, tolerance);
  });
}

}  // namespace quorvel::gcode::v2
