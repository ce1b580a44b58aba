#include "internal/gcode/v2/optimize.h"

#include "internal/gcode/v2/nearest_ends.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <span>
#include <tuple>
#include <utility>

#include "internal/gcode/hugepages.h"
#include "internal/gcode/simplify.h"

namespace quorvel::gcode::v2 {
namespace {

using nearest::Candidate;
using nearest::EndKdTree;

constexpr double kEps = 1e-9;
// A point ring whose last point is this close (squared) to its first one counts as closed.
constexpr double kRingCloseSquared = 1e-8;

bool Same(double a, double b) { return std::abs(a - b) <= kEps; }
bool SamePoint(double ax, double ay, double bx, double by) { return Same(ax, bx) && Same(ay, by); }
double Dist2(double ax, double ay, double bx, double by) {
  const double dx = ax - bx, dy = ay - by;
  return dx * dx + dy * dy;
}
bool IsArc(const Segment& s) { return s.Motion == kArcCwWord || s.Motion == kArcCcwWord; }

Segment OutlineTravel(double fx, double fy, double tx, double ty, std::int64_t feed) {
  Segment t = MakeTravel(fx, fy, tx, ty, feed);
  t.Motion.clear();  // the outline optimiser's travels carry no motion
  return t;
}

void ReverseSegmentInPlace(Segment& s);

// A light stand-in for a segment while runs are built: its (possibly reversed) ends and the
// input segment it came from, whose kind, role, motion and laser setting it carries. All
// pieces of one run share one laser setting.
struct Piece {
  double StartX = 0, StartY = 0, EndX = 0, EndY = 0;
  std::uint32_t src = 0;
  bool reversed = false;
  bool arc = false;
};

// next continues prev in the same direction (or one of them is a point).
bool StraightContinuation(double psx, double psy, double pex, double pey, double nsx, double nsy,
                          double nex, double ney) {
  if (!SamePoint(pex, pey, nsx, nsy)) return false;
  if (SamePoint(psx, psy, pex, pey) || SamePoint(nsx, nsy, nex, ney)) return true;
  const double d1x = pex - psx, d1y = pey - psy;
  const double d2x = nex - nsx, d2y = ney - nsy;
  return std::abs(d1x * d2y - d1y * d2x) <= 1e-6 && d1x * d2x + d1y * d2y >= 0;
}

bool IsArcPiece(const Segment& s) { return IsArc(s); }
bool IsArcPiece(const Piece& p) { return p.arc; }
void ReverseInPlace(Segment& s) { ReverseSegmentInPlace(s); }
void ReverseInPlace(Piece& p) {
  std::swap(p.StartX, p.EndX);
  std::swap(p.StartY, p.EndY);
  p.reversed = !p.reversed;
}
bool CanJoin(const Segment& prev, const Segment& next);
bool CanJoin(const Piece& prev, const Piece& next) {
  return !prev.arc && !next.arc &&
         StraightContinuation(prev.StartX, prev.StartY, prev.EndX, prev.EndY, next.StartX,
                              next.StartY, next.EndX, next.EndY);
}
void Extend(Segment& prev, const Segment& next) {
  prev.EndX = next.EndX;
  prev.EndY = next.EndY;
  if (next.Laser.FeedRate > 0) prev.Laser.FeedRate = next.Laser.FeedRate;
}
void Extend(Piece& prev, const Piece& next) {
  prev.EndX = next.EndX;
  prev.EndY = next.EndY;
}

// The run drawn backwards: pieces in the opposite order, each reversed.
template <typename T>
void ReverseRunInPlace(std::span<T> run) {
  std::reverse(run.begin(), run.end());
  for (T& s : run) ReverseInPlace(s);
}

// Joins each piece into the one before it where it continues it, from position `from` (at
// least 1) on. Returns the first position after the first whose piece took in another: pairs
// before it were tested as they stand, so merging again can start there (the size when none).
template <typename T>
std::size_t MergeCollinearFrom(std::vector<T>& v, std::size_t from) {
  if (v.size() < 2 || from >= v.size()) return v.size();
  std::size_t last = from - 1;
  std::size_t grown = v.size();
  for (std::size_t i = from; i < v.size(); ++i) {
    if (CanJoin(v[last], v[i])) {
      Extend(v[last], v[i]);
      if (last > 0 && last < grown) grown = last;
    } else if (++last != i) {
      v[last] = std::move(v[i]);
    }
  }
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(last + 1), v.end());
  return std::min(grown, v.size());
}

template <typename T>
void MergeCollinearInPlace(std::vector<T>& v) {
  MergeCollinearFrom(v, 1);
}

// --- Fixed-radius index for chaining: a grid over segment ends ------------------------------

// The two ends of one piece, kept apart from the segments so that searches stay in cache.
struct Ends {
  double sx, sy, ex, ey;
};

class EndGrid {
 public:
  // An end: its piece's position in the indexed subset * 2 + (0 start, 1 end). Its point and
  // class are read from the pieces' own arrays: a cell scan is short, and a third of the
  // bytes to sort and fault in makes the build cheaper than the few extra loads cost.
  using Entry = std::uint32_t;

