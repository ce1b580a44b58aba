// PNG encoding of in-memory bitmaps (8-bit RGBA, straight alpha) with libpng's defaults.
#pragma once

#include <string>

#include "internal/image/bitmap.h"
#include "internal/platform/error.h"

namespace quorvel::image {

// The bitmap as the bytes of an RGBA PNG file; an empty bitmap is an error.
platform::Result<std::string> EncodePng(const Bitmap& bitmap);

}  // namespace quorvel::image
