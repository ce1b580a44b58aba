// Burns clipped to an object's placed box: an SVG's root viewport clips its drawing, so what
// lies outside the view box is neither shown on the canvas nor burned.
#pragma once

#include <optional>
#include <vector>

#include "internal/gcode/v2/program.h"

namespace quorvel::gcode::v2 {

// Millimetres; Min at most Max on both axes.
struct ClipBox {
  double MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
};

struct ClippedLine {
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};

// The part of the line from (x1, y1) to (x2, y2) inside the box (its edges included), in the
// line's direction; none when the line misses the box or only touches it in one point. Ends
// inside the box are kept exactly.
std::optional<ClippedLine> clipLineToBox(double x1, double y1, double x2, double y2,
                                         const ClipBox& box);

struct ClipVertex {
  double X = 0, Y = 0;
};

// The same cut by a convex polygon of either orientation (a rotated or sheared box), widened by
// `tolerance` mm on every side so that a line drawn on an edge is not lost to rounding; none
// for a polygon of fewer than three corners or no area.
std::optional<ClippedLine> clipLineToConvex(double x1, double y1, double x2, double y2,
                                            const std::vector<ClipVertex>& polygon, double tolerance);

// Every burning straight segment cut to its part inside the box and dropped when none is;
// other segments pass unchanged. Order is kept.
std::vector<Segment> clipBurnsToBox(std::vector<Segment> segments, const ClipBox& box);

}  // namespace quorvel::gcode::v2