  // Indexes the ends of piece k under the id k, with classes[k] as its laser-setting class.
  EndGrid(const std::vector<Ends>& ends, const std::vector<std::uint32_t>& classes, double radius) {
    // Cells larger than the radius, so two points within it are in neighbouring cells
    // whatever the rounding of the division; at 2.5 radii a few ends share a cell and the
    // table stays small enough for the cache (ties never depend on the scan order).
    ends_ = &ends;
    classes_ = &classes;
    radius2_ = radius * radius;
    radius_ = std::sqrt(radius2_);
    if (!classes.empty()) {
      class0_ = classes[0];
      one_class_ = std::all_of(classes.begin(), classes.end(), [&](std::uint32_t c) { return c == class0_; });
    }
    cell_ = radius > 0 ? radius * 2.5 : 1.0;
    const std::size_t n = ends.size() * 2;
    double minx = std::numeric_limits<double>::infinity(), miny = minx, maxx = -minx, maxy = -minx;
    // fn(entry, x, y) for every end in entry order.
    auto each_end = [&](auto&& fn) {
      for (std::uint32_t k = 0; k < ends.size(); ++k) {
        const Ends& e = ends[k];
        fn(Entry{k * 2}, e.sx, e.sy);
        fn(Entry{k * 2 + 1}, e.ex, e.ey);
      }
    };
    each_end([&](Entry, double x, double y) {
      if (std::isfinite(x)) minx = std::min(minx, x), maxx = std::max(maxx, x);
      if (std::isfinite(y)) miny = std::min(miny, y), maxy = std::max(maxy, y);
    });
    if (!(minx <= maxx)) minx = maxx = 0;
    if (!(miny <= maxy)) miny = maxy = 0;
    // A dense table of cells, about one per end: a wide drawing gets larger cells
    // rather than hashed ones, whose probes miss the cache on every neighbour. Only a drawing
    // so spread out that its cells would hold far more than their share goes hashed.
    const double limit = std::max(static_cast<double>(n), 65536.0);
    auto cells_across = [&](double span) { return std::floor(span / cell_) + 1; };
    const double base_cell = cell_;
    if (cells_across(maxx - minx) * cells_across(maxy - miny) > limit) {
      cell_ = std::max(cell_, std::sqrt((maxx - minx) * (maxy - miny) / limit));
      while (cell_ <= 12 * base_cell && cells_across(maxx - minx) * cells_across(maxy - miny) > limit) {
        cell_ *= 1.125;
      }
    }
    const double nx = cells_across(maxx - minx), ny = cells_across(maxy - miny);
    dense_ = cell_ <= 12 * base_cell && nx * ny <= limit;
    if (!dense_) cell_ = base_cell;
    if (dense_) {
      // Counting sort of the ends into their cells.
      ox_ = minx, oy_ = miny;
      nx_ = static_cast<std::int64_t>(nx), ny_ = static_cast<std::int64_t>(ny);
      const auto cells = static_cast<std::size_t>(nx_ * ny_);
      ResizeLarge(cells_, cells, Range{});
      // The ends are sorted in two counting passes, first into blocks of consecutive cells and
      // then, block by block, into their cells: each pass writes into a window that stays in
      // cache, where one pass straight into the cells would miss on nearly every end.
      int shift = 0;
      while ((cells >> shift) > kBlocks) ++shift;
      std::vector<std::uint32_t> block_at(kBlocks + 2, 0);
      std::vector<std::uint32_t> keys;
      ResizeLarge(keys, n, 0u);
      std::size_t i = 0;
      each_end([&](Entry, double x, double y) {
        const auto key = static_cast<std::uint32_t>(Key(x, y));
        keys[i++] = key;
        ++block_at[(key >> shift) + 2];
      });
      for (std::size_t b = 2; b < block_at.size(); ++b) block_at[b] += block_at[b - 1];
      entries_.reserve(n);
      AdviseHugePages(entries_.data(), n * sizeof(Entry));
      entries_.resize(n);
      // Each end's cell goes along with it, so that no cell is worked out twice.
      std::vector<std::uint32_t> sorted_keys;
      ResizeLarge(sorted_keys, n, 0u);
      i = 0;
      each_end([&](Entry e, double, double) {
        const std::uint32_t key = keys[i++];
        const std::uint32_t at = block_at[(key >> shift) + 1]++;
        entries_[at] = e;
        sorted_keys[at] = key;
      });
      std::vector<std::uint32_t>().swap(keys);
      // block_at[b] is now where block b begins; each block is sorted through a small copy.
      std::vector<Entry> block;
      std::vector<std::uint32_t> block_keys;
      for (std::size_t b = 0; b + 1 < block_at.size() && block_at[b] < n; ++b) {
        const std::uint32_t from = block_at[b], to = block_at[b + 1];
        block.assign(entries_.begin() + from, entries_.begin() + to);
        block_keys.assign(sorted_keys.begin() + from, sorted_keys.begin() + to);
        const std::size_t first_cell = b << shift;
        const std::size_t last_cell = std::min(cells, (b + 1) << shift);
        for (const std::uint32_t key : block_keys) ++cells_[key].end;
        std::uint32_t at = from;
        for (std::size_t c = first_cell; c < last_cell; ++c) {
          Range& r = cells_[c];
          r.begin = at;
          at += r.end;
          r.end = r.begin;
        }
        for (std::size_t k = 0; k < block.size(); ++k) entries_[cells_[block_keys[k]].end++] = block[k];
      }
      return;
    }
    std::vector<Entry> entries;
    std::vector<std::uint64_t> keys;
    entries.reserve(n);
    keys.reserve(n);
    each_end([&](Entry e, double x, double y) {
      entries.push_back(e);
      keys.push_back(Key(x, y));
    });
    std::vector<std::uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return keys[a] < keys[b];
    });
    entries_.reserve(entries.size());
    for (std::uint32_t k : order) entries_.push_back(entries[k]);
    std::size_t count = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k == 0 || keys[order[k]] != keys[order[k - 1]]) ++count;
    }
    std::size_t cap = 16;
    while (cap < count * 2) cap <<= 1;
    mask_ = cap - 1;
    slots_.assign(cap, Slot{});
    for (std::size_t k = 0; k < order.size();) {
      std::size_t e = k;
      while (e < order.size() && keys[order[e]] == keys[order[k]]) ++e;
      Slot& sl = FindSlot(keys[order[k]]);
      sl = {keys[order[k]], {static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(e)}, true};
      k = e;
    }
  }

  // Nearest live end of class cls within the radius of (px, py); rank_of_start gives the tie
  // rank of a segment's start (0 when starts are scanned first).
  template <typename Alive>
  Candidate Nearest(double px, double py, std::uint8_t rank_of_start, std::uint32_t cls,
                    const Alive& alive) {
    Candidate best;
    const Axis ax = AxisOf(px, ox_, nx_), ay = AxisOf(py, oy_, ny_);
    const std::int64_t cx = ax.c, cy = ay.c;
    auto scan = [&](std::int64_t x, std::int64_t y) {
      Range* r = Cell(x, y);
      if (r == nullptr) return;
      for (std::uint32_t k = r->begin; k < r->end;) {
        const Entry e = entries_[k];
        const std::uint32_t seg = e >> 1;
        if (!alive(seg)) {
          // Removed pieces leave their cell for good; order inside a cell does not matter.
          std::swap(entries_[k], entries_[r->end - 1]);
          --r->end;
          continue;
        }
        ++k;
        // Most ends in reach of the cells lie beyond the radius: that test goes first.
        const Ends& piece = (*ends_)[seg];
        const bool at_start = (e & 1) == 0;
        const double d2 = at_start ? Dist2(px, py, piece.sx, piece.sy) : Dist2(px, py, piece.ex, piece.ey);
        if (!(d2 <= radius2_) || (one_class_ ? class0_ : (*classes_)[seg]) != cls) continue;
        const auto rank = static_cast<std::uint8_t>(at_start ? rank_of_start : 1 - rank_of_start);
        if (best.Better(d2, seg, rank)) best = {d2, seg, rank, true};
      }
    };
    // The point's own cell first: what it finds there (most often the piece that continues
    // the chain, at distance 0) bounds the neighbours still worth reading.
    scan(cx, cy);
    Reach x = ax.ReachFor(radius_, cell_), y = ay.ReachFor(radius_, cell_);
    if (best.found) {
      const double r = std::sqrt(best.d2);
      const Reach nx = ax.ReachFor(r, cell_), ny = ay.ReachFor(r, cell_);
      x = {std::max(x.low, nx.low), std::min(x.high, nx.high)};
      y = {std::max(y.low, ny.low), std::min(y.high, ny.high)};
    }
    for (std::int64_t dy = y.low; dy <= y.high; ++dy) {
      for (std::int64_t dx = x.low; dx <= x.high; ++dx) {
        if (dx != 0 || dy != 0) scan(cx + dx, cy + dy);
      }
    }
    return best;
  }

 private:
  struct Range {
    std::uint32_t begin = 0, end = 0;
  };
  // The neighbouring cells (-1, 0, 1 on one axis) that the circle of the radius around a point
  // of cell c can reach: a side is left out only when the point lies farther than the radius
  // from it, with a margin far above the rounding of the cell arithmetic.
  struct Reach {
    std::int64_t low = -1, high = 1;
  };
  // A point's cell on one axis (as Coord) and its reach (for radius_), from one division.
  struct Axis {
    std::int64_t c = 0;
    bool in_cell = false;  // floor(f) is the cell: not clamped, not a number
    double from_low = 0;   // from the cell's low side
    double margin = 0;
    // The neighbours a circle of radius r around the point can reach on this axis.
    Reach ReachFor(double r, double cell) const {
      Reach out;
      if (!in_cell) return out;
      const double reach = r + margin;
      if (from_low > reach) out.low = 0;
      if (cell - from_low > reach) out.high = 0;
      return out;
    }
  };
  Axis AxisOf(double v, double origin, std::int64_t n) const {
    Axis a;
    const double f = (v - origin) / cell_;
    a.c = CellOf(f, n);
    a.in_cell = OnGrid(f) ? a.c == static_cast<std::int64_t>(f) : std::floor(f) == static_cast<double>(a.c);
    if (!a.in_cell) return a;
    a.margin = 1e-9 * (1 + std::abs(v) + std::abs(origin));
    a.from_low = (f - static_cast<double>(a.c)) * cell_;
    return a;
  }
  struct Slot {
    std::uint64_t key = 0;
    Range range;
    bool used = false;
  };

  // Cell coordinates; clamping is monotone, so neighbours stay neighbours far out, and NaN
  // lands in a cell of its own kind (it never qualifies as near anyway).
  std::int64_t Coord(double v, double origin, std::int64_t n) const {
    return CellOf((v - origin) / cell_, n);
  }
  // Nearly every point lies on the grid, where the cast is the floor: no library call.
  static bool OnGrid(double f) { return f >= 0 && f < 2147483000.0; }
  // The cell of f, a position in cells from the origin.
  std::int64_t CellOf(double f, std::int64_t n) const {
    if (OnGrid(f)) {
      const auto c = static_cast<std::int64_t>(f);
      return dense_ ? std::min(c, n - 1) : c;
    }
    const double c = std::floor(f);
    if (!(c == c)) return 0;
    if (dense_) return static_cast<std::int64_t>(std::clamp(c, 0.0, static_cast<double>(n - 1)));
    return static_cast<std::int64_t>(std::clamp(c, -2147483000.0, 2147483000.0));
  }
  std::int64_t CoordX(double x) const { return Coord(x, ox_, nx_); }
  std::int64_t CoordY(double y) const { return Coord(y, oy_, ny_); }
  std::uint64_t Pack(std::int64_t x, std::int64_t y) const {
    if (dense_) return static_cast<std::uint64_t>(y * nx_ + x);
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
           static_cast<std::uint32_t>(y);
  }
  std::uint64_t Key(double x, double y) const { return Pack(CoordX(x), CoordY(y)); }
  Range* Cell(std::int64_t x, std::int64_t y) {
    if (dense_) {
      if (x < 0 || y < 0 || x >= nx_ || y >= ny_) return nullptr;
      return &cells_[static_cast<std::size_t>(y * nx_ + x)];
    }
    Slot& sl = FindSlot(Pack(x, y));
    return sl.used ? &sl.range : nullptr;
  }
  static std::uint64_t Hash(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
  }
  Slot& FindSlot(std::uint64_t key) {
    std::size_t i = Hash(key) & mask_;
    while (slots_[i].used && slots_[i].key != key) i = (i + 1) & mask_;
    return slots_[i];
  }

  const std::vector<Ends>* ends_ = nullptr;
  const std::vector<std::uint32_t>* classes_ = nullptr;
  bool one_class_ = false;  // every piece has classes_[0]: nothing to look up
  std::uint32_t class0_ = 0;
  double radius2_ = 0, radius_ = 0;  // the radius squared, and its root as the reach uses it
  static constexpr std::size_t kBlocks = 1024;
  double cell_ = 1;
  bool dense_ = false;
  double ox_ = 0, oy_ = 0;
  std::int64_t nx_ = 1, ny_ = 1;
  std::vector<Entry> entries_;
  std::vector<Range> cells_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

