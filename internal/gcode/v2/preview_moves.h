// Compact move list behind the preview: a tenth the size of Segment records, so that programs
// of millions of lines are read and drawn without a text copy per move.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gcode/hugepages.h"
#include "internal/gcode/v2/preview.h"

namespace quorvel::gcode::v2::preview_detail {

enum class MoveKind : std::uint8_t { kTravel, kEngrave, kOther };
enum class MoveShape : std::uint8_t { kLine, kArcCw, kArcCcw };

// One move as the drawing code reads it.
struct MoveView {
  double StartX = 0;
  double StartY = 0;
  double EndX = 0;
  double EndY = 0;
  double Power = 0;
  double I = 0;  // arc centre minus start, arcs only
  double J = 0;
  MoveKind Kind = MoveKind::kTravel;
  MoveShape Shape = MoveShape::kLine;
};

// Moves stored in about 8 bytes each. A move starts where the one before it ended, so only
// its end is kept, and of the end only what changed: a raster row's burns keep their X alone.
// Ends and powers are kept as the decimals a program writes them with (coordinates in
// 1/10000 mm, powers whole or in thousandths), each only where the value read back is the
// very double written (bit for bit, so -0 stays -0); a move whose values do not fit escapes
// to a side table of doubles. The rare start elsewhere (the first move, moves after a
// position change that drew nothing) and arc centres go to another side table. Each move has
// one word (flags and power); the coordinates and both tables are not indexed per move: a
// record before every block of moves ranks a move's entries. The list is held in stretches,
// one after another, so that parts read on several threads keep what they read without a copy.
class Moves {
  static constexpr std::uint32_t kKindMask = 3, kShapeShift = 2, kShapeMask = 3u << kShapeShift;
  static constexpr std::uint32_t kOwnStart = 1u << 4;
  static constexpr std::uint32_t kEscaped = 1u << 5;  // end and power in the escape table
  static constexpr std::uint32_t kWhole = 1u << 6;    // power code in units, not thousandths
  static constexpr std::uint32_t kPending = 1u << 7;  // power set since, in the pending list
  static constexpr std::uint32_t kSameX = 1u << 8;    // X of the end as before: no code kept
  static constexpr std::uint32_t kSameY = 1u << 9;
  static constexpr std::uint32_t kPowerShift = 10;
  static constexpr std::uint32_t kPowerBits = ~((1u << kPowerShift) - 1) | kWhole;
  static constexpr double kCoordUnits = 1e4;
  static constexpr double kPowerUnits = 1e3;
  static constexpr std::size_t kBlock = 64;  // moves per rank record

  struct Extra {
    double StartX, StartY, I, J;
    bool operator==(const Extra&) const = default;
  };
  struct Escape {
    double EndX, EndY, Power;
  };
  // What the moves before a block left: entries taken, and the end they reached.
  struct Rank {
    std::uint32_t Coords, Extras, Escapes;
    std::uint64_t EscapedMoves;  // bit j: move j of the block escaped
    double X, Y;
  };
  // The reading position before a move of a stretch.
  struct Cursor {
    std::size_t Coord, Extra, Escape;
    double X, Y;  // the end of the move before, as its stretch wrote it
  };

