// True-vector outlines: an SVG design's paths as engrave lines in machine millimetres.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/clip.h"
#include "internal/gcode/v2/program.h"
#include "internal/gcode/v2/svg_reader.h"
#include "internal/platform/svgpath.h"

namespace quorvel::gcode::v2 {

using platform::CompiledPath;
using platform::PathPoint;
using platform::Status;

// One straight piece in SVG user space, after all element transforms.
struct svgLine {
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  bool operator==(const svgLine&) const = default;
};

// Lines one document may flatten into; past it the build fails instead of exhausting memory.
inline constexpr std::size_t kMaxOutlineLines = 4'000'000;

// The outline's errors when the design holds nothing it could trace: only then does an
// object go through the raster engine instead. Any other failure (the document refused, a
// bound reached) is the object's failure, never handed on to a second reader.
inline constexpr std::string_view kNoVectorGeometry = "no vector geometry found in SVG";
inline constexpr std::string_view kNoUsableVectorSegments = "no usable vector segments produced from SVG";
inline bool IsNothingToOutline(const platform::Error& e) {
  return e.message() == kNoVectorGeometry || e.message() == kNoUsableVectorSegments;
}

// Engrave segments tracing every visible path of the document, its viewport stretched onto
// the object's box (widthMM x heightMM at offsetX, offsetY) with Y flipped to point up.
// settings may be null; cutFeedRate (>= 1, else 5000) and laserPower (0..100, else 100) are read.
// `notes`, when given, receives what the canvas draws of the design that the outline does not
// burn (unappliedDrawingNotes) once segments are made.
Result<std::vector<Segment>> buildTrueVectorOutlineSegments(std::string_view svg,
                                                            const IntSettingsMap* settings,
                                                            double widthMM, double heightMM,
                                                            double offsetX, double offsetY,
                                                            std::vector<std::string>* notes = nullptr);

// Appends the lines of node and its visible descendants, depth first in document order, each
// cut to the nested viewports it is seen through. Fails only when the list would pass maxLines
// or viewports nest too deep.
Status collectSVGLines(const svgNode& node, std::vector<svgLine>& lines, const Affine& matrix,
                       double tolerance, std::size_t maxLines = kMaxOutlineLines);

// Viewports one element may lie in, one inside another; past it the walk fails.
inline constexpr std::size_t kMaxNestedSVGViewports = 32;

// The windows of the nested viewports an element lies in, in the walk's user space; null when
// none cuts its drawing.
using svgWindows = std::shared_ptr<const ClipWindow>;

// Visits every shown element under `node` (hidden elements and definitions are skipped with
// their subtrees) in document order with its matrix composed from the ancestors and the
// windows it is seen through; stops at the first failure and returns it. A nested svg element
// places its content by its view box and aspect rule and shows it only within its rectangle
// (unless its overflow is visible); one of no area shows nothing. `node` itself is never a
// nested viewport: the caller maps the document's own.
Status forEachShownSVGNode(
    const svgNode& node, const Affine& matrix,
    const std::function<Status(const svgNode&, const Affine&, const svgWindows&)>& visit);

// Lines of one compiled path; fails when more than maxLines would be made.
Result<std::vector<svgLine>> rasterPathToLines(const CompiledPath& path, const Affine& matrix,
                                               double tolerance,
                                               std::size_t maxLines = kMaxOutlineLines);

// Appends the mapped line unless its mapped ends agree within 1e-9 on both axes.
void appendTransformedLine(std::vector<svgLine>& lines, const Affine& matrix, PathPoint a,
                           PathPoint b);
void appendFlattenedLines(std::vector<svgLine>& lines, const std::vector<PathPoint>& points,
                          const Affine& matrix);

// Recursive halving until flat within tolerance (depth capped at 12 and 14); appends the end
// point of every flat piece, so a caller starts the list with the curve's start.
void flattenQuad(int depth, std::vector<PathPoint>& points, PathPoint p0, PathPoint p1,
                 PathPoint p2, double tolerance);
void flattenCubic(int depth, std::vector<PathPoint>& points, PathPoint p0, PathPoint p1,
                  PathPoint p2, PathPoint p3, double tolerance);
bool cubicFlatEnough(PathPoint p0, PathPoint p1, PathPoint p2, PathPoint p3, double tolerance);

// The quadratic or cubic curve of `verb` from `cur` through the control points `p` (as the
// compiled path stores them) as a polyline in `flat`, which starts with `cur`; returns the
// curve's end point.
PathPoint flattenCurve(platform::PathVerb verb, PathPoint cur, const PathPoint* p,
                       double tolerance, std::vector<PathPoint>& flat);

// Distance from p to the infinite line through a and b (to a when they coincide).
double pointToLineDistance(PathPoint p, PathPoint a, PathPoint b);

}  // namespace quorvel::gcode::v2
