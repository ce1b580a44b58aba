// PNG encoding of in-memory bitmaps (8-bit RGBA, straight alpha), on several threads for
// large pictures; the bytes are the same whatever the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/image/bitmap.h"
#include "internal/platform/error.h"

namespace quorvel::image {

// The bitmap as the bytes of an RGBA PNG file; an empty bitmap is an error.
platform::Result<std::string> EncodePng(const Bitmap& bitmap);

namespace png_detail {
// EncodePng with the rows compressed in bands of `bandRows` rows (0: about 512 KiB of data a
// band), so that tests can cross band joins with small pictures.
platform::Result<std::string> EncodePngInBands(const Bitmap& bitmap, int bandRows);

// One row filtered for the file: the filter byte (the filter whose bytes, read as signed, add
// up to the least, as libpng chooses; ties to the lower number) and the n filtered bytes into
// out. prev is the row above (zeros for the first), bpp the bytes of a pixel; scratch holds
// 4 n bytes. FilterRowPlain is the same, byte by byte.
void FilterRow(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, int bpp,
               std::uint8_t* out, std::uint8_t* scratch);
void FilterRowPlain(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, int bpp,
                    std::uint8_t* out);
}  // namespace png_detail

}  // namespace quorvel::image
