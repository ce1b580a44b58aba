#include "internal/vector/v2/geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "internal/platform/ascii.h"

namespace quorvel::vector::v2 {

namespace {

using platform::PathVerb;
using platform::TrimAsciiSpace;

// Writes a format of "%g" fields ("M%g %g H%g ...") with the given numbers.
std::string FormatShape(std::string_view format, std::initializer_list<double> values) {
  std::string out;
  auto it = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'g') {
      appendShortestG(out, *it++);
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

double Length(const AttrMap& attrs, std::string_view key, LengthIssues* issues) {
  const LengthRead r = readLength(attrs.get(key), 0);
  if (issues != nullptr) {
    if (r.nonFinite && issues->nonFiniteAttr.empty()) issues->nonFiniteAttr = std::string(key);
    if (r.unitNotModeled) issues->unitNotModeled = true;
  }
  return r.value;
}

Point Map(const Affine& m, double x, double y) { return Point{m.MapX(x, y), m.MapY(x, y)}; }

bool Finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

Point Mid(const Point& a, const Point& b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; }

Bounds PointsBounds(const std::vector<Point>& points) {
  Bounds b = emptyBounds();
  for (const Point& p : points) b = includePoint(b, p);
  return b;
}

}  // namespace

bool pointsCoincide(const Point& a, const Point& b) {
  return std::fabs(a.x - b.x) <= kCoincidence && std::fabs(a.y - b.y) <= kCoincidence;
}

std::string geometryKindForTag(std::string_view tag) {
  const std::string t = platform::ToLowerAscii(TrimAsciiSpace(tag));
  if (t == "a" || t == "g" || t == "svg" || t == "switch") return "group";
  if (t == "use") return "use";
  if (t == "rect" || t == "line" || t == "path" || t == "circle" || t == "ellipse" || t == "polygon" ||
      t == "polyline") {
    return t;
  }
  if (t == "text" || t == "tspan" || t == "textpath") return "text";
  if (t == "image") return "image";
  if (t == "foreignobject") return "foreignObject";
  return "unknown";
}

std::string rectPathData(const AttrMap& attrs, LengthIssues* issues) {
  const double x = Length(attrs, "x", issues);
  const double y = Length(attrs, "y", issues);
  const double w = Length(attrs, "width", issues);
  const double h = Length(attrs, "height", issues);
  double rx = Length(attrs, "rx", issues);
  double ry = Length(attrs, "ry", issues);
  if (!(w > 0) || !(h > 0)) return {};
  if (!(rx > 0) && ry > 0) rx = ry;
  if (!(ry > 0) && rx > 0) ry = rx;
  rx = std::max(0.0, std::min(rx, w / 2));
  ry = std::max(0.0, std::min(ry, h / 2));
  if (!(rx > 0) || !(ry > 0)) return FormatShape("M%g %g H%g V%g H%g Z", {x, y, x + w, y + h, x});
  return FormatShape(
      "M%g %g H%g A%g %g 0 0 1 %g %g V%g A%g %g 0 0 1 %g %g H%g A%g %g 0 0 1 %g %g V%g A%g %g 0 0 1 %g %g Z",
      {x + rx, y, x + w - rx, rx, ry, x + w, y + ry, y + h - ry, rx, ry, x + w - rx, y + h, x + rx, rx, ry, x,
       y + h - ry, y + ry, rx, ry, x + rx, y});
}

std::string circlePathData(const AttrMap& attrs, LengthIssues* issues) {
  const double cx = Length(attrs, "cx", issues);
  const double cy = Length(attrs, "cy", issues);
  const double r = Length(attrs, "r", issues);
  if (!(r > 0)) return {};
  return FormatShape("M%g %g A%g %g 0 1 0 %g %g A%g %g 0 1 0 %g %g Z",
                     {cx + r, cy, r, r, cx - r, cy, r, r, cx + r, cy});
}

std::string ellipsePathData(const AttrMap& attrs, LengthIssues* issues) {
  const double cx = Length(attrs, "cx", issues);
  const double cy = Length(attrs, "cy", issues);
  const double rx = Length(attrs, "rx", issues);
  const double ry = Length(attrs, "ry", issues);
  if (!(rx > 0) || !(ry > 0)) return {};
  return FormatShape("M%g %g A%g %g 0 1 0 %g %g A%g %g 0 1 0 %g %g Z",
                     {cx + rx, cy, rx, ry, cx - rx, cy, rx, ry, cx + rx, cy});
}

std::string linePathData(const AttrMap& attrs, LengthIssues* issues) {
  const double x1 = Length(attrs, "x1", issues);
  const double y1 = Length(attrs, "y1", issues);
  const double x2 = Length(attrs, "x2", issues);
  const double y2 = Length(attrs, "y2", issues);
  if (pointsCoincide(Point{x1, y1}, Point{x2, y2})) return {};
  return FormatShape("M%g %g L%g %g", {x1, y1, x2, y2});
}

std::string pointsPathData(std::string_view points, bool closed, LengthIssues* issues) {
  const std::vector<std::string_view> tokens = splitNumberList(points);
  if (tokens.size() < 4) return {};
  std::string out;
  for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
    const NumberRead x = readNumber(tokens[i]);
    const NumberRead y = readNumber(tokens[i + 1]);
    if ((x.nonFinite || y.nonFinite) && issues != nullptr && issues->nonFiniteAttr.empty()) {
      issues->nonFiniteAttr = "points";
    }
    if (!x.ok || !y.ok) continue;
    out += out.empty() ? "M" : " L";
    appendShortestG(out, x.value);
    out += ' ';
    appendShortestG(out, y.value);
  }
  if (closed && !out.empty()) out += " Z";
  return out;
}

CanonicalPathData canonicalPathDataForNode(const svgNode& node, LengthIssues* issues) {
  CanonicalPathData out;
  const std::string& name = node.Name;
  if (name == "path") {
    out.pathData = std::string(TrimAsciiSpace(node.Attrs.get("d")));
    out.sourcePathData = out.pathData;
  } else if (name == "rect") {
    out.pathData = rectPathData(node.Attrs, issues);
  } else if (name == "circle") {
    out.pathData = circlePathData(node.Attrs, issues);
  } else if (name == "ellipse") {
    out.pathData = ellipsePathData(node.Attrs, issues);
  } else if (name == "line") {
    out.pathData = linePathData(node.Attrs, issues);
  } else if (name == "polygon") {
    out.pathData = pointsPathData(node.Attrs.get("points"), true, issues);
  } else if (name == "polyline") {
    out.pathData = pointsPathData(node.Attrs.get("points"), false, issues);
  }
  return out;
}

double pointLineDistance(const Point& p, const Point& a, const Point& b) {
  if (pointsCoincide(a, b)) return std::hypot(p.x - a.x, p.y - a.y);
  const double num = std::fabs(p.x * (b.y - a.y) - p.y * (b.x - a.x) + a.y * b.x - a.x * b.y);
  return num / std::hypot(b.x - a.x, b.y - a.y);
}

bool cubicFlatEnough(const Point& p0, const Point& p1, const Point& p2, const Point& p3, double tolerance) {
  return pointLineDistance(p1, p0, p3) <= tolerance && pointLineDistance(p2, p0, p3) <= tolerance;
}

void flattenQuadPoints(int depth, std::vector<Point>& out, const Point& p0, const Point& p1, const Point& p2,
                       double tolerance) {
  if (depth > 12 || pointLineDistance(p1, p0, p2) <= tolerance) {
    out.push_back(p2);
    return;
  }
  const Point a = Mid(p0, p1), b = Mid(p1, p2), m = Mid(a, b);
  flattenQuadPoints(depth + 1, out, p0, a, m, tolerance);
  flattenQuadPoints(depth + 1, out, m, b, p2, tolerance);
}

void flattenCubicPoints(int depth, std::vector<Point>& out, const Point& p0, const Point& p1, const Point& p2,
                        const Point& p3, double tolerance) {
  if (depth > 14 || cubicFlatEnough(p0, p1, p2, p3, tolerance)) {
    out.push_back(p3);
    return;
  }
  const Point a = Mid(p0, p1), b = Mid(p1, p2), c = Mid(p2, p3);
  const Point d = Mid(a, b), e = Mid(b, c), m = Mid(d, e);
  flattenCubicPoints(depth + 1, out, p0, a, d, m, tolerance);
  flattenCubicPoints(depth + 1, out, m, e, c, p3, tolerance);
}

std::vector<compiledSubpath> compileSubpaths(const platform::CompiledPath& path, const Affine& t,
                                             double tolerance, CompileGuard* guard, bool keepCommands) {
  std::vector<compiledSubpath> done;
  compiledSubpath cur;
  std::size_t commandCount = 0;  // of `cur`, kept or not
  const auto command = [&](const char* kind, std::initializer_list<Point> points) {
    ++commandCount;
    if (keepCommands) cur.commands.push_back(PathCommand{kind, points});
  };
  bool open = false;
  bool closedJustBefore = false;
  bool seenMove = false;
  Point P, S;  // current and start point, untransformed
  std::vector<Point> flat;

  auto finish = [&] {
    if (commandCount > 0) done.push_back(std::move(cur));
    cur = compiledSubpath{};
    commandCount = 0;
  };
  auto budgetOk = [&](std::size_t more) {
    if (guard == nullptr) return true;
    if (more > guard->remainingPoints) {
      guard->exceeded = true;
      return false;
    }
    guard->remainingPoints -= more;
    return true;
  };
  auto addPoint = [&](const Point& p) {
    if (guard != nullptr && !Finite(p)) guard->nonFinite = true;
    if (cur.points.empty() || !pointsCoincide(cur.points.back(), p)) cur.points.push_back(p);
  };
  auto begin = [&](const Point& at) {
    finish();
    const Point tp = Map(t, at.x, at.y);
    command("move", {tp});
    cur.points.push_back(tp);
    if (guard != nullptr && !Finite(tp)) guard->nonFinite = true;
    open = true;
    closedJustBefore = false;
    P = S = at;
  };

  std::size_t pi = 0;
  for (PathVerb verb : path.verbs) {
    const std::size_t n = static_cast<std::size_t>(platform::PathVerbPointCount(verb));
    const platform::PathPoint* q = path.points.data() + pi;
    pi += n;
    if (guard != nullptr && (guard->exceeded || guard->nonFinite)) break;
    if (verb == PathVerb::kMoveTo) {
      if (!budgetOk(1)) break;
      seenMove = true;
      begin(Point{q[0].x, q[0].y});
      continue;
    }
    if (verb == PathVerb::kClose) {
      command("close", {});
      if (!cur.points.empty() && !pointsCoincide(cur.points.back(), cur.points.front())) {
        cur.points.push_back(cur.points.front());
      }
      cur.closed = true;
      open = false;
      closedJustBefore = true;
      P = S;
      continue;
    }
    if (verb != PathVerb::kLineTo && verb != PathVerb::kQuadTo && verb != PathVerb::kCubicTo) continue;
    if (!open) {
      if (!seenMove) return done;
      if (closedJustBefore) begin(S);
    }
    if (verb == PathVerb::kLineTo) {
      if (!budgetOk(1)) break;
      const Point tp = Map(t, q[0].x, q[0].y);
      command("line", {tp});
      addPoint(tp);
      P = Point{q[0].x, q[0].y};
    } else if (verb == PathVerb::kQuadTo) {
      const Point c = Map(t, q[0].x, q[0].y), e = Map(t, q[1].x, q[1].y);
      command("quad", {c, e});
      flat.assign(1, Map(t, P.x, P.y));
      flattenQuadPoints(0, flat, flat[0], c, e, tolerance);
      if (!budgetOk(flat.size() - 1)) break;
      for (std::size_t i = 1; i < flat.size(); ++i) addPoint(flat[i]);
      P = Point{q[1].x, q[1].y};
    } else {
      const Point c1 = Map(t, q[0].x, q[0].y), c2 = Map(t, q[1].x, q[1].y), e = Map(t, q[2].x, q[2].y);
      command("cubic", {c1, c2, e});
      flat.assign(1, Map(t, P.x, P.y));
      flattenCubicPoints(0, flat, flat[0], c1, c2, e, tolerance);
      if (!budgetOk(flat.size() - 1)) break;
      for (std::size_t i = 1; i < flat.size(); ++i) addPoint(flat[i]);
      P = Point{q[2].x, q[2].y};
    }
  }
  finish();
  return done;
}

std::vector<Point> compactSubpathPoints(const std::vector<Point>& points, bool closed) {
  std::vector<Point> out;
  out.reserve(points.size());
  for (const Point& p : points) {
    if (out.empty() || !pointsCoincide(out.back(), p)) out.push_back(p);
  }
  if (closed && out.size() > 1 && pointsCoincide(out.back(), out.front())) out.pop_back();
  return out;
}

bool closesImplicitly(const std::vector<Point>& points) {
  return points.size() > 2 && pointsCoincide(points.front(), points.back());
}

double polylineLength(const std::vector<Point>& points) {
  double total = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    total += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  }
  return total;
}

