/*
 * Recognises a picture's format from its first bytes, decodes it to an RGBA bitmap and enlarges
 * small results. LoadFromBytes chooses one decoder and hands its bitmap to UpscaleIfNeeded, while
 * the single-format decoders return the picture at its own size. PNG data goes through a chunk
 * walk before libpng sees it, and the PNG and WebP paths settle the size limits before pixels are
 * written. IsExactPngOf makes its own, stricter walk to tell whether a file can stand for its
 * decoded bitmap. Nothing is shared between calls, and bad input comes back as an error value.
 */
#include "internal/image/load.h"

#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "internal/platform/utf8.h"

namespace quorvel::image {

namespace {

// The size test runs first, so short or empty input gives false without memcmp reading past its
// end.
bool StartsWith(std::span<const std::uint8_t> b, const char* sig, std::size_t n, std::size_t at = 0) {
  return b.size() >= at + n && std::memcmp(b.data() + at, sig, n) == 0;
}

// Largest ancillary chunk read (text, profiles, metadata): the picture needs none of them.
constexpr std::uint32_t kMaxPngAncillaryChunk = 16u << 20;

// The caller must have four readable bytes. Widening before the shift keeps a top byte of 0x80 or
// more out of an int's sign bit; 00 00 01 02 gives 258.
std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

// Walks the chunk list before the decoder sees it, since the decoder allocates a chunk's
// stated length before reading it: every chunk must fit in the file, and ancillary ones in
// their bound.
platform::Status CheckPngChunks(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 8;
  // Having eight bytes left makes the length and type readable and keeps the subtraction below
  // from wrapping. A file too short for one chunk header passes and is left to libpng.
  while (pos + 8 <= bytes.size()) {
    const std::uint32_t length = BigEndian32(bytes.data() + pos);
    const std::string type(reinterpret_cast<const char*>(bytes.data() + pos + 4), 4);
    // PNG marks ancillary chunks by a lower-case first letter, which is bit 0x20: set in "tEXt",
    // clear in "IHDR".
    const bool ancillary = (bytes[pos + 4] & 0x20) != 0;
    // The checksum is not counted, so data ending exactly at the end of the file passes and the
    // loop then stops.
    if (length > 0x7fffffffu || length > bytes.size() - pos - 8) {
      return platform::MakeError("png: the " + platform::SanitizeUtf8(type) + " chunk claims " +
                                 std::to_string(length) + " bytes, more than the file holds");
    }
    if (ancillary && length > kMaxPngAncillaryChunk) {
      return platform::MakeError("png: the " + platform::SanitizeUtf8(type) + " chunk is larger than " +
                                 std::to_string(kMaxPngAncillaryChunk >> 20) + " MB");
    }
    if (type == "IEND") break;
    pos += std::size_t{length} + 12;  // length, type, data, CRC
  }
  return platform::Status();
}

platform::Result<Bitmap> DecodePng(std::span<const std::uint8_t> bytes) {
  if (auto st = CheckPngChunks(bytes); !st) return st.error();
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
    return platform::MakeError(std::string("png: ") + img.message);
  }
  // From here on libpng holds read state, so an early return has to free img first.
  if (auto st = CheckBitmapSize(img.width, img.height); !st) {
    png_image_free(&img);
    return st.error();
  }
  img.format = PNG_FORMAT_RGBA;  // 8-bit straight colour
  auto bmp = Bitmap::CreateUnfilled(static_cast<int>(img.width), static_cast<int>(img.height));
  if (!bmp) {
    png_image_free(&img);
    return bmp.error();
  }
  // The stride counts samples, which are single bytes in this format. No background is given
  // because alpha is kept, and no colour map because the output is direct colour.
  if (!png_image_finish_read(&img, nullptr, bmp->Row(0), static_cast<png_int_32>(img.width * 4), nullptr)) {
    const std::string msg = img.message;
    png_image_free(&img);
    return platform::MakeError("png: " + msg);
  }
  return bmp;
}

// The pixels are not compared, only the size, so `decoded` must come from these same bytes.
bool IsExactPngOf(std::span<const std::uint8_t> bytes, const Bitmap& decoded) {
  if (!StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8) || bytes.size() < 8 + 8 + 13) return false;
  // IHDR: width, height, bit depth, colour type (grey, RGB, palette, grey-alpha, RGBA).
  const std::uint8_t* ihdr = bytes.data() + 8;
  if (BigEndian32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return false;
  // Other depths are converted on the way to 8 bits, so their stored samples differ from the
  // bitmap's.
  const std::uint8_t depth = ihdr[16], colour = ihdr[17];
  if (depth != 8 || !(colour == 0 || colour == 2 || colour == 3 || colour == 4 || colour == 6)) return false;
  if (BigEndian32(ihdr + 8) != static_cast<std::uint32_t>(decoded.width()) ||
      BigEndian32(ihdr + 12) != static_cast<std::uint32_t>(decoded.height())) {
    return false;
  }
  // This lists what is allowed, so an unknown chunk makes the answer false.
  static constexpr const char* kPlain[] = {"IHDR", "PLTE", "tRNS", "IDAT", "IEND", "tEXt",
                                           "zTXt", "iTXt", "tIME", "pHYs", "sRGB"};
  std::size_t pos = 8;
  // Unlike CheckPngChunks, this counts the checksum's four bytes too, though its value is not
  // verified.
  while (pos + 12 <= bytes.size()) {
    const std::uint32_t length = BigEndian32(bytes.data() + pos);
    if (length > bytes.size() - pos - 12) return false;
    const char* type = reinterpret_cast<const char*>(bytes.data() + pos + 4);
    if (std::none_of(std::begin(kPlain), std::end(kPlain),
                     [&](const char* t) { return std::memcmp(t, type, 4) == 0; })) {
      return false;
    }
    if (std::memcmp(type, "IEND", 4) == 0) return true;
    pos += std::size_t{length} + 12;
  }
  return false;  // no end: a cut file
}

platform::Result<Bitmap> DecodeWebp(std::span<const std::uint8_t> bytes) {
  int w = 0, h = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) {
    return platform::MakeError("webp: not a valid WebP image");
  }
  auto bmp = Bitmap::CreateUnfilled(w, h);  // checks the size limits first
  if (!bmp) return bmp.error();
  const std::size_t size = static_cast<std::size_t>(w) * h * 4;
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), bmp->Row(0), size, w * 4)) {
    return platform::MakeError("webp: the image data is corrupt");
  }
  return bmp;
}

