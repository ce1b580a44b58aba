/*
 * Turns the dark pixels of a bitmap into laser moves. A dark mask is scanned row by row, each
 * unvisited edge pixel starts a walk along its neighbours, and the resulting chain is thinned. The
 * walks share one visited map, so no pixel lands in two chains. Chains stay in pixel coordinates
 * until they are ordered by nearest end and written out; both of those steps apply the same scale,
 * flip of y and offset, and the order fits the moves only while they agree.
 */
#include "internal/gcode/outline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "internal/gcode/gcode_text.h"
#include "internal/gcode/power.h"
#include "internal/gcode/simplify.h"

namespace quorvel::gcode {

namespace {

// Neighbour steps clockwise from straight up, y growing downwards: 0 up, 2 right, 4 down, 6 left.
// Tracing turns by adding to the index, so both tables must keep this order.
constexpr int kDX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kDY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// A dark pixel with a light one or the outside of the image among its eight neighbours. (x, y)
// itself must lie inside the mask, as At checks no bounds.
bool IsEdge(const PixelMask& m, int x, int y) {
  if (!m.At(x, y)) return false;
  for (int d = 0; d < 8; ++d) {
    const int nx = x + kDX[d], ny = y + kDY[d];
    if (nx < 0 || ny < 0 || nx >= m.width || ny >= m.height || !m.At(nx, ny)) return true;
  }
  return false;
}

struct MachinePoint {
  double x, y;
};

// Uniform grid over path end points for the nearest-end search.
class EndpointIndex {
 public:
  // Indexes the ends of the live paths; the box also holds start, where the search begins.
  EndpointIndex(const std::vector<MachinePoint>& ends, const std::vector<std::uint32_t>& livePaths,
                MachinePoint start)
      : ends_(ends) {
    double minX = start.x, maxX = start.x, minY = start.y, maxY = start.y;
    for (std::uint32_t p : livePaths) {
      for (std::uint32_t i = 2 * p; i <= 2 * p + 1; ++i) {
        const auto& e = ends[i];
        minX = std::min(minX, e.x); maxX = std::max(maxX, e.x);
        minY = std::min(minY, e.y); maxY = std::max(maxY, e.y);
      }
    }
    const double n = std::max<double>(1, static_cast<double>(livePaths.size()));
    const double spanX = maxX - minX, spanY = maxY - minY;
    // One square cell of the box's area per path, so about two ends to a cell: 400 paths over 100
    // x 100 mm give 5 mm. Ends on one level line leave no area, so the longer side is shared out
    // instead; ends all on one spot take 1.
    double cell = std::sqrt(std::max(spanX * spanY, 0.0) / n);
    if (!(cell > 0)) cell = std::max(spanX, spanY) / n;
    if (!(cell > 0)) cell = 1;
    minX_ = minX;
    minY_ = minY;
    // Clamped as doubles, before the cast to int. At most n + 1 columns and 2n / cols + 1 rows
    // keep the grid within 3n + 1 cells, however stretched the box is.
    cols_ = static_cast<int>(std::clamp(std::floor(spanX / cell) + 1, 1.0, n + 1));
    rows_ = static_cast<int>(std::clamp(std::floor(spanY / cell) + 1, 1.0, std::max(1.0, 2 * n / cols_ + 1)));
    cellW_ = spanX / cols_;
    cellH_ = spanY / rows_;
    // A flat box would give cells of size zero, by which ColOf and RowOf divide. The missing side
    // becomes no shorter than the other, so it does not shrink the step in Nearest.
    if (!(cellW_ > 0)) cellW_ = std::max(cellH_, 1.0);
    if (!(cellH_ > 0)) cellH_ = std::max(cellW_, 1.0);
    cells_.resize(static_cast<std::size_t>(cols_) * rows_);
    for (std::uint32_t p : livePaths) {
      cells_[CellOf(ends[2 * p])].push_back(2 * p);
      cells_[CellOf(ends[2 * p + 1])].push_back(2 * p + 1);
    }
  }

