/*
 * Turns the closed shapes of an SVG drawing into laser fill segments. Paths are flattened to
 * contours in drawing units, one group per drawn element, then mapped to machine millimetres with
 * Y flipped, and scan lines across a group are paired into the spans that lie inside it. The span
 * functions are set operations on one row's intervals; they hand back ordered, disjoint spans, and
 * several of them rely on getting their input in that form.
 * buildTrueVectorFillJobWithStringSettings runs the whole chain, bounds the number of rows before
 * any is made, and clips the burns to the object's box at the end.
 */
#include "internal/gcode/v2/hatch.h"

#include "internal/gcode/power.h"
#include "internal/gcode/v2/clip.h"
#include "internal/gcode/v2/dialect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include <fmt/format.h>

#include "internal/gcode/v2/outline.h"
#include "internal/gcode/v2/svg_paint.h"
#include "internal/gcode/v2/text.h"

namespace quorvel::gcode::v2 {

namespace {

using platform::PathPoint;

// Distance below which two points count as one, and height difference below which an edge counts
// as horizontal.
constexpr double kSamePoint = 1e-9;
// Looser than kSamePoint: a subpath that ends this near its start is taken as closed even without
// a close command.
constexpr double kCloseTolerance = 0.001;
// Spans no longer than this are dropped, and gaps no wider than this are joined.
constexpr double kSpanEpsilon = 1e-6;
// Serves both as the smallest line step and as the smallest height of a shape that gets rows, in
// millimetres.
constexpr double kMinimum = 0.01;

constexpr std::string_view kNoContours = kNoFillableContours;

bool Near(double a, double b, double tol) { return std::abs(a - b) <= tol; }

// Returns a pointer into the map, so it holds only as long as the entry does. Null means the key
// is absent, which callers keep apart from a stored zero.
const std::int64_t* Find(const IntSettingsMap& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// The fallback is for an absent value only; a stored one goes through PowerPercent even when it is
// zero.
std::int64_t Percent(const std::int64_t* v, std::int64_t fallback) {
  return v == nullptr ? fallback : PowerPercent(*v).percent();
}

bool SpanLess(const hatchSpan& a, const hatchSpan& b) {
  if (!Near(a.X1, b.X1, kSamePoint)) return a.X1 < b.X1;
  return a.X2 < b.X2;
}

// Accumulates transformed points of one subpath and turns it into a contour when closed.
struct PendingSubpath {
  const Affine& m;
  std::vector<svgContour>& out;
  std::vector<svgPoint> pts;
  std::size_t* left = nullptr;  // points still allowed; the maximum once spent
  bool spent = false;

  // Repeated points are dropped before the allowance is charged, so they cost nothing. The
  // allowance may reach 0 without harm; it is the next point after that which sets it to the
  // maximum. With 3 allowed, the third point leaves 0 and the fourth marks it as spent, so an
  // exact fit is not mistaken for an overrun.
  void Add(PathPoint p) {
    if (spent) return;
    const svgPoint q{m.MapX(p.x, p.y), m.MapY(p.x, p.y)};
    if (!pts.empty() && Near(pts.back().X, q.X, kSamePoint) && Near(pts.back().Y, q.Y, kSamePoint))
      return;
    if (left != nullptr) {
      if (*left == 0) {
        *left = static_cast<std::size_t>(-1);
        spent = true;
        return;
      }
      --*left;
    }
    pts.push_back(q);
  }

  // Ends the subpath and keeps it if it encloses something. The points (0,0) (10,0) (10,10) (0,0)
  // without a close end at their start, lose the last point and become a triangle. The points
  // (0,0) (10,0) (0,0) shrink to two and are dropped, closed or not.
  void Flush(bool closed) {
    const std::size_t n = pts.size();
    if (n >= 2) {
      const bool endsAtStart = Near(pts.front().X, pts.back().X, kCloseTolerance) &&
                               Near(pts.front().Y, pts.back().Y, kCloseTolerance);
      if (closed || (n >= 3 && endsAtStart)) {
        if (endsAtStart) pts.pop_back();
        if (pts.size() >= 3) out.push_back(svgContour{std::move(pts)});
      }
    }
    // Runs on each way out, also after the move above, so the next subpath starts from an empty
    // list.
    pts.clear();
  }
};

}  // namespace

std::vector<svgContour> rasterPathToClosedContours(const platform::CompiledPath& path,
                                                   const Affine& matrix, double tolerance,
                                                   std::size_t* pointsLeft) {
  std::vector<svgContour> contours;
  PendingSubpath pending{matrix, contours, {}, pointsLeft};
  bool open = false;
  // Both are kept in the path's own coordinates. The matrix is applied in Add alone, so curves are
  // flattened before it and tolerance is measured in path units.
  PathPoint cur, start;
  std::vector<PathPoint> flat;
  std::size_t k = 0;
  for (platform::PathVerb verb : path.verbs) {
    // A close has no point: at the end of the points p is one past them and is not read.
    if (k + platform::PathVerbPointCount(verb) > path.points.size()) break;
    const PathPoint* p = path.points.data() + k;
    k += platform::PathVerbPointCount(verb);
    using platform::PathVerb;
    if (verb == PathVerb::kMoveTo) {
      // A new subpath ends the one before it, which survives only if it came back to its start by
      // itself.
      pending.Flush(false);
      pending.Add(p[0]);
      cur = start = p[0];
      open = true;
      continue;
    }
    if (verb == PathVerb::kClose) {
      if (open) {
        // Adding the start point draws the closing edge's end; Flush takes it off again, because
        // contours are stored without a repeated first point.
        pending.Add(start);
        pending.Flush(true);
        open = false;
        cur = start;
      }
      continue;
    }
    if (!open) {
      // Drawing straight after a close starts a new subpath at the closed one's start.
      pending.Add(start);
      cur = start;
      open = true;
    }
    if (verb == PathVerb::kLineTo) {
      pending.Add(p[0]);
      cur = p[0];
      continue;
    }
    cur = flattenCurve(verb, cur, p, tolerance, flat);
    // Starts at 1 because the curve's first point is already in the subpath.
    for (std::size_t i = 1; i < flat.size(); ++i) pending.Add(flat[i]);
    // The contours so far are incomplete here. The caller learns of it from the maximum left in
    // pointsLeft, not from the return value.
    if (pending.spent) return contours;
  }
  pending.Flush(false);
  return contours;
}

// A line element encloses no area, so it contributes no contour to a fill.
NodePathData nodePathDataForTrueFill(const svgNode& node) {
  if (node.Name == "line") return {};
  return nodePathData(node);
}

// Each shown element with at least one closed contour becomes a group of its own. Crossings are
// paired within a group, so a contour inside another cuts a hole only when both come from the same
// element.
platform::Status collectSVGFillContours(const svgNode& node, std::vector<svgFillGroup>& groups,
                                        const Affine& matrix, double tolerance) {
  // One allowance for the whole drawing, not for each element, so many small paths use it up as
  // surely as one huge path.
  std::size_t left = kMaxFillContourPoints;
  return forEachShownSVGNode(node, matrix, [&](const svgNode& n, const Affine& m,
                                               const svgWindows& windows) {
    const NodePathData pd = nodePathDataForTrueFill(n);
    if (!pd.Has) return platform::Status::Ok();
    auto compiled = platform::CompilePathData(pd.D);
    // Path data that does not compile is passed over and the walk goes on; running out of points,
    // by contrast, ends it with an error.
    if (compiled.ok()) {
      auto contours = rasterPathToClosedContours(*compiled, m, tolerance, &left);
      if (left == static_cast<std::size_t>(-1)) {
        return platform::Status(platform::MakeError(fmt::format(
            "SVG fill needs more than {} contour points; simplify the design or split it",
            kMaxFillContourPoints)));
      }
      if (!contours.empty()) groups.push_back(svgFillGroup{std::move(contours), windows});
    }
    return platform::Status::Ok();
  });
}

// Drawing Y grows downwards and machine Y upwards, so Y is flipped about the height: with minY 0,
// scaleY 0.5, heightMM 50 and no offset, y = 20 lands at 40. Entries in windows line up with the
// returned groups by index, which is why a group that is skipped adds no window either.
std::vector<MappedGroup> mapFillGroupsToMachineSpace(const std::vector<svgFillGroup>& groups,
                                                     double minX, double minY, double scaleX,
                                                     double scaleY, double heightMM,
                                                     double offsetX, double offsetY,
                                                     std::vector<svgWindows>* windows) {
  const auto mapX = [&](double x) { return (x - minX) * scaleX + offsetX; };
  const auto mapY = [&](double y) { return heightMM - (y - minY) * scaleY + offsetY; };
  // Each window is mapped once, however many groups it shows.
  std::unordered_map<const ClipWindow*, svgWindows> done;
  const auto mapWindows = [&](const auto& self, const svgWindows& w) -> svgWindows {
    if (!w) return nullptr;
    // Puts an empty entry in first. The recursion for the outer window can add more entries and
    // rehash the table, which invalidates the iterator, so the finished window is stored by
    // looking the key up again.
    auto [it, fresh] = done.try_emplace(w.get());
    if (!fresh) return it->second;
    ClipWindow m{{}, self(self, w->Outer)};
    for (const ClipVertex& v : w->Polygon) m.Polygon.push_back({mapX(v.X), mapY(v.Y)});
    return done[w.get()] = std::make_shared<const ClipWindow>(std::move(m));
  };
  std::vector<MappedGroup> out;
  out.reserve(groups.size());
  for (const svgFillGroup& g : groups) {
    MappedGroup mg;
    for (const svgContour& c : g.Contours) {
      if (c.Points.size() < 3) continue;
      svgContour mc;
      mc.Points.reserve(c.Points.size());
      for (const svgPoint& p : c.Points) mc.Points.push_back({mapX(p.X), mapY(p.Y)});
      mg.push_back(std::move(mc));
    }
    if (mg.empty()) continue;
    out.push_back(std::move(mg));
    if (windows != nullptr) windows->push_back(mapWindows(mapWindows, g.Windows));
  }
  return out;
}

int effectiveVectorFillDPI(const IntSettingsMap& settings) {
  const std::int64_t* custom = Find(settings, "useCustomLineSpacing");
  if (custom != nullptr && *custom == 1) {
    const std::int64_t* ls = Find(settings, "lineSpacing");
    const std::int64_t s = ls == nullptr ? 5 : std::clamp<std::int64_t>(*ls, 1, 2000);
    const double dpi = 800.0 - (static_cast<double>(s - 1) / 1999.0) * 750.0;
    return static_cast<int>(std::clamp<double>(std::round(dpi), 50, 800));
  }
  const std::int64_t* dpi = Find(settings, "dpi");
  return static_cast<int>(dpi == nullptr ? 254 : std::clamp<std::int64_t>(*dpi, 50, 1200));
}

// A positive pitch in microns overrides any dpi: 100 gives 0.1 mm, and anything under 25 is raised
// to 0.025 mm. Otherwise the step is an inch over the dpi, so the default 254 also gives 0.1 mm.
double computeTrueVectorFillLineStepMM(const IntSettingsMap& settings) {
  double step;
  const std::int64_t* pitch = Find(settings, "vectorFillPitchMicrons");
  if (pitch != nullptr && *pitch > 0) {
    step = static_cast<double>(std::clamp<std::int64_t>(*pitch, 25, 3000)) / 1000.0;
  } else {
    int dpi = effectiveVectorFillDPI(settings);
    if (dpi < 1) dpi = 254;
    step = 25.4 / dpi;
  }
  return std::clamp(step, kMinimum, 5.0);
}

// Whatever the edge pass does not set for itself it takes from the hatch. A feed below 1 counts as
// not set, and either of the two switches turns the pass on.
TrueVectorEdgeSettings resolveTrueVectorEdgeSettings(const IntSettingsMap& settings,
                                                     std::int64_t hatchFeed,
                                                     std::int64_t hatchPercent) {
  TrueVectorEdgeSettings e;
  const std::int64_t* en = Find(settings, "vectorFillEdgePassEnabled");
  const std::int64_t* legacy = Find(settings, "vectorFillEdgePass");
  e.Enabled = (en != nullptr && *en == 1) || (legacy != nullptr && *legacy == 1);
  const std::int64_t* feed = Find(settings, "vectorFillEdgeFeedRate");
  e.FeedRate = (feed == nullptr || *feed < 1) ? hatchFeed : *feed;
  const std::int64_t* passes = Find(settings, "vectorFillEdgePasses");
  // The upper limit keeps the 64-bit setting within int range for the cast.
  e.Passes = (passes == nullptr || *passes < 1)
                 ? 1
                 : static_cast<int>(std::min<std::int64_t>(*passes, 1'000'000));
  const std::int64_t pct = Percent(Find(settings, "vectorFillEdgePower"), hatchPercent);
  e.PowerS = static_cast<double>(pct) * 10000.0 / 100.0;
  return e;
}

namespace {

// A contour edge that is not horizontal, in the form its scan-line crossing is computed from.
// The per-line and the active-edge walks both go through it, so they give identical crossings.
struct scanEdge {
  // X0 and Y0 are the edge's start, DX and DY run to its end and may be negative, and Lo and Hi
  // are its Y range in ascending order. Leaving out the upper end means a corner where one edge
  // stops and the next goes on upwards is counted once, not twice.
  double X0, Y0, DX, DY, Lo, Hi;

