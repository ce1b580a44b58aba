/*
 * Builds small pictures in memory, runs them through the loaders and compares sizes, pixels or
 * error messages with what went in. PNG, JPEG and WebP files come from the libraries' own
 * encoders, while BMP files, extra PNG chunks and damaged headers are put together byte by byte.
 * LoadFromBytes also enlarges, so tests reading pixels from it use enlarged coordinates, whereas
 * DecodePng and DecodeBmp give the source size. Drawn SVG documents are judged mainly by counting
 * dark pixels. Two of the SVG tests also write files under QUORVEL_TEST_TMP and run shell
 * commands.
 */
#include "internal/image/load.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
#include <webp/encode.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/resource.h>

namespace quorvel::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Colours vary with position, so swapped channels or shifted rows show up. Even columns get alpha
// 100, which would expose colours multiplied by alpha; no pixel is fully clear.
Bitmap Pattern(int w, int h) {
  Bitmap b = Bitmap::Create(w, h).value();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.Set(x, y, Rgba8{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                        static_cast<std::uint8_t>((x + y) * 3), static_cast<std::uint8_t>(x % 2 ? 255 : 100)});
  return b;
}

// libpng's own writer in one of its formats, from a picture whose values that format holds.
Bytes EncodePngAs(const Bitmap& b, png_uint_32 format) {
  // The simplified libpng interface needs the structure zeroed and its version set before use.
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = b.width();
  img.height = b.height();
  img.format = format;
  const int channels = PNG_IMAGE_SAMPLE_CHANNELS(format);
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      const Rgba8 p = b.At(x, y);
      const std::uint8_t all[4] = {p.r, p.g, p.b, p.a};
      // One- and two-channel formats take grey from red alone, so the caller must pass pixels with
      // r = g = b. RGB drops alpha, so an exact round trip needs opaque pixels.
      if (channels == 1) rows.push_back(p.r);
      if (channels == 2) rows.insert(rows.end(), {p.r, p.a});
      if (channels >= 3) rows.insert(rows.end(), all, all + channels);
    }
  }
  // The linear formats take 16-bit samples.
  std::vector<png_uint_16> wide(rows.begin(), rows.end());
  // Multiplying by 257 spreads a byte over the full 16-bit range: 255 becomes 65535 and 128
  // becomes 0x8080.
  for (png_uint_16& v : wide) v = static_cast<png_uint_16>(v * 257);
  const void* samples = (format & PNG_FORMAT_FLAG_LINEAR) ? static_cast<const void*>(wide.data()) : rows.data();
  png_alloc_size_t size = 0;
  // With no buffer the call just works out the size; the second call writes. A row stride of 0
  // lets libpng derive it from the width.
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, samples, 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, samples, 0, nullptr));
  out.resize(size);
  return out;
}

Bytes EncodePng(const Bitmap& b) { return EncodePngAs(b, PNG_FORMAT_RGBA); }

// Makes a picture of one even grey, 40 in each channel, so a decoded pixel can be checked anywhere
// within a small tolerance for JPEG's loss.
Bytes EncodeJpeg(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // Starting from null and 0 makes libjpeg allocate the buffer itself, and the caller must release
  // it with free.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that has to be set before this call.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3, 40);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r[1] = {row.data()};
    jpeg_write_scanlines(&c, r, 1);
  }
  // The pointer and size are final only once compression has finished, so the copy below must come
  // after this.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

// BMP numbers are stored low byte first. The buffer must already reach past `at`; these helpers do
// not grow it.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) { b[at] = v & 0xff; b[at + 1] = (v >> 8) & 0xff; }
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
}