  // Smallest (distance, end index) among live ends; end index = 2 * path + (0 first, 1 last),
  // so ties fall to the earlier path and then to its first point.
  std::size_t Nearest(MachinePoint p, const std::vector<std::uint8_t>& dead) const {
    const int cx = ColOf(p.x), cy = RowOf(p.y);
    double best = std::numeric_limits<double>::infinity();
    std::size_t bestIdx = std::numeric_limits<std::size_t>::max();
    const int maxRing = std::max(cols_, rows_);
    // The shorter side bounds a ring's reach on both axes. With 5 x 4 mm cells, an end 3.9 mm away
    // stops the search after ring 1 and not ring 0, since a nearer one may sit just over a cell
    // border. The tiny factor in the stop test leaves room for rounding.
    const double step = std::min(cellW_, cellH_);
    for (int r = 0; r <= maxRing; ++r) {
      for (int y = cy - r; y <= cy + r; ++y) {
        if (y < 0 || y >= rows_) continue;
        const bool edgeRow = y == cy - r || y == cy + r;
        // The ring's top and bottom rows are walked in full, the rows between only at their two
        // side columns: earlier rings covered the inside.
        for (int x = cx - r; x <= cx + r; x += edgeRow ? 1 : 2 * r) {
          if (x >= 0 && x < cols_) {
            for (std::uint32_t i : cells_[static_cast<std::size_t>(y) * cols_ + x]) {
              if (dead[i / 2]) continue;
              const double dx = ends_[i].x - p.x, dy = ends_[i].y - p.y;
              const double d = std::sqrt(dx * dx + dy * dy);
              if (d < best || (d == best && i < bestIdx)) {
                best = d;
                bestIdx = i;
              }
            }
          }
          if (!edgeRow && r == 0) break;
        }
      }
      // Everything beyond ring r lies at least r cells away.
      if (bestIdx != std::numeric_limits<std::size_t>::max() && best < r * step * (1 - 1e-9)) break;
    }
    return bestIdx;
  }

 private:
  // The box's far edge divides out to cols_, one past the last cell, and is pulled back into it.
  int ColOf(double x) const {
    return std::clamp(static_cast<int>(std::floor((x - minX_) / cellW_)), 0, cols_ - 1);
  }
  int RowOf(double y) const {
    return std::clamp(static_cast<int>(std::floor((y - minY_) / cellH_)), 0, rows_ - 1);
  }
  std::size_t CellOf(MachinePoint p) const {
    return static_cast<std::size_t>(RowOf(p.y)) * cols_ + ColOf(p.x);
  }

  // Only referred to: the caller's vector must outlive the index and keep its order.
  const std::vector<MachinePoint>& ends_;
  double cellW_ = 1, cellH_ = 1, minX_ = 0, minY_ = 0;
  int cols_ = 1, rows_ = 1;
  std::vector<std::vector<std::uint32_t>> cells_;
};

}  // namespace

PixelMask BuildDarkMask(const image::Bitmap& img, int threshold) {
  PixelMask m;
  m.width = img.width();
  m.height = img.height();
  m.v.assign(static_cast<std::size_t>(m.width) * m.height, 0);
  for (int y = 0; y < m.height; ++y) {
    const std::uint8_t* row = img.Row(img.bounds().minY + y);
    for (int x = 0; x < m.width; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      m.v[static_cast<std::size_t>(y) * m.width + x] =
          IsDarkPixel(image::Rgba8{p[0], p[1], p[2], p[3]}, threshold) ? 1 : 0;
    }
  }
  return m;
}

int computePathPower(const IntSettings& ints) {
  return static_cast<int>(PowerSetting(ints, "laserPower").value_or(PowerPercent()).engineS());
}

// Steps to the first unvisited edge pixel clockwise from direction d until none is left around the
// current one. The start must be an unvisited edge pixel inside the mask. It is marked at once, so
// a closed outline ends beside its start, not on it.
std::vector<Point> traceConnectedEdges(const PixelMask& mask, std::vector<std::uint8_t>& visited,
                                       int sx, int sy, int width, int height) {
  std::vector<Point> chain{{sx, sy}};
  visited[static_cast<std::size_t>(sy) * width + sx] = 1;
  const std::size_t limit = static_cast<std::size_t>(width) * height;
  int x = sx, y = sy, d = 0;
  while (chain.size() <= limit) {
    bool moved = false;
    for (int k = 0; k < 8; ++k) {
      const int dir = (d + k) % 8;
      const int nx = x + kDX[dir], ny = y + kDY[dir];
      if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
      const std::size_t idx = static_cast<std::size_t>(ny) * width + nx;
      if (!mask.v[idx] || visited[idx] || !IsEdge(mask, nx, ny)) continue;
      visited[idx] = 1;
      chain.push_back({nx, ny});
      x = nx;
      y = ny;
      // The next search starts a quarter turn left of this step, so the walk hugs its left side:
      // after a step right (2) it tries up (0), then up-right, then right.
      d = (dir + 6) % 8;
      moved = true;
      break;
    }
    if (!moved) break;
  }
  return chain;
}

// Drops points lying straight between the last kept point a and the next point c, by an exact
// whole-number cross product. (0, 0), (1, 0), (2, 0) loses its middle; (0, 0), (2, 0), (1, 0)
// keeps it, because the path turns back there and would lose its far end.
std::vector<Point> simplifyCollinearPath(const std::vector<Point>& pts) {
  if (pts.size() < 3) return pts;
  std::vector<Point> out{pts.front()};
  auto reverses = [](int a, int b, int c) {
    return a != b && b != c && static_cast<std::int64_t>(c - b) * (b - a) < 0;
  };
  for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
    const Point a = out.back(), b = pts[i], c = pts[i + 1];
    if (b == a) continue;
    const bool collinear = static_cast<std::int64_t>(b.X - a.X) * (c.Y - a.Y) ==
                           static_cast<std::int64_t>(b.Y - a.Y) * (c.X - a.X);
    if (collinear && !reverses(a.X, b.X, c.X) && !reverses(a.Y, b.Y, c.Y)) continue;
    out.push_back(b);
  }
  if (!(pts.back() == out.back())) out.push_back(pts.back());
  return out;
}

