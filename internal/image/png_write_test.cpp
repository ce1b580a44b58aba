/*
 * Encodes small painted pictures, decodes them with libpng and compares the pixels, so the encoder
 * is judged by an independent reader. Paint turns each entry of Cases into a bitmap with
 * repeatable noise, and the band height is varied so that joins fall in different places. Further
 * tests compare the bytes made under two thread settings, hold FilterRow to FilterRowPlain, and
 * check the error for an empty bitmap.
 */
#include "internal/image/png_write.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "internal/platform/test_support.h"

namespace quorvel::image {
namespace {

// Decodes with libpng's own reader (checksums included) into straight RGBA rows.
bool DecodeRgba(const std::string& png, int& w, int& h, std::vector<std::uint8_t>& pixels,
                std::string& message) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) {
    message = img.message;
    return false;
  }
  // Makes libpng widen grey and RGB files to four channels, so one comparison serves every colour
  // type. PNG_IMAGE_SIZE depends on it, so it must be set first.
  img.format = PNG_FORMAT_RGBA;
  w = static_cast<int>(img.width);
  h = static_cast<int>(img.height);
  pixels.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr)) {
    message = img.message;
    png_image_free(&img);
    return false;
  }
  return true;
}

using Painter = std::function<Rgba8(int x, int y, std::uint32_t noise)>;

Bitmap Paint(int w, int h, const Painter& paint) {
  Bitmap b = Bitmap::Create(w, h).value();
  // A fixed non-zero seed repeats the same picture on each run; from zero the xorshift steps below
  // would yield zero for ever.
  std::uint32_t noise = 2463534242u;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      b.Set(x, y, paint(x, y, noise));
    }
  }
  return b;
}

