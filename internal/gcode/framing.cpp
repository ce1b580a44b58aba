/*
 * Turns the text of a laser program into a second program that draws one closed outline around
 * what the first one burns. GenerateFramingFromJobGCode drives it: burn points are read from the
 * text, drawn into a small grid, thickened and walked round, then the cells go back to millimetres
 * and are thinned. When that route yields no usable outline, the convex hull of the same points
 * takes its place. The functions share no state; each stage works on the previous one's result.
 * Grid rows count downwards while Y counts upwards, so the conversions in both directions flip the
 * row.
 */
#include "internal/gcode/framing.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "internal/gcode/gcode_text.h"
#include "internal/platform/ascii.h"
#include "internal/gcode/simplify.h"
#include "internal/platform/log.h"

namespace quorvel::gcode {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// First match of "<letter>(-?\d+\.?\d*)": the number's text, or empty.
std::string_view FirstSignedNumber(std::string_view line, char letter) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != letter) continue;
    std::size_t j = i + 1;
    if (j < line.size() && line[j] == '-') ++j;
    const std::size_t digits = j;
    while (j < line.size() && IsDigit(line[j])) ++j;
    // A letter with no digit after it, as in "X-" or "X.5", is passed over and the search goes on
    // along the line.
    if (j == digits) continue;
    if (j < line.size() && line[j] == '.') {
      ++j;
      while (j < line.size() && IsDigit(line[j])) ++j;
    }
    // The letter itself is left out: "G1 X-3.5 Y2" searched for 'X' gives "-3.5".
    return line.substr(i + 1, j - i - 1);
  }
  return {};
}

// First match of "S(\d+)" parsed as an integer.
std::optional<std::int64_t> FirstS(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != 'S' || i + 1 >= line.size() || !IsDigit(line[i + 1])) continue;
    std::size_t j = i + 1;
    while (j < line.size() && IsDigit(line[j])) ++j;
    std::int64_t v = 0;
    // Parsing stops at the last digit, so S350.7 counts as 350. A number too long for 64 bits
    // gives no value, as if the line had no S.
    auto [p, ec] = std::from_chars(line.data() + i + 1, line.data() + j, v);
    if (ec != std::errc()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

// std::from_chars ignores the locale, so the point stays the decimal separator everywhere. Empty,
// partly read or non-finite text gives no value, and the caller then keeps its old coordinate.
std::optional<double> ParseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool Contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

// Offsets of the cells within r of a centre, the centre included: r = 1 gives a plus of 5 cells, r
// = 2 gives 13.
std::vector<std::pair<int, int>> DiscOffsets(int r) {
  std::vector<std::pair<int, int>> off;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      if (dx * dx + dy * dy <= r * r) off.push_back({dx, dy});
  return off;
}

void AppendXY(std::string& out, const GCodePoint& p) {
  out += 'X';
  AppendFixedFast(out, p.X, 3);
  out += " Y";
  AppendFixedFast(out, p.Y, 3);
}

}  // namespace

BinaryMask NewBinaryMask(int width, int height) {
  BinaryMask m;
  m.Width = std::max(width, 0);
  m.Height = std::max(height, 0);
  // The width is widened to size_t before multiplying, so the product is not computed in int.
  m.Data.assign(static_cast<std::size_t>(m.Width) * m.Height, 0);
  return m;
}

// Replays the program with a position, a power and an on/off state, and collects where the laser
// burns. From (0, 0), "M3 S0" then "G1 X10 Y0 S500" gives (0, 0) and (10, 0); a following "G1 X20
// S0" adds nothing. The list has no break between separate burns.
std::vector<GCodePoint> ParseGCodeForLaserOnPoints(std::string_view text) {
  std::vector<GCodePoint> pts;
  GCodePoint pos;
  bool on = false;
  std::int64_t lastS = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view raw = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Going one past the end is what stops the loop, since a start equal to the size still stands
    // for an empty last line.
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    const std::string_view line = platform::TrimAsciiSpace(raw);
    if (line.empty() || line.front() == ';') continue;
    // Position and state before the line are kept because a burn begins where the move starts, not
    // where it ends.
    const GCodePoint p0 = pos;
    const bool wasOn = on;
    const bool g1 = line.starts_with("G1");
    if (line.starts_with("G0") || g1) {
      if (auto x = ParseNumber(FirstSignedNumber(line, 'X'))) pos.X = *x;
      if (auto y = ParseNumber(FirstSignedNumber(line, 'Y'))) pos.Y = *y;
    }
    const std::optional<std::int64_t> s = FirstS(line);
    // Without an S of its own the command takes up the last power seen. At power 0 the laser still
    // counts as off, until a G1 brings a positive S.
    if (Contains(line, "M3") || Contains(line, "M4")) {
      if (s) lastS = *s;
      on = lastS > 0;
      if (on && !wasOn) pts.push_back(pos);
    }
    if (Contains(line, "M5")) on = false;
    if (s) {
      if (g1) {
        // Power rising from 0 on a moving line starts a burn, so the start of the move is recorded
        // first; the end follows below.
        if (*s > 0 && lastS == 0 && !wasOn) pts.push_back(p0);
        lastS = *s;
        on = *s > 0;
      } else {
        lastS = *s;
      }
    }
    // Tested last, after M5 and S have had their effect, so a move whose own S is 0 is left out.
    if (on && g1) pts.push_back(pos);
  }
  return pts;
}

