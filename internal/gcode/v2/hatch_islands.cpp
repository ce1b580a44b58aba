// Islands of touching hatch spans, the serpentine and smart run strategies and the
// nearest-first ordering of runs.
#include <algorithm>
#include <cmath>
#include <limits>
#include <iterator>
#include <numeric>

#include "internal/gcode/v2/clip.h"
#include "internal/gcode/v2/hatch.h"
#include "internal/gcode/v2/nearest_ends.h"

#include <fmt/format.h>

namespace quorvel::gcode::v2 {

namespace {

// Slack for geometry: spans this close count as touching, and window clipping is given the same
// tolerance.
constexpr double kEps = 1e-6;
// Coordinates closer than this are equal when sorting, so rounding noise falls through to the next
// sort key. It is finer than kEps, because it settles order and not contact.
constexpr double kSame = 1e-9;

// Both ends are inclusive: [0, 5] and [5, 9] overlap, so shapes meeting at a point join one
// island. Expects X1 <= X2 in both spans.
bool Overlap(const hatchSpan& a, const hatchSpan& b) {
  return a.X1 <= b.X2 + kEps && b.X1 <= a.X2 + kEps;
}

// The order of x1 and x2 is the burn direction: passing the larger first burns right to left.
Segment Line(double x1, double x2, double y, std::int64_t feed, std::string_view role,
             double powerS) {
  return MakeEngrave(x1, y, x2, y, powerS, feed, role);
}

// Spans numbered row after row: the first span of row r is number base[r]; base.back() counts
// them all.
std::vector<int> rowSpanBases(const std::vector<hatchRow>& rows) {
  // Rows holding 2, 0 and 3 spans give {0, 2, 2, 5}. The extra entry keeps base.back() valid, as
  // 0, when there are no rows.
  std::vector<int> base(rows.size() + 1, 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    base[r + 1] = base[r] + static_cast<int>(rows[r].Spans.size());
  }
  return base;
}

// Calls touch(u, v) with the numbers of every pair of overlapping spans in adjacent rows, u in
// the lower row; pairs come row by row, then left to right.
template <typename Touch>
void forEachTouchingSpanPair(const std::vector<hatchRow>& rows, const std::vector<int>& base,
                             Touch&& touch) {
  // Adjacent means consecutive in the list; Y is not compared, and an empty row in between
  // separates its neighbours. Writing r + 1 < size() keeps an empty list from wrapping the
  // unsigned count.
  for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
    const auto& a = rows[r].Spans;
    const auto& b = rows[r + 1].Spans;
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (std::size_t j = 0; j < b.size(); ++j) {
        if (Overlap(a[i], b[j])) {
          touch(base[r] + static_cast<int>(i), base[r + 1] + static_cast<int>(j));
        }
      }
    }
  }
}

// Disjoint sets over span numbers 0..n-1. Joining by rank and compressing paths keep the trees
// shallow, and find loops instead of recursing, so tall islands cannot exhaust the stack.
class intUnionFind {
 public:
  explicit intUnionFind(std::size_t n) : parent_(n), rank_(n, 0) {
    std::iota(parent_.begin(), parent_.end(), 0);
  }
  int find(int x) {
    int root = x;
    while (parent_[root] != root) root = parent_[root];
    // Second walk over the same path: each number is hung directly under the root, so later
    // lookups take one hop.
    while (parent_[x] != root) {
      const int next = parent_[x];
      parent_[x] = root;
      x = next;
    }
    return root;
  }
  void unite(int a, int b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    // The shallower tree goes under the deeper one, so depth grows only when both ranks are equal.
    if (rank_[a] < rank_[b]) std::swap(a, b);
    parent_[b] = a;
    if (rank_[a] == rank_[b]) ++rank_[a];
  }

 private:
  std::vector<int> parent_;
  std::vector<int> rank_;
};

double Sq(double x) { return x * x; }

}  // namespace

