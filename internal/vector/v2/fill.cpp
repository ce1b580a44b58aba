/*
 * Turns the closed outlines of document elements into parallel hatch lines and packs them as
 * engraving operations. buildFillOperations takes the elements in document order; for one that
 * passes its filter, the path is flattened to contours, the contours are cut by evenly spaced scan
 * lines, and the resulting rows become engrave and travel segments. Scanning happens in a frame
 * turned so that the hatch lines lie along X, and the span ends are turned back afterwards. One
 * span budget is shared by all elements of a request, and an element that is refused gives back
 * what it took. Clipping to the viewport comes last, on finished operations.
 */
#include "internal/vector/v2/fill.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "internal/platform/ascii.h"
#include "internal/platform/svgpath.h"
#include "internal/vector/v2/geometry.h"
#include "internal/vector/v2/viewport.h"

namespace quorvel::vector::v2 {

namespace {

using platform::TrimAsciiSpace;

// One threshold serves coordinates, lengths, areas, radians and degrees alike, so changing it
// shifts many unrelated decisions in this code at once.
constexpr double kEps = 1e-6;

// The id and source path are copied in, so that the page can tie the message to one element.
Warning ElementWarning(std::string_view code, std::string message, const Element& e,
                       std::string_view severity = "warning") {
  Warning w;
  w.code = std::string(code);
  w.severity = std::string(severity);
  w.message = std::move(message);
  w.elementId = e.id;
  w.elementPath = e.sourcePath;
  return w;
}

// The element fields keep their defaults, because a setting concerns the whole request and not one
// element.
Warning SettingWarning(std::string_view code, std::string message) {
  Warning w;
  w.code = std::string(code);
  w.severity = "warning";
  w.message = std::move(message);
  return w;
}

// One polygon edge prepared for the scan: the end points in their order, the Y range and the
// direction, and its place among all edges (the total key of the intersection order).
struct ScanEdge {
  double x0, y0, x1, y1;
  // An edge counts from ylo up to but not including yhi, so two edges meeting at a height are not
  // both counted when one ends where the other begins.
  double ylo, yhi;
  // 1 when the edge runs towards larger Y, -1 when it runs towards smaller Y; the nonzero rule
  // adds these up.
  int delta;
  std::size_t ordinal;
};

// Carries the edge's place beside the crossing just long enough to sort; SpansFromHits drops it
// before merging.
struct KeyedIntersection {
  fillIntersection hit;
  std::size_t ordinal;
};

// Sorts by X, then delta, then the edge's place, so ties never depend on the sort used; then
// merges and turns the intersections into spans.
std::vector<fillSpan> SpansFromHits(std::vector<KeyedIntersection>& hits, std::string_view rule, double tol) {
  // A span needs two ends, so a single crossing gives nothing.
  if (hits.size() < 2) return {};
  // X is compared exactly. A comparison with a tolerance would not be a consistent order, which
  // std::sort requires; near-equal crossings are joined afterwards instead.
  std::sort(hits.begin(), hits.end(), [](const KeyedIntersection& a, const KeyedIntersection& b) {
    if (a.hit.X != b.hit.X) return a.hit.X < b.hit.X;
    if (a.hit.WindingDelta != b.hit.WindingDelta) return a.hit.WindingDelta < b.hit.WindingDelta;
    return a.ordinal < b.ordinal;
  });
  std::vector<fillIntersection> sorted;
  sorted.reserve(hits.size());
  for (const KeyedIntersection& k : hits) sorted.push_back(k.hit);
  const std::vector<fillIntersection> merged = normalizeFillIntersections(sorted, rule, tol);
  if (merged.size() < 2) return {};
  // Under even-odd the crossings pair off: X at 0, 2, 5 and 9 gives the spans 0 to 2 and 5 to 9.
  // An unpaired last crossing is dropped.
  if (rule == "evenodd") {
    std::vector<fillSpan> spans;
    for (std::size_t i = 0; i + 1 < merged.size(); i += 2) {
      if (merged[i + 1].X - merged[i].X > tol) {
        // Y is a placeholder here; buildFillRows uses the X values with the height of its scan
        // line.
        spans.push_back(fillSpan{Point{merged[i].X, 0}, Point{merged[i + 1].X, 0}});
      }
    }
    return spans;
  }
  return nonZeroFillSpans(merged, tol);
}

// Divides by the edge's height, so it must not be given a level edge; buildFillRows leaves those
// out of its table. The edge (0,0) to (4,2) at y = 1 gives 2.
double EdgeX(const ScanEdge& e, double y) { return e.x0 + (y - e.y0) / (e.y1 - e.y0) * (e.x1 - e.x0); }

}  // namespace

// With no points the result is what emptyBounds returns, unchanged.
Bounds contourBounds(const std::vector<Point>& points) {
  Bounds b = emptyBounds();
  for (const Point& p : points) {
    b.minX = std::min(b.minX, p.x);
    b.minY = std::min(b.minY, p.y);
    b.maxX = std::max(b.maxX, p.x);
    b.maxY = std::max(b.maxY, p.y);
  }
  return b;
}

// Turns about the origin, with the angle in radians: (1,0) by a quarter turn gives (0,1). Calling
// it again with the negated angle turns the point back, which buildFillRows relies on.
Point rotatePoint(double x, double y, double angle) {
  // Leaves the coordinates bit for bit as they were when there is no turn to make.
  if (std::fabs(angle) <= kEps) return Point{x, y};
  const double c = std::cos(angle), s = std::sin(angle);
  return Point{x * c - y * s, x * s + y * c};
}

bool pointInPolygonContour(const std::vector<Point>& poly, double x, double y) {
  return pointInPolygonPoints(poly, x, y);
}

// Adds 1 for an edge that passes the point's height upwards on one side of it and subtracts 1 for
// a downward one. For the square (0,0), (2,0), (2,2), (0,2) and the point (1,1), the edge at x = 2
// adds 1 and the edge at x = 0 adds nothing, so the result is 1.
int contourWindingNumber(const std::vector<Point>& poly, double x, double y) {
  if (poly.size() < 3) return 0;
  int wn = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Point& a = poly[i];
    const Point& b = poly[(i + 1) % poly.size()];
    // The sign tells on which side of the edge's line the point lies; zero means on the line and
    // counts for neither direction.
    const double s = (y - a.y) * (b.x - a.x) - (x - a.x) * (b.y - a.y);
    // One end of the height range is included and the other is not, so a corner at exactly the
    // point's height is not counted twice by the two edges that pass through it.
    if (a.y <= y) {
      if (y < b.y && s > 0) ++wn;
    } else if (b.y <= y && s < 0) {
      --wn;
    }
  }
  return wn;
}

