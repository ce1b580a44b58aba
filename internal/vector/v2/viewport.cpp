/*
 * Works out where a nested viewport puts its content and cuts generated burns to the visible
 * polygon. Reading the attributes gives a rectangle and a content map; the rectangle can then be
 * carried through a matrix and intersected with another convex polygon. Cutting works from the
 * polygon stored on the element and edits the operation list in place, from a given index to the
 * end. The faint paint warning looks at the same tail of the list, so it has to run after the
 * cutting to count only what is left.
 */
#include "internal/vector/v2/viewport.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "internal/gcode/v2/clip.h"
#include "internal/platform/ascii.h"
#include "internal/vector/v2/style.h"

namespace quorvel::vector::v2 {

namespace {

using platform::ToLowerAscii;
using platform::TrimAsciiSpace;

// Serves as the tolerance for line clipping and the length of the point probe; its square is the
// limit below which a polygon counts as having no area.
constexpr double kEps = 1e-6;

// Positive when b lies to the left of the line from o to a, with y pointing up, and zero when the
// three are in line: (0,0), (1,0), (0,1) gives 1.
double Cross(const Point& o, const Point& a, const Point& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Shoelace sum, positive for counter-clockwise order with y up. The modulo joins the last corner
// to the first; the unit square gives 2 and an empty polygon 0.
double TwiceArea(const std::vector<Point>& p) {
  double s = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return s;
}

// intersectConvex takes a non-negative cross product as inside, which holds only for this winding.
std::vector<Point> CounterClockwise(std::vector<Point> p) {
  if (TwiceArea(p) < 0) std::reverse(p.begin(), p.end());
  return p;
}

}  // namespace

Affine viewBoxTransform(const ViewBoxValues& vb, const AspectRule& rule, double x, double y, double width,
                        double height) {
  return gcode::v2::viewBoxTransform(gcode::v2::svgViewport{vb.minX, vb.minY, vb.width, vb.height}, rule, x, y,
                                     width, height);
}

std::optional<NestedViewport> readNestedViewport(const AttrMap& attrs) {
  const LengthRead w = readLength(attrs.get("width"), 0);
  const LengthRead h = readLength(attrs.get("height"), 0);
  // Written as !(value > 0) so that NaN is refused along with zero and negative sizes. A blank
  // width or height reads as 0 and is refused too.
  if (w.unitNotModeled || h.unitNotModeled || !(w.value > 0) || !(h.value > 0) || w.nonFinite || h.nonFinite) {
    return std::nullopt;
  }
  const LengthRead x = readLength(attrs.get("x"), 0);
  const LengthRead y = readLength(attrs.get("y"), 0);
  if (x.unitNotModeled || y.unitNotModeled || x.nonFinite || y.nonFinite) return std::nullopt;
  // Without a view box of positive size the content is only shifted by x and y, not scaled.
  NestedViewport vp{x.value, y.value, w.value, h.value, Affine::Translate(x.value, y.value), true};
  const ViewBoxValues vb = parseViewBoxAttr(attrs.get("viewbox"));
  if (vb.width > 0 && vb.height > 0) {
    vp.content = viewBoxTransform(vb, parseAspectRule(TrimAsciiSpace(attrs.get("preserveaspectratio"))), vp.x,
                                  vp.y, vp.width, vp.height);
  }
  const std::string overflow = ToLowerAscii(resolveAttrOrStyle(attrs, "overflow"));
  // Clipping is the default: an empty or unknown overflow value clips as well.
  vp.clips = overflow != "visible" && overflow != "auto";
  return vp;
}

// The corners go round the perimeter, so the result is a proper polygon outline. A mirroring
// matrix reverses its winding, which intersectConvex puts right.
std::vector<Point> mapRectangle(const Affine& m, double x, double y, double width, double height) {
  std::vector<Point> out;
  for (const auto& [px, py] : {std::pair{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}}) {
    out.push_back(Point{m.MapX(px, py), m.MapY(px, py)});
  }
  return out;
}

std::vector<Point> intersectConvex(const std::vector<Point>& subject, const std::vector<Point>& clip) {
  // Sutherland-Hodgman: the subject cut by each edge of the (convex) clip in turn.
  std::vector<Point> out = CounterClockwise(subject);
  const std::vector<Point> c = CounterClockwise(clip);
  for (std::size_t i = 0; i < c.size() && !out.empty(); ++i) {
    const Point& a = c[i];
    const Point& b = c[(i + 1) % c.size()];
    std::vector<Point> in;
    // The result of the previous edge becomes the input of this one, and out starts empty again.
    in.swap(out);
    for (std::size_t j = 0; j < in.size(); ++j) {
      const Point& p = in[j];
      const Point& q = in[(j + 1) % in.size()];
      const double dp = Cross(a, b, p), dq = Cross(a, b, q);
      if (dp >= 0) out.push_back(p);
      // The edge is crossed only when the ends lie on different sides, so dp - dq cannot be zero
      // here. With dp = 2 and dq = -6, t is 0.25, a quarter of the way from p to q.
      if ((dp >= 0) != (dq >= 0)) {
        const double t = dp / (dp - dq);
        out.push_back(Point{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
      }
    }
  }
  // Polygons that merely touch leave a point or a sliver without area, which counts as no overlap.
  if (out.size() < 3 || std::fabs(TwiceArea(out)) <= kEps * kEps) return {};
  return out;
}

void clipOperationsToViewport(const Element& element, std::vector<Operation>& operations, std::size_t first,
                              std::vector<Warning>& warnings, bool cutBefore) {
  if (!element.viewportClip) return;
  std::vector<gcode::v2::ClipVertex> polygon;
  for (const Point& p : *element.viewportClip) polygon.push_back({p.x, p.y});
  // Tests a point by clipping a tiny segment that starts at it.
  const auto inside = [&](double x, double y) { return gcode::v2::clipLineToConvex(x, y, x + kEps, y, polygon, kEps).has_value(); };
  bool cutAny = cutBefore;
  // The min keeps the final resize from growing the list when first lies beyond its end.
  std::size_t keptOps = std::min(first, operations.size());
  for (std::size_t i = first; i < operations.size(); ++i) {
    Operation& op = operations[i];
    std::vector<OperationSegment> kept;
    kept.reserve(op.segments.size());
    bool cut = false;
    for (const OperationSegment& s : op.segments) {
      if (s.kind != kEngraveWord) {
        kept.push_back(s);
        continue;
      }
      if (s.motion == kArcCwWord || s.motion == kArcCcwWord) {
        // An arc stays when the whole circle it lies on is inside, else it goes.
        const double cx = s.start.x + s.arcI, cy = s.start.y + s.arcJ, r = std::hypot(s.arcI, s.arcJ);
        // These are the corners of the square around the circle. The polygon is convex, so holding
        // all four means holding the whole circle.
        if (inside(cx - r, cy - r) && inside(cx + r, cy - r) && inside(cx + r, cy + r) && inside(cx - r, cy + r)) {
          kept.push_back(s);
        } else {
          cut = true;
        }
        continue;
      }
      const auto c = gcode::v2::clipLineToConvex(s.start.x, s.start.y, s.end.x, s.end.y, polygon, kEps);
      if (!c) {
        cut = true;
        continue;
      }
      OperationSegment piece = s;
      piece.start = Point{c->X1, c->Y1};
      piece.end = Point{c->X2, c->Y2};
      // A line that was merely shortened also counts as cut, not just one that vanished.
      if (!(piece.start == s.start) || !(piece.end == s.end)) cut = true;
      kept.push_back(piece);
    }
    if (cut) {
      cutAny = true;
      // The other segments were kept only provisionally; once a burn has changed, they no longer
      // fit the new ends.
      std::erase_if(kept, [](const OperationSegment& s) { return s.kind != kEngraveWord; });
    }
    op.segments = std::move(kept);
    const bool burns = std::any_of(op.segments.begin(), op.segments.end(),
                                   [](const OperationSegment& s) { return s.kind == kEngraveWord; });
    // An operation that had no burns to begin with and lost nothing stays. Survivors move down
    // over dropped ones, keeping their order.
    if (burns || !cut) {
      if (keptOps != i) operations[keptOps] = std::move(op);
      ++keptOps;
    }
  }
  operations.resize(keptOps);
  if (cutAny) {
    warnings.push_back(Warning{"viewport-clipped", "info",
                               "Part of this element lies outside the design's visible area (its view box as the "
                               "canvas shows it) and is not burned.",
                               element.id, element.sourcePath});
  }
}

void warnFaintPaint(const Element& element, double opacity, const std::vector<Operation>& operations,
                    std::size_t first, std::vector<Warning>& warnings) {
  // Exactly 0.5 gives no warning, and neither does an element with nothing left from first on.
  if (!(opacity < 0.5) || operations.size() <= first) return;
  warnings.push_back(Warning{"faint-paint-burned-full",
                             "warning",
                             fmt::format("This element is drawn at {:.0f}% opacity but burns at the operation's full "
                                         "power. Lower its power or leave it out if it should stay faint.",
                                         opacity * 100),
                             element.id, element.sourcePath});
}

}  // namespace quorvel::vector::v2