// Spans belong together when a chain of touching pairs links them, even indirectly: the two legs
// of a U share an island through the row where they meet. An island row may therefore hold several
// spans with gaps between them.
std::vector<hatchIsland> splitRowsIntoHatchIslands(const std::vector<hatchRow>& rows) {
  const std::vector<int> base = rowSpanBases(rows);
  intUnionFind uf(static_cast<std::size_t>(base.back()));
  forEachTouchingSpanPair(rows, base, [&uf](int u, int v) { uf.unite(u, v); });
  // Islands appear in the order of their first span; each collects its spans row by row.
  std::vector<int> islandOf(static_cast<std::size_t>(base.back()), -1);
  std::vector<hatchIsland> islands;
  std::vector<std::size_t> lastRow;  // input row index of each island's last row
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < rows[r].Spans.size(); ++i) {
      const int root = uf.find(base[r] + static_cast<int>(i));
      // Only the entries of set roots are used. The reference lets the assignment below register
      // the new island for every later span with the same root.
      int& id = islandOf[static_cast<std::size_t>(root)];
      if (id < 0) {
        id = static_cast<int>(islands.size());
        islands.emplace_back();
        // rows.size() is no valid row index, so the island's first span always opens a row below.
        lastRow.push_back(rows.size());
      }
      hatchIsland& isl = islands[static_cast<std::size_t>(id)];
      // One output row per input row, opened only when a span needs it, so islands never contain
      // empty rows. The sort below relies on that when it takes front() of the rows and spans.
      if (lastRow[static_cast<std::size_t>(id)] != r) {
        isl.Rows.push_back({rows[r].Y, {}});
        lastRow[static_cast<std::size_t>(id)] = r;
      }
      isl.Rows.back().Spans.push_back(rows[r].Spans[i]);
    }
  }
  for (hatchIsland& isl : islands) {
    for (hatchRow& row : isl.Rows) {
      std::stable_sort(row.Spans.begin(), row.Spans.end(),
                       [](const hatchSpan& a, const hatchSpan& b) {
                         if (std::abs(a.X1 - b.X1) > kSame) return a.X1 < b.X1;
                         return a.X2 < b.X2;
                       });
    }
  }
  std::stable_sort(islands.begin(), islands.end(), [](const hatchIsland& a, const hatchIsland& b) {
    const double ya = a.Rows.front().Y, yb = b.Rows.front().Y;
    if (std::abs(ya - yb) > kSame) return ya < yb;
    return a.Rows.front().Spans.front().X1 < b.Rows.front().Spans.front().X1;
  });
  return islands;
}

// Serpentine over all rows of an island: each row runs opposite to the one before, gaps included.
// Rows {[0, 4], [6, 9]} and {[1, 8]} burn 0 to 4, 6 to 9, then 8 to 1.
std::vector<Segment> buildSegmentsForHatchIslandLegacy(const std::vector<hatchRow>& rows,
                                                       std::int64_t feed, std::string_view role,
                                                       double powerS) {
  std::vector<Segment> out;
  bool leftToRight = true;
  for (const hatchRow& row : rows) {
    // A skipped row leaves the direction alone, so burned rows still alternate.
    if (row.Spans.empty()) continue;
    if (leftToRight) {
      for (const hatchSpan& s : row.Spans) out.push_back(Line(s.X1, s.X2, row.Y, feed, role, powerS));
    } else {
      // Going left, both the span order and each span's ends are reversed; reversing just one
      // would make the head jump back within the row.
      for (auto s = row.Spans.rbegin(); s != row.Spans.rend(); ++s) {
        out.push_back(Line(s->X2, s->X1, row.Y, feed, role, powerS));
      }
    }
    leftToRight = !leftToRight;
  }
  return out;
}

// Turns spans into a graph whose edges join touching spans of adjacent rows. A node's ID, its
// place in the list and its number from rowSpanBases are the same value, which lets the pair
// callback index nodes directly.
std::vector<hatchSpanNode> buildHatchSpanNodes(const std::vector<hatchRow>& rows) {
  std::vector<hatchSpanNode> nodes;
  const std::vector<int> base = rowSpanBases(rows);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < rows[r].Spans.size(); ++i) {
      hatchSpanNode n;
      n.ID = static_cast<int>(nodes.size());
      n.RowIndex = static_cast<int>(r);
      n.SpanIndex = static_cast<int>(i);
      n.Y = rows[r].Y;
      n.X1 = rows[r].Spans[i].X1;
      n.X2 = rows[r].Spans[i].X2;
      nodes.push_back(std::move(n));
    }
  }
  // Links go both ways so a walk can move up or down. Since pairs come row by row, a node lists
  // neighbours in the previous row before those in the next.
  forEachTouchingSpanPair(rows, base, [&nodes](int u, int v) {
    nodes[static_cast<std::size_t>(u)].Neighbors.push_back(v);
    nodes[static_cast<std::size_t>(v)].Neighbors.push_back(u);
  });
  return nodes;
}