// Even-odd asks whether an odd number of contours contains the point; any other rule text is
// treated as nonzero, where the windings of all contours are summed. A hole drawn against its
// outline gives 1 - 1 = 0 and is empty, while one drawn in the same direction gives 2 and is
// filled.
bool pointInFilledContours(const std::vector<fillContour>& contours, std::string_view fillRule, double x, double y) {
  int odd = 0;
  int winding = 0;
  for (const fillContour& c : contours) {
    const Bounds& b = c.bounds;
    // A cheap rejection before the walk over the edges. It depends on the bounds matching Points,
    // so code that changes the points must renew the bounds too.
    if (!(x > b.minX - kEps && x < b.maxX + kEps && y > b.minY - kEps && y < b.maxY + kEps)) continue;
    if (fillRule == "evenodd") {
      if (pointInPolygonContour(c.Points, x, y)) ++odd;
    } else {
      winding += contourWindingNumber(c.Points, x, y);
    }
  }
  return fillRule == "evenodd" ? odd % 2 == 1 : winding != 0;
}

// An error means the path could not be read or flattened; a path with nothing to fill succeeds
// with an empty list. The transform is applied while flattening, so the tolerance and the areas
// below are measured on transformed coordinates.
platform::Result<std::vector<fillContour>> resolveFillContours(const Element& element) {
  const std::string_view data = TrimAsciiSpace(element.geometry.pathData);
  if (data.empty()) return platform::Error("missing normalized path data");
  platform::Result<platform::CompiledPath> compiled = platform::CompilePathData(data);
  if (!compiled) return compiled.error();
  // Bounds the points one path may produce. The guard reports through its flags, which must be
  // read before the subpaths are used.
  CompileGuard guard{kMaxFlattenedPoints};
  const std::vector<compiledSubpath> subpaths = compileSubpaths(*compiled, element.resolvedTransform, kFillTolerance, &guard,
                                                                   /*keepCommands=*/false);
  // Tested ahead of the point limit, so that bad coordinates get their own message when both flags
  // are set.
  if (guard.nonFinite) return platform::Error("transformed coordinates are not finite");
  if (guard.exceeded) {
    return platform::Error(fmt::format("path needs more than {} flattened points", kMaxFlattenedPoints));
  }
  const std::string rule = element.fillRule == "evenodd" ? "evenodd" : "nonzero";
  std::vector<fillContour> contours;
  for (std::size_t j = 0; j < subpaths.size(); ++j) {
    const compiledSubpath& s = subpaths[j];
    // An open subpath encloses nothing to hatch, unless its points already close it.
    if (!s.closed && !closesImplicitly(s.points)) continue;
    std::vector<Point> points = compactSubpathPoints(s.points, true);
    // Lobes that cancel in signed area still fill; only a contour that fills nothing goes.
    if (points.size() <= 2 || (std::fabs(shoelaceArea(points)) <= kEps && fillsNothing(points, rule))) continue;
    fillContour c;
    // The place among all subpaths, not among the kept contours: if subpath 1 of three is open,
    // the contours have the indexes 0 and 2.
    c.Index = static_cast<std::int64_t>(j);
    // Must come before the move below, which takes the points away.
    c.bounds = contourBounds(points);
    c.Points = std::move(points);
    contours.push_back(std::move(c));
  }
  return classifyLikelyHoleContours(std::move(contours), rule);
}

