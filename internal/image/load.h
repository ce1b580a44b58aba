// Decoding uploaded pictures (PNG, JPEG, WebP, BMP) and rendering SVG documents into bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>  // empty when the PDF reader is built as C++17 (fuzz build)
#include <string>
#include <string_view>

#include "internal/image/bitmap.h"
#include "internal/platform/error.h"

namespace quorvel::image {

// Pictures smaller than this on both sides are enlarged for the tracers and the raster engine.
inline constexpr int kUpscaleLimit = 800;

#if defined(__cpp_lib_span)
// Decodes a PNG, WebP, BMP or JPEG picture (recognised by its signature; anything else is
// read as JPEG and fails with the JPEG decoder's message) and enlarges small pictures.
platform::Result<Bitmap> LoadFromBytes(std::span<const std::uint8_t> bytes);

// Returns the image unchanged when either side is at least limit; otherwise enlarges it by
// nearest neighbour, four times when a side is below limit / 2, else twice.
Bitmap UpscaleIfNeeded(Bitmap img, int limit);

// Renders an SVG document at one pixel per view-box unit onto opaque white. External files
// are never read (the document has no base location); only data: references are resolved.
platform::Result<Bitmap> LoadSVG(std::string_view svg);
// Fails when a picture embedded in the document (a data: URL, also inside an embedded
// drawing) states a size past the bitmap limits, alone or with the others, or is in a format
// whose size cannot be read beforehand; also when the document cannot be read to find them.
platform::Status CheckPicturesInSVG(std::string_view svg);
// The same document drawn onto a bitmap of pixelWidth x pixelHeight (the view box stretched
// onto it); sizes of 0 mean one pixel per view-box unit. Engraving reads the drawing on white;
// a picture to show over other things keeps its empty parts clear.
enum class SvgBackground { kWhite, kClear };
platform::Result<Bitmap> LoadSVGAtSize(std::string_view svg, int pixelWidth, int pixelHeight,
                                       SvgBackground background = SvgBackground::kWhite);

// A document read once (its embedded pictures checked as above) and drawn as often as asked,
// at any size: reading a large drawing takes about as long as drawing it. Draw may be called
// from any thread; draws of one document take turns.
class SvgDrawing {
 public:
  static platform::Result<std::shared_ptr<SvgDrawing>> Read(std::string_view svg);
#if defined(__cpp_lib_span)
  // One drawing of documents drawn one over the other in order (SvgLayers of one document, all
  // of the same size), read at once on the shared threads.
  static platform::Result<std::shared_ptr<SvgDrawing>> ReadLayers(std::span<const std::string> layers);
#endif
  ~SvgDrawing();
  SvgDrawing(const SvgDrawing&) = delete;
  SvgDrawing& operator=(const SvgDrawing&) = delete;
  // As LoadSVGAtSize draws the document.
  platform::Result<Bitmap> Draw(int pixelWidth, int pixelHeight, SvgBackground background) const;

 private:
  struct Impl;
  explicit SvgDrawing(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether `bytes` is a PNG file whose pixels are `decoded` exactly, as DecodePng gave them and
// not enlarged: 8-bit samples, no chunk that changes how its colours read (gamma, chromaticity,
// profiles, significant bits, orientation, animation; anything but the picture, its palette and
// transparency, text, time, density and the sRGB mark), and decoded's size. Such a file can be
// kept as the decoded picture's PNG without encoding it again.
bool IsExactPngOf(std::span<const std::uint8_t> bytes, const Bitmap& decoded);

// Every chunk of a PNG file fits in the file, and ancillary ones within their bound: checked
// before a decoder trusts the lengths the chunks state.
platform::Status CheckPngChunks(std::span<const std::uint8_t> bytes);

// The individual decoders, for callers that know the format.
platform::Result<Bitmap> DecodePng(std::span<const std::uint8_t> bytes);
platform::Result<Bitmap> DecodeJpeg(std::span<const std::uint8_t> bytes);
platform::Result<Bitmap> DecodeWebp(std::span<const std::uint8_t> bytes);
platform::Result<Bitmap> DecodeBmp(std::span<const std::uint8_t> bytes);
#endif

// PNG and JPEG from a pointer and a size: the PDF reader, which the fuzz build compiles as C++17
// (no std::span there), decodes the pictures of a page with these.
platform::Result<Bitmap> DecodePngBytes(const std::uint8_t* data, std::size_t size);
platform::Result<Bitmap> DecodeJpegBytes(const std::uint8_t* data, std::size_t size);

}  // namespace quorvel::image
