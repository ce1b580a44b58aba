// Compact move list behind the preview: a fifth the size of Segment records, so that programs
// of millions of lines are read and drawn without a text copy per move.
#pragma once

#include <algorithm>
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

// Moves stored in 32 bytes each: a move starts where the one before it ended, so only the
// end is kept; the rare start elsewhere (the first move, moves after a position change that
// drew nothing) and arc centres go to a side table. The list is held in stretches, one after
// another, so that parts read on several threads keep what they read without a copy.
class Moves {
  static constexpr std::uint8_t kOwnStart = 1;
  struct Packed {
    double EndX, EndY, Power;
    std::uint32_t Extra;  // within its stretch's side table
    MoveKind Kind;
    MoveShape Shape;
    std::uint8_t Flags;
  };
  struct Extra {
    double StartX, StartY, I, J;
    bool operator==(const Extra&) const = default;
  };

 public:
  // The end of the last move added, which decides whether the next keeps its own start.
  struct Tail {
    bool Drawn = false;
    double X = 0, Y = 0;
  };
  // True when a move after `tail` needs a side-table entry.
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
      Packed p{m.EndX, m.EndY, m.Power, 0, m.Kind, m.Shape, 0};
      if (!tail_.Drawn || tail_.X != m.StartX || tail_.Y != m.StartY) p.Flags |= kOwnStart;
      if (NeedsExtra(tail_, m)) {
        p.Extra = static_cast<std::uint32_t>(extras_.size());
        extras_.push_back(Extra{m.StartX, m.StartY, m.I, m.J});
      }
      list_.push_back(p);
      tail_ = Tail{true, m.EndX, m.EndY};
    }
    std::size_t size() const { return list_.size(); }
    double Power(std::size_t i) const { return list_[i].Power; }
    // Replaces the power and kind of move i (the part of a reading that could not know them).
    void SetBurn(std::size_t i, double power, MoveKind kind) {
      list_[i].Power = power;
      list_[i].Kind = kind;
    }

   private:
    friend class Moves;
    std::vector<Packed, gcode::MappedAllocator<Packed>> list_;
    std::vector<Extra> extras_;
    Tail tail_;
  };

  void Reserve(std::size_t n);
  void Add(const MoveView& m);
  // The moves of a stretch written after the last move here, in order.
  void Append(Stretch&& stretch);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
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
    end = std::min(end, size_);
    if (begin >= end) return;
    std::size_t s = StretchOf(begin);
    MoveView v;
    // A move without its own start begins where the one before it ended.
    double x = 0, y = 0;
    if (begin > 0) {
      const std::size_t before = StretchOf(begin - 1);
      const Packed& p = stretches_[before].list_[begin - 1 - starts_[before]];
      x = p.EndX;
      y = p.EndY;
    }
    for (std::size_t i = begin; i < end; ++s) {
      const Stretch& st = stretches_[s];
      const std::size_t stop = std::min(end - starts_[s], st.list_.size());
      for (std::size_t k = i - starts_[s]; k < stop; ++k) {
        const Packed& p = st.list_[k];
        if (p.Flags & kOwnStart) {
          x = st.extras_[p.Extra].StartX;
          y = st.extras_[p.Extra].StartY;
        }
        v.StartX = x;
        v.StartY = y;
        v.EndX = p.EndX;
        v.EndY = p.EndY;
        v.Power = p.Power;
        v.Kind = p.Kind;
        v.Shape = p.Shape;
        if (p.Shape != MoveShape::kLine) {
          v.I = st.extras_[p.Extra].I;
          v.J = st.extras_[p.Extra].J;
        } else {
          v.I = v.J = 0;
        }
        visit(static_cast<const MoveView&>(v));
        x = p.EndX;
        y = p.EndY;
      }
      i = starts_[s] + stop;
    }
  }

 private:
  // The stretch that holds move i (i < size()).
  std::size_t StretchOf(std::size_t i) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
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
