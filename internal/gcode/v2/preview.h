// The preview of a job: emitted G-code read back into segments, drawn as an SVG text and a
// PNG picture (travels grey, burns green through yellow to red with the power).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/program.h"
#include "internal/image/bitmap.h"
#include "internal/platform/error.h"

namespace quorvel::gcode::v2 {

// ---- Reading emitted G-code back --------------------------------------------------------

inline constexpr std::string_view kPreviewRelativeError =
    "preview parser: relative mode is unsupported";
inline constexpr std::string_view kPreviewInchesError =
    "preview parser: inches mode is unsupported";

// Modal state of one read. LaserCommand is "M3", "M4" or "M5"; S is in the dialect's scale.
struct PreviewParseState {
  double X = 0;
  double Y = 0;
  std::int64_t Feed = 0;
  std::string_view LaserCommand = "M5";
  double S = 0;
};

struct PreviewSegments {
  std::vector<Segment> Segments;
  double FullPowerS = 1;  // the dialect's S for full power, above 0
};

// Segments of an emitted absolute-millimetre program and the S value that means full power
// for the dialect. Inch and relative programs fail with the messages above.
platform::Result<PreviewSegments> PreviewSegmentsFromGCode(std::string_view gcode,
                                                           std::string_view dialect,
                                                           std::int64_t controllerMaxS);

// One segment per move that changes the position, with the laser state in force.
platform::Result<std::vector<Segment>> parsePreviewSegments(std::string_view gcode);

// Applies one move line (words[0] is the command; command is its canonical form "G0".."G3")
// to the state; the segment it draws, or none when it does not move.
std::optional<Segment> buildPreviewSegment(const std::vector<std::string_view>& words,
                                           std::string_view command, PreviewParseState& state);

// The dialect's record for the preview; only OutputSMax (full-power S) is read. A
// controllerMaxS applies as in emission (policyWithControllerMaxS), so colours match the
// emitted S range.
DialectPolicy previewParseConfigForDialect(std::string_view dialect, std::int64_t controllerMaxS);

// ---- Drawing ----------------------------------------------------------------------------

inline constexpr std::string_view kQualityFileOnly = "_fileonly";

// Square PNG side for a quality name (exact match): low 800, medium 1600, high 2400, ultra
// 3200, empty 800, "_fileonly" 0 (no picture), any other 1600.
int previewPictureSide(std::string_view quality);

// The SVG of an empty preview.
std::string emptyPreviewSVG();

// Parses the program for the dialect and draws it against the dialect's full-power S.
platform::Result<VisualisationResult> GenerateGCodeVisualisationWithPNGForDialect(
    std::string_view gcode, std::string_view quality, std::string_view dialect,
    std::int64_t controllerMaxS);

// How a reader gives back a text it reads in parts: called, from the reading threads, with
// each stretch of the text it will not read again (the whole text at the end).
using TextReadBehind = std::function<void(std::string_view)>;

// The same, telling `behind` what it has read (so that a mapped text's pages can go).
platform::Result<VisualisationResult> GenerateGCodeVisualisationWithPNGForDialect(
    std::string_view gcode, std::string_view quality, std::string_view dialect,
    std::int64_t controllerMaxS, const TextReadBehind& behind);

namespace preview_detail {
class Moves;
// ParsePreviewMovesInParts telling `behind` what it has read.
platform::Result<Moves> ParsePreviewMovesInParts(std::string_view gcode, std::size_t partBytes,
                                                 const TextReadBehind& behind);
}  // namespace preview_detail

// Writes the SVG preview alone (no PNG) to the path, created or replaced with mode 0644.
platform::Status GenerateSegmentsVisualisation(const std::vector<Segment>& segments,
                                               const std::string& path);

// The preview against the largest engrave power of the segments.
platform::Result<VisualisationResult> GenerateSegmentsVisualisationWithPNG(
    const std::vector<Segment>& segments, std::string_view quality);

// The preview of segments; maxPower 0 or below means the largest engrave power (1 if none).
// Only an out-of-memory PNG encoding can fail.
platform::Result<VisualisationResult> generateSegmentsVisualisation(
    const std::vector<Segment>& segments, std::string_view quality, double maxPower);

struct PreviewBounds {
  double MinX = 0;
  double MinY = 0;
  double MaxX = 1;
  double MaxY = 1;
};

// Extent of every segment's polyline (0.4 mm arc chords); (0,0)-(1,1) for nothing.
PreviewBounds computeBounds(const std::vector<Segment>& segments);

// Most line elements an SVG preview holds. A program that needs more is shown by its raster
// picture inside the same view box, so the text stays a few megabytes at most.
inline constexpr std::size_t kMaxPreviewSVGLines = 100000;

// The SVG text: 800 x 800 display, view box over the bounds with Y flipped, travels first.
std::string buildSegmentsSVG(const std::vector<Segment>& segments, const PreviewBounds& bounds,
                             double maxPower);

// Geometry of the picture: point (x, y) goes to column (x - MinX) * Scale + MarginX and row
// (BoundsH - (y - MinY)) * Scale + MarginY.
struct PreviewRaster {
  int Width = 0;
  int Height = 0;
  double MinX = 0;
  double MinY = 0;
  double BoundsH = 1;
  double Scale = 1;
  double MarginX = 0;
  double MarginY = 0;
};

// The picture as a "data:image/png;base64," URL.
platform::Result<std::string> renderSegmentsPNG(const std::vector<Segment>& segments,
                                                const PreviewRaster& raster, double maxPower);

// Points of one segment: start and end for lines, arcs cut into chords of about `chord` mm
// (0 or below counts as 0.5); at least two points.
std::vector<PreviewPoint> segmentPolyline(const Segment& segment, double chord);

struct PowerRGB {
  int R = 0;
  int G = 0;
  int B = 0;
  bool operator==(const PowerRGB&) const = default;
};

// Green (no power), yellow (half), red (full or above).
PowerRGB colorForPowerRGB(double power, double maxPower);
std::string colorForPowerSVG(double power, double maxPower);
image::Rgba8 colorForPowerRGBA(double power, double maxPower);

// Bresenham line, both ends included, clipped to the picture; pixels are replaced.
void drawLine(image::Bitmap& picture, int x0, int y0, int x1, int y1, image::Rgba8 colour);
// The same walk with a square of side 2h+1 at each pixel, h = thickness / 2 but at least 1.
void drawThickLine(image::Bitmap& picture, int x0, int y0, int x1, int y1, int thickness,
                   image::Rgba8 colour);

}  // namespace quorvel::gcode::v2
