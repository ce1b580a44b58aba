// Viewports inside a design: a nested svg element places its content by its view box and aspect
// rule and shows only what falls within its own rectangle. The analysis records that rectangle
// on every element under it, and generation burns nothing outside it, as the canvas shows it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/svg_reader.h"
#include "internal/vector/v2/document.h"
#include "internal/vector/v2/requests.h"
#include "internal/vector/v2/svg_node.h"
#include "internal/vector/v2/values.h"

namespace quorvel::vector::v2 {

// The aspect rule is read as the engine's SVG reader reads it, so both roads place a nested
// view box alike.
using gcode::v2::AspectRule;
using gcode::v2::parseAspectRule;

// The map of a view box onto the viewport rectangle (x, y, width, height) under the rule.
Affine viewBoxTransform(const ViewBoxValues& viewBox, const AspectRule& rule, double x, double y, double width,
                        double height);

// A nested svg element's viewport: its rectangle in the parent's user space, the map of its
// content into that space, and whether it clips (overflow other than visible or auto).
struct NestedViewport {
  double x = 0, y = 0, width = 0, height = 0;
  Affine content;
  bool clips = true;
};
// None when the element has no positive width and height in absolute units (then its viewport
// is not modelled).
std::optional<NestedViewport> readNestedViewport(const AttrMap& attrs);

// The rectangle's corners through the matrix.
std::vector<Point> mapRectangle(const Affine& m, double x, double y, double width, double height);

// The intersection of two convex polygons (either orientation); empty when they do not overlap.
std::vector<Point> intersectConvex(const std::vector<Point>& subject, const std::vector<Point>& clip);

// Cuts the burns of operations[first..] (all made for `element`) to its viewport. A cut
// operation keeps only its burns, for the bridge joins its pieces with laser-off moves, and an
// operation left with none is dropped. When anything was cut, an info warning names the element;
// `cutBefore` says that some of it was already left unmade outside the viewport.
void clipOperationsToViewport(const Element& element, std::vector<Operation>& operations, std::size_t first,
                              std::vector<Warning>& warnings, bool cutBefore = false);

// Paint the canvas shows below half opacity burns at the operation's full power: when the
// element still has operations from `first` on, a warning names it with the opacity it is drawn at.
void warnFaintPaint(const Element& element, double opacity, const std::vector<Operation>& operations,
                    std::size_t first, std::vector<Warning>& warnings);

}  // namespace quorvel::vector::v2