  static bool HasExtra(std::uint32_t w) { return (w & (kOwnStart | kShapeMask)) != 0; }
  static MoveKind KindOf(std::uint32_t w) { return static_cast<MoveKind>(w & kKindMask); }
  static MoveShape ShapeOf(std::uint32_t w) { return static_cast<MoveShape>((w & kShapeMask) >> kShapeShift); }
  static double Coord(std::int32_t q) { return static_cast<double>(q) / kCoordUnits; }
  static double PowerOf(std::uint32_t w) {
    const double q = static_cast<double>(w >> kPowerShift);
    return (w & kWhole) ? q : q / kPowerUnits;
  }
  static bool Same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
  // The code of v when it reads back as exactly v.
  static bool CoordCode(double v, std::int32_t& out) {
    const double s = v * kCoordUnits;
    if (!(s > -2147483647.0 && s < 2147483647.0)) return false;  // NaN too
    const auto q = static_cast<std::int32_t>(s < 0 ? s - 0.5 : s + 0.5);
    if (!Same(Coord(q), v)) return false;
    out = q;
    return true;
  }
  // The power bits of the word (code and kWhole) when they read back as exactly v.
  static bool PowerCode(double v, std::uint32_t& out) {
    constexpr double kCodes = 1u << (32 - kPowerShift);
    if (!(v >= 0 && v < kCodes)) return false;
    const auto whole = static_cast<std::uint32_t>(v);
    if (Same(static_cast<double>(whole), v)) {
      out = whole << kPowerShift | kWhole;
      return true;
    }
    const double s = v * kPowerUnits;
    if (!(s < kCodes - 1)) return false;
    const auto q = static_cast<std::uint32_t>(s + 0.5);
    if (!Same(static_cast<double>(q) / kPowerUnits, v)) return false;
    out = q << kPowerShift;
    return true;
  }

 public:
  // The least and greatest X and Y of the moves' points (an arc's as drawn for its bounds),
  // taken in the order of the moves as MovesBounds takes them.
  struct Box {
    double MinX = 1e9, MinY = 1e9, MaxX = -1e9, MaxY = -1e9;
    void Take(double x, double y) {
      MinX = std::min(MinX, x);
      MaxX = std::max(MaxX, x);
      MinY = std::min(MinY, y);
      MaxY = std::max(MaxY, y);
    }
    // The box of these points and then `later`'s: min and max keep the first of equal values
    // (-0 and 0), so this is the box of all the points taken in their order.
    void Take(const Box& later) {
      MinX = std::min(MinX, later.MinX);
      MaxX = std::max(MaxX, later.MaxX);
      MinY = std::min(MinY, later.MinY);
      MaxY = std::max(MaxY, later.MaxY);
    }
  };
  // The end of the last move added, which decides whether the next keeps its own start.
  struct Tail {
    bool Drawn = false;
    double X = 0, Y = 0;
  };
  // True when a move after `tail` needs a side-table entry for its start or arc centre.
  static bool NeedsExtra(const Tail& tail, const MoveView& m) {
    return !tail.Drawn || tail.X != m.StartX || tail.Y != m.StartY || m.Shape != MoveShape::kLine;
  }

  // Consecutive moves written after `tail` (the end of the move before them, if any).
  class Stretch {
   public:
    Stretch() = default;
    explicit Stretch(const Tail& tail) : tail_(tail) {}
    // Room for n more moves, advised onto huge pages.
    void Reserve(std::size_t n);
    // Gives back the memory of the room not used.
    void ReleaseSpare();
    void Add(const MoveView& m) {
      const std::size_t k = words_.size();
      if (k % kBlock == 0) {
        ranks_.push_back(Rank{static_cast<std::uint32_t>(coords_.size()), static_cast<std::uint32_t>(extras_.size()),
                              static_cast<std::uint32_t>(escapes_.size()), 0, tail_.X, tail_.Y});
      }
      std::uint32_t w = static_cast<std::uint32_t>(m.Kind) | static_cast<std::uint32_t>(m.Shape) << kShapeShift;
      if (!tail_.Drawn || tail_.X != m.StartX || tail_.Y != m.StartY) w |= kOwnStart;
      if (HasExtra(w)) extras_.push_back(Extra{m.StartX, m.StartY, m.I, m.J});
      const bool sameX = Same(m.EndX, tail_.X), sameY = Same(m.EndY, tail_.Y);
      std::int32_t x = 0, y = 0;
      std::uint32_t power = 0;
      if (PowerCode(m.Power, power) && (sameX || CoordCode(m.EndX, x)) && (sameY || CoordCode(m.EndY, y))) {
        w |= power | (sameX ? kSameX : 0) | (sameY ? kSameY : 0);
        if (!sameX) coords_.push_back(x);
        if (!sameY) coords_.push_back(y);
      } else {
        w |= kEscaped;
        escapes_.push_back(Escape{m.EndX, m.EndY, m.Power});
        ranks_.back().EscapedMoves |= std::uint64_t{1} << (k % kBlock);
      }
      words_.push_back(w);
      // A move without its own start begins at the end just taken; read back, it begins there.
      if (m.Shape != MoveShape::kLine) {
        TakeArc(m, (w & kOwnStart) != 0);
      } else {
        if (w & kOwnStart) box_.Take(m.StartX, m.StartY);
        box_.Take(m.EndX, m.EndY);
      }
      tail_ = Tail{true, m.EndX, m.EndY};
    }
    std::size_t size() const { return words_.size(); }
    double Power(std::size_t i) const;
    // Replaces the power and kind of move i (the part of a reading that could not know them).
    void SetBurn(std::size_t i, double power, MoveKind kind);

