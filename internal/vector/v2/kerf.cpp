#include "internal/vector/v2/kerf.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>

#include <clipper.hpp>

#include "internal/vector/v2/fill.h"
#include "internal/vector/v2/geometry.h"

namespace quorvel::vector::v2 {

namespace {

constexpr double kEps = 1e-6;
// Integer units of the polygon offset per millimetre, and the largest coordinate (mm) offset.
constexpr double kKerfScale = 1e6;
constexpr double kMaxKerfCoordinate = 1e9;

platform::Error KerfError() { return platform::Error(std::string(kErrInvalidKerfContour)); }

// A uniform grid over a set of boxes, so that only boxes sharing a cell are compared. Boxes
// are kept in each cell in the order they were added. The cells are one flat list in the
// scratch buffers (counted, then filled), reused by the next grid.
class BoxGrid {
 public:
  using Range = std::array<std::uint16_t, 4>;  // x0, y0, x1, y1

  BoxGrid(const std::vector<Bounds>& boxes, std::size_t cellsWanted, KerfScratch& scratch)
      : ranges_(scratch.ranges), starts_(scratch.starts), items_(scratch.items) {
    Bounds all = emptyBounds();
    for (const Bounds& b : boxes) {
      all.minX = std::min(all.minX, b.minX);
      all.minY = std::min(all.minY, b.minY);
      all.maxX = std::max(all.maxX, b.maxX);
      all.maxY = std::max(all.maxY, b.maxY);
    }
    origin_ = Point{all.minX, all.minY};
    const double w = std::max(all.maxX - all.minX, kEps);
    const double h = std::max(all.maxY - all.minY, kEps);
    const double side = std::clamp(std::sqrt(static_cast<double>(std::max<std::size_t>(cellsWanted, 1))), 1.0, 1024.0);
    cols_ = static_cast<std::size_t>(std::clamp(std::ceil(side * std::sqrt(w / h)), 1.0, 1024.0));
    rows_ = static_cast<std::size_t>(std::clamp(std::ceil(side * std::sqrt(h / w)), 1.0, 1024.0));
    cellW_ = w / static_cast<double>(cols_);
    cellH_ = h / static_cast<double>(rows_);
    // Counted at c + 1, summed into starts; filled from the back so each cell keeps box order
    // and starts[c] ends at the cell's first item.
    ranges_.resize(boxes.size());
    starts_.assign(cols_ * rows_ + 1, 0);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const Range r = Place(boxes[i]);
      ranges_[i] = r;
      for (std::size_t y = r[1]; y <= r[3]; ++y) {
        for (std::size_t x = r[0]; x <= r[2]; ++x) ++starts_[y * cols_ + x + 1];
      }
    }
    for (std::size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
    items_.resize(starts_.back());
    for (std::size_t c = 0; c + 1 < starts_.size(); ++c) starts_[c] = starts_[c + 1];
    for (std::size_t i = boxes.size(); i-- > 0;) {
      const Range& r = ranges_[i];
      for (std::size_t y = r[1]; y <= r[3]; ++y) {
        for (std::size_t x = r[0]; x <= r[2]; ++x) items_[--starts_[y * cols_ + x]] = static_cast<std::uint32_t>(i);
      }
    }
  }

  // The cells of box i.
  const Range& RangeOf(std::size_t i) const { return ranges_[i]; }
  std::size_t Col(double x) const { return Index(x - origin_.x, cellW_, cols_); }
  std::size_t Row(double y) const { return Index(y - origin_.y, cellH_, rows_); }
  std::span<const std::uint32_t> Cell(std::size_t x, std::size_t y) const {
    const std::size_t c = y * cols_ + x;
    return std::span<const std::uint32_t>(items_).subspan(starts_[c], starts_[c + 1] - starts_[c]);
  }
  std::size_t cols() const { return cols_; }
  std::size_t rows() const { return rows_; }

 private:
  Range Place(const Bounds& b) const {
    return Range{static_cast<std::uint16_t>(Col(b.minX)), static_cast<std::uint16_t>(Row(b.minY)),
                 static_cast<std::uint16_t>(Col(b.maxX)), static_cast<std::uint16_t>(Row(b.maxY))};
  }
  static std::size_t Index(double offset, double cell, std::size_t count) {
    const double k = std::floor(offset / cell);
    if (!(k > 0)) return 0;
    return std::min(static_cast<std::size_t>(std::min(k, 1e9)), count - 1);
  }

