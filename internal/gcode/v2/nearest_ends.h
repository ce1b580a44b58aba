// Nearest-point searches shared by the outline optimiser and the hatch run ordering: the
// candidate order of every search and a k-d tree over the points of items, taken out and put
// back an item at a time.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/gcode/v2/arcfit.h"

namespace quorvel::gcode::v2::nearest {

// Candidate order shared by the reference scans and the indexes: nearer first, then the
// earlier item, then the preferred end of that item.
struct Candidate {
  double d2 = std::numeric_limits<double>::infinity();
  std::uint32_t item = std::numeric_limits<std::uint32_t>::max();
  std::uint8_t rank = 2;  // 0 for the end scanned first, 1 for the other
  bool found = false;

  bool Better(double od2, std::uint32_t oitem, std::uint8_t orank) const {
    if (!found) return true;
    return std::tie(od2, oitem, orank) < std::tie(d2, item, rank);
  }
  void Offer(double od2, std::uint32_t oitem, std::uint8_t orank) {
    if (Better(od2, oitem, orank)) *this = {od2, oitem, orank, true};
  }
};

// Nearest-neighbour index over points that belong to items (runs to be ordered nearest-first):
// a k-d tree in which an item's points are taken out, or put back, together. Ties go as
// Candidate orders them, as a scan in item order would.
class PointKdTree {
 public:
  struct Entry {
    Point p;
    std::uint32_t item;
    std::uint8_t rank;
  };

  // Every item is in the index from the start when `present`, else none is until Insert.
  PointKdTree(const std::vector<Entry>& entries, std::uint32_t item_count, bool present = true) {
    pts_.reserve(entries.size());
    for (const Entry& e : entries) pts_.push_back({e.p.X, e.p.Y, e.item, e.rank});
    leaf_of_.assign(pts_.size(), 0);
    if (!pts_.empty()) {
      SortAlongCurve();
      nodes_.reserve(2 * (pts_.size() / kLeafSize) + 2);
      Build(0, static_cast<std::uint32_t>(pts_.size()), kNone);
      std::vector<std::uint32_t>().swap(codes_);
    }
    // The positions of each item's points, grouped by item.
    first_.assign(static_cast<std::size_t>(item_count) + 1, 0);
    for (const P& q : pts_) ++first_[q.item + 1];
    for (std::size_t i = 1; i < first_.size(); ++i) first_[i] += first_[i - 1];
    pos_.assign(pts_.size(), 0);
    std::vector<std::uint32_t> fill(first_.begin(), first_.end() - 1);
    for (std::uint32_t k = 0; k < pts_.size(); ++k) pos_[fill[pts_[k].item]++] = k;
    dead_.assign(pts_.size(), present ? 0 : 1);
    if (!present) {
      for (Node& n : nodes_) n.alive = 0;
    }
  }

  void Remove(std::uint32_t item) { Set(item, true); }
  void Insert(std::uint32_t item) { Set(item, false); }

  Candidate Nearest(double px, double py) const {
    Candidate best;
    if (nodes_.empty()) return best;
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
      const Node& n = nodes_[stack.back()];
      stack.pop_back();
      if (n.alive == 0 || (best.found && BoxDist2(n, px, py) > best.d2)) continue;
      if (n.left == kNone) {
        for (std::uint32_t k = n.lo; k < n.hi; ++k) {
          if (dead_[k]) continue;
          const P& p = pts_[k];
          best.Offer(Dist2(px, py, p.x, p.y), p.item, p.rank);
        }
        continue;
      }
      const double dl = BoxDist2(nodes_[n.left], px, py), dr = BoxDist2(nodes_[n.right], px, py);
      // Visit the nearer child first: push it last.
      if (dl <= dr) {
        stack.push_back(n.right);
        stack.push_back(n.left);
      } else {
        stack.push_back(n.left);
        stack.push_back(n.right);
      }
    }
    return best;
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint32_t kLeafSize = 8;
  struct P {
    double x, y;
    std::uint32_t item;
    std::uint8_t rank;
  };
  struct Node {
    double minx, miny, maxx, maxy;
    std::uint32_t lo, hi, left, right, parent, alive;
  };

  static double Dist2(double ax, double ay, double bx, double by) {
    const double dx = ax - bx, dy = ay - by;
    return dx * dx + dy * dy;
  }
  static double BoxDist2(const Node& n, double px, double py) {
    const double dx = px < n.minx ? n.minx - px : (px > n.maxx ? px - n.maxx : 0);
    const double dy = py < n.miny ? n.miny - py : (py > n.maxy ? py - n.maxy : 0);
    return dx * dx + dy * dy;
  }

