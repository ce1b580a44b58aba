// Whether each object's burns stay on the machine's work area, so that a job that would fire
// the laser past the bed is refused naming the object instead of answering success.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/program.h"
#include "internal/platform/error.h"

namespace quorvel::app {

// Burns may pass the work area's edges by this much (mm): emitted coordinates are rounded.
inline constexpr double kWorkAreaToleranceMM = 0.05;

// Box of the burning moves of `segments`, arcs by their true extent; empty when none burns.
struct BurnBox {
  bool empty = true;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  void Add(double x, double y);
  void Add(const BurnBox& other);
};
BurnBox BurnBoxOf(std::span<const gcode::v2::Segment> segments);
inline BurnBox BurnBoxOf(const std::vector<gcode::v2::Segment>& segments) {
  return BurnBoxOf(std::span<const gcode::v2::Segment>(segments));
}

// Fails naming `object` when `box` leaves the work area of width x height mm (origin at its
// bottom-left corner).
platform::Status CheckBurnBoxInWorkArea(const BurnBox& box, std::string_view object, double widthMM,
                                        double heightMM);

// Fails naming the first object whose burns leave the work area of width x height mm (origin
// at its bottom-left corner). Objects built as G-code text are placed by their rectangle;
// only when that rectangle leaves the area is the text read back for its burns, since white
// margins past the edge burn nothing. `list_box` is the box of the program's list when the
// program holds none (Program::OptimiseTextPart): the object that shares it is checked on it.
platform::Status CheckBurnsInWorkArea(const gcode::v2::Program& program,
                                      const std::vector<gcode::v2::ImageInput>& inputs,
                                      double widthMM, double heightMM,
                                      const BurnBox* list_box = nullptr);

}  // namespace quorvel::app
