// The analysed bounds against rsvg-convert's rendering of the same files: the box of the
// painted pixels must match the union of the renderable elements' bounds.
#include <algorithm>
#include <span>

#include <gtest/gtest.h>

#include "internal/image/load.h"
#include "internal/platform/process.h"
#include "internal/vector/v2/analyze.h"

namespace quorvel::vector::v2 {
namespace {

// Files as drawing programs write them: namespaces, metadata, nested transforms, shapes,
// arcs and references. Fill only, one user unit per pixel, so bounds compare one to one.
const char* const kFiles[] = {
    R"svg(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
     xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd" width="200" height="200" viewBox="0 0 200 200">
  <sodipodi:namedview id="base" pagecolor="#ffffff"/>
  <metadata><title>badge</title></metadata>
  <g id="layer1" transform="translate(20,30)">
    <rect x="10" y="5" width="60" height="40" rx="8" style="fill:#336699;stroke:none"/>
    <g transform="rotate(30 100 60)"><ellipse cx="100" cy="60" rx="35" ry="15" fill="#cc3300"/></g>
  </g>
</svg>)svg",
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="240" height="160" viewBox="0 0 240 160">
  <defs><path id="star" d="M0,-20 L6,-6 L21,-6 L9,3 L13,18 L0,9 L-13,18 L-9,3 L-21,-6 L-6,-6 Z"/></defs>
  <use xlink:href="#star" x="40" y="40" fill="gold"/>
  <use xlink:href="#star" transform="translate(150 90) scale(1.8)" fill="gold"/>
  <path d="M10 150 q 40 -60 80 0 z" fill="green"/>
</svg>)svg",
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="120" viewBox="0 0 300 120">
  <path fill-rule="evenodd" fill="black" d="M20 20 h100 v80 h-100 z M40 40 h60 v40 h-60 z"/>
  <circle cx="200" cy="60" r="45" fill="navy"/>
  <path d="M150 110 A 40 25 0 0 1 290 110 L 290 115 L150 115 Z" fill="purple"/>
  <polygon points="250,5 270,5 260,25" fill="teal"/>
</svg>)svg",
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="160" height="160" viewBox="0 0 160 160">
  <g transform="matrix(0.8 0.3 -0.2 0.9 30 10)">
    <path d="M10 10 C 40 -10, 90 40, 100 100 S 20 120, 10 10 Z" fill="#884400"/>
    <g transform="skewX(20)"><rect x="5" y="100" width="30" height="20" fill="#448800"/></g>
  </g>
</svg>)svg",
};

// The minima start at 2^30 and the maxima at -1, so the first painted pixel replaces all four. If
// nothing is painted the minima stay above the maxima, which no real bounds can match.
struct PixelBox {
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};

// Sends the SVG through standard input and reads the PNG from standard output, so no files are
// written. Failures use EXPECT because ASSERT cannot return from a function that yields a value;
// the untouched box then fails the comparison too.
PixelBox PaintedBox(const std::string& svg) {
  platform::RunOptions options;
  options.input = svg;
  options.timeout = std::chrono::seconds(30);
  platform::Result<platform::RunResult> run = platform::RunProcess({"rsvg-convert", "-f", "png"}, options);
  EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->err : run.error().message());
  PixelBox box;
  if (!run.ok()) return box;
  // The span only borrows the process output, so `run` has to outlive the decoding.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(run->out.data()), run->out.size());
  platform::Result<image::Bitmap> png = image::DecodePng(bytes);
  EXPECT_TRUE(png.ok());
  if (!png.ok()) return box;
  for (int y = 0; y < png->height(); ++y) {
    for (int x = 0; x < png->width(); ++x) {
      // Pixels at the shape's edge are partly transparent. Those below 128 of 255, about half
      // covered, do not count as painted.
      if (png->At(x, y).a < 128) continue;
      box.minX = std::min(box.minX, x);
      box.minY = std::min(box.minY, y);
      // The maxima are the pixel's far edge: a pixel at x = 3 covers 3 to 4. Without the added 1 a
      // shape would measure one unit short against the analysed bounds.
      box.maxX = std::max(box.maxX, x + 1);
      box.maxY = std::max(box.maxY, y + 1);
    }
  }
  return box;
}

// In the first file the moved rect spans x 30 to 90 and y 35 to 75, and the turned ellipse about x
// 88.8 to 151.2 and y 68.2 to 111.8. The expected union is thus about 30, 35, 151.2, 111.8.
TEST(VectorAnalysisOracle, BoundsMatchTheRenderedPixels) {
  int n = 0;
  for (const char* file : kFiles) {
    SCOPED_TRACE(++n);
    platform::Result<Document> doc = analyzeSVG(file);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    Bounds b = emptyBounds();
    for (const Element& e : doc->elements) {
      // Elements that are not drawn leave no pixels, so their bounds must stay out of the union.
      if (e.renderable) b = unionBounds(b, e.geometry.bounds);
    }
    const PixelBox px = PaintedBox(file);
    // Flattening lies within 0.25 inside curves; a pixel is covered from half its area.
    EXPECT_NEAR(b.minX, px.minX, 1.0);
    // One unit is one pixel in these files, so the tolerance is a single pixel on each side.
    EXPECT_NEAR(b.minY, px.minY, 1.0);
    EXPECT_NEAR(b.maxX, px.maxX, 1.0);
    EXPECT_NEAR(b.maxY, px.maxY, 1.0);
  }
}

}  // namespace
}  // namespace quorvel::vector::v2