  // The tree is built over the points in the order of a Z curve (a radix sort, linear in the
  // points), each node split where its points leave one half of its square for the other, as
  // a quadtree splits: no median selection per level, whose comparisons the processor cannot
  // predict and which dominated the build of a million points. The searches are exact
  // whatever the tree's shape.
  void SortAlongCurve() {
    const std::size_t n = pts_.size();
    codes_.assign(n, 0);
    if (n <= kLeafSize) return;
    double minx = std::numeric_limits<double>::infinity(), miny = minx, maxx = -minx, maxy = -minx;
    for (const P& q : pts_) {
      if (std::isfinite(q.x)) minx = std::min(minx, q.x), maxx = std::max(maxx, q.x);
      if (std::isfinite(q.y)) miny = std::min(miny, q.y), maxy = std::max(maxy, q.y);
    }
    // One scale for both axes, so that the curve's squares are squares.
    const double span = std::max(maxx - minx, maxy - miny);
    auto cell = [&](double v, double lo) -> std::uint32_t {
      if (!(span > 0) || !std::isfinite(v)) return 0;
      const double t = (v - lo) / span * 65535.0;
      return t <= 0 ? 0u : (t >= 65535.0 ? 65535u : static_cast<std::uint32_t>(t));
    };
    auto spread = [](std::uint32_t v) {  // the 16 bits of v at the even bit positions
      v = (v | (v << 8)) & 0x00FF00FFu;
      v = (v | (v << 4)) & 0x0F0F0F0Fu;
      v = (v | (v << 2)) & 0x33333333u;
      v = (v | (v << 1)) & 0x55555555u;
      return v;
    };
    std::vector<std::uint32_t> key(n), order(n), next(n);
    for (std::size_t k = 0; k < n; ++k) {
      key[k] = spread(cell(pts_[k].x, minx)) | (spread(cell(pts_[k].y, miny)) << 1);
      order[k] = static_cast<std::uint32_t>(k);
    }
    std::vector<std::uint32_t> count(65537);
    for (const int shift : {0, 16}) {  // two stable counting passes of 16 bits
      std::fill(count.begin(), count.end(), 0u);
      for (std::size_t k = 0; k < n; ++k) ++count[((key[order[k]] >> shift) & 0xFFFFu) + 1];
      for (std::size_t b = 1; b < count.size(); ++b) count[b] += count[b - 1];
      for (std::size_t k = 0; k < n; ++k) next[count[(key[order[k]] >> shift) & 0xFFFFu]++] = order[k];
      order.swap(next);
    }
    std::vector<P> sorted;
    sorted.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      sorted.push_back(pts_[order[k]]);
      codes_[k] = key[order[k]];
    }
    pts_.swap(sorted);
  }

  std::uint32_t Build(std::uint32_t lo, std::uint32_t hi, std::uint32_t parent) {
    const std::uint32_t id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(Node{pts_[lo].x, pts_[lo].y, pts_[lo].x, pts_[lo].y, lo, hi, kNone, kNone, parent, hi - lo});
    if (hi - lo <= kLeafSize) {
      Node& n = nodes_[id];
      for (std::uint32_t k = lo; k < hi; ++k) {
        n.minx = std::min(n.minx, pts_[k].x), n.maxx = std::max(n.maxx, pts_[k].x);
        n.miny = std::min(n.miny, pts_[k].y), n.maxy = std::max(n.maxy, pts_[k].y);
        leaf_of_[k] = id;
      }
      return id;
    }
    // Where the highest bit in which the range's codes differ turns on; points of one code
    // are split by count.
    std::uint32_t mid = lo + (hi - lo) / 2;
    const std::uint32_t diff = codes_[lo] ^ codes_[hi - 1];
    if (diff != 0) {
      const std::uint32_t bit = 1u << (31 - __builtin_clz(diff));
      mid = static_cast<std::uint32_t>(
          std::partition_point(codes_.begin() + lo, codes_.begin() + hi,
                               [bit](std::uint32_t c) { return (c & bit) == 0; }) -
          codes_.begin());
    }
    const std::uint32_t l = Build(lo, mid, id);
    const std::uint32_t r = Build(mid, hi, id);
    Node& n = nodes_[id];
    const Node &a = nodes_[l], &b = nodes_[r];
    n.minx = std::min(a.minx, b.minx), n.maxx = std::max(a.maxx, b.maxx);
    n.miny = std::min(a.miny, b.miny), n.maxy = std::max(a.maxy, b.maxy);
    n.left = l;
    n.right = r;
    return id;
  }

  void Set(std::uint32_t item, bool dead) {
    for (std::uint32_t i = first_[item]; i < first_[item + 1]; ++i) {
      const std::uint32_t pos = pos_[i];
      if (dead_[pos] == (dead ? 1 : 0)) continue;
      dead_[pos] = dead ? 1 : 0;
      for (std::uint32_t n = leaf_of_[pos]; n != kNone; n = nodes_[n].parent) {
        nodes_[n].alive += dead ? -1u : 1u;
      }
    }
  }

  std::vector<P> pts_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> leaf_of_;
  std::vector<std::uint32_t> first_, pos_;  // item i's points: pos_[first_[i] .. first_[i+1])
  std::vector<std::uint8_t> dead_;
  std::vector<std::uint32_t> codes_;  // the Z-curve code of each point while the tree is built
};

// The two ends of each item: its start (rank 0) and its end (rank 1).
inline std::vector<PointKdTree::Entry> EndEntries(const std::vector<std::pair<Point, Point>>& items) {
  std::vector<PointKdTree::Entry> out;
  out.reserve(items.size() * 2);
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    out.push_back({items[i].first, i, 0});
    out.push_back({items[i].second, i, 1});
  }
  return out;
}

class EndKdTree : public PointKdTree {
 public:
  explicit EndKdTree(const std::vector<std::pair<Point, Point>>& items)
      : PointKdTree(EndEntries(items), static_cast<std::uint32_t>(items.size())) {}
};

}  // namespace quorvel::gcode::v2::nearest