// Returns the crossings in edge order, not sorted by X. The triangle (0,0), (4,0), (2,2) at y = 1
// gives X = 3 with delta 1, then X = 1 with delta -1; its level edge gives nothing.
std::vector<fillIntersection> contourIntersectionsForScanline(const std::vector<Point>& polygon, double y) {
  std::vector<fillIntersection> out;
  if (polygon.size() < 3) return out;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point& a = polygon[i];
    const Point& b = polygon[(i + 1) % polygon.size()];
    // A level edge has no single crossing and would divide by almost zero; its neighbours supply
    // the crossings at its ends.
    if (std::fabs(a.y - b.y) <= kEps) continue;
    // At a peak neither edge counts and at a valley both do, so crossings stay balanced at
    // corners. The active-edge loop in buildFillRows follows the same rule, and the two must be
    // changed together.
    if (!(std::min(a.y, b.y) <= y && y < std::max(a.y, b.y))) continue;
    out.push_back(fillIntersection{a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x), a.y < b.y ? 1 : -1});
  }
  return out;
}

// Joins crossings that lie within the tolerance into one at their mean X, so that shared edges and
// corners do not leave slivers. The input must be ascending in X, since only neighbours are
// compared.
std::vector<fillIntersection> normalizeFillIntersections(const std::vector<fillIntersection>& sorted,
                                                         std::string_view fillRule, double tolerance) {
  std::vector<fillIntersection> out;
  std::size_t i = 0;
  while (i < sorted.size()) {
    const double first = sorted[i].X;
    double sum = 0;
    int deltas = 0;
    std::size_t n = 0;
    std::size_t j = i;
    // Distance is measured from the group's first member, so a chain of close crossings cannot
    // drift. With a tolerance of 0.01, 1.000 and 1.008 join at 1.004, while 1.016 starts a new
    // group.
    while (j < sorted.size() && std::fabs(sorted[j].X - first) <= tolerance) {
      sum += sorted[j].X;
      deltas += sorted[j].WindingDelta;
      ++n;
      ++j;
    }
    const double mean = sum / static_cast<double>(n);
    if (fillRule == "evenodd") {
      // An even number of crossings at one place switches the fill back to what it was, so the
      // group vanishes; an odd number acts as one.
      if (n % 2 == 1) out.push_back(fillIntersection{mean, 1});
    } else if (deltas != 0) {
      out.push_back(fillIntersection{mean, deltas});
    }
    i = j;
  }
  return out;
}

// A span runs from where the winding leaves zero to where it returns. Deltas 1, 1, -1, -1 at 0, 2,
// 5 and 9 give one span from 0 to 9, because the inner crossings do not reach zero. Winding that
// has not returned to zero by the last crossing yields no span.
std::vector<fillSpan> nonZeroFillSpans(const std::vector<fillIntersection>& merged, double tolerance) {
  std::vector<fillSpan> spans;
  int winding = 0;
  double start = 0;
  for (const fillIntersection& h : merged) {
    const int before = winding;
    winding += h.WindingDelta;
    if (before == 0 && winding != 0) {
      start = h.X;
    } else if (before != 0 && winding == 0 && h.X - start > tolerance) {
      spans.push_back(fillSpan{Point{start, 0}, Point{h.X, 0}});
    }
  }
  return spans;
}

