// In-memory bitmaps for the raster engine: 8-bit RGBA with straight (un-premultiplied) colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "internal/platform/error.h"

namespace quorvel::image {

// Largest bitmap we decode or create: bounds every allocation sized from a file or a document.
inline constexpr std::int64_t kMaxBitmapSide = 30000;
inline constexpr std::int64_t kMaxBitmapPixels = 100'000'000;

// One pixel with 8-bit straight channels.
struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba8&) const = default;
};

// One pixel as 16-bit premultiplied channels (0..65535), the form the raster maths reads.
struct Rgba16 {
  std::uint32_t r = 0, g = 0, b = 0, a = 0;
};

// Integer bounds: columns minX..maxX-1, rows minY..maxY-1 (rows grow downward).
struct Bounds {
  int minX = 0, minY = 0, maxX = 0, maxY = 0;
  int Width() const { return maxX - minX; }
  int Height() const { return maxY - minY; }
};

// A bitmap whose pixels are stored row by row, four bytes each (R, G, B, A, straight colour).
// Colour is kept un-premultiplied so that the luma of a semi-transparent pixel is its own
// colour's luma; Premultiplied16 gives the premultiplied view where blending needs it.
class Bitmap {
 public:
  Bitmap() = default;

  // A transparent-black bitmap of the given size with bounds from (0, 0); fails past the
  // size limits above instead of allocating.
  static platform::Result<Bitmap> Create(int width, int height);
  // As Create, with bounds starting at (minX, minY).
  static platform::Result<Bitmap> CreateWithBounds(Bounds bounds);
  // As Create, with the pixels left unset, for decoders that write every pixel: a file that
  // claims a huge picture and then fails costs no pass over memory it never fills.
  static platform::Result<Bitmap> CreateUnfilled(int width, int height);

  const Bounds& bounds() const { return bounds_; }
  int width() const { return bounds_.Width(); }
  int height() const { return bounds_.Height(); }
  bool empty() const { return width() <= 0 || height() <= 0; }

  // Pixel access in bounds coordinates (x in minX..maxX-1, y in minY..maxY-1); unchecked.
  Rgba8 At(int x, int y) const {
    const std::uint8_t* p = PixelPtr(x, y);
    return Rgba8{p[0], p[1], p[2], p[3]};
  }
  void Set(int x, int y, Rgba8 c) {
    std::uint8_t* p = PixelPtr(x, y);
    p[0] = c.r; p[1] = c.g; p[2] = c.b; p[3] = c.a;
  }
  Rgba16 Premultiplied16(int x, int y) const;

  // Fills every pixel of the rectangle (clipped to the bounds) with one colour.
  void Fill(Bounds rect, Rgba8 c);

  // Row y (bounds coordinates) as 4 * width bytes.
  const std::uint8_t* Row(int y) const { return pixels_.data() + RowOffset(y); }
  std::uint8_t* Row(int y) { return pixels_.data() + RowOffset(y); }

 private:
  std::size_t RowOffset(int y) const {
    return static_cast<std::size_t>(y - bounds_.minY) * static_cast<std::size_t>(width()) * 4;
  }
  const std::uint8_t* PixelPtr(int x, int y) const {
    return pixels_.data() + RowOffset(y) + static_cast<std::size_t>(x - bounds_.minX) * 4;
  }
  std::uint8_t* PixelPtr(int x, int y) {
    return pixels_.data() + RowOffset(y) + static_cast<std::size_t>(x - bounds_.minX) * 4;
  }

  // Asks for huge pages behind a large pixel block: a photograph's pixels are written once from
  // start to end, and faulting them in 4 KiB pages costs more than writing them.
  static void AdviseHugePages(void* p, std::size_t bytes);

  // Leaves bytes default-initialised (unset) on resize; Create fills explicitly.
  template <typename T>
  struct UnsetAllocator : std::allocator<T> {
    T* allocate(std::size_t n) {
      T* p = std::allocator<T>::allocate(n);
      AdviseHugePages(p, n * sizeof(T));
      return p;
    }
    template <typename U>
    struct rebind { using other = UnsetAllocator<U>; };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&) {}
    template <typename U>
    void construct(U* p) { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) { ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...); }
  };

  Bounds bounds_;
  std::vector<std::uint8_t, UnsetAllocator<std::uint8_t>> pixels_;
};

// Luma byte of a straight colour: (0.299 R + 0.587 G + 0.114 B) on 16-bit channels / 257,
// truncated. Pure white gives 255.
int LumaByte(Rgba8 c);

// Checks a requested bitmap size against the limits; the error names the limit.
platform::Status CheckBitmapSize(std::int64_t width, std::int64_t height);

}  // namespace quorvel::image