// A BMP with a 40-byte header, optional bit-field masks and palette, rows as given.
Bytes MakeBmp(int w, int h, int bpp, std::uint32_t compression, const Bytes& extra, const Bytes& pixels) {
  // The file header takes 14 bytes and the info header 40. Bytes not set below stay zero.
  Bytes b(54);
  b[0] = 'B'; b[1] = 'M';
  // Pixels begin after the masks or palette: a two-colour palette adds 8 bytes, so the offset is
  // 62.
  const std::uint32_t offset = static_cast<std::uint32_t>(54 + extra.size());
  Put32(b, 2, static_cast<std::uint32_t>(offset + pixels.size()));
  Put32(b, 10, offset);
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<std::uint32_t>(w));
  // The conversion keeps a negative height's bit pattern, which BMP reads as rows stored top
  // first: -1 is written as 0xffffffff.
  Put32(b, 22, static_cast<std::uint32_t>(h));
  Put16(b, 26, 1);
  Put16(b, 28, static_cast<std::uint32_t>(bpp));
  Put32(b, 30, compression);
  // A palette entry takes 4 bytes, so 8 extra bytes mean two colours. At higher depths `extra`
  // holds masks and the count stays 0.
  if (bpp <= 8) Put32(b, 46, static_cast<std::uint32_t>(extra.size() / 4));
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// The cases straddle both thresholds: 799 is still enlarged and 800 is not, and 399 is below half
// the limit, which turns doubling into a factor of four. One long side is enough to leave 800x10
// alone.
TEST(UpscaleIfNeeded, Sizes) {
  struct Case { int w, h, wantW, wantH; };
  const Case cases[] = {
      {799, 799, 1598, 1598}, {800, 10, 800, 10},   {399, 600, 1596, 2400},
      {300, 500, 1200, 2000}, {500, 700, 1000, 1400}, {900, 100, 900, 100},
  };
  for (const auto& c : cases) {
    const Bitmap out = UpscaleIfNeeded(Bitmap::Create(c.w, c.h).value(), kUpscaleLimit);
    EXPECT_EQ(out.width(), c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(out.height(), c.wantH) << c.w << "x" << c.h;
  }
  const Bitmap small = Pattern(3, 2);
  const Bitmap big = UpscaleIfNeeded(small, kUpscaleLimit);
  // The 3x2 pattern grows to 12x8, and a source pixel must fill its whole 4x4 block.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(big.At(x, y), small.At(x / 4, y / 4));
}

TEST(LoadFromBytes, PngKeepsStraightColourAndUpscales) {
  const Bitmap src = Pattern(5, 3);
  auto out = LoadFromBytes(EncodePng(src));
  ASSERT_TRUE(out.ok()) << out.error().message();
  ASSERT_EQ(out->width(), 20);
  ASSERT_EQ(out->height(), 12);
  // Output row 8 comes from source row 2, since 8 / 4 = 2. Comparing whole pixels, alpha 100
  // included, shows that colours were not multiplied by alpha.
  for (int x = 0; x < 5; ++x) EXPECT_EQ(out->At(x * 4, 8), src.At(x, 2)) << x;
  auto big = LoadFromBytes(EncodePng(Bitmap::Create(799, 799).value()));
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->width(), 1598);
}

// png with a chunk of `type` and `data` put after its header, checksum and all.
Bytes WithChunk(Bytes png, const char* type, const Bytes& data) {
  Bytes chunk(4);
  // The length goes high byte first and counts the data alone: 9 bytes of data give 0, 0, 0, 9.
  for (int i = 0; i < 4; ++i) chunk[i] = static_cast<std::uint8_t>(data.size() >> (24 - 8 * i));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // A PNG checksum covers type and data but not the length, so it starts four bytes in. It has to
  // be right, or libpng could object to the chunk for a reason the test is not about.
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4)));
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  // The signature takes 8 bytes and the header chunk 25 (4 length, 4 type, 13 data, 4 checksum),
  // so insertion is at offset 33. A second call therefore puts its chunk in front of the first
  // one's.
  png.insert(png.begin() + 8 + 25, chunk.begin(), chunk.end());
  return png;
}

