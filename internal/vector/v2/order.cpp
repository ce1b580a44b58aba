#include "internal/vector/v2/order.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "internal/gcode/v2/nearest_ends.h"
#include "internal/vector/v2/geometry.h"

namespace quorvel::vector::v2 {

namespace {

namespace nearest = gcode::v2::nearest;

struct Box {
  double minx, miny, maxx, maxy;
};

bool Covers(const Box& a, const Box& b) {
  return a.minx <= b.minx && a.miny <= b.miny && a.maxx >= b.maxx && a.maxy >= b.maxy;
}

enum class Entry : std::uint8_t {
  kRing,   // one closed contour of straight burns: may start at any of its vertices
  kOpen,   // an open stroke of straight pieces: may be drawn from either end
  kFixed,  // everything else (a hatch, the pieces a kerf offset left, arcs): starts at its start
};

bool IsLine(const OperationSegment& s) { return s.motion != kArcCwWord && s.motion != kArcCcwWord; }

Entry EntryOf(const Operation& op) {
  const std::vector<OperationSegment>& s = op.segments;
  const bool lines = std::all_of(s.begin(), s.end(), [](const OperationSegment& x) { return IsLine(x); });
  if (!lines) return Entry::kFixed;
  if (op.kind == "stroke") return Entry::kOpen;
  if (s.size() < 2 || !pointsCoincide(s.back().end, s.front().start)) return Entry::kFixed;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i].kind != kEngraveWord) return Entry::kFixed;
    if (i > 0 && !pointsCoincide(s[i - 1].end, s[i].start)) return Entry::kFixed;
  }
  return Entry::kRing;
}

Box BoxOf(const Operation& op) {
  const Point& p0 = op.segments.front().start;
  Box b{p0.x, p0.y, p0.x, p0.y};
  for (const OperationSegment& s : op.segments) {
    b.minx = std::min({b.minx, s.start.x, s.end.x}), b.maxx = std::max({b.maxx, s.start.x, s.end.x});
    b.miny = std::min({b.miny, s.start.y, s.end.y}), b.maxy = std::max({b.maxy, s.start.y, s.end.y});
  }
  return b;
}