   private:
    friend class Moves;
    std::size_t EscapeRank(std::size_t k) const;
    // The position before move k (k <= size(), the stretch not empty).
    Cursor Seek(std::size_t k) const;
    // Moves the powers set since into the escape table.
    void SettlePending();
    // Takes the points of an arc as it reads back (from the end before it without its own
    // start) into the box.
    void TakeArc(const MoveView& m, bool ownStart);

    std::vector<std::uint32_t, gcode::MappedAllocator<std::uint32_t>> words_;  // one per move
    std::vector<std::int32_t, gcode::MappedAllocator<std::int32_t>> coords_;   // the codes kept
    std::vector<Rank, gcode::MappedAllocator<Rank>> ranks_;                    // one per block
    std::vector<Extra> extras_;
    std::vector<Escape> escapes_;
    // Powers set on moves that had not escaped and whose new power does not fit, by move.
    std::vector<std::pair<std::size_t, double>> pending_;
    Tail tail_;
    Box box_;
  };

  void Reserve(std::size_t n);
  void Add(const MoveView& m);
  // The moves of a stretch written after the last move here, in order.
  void Append(Stretch&& stretch);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The box of every move's points, kept by the stretches as their moves are added (see
  // MovesBounds).
  Box Points() const {
    Box box;
    for (const Stretch& st : stretches_) box.Take(st.box_);
    return box;
  }
  // The bytes the moves and their side tables take (capacity not counted).
  std::size_t StoredBytes() const;
  // The same moves, each keeping its own start or not alike, however they are stretched.
  bool operator==(const Moves& other) const;

  // Calls visit(const MoveView&) for every move in order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    ForEachIn(0, size_, visit);
  }
  // The same for moves [begin, end) alone, each as ForEach gives it.
  template <typename Visit>
  void ForEachIn(std::size_t begin, std::size_t end, Visit&& visit) const {
    ForEachStoredIn(begin, end, [&](const MoveView& v, std::uint32_t, const Extra*) { visit(v); });
  }