std::uint8_t Byte(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

struct Case {
  const char* name;
  int width, height;
  Painter paint;
  int colourType;  // what the file should hold: the fewest channels that keep every pixel
};

std::vector<Case> Cases() {
  return {
      {"one opaque grey pixel", 1, 1, [](int, int, std::uint32_t) { return Rgba8{9, 9, 9, 255}; }, 0},
      {"one clear pixel", 1, 1, [](int, int, std::uint32_t) { return Rgba8{0, 0, 0, 0}; }, 4},
      {"odd colour with alpha", 7, 5,
       [](int x, int y, std::uint32_t) {
         return Rgba8{Byte(x * 40), Byte(y * 50), Byte(x * y), Byte(x % 2 ? 255 : 100)};
       },
       6},
      {"odd opaque colour", 5, 3,
       [](int x, int y, std::uint32_t) { return Rgba8{Byte(x * 60), 3, Byte(y * 90), 255}; }, 2},
      {"grey with alpha", 3, 9,
       [](int x, int y, std::uint32_t) { return Rgba8{Byte(x + y), Byte(x + y), Byte(x + y), Byte(y * 30)}; },
       4},
      {"grey photo strip", 301, 97,
       [](int x, int y, std::uint32_t n) {
         const std::uint8_t g = Byte((x + 2 * y) / 3 + (n >> 30));
         return Rgba8{g, g, g, 255};
       },
       0},
      {"colour noise with alpha", 211, 120,
       [](int, int, std::uint32_t n) { return Rgba8{Byte(n), Byte(n >> 8), Byte(n >> 16), Byte(n >> 24)}; },
       6},
      // One grey pixel among colour ones, one translucent pixel at the very end.
      {"late colour and alpha", 64, 40,
       [](int x, int y, std::uint32_t) {
         const std::uint8_t g = Byte(x * 4);
         // The sole pixel that is neither grey nor opaque: 252, 252, 253 with alpha 254. Missing
         // it would give type 0 instead of 6.
         if (y == 39 && x == 63) return Rgba8{g, g, Byte(g + 1), 254};
         return Rgba8{g, g, g, 255};
       },
       6},
  };
}

TEST(EncodePng, DecodesToTheSamePixelsAcrossBandJoins) {
  for (const Case& c : Cases()) {
    const Bitmap source = Paint(c.width, c.height, c.paint);
    // 0 lets the encoder choose, 1 makes each row a band, and 37 is clamped to the height of
    // shorter pictures. The 97-row strip splits into 37, 37 and 23.
    for (int bandRows : {0, 1, 3, 37, c.height}) {
      SCOPED_TRACE(std::string(c.name) + ", bands of " + std::to_string(bandRows) + " rows");
      auto png = png_detail::EncodePngInBands(source, bandRows);
      ASSERT_TRUE(png.ok()) << png.error().message();
      // 33 bytes are the signature (8) and the whole IHDR chunk (25); the colour type sits at 8 +
      // 8 + 4 + 4 + 1 = 25.
      ASSERT_GT(png->size(), 33u);
      EXPECT_EQ(static_cast<unsigned char>((*png)[25]), c.colourType);
      int w = 0, h = 0;
      std::vector<std::uint8_t> pixels;
      std::string message;
      ASSERT_TRUE(DecodeRgba(*png, w, h, pixels, message)) << message;
      ASSERT_EQ(w, c.width);
      ASSERT_EQ(h, c.height);
      // Reads all rows from Row(0) on, so it needs them back to back without padding.
      const std::vector<std::uint8_t> want(source.Row(0), source.Row(0) + pixels.size());
      EXPECT_TRUE(pixels == want);
    }
  }
}

TEST(EncodePng, SameBytesWhateverTheThreadCount) {
  const Bitmap noise = Paint(400, 300, [](int x, int, std::uint32_t n) {
    return Rgba8{Byte(n), Byte(x), Byte(n >> 12), 255};
  });
  std::string serial;
  {
    // The inner scope ends this setting before the next one begins. At 16 rows a band, 300 rows
    // make 19 bands to share out.
    platform::ScopedEnv one("QUORVEL_THREADS", "1");
    serial = png_detail::EncodePngInBands(noise, 16).value();
  }
  platform::ScopedEnv many("QUORVEL_THREADS", "5");
  EXPECT_TRUE(png_detail::EncodePngInBands(noise, 16).value() == serial);
  EXPECT_TRUE(EncodePng(noise).ok());
}

// The row filter chooses and writes exactly as the byte-by-byte one, for every pixel size,
// widths on and off its 16-byte steps, and rows where filters tie.
TEST(EncodePng, RowFilterAsThePlainOne) {
  std::mt19937 rng(4);
  const auto noise = [&](std::size_t) { return static_cast<std::uint8_t>(rng()); };
  const auto ramp = [&](std::size_t i) { return static_cast<std::uint8_t>(i * 3 + rng() % 5); };
  const auto blackWhite = [&](std::size_t) { return static_cast<std::uint8_t>(rng() % 2 ? 0 : 255); };
  // 127 to 129 straddle the fold in the weights: 127, 128, 127.
  const auto flat = [&](std::size_t) { return static_cast<std::uint8_t>(127 + rng() % 3); };
  // With both rows at 200, filters 2 and 4 each sum to 0, and the lower number must win.
  const auto same = [&](std::size_t) { return std::uint8_t{200}; };
  const std::function<std::uint8_t(std::size_t)> kinds[] = {noise, ramp, blackWhite, flat, same};
  for (int bpp = 1; bpp <= 4; ++bpp) {
    // The first bpp bytes go singly, so at bpp 1 width 16 never enters the 16-byte loop, while 17
    // fills one step exactly.
    for (const int width : {1, 2, 3, 4, 5, 15, 16, 17, 31, 33, 100, 1001}) {
      for (std::size_t k = 0; k < std::size(kinds); ++k) {
        for (std::size_t kp = 0; kp < std::size(kinds); ++kp) {
          SCOPED_TRACE(::testing::Message() << "bpp " << bpp << " width " << width << " kinds " << k << "," << kp);
          const std::size_t n = static_cast<std::size_t>(width) * bpp;
          std::vector<std::uint8_t> row(n), prev(n), fast(n + 1), plain(n + 1), scratch(4 * n);
          for (std::size_t i = 0; i < n; ++i) row[i] = kinds[k](i);
          for (std::size_t i = 0; i < n; ++i) prev[i] = kinds[kp](i);
          png_detail::FilterRow(row.data(), prev.data(), n, bpp, fast.data(), scratch.data());
          png_detail::FilterRowPlain(row.data(), prev.data(), n, bpp, plain.data());
          // Covers the filter byte as well as the data. Without SSE2, FilterRow just calls the
          // plain version, so this then proves nothing more.
          ASSERT_EQ(fast, plain);
        }
      }
    }
  }
}

TEST(EncodePng, EmptyPictureIsAnError) {
  auto png = EncodePng(Bitmap());
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error().message(), "png encode: empty picture");
}

}  // namespace
}  // namespace quorvel::image
