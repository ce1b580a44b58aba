// PNG encoding of in-memory bitmaps (8-bit RGBA, straight alpha), on several threads for
// large pictures; the bytes are the same whatever the thread count.
#pragma once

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
}  // namespace png_detail

}  // namespace quorvel::image