TEST(IsExactPngOf, OnlyFilesThatReadAsTheirRawSamplesAtTheirOwnSize) {
  // Grey, grey-alpha and opaque pictures, in the values each format keeps.
  Bitmap grey = Bitmap::Create(9, 4).value(), greyAlpha = grey, opaque = grey;
  const Bitmap colour = Pattern(9, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 9; ++x) {
      // The largest value is 8 * 29 + 3 = 235, so nothing wraps.
      const std::uint8_t v = static_cast<std::uint8_t>(x * 29 + y);
      grey.Set(x, y, {v, v, v, 255});
      // Alpha runs 0, 80, 160, 240 by row, so the first row checks that fully clear pixels keep
      // their grey.
      greyAlpha.Set(x, y, {v, v, v, static_cast<std::uint8_t>(y * 80)});
      Rgba8 c = colour.At(x, y);
      // The RGB format cannot hold alpha, and decoding gives 255 for it.
      c.a = 255;
      opaque.Set(x, y, c);
    }
  }
  struct Case {
    const char* name;
    Bitmap picture;
    Bytes png;
    bool exact;
  };
  const Bytes rgba = EncodePngAs(colour, PNG_FORMAT_RGBA);
  // Four colours, one of them see-through, as a palette (with its transparency chunk) of more
  // than 16 entries, so that its indices take 8 bits.
  Bitmap fourColours = Bitmap::Create(9, 4).value();
  // The other 16 entries are zero and no index refers to them; they are there to push the palette
  // past 16.
  const std::uint8_t palette[20][4] = {{255, 0, 0, 255}, {0, 200, 40, 255}, {10, 20, 250, 128}, {90, 90, 90, 0}};
  std::vector<std::uint8_t> indices;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 9; ++x) {
      const int i = (x + y) % 4;
      indices.push_back(static_cast<std::uint8_t>(i));
      fourColours.Set(x, y, {palette[i][0], palette[i][1], palette[i][2], palette[i][3]});
    }
  }
  Bytes paletted;
  {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = 9;
    img.height = 4;
    img.format = PNG_FORMAT_RGBA_COLORMAP;
    img.colormap_entries = 20;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, indices.data(), 0, palette));
    paletted.resize(size);
    EXPECT_TRUE(png_image_write_to_memory(&img, paletted.data(), &size, 0, indices.data(), 0, palette));
    paletted.resize(size);
    // Offsets from the end of the signature, as IsExactPngOf reads them: 16 is the depth and 17
    // the colour type. These checks stop the test if libpng chose another layout, since the
    // palette case would then prove nothing.
    ASSERT_EQ(paletted[8 + 17], 3) << "not written as a palette";
    ASSERT_EQ(paletted[8 + 16], 8) << "not 8-bit indices";
  }
  // The files expected to be exact differ in colour type or carry harmless extra chunks. The
  // others change one thing: sample depth, a chunk outside the allowed list, or the last 12 bytes,
  // which are the whole IEND chunk.
  const Case cases[] = {
      {"grey", grey, EncodePngAs(grey, PNG_FORMAT_GRAY), true},
      {"grey and alpha", greyAlpha, EncodePngAs(greyAlpha, PNG_FORMAT_GA), true},
      {"RGB", opaque, EncodePngAs(opaque, PNG_FORMAT_RGB), true},
      {"RGBA", colour, rgba, true},
      {"palette with transparency", fourColours, paletted, true},
      {"with text and density", colour,
       WithChunk(WithChunk(rgba, "tEXt", {'k', 0, 'v'}), "pHYs", {0, 0, 11, 19, 0, 0, 11, 19, 1}), true},
      {"16-bit", grey, EncodePngAs(grey, PNG_FORMAT_LINEAR_Y), false},
      {"gamma", colour, WithChunk(rgba, "gAMA", {0, 1, 134, 160}), false},
      {"orientation", colour, WithChunk(rgba, "eXIf", {'M', 'M', 0, 42}), false},
      {"animation", colour, WithChunk(rgba, "acTL", {0, 0, 0, 1, 0, 0, 0, 0}), false},
      {"cut before its end", colour, Bytes(rgba.begin(), rgba.end() - 12), false},
      {"not a PNG", colour, EncodeJpeg(9, 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = DecodePng(c.png);
    // Whether a refused file still decodes depends on the file. If it does not, the answer must be
    // false even against the source picture.
    if (!decoded.ok()) {
      EXPECT_FALSE(c.exact) << decoded.error().message();
      EXPECT_FALSE(IsExactPngOf(c.png, c.picture));
      continue;
    }
    EXPECT_EQ(IsExactPngOf(c.png, *decoded), c.exact);
    // What is called exact decodes to the very samples it was written from.
    if (c.exact) {
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(decoded->At(x, y), c.picture.At(x, y)) << x << "," << y;
    }
  }
  // The picture as loaded is enlarged: the file is not its PNG any more.
  const Bytes small = EncodePngAs(colour, PNG_FORMAT_RGBA);
  // The 9x4 picture is enlarged to 36x16, so its size no longer agrees with the file's header.
  auto loaded = LoadFromBytes(small);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(IsExactPngOf(small, *loaded));
}

TEST(LoadFromBytes, JpegWebpAndBmp) {
  auto jpeg = LoadFromBytes(EncodeJpeg(399, 600));
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().message();
  EXPECT_EQ(jpeg->width(), 1596);
  EXPECT_EQ(jpeg->height(), 2400);
  // JPEG is lossy, hence a tolerance of 2. Alpha is not stored in the file and must come out as
  // 255.
  EXPECT_NEAR(jpeg->At(10, 10).r, 40, 2);
  EXPECT_EQ(jpeg->At(10, 10).a, 255);

  const Bitmap src = Pattern(4, 3);
  std::uint8_t* webp = nullptr;
  // The stride is 4 pixels of 4 bytes. Lossless WebP may alter the colour under fully clear
  // pixels; the pattern has none, so an exact comparison holds.
  const std::size_t n = WebPEncodeLosslessRGBA(src.Row(0), 4, 3, 16, &webp);
  ASSERT_GT(n, 0u);
  auto decoded = LoadFromBytes(Bytes(webp, webp + n));
  WebPFree(webp);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  // Enlarged four times, pixel (12, 8) is source pixel (3, 2).
  EXPECT_EQ(decoded->At(12, 8), src.At(3, 2));
}

TEST(DecodeBmp, Formats) {
  // 24-bit bottom-up, 2 x 2, rows padded to 8 bytes: bottom row first.
  const Bytes px24 = {0, 0, 255, 0, 255, 0, 0, 0, /* bottom: red, green */
                      255, 0, 0, 255, 255, 255, 0, 0 /* top: blue, white */};
  // Pixels are stored blue, green, red, so the bytes 0, 0, 255 are red. A row has 6 bytes of
  // colour and 2 of padding.
  auto b24 = DecodeBmp(MakeBmp(2, 2, 24, 0, {}, px24));
  ASSERT_TRUE(b24.ok()) << b24.error().message();
  EXPECT_EQ(b24->At(0, 0), (Rgba8{0, 0, 255, 255}));
  EXPECT_EQ(b24->At(1, 0), (Rgba8{255, 255, 255, 255}));
  EXPECT_EQ(b24->At(0, 1), (Rgba8{255, 0, 0, 255}));
  // 32-bit bit fields with an alpha mask (BI_ALPHABITFIELDS).
  Bytes masks(16);
  // The pixel bytes 10, 20, 30, 128 read as the 32-bit number 0x801e140a, from which the masks
  // take red 30, green 20, blue 10 and alpha 128.
  Put32(masks, 0, 0x00ff0000); Put32(masks, 4, 0x0000ff00); Put32(masks, 8, 0x000000ff); Put32(masks, 12, 0xff000000);
  auto b32 = DecodeBmp(MakeBmp(1, 1, 32, 6, masks, {10, 20, 30, 128}));
  ASSERT_TRUE(b32.ok()) << b32.error().message();
  EXPECT_EQ(b32->At(0, 0), (Rgba8{30, 20, 10, 128}));
  // 1-bit top-down with a two-colour palette: 0b10100000 -> black, white, black.
  Bytes pal = {255, 255, 255, 0, 0, 0, 0, 0};
  Bytes bmp1 = MakeBmp(3, -1, 1, 0, pal, {0xa0, 0, 0, 0});
  auto b1 = DecodeBmp(bmp1);
  ASSERT_TRUE(b1.ok()) << b1.error().message();
  // The fourth byte of a palette entry is 0 here and must not be taken for alpha: the result is
  // opaque.
  EXPECT_EQ(b1->At(0, 0), (Rgba8{0, 0, 0, 255}));
  EXPECT_EQ(b1->At(1, 0), (Rgba8{255, 255, 255, 255}));
  EXPECT_EQ(b1->At(2, 0), (Rgba8{0, 0, 0, 255}));
}

TEST(LoadFromBytes, Refusals) {
  struct Case { const char* name; Bytes bytes; const char* wantPrefix; };
  Bytes hugePng = EncodePng(Bitmap::Create(1, 1).value());
  Put32(hugePng, 16, 0);  // IHDR width 40000 (big-endian), CRC no longer matches
  // 0x9c40 is 40000. PNG stores the width high byte first, so the bytes are set singly and not
  // with Put32.
  hugePng[16] = 0; hugePng[17] = 0; hugePng[18] = 0x9c; hugePng[19] = 0x40;
  // A small PNG whose text chunk after the header claims 2 GiB.
  Bytes claimingPng = EncodePng(Bitmap::Create(1, 1).value());
  const Bytes claim = {0x7f, 0xff, 0xff, 0xf0, 't', 'E', 'X', 't', 'k', 0, 'v', 0, 0, 0, 0};
  // Offset 33 is just past the header chunk. The claimed 0x7ffffff0 bytes are within PNG's own
  // length limit, so the refusal has to come from comparing with the file's size.
  claimingPng.insert(claimingPng.begin() + 33, claim.begin(), claim.end());
  // A JPEG cut off in its picture data, and a large one whose data is 4 KB of zeros.
  Bytes cutJpeg = EncodeJpeg(600, 400);
  cutJpeg.resize(cutJpeg.size() * 6 / 10);
  Bytes zerosJpeg = EncodeJpeg(16, 16);
  for (std::size_t i = 0; i + 1 < zerosJpeg.size(); ++i) {
    if (zerosJpeg[i] != 0xff || zerosJpeg[i + 1] != 0xc0) continue;  // start of frame
    // The height sits 5 bytes after the marker's start, past the marker, segment length and
    // precision. At 10000x10000 the picture has exactly 100 million pixels, and the limit refuses
    // only more than that, so decoding must begin and then fail on the missing data.
    zerosJpeg[i + 5] = 10000 >> 8, zerosJpeg[i + 6] = 10000 & 0xff;  // height
    zerosJpeg[i + 7] = 10000 >> 8, zerosJpeg[i + 8] = 10000 & 0xff;  // width
    break;
  }
  for (std::size_t i = 0; i + 1 < zerosJpeg.size(); ++i) {
    if (zerosJpeg[i] != 0xff || zerosJpeg[i + 1] != 0xda) continue;  // start of scan
    // The segment length is high byte first and counts its own two bytes, so adding it to i + 2
    // lands on the first byte of picture data.
    const std::size_t data = i + 2 + (zerosJpeg[i + 2] << 8 | zerosJpeg[i + 3]);
    zerosJpeg.resize(data);
    zerosJpeg.insert(zerosJpeg.end(), 4096, 0);
    break;
  }
  // GIF and empty input match no signature and fall through to the JPEG decoder, hence their
  // prefix. The oversized BMP carries no pixels at all, so its size must be refused before missing
  // data is noticed.
  const Case cases[] = {
      {"png chunk past the end of the file", claimingPng,
       "png: the tEXt chunk claims 2147483632 bytes, more than the file holds"},
      {"jpeg cut off", cutJpeg, "jpeg: the picture is truncated"},
      {"jpeg of zeros", zerosJpeg, "jpeg: the picture is truncated"},
      {"gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, "jpeg: Not a JPEG file"},
      {"empty", Bytes{}, "jpeg: "},
      {"bmp too large", MakeBmp(40000, 40000, 24, 0, {}, {}), "image: bitmap of 40000x40000 pixels exceeds the limit"},
      {"bmp truncated", MakeBmp(4, 4, 24, 0, {}, {1, 2, 3}), "bmp: truncated pixel data"},
      {"bmp rle", MakeBmp(4, 4, 8, 1, {0, 0, 0, 0}, Bytes(16)), "bmp: compressed"},
      {"png bad header", hugePng, "png: "},
  };
  for (const auto& c : cases) {
    auto out = LoadFromBytes(c.bytes);
    ASSERT_FALSE(out.ok()) << c.name;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(out.error().message().rfind(c.wantPrefix, 0), 0u) << c.name << ": " << out.error().message();
  }
}

std::string Svg(const std::string& viewBox, const std::string& body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"" +
         viewBox + "\">" + body + "</svg>";
}

// Serves as a measure of drawn area: on a white background, black shapes count and half-covered
// edge pixels go either way around the middle grey.
int DarkPixels(const Bitmap& b) {
  int n = 0;
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) n += LumaByte(b.At(x, y)) < 128 ? 1 : 0;
  return n;
}

TEST(LoadSVG, SizeFromViewBoxAndWhiteBackground) {
  // A view box width of 100.7 gives 100 pixels, so the fraction is dropped. The rectangle's edges
  // fall on whole pixels, so it covers exactly 20 * 10 = 200 of them.
  auto out = LoadSVG(Svg("0 0 100.7 50", "<rect x=\"10\" y=\"10\" width=\"20\" height=\"10\"/>"));
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->width(), 100);
  EXPECT_EQ(out->height(), 50);
  EXPECT_EQ(out->At(0, 0), (Rgba8{255, 255, 255, 255}));
  EXPECT_EQ(out->At(15, 15), (Rgba8{0, 0, 0, 255}));
  EXPECT_EQ(DarkPixels(*out), 200);
}