Attachment FindAttach(const std::vector<Segment>& remaining, Point p, double distance,
                      bool at_tail, const Segment& like) {
  const double r2 = distance * distance;
  Attachment out;
  double best = 0;
  bool best_is_second = false;
  for (std::size_t i = 0; i < remaining.size(); ++i) {
    const Segment& s = remaining[i];
    if (!sameLaserSetting(s, like)) continue;
    // A tail compares a segment's start first, a head its end first.
    const double first = at_tail ? Dist2(p.X, p.Y, s.StartX, s.StartY) : Dist2(p.X, p.Y, s.EndX, s.EndY);
    const double second = at_tail ? Dist2(p.X, p.Y, s.EndX, s.EndY) : Dist2(p.X, p.Y, s.StartX, s.StartY);
    if (first <= r2 && (!out.Found || first < best)) {
      out.Found = true, out.Index = i, best = first, best_is_second = false;
    }
    if (second <= r2 && (!out.Found || second < best)) {
      out.Found = true, out.Index = i, best = second, best_is_second = true;
    }
  }
  if (out.Found) {
    out.Seg = best_is_second ? reverseSegment(remaining[out.Index]) : remaining[out.Index];
  }
  return out;
}

}  // namespace

namespace {
void ReverseSegmentInPlace(Segment& r) {
  const double cx = r.StartX + r.ArcI, cy = r.StartY + r.ArcJ;
  std::swap(r.StartX, r.EndX);
  std::swap(r.StartY, r.EndY);
  if (IsArc(r)) {
    // Same circle, drawn the other way from the old end.
    r.Motion = r.Motion == kArcCwWord ? kArcCcwWord : kArcCwWord;
    r.ArcI = cx - r.StartX;
    r.ArcJ = cy - r.StartY;
  }
}
}  // namespace

Segment reverseSegment(const Segment& s) {
  Segment r = s;
  ReverseSegmentInPlace(r);
  return r;
}

std::vector<Segment> normalizeSegments(std::vector<Segment> segments) {
  std::size_t kept = 0;
  for (const Segment& in : segments) {
    if (IsZeroLength(in)) continue;
    Segment s = in;
    if (s.Kind == kEngraveWord && (!s.Laser.LaserOn || s.Laser.PowerS <= 0)) {
      s.Kind = kTravelWord;
    }
    if (!IsArc(s)) s.Motion = kLineWord;
    if (s.Kind == kTravelWord) {
      s.Laser.LaserOn = false;
      s.Laser.PowerS = 0;
      s.Motion = kLineWord;
    }
    if (s.Motion == kLineWord) s.ArcI = s.ArcJ = 0;
    segments[kept++] = s;
  }
  segments.resize(kept);
  return segments;
}

namespace {
// std::round (halves away from zero) without its library call, which every end of every
// segment makes while duplicates are found: below 2^52 the truncation and the fraction are
// exact; larger values are whole already (or not numbers), and go through as they are.
double RoundHalfAway(double v) {
  if (!(std::abs(v) < 4503599627370496.0)) return v;
  const double whole = static_cast<double>(static_cast<std::int64_t>(v));
  const double fraction = v - whole;
  return fraction >= 0.5 ? whole + 1 : fraction <= -0.5 ? whole - 1 : whole;
}
}  // namespace

PointKey quantizedPointKey(double x, double y, double quantum) {
  const double q = quantum > 0 ? quantum : 0.01;
  const double kx = RoundHalfAway(x / q), ky = RoundHalfAway(y / q);
  constexpr double kLimit = 9.2e18;
  if (!(std::abs(kx) < kLimit) || !(std::abs(ky) < kLimit)) return {};
  return {static_cast<std::int64_t>(kx), static_cast<std::int64_t>(ky), true};
}

