// Compact move list behind the preview: a fifth the size of Segment records, so that programs
// of millions of lines are read and drawn without a text copy per move.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// drew nothing) and arc centres go to a side table.
class Moves {
 public:
  void Reserve(std::size_t n);
  void Add(const MoveView& m);
  std::size_t size() const { return list_.size(); }
  // The same moves stored the same way.
  bool operator==(const Moves&) const = default;
  bool empty() const { return list_.empty(); }

  // The end of the last move added, which decides whether the next keeps its own start.
  struct Tail {
    bool Drawn = false;
    double X = 0, Y = 0;
  };
  // True when a move after `tail` needs a side-table entry.
  static bool NeedsExtra(const Tail& tail, const MoveView& m) {
    return !tail.Drawn || tail.X != m.StartX || tail.Y != m.StartY || m.Shape != MoveShape::kLine;
  }

  // Filling on several threads: the list is sized once to its final counts, then each thread
  // writes its own stretch, from the list and side-table places and the tail before it, with
  // the same entries Add makes.
  void ResizeForFill(std::size_t moves, std::size_t extras);
  class Filler {
   public:
    Filler(Moves& moves, std::size_t move, std::size_t extra, const Tail& tail)
        : moves_(moves), move_(move), extra_(extra), tail_(tail) {}
    void Add(const MoveView& m) {
      Packed p{m.EndX, m.EndY, m.Power, 0, m.Kind, m.Shape, 0};
      if (!tail_.Drawn || tail_.X != m.StartX || tail_.Y != m.StartY) p.Flags |= kOwnStart;
      if (NeedsExtra(tail_, m)) {
        p.Extra = static_cast<std::uint32_t>(extra_);
        moves_.extras_[extra_++] = Extra{m.StartX, m.StartY, m.I, m.J};
      }
      moves_.list_[move_++] = p;
      tail_ = Tail{true, m.EndX, m.EndY};
    }

   private:
    Moves& moves_;
    std::size_t move_, extra_;
    Tail tail_;
  };

  // Calls visit(const MoveView&) for every move in order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    ForEachIn(0, list_.size(), visit);
  }
  // The same for moves [begin, end) alone, each as ForEach gives it.
  template <typename Visit>
  void ForEachIn(std::size_t begin, std::size_t end, Visit&& visit) const {
    MoveView v;
    // A move without its own start begins where the one before it ended.
    double x = begin > 0 ? list_[begin - 1].EndX : 0;
    double y = begin > 0 ? list_[begin - 1].EndY : 0;
    for (std::size_t i = begin; i < end; ++i) {
      const Packed& p = list_[i];
      if (p.Flags & kOwnStart) {
        x = extras_[p.Extra].StartX;
        y = extras_[p.Extra].StartY;
      }
      v.StartX = x;
      v.StartY = y;
      v.EndX = p.EndX;
      v.EndY = p.EndY;
      v.Power = p.Power;
      v.Kind = p.Kind;
      v.Shape = p.Shape;
      if (p.Shape != MoveShape::kLine) {
        v.I = extras_[p.Extra].I;
        v.J = extras_[p.Extra].J;
      } else {
        v.I = v.J = 0;
      }
      visit(static_cast<const MoveView&>(v));
      x = p.EndX;
      y = p.EndY;
    }
  }

 private:
  static constexpr std::uint8_t kOwnStart = 1;
  struct Packed {
    double EndX, EndY, Power;
    std::uint32_t Extra;
    MoveKind Kind;
    MoveShape Shape;
    std::uint8_t Flags;
    bool operator==(const Packed&) const = default;
  };
  struct Extra {
    double StartX, StartY, I, J;
    bool operator==(const Extra&) const = default;
  };
  std::vector<Packed> list_;
  std::vector<Extra> extras_;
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
std::size_t MovesSVGLineCount(const Moves& moves);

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