// Twice the triangle's area over the length of a-b, so the distance is to the endless line, not
// the segment: (5, 1) lies 1 from (0, 0)-(2, 0). Equal ends would divide by zero and are measured
// as a point.
double perpendicularDistancePoint(Point p, Point a, Point b) {
  const double ax = a.X, ay = a.Y, bx = b.X, by = b.Y, px = p.X, py = p.Y;
  if (a == b) return std::sqrt((px - ax) * (px - ax) + (py - ay) * (py - ay));
  const double num = std::fabs(px * (by - ay) - py * (bx - ax) + bx * ay - by * ax);
  return num / std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
}

std::vector<Point> simplifyDouglasPeucker(const std::vector<Point>& pts, double tolerance) {
  if (pts.size() <= 2 || tolerance <= 0) return pts;
  return DouglasPeucker(pts, tolerance, perpendicularDistancePoint);
}

// Greedy order: from where the last path ended, take the path with the nearest end and run it from
// there. Every path needs at least one point, as both ends are read.
std::vector<vectorPath> orderVectorPathsNearest(std::vector<vectorPath> paths, int heightPx,
                                                double sx, double sy, double offsetX,
                                                double offsetY) {
  if (paths.size() < 2) return paths;
  // Pixel rows count down, machine y counts up: the bottom row, heightPx - 1, lands on offsetY.
  // Must match xy in emitVectorPaths.
  auto machine = [&](Point p) {
    return MachinePoint{p.X * sx + offsetX, (heightPx - p.Y - 1) * sy + offsetY};
  };
  std::vector<MachinePoint> ends;
  ends.reserve(paths.size() * 2);
  for (const auto& p : paths) {
    ends.push_back(machine(p.points.front()));
    ends.push_back(machine(p.points.back()));
  }
  MachinePoint cur{offsetX, offsetY};
  std::vector<std::uint32_t> live(paths.size());
  for (std::size_t i = 0; i < live.size(); ++i) live[i] = static_cast<std::uint32_t>(i);
  auto index = std::make_unique<EndpointIndex>(ends, live, cur);
  std::size_t indexed = paths.size();
  std::vector<std::uint8_t> dead(paths.size(), 0);
  std::vector<vectorPath> out;
  out.reserve(paths.size());
  for (std::size_t n = 0; n < paths.size(); ++n) {
    const std::size_t remaining = paths.size() - n;
    // 1000 paths are indexed again at 249 left and at 62; from 64 indexed paths down it no longer
    // pays.
    if (indexed > 64 && remaining * 4 < indexed) {
      // Rebuild over the paths left, so searches do not wade through emptied cells.
      live.clear();
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!dead[i]) live.push_back(static_cast<std::uint32_t>(i));
      }
      index = std::make_unique<EndpointIndex>(ends, live, cur);
      indexed = remaining;
    }
    const std::size_t e = index->Nearest(cur, dead);
    const std::size_t pi = e / 2;
    dead[pi] = 1;
    vectorPath p = std::move(paths[pi]);
    if (e % 2 == 1) std::reverse(p.points.begin(), p.points.end());
    // Read after the reversal, so this is the end where burning stops.
    cur = machine(p.points.back());
    out.push_back(std::move(p));
  }
  return out;
}