double shoelaceArea(const std::vector<Point>& points) {
  if (points.size() < 3) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point& a = points[i];
    const Point& b = points[(i + 1) % points.size()];
    sum += a.x * b.y - a.y * b.x;
  }
  return sum / 2;
}

bool fillsNothing(const std::vector<Point>& points, std::string_view fillRule) {
  // The fill of a closed outline is empty exactly when its edges cancel out: every piece of
  // every line is run as often one way as the other (nonzero), or an even number of times
  // (evenodd). A figure-eight's lobes cancel in signed area but not here.
  struct Edge {
    double angle, offset;  // the edge's line: direction in [0, pi), signed distance from the origin
    double t0, t1;         // its extent along that direction
    int way;               // +1 along the direction, -1 against it
  };
  std::vector<Edge> edges;
  const std::size_t n = points.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = points[i];
    const Point& b = points[(i + 1) % n];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (len <= kCoincidence) continue;
    double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
    int way = 1;
    double angle = std::atan2(uy, ux);
    const auto flip = [&](double by) { ux = -ux, uy = -uy, way = -way, angle += by; };
    if (angle < 0) flip(std::numbers::pi);
    if (angle >= std::numbers::pi - 1e-12) flip(-std::numbers::pi);  // along the X axis, either way
    const double ta = ux * a.x + uy * a.y, tb = ux * b.x + uy * b.y;
    edges.push_back(Edge{angle, ux * a.y - uy * a.x, std::min(ta, tb), std::max(ta, tb), way});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) {
    return l.angle != r.angle ? l.angle < r.angle : l.offset < r.offset;
  });
  const bool evenOdd = fillRule == "evenodd";
  std::vector<std::pair<double, int>> events;
  for (std::size_t first = 0; first < edges.size();) {
    std::size_t last = first + 1;
    while (last < edges.size() && edges[last].angle - edges[last - 1].angle <= 1e-9 &&
           std::fabs(edges[last].offset - edges[last - 1].offset) <= kCoincidence) {
      ++last;
    }
    // One line: what covers each piece of it, summed with direction (nonzero) or counted.
    events.clear();
    for (std::size_t i = first; i < last; ++i) {
      const int w = evenOdd ? 1 : edges[i].way;
      events.emplace_back(edges[i].t0, w);
      events.emplace_back(edges[i].t1, -w);
    }
    std::sort(events.begin(), events.end());
    int cover = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      cover += events[i].second;
      const bool covered = evenOdd ? cover % 2 != 0 : cover != 0;
      if (covered && events[i + 1].first - events[i].first > kCoincidence) return false;
    }
    first = last;
  }
  return true;
}

