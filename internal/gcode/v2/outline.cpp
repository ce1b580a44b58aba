/*
 * Turns the shown shapes of an SVG document into engrave segments in an object's millimetres. The
 * tree is walked with an explicit stack; each node's path is compiled, flattened into straight
 * lines, mapped by its accumulated matrix and cut to the nested viewports around it. The lines
 * stay in user space until the builder scales them, flips Y and cuts them to the object's box.
 * Curves are flattened before the matrix acts, so the tolerance counts in the path's own units.
 */
#include "internal/gcode/v2/outline.h"

#include "internal/gcode/v2/clip.h"
#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/svg_paint.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvel::gcode::v2 {
namespace {

PathPoint Mid(PathPoint a, PathPoint b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// Both axes must agree within 1e-9. A NaN or infinite difference compares false, so such a line is
// kept and can reach the finite check in the builder.
bool Degenerate(double x1, double y1, double x2, double y2) {
  return std::abs(x2 - x1) <= 1e-9 && std::abs(y2 - y1) <= 1e-9;
}

platform::Error TooManyLines(std::size_t maxLines) {
  return platform::MakeError("SVG outline needs more than " + std::to_string(maxLines) +
                             " line segments; simplify the design or split it");
}

std::int64_t SettingOr(const IntSettingsMap* settings, const char* key, std::int64_t fallback,
                       bool (*accept)(std::int64_t)) {
  if (settings == nullptr) return fallback;
  auto it = settings->find(key);
  if (it == settings->end() || !accept(it->second)) return fallback;
  return it->second;
}

}  // namespace

double pointToLineDistance(PathPoint p, PathPoint a, PathPoint b) {
  if (std::abs(b.x - a.x) <= 1e-9 && std::abs(b.y - a.y) <= 1e-9) {
    return std::hypot(p.x - a.x, p.y - a.y);
  }
  // The numerator is twice the area of the triangle p, a, b, so dividing by the base gives the
  // height: p (1,1) over (0,0)-(2,0) gives 2 / 2 = 1.
  const double num = std::abs(p.x * (b.y - a.y) - p.y * (b.x - a.x) + b.x * a.y - b.y * a.x);
  return num / std::hypot(b.x - a.x, b.y - a.y);
}

bool cubicFlatEnough(PathPoint p0, PathPoint p1, PathPoint p2, PathPoint p3, double tolerance) {
  // A cubic stays inside the hull of its four control points, so it strays from the chord's line
  // no further than the farther of p1 and p2.
  return std::max(pointToLineDistance(p1, p0, p3), pointToLineDistance(p2, p0, p3)) <= tolerance;
}

void flattenQuad(int depth, std::vector<PathPoint>& points, PathPoint p0, PathPoint p1,
                 PathPoint p2, double tolerance) {
  // The deepest leaf is at depth 13, so one curve adds at most 2^13 = 8192 points. The cap also
  // ends the recursion when the distance is NaN and never compares within tolerance.
  if (depth > 12 || pointToLineDistance(p1, p0, p2) <= tolerance) {
    points.push_back(p2);
    return;
  }
  const PathPoint m01 = Mid(p0, p1), m12 = Mid(p1, p2), mid = Mid(m01, m12);
  flattenQuad(depth + 1, points, p0, m01, mid, tolerance);
  flattenQuad(depth + 1, points, mid, m12, p2, tolerance);
}

void flattenCubic(int depth, std::vector<PathPoint>& points, PathPoint p0, PathPoint p1,
                  PathPoint p2, PathPoint p3, double tolerance) {
  // Here leaves reach depth 15, at most 2^15 = 32768 points.
  if (depth > 14 || cubicFlatEnough(p0, p1, p2, p3, tolerance)) {
    points.push_back(p3);
    return;
  }
  const PathPoint m01 = Mid(p0, p1), m12 = Mid(p1, p2), m23 = Mid(p2, p3);
  const PathPoint m012 = Mid(m01, m12), m123 = Mid(m12, m23), mid = Mid(m012, m123);
  flattenCubic(depth + 1, points, p0, m01, m012, mid, tolerance);
  flattenCubic(depth + 1, points, mid, m123, m23, p3, tolerance);
}

PathPoint flattenCurve(platform::PathVerb verb, PathPoint cur, const PathPoint* p,
                       double tolerance, std::vector<PathPoint>& flat) {
  flat.assign(1, cur);
  if (verb == platform::PathVerb::kQuadTo) {
    flattenQuad(0, flat, cur, p[0], p[1], tolerance);
    return p[1];
  }
  flattenCubic(0, flat, cur, p[0], p[1], p[2], tolerance);
  return p[2];
}

void appendTransformedLine(std::vector<svgLine>& lines, const Affine& m, PathPoint a,
                           PathPoint b) {
  const svgLine l{m.MapX(a.x, a.y), m.MapY(a.x, a.y), m.MapX(b.x, b.y), m.MapY(b.x, b.y)};
  if (Degenerate(l.X1, l.Y1, l.X2, l.Y2)) return;
  lines.push_back(l);
}

void appendFlattenedLines(std::vector<svgLine>& lines, const std::vector<PathPoint>& points,
                          const Affine& matrix) {
  for (std::size_t i = 1; i < points.size(); ++i) {
    appendTransformedLine(lines, matrix, points[i - 1], points[i]);
  }
}

Result<std::vector<svgLine>> rasterPathToLines(const CompiledPath& path, const Affine& matrix,
                                               double tolerance, std::size_t maxLines) {
  std::vector<svgLine> lines;
  lines.reserve(std::min(path.verbs.size() + path.points.size(), maxLines));
  PathPoint cur, start;
  bool have_current = false;
  std::vector<PathPoint> flat;
  std::size_t k = 0;  // next point
  for (platform::PathVerb verb : path.verbs) {
    // A close has no point: at the end of the points p is one past them and is not read.
    if (k + platform::PathVerbPointCount(verb) > path.points.size()) break;
    const PathPoint* p = path.points.data() + k;
    k += platform::PathVerbPointCount(verb);
    switch (verb) {
      case platform::PathVerb::kMoveTo:
        cur = start = p[0];
        have_current = true;
        break;
      case platform::PathVerb::kLineTo:
        // Drawing before any move ends the path: what was made so far is returned as a success.
        if (!have_current) return lines;
        appendTransformedLine(lines, matrix, cur, p[0]);
        cur = p[0];
        break;
      case platform::PathVerb::kQuadTo:
      case platform::PathVerb::kCubicTo:
        if (!have_current) return lines;
        cur = flattenCurve(verb, cur, p, tolerance, flat);
        // flat holds the start plus one point per piece, hence the + 1. With 3 lines made, 3
        // points in flat and a bound of 4, 6 > 5 fails before anything is appended.
        if (lines.size() + flat.size() > maxLines + 1) return TooManyLines(maxLines);
        appendFlattenedLines(lines, flat, matrix);
        break;
      case platform::PathVerb::kClose:
        if (have_current) {
          appendTransformedLine(lines, matrix, cur, start);
          cur = start;
        }
        break;
    }
    if (lines.size() > maxLines) return TooManyLines(maxLines);
  }
  return lines;
}

Status forEachShownSVGNode(
    const svgNode& node, const Affine& matrix,
    const std::function<Status(const svgNode&, const Affine&, const svgWindows&)>& visit) {
  struct Item {
    const svgNode* node;
    Affine matrix;  // accumulated from the ancestors
    svgWindows windows;
    std::size_t depth;  // windows in the chain
  };
  std::vector<Item> stack{{&node, matrix, nullptr, 0}};
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    const svgNode& n = *it.node;
    const Affine own = parseTransform(n.attr("transform"));
    if (isNodeHidden(n.Attrs) || isDefinitionNodeName(n.Name)) continue;
    const Affine m = it.matrix * own;
    // The node itself is visited with its ancestors' windows; its own viewport, worked out below,
    // affects its children alone.
    if (Status s = visit(n, m, it.windows); !s.ok()) return s;
    Affine inner = m;
    svgWindows windows = it.windows;
    std::size_t depth = it.depth;
    if (n.Name == "svg" && &n != &node) {
      if (const std::optional<svgNestedViewport> vp = readNestedViewport(n)) {
        // Written as negations so that a NaN size is refused along with zero and negative ones.
        if (!(vp->Width > 0) || !(vp->Height > 0)) continue;
        inner = m * vp->Content;
        if (vp->Clips) {
          // Viewports that do not clip leave depth alone; the 32nd clipping one is accepted and
          // the 33rd fails.
          if (++depth > kMaxNestedSVGViewports) {
            return platform::MakeError("SVG nests more than " +
                                       std::to_string(kMaxNestedSVGViewports) +
                                       " viewports (svg elements) one inside another");
          }
          // The new window links to the outer chain, which siblings share. Its corners go through
          // m, not inner, because the rectangle is given in the coordinates outside the view box;
          // a polygon is kept since a rotation tilts it.
          ClipWindow w{{}, windows};
          for (const auto& [px, py] : {std::pair{vp->X, vp->Y}, {vp->X + vp->Width, vp->Y},
                                       {vp->X + vp->Width, vp->Y + vp->Height},
                                       {vp->X, vp->Y + vp->Height}}) {
            w.Polygon.push_back({m.MapX(px, py), m.MapY(px, py)});
          }
          windows = std::make_shared<const ClipWindow>(std::move(w));
        }
      }
    }
    // Pushed in reverse so that the first child is popped first and its subtree finishes before
    // the next sibling.
    for (auto k = n.Children.rbegin(); k != n.Children.rend(); ++k) {
      stack.push_back({&*k, inner, windows, depth});
    }
  }
  return Status::Ok();
}

