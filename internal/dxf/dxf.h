// DXF import: lines, circles, arcs and polylines as an SVG document in drawing units, grouped
// by layer and stroked in each layer's colour, with Y flipped to keep the drawing upright.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/platform/error.h"

namespace quorvel::dxf {

struct ConvertResult {
  std::string SVGMarkup;
  double Width = 0;   // view box width, drawing units
  double Height = 0;  // view box height, drawing units
  // What was not drawn (one warning names each kind of entity skipped, with its count);
  // absent (not empty) when nothing was left out.
  std::optional<std::vector<std::string>> Warnings;
};

platform::Result<ConvertResult> ConvertToSVG(std::span<const uint8_t> data);

// Parts of the conversion, exposed for their own tests.
std::string ColorToHex(int color);
std::string SanitizeID(std::string_view name);
std::string BulgeToSVGArc(double x1, double y1, double x2, double y2, double bulge, double minY,
                          double maxY);

}  // namespace quorvel::dxf