namespace {

// The undirected edge of a segment on the quantum grid, with its laser setting.
struct EdgeKey {
  std::int64_t ax = 0, ay = 0, bx = 0, by = 0;
  std::int64_t feed = 0;
  double power = 0;
  bool valid = false;
  bool operator==(const EdgeKey&) const = default;
};

EdgeKey EdgeKeyOf(const Segment& s, PointKey a, PointKey b) {
  if (!a.Valid || !b.Valid) return {};
  if (std::tie(b.X, b.Y) < std::tie(a.X, a.Y)) std::swap(a, b);
  return {a.X, a.Y, b.X, b.Y, s.Laser.FeedRate, s.Laser.PowerS, true};
}

EdgeKey EdgeKeyOf(const Segment& s, double quantum) {
  return EdgeKeyOf(s, quantizedPointKey(s.StartX, s.StartY, quantum),
                   quantizedPointKey(s.EndX, s.EndY, quantum));
}

// Which edges are kept does not depend on the hash (the first of each stays), only the time:
// a multiply and a shift a word, and a final mix for the table's low bits and the tag's high.
std::uint64_t HashEdge(const EdgeKey& k) {
  std::uint64_t power_bits;
  const double p = k.power == 0 ? 0.0 : k.power;  // -0 and 0 are one power
  std::memcpy(&power_bits, &p, sizeof p);
  std::uint64_t h = 0;
  // Written out word by word: a loop over a list of them is not unrolled.
  const auto step = [&h](auto v) {
    h = (h ^ static_cast<std::uint64_t>(v)) * 0x9e3779b97f4a7c15ULL;
    h ^= h >> 29;
  };
  step(k.ax), step(k.ay), step(k.bx), step(k.by), step(k.feed), step(power_bits);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// The indices, in increasing order, of the segments that `take` accepts and that do not repeat
// the edge of an earlier one taken, less those that `keep` then turns down: one hash set of the
// edges seen so far (the first of each edge stays, and still counts as seen when turned down).
// One pass over the segments, so that a drawing's large list is read once.
template <typename Take, typename Keep>
std::vector<std::uint32_t> DedupeIndices(const std::vector<Segment>& segments, double quantum,
                                         const Take& take, const Keep& keep) {
  struct Slot {
    std::uint32_t index = 0;  // segment index + 1; 0 when empty
    std::uint32_t hash = 0;
  };
  const std::size_t n = segments.size();
  std::size_t cap = 16;
  while (cap < n * 2) cap <<= 1;
  const std::size_t mask = cap - 1;
  std::vector<Slot> slots;
  ResizeLarge(slots, cap, Slot{});
  std::vector<std::uint32_t> kept;
  kept.reserve(n);
  AdviseHugePages(kept.data(), n * sizeof(std::uint32_t));
  // Keys are made a block ahead and their slots fetched early, so that the cache misses of the
  // table overlap; the probes still go in order.
  constexpr std::size_t kBlock = 32;
  std::uint32_t ids[kBlock];
  EdgeKey keys[kBlock];
  std::uint64_t hashes[kBlock];
  // A segment nearly always starts where the one before it ended: that end's key is its
  // start's (equal coordinates round alike).
  double end_x = std::numeric_limits<double>::quiet_NaN(), end_y = end_x;
  PointKey end_key;
  auto key_of = [&](const Segment& s) {
    const PointKey start = s.StartX == end_x && s.StartY == end_y
                               ? end_key
                               : quantizedPointKey(s.StartX, s.StartY, quantum);
    end_x = s.EndX, end_y = s.EndY;
    end_key = quantizedPointKey(end_x, end_y, quantum);
    return EdgeKeyOf(s, start, end_key);
  };
  for (std::size_t next = 0; next < n;) {
    std::size_t count = 0;
    for (; next < n && count < kBlock; ++next) {
      if (!take(segments[next])) continue;
      ids[count] = static_cast<std::uint32_t>(next);
      keys[count] = key_of(segments[next]);
      hashes[count] = keys[count].valid ? HashEdge(keys[count]) : 0;
      __builtin_prefetch(&slots[hashes[count] & mask]);
      ++count;
    }
    for (std::size_t b = 0; b < count; ++b) {
      const std::uint32_t i = ids[b];
      const EdgeKey& key = keys[b];
      if (!key.valid) {  // no key: never a repeat
        if (keep(segments[i])) kept.push_back(i);
        continue;
      }
      const std::uint64_t h = hashes[b];
      const auto tag = static_cast<std::uint32_t>(h >> 32);
      bool repeat = false;
      std::size_t at = h & mask;
      for (; slots[at].index != 0; at = (at + 1) & mask) {
        if (slots[at].hash == tag && EdgeKeyOf(segments[slots[at].index - 1], quantum) == key) {
          repeat = true;
          break;
        }
      }
      if (repeat) continue;
      slots[at] = {i + 1, tag};
      if (keep(segments[i])) kept.push_back(i);
    }
  }
  return kept;
}

std::vector<std::uint32_t> AllIndices(std::size_t n) {
  std::vector<std::uint32_t> v(n);
  std::iota(v.begin(), v.end(), 0u);
  return v;
}

// The output segment of a piece: its source, normalised, with the piece's ends.
Segment SegmentOf(const std::vector<Segment>& input, const Piece& p) {
  Segment s = input[p.src];
  if (p.arc) {
    if (p.reversed) ReverseSegmentInPlace(s);
    return s;
  }
  s.Motion = kLineWord;  // a word of its own: no look-up of the text for every piece
  s.ArcI = s.ArcJ = 0;
  s.StartX = p.StartX, s.StartY = p.StartY, s.EndX = p.EndX, s.EndY = p.EndY;
  return s;
}

Run Materialize(const std::vector<Segment>& segments, const std::vector<Piece>& chain) {
  Run run;
  run.reserve(chain.size());
  for (const Piece& p : chain) {
    run.push_back(p.reversed ? reverseSegment(segments[p.src]) : segments[p.src]);
  }
  return run;
}

}  // namespace

std::vector<Segment> dedupeUndirectedEdges(const std::vector<Segment>& segments, double quantum) {
  if (segments.empty()) return segments;
  std::vector<Segment> out;
  const auto all = [](const Segment&) { return true; };
  for (std::uint32_t i : DedupeIndices(segments, quantum, all, all)) {
    out.push_back(segments[i]);
  }
  return out;
}

bool sameLaserSetting(const Segment& a, const Segment& b) {
  return std::abs(a.Laser.PowerS - b.Laser.PowerS) <= 1e-9 && a.Laser.FeedRate == b.Laser.FeedRate;
}

Attachment findAttachForTail(const std::vector<Segment>& remaining, Point tail, double distance,
                             const Segment& like) {
  return FindAttach(remaining, tail, distance, true, like);
}

Attachment findAttachForHead(const std::vector<Segment>& remaining, Point head, double distance,
                             const Segment& like) {
  return FindAttach(remaining, head, distance, false, like);
}

namespace {

// Chains the pieces of subset (segment indices in increasing order) and hands each chain to
// sink in order, as the run's pieces (ends reversed where the chain draws them backwards).
template <typename Sink>
void ChainIndices(const std::vector<Segment>& segments, const std::vector<std::uint32_t>& subset,
                  double distance, Sink&& sink) {
  const std::size_t n = subset.size();
  if (n == 0) return;
  // One bit per piece: every search tests the pieces it scans, and a bit table stays in cache.
  std::vector<std::uint64_t> alive((n + 63) / 64, ~std::uint64_t{0});
  auto is_alive = [&](std::uint32_t k) { return ((alive[k >> 6] >> (k & 63)) & 1) != 0; };
  auto take = [&](std::size_t k) { alive[k >> 6] &= ~(std::uint64_t{1} << (k & 63)); };
  // What the chains are made of, read in one pass over the segments: the ends, the arcs, and
  // the laser-setting class (pieces chain only with pieces of the same power and feed; a job
  // has few settings, powers within 1e-9 counting as one).
  std::vector<Ends> ends;
  ResizeLarge(ends, n, Ends{});
  std::vector<std::uint64_t> arcs((n + 63) / 64, 0);
  std::vector<std::uint32_t> classes;
  ResizeLarge(classes, n, 0u);
  {
    // Settings numbered as first seen, then renumbered in order; neighbouring pieces nearly
    // always share their setting, so the map is asked only on a change.
    std::map<std::pair<std::int64_t, double>, std::uint32_t> settings;
    for (std::size_t k = 0; k < n; ++k) {
      const Segment& s = segments[subset[k]];
      ends[k] = {s.StartX, s.StartY, s.EndX, s.EndY};
      if (IsArc(s)) arcs[k >> 6] |= std::uint64_t{1} << (k & 63);
      const LaserState& l = s.Laser;
      if (k > 0) {
        const LaserState& before = segments[subset[k - 1]].Laser;
        if (before.FeedRate == l.FeedRate && before.PowerS == l.PowerS) {
          classes[k] = classes[k - 1];
          continue;
        }
      }
      const auto seen = static_cast<std::uint32_t>(settings.size());
      classes[k] = settings.emplace(std::pair{l.FeedRate, l.PowerS}, seen).first->second;
    }
    std::vector<std::uint32_t> renumber(settings.size());
    std::uint32_t cls = 0;
    const std::pair<std::int64_t, double>* prev = nullptr;
    for (const auto& [key, seen] : settings) {
      if (prev != nullptr && (prev->first != key.first || key.second - prev->second > 1e-9)) ++cls;
      renumber[seen] = cls;
      prev = &key;
    }
    if (settings.size() > 1) {
      for (std::uint32_t& c : classes) c = renumber[c];
    }
  }
  EndGrid grid(ends, classes, distance);
  // Every piece before `low` is taken: pieces are only ever taken, so it only moves on.
  std::uint32_t low = 0;
  auto lowest_alive = [&] {
    while (low < n && !is_alive(low)) ++low;
    return low;
  };
  // The grid's answer for a point, found without it when the lowest live piece touches the point
  // exactly with the end the search ranks first: nothing can rank before it (distance 0, then
  // position, then rank). Outlines stored piece after piece are walked so, grid search-free.
  auto nearest = [&](double x, double y, std::uint8_t rank_of_start, std::uint32_t cls) {
    const std::uint32_t k = lowest_alive();
    if (k < n && classes[k] == cls) {
      const Ends& e = ends[k];
      const bool start_first = rank_of_start == 0;
      if (Dist2(x, y, start_first ? e.sx : e.ex, start_first ? e.sy : e.ey) == 0) {
        return Candidate{0, k, 0, true};
      }
    }
    return grid.Nearest(x, y, rank_of_start, cls, is_alive);
  };
  // One step of the walk: a position in the subset, perhaps drawn reversed.
  struct Step {
    std::uint32_t at;
    bool reversed;
  };
  std::vector<Step> front, back;  // front: pieces put before the first one, nearest first
  std::vector<Piece> chain;       // handed to sink, which may keep or change it
  for (;;) {
    const std::uint32_t next_first = lowest_alive();
    if (next_first == n) break;
    take(next_first);
    const Ends& first = ends[next_first];
    const std::uint32_t cls = classes[next_first];
    double tail_x = first.ex, tail_y = first.ey, head_x = first.sx, head_y = first.sy;
    front.clear();
    back.clear();
    for (;;) {
      Candidate c = nearest(tail_x, tail_y, 0, cls);
      if (c.found) {
        take(c.item);
        // Rank 1 is the piece's end: it is reversed so that it starts at the tail.
        const Ends& e = ends[c.item];
        back.push_back({c.item, c.rank == 1});
        tail_x = c.rank == 1 ? e.sx : e.ex;
        tail_y = c.rank == 1 ? e.sy : e.ey;
        continue;
      }
      c = nearest(head_x, head_y, 1, cls);
      if (!c.found) break;
      take(c.item);
      // For a head the end is scanned first (rank 0); a start (rank 1) means reversal.
      const Ends& e = ends[c.item];
      front.push_back({c.item, c.rank == 1});
      head_x = c.rank == 1 ? e.ex : e.sx;
      head_y = c.rank == 1 ? e.ey : e.sy;
    }
    // The walk keeps positions only (its loads stay off the searches' path); the pieces are
    // made once the chain is done, from ends the walk has just read.
    chain.clear();
    auto add = [&](const Step& step) {
      const Ends& e = ends[step.at];
      const bool arc = ((arcs[step.at >> 6] >> (step.at & 63)) & 1) != 0;
      Piece p{e.sx, e.sy, e.ex, e.ey, subset[step.at], false, arc};
      if (step.reversed) ReverseInPlace(p);
      chain.push_back(p);
    };
    for (auto it = front.rbegin(); it != front.rend(); ++it) add(*it);
    add({next_first, false});
    for (const Step& step : back) add(step);
    sink(chain);
  }
}

}  // namespace

std::vector<Run> buildConnectedPaths(const std::vector<Segment>& segments, double distance) {
  std::vector<Run> runs;
  ChainIndices(segments, AllIndices(segments.size()), distance, [&](const std::vector<Piece>& chain) {
    Run run = Materialize(segments, chain);
    MergeCollinearInPlace(run);
    runs.push_back(std::move(run));
  });
  return runs;
}

bool canMergeSegments(const Segment& prev, const Segment& next) {
  if (prev.Kind != next.Kind) return false;
  // An arc is never a straight continuation.
  if (IsArc(prev) || IsArc(next)) return false;
  if (prev.Kind == kEngraveWord && std::abs(prev.Laser.PowerS - next.Laser.PowerS) > 1e-9) {
    return false;
  }
  if (prev.Laser.FeedRate != next.Laser.FeedRate) return false;
  return StraightContinuation(prev.StartX, prev.StartY, prev.EndX, prev.EndY, next.StartX,
                              next.StartY, next.EndX, next.EndY);
}

namespace {
bool CanJoin(const Segment& prev, const Segment& next) { return canMergeSegments(prev, next); }
}  // namespace

std::vector<Segment> mergeCollinearSegments(const std::vector<Segment>& segments) {
  std::vector<Segment> out = segments;
  MergeCollinearInPlace(out);
  return out;
}

namespace {
// The distance from p to the segment a-b for one chord and many points p, with what depends
// on the chord alone worked out once.
struct ChordDistance {
  Point a, b;
  bool point;  // a and b coincide
  double vx, vy, vv;
  ChordDistance(const Point& from, const Point& to)
      : a(from), b(to), point(SamePoint(from.X, from.Y, to.X, to.Y)), vx(to.X - from.X),
        vy(to.Y - from.Y), vv(vx * vx + vy * vy) {}
  double operator()(const Point& p) const {
    const auto length = [](double x, double y) { return std::sqrt(x * x + y * y); };
    if (point) return length(p.X - a.X, p.Y - a.Y);
    const double t = ((p.X - a.X) * vx + (p.Y - a.Y) * vy) / vv;
    if (t < 0) return length(p.X - a.X, p.Y - a.Y);
    if (t > 1) return length(p.X - b.X, p.Y - b.Y);
    return length(p.X - (a.X + t * vx), p.Y - (a.Y + t * vy));
  }
};

// A point at distance 0 is never kept, whatever the tolerance (also a negative or NaN one).
void RdpInto(const std::vector<Point>& points, double tolerance, std::vector<Point>& out,
             gcode::DouglasPeuckerScratch& scratch) {
  gcode::DouglasPeuckerChordsInto(
      points, tolerance > 0 ? tolerance : 0.0,
      [](const Point& a, const Point& b) { return ChordDistance(a, b); }, out, scratch);
}
}  // namespace

double pointLineDistance(Point p, Point a, Point b) { return ChordDistance(a, b)(p); }

std::vector<Point> rdp(const std::vector<Point>& points, double tolerance) {
  std::vector<Point> out;
  gcode::DouglasPeuckerScratch scratch;
  RdpInto(points, tolerance, out, scratch);
  return out;
}

namespace {
void RotateClosedPointsInPlace(std::vector<Point>& ring) {
  if (ring.size() <= 2) return;
  std::size_t choice = 0;
  for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
    const Point& p = ring[i];
    const Point& c = ring[choice];
    if (p.X < c.X || (Same(p.X, c.X) && p.Y < c.Y)) choice = i;
  }
  if (choice == 0) return;
  // The ring without its closing point starts at the choice, and closes on it again.
  std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(choice), ring.end() - 1);
  ring.back() = ring.front();
}
}  // namespace