// A 41-byte WebP whose frame header claims 4866 x 15869 pixels (300 MB) with no data behind it.
// It must fail without first filling a picture of that size.
TEST(LoadFromBytes, ClaimedHugeWebpFailsWithoutFillingThePicture) {
  const Bytes webp = {'R', 'I', 'F', 'F', 0x74, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ',
                      0x18, 0, 0, 0, 0x30, 0x01, 0x00, 0x9d, 0x01, 0x2a, 0x02, 0xd3, 0xfd, 0xff,
                      0xfd, 0xff, 0xff, 0xfd, 0xfb, 0x00, 0xfe, 0xfb, 0x94, 0x00, 0x00};
  // The figure is the process's peak, which does not fall when memory is released, so the
  // difference shows growth beyond any earlier peak.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto out = LoadFromBytes(webp);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "webp: the image data is corrupt");
  const long grownMb = (after.ru_maxrss - before.ru_maxrss) / 1024;  // ru_maxrss is in KiB
  EXPECT_LT(grownMb, 64) << "peak memory grew by " << grownMb << " MB";
}

TEST(LoadSVG, Refusals) {
  // Half a unit of width comes to no whole pixel, which is refused as a bad size and not as a
  // broken document.
  auto tiny = LoadSVG(Svg("0 0 0.5 10", ""));
  ASSERT_FALSE(tiny.ok());
  EXPECT_EQ(tiny.error().message(), "invalid SVG dimensions");
  auto huge = LoadSVG(Svg("0 0 100000 100000", ""));
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.error().message().find("exceeds the limit"), std::string::npos) << huge.error().message();
  auto broken = LoadSVG("<svg");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message().rfind("svg: cannot read the document", 0), 0u);
}