// Bresenham's line with both ends included. dy is held negative, which lets one pair of tests
// serve every slope and direction. From (0, 0) to (2, 1) it sets (0, 0), (1, 1) and (2, 1).
void drawLineOnMask(BinaryMask& mask, int x0, int y0, int x1, int y1) {
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  while (true) {
    mask.Set(x0, y0);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// Joins consecutive points with lines, also across the gaps between burns, so the drawn cells form
// one connected piece and a single contour can enclose them.
BinaryMask BuildMaskFromPointPairs(const std::vector<GCodePoint>& points, int w, int h, double minX,
                                   double minY, double across, double up) {
  BinaryMask m = NewBinaryMask(w, h);
  auto cell = [&](const GCodePoint& p) {
    // The points lie inside the widened box, so the cells fit in an int.
    const int c = static_cast<int>(std::trunc((p.X - minX) * across));
    // The lowest Y lands in the bottom row, h - 1. DeriveContourFromPoints undoes this flip with
    // the same two scales.
    const int r = h - static_cast<int>(std::trunc((p.Y - minY) * up)) - 1;
    return std::pair<int, int>{c, r};
  };
  // A lone point has no partner to draw to, so it sets one cell; no points leave the mask blank.
  if (points.size() < 2) {
    for (const auto& p : points) {
      const auto [c, r] = cell(p);
      m.Set(c, r);
    }
    return m;
  }
  auto prev = cell(points[0]);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const auto next = cell(points[i]);
    drawLineOnMask(m, prev.first, prev.second, next.first, next.second);
    prev = next;
  }
  return m;
}

// Stamps a disc of radius r on each set cell. Near an edge the disc reaches outside the mask, so
// Set is also called with such coordinates.
BinaryMask DilateMask(const BinaryMask& mask, int r) {
  if (r <= 0) return mask.Clone();
  BinaryMask out = NewBinaryMask(mask.Width, mask.Height);
  const auto off = DiscOffsets(r);
  for (int y = 0; y < mask.Height; ++y)
    for (int x = 0; x < mask.Width; ++x)
      if (mask.Get(x, y))
        for (const auto& [dx, dy] : off) out.Set(x + dx, y + dy);
  return out;
}

// Keeps a cell only if the whole disc around it is set, which takes back the rim that DilateMask
// adds.
BinaryMask ErodeMask(const BinaryMask& mask, int r) {
  if (r <= 0) return mask.Clone();
  BinaryMask out = NewBinaryMask(mask.Width, mask.Height);
  const auto off = DiscOffsets(r);
  for (int y = 0; y < mask.Height; ++y)
    for (int x = 0; x < mask.Width; ++x) {
      bool all = true;
      for (const auto& [dx, dy] : off) {
        if (!mask.Get(x + dx, y + dy)) {
          all = false;
          break;
        }
      }
      if (all) out.Set(x, y);
    }
  return out;
}

// Dilating first bridges narrow gaps and notches, and eroding by the same radius brings the
// outside back to about where it was. The reverse order would wipe out thin lines instead.
BinaryMask CloseMask(const BinaryMask& mask, int r) { return ErodeMask(DilateMask(mask, r), r); }

// Walks the border of the piece holding the first set cell, with the outside kept on one side, so
// holes are not visited. The starting cell is not repeated at the end; an empty mask gives no
// cells.
std::vector<GCodePoint> TraceOuterContour(const BinaryMask& mask) {
  std::vector<GCodePoint> cells;
  if (mask.Width <= 0 || mask.Height <= 0) return cells;
  int sx = -1, sy = -1;
  for (int y = 0; y < mask.Height && sx < 0; ++y)
    for (int x = 0; x < mask.Width; ++x)
      if (mask.Get(x, y)) {
        sx = x;
        sy = y;
        break;
      }
  if (sx < 0) return cells;
  // Directions run counter-clockwise on screen from right (0) through up (2), left (4) and down
  // (6); up is -1 because rows count downwards.
  static constexpr int kDX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  static constexpr int kDY[8] = {0, -1, -1, -1, 0, 1, 1, 1};
  // The scan finds the topmost row's leftmost cell, so nothing is set above it or to its left.
  // Pretending to arrive by direction 7 makes the first search begin at (7 + 5) % 8 = 4, on the
  // empty left.
  int x = sx, y = sy, prev = 7;
  const std::int64_t limit = 2ll * mask.Width * mask.Height;
  for (std::int64_t step = 0;; ++step) {
    // Bounds the walk should it never come back to its start; the cells gathered so far are still
    // returned.
    if (step >= limit) {
      platform::LogTagged(platform::kTagFraming, "Warning: contour tracing exceeded iteration limit");
      return cells;
    }
    cells.push_back({static_cast<double>(x), static_cast<double>(y)});
    int dir = -1;
    for (int k = 0; k < 8; ++k) {
      // prev + 4 points back to the cell just left, so the search begins one step past it and
      // tries that cell last. This is what keeps the walk on the border.
      const int d = (prev + 5 + k) % 8;
      if (mask.Get(x + kDX[d], y + kDY[d])) {
        dir = d;
        break;
      }
    }
    // No neighbour at all: a single isolated cell is its own contour.
    if (dir < 0) return cells;
    x += kDX[dir];
    y += kDY[dir];
    prev = dir;
    if (x == sx && y == sy && cells.size() > 1) return cells;
  }
}

double perpendicularDistance(double px, double py, double x1, double y1, double x2, double y2) {
  const double len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  // With equal ends there is no line and the division would be by zero, so the distance to that
  // point is used.
  if (len == 0) return std::sqrt((px - x1) * (px - x1) + (py - y1) * (py - y1));
  return std::fabs(px * (y2 - y1) - py * (x2 - x1) + y1 * x2 - x1 * y2) / len;
}

std::vector<GCodePoint> SimplifyContour(const std::vector<GCodePoint>& pts, double t) {
  return DouglasPeucker(pts, t, [](const GCodePoint& p, const GCodePoint& a, const GCodePoint& b) {
    return perpendicularDistance(p.X, p.Y, a.X, a.Y, b.X, b.Y);
  });
}

// Fewer than three points enclose no area. A false result sends DeriveFrameFromGCode to the convex
// hull.
bool ValidateContour(const std::vector<GCodePoint>& pts) {
  if (pts.size() <= 2) return false;
  for (const auto& p : pts) {
    if (!std::isfinite(p.X) || !std::isfinite(p.Y) || std::fabs(p.X) > kFramingCoordinateLimit ||
        std::fabs(p.Y) > kFramingCoordinateLimit) {
      return false;
    }
  }
  return true;
}

BoundingBox ComputeBoundingBox(const std::vector<GCodePoint>& pts) {
  BoundingBox b;
  if (pts.empty()) return b;
  // Seeding from the first point keeps the origin out of the box when the geometry lies elsewhere.
  b.MinX = b.MaxX = pts[0].X;
  b.MinY = b.MaxY = pts[0].Y;
  for (const auto& p : pts) {
    b.MinX = std::min(b.MinX, p.X);
    b.MaxX = std::max(b.MaxX, p.X);
    b.MinY = std::min(b.MinY, p.Y);
    b.MaxY = std::max(b.MaxY, p.Y);
  }
  return b;
}

// r is in grid cells and t in millimetres. m is the fewest points accepted, checked on the input,
// on the traced cells and after simplifying; a negative m counts as 0, since cast to size_t it
// would become huge.
std::optional<std::vector<GCodePoint>> DeriveContourFromPoints(const std::vector<GCodePoint>& points,
                                                               int r, int m, double t) {
  if (points.size() < static_cast<std::size_t>(std::max(m, 0))) return std::nullopt;
  const BoundingBox bb = ComputeBoundingBox(points);
  const double x0 = bb.MinX - kFramingMarginMM, y0 = bb.MinY - kFramingMarginMM;
  const double spanX = bb.MaxX - bb.MinX + 2 * kFramingMarginMM;
  const double spanY = bb.MaxY - bb.MinY + 2 * kFramingMarginMM;
  if (!std::isfinite(spanX) || !std::isfinite(spanY)) return std::nullopt;
  // One scale for both axes keeps the proportions; the longer side gets the full mask size.
  const double k = kFramingMaskSize / std::max(spanX, spanY);
  const double wd = std::floor(spanX * k) + 1, hd = std::floor(spanY * k) + 1;
  // A very thin shape, such as one straight line, can be too flat to trace: a scaled span of 8.9
  // gives 9 cells and is refused.
  if (wd < 10 || hd < 10) return std::nullopt;
  const int w = static_cast<int>(wd), h = static_cast<int>(hd);  // at most 301
  // Dividing w - 1 rather than w puts the far edge of the box in the last cell, not beyond it. A
  // width of 301 over 100 mm gives 3 cells per millimetre, so cell 30 lies 10 mm from x0.
  const double across = (w - 1) / spanX, up = (h - 1) / spanY;
  BinaryMask mask = BuildMaskFromPointPairs(points, w, h, x0, y0, across, up);
  if (r > 0) mask = CloseMask(mask, r);
  // One more cell all round moves the traced border just outside the burns and gives single-cell
  // lines some thickness.
  mask = DilateMask(mask, 1);
  const std::vector<GCodePoint> cells = TraceOuterContour(mask);
  if (cells.size() < static_cast<std::size_t>(std::max(m, 0))) return std::nullopt;
  std::vector<GCodePoint> outline;
  outline.reserve(cells.size());
  for (const auto& c : cells) outline.push_back({c.X / across + x0, ((h - 1) - c.Y) / up + y0});
  if (t > 0) outline = SimplifyContour(outline, t);
  if (outline.size() < static_cast<std::size_t>(std::max(m, 0))) return std::nullopt;
  return outline;
}

// Monotone chain: sorted points are swept once for the lower side and once backwards for the
// upper, giving a counter-clockwise hull without a repeated start.
std::vector<GCodePoint> ConvexHull(std::vector<GCodePoint> pts) {
  if (pts.size() < 3) return pts;
  std::sort(pts.begin(), pts.end(), [](const GCodePoint& a, const GCodePoint& b) {
    return a.X < b.X || (a.X == b.X && a.Y < b.Y);
  });
  // unique removes only neighbouring duplicates, so it depends on the sort before it.
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() < 3) return pts;
  auto cross = [](const GCodePoint& o, const GCodePoint& a, const GCodePoint& b) {
    return (a.X - o.X) * (b.Y - o.Y) - (a.Y - o.Y) * (b.X - o.X);
  };
  std::vector<GCodePoint> lower, upper;
  for (const auto& p : pts) {
    while (lower.size() >= 2 && cross(lower[lower.size() - 2], lower.back(), p) <= 0) lower.pop_back();
    lower.push_back(p);
  }
  for (auto it = pts.rbegin(); it != pts.rend(); ++it) {
    while (upper.size() >= 2 && cross(upper[upper.size() - 2], upper.back(), *it) <= 0) upper.pop_back();
    upper.push_back(*it);
  }
  // Each chain ends on the point where the other begins, so both last points go before joining.
  lower.pop_back();
  upper.pop_back();
  lower.insert(lower.end(), upper.begin(), upper.end());
  return lower;
}

