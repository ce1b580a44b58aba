// The canvas's picture of a large drawing, rendered by the backend (see picture_ops.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/image/load.h"
#include "internal/platform/error.h"

namespace quorvel::app {

// The longest side of a drawing's picture, in pixels: past it the canvas shows it scaled.
inline constexpr int kMaxDrawingPictureSide = 4096;
// The layers a large drawing is cut into (image::SvgLayers), for as many threads as a job takes.
inline constexpr std::size_t kDrawingLayers = 4;

// The page's display markup (an SVG root with width and height in user units) inside a root
// whose view box is that viewport, so that rendering the view box onto a bitmap shows the
// drawing as a viewer shows the file: its own view box placed by its aspect rule.
platform::Result<std::string> FramedDrawing(std::string_view markup);

// The drawing of an SVG data URL as a PNG data URL of pixelWidth x pixelHeight, clear where it
// draws nothing (as the SVG picture is on the canvas); embedded pictures are checked as imported
// ones are. Fails for a size outside 1 to kMaxDrawingPictureSide a side, markup that does not
// read or render.
platform::Result<std::string> RenderDrawingPicture(std::string_view dataUrl, int pixelWidth, int pixelHeight);

// The framed drawing of an SVG data URL, read and checked as RenderDrawingPicture reads it.
platform::Result<std::shared_ptr<image::SvgDrawing>> ReadDrawing(std::string_view dataUrl);
// The same of the markup itself.
platform::Result<std::shared_ptr<image::SvgDrawing>> ReadDrawingMarkup(std::string_view markup);

// Drawings read ahead of their pictures: the page prepares a large drawing (the markup of its
// shown picture) as soon as it has it, while it still makes its data URL and places it, and asks
// for pictures of it (at each zoom) by the id it got, without sending or reading it again. The
// latest few are kept; a picture of one no longer kept fails with kNotPrepared, and the page
// prepares it again.
inline constexpr std::size_t kPreparedDrawings = 4;
inline constexpr std::string_view kNotPrepared = "the drawing is no longer prepared";

class PreparedDrawings {
 public:
  explicit PreparedDrawings(std::size_t capacity) : capacity_(capacity) {}
  // The id of the drawing read from its markup or from a data URL of it.
  platform::Result<std::string> Prepare(std::string_view drawingText);
  // As RenderDrawingPicture, of a prepared drawing.
  platform::Result<std::string> Render(std::string_view id, int pixelWidth, int pixelHeight);

 private:
  struct Kept {
    std::string id;
    std::shared_ptr<image::SvgDrawing> drawing;
  };
  const std::size_t capacity_;
  std::mutex mu_;
  std::list<Kept> kept_;  // the latest used first
  std::uint64_t last_ = 0;
};

}  // namespace quorvel::app
