#include "internal/image/bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace quorvel::image {

platform::Status CheckBitmapSize(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) {
    return platform::MakeError("image: invalid bitmap size " + std::to_string(width) + "x" +
                               std::to_string(height));
  }
  if (width > kMaxBitmapSide || height > kMaxBitmapSide) {
    return platform::MakeError("image: bitmap of " + std::to_string(width) + "x" +
                               std::to_string(height) + " pixels exceeds the limit of " +
                               std::to_string(kMaxBitmapSide) + " pixels per side");
  }
  if (width * height > kMaxBitmapPixels) {
    return platform::MakeError("image: bitmap of " + std::to_string(width) + "x" +
                               std::to_string(height) + " pixels exceeds the limit of " +
                               std::to_string(kMaxBitmapPixels) + " pixels");
  }
  return platform::Status::Ok();
}

void Bitmap::AdviseHugePages(void* p, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (bytes < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
}

platform::Result<Bitmap> Bitmap::Create(int width, int height) {
  return CreateWithBounds(Bounds{0, 0, width, height});
}

platform::Result<Bitmap> Bitmap::CreateWithBounds(Bounds bounds) {
  if (auto st = CheckBitmapSize(bounds.Width(), bounds.Height()); !st) return st.error();
  Bitmap bmp;
  bmp.bounds_ = bounds;
  bmp.pixels_.assign(static_cast<std::size_t>(bounds.Width()) *
                         static_cast<std::size_t>(bounds.Height()) * 4,
                     0);
  return bmp;
}

platform::Result<Bitmap> Bitmap::CreateUnfilled(int width, int height) {
  if (auto st = CheckBitmapSize(width, height); !st) return st.error();
  Bitmap bmp;
  bmp.bounds_ = Bounds{0, 0, width, height};
  bmp.pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  return bmp;
}

Rgba16 Bitmap::Premultiplied16(int x, int y) const {
  const Rgba8 c = At(x, y);
  // Straight 8-bit to premultiplied 16-bit, as c16 = c8 * 257 * a / 255 (a 16-bit alpha).
  const std::uint32_t a16 = c.a * 257u;
  auto pm = [a16](std::uint8_t v) { return (v * 257u * a16 + 32767u) / 65535u; };
  return Rgba16{pm(c.r), pm(c.g), pm(c.b), a16};
}

void Bitmap::Fill(Bounds rect, Rgba8 c) {
  const int x0 = std::max(rect.minX, bounds_.minX), x1 = std::min(rect.maxX, bounds_.maxX);
  const int y0 = std::max(rect.minY, bounds_.minY), y1 = std::min(rect.maxY, bounds_.maxY);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) Set(x, y, c);
  }
}

int LumaByte(Rgba8 c) {
  // 0.299/0.587/0.114 on 16-bit channels (v * 257) divided by 257 reduces exactly to this.
  return static_cast<int>((299u * c.r + 587u * c.g + 114u * c.b) / 1000u);
}

}  // namespace quorvel::image