// Moves each point by margin away from the mean of the points, not square to the edges. For a 10
// mm square and margin 1, corner (10, 10) goes to about (10.71, 10.71), so the sides move by about
// 0.71.
std::vector<GCodePoint> expandHull(const std::vector<GCodePoint>& pts, double margin) {
  if (pts.empty()) return pts;
  double mx = 0, my = 0;
  for (const auto& p : pts) {
    mx += p.X;
    my += p.Y;
  }
  mx /= static_cast<double>(pts.size());
  my /= static_cast<double>(pts.size());
  std::vector<GCodePoint> out;
  for (const auto& p : pts) {
    const double dx = p.X - mx, dy = p.Y - my, len = std::sqrt(dx * dx + dy * dy);
    if (len == 0) {
      out.push_back(p);
    } else {
      out.push_back({p.X + dx / len * margin, p.Y + dy / len * margin});
    }
  }
  return out;
}

// Gives no value only when nothing burns; a failed or invalid contour still leaves the hull, which
// may have just one or two points.
std::optional<std::vector<GCodePoint>> DeriveFrameFromGCode(std::string_view jobText) {
  const std::vector<GCodePoint> pts = ParseGCodeForLaserOnPoints(jobText);
  platform::Logf(platform::kTagFraming, "Extracted {} laser-on points from G-code", pts.size());
  if (pts.empty()) return std::nullopt;
  if (auto contour = DeriveContourFromPoints(pts, kFramingClosingRadius, kFramingMinPoints, kFramingTolerance);
      contour && ValidateContour(*contour)) {
    platform::Logf(platform::kTagFraming, "Using contour with {} points (concave-aware)", contour->size());
    return contour;
  }
  platform::LogTagged(platform::kTagFraming, "Warning: contour extraction failed, falling back to convex hull");
  std::vector<GCodePoint> hull = ConvexHull(pts);
  platform::Logf(platform::kTagFraming, "Convex hull has {} points", hull.size());
  return hull;
}