// Even-odd test of a point against a closed contour's vertices.
bool InsideRing(const std::vector<OperationSegment>& ring, const Point& q) {
  bool inside = false;
  for (const OperationSegment& e : ring) {
    const Point& a = e.start;
    const Point& b = e.end;
    if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// Precedence between the operations: how many each still waits for, and whom each releases.
struct Precedence {
  std::vector<std::uint32_t> waiting;
  std::vector<std::vector<std::uint32_t>> releases;

  void Add(std::uint32_t first, std::uint32_t then) {
    ++waiting[then];
    releases[first].push_back(then);
  }
};

// Operation j lies in operation i when i's box covers j's and, for a closed contour i, j's first
// point is inside it; a hatch or the pieces of an offset contour hold what their box covers. Open
// strokes hold nothing. A uniform grid over the holders' boxes finds the candidates.
void AddNesting(const std::vector<Operation>& ops, const std::vector<Entry>& entry, const std::vector<Box>& box,
                Precedence& out) {
  std::vector<std::uint32_t> holders;
  for (std::uint32_t i = 0; i < ops.size(); ++i) {
    if (entry[i] != Entry::kOpen) holders.push_back(i);
  }
  if (holders.empty() || ops.size() < 2) return;
  Box all = box[holders.front()];
  for (const std::uint32_t i : holders) {
    all = {std::min(all.minx, box[i].minx), std::min(all.miny, box[i].miny), std::max(all.maxx, box[i].maxx),
           std::max(all.maxy, box[i].maxy)};
  }
  const double w = all.maxx - all.minx, h = all.maxy - all.miny;
  const auto cell = [](double v, double lo, double span, std::size_t n) -> std::size_t {
    if (!(span > 0)) return 0;
    const double t = std::floor((v - lo) / span * static_cast<double>(n));
    return t <= 0 ? 0 : std::min(n - 1, static_cast<std::size_t>(std::min(t, 1e18)));
  };
  // About one cell a holder, fewer where large boxes would be listed in too many cells.
  const std::size_t m = holders.size();
  std::size_t g = std::clamp<std::size_t>(static_cast<std::size_t>(std::sqrt(static_cast<double>(m))), 1, 1024);
  for (;; g /= 2) {
    std::size_t cost = 0;
    for (const std::uint32_t i : holders) {
      const Box& b = box[i];
      cost += (cell(b.maxx, all.minx, w, g) - cell(b.minx, all.minx, w, g) + 1) *
              (cell(b.maxy, all.miny, h, g) - cell(b.miny, all.miny, h, g) + 1);
    }
    if (g == 1 || cost <= 16 * m + g * g) break;
  }
  std::vector<std::vector<std::uint32_t>> cells(g * g);
  for (const std::uint32_t i : holders) {
    const Box& b = box[i];
    for (std::size_t cy = cell(b.miny, all.miny, h, g); cy <= cell(b.maxy, all.miny, h, g); ++cy) {
      for (std::size_t cx = cell(b.minx, all.minx, w, g); cx <= cell(b.maxx, all.minx, w, g); ++cx) {
        cells[cy * g + cx].push_back(i);
      }
    }
  }
  for (std::uint32_t j = 0; j < ops.size(); ++j) {
    const Point& q = ops[j].segments.front().start;
    if (q.x < all.minx || q.x > all.maxx || q.y < all.miny || q.y > all.maxy) continue;
    for (const std::uint32_t i : cells[cell(q.y, all.miny, h, g) * g + cell(q.x, all.minx, w, g)]) {
      if (i == j || !Covers(box[i], box[j])) continue;
      if (entry[i] == Entry::kRing && !InsideRing(ops[i].segments, q)) continue;
      out.Add(std::min(i, j), std::max(i, j));
    }
  }
}

void ReverseOperation(Operation& op) {
  std::reverse(op.segments.begin(), op.segments.end());
  for (OperationSegment& s : op.segments) std::swap(s.start, s.end);
}

double Dist2(const Point& a, const Point& b) {
  const double dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// The contour turned to start at its vertex nearest to `at` (the first such vertex).
void RotateRing(Operation& op, const Point& at) {
  std::vector<OperationSegment>& s = op.segments;
  std::size_t best = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (Dist2(s[i].start, at) < Dist2(s[best].start, at)) best = i;
  }
  std::rotate(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(best), s.end());
}

}  // namespace

void orderOperations(std::vector<Operation>& operations, const OrderRules& rules) {
  std::vector<std::uint32_t> live;  // operations with something to cut; the rest keep their place at the end
  for (std::uint32_t i = 0; i < operations.size(); ++i) {
    if (!operations[i].segments.empty()) live.push_back(i);
  }
  if (live.size() < 2) return;
  std::vector<Operation> ops;
  ops.reserve(live.size());
  std::vector<std::uint32_t> slot(operations.size(), kNoLeader);  // index among `ops`
  for (std::uint32_t k = 0; k < live.size(); ++k) {
    slot[live[k]] = k;
    ops.push_back(std::move(operations[live[k]]));
  }
  const auto n = static_cast<std::uint32_t>(ops.size());
  std::vector<Entry> entry(n);
  std::vector<Box> box(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    entry[k] = EntryOf(ops[k]);
    box[k] = BoxOf(ops[k]);
  }

  Precedence before{std::vector<std::uint32_t>(n, 0), std::vector<std::vector<std::uint32_t>>(n)};
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t original = live[k];
    if (original >= rules.leaders.size() || rules.leaders[original] >= slot.size()) continue;
    const std::uint32_t leader = slot[rules.leaders[original]];
    if (leader != kNoLeader && leader < k) before.Add(leader, k);
  }
  if (rules.keepNesting) AddNesting(ops, entry, box, before);

  std::vector<nearest::PointKdTree::Entry> points;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::vector<OperationSegment>& s = ops[k].segments;
    switch (entry[k]) {
      case Entry::kRing:
        for (const OperationSegment& x : s) points.push_back({{x.start.x, x.start.y}, k, 0});
        break;
      case Entry::kOpen:
        points.push_back({{s.front().start.x, s.front().start.y}, k, 0});
        points.push_back({{s.back().end.x, s.back().end.y}, k, 1});
        break;
      case Entry::kFixed:
        points.push_back({{s.front().start.x, s.front().start.y}, k, 0});
        break;
    }
  }
  nearest::PointKdTree tree(points, n, false);
  std::vector<nearest::PointKdTree::Entry>().swap(points);
  for (std::uint32_t k = 0; k < n; ++k) {
    if (before.waiting[k] == 0) tree.Insert(k);
  }

  std::vector<Operation> ordered;
  ordered.reserve(operations.size());
  Point cur{0, 0};
  for (std::uint32_t left = n; left > 0; --left) {
    const nearest::Candidate c = tree.Nearest(cur.x, cur.y);
    const std::uint32_t k = c.item;
    tree.Remove(k);
    Operation& op = ops[k];
    if (entry[k] == Entry::kRing) RotateRing(op, cur);
    if (entry[k] == Entry::kOpen && c.rank == 1) ReverseOperation(op);
    cur = op.segments.back().end;
    ordered.push_back(std::move(op));
    for (const std::uint32_t j : before.releases[k]) {
      if (--before.waiting[j] == 0) tree.Insert(j);
    }
  }
  for (std::uint32_t i = 0; i < operations.size(); ++i) {
    if (slot[i] == kNoLeader) ordered.push_back(std::move(operations[i]));
  }
  operations = std::move(ordered);
}

}  // namespace quorvel::vector::v2