// Longest jump allowed between consecutive spans of a run, scaled to the island's smaller side.
// With step 0.1, a 100 x 40 island gives 0.22 * 40 = 8.8, a 300 x 200 one is capped from 44 to 35,
// and a 5 x 3 one is raised from 0.66 to 2.
double computeLocalContinuationThreshold(const std::vector<hatchSpanNode>& nodes, double step) {
  if (nodes.empty()) return std::max(2.0, 6 * step);
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (const hatchSpanNode& n : nodes) {
    minX = std::min(minX, n.X1);
    maxX = std::max(maxX, n.X2);
    minY = std::min(minY, n.Y);
    maxY = std::max(maxY, n.Y);
  }
  const double w = std::max(0.0, maxX - minX), h = std::max(0.0, maxY - minY);
  // An island of one row has no height; m then falls back to step and the lower bound below
  // decides.
  const double m = std::max(step, std::min(w, h));
  // The floor stays below the cap for any positive step, as 2 < 35 and 6 steps < 18 steps, so the
  // two cannot conflict.
  return std::min(std::max({0.22 * m, 2.0, 6 * step}), std::max(35.0, 18 * step));
}

// Full scan by Y, then X1, then X2, independent of list order. Complete ties keep the earlier
// node; -1 means all are visited.
int firstUnvisitedHatchNode(const std::vector<hatchSpanNode>& nodes) {
  int best = -1;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const hatchSpanNode& n = nodes[i];
    if (n.Visited) continue;
    if (best < 0) {
      best = static_cast<int>(i);
      continue;
    }
    const hatchSpanNode& b = nodes[static_cast<std::size_t>(best)];
    if (std::abs(n.Y - b.Y) > kSame) {
      if (n.Y < b.Y) best = static_cast<int>(i);
    } else if (std::abs(n.X1 - b.X1) > kSame) {
      if (n.X1 < b.X1) best = static_cast<int>(i);
    } else if (std::abs(n.X2 - b.X2) > kSame && n.X2 < b.X2) {
      best = static_cast<int>(i);
    }
  }
  return best;
}

// True burns the seed from X1 to X2. Each possible exit is scored by its distance to the nearest
// end of an unvisited neighbour. For seed [0, 10] and neighbour [0, 4] one row up at 0.1, leaving
// right costs 36.01 and leaving left 0.01, so the result is false.
bool chooseSeedOrientation(const std::vector<hatchSpanNode>& nodes, int index) {
  const hatchSpanNode& n = nodes[static_cast<std::size_t>(index)];
  auto cost = [&](double endX) {
    double best = INFINITY;
    for (int id : n.Neighbors) {
      const hatchSpanNode& o = nodes[static_cast<std::size_t>(id)];
      if (o.Visited) continue;
      // Squared distances suffice, as the costs are only compared with each other.
      const double dy = Sq(o.Y - n.Y);
      best = std::min({best, Sq(o.X1 - endX) + dy, Sq(o.X2 - endX) + dy});
    }
    return best;
  };
  const double forward = cost(n.X2);
  // Infinite cost means no unvisited neighbour, so direction does not matter here and left to
  // right is the default. Equal costs also give left to right.
  if (!std::isfinite(forward)) return true;
  return !(cost(n.X1) < forward);
}

// Picks the nearest end among unvisited touching spans; entering at X1 means burning forward, at
// X2 backward. Strict comparisons let the first listed neighbour, and its X1 end, win ties.
LocalNeighborChoice chooseLocalNeighbor(const std::vector<hatchSpanNode>& nodes, int index,
                                        double endX, double endY, double threshold) {
  LocalNeighborChoice best;
  double bestDist = INFINITY;
  for (int id : nodes[static_cast<std::size_t>(index)].Neighbors) {
    const hatchSpanNode& o = nodes[static_cast<std::size_t>(id)];
    if (o.Visited) continue;
    const double fwd = std::hypot(o.X1 - endX, o.Y - endY);
    const double back = std::hypot(o.X2 - endX, o.Y - endY);
    if (fwd < bestDist) {
      bestDist = fwd;
      best = {id, true, true};
    }
    if (back < bestDist) {
      bestDist = back;
      best = {id, false, true};
    }
  }
  // Checking the nearest candidate is enough, since the others are no closer. The default result
  // has Index -1, so callers must test Found first.
  if (!best.Found || !(bestDist <= threshold)) return {};
  return best;
}

