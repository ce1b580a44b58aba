// Burns clipped to an object's placed box and to the nested viewports of its drawing: an SVG's
// viewports clip what they show, so what lies outside a view box is neither shown on the
// canvas nor burned.
#pragma once

#include <memory>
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

// Windows nested one in another, innermost first, each a convex polygon: what lies in an
// element's nested viewports. Shared by everything drawn inside the same viewport.
struct ClipWindow {
  std::vector<ClipVertex> Polygon;
  std::shared_ptr<const ClipWindow> Outer;
};

// The part of the line inside every window of the chain (clipLineToConvex of each in turn);
// the line itself for no window.
std::optional<ClippedLine> clipLineToWindows(double x1, double y1, double x2, double y2,
                                             const ClipWindow* windows, double tolerance);

// Every burning straight segment cut to its part inside the box and dropped when none is;
// other segments pass unchanged. Order is kept.
std::vector<Segment> clipBurnsToBox(std::vector<Segment> segments, const ClipBox& box);
// The same cut by a chain of windows, widened by `tolerance` as clipLineToConvex is.
std::vector<Segment> clipBurnsToWindows(std::vector<Segment> segments, const ClipWindow* windows,
                                        double tolerance);

}  // namespace quorvel::gcode::v2