std::vector<Point> rotateClosedPoints(const std::vector<Point>& ring) {
  std::vector<Point> out = ring;
  RotateClosedPointsInPlace(out);
  return out;
}

namespace {
// Buffers of the simplifier, kept across the many runs of one drawing.
template <typename T>
struct SimplifyScratch {
  std::vector<Point> pts, kept;
  gcode::DouglasPeuckerScratch thinning;
  std::vector<T> out, part;
  std::vector<std::size_t> cuts;
};

// Simplifies pieces that follow one another without a gap: the points of their joins are the
// whole path, so the simplified path never leaves it by more than the tolerance.
template <typename T>
bool SimplifyConnectedInPlace(std::vector<T>& run, bool closed, double tolerance,
                              SimplifyScratch<T>& scratch) {
  if (run.size() < 3) return false;
  std::vector<Point>& all = scratch.pts;
  runPointsInto(run, closed, all);
  if (all.size() <= 2) return false;
  if (closed) RotateClosedPointsInPlace(all);
  std::vector<Point>& pts = scratch.kept;
  RdpInto(all, tolerance, pts, scratch.thinning);
  if (pts.size() > 1 && closed &&
      Dist2(pts.back().X, pts.back().Y, pts.front().X, pts.front().Y) > 1e-8) {
    pts.push_back(pts.front());
  }
  std::size_t made = 0;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    if (Dist2(pts[i - 1].X, pts[i - 1].Y, pts[i].X, pts[i].Y) >= 1e-10) ++made;
  }
  if (made == 0) return false;
  // Every new piece copies the first one's kind, role, motion and laser setting.
  std::vector<T>& out = scratch.out;
  out.clear();
  out.reserve(made);
  for (std::size_t i = 1; i < pts.size(); ++i) {
    if (Dist2(pts[i - 1].X, pts[i - 1].Y, pts[i].X, pts[i].Y) < 1e-10) continue;
    T s = run.front();
    s.StartX = pts[i - 1].X, s.StartY = pts[i - 1].Y;
    s.EndX = pts[i].X, s.EndY = pts[i].Y;
    out.push_back(std::move(s));
  }
  run.swap(out);  // the run's old buffer is the next run's
  return true;
}