// Greedy walk that never backtracks: it ends when no unvisited neighbour is within the threshold,
// and branches it passed by stay unvisited for later runs. Visited flags are changed in the
// caller's nodes, and the result holds at least one segment.
std::vector<Segment> walkSmartHatchRun(std::vector<hatchSpanNode>& nodes, int start,
                                       std::int64_t feed, std::string_view role,
                                       double threshold, double powerS) {
  std::vector<Segment> run;
  int cur = start;
  bool forward = chooseSeedOrientation(nodes, start);
  while (true) {
    hatchSpanNode& n = nodes[static_cast<std::size_t>(cur)];
    run.push_back(forward ? Line(n.X1, n.X2, n.Y, feed, role, powerS)
                          : Line(n.X2, n.X1, n.Y, feed, role, powerS));
    // Must be set before moving on: links are mutual, so the next span would otherwise lead
    // straight back here.
    n.Visited = true;
    const LocalNeighborChoice next =
        chooseLocalNeighbor(nodes, cur, run.back().EndX, run.back().EndY, threshold);
    if (!next.Found) break;
    cur = next.Index;
    forward = next.Forward;
  }
  return run;
}

std::vector<hatchRun> buildSmartHatchRunsForIsland(const std::vector<hatchRow>& rows,
                                                   std::int64_t feed, std::string_view role,
                                                   double step, double powerS) {
  std::vector<hatchRun> runs;
  std::vector<hatchSpanNode> nodes = buildHatchSpanNodes(rows);
  if (nodes.empty()) return runs;
  // Measured once over the whole island, so the limit does not shrink as spans are used up.
  const double threshold = computeLocalContinuationThreshold(nodes, step);
  // Nodes are listed by increasing Y and, within a row, increasing X1, so the first unvisited
  // node in list order is the lowest-leftmost one: a cursor that only moves forward finds it.
  std::size_t cursor = 0;
  while (true) {
    while (cursor < nodes.size() && nodes[cursor].Visited) ++cursor;
    if (cursor == nodes.size()) break;
    auto segs = walkSmartHatchRun(nodes, static_cast<int>(cursor), feed, role, threshold, powerS);
    // Guarantees the cursor advances, so the loop ends whatever the walk returned.
    nodes[cursor].Visited = true;
    if (!segs.empty()) runs.push_back(hatchRun{std::move(segs)});
  }
  return runs;
}

std::vector<hatchRun> buildHatchRunsFromRows(const std::vector<hatchRow>& rows,
                                             std::int64_t feed, std::string_view strategy,
                                             std::string_view role, double step, double powerS) {
  std::vector<hatchRun> runs;
  if (rows.empty()) return runs;
  // Only the exact legacy name selects the serpentine; every other value, an empty one included,
  // gets the smart walk.
  const bool legacy = strategy == kStrategyRowScanLegacy;
  // Splitting here also matters for rows that were already one island: carving edge passes off can
  // break them into separate pieces.
  for (const hatchIsland& isl : splitRowsIntoHatchIslands(rows)) {
    if (legacy) {
      auto segs = buildSegmentsForHatchIslandLegacy(isl.Rows, feed, role, powerS);
      if (!segs.empty()) runs.push_back(hatchRun{std::move(segs)});
    } else {
      for (hatchRun& r : buildSmartHatchRunsForIsland(isl.Rows, feed, role, step, powerS)) {
        runs.push_back(std::move(r));
      }
    }
  }
  return runs;
}

// Greedy tour from the origin: the run with the nearest end comes next, and may be entered from
// either end. Segments are moved out of the runs, hence the parameter by value.
std::vector<Segment> orderHatchRunsNearest(std::vector<hatchRun> runs) {
  std::vector<Segment> out;
  // Runs with segments, in list order: the tree's item numbers keep that order, so its tie
  // rule (nearer, then earlier run, then start before end) is the one of a plain scan.
  std::vector<std::size_t> live;
  std::vector<std::pair<Point, Point>> ends;
  std::size_t total = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& segs = runs[i].segments;
    // An empty run has no end points to offer, and live maps tree items back to the runs that
    // remain.
    if (segs.empty()) continue;
    live.push_back(i);
    ends.push_back({{segs.front().StartX, segs.front().StartY}, {segs.back().EndX, segs.back().EndY}});
    total += segs.size();
  }
  out.reserve(total);
  nearest::EndKdTree tree(ends);
  double cx = 0, cy = 0;
  for (std::size_t left = live.size(); left > 0; --left) {
    const nearest::Candidate c = tree.Nearest(cx, cy);
    tree.Remove(c.item);
    auto& segs = runs[live[c.item]].segments;
    // Rank 1 means the run's end was nearer than its start. It is burned backward by reversing
    // both the segment order and each segment: A-B, B-C becomes C-B, B-A.
    if (c.rank == 1) {
      for (auto s = segs.rbegin(); s != segs.rend(); ++s) {
        Segment r = std::move(*s);
        std::swap(r.StartX, r.EndX);
        std::swap(r.StartY, r.EndY);
        out.push_back(std::move(r));
      }
    } else {
      std::move(segs.begin(), segs.end(), std::back_inserter(out));
    }
    // The next search starts where the head stops, which after a reversed run is that run's
    // original start.
    cx = out.back().EndX;
    cy = out.back().EndY;
  }
  return out;
}