  std::vector<Range>& ranges_;
  std::vector<std::size_t>& starts_;
  std::vector<std::uint32_t>& items_;
  Point origin_;
  std::size_t cols_ = 1, rows_ = 1;
  double cellW_ = 1, cellH_ = 1;
};

Bounds Widened(Bounds b, double by) {
  b.minX -= by;
  b.minY -= by;
  b.maxX += by;
  b.maxY += by;
  return b;
}

bool Overlap(const Bounds& a, const Bounds& b) {
  return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY;
}

double Cross(double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; }

}  // namespace

double signedContourArea(const std::vector<Point>& points) { return shoelaceArea(points); }

double kerfOffsetDelta(double kerfWidth, bool likelyHole) { return likelyHole ? -kerfWidth / 2 : kerfWidth / 2; }

std::optional<Point> polygonCentroid(const std::vector<Point>& p) {
  const double area = signedContourArea(p);
  if (std::fabs(area) <= kEps) return std::nullopt;
  double t = 0, sx = 0, sy = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    const double e = a.x * b.y - b.x * a.y;
    t += e;
    sx += (a.x + b.x) * e;
    sy += (a.y + b.y) * e;
  }
  if (std::fabs(t) <= kEps) return std::nullopt;
  return Point{sx / (3 * t), sy / (3 * t)};
}

Point contourInteriorSample(const std::vector<Point>& p) {
  if (const std::optional<Point> c = polygonCentroid(p); c && pointInPolygonContour(p, c->x, c->y)) return *c;
  const double s = signedContourArea(p) < 0 ? -1 : 1;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (len < kEps) continue;
    const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
    const double step = std::max(0.05 * len, 0.001);
    const Point candidate{(a.x + b.x) / 2 + s * step * -uy, (a.y + b.y) / 2 + s * step * ux};
    if (pointInPolygonContour(p, candidate.x, candidate.y)) return candidate;
  }
  const Bounds b = contourBounds(p);
  return Point{(b.minX + b.maxX) / 2, (b.minY + b.maxY) / 2};
}

std::optional<Point> normalizedVector(const Point& from, const Point& to) {
  const double len = std::hypot(to.x - from.x, to.y - from.y);
  if (len <= kEps) return std::nullopt;
  return Point{(to.x - from.x) / len, (to.y - from.y) / len};
}

std::optional<Point> lineIntersection(const Point& p1, const Point& p2, const Point& p3, const Point& p4) {
  const double d = (p4.y - p3.y) * (p2.x - p1.x) - (p4.x - p3.x) * (p2.y - p1.y);
  if (std::fabs(d) <= kEps) return std::nullopt;
  const double t = ((p3.x - p1.x) * (p4.y - p3.y) - (p3.y - p1.y) * (p4.x - p3.x)) / d;
  return Point{p1.x + t * (p2.x - p1.x), p1.y + t * (p2.y - p1.y)};
}

void appendUniquePoint(std::vector<Point>& list, const Point& q) {
  if (!list.empty() && std::hypot(q.x - list.back().x, q.y - list.back().y) <= kEps) return;
  list.push_back(q);
}

void appendRoundJoin(std::vector<Point>& list, bool counterClockwise, const Point& c, const Point& o1,
                     const Point& o2) {
  const double r = std::hypot(o1.x, o1.y);
  const double theta1 = std::atan2(o1.y, o1.x);
  double sweep = std::atan2(o2.y, o2.x) - theta1;
  if (counterClockwise) {
    while (sweep < 0) sweep += 2 * std::numbers::pi;
  } else {
    while (sweep > 0) sweep -= 2 * std::numbers::pi;
  }
  const int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (std::numbers::pi / 8))));
  for (int k = 1; k < steps; ++k) {
    const double theta = theta1 + sweep * k / steps;
    appendUniquePoint(list, Point{c.x + r * std::cos(theta), c.y + r * std::sin(theta)});
  }
}

bool onSegment(const Point& p, const Point& q, const Point& r) {
  return q.x >= std::min(p.x, r.x) - kEps && q.x <= std::max(p.x, r.x) + kEps && q.y >= std::min(p.y, r.y) - kEps &&
         q.y <= std::max(p.y, r.y) + kEps;
}