 private:
  // The stretch that holds move i (i < size()).
  std::size_t StretchOf(std::size_t i) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
  }

  // ForEachIn with each move's word and side-table entry (null without one) as stored.
  template <typename Visit>
  void ForEachStoredIn(std::size_t begin, std::size_t end, Visit&& visit) const {
    end = std::min(end, size_);
    if (begin >= end) return;
    std::size_t s = StretchOf(begin);
    // A move without its own start begins where the one before it ended.
    MoveView v;
    if (begin > 0 && begin == starts_[s]) {
      const std::size_t before = StretchOf(begin - 1);
      const Cursor c = stretches_[before].Seek(begin - starts_[before]);
      v.StartX = c.X;
      v.StartY = c.Y;
    }
    for (std::size_t i = begin; i < end; ++s) {
      const Stretch& st = stretches_[s];
      const std::size_t first = i - starts_[s];
      const std::size_t stop = std::min(end - starts_[s], st.words_.size());
      const Cursor c = st.Seek(first);
      if (first > 0) {
        v.StartX = c.X;
        v.StartY = c.Y;
      }
      // The end of the move before, which the kept codes change.
      v.EndX = c.X;
      v.EndY = c.Y;
      const std::uint32_t* const words = st.words_.data();
      const std::int32_t* coord = st.coords_.data() + c.Coord;
      const Extra* extra = st.extras_.data() + c.Extra;
      const Escape* escape = st.escapes_.data() + c.Escape;
      for (std::size_t k = first; k < stop; ++k) {
        const std::uint32_t w = words[k];
        const Extra* e = nullptr;
        if (HasExtra(w)) {
          e = extra++;
          if (w & kOwnStart) {
            v.StartX = e->StartX;
            v.StartY = e->StartY;
          }
        }
        if (w & kEscaped) {
          v.EndX = escape->EndX;
          v.EndY = escape->EndY;
          v.Power = escape->Power;
          ++escape;
        } else {
          if (!(w & kSameX)) v.EndX = Coord(*coord++);
          if (!(w & kSameY)) v.EndY = Coord(*coord++);
          v.Power = PowerOf(w);
        }
        v.Kind = KindOf(w);
        v.Shape = ShapeOf(w);
        if (v.Shape != MoveShape::kLine) {
          v.I = e->I;
          v.J = e->J;
        } else {
          v.I = v.J = 0;
        }
        visit(static_cast<const MoveView&>(v), w, e);
        v.StartX = v.EndX;
        v.StartY = v.EndY;
      }
      i = starts_[s] + stop;
    }
  }

  std::vector<Stretch> stretches_;
  std::vector<std::size_t> starts_;  // the index of each stretch's first move
  std::size_t size_ = 0;
};

Moves MovesFromSegments(const std::vector<Segment>& segments);

// The fast reader behind PreviewSegmentsFromGCode; large texts are read in parts on several
// threads with the same result.
platform::Result<Moves> ParsePreviewMoves(std::string_view gcode);
// The reading in parts of about partBytes bytes (1: every line its own part).
platform::Result<Moves> ParsePreviewMovesInParts(std::string_view gcode, std::size_t partBytes);

// Polyline of one move into `out` (cleared first).
void MovePolyline(const MoveView& move, double chord, std::vector<PreviewPoint>& out);

PreviewBounds MovesBounds(const Moves& moves);
// Largest engrave power above 0, or 1.
double MovesMaxPower(const Moves& moves);

std::string MovesSVG(const Moves& moves, const PreviewBounds& bounds, double maxPower);
// The SVG of a program too large for line elements: its picture (the PNG data URL drawn with
// `raster`) placed over the same view box.
std::string PictureSVG(const PreviewBounds& bounds, const PreviewRaster& raster,
                       std::string_view pngDataUrl);
// Whether the SVG needs at most `limit` line elements; counts only until the limit is passed.
bool MovesSVGLinesAtMost(const Moves& moves, std::size_t limit);

// The picture as a PNG data URL, drawn in bands of `bandRows` rows on several threads (0:
// bands for the machine's cores); the pixels never depend on the bands. Each band visits only
// the runs of `chunkMoves` consecutive moves whose rows reach it (0: a default length); the
// pixels never depend on that length either.
platform::Result<std::string> MovesPNG(const Moves& moves, const PreviewRaster& raster,
                                       double maxPower, int bandRows = 0,
                                       std::size_t chunkMoves = 0);

platform::Result<VisualisationResult> VisualiseMoves(const Moves& moves, std::string_view quality,
                                                     double maxPower);

}  // namespace quorvel::gcode::v2::preview_detail