Status collectSVGLines(const svgNode& node, std::vector<svgLine>& lines, const Affine& matrix,
                       double tolerance, std::size_t maxLines) {
  // Far below the flattening tolerance, far above rounding: a line on a viewport's edge stays.
  const double edge = tolerance / 1000;
  return forEachShownSVGNode(node, matrix, [&](const svgNode& n, const Affine& m,
                                               const svgWindows& windows) -> Status {
    const NodePathData pd = nodePathData(n);
    if (!pd.Has) return Status::Ok();
    auto compiled = platform::CompilePathData(pd.D);
    // Path data that does not compile is skipped, so one bad path leaves the other shapes in
    // place.
    if (!compiled.ok()) return Status::Ok();
    // The budget left shrinks as lines are added. The subtraction is unsigned, so lines must not
    // hold more than maxLines on entry; clipping yields at most one line per line, which keeps
    // that true.
    auto got = rasterPathToLines(*compiled, m, tolerance, maxLines - lines.size());
    // The inner error would name the remaining budget, so it is replaced by one naming the whole
    // bound.
    if (!got.ok()) return TooManyLines(maxLines);
    if (!windows) {
      lines.insert(lines.end(), got->begin(), got->end());
      return Status::Ok();
    }
    for (const svgLine& l : *got) {
      const auto c = clipLineToWindows(l.X1, l.Y1, l.X2, l.Y2, windows.get(), edge);
      if (c && !Degenerate(c->X1, c->Y1, c->X2, c->Y2)) lines.push_back({c->X1, c->Y1, c->X2, c->Y2});
    }
    return Status::Ok();
  });
}