platform::Result<std::vector<Segment>> buildTrueVectorFillSegmentsForGroups(
    const std::vector<MappedGroup>& groups, std::int64_t hatchFeed, std::string_view strategy,
    bool edgeEnabled, std::int64_t edgeFeed, int edgePasses, double step, double hatchPowerS,
    double edgePowerS, const std::vector<svgWindows>* windows, const ClipBox* within) {
  // Written as !(step > 0) so a NaN step is caught too. The result is an empty success, not an
  // error.
  if (groups.empty() || !(step > 0)) return std::vector<Segment>{};
  std::vector<hatchRun> edgeRuns, hatchRuns;
  // append captures this by reference, so it must be set for each group before any of that group's
  // runs are appended.
  const ClipWindow* seen = nullptr;  // the windows of the group at hand
  auto append = [&seen](std::vector<hatchRun>& to, std::vector<hatchRun> from) {
    for (hatchRun& r : from) {
      if (seen != nullptr) {
        // Clipping comes after the runs are built, so windows do not influence islands or walking
        // order. Runs left with nothing are dropped.
        r.segments = clipBurnsToWindows(std::move(r.segments), seen, kEps);
        if (r.segments.empty()) continue;
      }
      to.push_back(std::move(r));
    }
  };
  // Checked as the rows are made, so a fill far past the bound is refused at once.
  hatchSpanBudget budget;
  const auto overBudget = [&] {
    return platform::MakeError(fmt::format(
        "vector fill needs more than {} hatch spans (line step {} mm); use a larger line step or "
        "fewer edge passes, or check the drawing's size",
        kMaxHatchSpans, step));
  };
  const auto spansOf = [](const std::vector<hatchRow>& rows) {
    std::size_t n = 0;
    for (const hatchRow& r : rows) n += r.Spans.size();
    return n;
  };
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const MappedGroup& g = groups[gi];
    // A group without an entry in windows is burned unclipped.
    seen = windows != nullptr && gi < windows->size() ? (*windows)[gi].get() : nullptr;
    // Edge passes erode from the rows' ends: rows that far beyond the box are still made.
    ClipBox near;
    if (within != nullptr) {
      // Each pass eats one step inward, so 5 passes at 0.1 need 0.5 more on every side; otherwise
      // a cut row end could be mistaken for the shape's outline.
      const double extra = (edgeEnabled ? edgePasses : 0) * step;
      near = ClipBox{within->MinX - extra, within->MinY - extra, within->MaxX + extra, within->MaxY + extra};
    }
    const std::vector<hatchRow> rows =
        buildHorizontalHatchRows(g, step, &budget, within != nullptr ? &near : nullptr);
    if (budget.exceeded) return overBudget();
    if (rows.empty()) continue;
    if (!edgeEnabled) {
      append(hatchRuns, buildHatchRunsFromRows(rows, hatchFeed, strategy, kRoleHatch, step,
                                               hatchPowerS));
      continue;
    }
    // With edges on, each island is peeled like an onion: a pass burns the ring between the
    // current shape and its eroded copy, then the copy becomes the shape. What remains after the
    // last pass is hatched.
    for (const hatchIsland& isl : splitRowsIntoHatchIslands(rows)) {
      std::vector<hatchRow> r = isl.Rows;
      // Thin islands can vanish before all passes are done; they then consist of edge burns alone.
      for (int pass = 0; pass < edgePasses && !r.empty(); ++pass) {
        std::vector<hatchRow> eroded = erodeHatchRows(r, step);
        std::vector<hatchRow> ring = subtractHatchRows(r, eroded);
        // The row's own spans are counted once; each pass's edge pieces come on top.
        if (!budget.take(spansOf(ring))) return overBudget();
        append(edgeRuns, buildHatchRunsFromRows(ring, edgeFeed, strategy, kRoleEdge, step,
                                                edgePowerS));
        r = std::move(eroded);
      }
      append(hatchRuns,
             buildHatchRunsFromRows(r, hatchFeed, strategy, kRoleHatch, step, hatchPowerS));
    }
  }
  // Edge and hatch runs of all groups are ordered separately, so every edge burn precedes the
  // first hatch burn.
  std::vector<Segment> out = orderHatchRunsNearest(std::move(edgeRuns));
  std::vector<Segment> hatch = orderHatchRunsNearest(std::move(hatchRuns));
  out.insert(out.end(), hatch.begin(), hatch.end());
  return out;
}

}  // namespace quorvel::gcode::v2