// Travels to each path's first point, turns the laser on, burns through the rest and turns it off
// again. The laser has to be off on entry, which the caller's leading M5 sees to. With 1 mm
// pixels, height 5 and no offset, pixel (9, 0) becomes X9.000 Y4.000.
void emitVectorPaths(std::string& out, const std::vector<vectorPath>& paths, int travelFeed,
                     int burnFeed, int heightPx, double sx, double sy, double offsetX,
                     double offsetY) {
  auto xy = [&](Point p) {
    out += 'X';
    AppendFixedFast(out, p.X * sx + offsetX, 3);
    out += " Y";
    AppendFixedFast(out, (heightPx - p.Y - 1) * sy + offsetY, 3);
    out += '\n';
  };
  for (const auto& path : paths) {
    if (path.points.size() < 2) continue;
    out += "G1 F";
    AppendInt(out, travelFeed);
    out += ' ';
    xy(path.points.front());
    out += "M3 S";
    AppendInt(out, path.power);
    out += "\nG1 F";
    AppendInt(out, burnFeed);
    out += '\n';
    for (std::size_t i = 1; i < path.points.size(); ++i) {
      out += "G1 ";
      xy(path.points[i]);
    }
    out += "M5\n";
  }
}

std::string TraceSimpleOutlinePath(const image::Bitmap& img, const IntSettings& ints,
                                   int threshold, double widthMM, double heightMM, double offsetX,
                                   double offsetY) {
  // A value out of range gives way to the fallback and is not pulled to the nearer limit, as power
  // is: a cutFeedRate of 15000 gives kDefaultCutFeed.
  auto intOr = [&](std::string_view k, std::int64_t lo, std::int64_t hi, int fb) {
    auto it = ints.find(k);
    return it != ints.end() && it->second >= lo && it->second <= hi ? static_cast<int>(it->second) : fb;
  };
  const int travel = intOr("rapidFeedRate", 1, 20000, kDefaultRapidFeed);
  const int burn = intOr("cutFeedRate", 1, 13000, kDefaultCutFeed);
  const int power = computePathPower(ints);
  std::string out = "M5\n";
  const PixelMask mask = BuildDarkMask(img, threshold);
  const int w = mask.width, h = mask.height;
  std::vector<std::uint8_t> visited(mask.v.size(), 0);
  std::vector<vectorPath> paths;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t idx = static_cast<std::size_t>(y) * w + x;
      if (!mask.v[idx] || visited[idx] || !IsEdge(mask, x, y)) continue;
      std::vector<Point> chain = traceConnectedEdges(mask, visited, x, y, w, h);
      if (chain.size() == 1) continue;
      chain = simplifyCollinearPath(chain);
      // Counted after the collinear pass, so simple shapes keep every corner: a 10 x 5 rectangle
      // is down to 5 points here and skips this step.
      if (chain.size() >= 7) chain = simplifyDouglasPeucker(chain, 0.45);
      if (chain.size() >= 2) paths.push_back(vectorPath{std::move(chain), power});
    }
  }
  // Leaves before the divisions below, where an image without pixels would divide by zero.
  if (paths.empty()) return out;
  const double sx = widthMM / w, sy = heightMM / h;
  paths = orderVectorPathsNearest(std::move(paths), h, sx, sy, offsetX, offsetY);
  emitVectorPaths(out, paths, travel, burn, h, sx, sy, offsetX, offsetY);
  return out;
}

}  // namespace quorvel::gcode
