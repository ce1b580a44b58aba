// Nearest-point searches shared by the outline optimiser and the hatch run ordering: the
// candidate order of every search and a k-d tree over the points of items, taken out and put
// back an item at a time.
#pragma once

#include <algorithm>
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
    if (!pts_.empty()) Build(0, static_cast<std::uint32_t>(pts_.size()), 0, kNone);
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

  std::uint32_t Build(std::uint32_t lo, std::uint32_t hi, int depth, std::uint32_t parent) {
    const std::uint32_t id = static_cast<std::uint32_t>(nodes_.size());
    Node n{pts_[lo].x, pts_[lo].y, pts_[lo].x, pts_[lo].y, lo, hi, kNone, kNone, parent, hi - lo};
    for (std::uint32_t k = lo; k < hi; ++k) {
      n.minx = std::min(n.minx, pts_[k].x), n.maxx = std::max(n.maxx, pts_[k].x);
      n.miny = std::min(n.miny, pts_[k].y), n.maxy = std::max(n.maxy, pts_[k].y);
    }
    nodes_.push_back(n);
    if (hi - lo <= kLeafSize || depth > 60) {
      for (std::uint32_t k = lo; k < hi; ++k) leaf_of_[k] = id;
      return id;
    }
    const bool by_x = (n.maxx - n.minx) >= (n.maxy - n.miny);
    const std::uint32_t mid = lo + (hi - lo) / 2;
    std::nth_element(pts_.begin() + lo, pts_.begin() + mid, pts_.begin() + hi,
                     [by_x](const P& a, const P& b) { return by_x ? a.x < b.x : a.y < b.y; });
    const std::uint32_t l = Build(lo, mid, depth + 1, id);
    const std::uint32_t r = Build(mid, hi, depth + 1, id);
    nodes_[id].left = l;
    nodes_[id].right = r;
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
