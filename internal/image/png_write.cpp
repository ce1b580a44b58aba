#include "internal/image/png_write.h"

#include <png.h>

#include <memory>
#include <cstring>

namespace quorvel::image {

platform::Result<std::string> EncodePng(const Bitmap& bitmap) {
  if (bitmap.empty()) return platform::MakeError("png encode: empty picture");
  png_image img;
  std::memset(&img, 0, sizeof(img));
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(bitmap.width());
  img.height = static_cast<png_uint_32>(bitmap.height());
  img.format = PNG_FORMAT_RGBA;
  const png_int_32 stride = static_cast<png_int_32>(bitmap.width()) * 4;
  const void* pixels = bitmap.Row(bitmap.bounds().minY);
  // One pass into a buffer of the worst-case size (sizing first would compress twice).
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(img);
  auto buffer = std::make_unique_for_overwrite<char[]>(size);
  if (!png_image_write_to_memory(&img, buffer.get(), &size, 0, pixels, stride, nullptr)) {
    std::string message = std::string("png encode: ") + img.message;
    png_image_free(&img);
    return platform::MakeError(std::move(message));
  }
  return std::string(buffer.get(), size);
}
}  // namespace quorvel::image