platform::Result<Bitmap> LoadFromBytes(std::span<const std::uint8_t> bytes) {
  // A placeholder, replaced in whichever branch is taken.
  platform::Result<Bitmap> decoded = platform::MakeError("");
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8)) {
    decoded = DecodePng(bytes);
  } else if (StartsWith(bytes, "RIFF", 4) && StartsWith(bytes, "WEBP", 4, 8)) {
    decoded = DecodeWebp(bytes);
  } else if (StartsWith(bytes, "BM", 2)) {
    decoded = DecodeBmp(bytes);
  } else {
    decoded = DecodeJpeg(bytes);
  }
  if (!decoded) return decoded.error();
  return UpscaleIfNeeded(std::move(decoded).value(), kUpscaleLimit);
}

Bitmap UpscaleIfNeeded(Bitmap img, int limit) {
  const int w = img.width(), h = img.height();
  if (w >= limit || h >= limit || w <= 0 || h <= 0) return img;
  // With a limit of 800, 399x600 has a side below 400 and becomes 1596x2400, while 500x700 becomes
  // 1000x1400.
  const int f = (w < limit / 2 || h < limit / 2) ? 4 : 2;
  // At most (limit - 1) * 4 on a side: well inside the bitmap limits.
  Bitmap out = Bitmap::Create(w * f, h * f).value();
  const Bounds& b = img.bounds();
  for (int y = 0; y < h * f; ++y) {
    // Source rows start at the bitmap's own minY, output rows at 0. With f = 4, output rows 0 to 3
    // repeat the first source row.
    const std::uint8_t* src = img.Row(b.minY + y / f);
    std::uint8_t* dst = out.Row(y);
    for (int x = 0; x < w * f; ++x) std::memcpy(dst + x * 4, src + (x / f) * 4, 4);
  }
  return out;
}

platform::Result<Bitmap> DecodePngBytes(const std::uint8_t* data, std::size_t size) {
  return DecodePng(std::span<const std::uint8_t>(data, size));
}

platform::Result<Bitmap> DecodeJpegBytes(const std::uint8_t* data, std::size_t size) {
  return DecodeJpeg(std::span<const std::uint8_t>(data, size));
}

}  // namespace quorvel::image