TEST(LoadSVG, NeverReadsExternalFiles) {
  // A black PNG next to the test: referenced by absolute and relative paths it must not be
  // drawn, while the same picture as a data: URL is.
  const std::string dir = QUORVEL_TEST_TMP;
  std::system(("mkdir -p '" + dir + "'").c_str());
  Bitmap black = Bitmap::Create(10, 10).value();
  black.Fill(black.bounds(), {0, 0, 0, 255});
  const Bytes png = EncodePng(black);
  const std::string path = dir + "/svg_external_black.png";
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before a drawing refers to it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  for (const std::string& href : {"file://" + path, path, std::string("svg_external_black.png")}) {
    auto out = LoadSVG(Svg("0 0 10 10", "<image width=\"10\" height=\"10\" xlink:href=\"" + href + "\"/>"));
    // A reference that is not followed must not fail the document; the picture is simply absent
    // and the background stays white.
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(DarkPixels(*out), 0) << href;
  }
  static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (std::size_t i = 0; i < png.size(); i += 3) {
    // Three bytes make 24 bits, split into four 6-bit characters. Missing bytes at the end count
    // as zero and their characters become '=': one byte left over gives two characters and "==".
    const std::uint32_t v = (png[i] << 16) | ((i + 1 < png.size() ? png[i + 1] : 0) << 8) | (i + 2 < png.size() ? png[i + 2] : 0);
    b64 += kB64[(v >> 18) & 63];
    b64 += kB64[(v >> 12) & 63];
    b64 += i + 1 < png.size() ? kB64[(v >> 6) & 63] : '=';
    b64 += i + 2 < png.size() ? kB64[v & 63] : '=';
  }
  auto inlined = LoadSVG(Svg("0 0 10 10", "<image width=\"10\" height=\"10\" xlink:href=\"data:image/png;base64," + b64 + "\"/>"));
  ASSERT_TRUE(inlined.ok());
  // All 10 * 10 pixels are dark, which shows that the picture would have been seen above had it
  // been read from disk.
  EXPECT_EQ(DarkPixels(*inlined), 100);
}

