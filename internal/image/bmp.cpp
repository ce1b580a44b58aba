// A small BMP decoder: uncompressed 1, 4, 8, 16, 24 and 32 bits per pixel, with palettes and
// bit-field masks, bottom-up or top-down. Every offset is checked against the buffer.
#include <cstring>
#include <string>
#include <vector>

#include "internal/image/load.h"

namespace quorvel::image {

namespace {

std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

platform::Error Bad(const std::string& why) { return platform::MakeError("bmp: " + why); }

// Extracts a masked channel scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Channel(std::uint32_t m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  std::uint8_t Get(std::uint32_t px, std::uint8_t absent) const {
    if (!mask) return absent;
    const std::uint32_t v = (px & mask) >> shift;
    const std::uint32_t max = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + max / 2) / max);
  }
};

}  // namespace

platform::Result<Bitmap> DecodeBmp(std::span<const std::uint8_t> b) {
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return Bad("not a BMP file");
  const std::uint32_t dataOffset = U32(&b[10]);
  const std::uint32_t headerSize = U32(&b[14]);
  if (headerSize < 40 || 14ull + headerSize > b.size()) return Bad("unsupported or truncated header");
  const std::int32_t width = static_cast<std::int32_t>(U32(&b[18]));
  const std::int32_t rawHeight = static_cast<std::int32_t>(U32(&b[22]));
  const std::uint16_t bpp = U16(&b[28]);
  const std::uint32_t compression = U32(&b[30]);
  std::uint32_t paletteCount = U32(&b[46]);
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return Bad("invalid size");
  const bool topDown = rawHeight < 0;
  const std::int64_t height = topDown ? -static_cast<std::int64_t>(rawHeight) : rawHeight;
  if (auto st = CheckBitmapSize(width, height); !st) return st.error();

  std::uint32_t rMask = 0, gMask = 0, bMask = 0, aMask = 0;
  if (compression == 3 || compression == 6) {  // BI_BITFIELDS, BI_ALPHABITFIELDS
    if (bpp != 16 && bpp != 32) return Bad("bit fields need 16 or 32 bits per pixel");
    const std::size_t at = 14 + 40;
    if (b.size() < at + 12) return Bad("truncated bit-field masks");
    rMask = U32(&b[at]);
    gMask = U32(&b[at + 4]);
    bMask = U32(&b[at + 8]);
    if ((headerSize >= 56 || compression == 6) && b.size() >= at + 16) aMask = U32(&b[at + 12]);
  } else if (compression != 0) {
    return Bad("compressed BMP files are not supported");
  } else if (bpp == 16) {
    rMask = 0x7c00; gMask = 0x03e0; bMask = 0x001f;
  } else if (bpp == 32) {
    rMask = 0x00ff0000; gMask = 0x0000ff00; bMask = 0x000000ff;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return Bad("unsupported bit depth " + std::to_string(bpp));
  }

  std::vector<Rgba8> palette;
  if (bpp <= 8) {
    if (paletteCount == 0 || paletteCount > (1u << bpp)) paletteCount = 1u << bpp;
    const std::size_t at = 14ull + headerSize;
    if (at + 4ull * paletteCount > b.size()) return Bad("truncated palette");
    for (std::uint32_t i = 0; i < paletteCount; ++i) {
      const std::uint8_t* p = &b[at + 4 * i];
      palette.push_back(Rgba8{p[2], p[1], p[0], 255});
    }
  }

  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bpp + 31) / 32) * 4;
  if (dataOffset > b.size() || stride * height > b.size() - dataOffset) return Bad("truncated pixel data");
  auto out = Bitmap::Create(width, static_cast<int>(height));
  if (!out) return out.error();
  const Channel cr(rMask), cg(gMask), cb(bMask), ca(aMask);
  for (std::int64_t y = 0; y < height; ++y) {
    const std::uint8_t* row = b.data() + dataOffset + stride * static_cast<std::uint64_t>(topDown ? y : height - 1 - y);
    for (std::int32_t x = 0; x < width; ++x) {
      Rgba8 px;
      if (bpp <= 8) {
        const std::uint32_t bit = static_cast<std::uint32_t>(x) * bpp;
        const std::uint32_t idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        px = idx < palette.size() ? palette[idx] : Rgba8{0, 0, 0, 255};
      } else if (bpp == 24) {
        const std::uint8_t* p = row + x * 3;
        px = Rgba8{p[2], p[1], p[0], 255};
      } else {
        const std::uint32_t v = bpp == 16 ? U16(row + x * 2) : U32(row + x * 4);
        px = Rgba8{cr.Get(v, 0), cg.Get(v, 0), cb.Get(v, 0), ca.Get(v, 255)};
      }
      out->Set(x, static_cast<int>(y), px);
    }
  }
  return out;
}

}  // namespace quorvel::image
