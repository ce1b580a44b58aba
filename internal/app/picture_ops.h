// The canvas's picture of a large drawing, rendered by the backend (see picture_ops.cpp).
#pragma once

#include <string>
#include <string_view>

#include "internal/image/bitmap.h"
#include "internal/platform/error.h"

namespace quorvel::app {

// The longest side of a drawing's picture, in pixels: past it the canvas shows it scaled.
inline constexpr int kMaxDrawingPictureSide = 4096;

// The page's display markup (an SVG root with width and height in user units) inside a root
// whose view box is that viewport, so that rendering the view box onto a bitmap shows the
// drawing as a viewer shows the file: its own view box placed by its aspect rule.
platform::Result<std::string> FramedDrawing(std::string_view markup);

// The drawing of an SVG data URL as a PNG data URL of pixelWidth x pixelHeight, clear where it
// draws nothing (as the SVG picture is on the canvas); embedded pictures are checked as imported ones are. Fails for a size outside 1 to
// kMaxDrawingPictureSide a side, markup that does not read or render.
platform::Result<std::string> RenderDrawingPicture(std::string_view dataUrl, int pixelWidth, int pixelHeight);

}  // namespace quorvel::app