GeometrySubpath deriveGeometrySubpath(std::int64_t index, std::vector<PathCommand> commands,
                                      const std::vector<Point>& points, bool closed, std::string_view fillRule,
                                      bool drawsLine) {
  GeometrySubpath s;
  const std::vector<Point> compact = compactSubpathPoints(points, closed);
  s.index = index;
  s.closed = closed || closesImplicitly(compact);
  s.commandCount = static_cast<std::int64_t>(commands.size());
  s.pointCount = static_cast<std::int64_t>(compact.size());
  s.bounds = compact.empty() ? Bounds{} : PointsBounds(compact);
  s.commands = std::move(commands);
  if (compact.size() <= 1) {
    s.degenerate = true;
    return s;
  }
  if (s.closed) {
    s.signedArea = shoelaceArea(compact);
    if (s.signedArea > kCoincidence) s.winding = "ccw";
    else if (s.signedArea < -kCoincidence) s.winding = "cw";
    // Lobes of opposite turn cancel in the signed area, but still fill (a figure-eight, a bow
    // tie); only an outline that fills nothing, and draws no line when stroked, is empty.
    s.degenerate = std::fabs(s.signedArea) <= kCoincidence && fillsNothing(compact, fillRule) &&
                   (!drawsLine || polylineLength(compact) <= kCoincidence);
  } else {
    s.degenerate = polylineLength(compact) <= kCoincidence;
  }
  return s;
}