// Chaining leaves gaps of up to the chaining distance inside a run, and the closing gap of a
// closed run. Points alone would draw a burn across them, so each gap-free stretch is
// simplified on its own and the gaps stay (the emitter travels across them with the laser
// off); a ring is closed by a burn only when it already closes within 1e-4 mm. False when
// the run is left as it was.
template <typename T>
bool SimplifyRunInPlace(std::vector<T>& run, bool closed, double tolerance,
                        SimplifyScratch<T>& scratch) {
  if (run.size() < 3 || !(tolerance > 0)) return false;
  // Points alone cannot carry an arc: runs holding one keep their pieces.
  for (const T& s : run) {
    if (IsArcPiece(s)) return false;
  }
  std::vector<std::size_t>& cuts = scratch.cuts;  // first piece of every stretch after the first
  cuts.clear();
  for (std::size_t i = 1; i < run.size(); ++i) {
    if (!SamePoint(run[i - 1].EndX, run[i - 1].EndY, run[i].StartX, run[i].StartY)) {
      cuts.push_back(i);
    }
  }
  if (cuts.empty()) {
    const bool ring = closed && Dist2(run.back().EndX, run.back().EndY, run.front().StartX,
                                      run.front().StartY) <= kRingCloseSquared;
    return SimplifyConnectedInPlace(run, ring, tolerance, scratch);
  }
  cuts.push_back(run.size());
  // The stretches are simplified apart, each in the scratch's `part`, and gathered in a run of
  // their own.
  std::vector<T> gathered;
  gathered.reserve(run.size());
  std::vector<T>& part = scratch.part;
  std::size_t begin = 0;
  for (const std::size_t end : cuts) {
    part.assign(std::make_move_iterator(run.begin() + static_cast<std::ptrdiff_t>(begin)),
                std::make_move_iterator(run.begin() + static_cast<std::ptrdiff_t>(end)));
    SimplifyConnectedInPlace(part, false, tolerance, scratch);
    for (T& p : part) gathered.push_back(std::move(p));
    begin = end;
  }
  run = std::move(gathered);
  return true;
}

template <typename T>
void SimplifyRunInPlace(std::vector<T>& run, bool closed, double tolerance) {
  SimplifyScratch<T> scratch;
  SimplifyRunInPlace(run, closed, tolerance, scratch);
}

template <typename T>
void OrientClosedRunInPlace(std::span<T> run, Point current) {
  if (run.empty()) return;
  // The segment holding the point nearest to `current`, starts before ends, first wins.
  double best = std::numeric_limits<double>::infinity();
  std::size_t at = 0;
  bool at_end = false;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const double ds = Dist2(run[i].StartX, run[i].StartY, current.X, current.Y);
    if (ds < best) best = ds, at = i, at_end = false;
    const double de = Dist2(run[i].EndX, run[i].EndY, current.X, current.Y);
    if (de < best) best = de, at = i, at_end = true;
  }
  if (!at_end) {
    std::rotate(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(at), run.end());
    return;
  }
  // Reversed, segment `at` lands at index size-1-at; start the ring there.
  const std::size_t k = run.size() - 1 - at;
  ReverseRunInPlace(run);
  std::rotate(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(k), run.end());
}

// Over the run's points (runPoints, closed) without making them.
template <typename T>
double SignedArea(const std::vector<T>& run) {
  if (run.empty()) return 0;
  const double fx = run.front().StartX, fy = run.front().StartY;
  const double dx = run.back().EndX - fx, dy = run.back().EndY - fy;
  const bool closing = dx * dx + dy * dy > 1e-8;
  if (run.size() + 1 + (closing ? 1 : 0) < 4) return 0;
  double sum = 0;
  double px = fx, py = fy;
  for (const T& s : run) {
    sum += px * s.EndY - s.EndX * py;
    px = s.EndX, py = s.EndY;
  }
  if (closing) sum += px * fy - fx * py;
  return sum / 2;
}

// The mean of the run's points (runPoints, open) without making them.
template <typename T>
Point Centroid(const std::vector<T>& run) {
  if (run.empty()) return {};
  double sx = 0, sy = 0;
  sx += run.front().StartX, sy += run.front().StartY;
  for (const T& s : run) sx += s.EndX, sy += s.EndY;
  const auto count = static_cast<double>(run.size() + 1);
  return {sx / count, sy / count};
}
}  // namespace

Run simplifyRun(const Run& run, bool closed, double tolerance) {
  Run out = run;
  SimplifyRunInPlace(out, closed, tolerance);
  return out;
}

double pathSignedArea(const Run& run) { return SignedArea(run); }

Point pathCentroid(const Run& run) { return Centroid(run); }

Run orientClosedRunForNearestStart(const Run& run, Point current) {
  Run out = run;
  OrientClosedRunInPlace(std::span<Segment>(out), current);
  return out;
}

namespace {
struct Box {
  double minx, miny, maxx, maxy;
};

Box BoxOf(std::span<const Piece> run) {
  Box b{run.front().StartX, run.front().StartY, run.front().StartX, run.front().StartY};
  for (const Piece& p : run) {
    b.minx = std::min({b.minx, p.StartX, p.EndX}), b.maxx = std::max({b.maxx, p.StartX, p.EndX});
    b.miny = std::min({b.miny, p.StartY, p.EndY}), b.maxy = std::max({b.maxy, p.StartY, p.EndY});
  }
  return b;
}

bool Covers(const Box& a, const Box& b) {
  return a.minx <= b.minx && a.miny <= b.miny && a.maxx >= b.maxx && a.maxy >= b.maxy;
}

// Even-odd test of a point against a closed run's ring (its pieces, the gaps between them and
// the closing gap, arcs as chords). The edges are sorted into horizontal bands, so that a test
// reads only the edges that reach its band: a large outline is tested by many small shapes.
class RingTest {
 public:
  RingTest(std::span<const Piece> run, const Box& box) : y0_(box.miny) {
    for (std::size_t i = 0; i < run.size(); ++i) {
      const Piece& p = run[i];
      const Piece& next = run[i + 1 == run.size() ? 0 : i + 1];
      edges_.push_back({p.StartX, p.StartY, p.EndX, p.EndY});
      if (!SamePoint(p.EndX, p.EndY, next.StartX, next.StartY)) {
        edges_.push_back({p.EndX, p.EndY, next.StartX, next.StartY});
      }
    }
    const double height = box.maxy - box.miny;
    std::size_t bands = edges_.size() <= 32 || !(height > 0) ? 1 : std::min<std::size_t>(edges_.size() / 4, 4096);
    // Long edges sit in every band they cross: fewer bands where that would cost too much.
    for (;; bands /= 2) {
      band_h_ = height / static_cast<double>(bands);
      std::size_t cost = 0;
      for (const Edge& e : edges_) cost += Last(e, bands) - First(e, bands) + 1;
      if (bands == 1 || cost <= 8 * edges_.size()) break;
    }
    first_.assign(bands + 1, 0);
    for (const Edge& e : edges_) {
      for (std::size_t b = First(e, bands); b <= Last(e, bands); ++b) ++first_[b + 1];
    }
    for (std::size_t b = 1; b <= bands; ++b) first_[b] += first_[b - 1];
    in_band_.resize(first_[bands]);
    std::vector<std::uint32_t> fill(first_.begin(), first_.end() - 1);
    for (std::uint32_t k = 0; k < edges_.size(); ++k) {
      for (std::size_t b = First(edges_[k], bands); b <= Last(edges_[k], bands); ++b) in_band_[fill[b]++] = k;
    }
  }