// Expects polygons already turned so that the scan line is level, and walks every edge for one
// line. Ordinals number the crossings here, not the edges, but they rank them in the same order as
// buildFillRows does.
std::vector<fillSpan> fillSpansForScanline(const std::vector<std::vector<Point>>& rotated, std::string_view fillRule,
                                           double y, double tolerance) {
  std::vector<KeyedIntersection> hits;
  std::size_t ordinal = 0;
  for (const std::vector<Point>& poly : rotated) {
    for (const fillIntersection& h : contourIntersectionsForScanline(poly, y)) hits.push_back({h, ordinal++});
  }
  return SpansFromHits(hits, fillRule, tolerance);
}

// Turns the polygons by minus the hatch angle, scans them with level lines and turns the span ends
// back. The pointer arguments may be null, which means no budget, no report or no window. On an
// error the budget keeps what was already taken, so the caller must restore it.
platform::Result<std::vector<fillRow>> buildFillRows(const std::vector<std::vector<Point>>& polygons,
                                                     std::string_view fillRule, const FillSettings& settings,
                                                     std::size_t* spanBudget, FillBound* refused,
                                                     const std::vector<Point>* within, bool* trimmed) {
  if (refused != nullptr) *refused = FillBound::kNone;
  if (trimmed != nullptr) *trimmed = false;
  std::vector<fillRow> rows;
  if (polygons.empty()) return rows;
  // The floor keeps the divisions and the step of the scan loop above zero.
  const double spacing = std::max(settings.fillSpacingMm, 0.001);
  const double a = -settings.fillAngleDegrees * std::numbers::pi / 180;
  std::vector<ScanEdge> edges;
  double minY = std::numeric_limits<double>::infinity();
  double maxY = -std::numeric_limits<double>::infinity();
  std::size_t ordinal = 0;
  for (const std::vector<Point>& poly : polygons) {
    std::vector<Point> r;
    r.reserve(poly.size());
    for (const Point& p : poly) {
      r.push_back(rotatePoint(p.x, p.y, a));
      minY = std::min(minY, r.back().y);
      maxY = std::max(maxY, r.back().y);
    }
    if (r.size() < 3) continue;
    for (std::size_t i = 0; i < r.size(); ++i) {
      const Point& p = r[i];
      const Point& q = r[(i + 1) % r.size()];
      // Ordinals follow the polygons' edges in order, as a per-edge walk would meet them.
      const std::size_t ord = ordinal++;
      if (std::fabs(p.y - q.y) <= kEps) continue;
      edges.push_back(ScanEdge{p.x, p.y, q.x, q.y, std::min(p.y, q.y), std::max(p.y, q.y), p.y < q.y ? 1 : -1, ord});
    }
  }
  // Infinite limits mean that there were no usable points. A shape no taller than the clipping
  // tolerance has no room for a row; both cases succeed with no rows.
  if (!std::isfinite(minY) || !std::isfinite(maxY) || settings.edgeClippingToleranceMm >= maxY - minY) return rows;
  const double tol = std::max(settings.edgeClippingToleranceMm, kEps);
  // The scan lines and span ends near the window, in the scan's turned frame; rows stay on the
  // grid they have without a window.
  double fromY = minY, toY = maxY;
  double loX = -std::numeric_limits<double>::infinity(), hiX = std::numeric_limits<double>::infinity();
  // Uses the bounding box of the window in the turned frame, which may be larger than the window
  // itself. This only saves work: buildFillOperations still clips the finished operations.
  if (within != nullptr && within->size() >= 3) {
    double wLoY = std::numeric_limits<double>::infinity(), wHiY = -wLoY;
    double wLoX = wLoY, wHiX = -wLoY;
    for (const Point& p : *within) {
      const Point r = rotatePoint(p.x, p.y, a);
      wLoY = std::min(wLoY, r.y), wHiY = std::max(wHiY, r.y);
      wLoX = std::min(wLoX, r.x), wHiX = std::max(wHiX, r.x);
    }
    // Two spacings beyond the window keep rows and spans near its border, leaving the exact cut to
    // the later clipping.
    const double margin = 2 * spacing + tol;
    if (std::isfinite(wLoY) && std::isfinite(wHiY)) {
      fromY = std::max(minY, wLoY - margin);
      toY = std::min(maxY, wHiY + margin);
      loX = wLoX - margin;
      hiX = wHiX + margin;
      if (trimmed != nullptr && (fromY > minY || toY < maxY)) *trimmed = true;
    }
  }
  // The window lies wholly above or below the shape: no rows and no error, with the trimmed flag
  // already set.
  if (!(toY > fromY)) return rows;
  // Counted after the window has narrowed the range, so a huge shape seen through a small window
  // can pass. Checking before the scan avoids building rows that would be thrown away.
  if ((toY - fromY) / spacing > static_cast<double>(kMaxFillRows)) {
    if (refused != nullptr) *refused = FillBound::kRows;
    return platform::Error(fmt::format(
        "vector v2: fill needs more than {} hatch rows for one element; use a larger line spacing", kMaxFillRows));
  }
  // Active-edge table: edges enter when the scan line reaches their lower end and leave at
  // their upper end (which does not count), giving the per-edge rule's crossings.
  std::sort(edges.begin(), edges.end(), [](const ScanEdge& l, const ScanEdge& r) {
    // Ascending lower ends let the scan take in edges with an index that only moves forward.
    return l.ylo != r.ylo ? l.ylo < r.ylo : l.ordinal < r.ordinal;
  });
  // Points into the edge list, which must not be resized or reordered from here on.
  std::vector<const ScanEdge*> active;
  std::size_t next = 0;
  std::vector<KeyedIntersection> hits;
  // Skips whole rows, so the window does not shift the grid. With minY 0, spacing 1 and fromY 7.8,
  // seven rows are skipped and the first line is at 7.5, where it would also be without a window.
  const double skipped = fromY > minY ? std::floor((fromY - minY) / spacing) : 0;
  const double lastY = std::min(maxY - tol, toY);
  // The first line lies half a spacing inside the shape: a height of 1 with spacing 0.25 gives
  // lines at 0.125, 0.375, 0.625 and 0.875.
  for (double y = minY + spacing / 2 + skipped * spacing; y < lastY; y += spacing) {
    while (next < edges.size() && edges[next].ylo <= y) active.push_back(&edges[next++]);
    // Must run after edges enter and before crossings are computed: an edge lying wholly between
    // two lines enters and leaves here without giving a crossing.
    active.erase(std::remove_if(active.begin(), active.end(), [y](const ScanEdge* e) { return !(y < e->yhi); }),
                 active.end());
    hits.clear();
    for (const ScanEdge* e : active) hits.push_back({fillIntersection{EdgeX(*e, y), e->delta}, e->ordinal});
    const std::vector<fillSpan> spans = SpansFromHits(hits, fillRule, tol);
    fillRow row;
    for (const fillSpan& s : spans) {
      // Drops spans entirely beside the window; one that reaches into it is kept at full length.
      if (s.End.x < loX || s.Start.x > hiX) {
        if (trimmed != nullptr) *trimmed = true;
        continue;
      }
      // The scan's Y replaces the placeholder, and the opposite turn brings the point back to the
      // document's frame.
      const Point p0 = rotatePoint(s.Start.x, y, -a);
      const Point p1 = rotatePoint(s.End.x, y, -a);
      if (pointsCoincide(p0, p1)) continue;
      row.Spans.push_back(fillSpan{p0, p1});
    }
    // Empty rows are not stored, so a row's index counts kept rows. buildFillSegments alternates
    // its direction by that index.
    if (row.Spans.empty()) continue;
    if (spanBudget != nullptr) {
      // Compared before subtracting, because the budget is unsigned and would wrap around below
      // zero.
      if (row.Spans.size() > *spanBudget) {
        if (refused != nullptr) *refused = FillBound::kSpans;
        return platform::Error(fmt::format(
            "vector v2: fill needs more than {} hatch spans; use a larger line spacing", kMaxFillSpans));
      }
      *spanBudget -= row.Spans.size();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Steps to both sides of each edge's midpoint and asks whether exactly one side is filled; the
// first such edge settles it. A contour inside another and drawn in the same direction is no
// boundary under nonzero, because both of its sides are filled.
bool isFillBoundaryContour(const fillContour& contour, const std::vector<fillContour>& all, std::string_view fillRule,
                           double edgeTolerance) {
  const std::vector<Point>& p = contour.Points;
  if (p.size() < 3) return false;
  // Keeps the probes clear of the edge by at least twice the tolerance, even for very short edges.
  const double base = std::max(2 * edgeTolerance, 0.0005);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (len <= kEps) continue;
    // Several distances are tried because another contour close by can make both sides look alike
    // at one of them. With a tolerance of 0.001 and an edge of 0.1 the distances are 0.002, 0.005
    // and 0.01.
    const double probes[3] = {base, std::max(base, std::min(0.05 * len, 0.01)), std::max(base, std::min(0.1 * len, 0.02))};
    const Point m{(a.x + b.x) / 2, (a.y + b.y) / 2};
    // Unit normal of the edge; the length test above keeps the division sound. Which side is
    // called left does not matter, since only a difference counts.
    const Point n{-(b.y - a.y) / len, (b.x - a.x) / len};
    double last = -1;
    for (double d : probes) {
      // On short edges the distances fall together at the base, and repeating the two tests would
      // tell nothing new.
      if (last >= 0 && std::fabs(d - last) <= kEps) continue;
      last = d;
      const bool left = pointInFilledContours(all, fillRule, m.x + d * n.x, m.y + d * n.y);
      const bool right = pointInFilledContours(all, fillRule, m.x - d * n.x, m.y - d * n.y);
      if (left != right) return true;
    }
  }
  return false;
}

// Tests every contour against the complete input list, so the outcome does not depend on which
// ones were already chosen. The chosen contours are copied in their order.
std::vector<fillContour> selectFillBoundaryContours(const std::vector<fillContour>& contours,
                                                    std::string_view fillRule, double edgeTolerance) {
  std::vector<fillContour> out;
  for (const fillContour& c : contours) {
    if (isFillBoundaryContour(c, contours, fillRule, edgeTolerance)) out.push_back(c);
  }
  return out;
}

// Has three outcomes: an error, no error with empty contours when there is nothing to fill, or
// contours with their rows. Rows may be empty even when contours are not.
PreparedFill resolvePreparedFillGeometry(const FillSettings& settings, const Element& element,
                                         std::size_t* spanBudget) {
  PreparedFill out;
  // Holds a pointer to the element, which must outlive the returned geometry.
  out.geometry.element = &element;
  platform::Result<std::vector<fillContour>> contours = resolveFillContours(element);
  if (!contours) {
    out.error = FillPrepareError{contours.error().message(), false};
    return out;
  }
  if (contours->empty()) return out;
  preparedFillGeometry& g = out.geometry;
  g.fillRule = element.fillRule == "evenodd" ? "evenodd" : "nonzero";
  g.contours = std::move(*contours);
  std::vector<std::vector<Point>> polygons;
  polygons.reserve(g.contours.size());
  // Copied and not moved, because the contours are needed again for the boundary test below.
  for (const fillContour& c : g.contours) polygons.push_back(c.Points);
  FillBound refused = FillBound::kNone;
  const std::size_t budgetBefore = spanBudget != nullptr ? *spanBudget : 0;
  platform::Result<std::vector<fillRow>> rows =
      buildFillRows(polygons, g.fillRule, settings, spanBudget, &refused,
                    element.viewportClip ? &*element.viewportClip : nullptr, &g.trimmed);
  if (!rows) {
    // One rule for both bounds: the element is skipped and what it took is given back.
    if (spanBudget != nullptr) *spanBudget = budgetBefore;
    // The flags separate a refused bound from other failures, and spans from rows, so that
    // buildFillOperations can choose the fitting warning.
    out.error = FillPrepareError{rows.error().message(), false, refused != FillBound::kNone,
                                 refused == FillBound::kSpans};
    return out;
  }
  g.rows = std::move(*rows);
  g.boundaryContours = selectFillBoundaryContours(g.contours, g.fillRule, settings.edgeClippingToleranceMm);
  return out;
}

// The mode name opens the sentence, so it must read as its subject, as "Fill mode" does. The flag
// picks the bound that is named: the span total for a generation or the rows for one element.
Warning fillTooLargeWarning(std::string_view code, std::string_view modeName, const Element& element,
                            bool spans) {
  if (spans) {
    return ElementWarning(code,
                          fmt::format("{} skipped the fill of this element: it needs more hatch spans than the {} "
                                      "one generation may make. Use a larger line spacing, or split the design.",
                                      modeName, kMaxFillSpans),
                          element);
  }
  return ElementWarning(code,
                        fmt::format("{} skipped the fill of this element: it needs more than {} hatch rows. Use a "
                                    "larger line spacing, or check the element's size and numbers.",
                                    modeName, kMaxFillRows),
                        element);
}

// A hatch line looks the same after half a turn, so angles are folded into 0 up to but not
// including 180: -30 becomes 150 and 270 becomes 90. A value that is not finite becomes 0.
double normalizeFillAngleDegrees(double angle) {
  if (!std::isfinite(angle)) return 0;
  double r = std::fmod(angle, 180.0);
  if (r < 0) r += 180;
  // A tiny negative angle such as -1e-9 lands just below 180 after the addition; this brings it
  // back to 0.
  if (std::fabs(r - 180) <= kEps) r = 0;
  return r;
}

// Without a request the defaults are returned with no warnings. Otherwise the supported values are
// taken over with corrections, while unsupported ones stay at their defaults and leave a warning.
ResolvedFillSettings resolveFillSettings(const std::optional<FillSettings>& requested) {
  ResolvedFillSettings out;
  out.settings = DefaultFillSettings;
  if (!requested) return out;
  const FillSettings& r = *requested;
  FillSettings& s = out.settings;
  // Zero, negative and NaN values all fail this comparison and fall back to 0.1 without a warning.
  s.fillSpacingMm = r.fillSpacingMm > 0 ? r.fillSpacingMm : 0.1;
  s.fillAngleDegrees = normalizeFillAngleDegrees(r.fillAngleDegrees);
  s.bidirectional = r.bidirectional;
  s.edgeClippingToleranceMm = r.edgeClippingToleranceMm > 0 ? r.edgeClippingToleranceMm : 0.01;
  s.preserveHoles = true;
  std::vector<Warning>& w = out.warnings;
  if (r.crossHatch) {
    w.push_back(SettingWarning("fill-crosshatch-unsupported",
                               "Fill mode currently supports a single hatch angle only. Cross-hatch was ignored."));
  }
  // 0 and 90 pass silently; other values are reported.
  if (!(r.secondAngleDegrees == 0 || r.secondAngleDegrees == 90)) {
    w.push_back(SettingWarning("fill-second-angle-unsupported", "Fill mode does not apply a second hatch angle yet."));
  }
  if (r.overscanMm > 0) w.push_back(SettingWarning("fill-overscan-unsupported", "Fill mode does not apply overscan yet."));
  if (!r.preserveHoles) {
    w.push_back(SettingWarning("fill-preserve-holes-required",
                               "Fill mode preserves holes unconditionally in v1. The request was normalized to "
                               "preserve holes."));
  }
  if (r.mergeOverlappingFills) {
    w.push_back(SettingWarning("fill-merge-overlaps-unsupported",
                               "Fill mode currently fills overlapping objects independently. Overlap merging was "
                               "ignored."));
  }
  // The rule used for filling comes from the element in resolvePreparedFillGeometry, so a request
  // for even-odd here has no effect beyond this warning.
  if (r.fillRule == "evenodd") {
    w.push_back(SettingWarning("fill-rule-override-unsupported",
                               "Fill mode currently respects each SVG element's own fill-rule. Request-level "
                               "fill-rule override was ignored."));
  }
  if (r.minimumAreaMm2 > 0) {
    w.push_back(SettingWarning("fill-minimum-area-unsupported", "Fill mode does not skip regions by minimum area yet."));
  }
  return out;
}

// Joins the spans into one continuous path, with a travel where the next span starts elsewhere.
// With bidirectional set, spans 0 to 2 and 5 to 9 in the second row are engraved from 9 to 5 and
// then from 2 to 0, which shortens the way between rows.
std::vector<OperationSegment> buildFillSegments(const std::vector<fillRow>& rows, bool bidirectional) {
  std::vector<OperationSegment> out;
  std::size_t spans = 0;
  for (const fillRow& row : rows) spans += row.Spans.size();
  // A span adds at most one travel and one engraving segment, so this is enough room for all of
  // them.
  out.reserve(2 * spans);
  bool hasCurrent = false;
  Point current;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Both the order of the spans and their ends are swapped in odd rows; swapping just one would
    // add long travels inside the row.
    const bool reverse = bidirectional && r % 2 == 1;
    const std::size_t n = rows[r].Spans.size();
    for (std::size_t k = 0; k < n; ++k) {
      const fillSpan& s = rows[r].Spans[reverse ? n - 1 - k : k];
      const Point a = reverse ? s.End : s.Start;
      const Point b = reverse ? s.Start : s.End;
      // The first span sets the starting point without a travel, so the way to it is not part of
      // the segments.
      if (!hasCurrent) {
        current = a;
        hasCurrent = true;
      } else if (!pointsCoincide(current, a)) {
        out.push_back(OperationSegment{kTravelWord, {}, kLineWord, current, a, 0, 0});
        current = a;
      }
      if (!pointsCoincide(a, b)) {
        out.push_back(OperationSegment{kEngraveWord, kHatchWord, kLineWord, a, b, 0, 0});
        current = b;
      }
    }
  }
  return out;
}

// Returns false and leaves the output untouched when the rows give no segments.
bool buildFillOperation(const std::vector<fillRow>& rows, const FillSettings& settings, const Element& element,
                        const GeneralLaserSettings& general, Operation& out) {
  std::vector<OperationSegment> segments = buildFillSegments(rows, settings.bidirectional);
  if (segments.empty()) return false;
  // Clears whatever the caller's object held, so fields not set below have their defaults.
  out = Operation{};
  out.id = fmt::format("fill-{}", element.sourceIndex);
  out.kind = "fill";
  out.powerPercent = general.powerPercent.percent();
  out.feedRateMmMin = general.feedRateMmMin;
  // A pass count of zero or less still engraves once.
  out.passes = std::max<std::int64_t>(general.passes, 1);
  out.airAssist = general.airAssist;
  out.segments = std::move(segments);
  return true;
}

// Problems with single elements become warnings and the others go on; an error for the whole
// request is returned just when the prepared error has its limit flag set.
platform::Result<FillOperations> buildFillOperations(const FillSettings& settings, const GenerateRequest& request,
                                                     const GeneralLaserSettings& general) {
  FillOperations out;
  // Lives outside the loop so that the span limit holds for the whole generation, not for each
  // element.
  std::size_t budget = kMaxFillSpans;
  for (const Element& e : request.document.elements) {
    const Geometry& g = e.geometry;
    if (!e.renderable || e.ignored || e.visibility.hidden || g.degenerate || !g.supportsFill ||
        g.closedSubpathCount == 0) {
      continue;
    }
    // Reached after the filter, so an element with open subpaths alone is passed over without this
    // note.
    if (g.openSubpathCount > 0) {
      out.warnings.push_back(ElementWarning(
          "fill-open-subpaths-ignored",
          "Fill mode ignored open subpaths and filled only the closed contours of this element.", e, "info"));
    }
    PreparedFill prepared = resolvePreparedFillGeometry(settings, e, &budget);
    if (prepared.error) {
      if (prepared.error->limit) return platform::Error(prepared.error->message);
      // Tested before the general failure, so that a fill that is too large gets advice on spacing
      // and not a message about its path.
      if (prepared.error->tooLarge) {
        out.warnings.push_back(fillTooLargeWarning("fill-element-too-large", "Fill mode", e, prepared.error->spans));
        continue;
      }
      out.warnings.push_back(ElementWarning("fill-path-rebuild-failed",
                                            "Fill mode could not rebuild this normalized path for hatch generation.", e));
      continue;
    }
    if (prepared.geometry.contours.empty()) continue;
    Operation op;
    // Marks where this element's operations begin. It must be taken before the push, so that
    // clipping and the paint warning leave earlier elements' operations alone.
    const std::size_t first = out.operations.size();
    const bool built = buildFillOperation(prepared.geometry.rows, settings, e, general, op);
    if (built) out.operations.push_back(std::move(op));
    // Runs even when nothing was built: all rows may have been dropped outside the window, and the
    // trimmed flag is then what still tells of it.
    clipOperationsToViewport(e, out.operations, first, out.warnings, prepared.geometry.trimmed);
    if (built) {
      // A shape that is only stroked is filled too: its stroke is then the paint it stands for.
      warnFaintPaint(e, e.fill ? e.fill->opacity : e.stroke ? e.stroke->opacity : 1, out.operations, first,
                     out.warnings);
    }
  }
  return out;
}

}  // namespace quorvel::vector::v2