std::vector<Point> commandsToPolygon(const std::vector<PathCommand>& commands) {
  std::vector<Point> points;
  points.reserve(commands.size());
  for (const PathCommand& c : commands) {
    if (c.kind == "close" || c.points.empty()) continue;
    points.push_back(c.points.back());
  }
  return compactSubpathPoints(points, true);
}

bool pointInPolygonPoints(const std::vector<Point>& poly, double x, double y) {
  if (poly.size() < 3) return false;
  bool inside = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Point& pi = poly[i];
    const Point& pj = poly[j];
    if ((y < pi.y) != (y < pj.y) && x < (pj.x - pi.x) * (y - pi.y) / (pj.y - pi.y + 1e-6) + pi.x) {
      inside = !inside;
    }
  }
  return inside;
}

bool pointInPolygon(const std::vector<PathCommand>& commands, double x, double y) {
  return pointInPolygonPoints(commandsToPolygon(commands), x, y);
}

void assignLikelyHoles(std::string_view fillRule, Geometry& geometry, const std::string& elementId,
                       const std::string& sourcePath, std::vector<Warning>& warnings) {
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < geometry.subpaths.size(); ++i) {
    if (geometry.subpaths[i].closed && !geometry.subpaths[i].degenerate) candidates.push_back(i);
  }
  if (candidates.size() < 2) return;
  for (std::size_t ci : candidates) {
    GeometrySubpath& s = geometry.subpaths[ci];
    Point sample{(s.bounds.minX + s.bounds.maxX) / 2, (s.bounds.minY + s.bounds.maxY) / 2};
    for (const PathCommand& c : s.commands) {
      if (!c.points.empty()) {
        sample = c.points.front();
        break;
      }
    }
    int containers = 0;
    std::size_t container = 0;
    for (std::size_t oi : candidates) {
      if (oi == ci) continue;
      const GeometrySubpath& o = geometry.subpaths[oi];
      if (sample.x < o.bounds.minX - 1e-6 || sample.x > o.bounds.maxX + 1e-6 || sample.y < o.bounds.minY - 1e-6 ||
          sample.y > o.bounds.maxY + 1e-6) {
        continue;
      }
      if (!pointInPolygon(o.commands, sample.x, sample.y)) continue;
      ++containers;
      container = oi;
    }
    if (fillRule == "evenodd") {
      s.likelyHole = containers % 2 == 1;
    } else if (containers == 1) {
      s.likelyHole = s.winding != geometry.subpaths[container].winding;
    } else if (containers >= 2) {
      warnings.push_back(makeWarning("compound-hole-ambiguous", {}, elementId, sourcePath));
    }
  }
}