  bool Inside(Point q) const {
    const std::size_t bands = first_.size() - 1;
    const std::size_t b = Band(q.Y, bands);
    bool inside = false;
    for (std::uint32_t i = first_[b]; i < first_[b + 1]; ++i) {
      const Edge& e = edges_[in_band_[i]];
      if ((e.ay > q.Y) != (e.by > q.Y) && q.X < (e.bx - e.ax) * (q.Y - e.ay) / (e.by - e.ay) + e.ax) {
        inside = !inside;
      }
    }
    return inside;
  }

 private:
  struct Edge {
    double ax, ay, bx, by;
  };
  std::size_t Band(double y, std::size_t bands) const {
    if (bands == 1) return 0;
    // The cast of a positive value is its floor; NaN goes to the first band.
    const double t = (y - y0_) / band_h_;
    return !(t > 0) ? 0 : std::min(bands - 1, static_cast<std::size_t>(std::min(t, 1e18)));
  }
  std::size_t First(const Edge& e, std::size_t bands) const { return Band(std::min(e.ay, e.by), bands); }
  std::size_t Last(const Edge& e, std::size_t bands) const { return Band(std::max(e.ay, e.by), bands); }

  double y0_, band_h_ = 0;
  std::vector<Edge> edges_;
  std::vector<std::uint32_t> first_, in_band_;  // band b's edges: in_band_[first_[b] .. first_[b+1])
};

// Which closed runs hold which, by rank in the cutting order (largest first): run j lies in run
// i < j when i's box covers j's and j's first point is inside i's ring. A uniform grid over the
// runs' boxes finds the candidates for each run.
struct Nesting {
  std::vector<std::uint32_t> holders;               // for each run, how many runs hold it
  std::vector<std::vector<std::uint32_t>> inner;     // for each run, the runs it holds
};

// box[i] is BoxOf(ranked[i]).
Nesting NestingOf(const std::vector<std::span<Piece>>& ranked, const std::vector<Box>& box) {
  const std::size_t m = ranked.size();
  Nesting out{std::vector<std::uint32_t>(m, 0), std::vector<std::vector<std::uint32_t>>(m)};
  if (m < 2) return out;
  Box all = box[0];
  for (std::size_t i = 0; i < m; ++i) {
    all = {std::min(all.minx, box[i].minx), std::min(all.miny, box[i].miny),
           std::max(all.maxx, box[i].maxx), std::max(all.maxy, box[i].maxy)};
  }
  // About one cell a run, fewer where large boxes would be listed in too many cells.
  std::size_t g = std::clamp<std::size_t>(static_cast<std::size_t>(std::sqrt(static_cast<double>(m))), 1, 1024);
  const double w = all.maxx - all.minx, h = all.maxy - all.miny;
  auto cell = [&](double v, double lo, double span, std::size_t n) -> std::size_t {
    if (!(span > 0)) return 0;
    const double t = (v - lo) / span * static_cast<double>(n);  // as in RingTest::Band
    return !(t > 0) ? 0 : std::min(n - 1, static_cast<std::size_t>(std::min(t, 1e18)));
  };
  for (;; g /= 2) {
    std::size_t cost = 0;
    for (const Box& b : box) {
      cost += (cell(b.maxx, all.minx, w, g) - cell(b.minx, all.minx, w, g) + 1) *
              (cell(b.maxy, all.miny, h, g) - cell(b.miny, all.miny, h, g) + 1);
    }
    if (g == 1 || cost <= 16 * m + g * g) break;
  }
  // Cell c lists the runs whose boxes reach it, ranks in increasing order:
  // in_cell[first[c] .. first[c + 1]), counted and then filled in one array.
  auto each_cell = [&](const Box& b, auto&& fn) {
    for (std::size_t cy = cell(b.miny, all.miny, h, g); cy <= cell(b.maxy, all.miny, h, g); ++cy) {
      for (std::size_t cx = cell(b.minx, all.minx, w, g); cx <= cell(b.maxx, all.minx, w, g); ++cx) {
        fn(cy * g + cx);
      }
    }
  };
  std::vector<std::uint32_t> first(g * g + 1, 0);
  for (const Box& b : box) each_cell(b, [&](std::size_t c) { ++first[c + 1]; });
  for (std::size_t c = 1; c < first.size(); ++c) first[c] += first[c - 1];
  std::vector<std::uint32_t> in_cell(first.back());
  {
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (std::uint32_t i = 0; i < m; ++i) each_cell(box[i], [&](std::size_t c) { in_cell[fill[c]++] = i; });
  }
  std::vector<std::unique_ptr<RingTest>> rings(m);
  for (std::uint32_t j = 1; j < m; ++j) {
    const Point q{ranked[j].front().StartX, ranked[j].front().StartY};
    const std::size_t c = cell(q.Y, all.miny, h, g) * g + cell(q.X, all.minx, w, g);
    for (std::uint32_t at = first[c]; at < first[c + 1]; ++at) {
      const std::uint32_t i = in_cell[at];
      if (i >= j) break;
      if (!Covers(box[i], box[j])) continue;
      if (!rings[i]) rings[i] = std::make_unique<RingTest>(ranked[i], box[i]);
      if (rings[i]->Inside(q)) {
        ++out.holders[j];
        out.inner[i].push_back(j);
      }
    }
  }
  return out;
}

// An engrave segment that normalisation keeps as one.
bool IsNormalizedEngrave(const Segment& s) {
  return !IsZeroLength(s) && s.Kind == kEngraveWord && s.Laser.LaserOn && s.Laser.PowerS > 0;
}

// The outline optimiser over the raw input: pieces are normalised as they are emitted, so the
// input is never copied whole.
std::vector<Segment> OptimizeOutline(const std::vector<Segment>& input, std::int64_t travelFeed,
                                     bool arcFitting) {
  // The burns, less repeated edges, less those too short to keep; a short edge dropped still
  // counts as seen, so that its repeats go as when the repeats were taken out first.
  const std::vector<std::uint32_t> engrave =
      DedupeIndices(input, kDedupeQuantum, IsNormalizedEngrave, [](const Segment& s) {
        return !(Dist2(s.StartX, s.StartY, s.EndX, s.EndY) < kMinEngraveLength * kMinEngraveLength);
      });
  if (engrave.empty()) {
    std::vector<Segment> normalized = normalizeSegments(input);
    MergeCollinearInPlace(normalized);
    return normalized;
  }

  // The runs' pieces lie one run after another in one store: a run of its own for each of a
  // drawing's many small outlines would fault in fresh heap pages a few pieces at a time.
  struct Stored {
    std::size_t begin, end;
  };
  struct ClosedRun {
    Stored run;
    double area;  // absolute
    double centroid_d2;
    Box box;  // found while the run is still in cache
  };
  std::vector<Piece> store;
  // Simplifying a run adds at most its closing piece, to runs of three pieces or more.
  store.reserve(engrave.size() + engrave.size() / 2 + 1);
  AdviseHugePages(store.data(), store.capacity() * sizeof(Piece));
  std::vector<ClosedRun> closed;
  std::vector<Stored> open;
  std::size_t chains = 0;
  SimplifyScratch<Piece> scratch;
  ChainIndices(input, engrave, kChainDistance, [&](std::vector<Piece>& run) {
    ++chains;
    // Merged as chaining leaves each run, twice; the second time from where the first changed.
    std::size_t again = MergeCollinearFrom(run, MergeCollinearFrom(run, 1));
    const bool is_closed =
        run.size() >= 2 && Dist2(run.front().StartX, run.front().StartY, run.back().EndX,
                                 run.back().EndY) <= kClosedRunDistanceSquared;
    if (SimplifyRunInPlace(run, is_closed, kSimplifyTolerance, scratch)) again = 1;
    MergeCollinearFrom(run, again);
    if (run.empty()) return;
    const Stored at{store.size(), store.size() + run.size()};
    store.insert(store.end(), run.begin(), run.end());
    if (is_closed) {
      const Point c = Centroid(run);
      const double area = std::abs(SignedArea(run));
      closed.push_back({at, area, c.X * c.X + c.Y * c.Y, BoxOf(run)});
    } else {
      open.push_back(at);
    }
  });
  auto stored = [&](Stored r) {
    return std::span<Piece>(store.data() + r.begin, r.end - r.begin);
  };

  // Largest outline first; areas within 1e-9 of each other count as equal and go nearest
  // centroid first, then in their order. Sorting exact areas and grouping neighbours keeps
  // this a strict ordering.
  std::vector<std::size_t> order(closed.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return closed[a].area > closed[b].area; });
  std::vector<std::size_t> group(closed.size());
  for (std::size_t k = 0, g = 0; k < order.size(); ++k) {
    if (k > 0 && closed[order[k - 1]].area - closed[order[k]].area > 1e-9) ++g;
    group[order[k]] = g;
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(group[a], closed[a].centroid_d2, a) < std::tie(group[b], closed[b].centroid_d2, b);
  });

  std::vector<Segment> out;
  out.reserve(store.size() + chains * 2);
  AdviseHugePages(out.data(), out.capacity() * sizeof(Segment));
  Point cur{0, 0};
  // Each segment is merged into the one before it as it comes, where it continues it: what a
  // pass over the finished list would do, without reading it all back.
  auto put = [&](const Segment& s) {
    if (!out.empty() && CanJoin(out.back(), s)) {
      Extend(out.back(), s);
    } else {
      out.push_back(s);
    }
  };
  // Travels lead to each run and also bridge the small gaps that chaining left inside runs
  // too short to simplify: the laser never burns a move it was not given.
  auto emit = [&](std::span<const Piece> r) {
    for (const Piece& p : r) {
      if (!SamePoint(p.StartX, p.StartY, cur.X, cur.Y)) {
        put(OutlineTravel(cur.X, cur.Y, p.StartX, p.StartY, travelFeed));
      }
      cur = {p.EndX, p.EndY};
      put(SegmentOf(input, p));
    }
  };
  // A closed run is cut after every run that holds it (the larger outline first); apart from
  // that the head goes to the nearest run it may cut next, so that it does not cross the bed
  // back and forth between shapes that have nothing to do with each other.
  if (!order.empty()) {
    std::vector<std::span<Piece>> ranked;
    std::vector<Box> boxes;
    ranked.reserve(order.size());
    boxes.reserve(order.size());
    for (std::size_t idx : order) ranked.push_back(stored(closed[idx].run)), boxes.push_back(closed[idx].box);
    Nesting nesting = NestingOf(ranked, boxes);
    // Every point of a closed run is a place to enter it: the starts of its pieces, and the
    // ends of those followed by a gap.
    // The rings are indexed in the order in which they lie in the store, not by rank, so that
    // the index reads the store from end to end.
    std::vector<std::uint32_t> in_store(order.size());
    for (std::uint32_t k = 0; k < order.size(); ++k) in_store[order[k]] = k;
    nearest::RingKdTree tree(
        static_cast<std::uint32_t>(ranked.size()),
        [&](std::uint32_t k, auto&& add) {
          const std::span<const Piece> r = ranked[k];
          for (std::size_t i = 0; i < r.size(); ++i) {
            add(Point{r[i].StartX, r[i].StartY});
            const Piece& next = r[i + 1 == r.size() ? 0 : i + 1];
            if (!SamePoint(r[i].EndX, r[i].EndY, next.StartX, next.StartY)) add(Point{r[i].EndX, r[i].EndY});
          }
        },
        in_store);
    // Runs that wait for a holder are taken out (usually a few), not the free ones put in.
    for (std::uint32_t k = 0; k < ranked.size(); ++k) {
      if (nesting.holders[k] != 0) tree.Remove(k);
    }
    for (std::size_t left = ranked.size(); left > 0; --left) {
      const std::uint32_t k = tree.Nearest(cur.X, cur.Y).item;
      tree.Remove(k);
      OrientClosedRunInPlace(ranked[k], cur);
      emit(ranked[k]);
      for (const std::uint32_t j : nesting.inner[k]) {
        if (--nesting.holders[j] == 0) tree.Insert(j);
      }
    }
  }

  if (!open.empty()) {
    std::vector<std::pair<Point, Point>> ends;
    ends.reserve(open.size());
    for (const Stored at : open) {
      const std::span<const Piece> r = stored(at);
      ends.push_back({{r.front().StartX, r.front().StartY}, {r.back().EndX, r.back().EndY}});
    }
    EndKdTree tree(ends);
    for (std::size_t left = open.size(); left > 0; --left) {
      const Candidate c = tree.Nearest(cur.X, cur.Y);
      tree.Remove(c.item);
      const std::span<Piece> run = stored(open[c.item]);
      if (c.rank == 1) ReverseRunInPlace(run);
      emit(run);
    }
  }

  if (arcFitting) return fitArcRuns(out);
  return out;
}
}  // namespace