bool segmentsIntersect(const Point& a, const Point& b, const Point& c, const Point& d) {
  const double d1 = Cross(b.x - a.x, b.y - a.y, c.x - a.x, c.y - a.y);
  const double d2 = Cross(b.x - a.x, b.y - a.y, d.x - a.x, d.y - a.y);
  const double d3 = Cross(d.x - c.x, d.y - c.y, a.x - c.x, a.y - c.y);
  const double d4 = Cross(d.x - c.x, d.y - c.y, b.x - c.x, b.y - c.y);
  if (d1 * d2 < -kEps && d3 * d4 < -kEps) return true;
  return (std::fabs(d1) <= kEps && onSegment(a, c, b)) || (std::fabs(d2) <= kEps && onSegment(a, d, b)) ||
         (std::fabs(d3) <= kEps && onSegment(c, a, d)) || (std::fabs(d4) <= kEps && onSegment(c, b, d));
}

bool contourSelfIntersects(const std::vector<Point>& p) {
  KerfScratch scratch;
  return contourSelfIntersects(p, scratch);
}

bool contourSelfIntersects(const std::vector<Point>& p, KerfScratch& scratch) {
  const std::size_t n = p.size();
  if (n <= 3) return false;
  // Every pair that can intersect has overlapping boxes once each is widened by the
  // tolerance, so comparing only edges that share a grid cell gives the all-pairs answer.
  std::vector<Bounds>& boxes = scratch.boxes;
  boxes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % n];
    boxes[i] = Widened(Bounds{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)}, kEps);
  }
  const BoxGrid grid(boxes, n, scratch);
  for (std::size_t cy = 0; cy < grid.rows(); ++cy) {
    for (std::size_t cx = 0; cx < grid.cols(); ++cx) {
      const std::span<const std::uint32_t> cell = grid.Cell(cx, cy);
      for (std::size_t u = 0; u < cell.size(); ++u) {
        const std::size_t i = cell[u];
        const BoxGrid::Range& ri = grid.RangeOf(i);
        for (std::size_t v = u + 1; v < cell.size(); ++v) {
          const std::size_t j = cell[v];  // j > i: cells hold edges in order
          if (j == (i + 1) % n || (i == 0 && j == n - 1)) continue;
          if (!Overlap(boxes[i], boxes[j])) continue;
          // Each pair is looked at once, in the first cell the two share.
          const BoxGrid::Range& rj = grid.RangeOf(j);
          if (std::max(ri[0], rj[0]) != cx || std::max(ri[1], rj[1]) != cy) continue;
          if (segmentsIntersect(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return true;
        }
      }
    }
  }
  return false;
}

double distancePointToSegment(const Point& q, const Point& a, const Point& b) {
  if (std::fabs(a.x - b.x) <= kEps && std::fabs(a.y - b.y) <= kEps) return std::hypot(q.x - a.x, q.y - a.y);
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double t = ((q.x - a.x) * dx + (q.y - a.y) * dy) / (dx * dx + dy * dy);
  if (t <= 0) return std::hypot(q.x - a.x, q.y - a.y);
  if (t >= 1) return std::hypot(q.x - b.x, q.y - b.y);
  return std::hypot(q.x - (a.x + t * dx), q.y - (a.y + t * dy));
}

double minimumDistanceToContourEdges(const std::vector<Point>& p, const Point& q) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < p.size(); ++i) best = std::min(best, distancePointToSegment(q, p[i], p[(i + 1) % p.size()]));
  return best;
}