NormalizedGeometry normalizeGeometry(const svgNode& node, std::string_view fillRule, const std::string& sourcePath,
                                     const std::string& elementId, const Affine& transform, CompileGuard* guard,
                                     bool drawsLine) {
  NormalizedGeometry out;
  Geometry& g = out.geometry;
  g.kind = geometryKindForTag(node.Name);
  g.rawTag = node.Name;
  LengthIssues issues;
  CanonicalPathData data = canonicalPathDataForNode(node, &issues);
  if (!issues.nonFiniteAttr.empty()) {
    out.error = ValidationError{sourcePath + "." + issues.nonFiniteAttr, "vector v2: number is not finite"};
    return out;
  }
  if (issues.unitNotModeled) out.warnings.push_back(makeWarning("length-unit-not-modeled", {}, elementId, sourcePath));
  g.pathData = std::move(data.pathData);
  g.sourcePathData = std::move(data.sourcePathData);
  auto degenerate = [&] {
    g.degenerate = true;
    g.bounds = Bounds{};
    g.subpaths.clear();
  };
  if (TrimAsciiSpace(g.pathData).empty()) {
    degenerate();
    return out;
  }
  platform::Result<platform::CompiledPath> compiled = platform::CompilePathData(g.pathData);
  if (!compiled) {
    degenerate();
    out.warnings.push_back(makeWarning("invalid-path-data", {}, elementId, sourcePath));
    return out;
  }
  CompileGuard local;
  CompileGuard* active = guard != nullptr ? guard : &local;
  std::vector<compiledSubpath> subpaths = compileSubpaths(*compiled, transform, kAnalysisTolerance, active);
  if (active->nonFinite) {
    out.error = ValidationError{sourcePath, "vector v2: transformed coordinates are not finite"};
    return out;
  }
  if (active->exceeded) {
    out.error = ValidationError{
        "svg", fmt::format("vector v2: svg geometry exceeds the limit of {} flattened points", kMaxFlattenedPoints)};
    return out;
  }
  for (std::size_t i = 0; i < subpaths.size(); ++i) {
    GeometrySubpath s = deriveGeometrySubpath(static_cast<std::int64_t>(i), std::move(subpaths[i].commands),
                                              subpaths[i].points, subpaths[i].closed, fillRule, drawsLine);
    // Finite points can still span or enclose more than a number holds (a shape scaled by
    // 1e300): such a shape has no size to work with, and no document could hold it.
    if (!std::isfinite(s.signedArea) || !std::isfinite(s.bounds.maxX - s.bounds.minX) ||
        !std::isfinite(s.bounds.maxY - s.bounds.minY)) {
      out.error = ValidationError{sourcePath, "vector v2: coordinate out of range: the shape's size or area is not finite"};
      return out;
    }
    if (!s.degenerate) g.subpaths.push_back(std::move(s));
  }
  if (g.subpaths.empty()) {
    degenerate();
    return out;
  }
  assignLikelyHoles(fillRule, g, elementId, sourcePath, out.warnings);
  Bounds bounds = emptyBounds();
  for (const GeometrySubpath& s : g.subpaths) {
    if (s.closed) ++g.closedSubpathCount;
    else ++g.openSubpathCount;
    if (s.likelyHole) ++g.likelyHoleCount;
    bounds = unionBounds(bounds, s.bounds);
  }
  g.bounds = bounds;
  g.closed = g.closedSubpathCount > 0 && g.openSubpathCount == 0;
  g.compound = g.closedSubpathCount > 1;
  g.supportsFill = g.closedSubpathCount > 0;
  g.supportsStroke = true;
  g.degenerate = false;
  return out;
}

}  // namespace quorvel::vector::v2