// The same drawing at two scales agrees with an independent renderer's output.
TEST(LoadSVG, MatchesReferenceRendererAtTwoScales) {
  // The comparison needs an outside program, so the test is skipped where that is not installed.
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsvg-convert missing";
  const std::string dir = QUORVEL_TEST_TMP;
  std::system(("mkdir -p '" + dir + "'").c_str());
  for (int scale : {1, 3}) {
    const int s = 40 * scale;
    const std::string doc = Svg("0 0 " + std::to_string(s) + " " + std::to_string(s),
                                "<g transform=\"scale(" + std::to_string(scale) +
                                    ")\"><circle cx=\"20\" cy=\"20\" r=\"12\"/><rect x=\"2\" y=\"2\" width=\"6\" height=\"30\"/></g>");
    auto ours = LoadSVG(doc);
    ASSERT_TRUE(ours.ok());
    EXPECT_EQ(ours->width(), s);
    const std::string in = dir + "/ref.svg", outPng = dir + "/ref.png";
    // This stream too closes at once, before the command reads the file.
    std::ofstream(in) << doc;
    ASSERT_EQ(std::system(("rsvg-convert -b white -o '" + outPng + "' '" + in + "'").c_str()), 0);
    std::ifstream f(outPng, std::ios::binary);
    const Bytes ref((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // DecodePng is used because LoadFromBytes would enlarge these small pictures and upset both
    // the size and the count.
    auto refBmp = DecodePng(ref);
    ASSERT_TRUE(refBmp.ok());
    ASSERT_EQ(refBmp->width(), s);
    const int a = DarkPixels(*ours), b = DarkPixels(*refBmp);
    // Renderers may shade the circle's edge differently, so the allowance grows with the side, not
    // the area: 20 pixels at scale 1 and 60 at scale 3.
    EXPECT_NEAR(a, b, s / 2) << scale;
    // The disc has area 3.14159 * 12 * 12, about 452, and the bar 6 * 30 = 180; they touch but do
    // not overlap. That is about 632 pixels at scale 1 and nine times as many, about 5692, at
    // scale 3.
    EXPECT_NEAR(a, (3.14159 * 144 + 180) * scale * scale, 0.05 * a) << scale;  // disc + bar
  }
}

}  // namespace
}  // namespace quorvel::image