Result<std::vector<Segment>> buildTrueVectorOutlineSegments(std::string_view svg,
                                                            const IntSettingsMap* settings,
                                                            double widthMM, double heightMM,
                                                            double offsetX, double offsetY,
                                                            std::vector<std::string>* notes) {
  auto doc = openSVGDocument(svg);
  if (!doc.ok()) return doc.error();
  const svgViewport& vp = doc->Viewport;

  std::vector<svgLine> lines;
  lines.reserve(2048);
  if (Status s = collectSVGLines(doc->Root, lines, Affine::Identity(), doc->Tolerance); !s.ok()) {
    return s.error();
  }
  if (lines.empty()) return platform::MakeError(std::string(kNoVectorGeometry));

  const std::int64_t feed =
      SettingOr(settings, "cutFeedRate", 5000, [](std::int64_t v) { return v >= 1; });
  const std::int64_t power = laserPowerPercent(settings);
  // The view box is the drawing's window: geometry outside it is not burned.
  const ClipBox box{offsetX, offsetY, offsetX + widthMM, offsetY + heightMM};

  const double sx = widthMM / vp.Width, sy = heightMM / vp.Height;
  std::vector<Segment> out;
  out.reserve(lines.size());
  for (const svgLine& l : lines) {
    const double x1 = (l.X1 - vp.MinX) * sx + offsetX;
    // With a 100 by 100 view box on a 100 mm object at offset (10, 20), the point (0, 0) maps to x
    // = 10 and y = 100 - 0 + 20 = 120.
    const double y1 = heightMM - (l.Y1 - vp.MinY) * sy + offsetY;
    const double x2 = (l.X2 - vp.MinX) * sx + offsetX;
    const double y2 = heightMM - (l.Y2 - vp.MinY) * sy + offsetY;
    // Checked before clipping, so an overflow fails the build instead of passing as a line outside
    // the box.
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) {
      return platform::MakeError("SVG geometry lies outside the representable coordinate range");
    }
    const auto c = clipLineToBox(x1, y1, x2, y2, box);
    if (!c || Degenerate(c->X1, c->Y1, c->X2, c->Y2)) continue;
    out.push_back(MakeEngrave(c->X1, c->Y1, c->X2, c->Y2, static_cast<double>(power) * 100, feed));
  }
  if (out.empty()) return platform::MakeError(std::string(kNoUsableVectorSegments));
  // Replaces the caller's earlier content, and only on success; a failed build leaves notes
  // untouched.
  if (notes != nullptr) *notes = unappliedDrawingNotes(svg, doc->Root, false);
  return out;
}

}  // namespace quorvel::gcode::v2