platform::Result<std::vector<std::vector<Point>>> offsetClosedContour(const std::vector<Point>& points,
                                                                      double delta) {
  const std::vector<Point> p = compactSubpathPoints(points, true);
  if (p.size() < 3 || !std::isfinite(delta)) return KerfError();
  for (const Point& q : p) {
    if (!(std::fabs(q.x) <= kMaxKerfCoordinate && std::fabs(q.y) <= kMaxKerfCoordinate)) return KerfError();
  }
  // Clipper works on integers: nanometres keep the arcs' and corners' places well below what
  // a machine resolves, with room for coordinates of kilometres.
  ClipperLib::Path path;
  path.reserve(p.size());
  for (const Point& q : p) {
    path.push_back(ClipperLib::IntPoint(static_cast<ClipperLib::cInt>(std::llround(q.x * kKerfScale)),
                                        static_cast<ClipperLib::cInt>(std::llround(q.y * kKerfScale))));
  }
  // A contour that crosses itself is taken as the region it encloses (its lobes each filled),
  // so "outward" means the same for every part of it.
  ClipperLib::Paths regions;
  ClipperLib::SimplifyPolygon(path, regions, ClipperLib::pftNonZero);
  if (regions.empty()) return KerfError();  // it encloses nothing
  // A figure eight's lobes cancel in its signed area; then the result keeps Clipper's turn.
  const double area = signedContourArea(p);
  if (std::fabs(delta) <= kEps) return std::vector<std::vector<Point>>{p};
  ClipperLib::ClipperOffset offset;
  offset.ArcTolerance = kKerfArcToleranceMm * kKerfScale;
  offset.AddPaths(regions, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths moved;
  offset.Execute(moved, delta * kKerfScale);
  std::vector<std::vector<Point>> out;
  out.reserve(moved.size());
  for (ClipperLib::Path& m : moved) {
    if (area < 0) ClipperLib::ReversePath(m);
    std::vector<Point> contour;
    contour.reserve(m.size());
    for (const ClipperLib::IntPoint& q : m) {
      contour.push_back(Point{static_cast<double>(q.X) / kKerfScale, static_cast<double>(q.Y) / kKerfScale});
    }
    contour = compactSubpathPoints(contour, true);
    if (contour.size() >= 3) out.push_back(std::move(contour));
  }
  // Clipper lists its contours in no order of ours: the largest first, then down by area.
  std::stable_sort(out.begin(), out.end(), [](const std::vector<Point>& a, const std::vector<Point>& b) {
    return std::fabs(signedContourArea(a)) > std::fabs(signedContourArea(b));
  });
  return out;
}

std::vector<fillContour> classifyLikelyHoleContours(std::vector<fillContour> contours, std::string_view fillRule) {
  if (contours.size() < 2) return contours;
  const std::size_t n = contours.size();
  std::vector<double> areas(n);
  std::vector<Point> samples(n);
  std::vector<Bounds> boxes(n);
  for (std::size_t i = 0; i < n; ++i) {
    areas[i] = signedContourArea(contours[i].Points);
    samples[i] = contourInteriorSample(contours[i].Points);
    boxes[i] = Widened(contours[i].bounds, kEps);
  }
  // Only contours whose widened bounds hold a sample can contain it: look them up in a grid
  // instead of trying every pair (traced bitmaps bring thousands of contours).
  KerfScratch scratch;
  const BoxGrid grid(boxes, n, scratch);
  std::vector<bool> holes(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point& q = samples[i];
    int containers = 0;
    int winding = 0;
    for (std::size_t j : grid.Cell(grid.Col(q.x), grid.Row(q.y))) {
      if (j == i) continue;
      const Bounds& b = boxes[j];
      if (!(q.x > b.minX && q.x < b.maxX && q.y > b.minY && q.y < b.maxY)) continue;
      // A contour no larger than this one cannot hold it; its sample may still fall inside a
      // smaller contour drawn within it (an island in a hole, or the hole of a ring).
      if (!(std::fabs(areas[j]) > std::fabs(areas[i]))) continue;
      if (!pointInPolygonContour(contours[j].Points, q.x, q.y)) continue;
      ++containers;
      winding += areas[j] < 0 ? -1 : 1;
    }
    if (fillRule == "evenodd") {
      holes[i] = containers % 2 == 1;
    } else if (containers > 0) {
      // Unfilled just inside its own edge: the containers' windings and its own cancel. With
      // one container that is the opposite orientation; deeper down it keeps an island in a
      // hole from being taken for a hole.
      holes[i] = winding + (areas[i] < 0 ? -1 : 1) == 0;
    } else {
      holes[i] = contours[i].LikelyHole;
    }
  }
  for (std::size_t i = 0; i < n; ++i) contours[i].LikelyHole = holes[i];
  return contours;
}

std::map<std::int64_t, bool> resolveStrokeSubpathLikelyHoles(const std::vector<compiledSubpath>& subpaths,
                                                             const Element& element) {
  std::vector<fillContour> contours;
  for (std::size_t i = 0; i < subpaths.size(); ++i) {
    const compiledSubpath& s = subpaths[i];
    if (!s.closed && !closesImplicitly(s.points)) continue;
    std::vector<Point> points = compactSubpathPoints(s.points, true);
    if (points.size() <= 2 || std::fabs(signedContourArea(points)) <= kEps) continue;
    fillContour c;
    c.Index = static_cast<std::int64_t>(i);
    c.bounds = contourBounds(points);
    c.Points = std::move(points);
    contours.push_back(std::move(c));
  }
  const std::string_view rule = element.fillRule == "evenodd" ? "evenodd" : "nonzero";
  std::map<std::int64_t, bool> out;
  for (const fillContour& c : classifyLikelyHoleContours(std::move(contours), rule)) out[c.Index] = c.LikelyHole;
  return out;
}

}  // namespace quorvel::vector::v2
