// The paint of a design's elements as the canvas draws them (inherited down the tree, a
// colour's alpha counted as opacity), and what the canvas draws of them that the true-vector
// builders do not: masks, filters, markers and faint paint, said per element.
#pragma once

#include <string>
#include <vector>

#include "internal/gcode/v2/svg_reader.h"

namespace quorvel::gcode::v2 {

// Gives every shape whose fill and stroke, as inherited, both draw nothing ("none",
// "transparent", a colour of alpha 0) the explicit "none" of both, so that no builder burns it.
void markUnpaintedShapes(svgNode& root);

// One text per shown element that a true-vector fill (`fill` true) or outline burns although
// the canvas draws it otherwise, naming the element; in document order.
std::vector<std::string> unappliedDrawingNotes(const svgNode& root, bool fill);

// The same for a document already read from `svg` into `root` (the builder's own reading): the
// tree is walked only when the text could hold anything a note is made of.
std::vector<std::string> unappliedDrawingNotes(std::string_view svg, const svgNode& root, bool fill);

}  // namespace quorvel::gcode::v2