std::string GenerateFrameGCode(std::vector<GCodePoint> pts, int q, int feed, int travel, double margin) {
  if (pts.empty()) return "; No points to frame\nM5\n";
  q = std::clamp(q, 0, kFramingMaxPowerPercent);
  // Percent to the engine's 0..10000 scale: 5 becomes S500.
  const int s = static_cast<int>(static_cast<double>(q) * 10000 / 100);
  platform::Logf(platform::kTagFraming, "Generating frame: {} hull points, power={}% (S{}), feed={}",
                 pts.size(), q, s, feed);
  if (pts.size() == 1) {
    const GCodePoint p = pts[0];
    // A single point becomes a 2 mm square centred on it.
    pts = {{p.X - 1, p.Y - 1}, {p.X + 1, p.Y - 1}, {p.X + 1, p.Y + 1}, {p.X - 1, p.Y + 1}};
  } else if (pts.size() == 2 && !(pts[0] == pts[1])) {
    const GCodePoint a = pts[0], b = pts[1];
    const double len = std::sqrt((b.X - a.X) * (b.X - a.X) + (b.Y - a.Y) * (b.Y - a.Y));
    // Half a millimetre along the line's normal, so the line becomes a rectangle 1 mm wide: (0, 0)
    // to (10, 0) gets corners at Y 0.5 and -0.5. Equal points are excluded above, as len would be
    // 0.
    const double nx = -(b.Y - a.Y) / len * 0.5, ny = (b.X - a.X) / len * 0.5;
    pts = {{a.X + nx, a.Y + ny}, {b.X + nx, b.Y + ny}, {b.X - nx, b.Y - ny}, {a.X - nx, a.Y - ny}};
  }
  // Applied after the widening, so frames made from one or two points get the margin too.
  if (margin > 0 && pts.size() > 2) pts = expandHull(pts, margin);
  std::string out = "; Framing mode - outer contour of engraved geometry\nG21\nG90\nM5\n";
  // The approach runs after M5 at the travel feed; the laser comes on only once the first corner
  // is reached.
  out += "G1 F";
  AppendInt(out, travel);
  out += ' ';
  AppendXY(out, pts[0]);
  out += "\nM3 S";
  AppendInt(out, s);
  out += "\nG4 P0.05\n";
  if (pts.size() > 1) {
    // The feed has to be set again here, or the frame would run at the travel feed. Later lines
    // carry neither F nor S and keep these values.
    out += "G1 F";
    AppendInt(out, feed);
    out += " S";
    AppendInt(out, s);
    out += ' ';
    AppendXY(out, pts[1]);
    out += '\n';
  }
  for (std::size_t i = 2; i < pts.size(); ++i) {
    out += "G1 ";
    AppendXY(out, pts[i]);
    out += '\n';
  }
  // Closes the loop back to the first point, which the outline does not repeat, before the laser
  // goes off.
  out += "G1 ";
  AppendXY(out, pts[0]);
  out += "\nM5\n";
  return out;
}

std::string GenerateFramingFromJobGCode(std::string_view jobText, int powerPercent, int feed,
                                        int travelFeed, double margin) {
  const auto outline = DeriveFrameFromGCode(jobText);
  // With nothing to frame, the result is still a program, holding just a comment and M5.
  if (outline && !outline->empty()) return GenerateFrameGCode(*outline, powerPercent, feed, travelFeed, margin);
  platform::LogTagged(platform::kTagFraming, "No laser-on points found in job G-code - nothing to frame");
  return "; No engraveable content found\nM5\n";
}

}  // namespace quorvel::gcode