  // The scan line at y crosses the edge: lower end included, upper end not.
  bool crosses(double y) const { return Lo <= y && y < Hi; }
  // DY is not zero here, because forEachScanEdge leaves out horizontal edges.
  double crossingX(double y) const { return X0 + (y - Y0) * DX / DY; }
};

// Visits the edges of every closed contour (three points or more) in order, the closing edge
// last, skipping horizontal ones.
template <typename Visit>
void forEachScanEdge(const MappedGroup& group, Visit&& visit) {
  for (const svgContour& c : group) {
    const auto& p = c.Points;
    if (p.size() < 3) continue;
    for (std::size_t j = 0; j < p.size(); ++j) {
      const svgPoint& a = p[j];
      // The modulo joins the last point to the first, since contours are stored without a repeated
      // start.
      const svgPoint& b = p[(j + 1) % p.size()];
      if (std::abs(a.Y - b.Y) <= kSamePoint) continue;
      visit(scanEdge{a.X, a.Y, b.X - a.X, b.Y - a.Y, std::min(a.Y, b.Y), std::max(a.Y, b.Y)});
    }
  }
}

}  // namespace

// Tests each edge against one line. An odd number of crossings above one loses its largest, so
// three become two and can be paired; a single crossing is returned as it is.
std::vector<double> contourScanlineIntersections(const MappedGroup& group, double y) {
  std::vector<double> xs;
  forEachScanEdge(group, [&](const scanEdge& e) {
    if (e.crosses(y)) xs.push_back(e.crossingX(y));
  });
  std::sort(xs.begin(), xs.end());
  if (xs.size() % 2 == 1 && xs.size() > 1) xs.pop_back();
  return xs;
}

// Rows start half a step above the lowest point: a shape from 0 to 1 with step 0.4 gets rows at
// 0.2 and 0.6, while 1.0 falls on the top and is left out. Within a row the sorted crossings are
// taken in pairs, each pair being one stretch inside the shape.
std::vector<hatchRow> buildHorizontalHatchRows(const MappedGroup& group, double step,
                                               hatchSpanBudget* budget, const ClipBox* within) {
  double minY = INFINITY, maxY = -INFINITY;
  for (const svgContour& c : group) {
    for (const svgPoint& q : c.Points) {
      minY = std::min(minY, q.Y);
      maxY = std::max(maxY, q.Y);
    }
  }
  std::vector<scanEdge> edges;
  forEachScanEdge(group, [&](const scanEdge& e) { edges.push_back(e); });
  std::vector<hatchRow> rows;
  if (!std::isfinite(minY) || !std::isfinite(maxY) || maxY - minY < kMinimum || !(step > 0)) {
    return rows;
  }
  // Active-edge table: edges enter when the scan line reaches their lower end and leave once
  // it reaches their upper end.
  std::sort(edges.begin(), edges.end(),
            [](const scanEdge& a, const scanEdge& b) { return a.Lo < b.Lo; });
  // Points into edges, which therefore must not change from here on.
  std::vector<const scanEdge*> active;
  std::vector<double> xs;
  std::size_t next = 0;
  // Rows keep the grid they have without a box; those below it are skipped, not made.
  std::int64_t first = 0;
  double base = minY + step / 2;
  double lastY = maxY - kSpanEpsilon, loX = -INFINITY, hiX = INFINITY;
  if (within != nullptr) {
    // Rows and spans reaching up to four steps outside the box are still made, so the caller has
    // to clip the result if it wants the box exactly.
    const double margin = 4 * step;
    const double from = within->MinY - margin;
    if (from > minY) {
      // Skips whole steps, so the rows stay where they would be without a box. With minY -100,
      // step 0.5 and a box starting at 0, from is -2, first is 196 and the first row lies at
      // -1.75. The cap keeps the conversion within 64 bits.
      first = static_cast<std::int64_t>(std::min((from - minY) / step, 9e18));
      // A shape reaching so far that its grid cannot be told apart at the box (its rows there
      // would all round to one) is given a grid starting at the box.
      if (!(std::abs(base + static_cast<double>(first) * step - from) <= 2 * step)) {
        base = from;
        first = 0;
      }
    }
    lastY = std::min(lastY, within->MaxY + margin);
    loX = within->MinX - margin;
    hiX = within->MaxX + margin;
  }
  double lastRow = -INFINITY;
  for (std::int64_t k = first;; ++k) {
    const double y = base + static_cast<double>(k) * step;
    // A row that does not move on from the last (coordinates too large to step through) ends them.
    if (!(y < lastY) || !(y > lastRow)) break;
    lastRow = y;
    while (next < edges.size() && edges[next].Lo <= y) active.push_back(&edges[next++]);
    std::erase_if(active, [y](const scanEdge* e) { return !(y < e->Hi); });
    xs.clear();
    for (const scanEdge* e : active) xs.push_back(e->crossingX(y));
    if (xs.size() < 2) continue;
    std::sort(xs.begin(), xs.end());
    hatchRow row{y, {}};
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      // A span that reaches into the widened box is kept at full length, not trimmed to it.
      if (xs[i + 1] < loX || xs[i] > hiX) continue;
      if (xs[i + 1] - xs[i] > kSpanEpsilon) row.Spans.push_back({xs[i], xs[i + 1]});
    }
    if (row.Spans.empty()) continue;
    // When the budget refuses a row, the rows made so far are returned without it, and nothing in
    // the result shows that it is short.
    if (budget != nullptr && !budget->take(row.Spans.size())) break;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Sorting first lets one pass do the merging, since a span can only touch the last one kept.
// {1,3}, {0,2} and {5,6} become {0,3} and {5,6}. The max matters when a span lies wholly inside
// the one before it.
std::vector<hatchSpan> normalizeHatchSpans(std::vector<hatchSpan> spans) {
  std::sort(spans.begin(), spans.end(), SpanLess);
  std::vector<hatchSpan> out;
  out.reserve(spans.size());
  for (const hatchSpan& s : spans) {
    if (!(s.X2 - s.X1 > kSpanEpsilon)) continue;
    if (!out.empty() && s.X1 <= out.back().X2 + kSpanEpsilon) {
      out.back().X2 = std::max(out.back().X2, s.X2);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// Takes d off both ends. A span no longer than 2 * d vanishes: {0,1} with d = 0.6 would run from
// 0.6 to 0.4.
std::vector<hatchSpan> insetHatchSpans(const std::vector<hatchSpan>& spans, double d) {
  std::vector<hatchSpan> out;
  out.reserve(spans.size());
  for (const hatchSpan& s : spans) {
    const hatchSpan t{s.X1 + d, s.X2 - d};
    if (t.X2 - t.X1 > kSpanEpsilon) out.push_back(t);
  }
  return normalizeHatchSpans(std::move(out));
}

// Both inputs must be ordered and disjoint, as normalizeHatchSpans leaves them. {0,10} with {2,4}
// and {8,12} gives {2,4} and {8,10}. The inner loop starts at first without moving it, because one
// span of b can overlap several of a.
std::vector<hatchSpan> intersectHatchSpanSets(const std::vector<hatchSpan>& a,
                                              const std::vector<hatchSpan>& b) {
  std::vector<hatchSpan> out;
  if (a.empty() || b.empty()) return out;
  std::size_t first = 0;  // both ordered: spans of b wholly left of a never come back
  for (const hatchSpan& s : a) {
    while (first < b.size() && b[first].X2 < s.X1 - kSpanEpsilon) ++first;
    for (std::size_t j = first; j < b.size() && b[j].X1 <= s.X2 + kSpanEpsilon; ++j) {
      if (b[j].X2 < s.X1 - kSpanEpsilon) continue;
      const double lo = std::max(s.X1, b[j].X1), hi = std::min(s.X2, b[j].X2);
      if (hi - lo > kSpanEpsilon) out.push_back({lo, hi});
    }
  }
  return normalizeHatchSpans(std::move(out));
}

// Only b has to be ordered. Taking {2,4} and {8,12} from {0,10} leaves {0,2} and {4,8}.
std::vector<hatchSpan> subtractHatchSpans(const std::vector<hatchSpan>& a,
                                          const std::vector<hatchSpan>& b) {
  if (a.empty()) return {};
  if (b.empty()) return normalizeHatchSpans(a);
  std::vector<hatchSpan> out;
  for (const hatchSpan& s : a) {
    // Left end of what is still uncovered in s. Each span of b emits the piece before it and
    // pushes the cursor past itself; what remains after the loop is the tail.
    double cursor = s.X1;
    std::size_t j = 0;
    while (j < b.size() && b[j].X2 < cursor - kSpanEpsilon) ++j;
    for (; j < b.size() && b[j].X1 <= s.X2 + kSpanEpsilon; ++j) {
      if (b[j].X1 > cursor + kSpanEpsilon) out.push_back({cursor, std::min(b[j].X1, s.X2)});
      cursor = std::max(cursor, b[j].X2);
      if (cursor >= s.X2 - kSpanEpsilon) break;
    }
    if (s.X2 - cursor > kSpanEpsilon) out.push_back({cursor, s.X2});
  }
  return normalizeHatchSpans(std::move(out));
}

std::vector<hatchRow> subtractHatchRows(const std::vector<hatchRow>& a,
                                        const std::vector<hatchRow>& b) {
  std::vector<hatchRow> out;
  if (a.empty()) return out;
  if (b.empty()) {
    for (const hatchRow& r : a) {
      if (!r.Spans.empty()) out.push_back(r);
    }
    return out;
  }
  // Rows are matched by Y written with six decimals, so 0.3 and 0.30000000000000004, the same
  // height reached by different sums, still meet.
  auto key = [](double y) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", y);
    return std::string(buf);
  };
  std::unordered_map<std::string, std::vector<hatchSpan>> filed;
  for (const hatchRow& r : b) filed[key(r.Y)] = normalizeHatchSpans(r.Spans);
  for (const hatchRow& r : a) {
    auto it = filed.find(key(r.Y));
    if (it == filed.end() || it->second.empty()) {
      if (!r.Spans.empty()) out.push_back(r);
      continue;
    }
    hatchRow kept{r.Y, subtractHatchSpans(r.Spans, it->second)};
    if (!kept.Spans.empty()) out.push_back(std::move(kept));
  }
  return out;
}

// Shrinks the filled area by d at both span ends and by one row above and below: a row keeps only
// what its neighbours in the list also cover. Three rows of {0,10} with d = 1 leave the middle one
// as {1,9}. The first and last rows always go, so fewer than three rows leave nothing.
std::vector<hatchRow> erodeHatchRows(const std::vector<hatchRow>& rows, double d) {
  std::vector<hatchRow> out;
  if (rows.size() < 3 || !(d > 0)) return out;
  for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
    auto spans = intersectHatchSpanSets(insetHatchSpans(rows[i].Spans, d), rows[i - 1].Spans);
    spans = intersectHatchSpanSets(spans, rows[i + 1].Spans);
    if (!spans.empty()) out.push_back({rows[i].Y, std::move(spans)});
  }
  return out;
}

// A group needs one contour of three points to be shown, and then all its contours are copied. The
// settings are the same for each group, with both powers on the 0 to 10000 scale.
std::vector<PreviewFillGroup> buildPreviewFillGroups(const std::vector<MappedGroup>& groups,
                                                     bool edgePass, int edgePasses,
                                                     double hatchPowerS, double edgePowerS) {
  std::vector<PreviewFillGroup> out;
  for (const MappedGroup& g : groups) {
    const bool usable =
        std::any_of(g.begin(), g.end(), [](const svgContour& c) { return c.Points.size() > 2; });
    if (!usable) continue;
    PreviewFillGroup pg;
    for (const svgContour& c : g) {
      PreviewContour pc;
      pc.Points.reserve(c.Points.size());
      for (const svgPoint& p : c.Points) pc.Points.push_back({p.X, p.Y});
      pg.Contours.push_back(std::move(pc));
    }
    pg.PowerS = hatchPowerS;
    pg.EdgePass = edgePass;
    pg.EdgePowerS = edgePowerS;
    pg.EdgePassCount = edgePasses;
    out.push_back(std::move(pg));
  }
  return out;
}

platform::Result<TrueVectorFillJob> buildTrueVectorFillJobWithStringSettings(
    std::string_view svg, const IntSettingsMap& ints, const StringSettingsMap& strings,
    double widthMM, double heightMM, double offsetX, double offsetY) {
  auto doc = openSVGDocument(svg);
  if (!doc.ok()) return doc.error();
  // Refers into doc, which has to stay alive and unmoved while vp is in use.
  const svgViewport& vp = doc->Viewport;

  std::vector<svgFillGroup> groups;
  if (auto s = collectSVGFillContours(doc->Root, groups, Affine::Identity(), doc->Tolerance);
      !s.ok()) {
    return s.error();
  }
  if (groups.empty()) return platform::MakeError(std::string(kNoContours));

  const std::int64_t* feedV = Find(ints, "cutFeedRate");
  const std::int64_t feed = (feedV == nullptr || *feedV < 1) ? 5000 : *feedV;
  const std::int64_t percent = laserPowerPercent(ints);
  const TrueVectorEdgeSettings edge = resolveTrueVectorEdgeSettings(ints, feed, percent);

  std::vector<svgWindows> windows;
  // Width and height are scaled separately, so the drawing is stretched to fill the object: 200
  // units across 100 mm make 0.5 mm per unit, whatever the height gives.
  const auto mapped = mapFillGroupsToMachineSpace(groups, vp.MinX, vp.MinY,
                                                  widthMM / vp.Width, heightMM / vp.Height,
                                                  heightMM, offsetX, offsetY, &windows);
  if (mapped.empty()) return platform::MakeError(std::string(kNoContours));

  const double step = std::clamp(computeTrueVectorFillLineStepMM(ints), kMinimum, 5.0);
  std::string_view strategy = kStrategySmartGrouped;
  if (auto it = strings.find("vectorFillStrategy"); it != strings.end()) {
    // After trimming and lower-casing, the four old names select row scanning. Anything else, a
    // misspelt name included, keeps the grouped strategy.
    const std::string s = ToLowerAscii(TrimSpaceView(it->second));
    if (s == "row" || s == "scan" || s == "legacy" || s == kStrategyRowScanLegacy) {
      strategy = kStrategyRowScanLegacy;
    }
  }
  const double powerS = static_cast<double>(percent) * 10000.0 / 100.0;

  // Rows are bounded before any is made: a mistyped number can stretch a drawing over
  // kilometres, and its fill would take minutes and gigabytes. Only the rows within the
  // object's box count: nothing outside it burns.
  const ClipBox box{offsetX, offsetY, offsetX + widthMM, offsetY + heightMM};
  // Kept as a double so that a huge drawing gives a large number and not an overflow. Groups add
  // up even where they overlap: two of 50 mm at a step of 0.1 mm count as 1000 rows.
  double rows = 0;
  for (const MappedGroup& g : mapped) {
    double lo = INFINITY, hi = -INFINITY;
    for (const svgContour& c : g) {
      for (const svgPoint& q : c.Points) lo = std::min(lo, q.Y), hi = std::max(hi, q.Y);
    }
    lo = std::max(lo, box.MinY), hi = std::min(hi, box.MaxY);
    if (hi > lo) rows += (hi - lo) / step;
  }
  // Written as a negated comparison so that a NaN count is refused as well.
  if (!(rows <= static_cast<double>(kMaxHatchRows))) {
    return platform::MakeError(fmt::format(
        "vector fill needs more than {} hatch rows (the drawing is {:.0f} mm tall at a line step "
        "of {} mm); check the drawing's size and numbers",
        kMaxHatchRows, rows * step, step));
  }

  auto segments = buildTrueVectorFillSegmentsForGroups(mapped, feed, strategy, edge.Enabled,
                                                       edge.FeedRate, edge.Passes, step, powerS,
                                                       edge.PowerS, &windows, &box);
  if (!segments.ok()) return segments.error();
  TrueVectorFillJob job;
  // The view box is the drawing's window: rows and edges outside it are not burned.
  job.Segments = clipBurnsToBox(std::move(*segments), box);
  // Clipping can remove everything, as when the shapes lie wholly outside the view box, and that
  // is reported like a drawing without contours.
  if (job.Segments.empty()) return platform::MakeError(std::string(kNoContours));
  // The preview is made from the mapped contours, which are not clipped to the box as the burns
  // are.
  job.PreviewGroups =
      buildPreviewFillGroups(mapped, edge.Enabled, edge.Passes, powerS, edge.PowerS);
  job.Notes = unappliedDrawingNotes(svg, doc->Root, true);
  return job;
}

}  // namespace quorvel::gcode::v2
