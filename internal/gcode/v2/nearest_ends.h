// Nearest-point searches shared by the outline optimiser and the hatch run ordering: the
// candidate order of every search and k-d trees over the points of items (single points, or the
// points of rings), taken out and put back an item at a time.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/gcode/hugepages.h"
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

// What the point and ring indexes below share: a tree over entries sorted along a Z curve, each
// entry belonging to an item, in which an item's entries are taken out, or put back, together.
class CurveTree {
 public:
  void Remove(std::uint32_t item) { Set(item, true); }
  void Insert(std::uint32_t item) { Set(item, false); }

 protected:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  struct Node {
    double minx, miny, maxx, maxy;
    std::uint32_t lo, hi, left, right, parent, alive;
  };

  static double Dist2(double ax, double ay, double bx, double by) {
    const double dx = ax - bx, dy = ay - by;
    return dx * dx + dy * dy;
  }
  // Never more than the distance to a point inside the box, whatever the rounding.
  template <typename Box>
  static double BoxDist2(const Box& n, double px, double py) {
    const double dx = px < n.minx ? n.minx - px : (px > n.maxx ? px - n.maxx : 0);
    const double dy = py < n.miny ? n.miny - py : (py > n.maxy ? py - n.maxy : 0);
    return dx * dx + dy * dy;
  }

