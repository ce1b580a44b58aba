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

struct Move {
  double StartX = 0;
  double StartY = 0;
  double EndX = 0;
  double EndY = 0;
  double Power = 0;
  std::uint32_t Arc = 0;  // index into Moves::Arcs for arc shapes
  MoveKind Kind = MoveKind::kTravel;
  MoveShape Shape = MoveShape::kLine;
};

struct ArcOffset {
  double I = 0;
  double J = 0;
};

struct Moves {
  std::vector<Move> List;
  std::vector<ArcOffset> Arcs;
};

Moves MovesFromSegments(const std::vector<Segment>& segments);

// The fast reader behind PreviewSegmentsFromGCode.
platform::Result<Moves> ParsePreviewMoves(std::string_view gcode);

// Polyline of one move into `out` (cleared first).
void MovePolyline(const Moves& moves, const Move& move, double chord,
                  std::vector<PreviewPoint>& out);

PreviewBounds MovesBounds(const Moves& moves);
// Largest engrave power above 0, or 1.
double MovesMaxPower(const Moves& moves);

std::string MovesSVG(const Moves& moves, const PreviewBounds& bounds, double maxPower);
// The SVG of a program too large for line elements: its picture (the PNG data URL drawn with
// `raster`) placed over the same view box.
std::string PictureSVG(const PreviewBounds& bounds, const PreviewRaster& raster,
                       std::string_view pngDataUrl);
std::size_t MovesSVGLineCount(const Moves& moves);

platform::Result<std::string> MovesPNG(const Moves& moves, const PreviewRaster& raster,
                                       double maxPower);

platform::Result<VisualisationResult> VisualiseMoves(const Moves& moves, std::string_view quality,
                                                     double maxPower);

}  // namespace quorvel::gcode::v2::preview_detail