std::vector<Segment> optimizeVectorSegments(const std::vector<Segment>& normalized,
                                            std::int64_t travelFeed, bool arcFitting) {
  return OptimizeOutline(normalized, travelFeed, arcFitting);
}

bool canMergeVectorFillHatchSegments(const Segment& prev, const Segment& next) {
  return prev.Kind == kEngraveWord && next.Kind == kEngraveWord && prev.Motion == kLineWord &&
         next.Motion == kLineWord && prev.Role == next.Role && Same(prev.StartY, prev.EndY) &&
         Same(next.StartY, next.EndY) && Same(prev.StartY, next.StartY) &&
         canMergeSegments(prev, next);
}

std::vector<Segment> optimizeVectorFillTrueSegments(const std::vector<Segment>& normalized,
                                                    std::int64_t travelFeed) {
  std::vector<Segment> out;
  out.reserve(normalized.size() * 2);
  Point cur{0, 0};
  for (const Segment& in : normalized) {
    if (in.Kind != kEngraveWord) continue;
    Segment s = in;
    s.Motion = kLineWord;
    if (!SamePoint(s.StartX, s.StartY, cur.X, cur.Y)) {
      out.push_back(MakeTravel(cur.X, cur.Y, s.StartX, s.StartY, travelFeed));
    }
    cur = {s.EndX, s.EndY};
    if (!out.empty() && canMergeVectorFillHatchSegments(out.back(), s)) {
      out.back().EndX = s.EndX;
      out.back().EndY = s.EndY;
      if (s.Laser.FeedRate > 0) out.back().Laser.FeedRate = s.Laser.FeedRate;
    } else {
      out.push_back(std::move(s));
    }
  }
  return out;
}

std::vector<Segment> optimizeSegmentsByMode(std::vector<Segment> segments, std::string_view mode,
                                            std::int64_t travelFeed, bool arcFitting) {
  if (mode == kModeVectorOutlineTrue || mode == kModeVectorOutlineLegacy) {
    // Normalising first would change nothing the outline optimiser reads.
    return OptimizeOutline(segments, travelFeed, arcFitting);
  }
  std::vector<Segment> normalized = normalizeSegments(std::move(segments));
  if (normalized.empty()) return normalized;
  // Both fills are hatch rows: the rows keep their order and only touching pieces of one row
  // join, so no laser-off gap of a row or between rows is ever burned.
  if (mode == kModeVectorFillTrue || mode == kModeVectorFillLegacy) {
    return optimizeVectorFillTrueSegments(normalized, travelFeed);
  }
  MergeCollinearInPlace(normalized);
  return normalized;
}

}  // namespace quorvel::gcode::v2