  // Sorts v along a Z curve through xy(v[k]) (a radix sort, linear in the entries) and returns
  // the curve code of each entry in its new place. Each node of the tree is then split where its
  // entries leave one half of its square for the other, as a quadtree splits: no median
  // selection per level, whose comparisons the processor cannot predict and which dominated the
  // build of a million points. The searches are exact whatever the tree's shape.
  template <typename T, typename XY>
  static std::vector<std::uint32_t> SortAlongCurve(std::vector<T>& v, const XY& xy) {
    const std::size_t n = v.size();
    double minx = std::numeric_limits<double>::infinity(), miny = minx, maxx = -minx, maxy = -minx;
    for (const T& q : v) {
      const auto [x, y] = xy(q);
      if (std::isfinite(x)) minx = std::min(minx, x), maxx = std::max(maxx, x);
      if (std::isfinite(y)) miny = std::min(miny, y), maxy = std::max(maxy, y);
    }
    // One scale for both axes, so that the curve's squares are squares.
    const double span = std::max(maxx - minx, maxy - miny);
    auto cell = [&](double c, double lo) -> std::uint32_t {
      if (!(span > 0) || !std::isfinite(c)) return 0;
      const double t = (c - lo) / span * 65535.0;
      return t <= 0 ? 0u : (t >= 65535.0 ? 65535u : static_cast<std::uint32_t>(t));
    };
    auto spread = [](std::uint32_t c) {  // the 16 bits of c at the even bit positions
      c = (c | (c << 8)) & 0x00FF00FFu;
      c = (c | (c << 4)) & 0x0F0F0F0Fu;
      c = (c | (c << 2)) & 0x33333333u;
      c = (c | (c << 1)) & 0x55555555u;
      return c;
    };
    std::vector<std::uint32_t> key(n), order(n), next(n);
    for (std::size_t k = 0; k < n; ++k) {
      const auto [x, y] = xy(v[k]);
      key[k] = spread(cell(x, minx)) | (spread(cell(y, miny)) << 1);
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
    std::vector<T> sorted;
    sorted.reserve(n);
    std::vector<std::uint32_t> codes(n);
    for (std::size_t k = 0; k < n; ++k) {
      sorted.push_back(v[order[k]]);
      codes[k] = key[order[k]];
    }
    v.swap(sorted);
    return codes;
  }

  // The nodes over entries [lo, hi) with their curve codes; extend(node, k) widens a leaf's box
  // to entry k.
  template <typename Extend>
  std::uint32_t Build(const std::vector<std::uint32_t>& codes, std::uint32_t lo, std::uint32_t hi,
                      std::uint32_t parent, std::uint32_t leaf_size, const Extend& extend) {
    const std::uint32_t id = static_cast<std::uint32_t>(nodes_.size());
    constexpr double kInf = std::numeric_limits<double>::infinity();
    nodes_.push_back(Node{kInf, kInf, -kInf, -kInf, lo, hi, kNone, kNone, parent, hi - lo});
    if (hi - lo <= leaf_size) {
      for (std::uint32_t k = lo; k < hi; ++k) {
        extend(nodes_[id], k);
        leaf_of_[k] = id;
      }
      return id;
    }
    // Where the highest bit in which the range's codes differ turns on; entries of one code
    // are split by count.
    std::uint32_t mid = lo + (hi - lo) / 2;
    const std::uint32_t diff = codes[lo] ^ codes[hi - 1];
    if (diff != 0) {
      const std::uint32_t bit = 1u << (31 - __builtin_clz(diff));
      mid = static_cast<std::uint32_t>(
          std::partition_point(codes.begin() + lo, codes.begin() + hi,
                               [bit](std::uint32_t c) { return (c & bit) == 0; }) -
          codes.begin());
    }
    const std::uint32_t l = Build(codes, lo, mid, id, leaf_size, extend);
    const std::uint32_t r = Build(codes, mid, hi, id, leaf_size, extend);
    Node& n = nodes_[id];
    const Node &a = nodes_[l], &b = nodes_[r];
    n.minx = std::min(a.minx, b.minx), n.maxx = std::max(a.maxx, b.maxx);
    n.miny = std::min(a.miny, b.miny), n.maxy = std::max(a.maxy, b.maxy);
    n.left = l;
    n.right = r;
    return id;
  }

  // Builds the tree over `count` entries in curve order (codes as SortAlongCurve returned them,
  // or empty for a single leaf) and the positions of each item's entries.
  template <typename Extend, typename ItemOf>
  void Index(std::uint32_t count, const std::vector<std::uint32_t>& codes, std::uint32_t leaf_size,
             const Extend& extend, std::uint32_t item_count, const ItemOf& item_of, bool present) {
    leaf_of_.assign(count, 0);
    if (count > 0) {
      nodes_.reserve(2 * (count / leaf_size) + 2);
      Build(codes.empty() ? std::vector<std::uint32_t>(count, 0) : codes, 0, count, kNone, leaf_size, extend);
    }
    // The positions of each item's entries, grouped by item.
    first_.assign(static_cast<std::size_t>(item_count) + 1, 0);
    for (std::uint32_t k = 0; k < count; ++k) ++first_[item_of(k) + 1];
    for (std::size_t i = 1; i < first_.size(); ++i) first_[i] += first_[i - 1];
    pos_.assign(count, 0);
    std::vector<std::uint32_t> fill(first_.begin(), first_.end() - 1);
    for (std::uint32_t k = 0; k < count; ++k) pos_[fill[item_of(k)]++] = k;
    dead_.assign(count, present ? 0 : 1);
    if (!present) {
      for (Node& n : nodes_) n.alive = 0;
    }
  }

  // Nearest-first descent: visit(k, best) offers live entry k of a leaf within reach.
  template <typename Visit>
  void Search(double px, double py, Candidate& best, const Visit& visit) const {
    if (nodes_.empty()) return;
    // The stack holds at most one node a level and the sibling of each node on the way down:
    // a small array, not a heap block for every search (a deeper tree spills into one).
    NodeStack stack;
    stack.push_back(0);
    while (!stack.empty()) {
      const Node& n = nodes_[stack.pop_back()];
      if (n.alive == 0 || (best.found && BoxDist2(n, px, py) > best.d2)) continue;
      if (n.left == kNone) {
        for (std::uint32_t k = n.lo; k < n.hi; ++k) {
          if (!dead_[k]) visit(k, best);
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
  }

  class NodeStack {
   public:
    bool empty() const { return size_ == 0; }
    void push_back(std::uint32_t node) {
      if (size_ < kInline) {
        inline_[size_] = node;
      } else {
        spill_.push_back(node);
      }
      ++size_;
    }
    std::uint32_t pop_back() {
      --size_;
      if (size_ < kInline) return inline_[size_];
      const std::uint32_t node = spill_.back();
      spill_.pop_back();
      return node;
    }

   private:
    static constexpr std::size_t kInline = 128;
    std::uint32_t inline_[kInline];
    std::size_t size_ = 0;
    std::vector<std::uint32_t> spill_;
  };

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

  std::vector<Node> nodes_;
  std::vector<std::uint32_t> leaf_of_;
  std::vector<std::uint32_t> first_, pos_;  // item i's entries: pos_[first_[i] .. first_[i+1])
  std::vector<std::uint8_t> dead_;
};

// Nearest-neighbour index over points that belong to items (runs to be ordered nearest-first):
// a k-d tree in which an item's points are taken out, or put back, together. Ties go as
// Candidate orders them, as a scan in item order would.
class PointKdTree : public CurveTree {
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
    std::vector<std::uint32_t> codes;
    if (pts_.size() > kLeafSize) codes = SortAlongCurve(pts_, [](const P& q) { return std::pair{q.x, q.y}; });
    Index(static_cast<std::uint32_t>(pts_.size()), codes, kLeafSize,
          [&](Node& n, std::uint32_t k) {
            n.minx = std::min(n.minx, pts_[k].x), n.maxx = std::max(n.maxx, pts_[k].x);
            n.miny = std::min(n.miny, pts_[k].y), n.maxy = std::max(n.maxy, pts_[k].y);
          },
          item_count, [&](std::uint32_t k) { return pts_[k].item; }, present);
  }

  Candidate Nearest(double px, double py) const {
    Candidate best;
    Search(px, py, best, [&](std::uint32_t k, Candidate& b) {
      const P& p = pts_[k];
      b.Offer(Dist2(px, py, p.x, p.y), p.item, p.rank);
    });
    return best;
  }

 private:
  static constexpr std::uint32_t kLeafSize = 8;
  struct P {
    double x, y;
    std::uint32_t item;
    std::uint8_t rank;
  };
  std::vector<P> pts_;
};

// Nearest-neighbour index over the points of rings (closed runs to be ordered nearest-first,
// every point of a ring a place to enter it, rank 0): the answers of a PointKdTree over the same
// points. A ring's points follow one another, so runs of consecutive points make tight boxes:
// the tree is built over such runs, not over single points, and a drawing of many small rings
// costs about one entry per ring to sort, to build and to walk up from when the ring is taken
// out, instead of one per point.
class RingKdTree : public CurveTree {
 public:
  // each_point(i, add) calls add(Point) for every point of ring i, the same points each time.
  // Every ring is in the index from the start. The rings are read in the order of `visit`
  // (every ring once; empty: 0, 1, ...), which is best the order in which their points lie
  // in memory: the index and its answers do not depend on it.
  template <typename EachPoint>
  RingKdTree(std::uint32_t item_count, const EachPoint& each_point,
             const std::vector<std::uint32_t>& visit = {}) {
    const auto ring_at = [&](std::uint32_t n) { return visit.empty() ? n : visit[n]; };
    // Cut the rings into chunks; a chunk's begin holds its number until the chunks are sorted.
    std::uint32_t points = 0;
    chunks_.reserve(item_count);
    for (std::uint32_t n = 0; n < item_count; ++n) {
      const std::uint32_t i = ring_at(n);
      Chunk c = EmptyChunk(i);
      each_point(i, [&](Point p) {
        if (c.end == kChunk) chunks_.push_back(c), c = EmptyChunk(i);
        c.minx = std::min(c.minx, p.X), c.maxx = std::max(c.maxx, p.X);
        c.miny = std::min(c.miny, p.Y), c.maxy = std::max(c.maxy, p.Y);
        ++c.end;
      });
      if (c.end > 0) chunks_.push_back(c);
    }
    for (std::uint32_t k = 0; k < chunks_.size(); ++k) chunks_[k].begin = k, points += chunks_[k].end;
    std::vector<std::uint32_t> codes;
    if (chunks_.size() > kLeafSize) {
      codes = SortAlongCurve(chunks_, [](const Chunk& c) {
        return std::pair{c.minx / 2 + c.maxx / 2, c.miny / 2 + c.maxy / 2};
      });
    }
    // The points are stored chunk by chunk in curve order, so that a search reads nearby
    // memory for nearby chunks.
    std::vector<std::uint32_t> at(chunks_.size());
    for (std::uint32_t k = 0, from = 0; k < chunks_.size(); ++k) {
      at[chunks_[k].begin] = k;
      const std::uint32_t size = chunks_[k].end;
      chunks_[k].begin = from, chunks_[k].end = from + size;
      from += size;
    }
    pts_.reserve(points);
    AdviseHugePages(pts_.data(), points * sizeof(Point));
    pts_.resize(points);
    std::uint32_t chunk = 0;
    for (std::uint32_t n = 0; n < item_count; ++n) {
      std::uint32_t in_chunk = 0;
      each_point(ring_at(n), [&](Point p) {
        if (in_chunk == kChunk) ++chunk, in_chunk = 0;
        pts_[chunks_[at[chunk]].begin + in_chunk++] = p;
      });
      if (in_chunk > 0) ++chunk;
    }
    Index(static_cast<std::uint32_t>(chunks_.size()), codes, kLeafSize,
          [&](Node& n, std::uint32_t k) {
            const Chunk& c = chunks_[k];
            n.minx = std::min(n.minx, c.minx), n.maxx = std::max(n.maxx, c.maxx);
            n.miny = std::min(n.miny, c.miny), n.maxy = std::max(n.maxy, c.maxy);
          },
          item_count, [&](std::uint32_t k) { return chunks_[k].item; }, true);
  }

  Candidate Nearest(double px, double py) const {
    Candidate best;
    Search(px, py, best, [&](std::uint32_t k, Candidate& b) {
      const Chunk& c = chunks_[k];
      if (b.found && BoxDist2(c, px, py) > b.d2) return;
      for (std::uint32_t i = c.begin; i < c.end; ++i) b.Offer(Dist2(px, py, pts_[i].X, pts_[i].Y), c.item, 0);
    });
    return best;
  }

 private:
  static constexpr std::uint32_t kChunk = 16;    // points
  static constexpr std::uint32_t kLeafSize = 4;  // chunks
  struct Chunk {
    double minx, miny, maxx, maxy;
    std::uint32_t begin, end, item;  // its points: pts_[begin .. end)
  };
  static Chunk EmptyChunk(std::uint32_t item) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    return {kInf, kInf, -kInf, -kInf, 0, 0, item};
  }
  std::vector<Chunk> chunks_;
  std::vector<Point> pts_;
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
