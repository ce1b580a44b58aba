// Bitmap hatch fill: dark runs of every n-th pixel row burned as laser-on lines.
#pragma once

#include <string>
#include <vector>

#include "internal/gcode/convert.h"

namespace quorvel::gcode {

struct segment {
  int startX = 0;  // first dark column
  int endX = 0;    // column after the last dark one
};

struct scanline {
  int y = 0;
  std::vector<segment> segments;
};

// Scanlines (rows 0, step, 2 step, ...) that hold at least one dark run.
std::vector<scanline> findHatchScanlines(const image::Bitmap& img, int threshold, int step);

std::string traceShapeBorderPath(const image::Bitmap& img, const IntSettings& intSettings,
                                 int threshold, double widthMM, double heightMM, double offsetX,
                                 double offsetY);

}  // namespace quorvel::gcode
