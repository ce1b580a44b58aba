/*
 * Checks how ConvertToSVG carries pictures embedded in a PDF into the SVG. A test builds a small
 * PDF in memory or with command-line tools, converts it, pulls the base64 payloads out of the
 * markup and compares bytes, decoded pixels or warnings with what is expected. Plain JPEGs must
 * arrive byte for byte, while sampled, masked and fax-coded pictures are compared as pixels.
 * Expected pixels come from case tables, from the source picture or from pdftoppm's drawing of the
 * same PDF. Tests that run an outside tool are skipped when it is not installed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "internal/image/load.h"
#include "internal/platform/base64.h"
#include "internal/pdf/pdf.h"
#include "internal/pdf/testpdf.h"

namespace quorvel::pdf {
namespace {

using testing::Bytes;
using testing::Obj;
using testing::HaveTool;
using testing::OnePage;
using testing::ReadFile;
using testing::WriteFile;
using testing::PngGray;
using testing::PgmPixels;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The string goes through the command shell, so redirections and && work in it. Callers take a
// status of 0 as success.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Every image element's href payload and transform, in order.
struct Placed {
  std::string mime, base64, transform;
};
// Scans text instead of parsing XML, so it depends on the exact form of the markup: href is the
// first attribute, its value is a base64 data URI, and a matrix transform follows it. A change in
// attribute order in the SVG writer has to be matched here.
std::vector<Placed> Images(const std::string& svg) {
  std::vector<Placed> out;
  size_t pos = 0;
  while ((pos = svg.find("<image href=\"data:", pos)) != std::string::npos) {
    // 18 is the length of the search text, which leaves pos on the first letter of the MIME type.
    // It also moves the next search past this element, without which the loop would find the same
    // image again.
    pos += 18;
    Placed p;
    const size_t semi = svg.find(";base64,", pos);
    p.mime = svg.substr(pos, semi - pos);
    const size_t end = svg.find('"', semi);
    // Skips the 8 characters of ";base64," and stops before the closing quote, so the payload can
    // be compared directly with Base64Encode's result.
    p.base64 = svg.substr(semi + 8, end - semi - 8);
    const size_t t = svg.find("transform=\"matrix(", end) + 18;
    p.transform = svg.substr(t, svg.find(')', t) - t);
    out.push_back(p);
  }
  return out;
}

// Leaves the file in dir under the colour's name as well as returning its bytes;
// JpegWrappedByImg2pdf depends on that file. The check is EXPECT because ASSERT cannot be used in
// a function that returns a value.
std::string JpegOf(const std::string& dir, const std::string& colour, const char* size) {
  const std::string path = dir + "/" + colour + ".jpg";
  EXPECT_EQ(Shell(std::string("convert -size ") + size + " xc:" + colour + " " + path), 0);
  return ReadFile(path);
}

// The filter is pasted in as PDF syntax, so it may be a single name or an array of names, brackets
// included.
std::string ImageDict(int w, int h, const std::string& filter) {
  return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
         std::to_string(h) + " /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter " + filter +
         " >>";
}

TEST(PdfImages, EachJpegFromItsOwnStream) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
  const std::string dir = testing::TempDir();
  // Two colours give two different byte strings, so a mix-up between the streams shows in the
  // comparison.
  const std::string red = JpegOf(dir, "red", "8x4"), blue = JpegOf(dir, "blue", "8x4");
  // The streams listed second become objects 5, 6 and 7 in order, which is what the page's /A, /B
  // and /C refer to. The third is labelled Flate then DCT although its bytes are a bare JPEG, and
  // it is the one counted as skipped.
  const std::string pdf = testing::MakePdf(
      {testing::Page{"q 100 0 0 50 10 20 cm /A Do Q q 10 0 0 10 200 200 cm /B Do Q "
                     "q 10 0 0 10 300 300 cm /C Do Q",
                     "<< /XObject << /A 5 0 R /B 6 0 R /C 7 0 R >> >>", "/MediaBox [0 0 612 792]"}},
      {{ImageDict(8, 4, "/DCTDecode"), blue},
       {ImageDict(8, 4, "[/DCTDecode]"), red},
       {ImageDict(8, 4, "[/FlateDecode /DCTDecode]"), red}});
  ConvertOutcome out = ConvertToSVG(Bytes(pdf));
  ASSERT_TRUE(out.ok()) << out.error().message();
  const auto images = Images(out.value().SVGMarkup);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].mime, "image/jpeg");
  EXPECT_EQ(images[0].base64, platform::Base64Encode(blue));
  EXPECT_EQ(images[1].base64, platform::Base64Encode(red));
  // Points become millimetres (25.4 / 72) and the y axis turns to point down. The width 100 gives
  // 35.2778, the height 50 gives 17.6389 and the left edge 10 gives 3.5278. The top edge lies 792
  // - (20 + 50) = 722 points below the top of the page, which gives 254.7056.
  EXPECT_EQ(images[0].transform, "35.2778,-0.0000,-0.0000,17.6389,3.5278,254.7056");
  ASSERT_TRUE(out.value().Warnings.has_value());
  EXPECT_THAT(*out.value().Warnings,
              ElementsAre("1 embedded image(s) skipped \u2014 unsupported image format.",
                          "2 embedded image(s) imported as raster."));
  // The view box holds the images' corners.
  EXPECT_THAT(out.value().SVGMarkup, HasSubstr("viewBox=\"2.5278 "));
}

// Each picture here is dropped with the same counted warning, yet the conversion succeeds, because
// the page also fills a small rectangle. With nothing else on the page it could be rejected, as in
// BrokenDataWarns.
TEST(PdfImages, ImagesThatCannotBePlaced) {
  struct Case {
    const char* name;
    std::string dict;
    std::string data;
  };
  // The JPEG 2000 bytes start with a zero, so their length is passed explicitly; a plain literal
  // would end at once and give an empty stream.
  const Case cases[] = {
      {"no width", "<< /Subtype /Image /Height 4 /Filter /DCTDecode >>", "\xff\xd8\xff\xe0"},
      {"real width", "<< /Subtype /Image /Width 4.0 /Height 4 /Filter /DCTDecode >>",
       "\xff\xd8\xff\xe0"},
      {"not jpeg data", ImageDict(4, 4, "/DCTDecode"), "GIF89a"},
      {"JPEG 2000", ImageDict(1, 1, "/JPXDecode"), std::string("\x00\x00\x00\x0c", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf =
        OnePage("0 0 1 1 re f /I Do", "<< /XObject << /I 5 0 R >> >>", {{c.dict, c.data}});
    ConvertOutcome out = ConvertToSVG(Bytes(pdf));
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_TRUE(Images(out.value().SVGMarkup).empty());
    // ElementsAre matches the whole list, so an additional warning fails the case too.
    EXPECT_THAT(*out.value().Warnings,
                ElementsAre("1 embedded image(s) skipped \u2014 unsupported image format."));
  }
}

// Pictures stored as samples (Flate-compressed by the writer, as most producers store them, or
// run-length coded) are imported with their colours, decode arrays and colour keys; a page that
// holds only such a picture is imported.
TEST(PdfImages, SampledPicturesImported) {
  // Turns a base64 PNG into one string per pixel, row by row. A fully transparent pixel becomes
  // "clear" whatever colour lies beneath it, so hidden colours are not compared.
  const auto pixels = [](const std::string& base64) {
    auto bytes = platform::Base64Decode(base64);
    EXPECT_TRUE(bytes.ok());
    auto bmp = image::DecodePngBytes(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    EXPECT_TRUE(bmp.ok());
    std::vector<std::string> out;
    // A failed EXPECT does not stop the lambda, so the loop tests bmp.ok() itself and leaves the
    // list empty when decoding failed.
    for (int y = 0; bmp.ok() && y < bmp->height(); ++y) {
      for (int x = 0; x < bmp->width(); ++x) {
        const image::Rgba8 p = bmp->At(x, y);
        out.push_back(p.a == 0 ? "clear" : fmt::format("{:02x}{:02x}{:02x}", p.r, p.g, p.b));
      }
    }
    return out;
  };
  const auto dict = [](const std::string& rest) {
    return "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 " + rest + " >>";
  };
  // How the samples give the wanted colours: 0x40 begins with the bits 0 and 1, which /Decode [1
  // 0] turns into white and black. In CMYK, full K is black and full C is cyan. The palette holds
  // green at 0 and white at 1, so indices 1 and 0 give white, then green. The key 250 to 255
  // catches 0xff but not 0x10. In the run-length data 0xff means 257 - 255 = 2 copies of 0x20, and
  // 0x80 ends the data.
  const struct {
    const char* name;
    std::string dict;
    std::string data;
    std::vector<std::string> want;
  } cases[] = {
      {"RGB", dict("/BitsPerComponent 8 /ColorSpace /DeviceRGB"), std::string("\xff\x00\x00\x00\x00\xff", 6),
       {"ff0000", "0000ff"}},
      {"grey, one bit, decode turned round", dict("/BitsPerComponent 1 /ColorSpace /DeviceGray /Decode [1 0]"),
       std::string("\x40", 1), {"ffffff", "000000"}},
      {"CMYK", dict("/BitsPerComponent 8 /ColorSpace /DeviceCMYK"), std::string("\x00\x00\x00\xff\xff\x00\x00\x00", 8),
       {"000000", "00ffff"}},
      {"indexed", dict("/BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 <00ff00ffffff>]"),
       std::string("\x01\x00", 2), {"ffffff", "00ff00"}},
      {"colour key", dict("/BitsPerComponent 8 /ColorSpace /DeviceGray /Mask [250 255]"), std::string("\xff\x10", 2),
       {"clear", "101010"}},
      {"run-length", dict("/BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /RunLengthDecode"),
       std::string("\xff\x20\x80", 3), {"202020", "202020"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The writer Flate-compresses every stream it finds uncompressed.
    const std::string pdf =
        testing::Rewrite(OnePage("q 20 0 0 10 0 0 cm /I Do Q", "<< /XObject << /I 5 0 R >> >>", {{c.dict, c.data}}));
    // Makes sure the rewriting did compress something; otherwise the cases would pass without the
    // Flate path being used.
    ASSERT_NE(pdf.find("/FlateDecode"), std::string::npos);
    ConvertOutcome out = ConvertToSVG(Bytes(pdf));
    ASSERT_TRUE(out.ok()) << out.error().message();
    const auto images = Images(out.value().SVGMarkup);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(pixels(images[0].base64), c.want);
    EXPECT_THAT(*out.value().Warnings, ElementsAre("1 embedded image(s) imported as raster."));
  }
  // One the import cannot read is named, with what to do.
  const std::string lab = testing::Rewrite(OnePage(
      "0 0 1 1 re f /I Do", "<< /XObject << /I 5 0 R >> >>",
      {{dict("/BitsPerComponent 8 /ColorSpace [/Lab << /WhitePoint [1 1 1] >>]"), std::string(6, '\0')}}));
  ConvertOutcome out = ConvertToSVG(Bytes(lab));
  ASSERT_TRUE(out.ok()) << out.error().message();
  // This message stands alone: a picture reported by name is not counted again in a "skipped"
  // line.
  EXPECT_THAT(*out.value().Warnings,
              ElementsAre("embedded image of 2 x 1 pixels not imported: its colour space Lab is not supported; "
                          "export it as PNG or JPEG and import that"));
}

// The payload must equal the file that was given to img2pdf, which shows that the JPEG is neither
// decoded nor compressed again on its way through.
TEST(PdfImages, JpegWrappedByImg2pdf) {
  if (!HaveTool("convert") || !HaveTool("img2pdf")) GTEST_SKIP() << "convert or img2pdf missing";
  const std::string dir = testing::TempDir();
  JpegOf(dir, "green", "30x20");
  ASSERT_EQ(Shell("img2pdf -o " + dir + "/g.pdf " + dir + "/green.jpg 2>/dev/null"), 0);
  ConvertOutcome out = ConvertToSVG(Bytes(ReadFile(dir + "/g.pdf")));
  ASSERT_TRUE(out.ok()) << out.error().message();
  const auto images = Images(out.value().SVGMarkup);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].base64, platform::Base64Encode(ReadFile(dir + "/green.jpg")));
}

// The one image placed on the page, as RGBA pixels.
image::Bitmap PlacedBitmap(const ConvertOutcome& out) {
  const auto images = Images(out.value().SVGMarkup);
  EXPECT_EQ(images.size(), 1u);
  if (images.size() != 1) return {};
  EXPECT_EQ(images[0].mime, "image/png");
  const std::string png = platform::Base64Decode(images[0].base64).value();
  auto bitmap = image::DecodePng(Bytes(png));
  EXPECT_TRUE(bitmap.ok());
  return bitmap.ok() ? std::move(bitmap).value() : image::Bitmap();
}

// Images drawn as poppler draws them: the decode array applied, masks as transparency. Each
// page paints one image over its whole 80 x 80 point page; the expectations were checked
// against pdftoppm's drawing of the same pages.
TEST(PdfImages, DecodeArraysAndMasks) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
  const std::string dir = testing::TempDir();
  // Flat colours at quality 100 keep the decoded samples close to the nominal values, so one
  // expected value can serve for a whole area.
  ASSERT_EQ(Shell("convert -size 8x8 xc:'gray(249)' -type Grayscale -quality 100 '" + dir + "/g.jpg'"), 0);
  ASSERT_EQ(Shell("convert -size 8x8 xc:'rgb(255,0,0)' -quality 100 '" + dir + "/r.jpg'"), 0);
  ASSERT_EQ(Shell("convert -size 8x8 xc:'gray(100)' -type Grayscale -quality 100 '" + dir + "/d.jpg'"), 0);
  const std::string gray = ReadFile(dir + "/g.jpg"), red = ReadFile(dir + "/r.jpg"), dark = ReadFile(dir + "/d.jpg");
  auto jpeg = [](const std::string& space, const std::string& extra) {
    return "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /" + space +
           " /Filter /DCTDecode " + extra + " >>";
  };
  // A mask of w x 1 samples.
  auto maskObj = [](int w, int bpc, const std::string& extra, std::string data) {
    return Obj{"<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height 1 /BitsPerComponent " +
                   std::to_string(bpc) + " " + extra + " >>",
               std::move(data)};
  };
  const std::string soft = "/ColorSpace /DeviceGray";
  // In a stencil a sample of 0 paints and a sample of 1 leaves the place clear; /Decode [1 0]
  // swaps the two. The byte 0x80 holds the bits 1 and 0, so by default the left half is clear.
  const std::string stencil = "/ImageMask true";
  using P = image::Rgba8;
  struct Case {
    const char* name;
    std::string dict;
    std::string data;
    std::vector<Obj> masks;  // objects 6 onwards
    // Not always the size of the JPEG: a 16 x 1 mask over an 8 x 8 picture gives 16 x 8, the
    // larger count in each direction, so that no mask detail is lost.
    int width, height;       // of the placed picture
    std::function<P(int x, int y)> expected;
    const char* warning;     // a warning that must be given, or ""
  };
  // Worked values: 249 inverted is 255 - 249 = 6, and /Decode [0 0.5] halves it to about 125. The
  // bytes 0x55 hold 01010101, so odd columns are opaque. A matte is undone with m + (c - m) * 255
  // / alpha: for c = 100 and alpha = 128, a black matte gives 199, while a white one gives about
  // -54, held at 0. An unusable mask leaves the picture opaque and adds a warning.
  const Case cases[] = {
      {"grey JPEG inverted", jpeg("DeviceGray", "/Decode [1 0]"), gray, {}, 8, 8,
       [](int, int) { return P{6, 6, 6, 255}; }, ""},
      {"colour JPEG inverted", jpeg("DeviceRGB", "/Decode [1 0 1 0 1 0]"), red, {}, 8, 8,
       [](int, int) { return P{0, 255, 255, 255}; }, ""},
      {"decode to a mid tone", jpeg("DeviceGray", "/Decode [0 0.5]"), gray, {}, 8, 8,
       [](int, int) { return P{125, 125, 125, 255}; }, ""},
      {"soft mask", jpeg("DeviceGray", "/SMask 6 0 R"), gray, {maskObj(2, 8, soft, std::string("\x00\xff", 2))}, 8, 8,
       [](int x, int) { return x < 4 ? P{249, 249, 249, 0} : P{249, 249, 249, 255}; }, ""},
      {"soft mask at half", jpeg("DeviceGray", "/SMask 6 0 R"), gray,
       {maskObj(1, 8, soft + " /Filter /ASCIIHexDecode", "80>")}, 8, 8,
       [](int, int) { return P{249, 249, 249, 128}; }, ""},
      {"soft mask finer than the image", jpeg("DeviceGray", "/Decode [1 0] /SMask 6 0 R"), gray,
       {maskObj(16, 1, soft, std::string("\x55\x55", 2))}, 16, 8,
       [](int x, int) { return P{6, 6, 6, static_cast<uint8_t>(x % 2 ? 255 : 0)}; }, ""},
      // pdftoppm shows these on white as 227 and 127: the colours 199 and 0 at half opacity.
      {"soft mask with a black matte", jpeg("DeviceGray", "/SMask 6 0 R"), dark,
       {Obj{"<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray "
            "/Matte [0] >>",
            std::string(64, '\x80')}},
       8, 8, [](int, int) { return P{199, 199, 199, 128}; }, ""},
      {"soft mask with a white matte", jpeg("DeviceGray", "/SMask 6 0 R"), dark,
       {Obj{"<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray "
            "/Matte [1] >>",
            std::string(64, '\x80')}},
       8, 8, [](int, int) { return P{0, 0, 0, 128}; }, ""},
      {"stencil mask", jpeg("DeviceGray", "/Mask 6 0 R"), gray, {maskObj(2, 1, stencil, "\x80")}, 8, 8,
       [](int x, int) { return x < 4 ? P{249, 249, 249, 0} : P{249, 249, 249, 255}; }, ""},
      {"stencil mask decoded the other way", jpeg("DeviceGray", "/Mask 6 0 R"), gray,
       {maskObj(2, 1, stencil + " /Decode [1 0]", "\x80")}, 8, 8,
       [](int x, int) { return x < 4 ? P{249, 249, 249, 255} : P{249, 249, 249, 0}; }, ""},
      {"colour key hides the colour", jpeg("DeviceGray", "/Mask [240 255]"), gray, {}, 8, 8,
       [](int, int) { return P{249, 249, 249, 0}; }, ""},
      {"colour key of another colour", jpeg("DeviceRGB", "/Mask [0 10 0 10 0 10]"), red, {}, 8, 8,
       [](int, int) { return P{255, 0, 0, 255}; }, ""},
      {"mask that cannot be read", jpeg("DeviceGray", "/SMask 6 0 R"), gray,
       {maskObj(2, 8, soft + " /Filter /JBIG2Decode", "xx")}, 8, 8, [](int, int) { return P{249, 249, 249, 255}; },
       "embedded image of 8 x 8 pixels: its soft mask cannot be used (its filter JBIG2Decode is not supported); "
       "its whole rectangle burns"},
      {"mask data too short", jpeg("DeviceGray", "/SMask 6 0 R"), gray, {maskObj(4, 8, soft, "\xff")}, 8, 8,
       [](int, int) { return P{249, 249, 249, 255}; },
       "embedded image of 8 x 8 pixels: its soft mask cannot be used (its data ends early (1 of 4 bytes)); its "
       "whole rectangle burns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Obj> objects = {{c.dict, c.data}};
    // The picture has to come first to be object 5, which puts the first mask at 6, the number
    // that /SMask and /Mask name.
    objects.insert(objects.end(), c.masks.begin(), c.masks.end());
    const std::string pdf = testing::MakePdf(
        {testing::Page{"q 80 0 0 80 0 0 cm /I Do Q", "<< /XObject << /I 5 0 R >> >>", "/MediaBox [0 0 80 80]"}},
        objects);
    ConvertOutcome out = ConvertToSVG(Bytes(pdf));
    ASSERT_TRUE(out.ok()) << out.error().message();
    const image::Bitmap placed = PlacedBitmap(out);
    ASSERT_EQ(placed.width(), c.width);
    ASSERT_EQ(placed.height(), c.height);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const P got = placed.At(x, y), want = c.expected(x, y);
        // Alpha may differ by 1 and each colour by 3, which allows for JPEG loss and rounding.
        // Where the wanted alpha is 0 the colour cannot be seen and is not compared.
        const bool same = std::abs(got.a - want.a) <= 1 &&
                          (want.a == 0 || (std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 &&
                                           std::abs(got.b - want.b) <= 3));
        // The counter rises on mismatches only, and just the first three in a case are printed.
        // The unary plus in the message prints the 8-bit channels as numbers instead of
        // characters.
        if (!same && wrong++ < 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << ": got " << +got.r << " " << +got.g << " " << +got.b << " a"
                        << +got.a << ", want " << +want.r << " " << +want.g << " " << +want.b << " a" << +want.a;
        }
      }
    }
    const auto& warnings = *out.value().Warnings;
    // An expected warning may have others beside it, but a case without one accepts only the
    // import count, so a needless warning fails it.
    if (*c.warning) {
      EXPECT_THAT(warnings, ::testing::Contains(std::string(c.warning)));
    } else {
      EXPECT_THAT(warnings, ElementsAre("1 embedded image(s) imported as raster."));
    }
  }
}

// The PNG placed on the page, as grey pixels.
std::string PlacedPixels(const std::string& svg) {
  const auto images = Images(svg);
  EXPECT_EQ(images.size(), 1u);
  if (images.empty()) return {};
  EXPECT_EQ(images[0].mime, "image/png");
  return PngGray(platform::Base64Decode(images[0].base64).value());
}

// pdftoppm's view of a 40 × 24 point page at ten pixels a point, sampled at each point's centre.
std::string ReferencePixels(const std::string& pdf, const std::string& dir) {
  WriteFile(dir + "/ref.pdf", pdf);
  EXPECT_EQ(Shell("pdftoppm -r 720 -gray '" + dir + "/ref.pdf' '" + dir + "/ref'"), 0);
  int w = 0, h = 0;
  const std::string big = PgmPixels(ReadFile(dir + "/ref-1.pgm"), w, h);
  std::string out;
  for (int y = 0; y < h / 10; ++y) {
    // The offset of 5 stays clear of the blended pixels at the edges of a sample. The point at
    // column 3, row 2 is read from column 35, row 25 of the drawing.
    for (int x = 0; x < w / 10; ++x) out += big[static_cast<size_t>(y * 10 + 5) * w + x * 10 + 5];
  }
  return out;
}

// Shared ground for the fax tests: SetUp draws one black and white picture to a.pbm, Strip
// compresses it and cuts out the coded data, and CcittPage wraps that data in a PDF. The
// ExpectSameAs helpers then compare the imported pixels with a reference. Page and picture are
// both 40 x 24, one point per pixel, which lets ReferencePixels line up with the placed PNG.
class CcittImages : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"convert", "tiff2pdf", "pdftoppm", "tiffcp"}) {
      // A skip in SetUp also keeps the test body from running, so the tests can count on the tools
      // and on a.pbm.
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    dir_ = testing::TempDir();
    // A black rectangle and a disc on white, 40 × 24 pixels (PBM: 1 is black).
    std::string pbm = "P4\n40 24\n";
    for (int y = 0; y < 24; ++y) {
      uint8_t row[5] = {};
      for (int x = 0; x < 40; ++x) {
        // A rectangle on the left and a disc of radius 4 around (30, 12) are uneven in both
        // directions, so a mirrored or upside-down import would not match.
        const bool black = (x >= 5 && x <= 20 && y >= 5 && y <= 15) ||
                           (x - 30) * (x - 30) + (y - 12) * (y - 12) <= 16;
        // PBM packs eight pixels to a byte with the leftmost in the highest bit: x = 10 sets 0x80
        // >> 2 = 0x20 in byte 1. A row of 40 pixels fills exactly 5 bytes.
        if (black) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      pbm.append(reinterpret_cast<const char*>(row), 5);
    }
    WriteFile(dir_ + "/a.pbm", pbm);
  }
  // The raw fax data of a one-strip TIFF.
  std::string Strip(const char* compress) {
    const std::string tif = dir_ + "/" + compress + ".tif";
    EXPECT_EQ(Shell("convert '" + dir_ + "/a.pbm' -compress " + compress + " -define "
                  "tiff:rows-per-strip=1000 '" + tif + "'"), 0);
    const std::string tiff = ReadFile(tif);
    // ImageMagick writes the strip right after the 8-byte header.
    const uint32_t ifd = static_cast<uint8_t>(tiff[4]) | static_cast<uint8_t>(tiff[5]) << 8 |
                         static_cast<uint8_t>(tiff[6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(tiff[7])) << 24;
    return tiff.substr(8, ifd - 8);
  }
  std::string CcittPage(const std::string& data, const std::string& parms) {
    return testing::MakePdf(
        {testing::Page{"q 40 0 0 24 0 0 cm /I Do Q", "<< /XObject << /I 5 0 R >> >>",
                       "/MediaBox [0 0 40 24]"}},
        {{"<< /Type /XObject /Subtype /Image /Width 40 /Height 24 /BitsPerComponent 1 "
          "/ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms << /Columns 40 "
          "/Rows 24 " + parms + " >> >>",
          data}});
  }
  // Pixels where the two disagree on black or white.
  static int Mismatches(const std::string& a, const std::string& b) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      n += (static_cast<uint8_t>(a[i]) < 128) != (static_cast<uint8_t>(b[i]) < 128);
    }
    return n;
  }
  void ExpectSameAs(const std::string& pdf, const std::string& expected) {
    ConvertOutcome out = ConvertToSVG(Bytes(pdf));
    ASSERT_TRUE(out.ok()) << out.error().message();
    const std::string placed = PlacedPixels(out.value().SVGMarkup);
    ASSERT_EQ(placed.size(), 40u * 24u);
    ASSERT_EQ(expected.size(), placed.size());
    EXPECT_EQ(Mismatches(placed, expected), 0);
    // Two blank pictures would also agree, so both pure black and pure white must be present.
    EXPECT_NE(placed.find('\0'), std::string::npos);    // some black
    EXPECT_NE(placed.find('\xff'), std::string::npos);  // some white
  }
  void ExpectSameAsReference(const std::string& pdf) {
    ExpectSameAs(pdf, ReferencePixels(pdf, dir_));
  }
  std::string dir_;
};

TEST_F(CcittImages, Group4FromTiff2pdf) {
  ASSERT_EQ(Shell("convert '" + dir_ + "/a.pbm' -compress Group4 '" + dir_ + "/g4.tif' && "
                "tiff2pdf -o '" + dir_ + "/g4.pdf' '" + dir_ + "/g4.tif'"), 0);
  int w = 0, h = 0;
  // The reference is the source picture itself with one byte per pixel, not pdftoppm's drawing, so
  // the page size that tiff2pdf chooses does not matter.
  ASSERT_EQ(Shell("convert '" + dir_ + "/a.pbm' -depth 8 '" + dir_ + "/a.pgm'"), 0);
  ExpectSameAs(ReadFile(dir_ + "/g4.pdf"), PgmPixels(ReadFile(dir_ + "/a.pgm"), w, h));
}

// The same coded data is read with /BlackIs1 absent, true and false. The flag swaps the meaning of
// the decoded bits, and pdftoppm's drawing decides which way round each page should look.
TEST_F(CcittImages, BlackIs1AndDecodeInvert) {
  const std::string g4 = Strip("Group4");
  ExpectSameAsReference(CcittPage(g4, "/K -1"));
  ExpectSameAsReference(CcittPage(g4, "/K -1 /BlackIs1 true"));
  ExpectSameAsReference(CcittPage(g4, "/K -1 /BlackIs1 false"));
}

// /K 0 stands for one-dimensional Group 3 coding, where the Group 4 pages use a negative K.
TEST_F(CcittImages, Group3WithLineEnds) {
  ExpectSameAsReference(CcittPage(Strip("Fax"), "/K 0 /EndOfLine true /EncodedByteAlign true"));
}

// Fax-coded stencils as poppler draws them: a stencil image painted in the fill colour, and a
// stencil mask over a picture; what is not painted shows the page.
TEST_F(CcittImages, StencilsAgreeWithPoppler) {
  ASSERT_EQ(Shell("convert -size 40x24 xc:'gray(100)' -type Grayscale '" + dir_ + "/d.jpg'"), 0);
  const std::string g4 = Strip("Group4"), dark = ReadFile(dir_ + "/d.jpg");
  const std::string fax = "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 40 /Rows 24 >>";
  struct Case {
    const char* name;
    std::string content;
    std::vector<Obj> objects;
  };
  const Case cases[] = {
      {"stencil image in red", "1 0 0 rg q 40 0 0 24 0 0 cm /I Do Q",
       {{"<< /Type /XObject /Subtype /Image /Width 40 /Height 24 /ImageMask true " + fax + " >>", g4}}},
      {"stencil image turned round", "0 g q 40 0 0 24 0 0 cm /I Do Q",
       {{"<< /Type /XObject /Subtype /Image /Width 40 /Height 24 /ImageMask true /Decode [1 0] " + fax + " >>", g4}}},
      {"fax stencil mask over a picture", "q 40 0 0 24 0 0 cm /I Do Q",
       {{"<< /Type /XObject /Subtype /Image /Width 40 /Height 24 /BitsPerComponent 8 /ColorSpace /DeviceGray "
         "/Filter /DCTDecode /Mask 6 0 R >>",
         dark},
        {"<< /Type /XObject /Subtype /Image /Width 40 /Height 24 /ImageMask true " + fax + " >>", g4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = testing::MakePdf(
        {testing::Page{c.content, "<< /XObject << /I 5 0 R >> >>", "/MediaBox [0 0 40 24]"}}, c.objects);
    ConvertOutcome out = ConvertToSVG(Bytes(pdf));
    ASSERT_TRUE(out.ok()) << out.error().message();
    const auto images = Images(out.value().SVGMarkup);
    ASSERT_EQ(images.size(), 1u);
    auto placed = image::DecodePng(Bytes(platform::Base64Decode(images[0].base64).value()));
    ASSERT_TRUE(placed.ok());
    ASSERT_EQ(placed->width(), 40);
    ASSERT_EQ(placed->height(), 24);
    // The picture on a white page, as grey.
    std::string shown;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 40; ++x) {
        const image::Rgba8 p = placed->At(x, y);
        // Red becomes 255 * 299 / 1000 = 76, which falls on the dark side of the 128 split, as
        // does the JPEG's grey of 100. Painted places therefore differ clearly from the white
        // page.
        const int grey = (p.r * 299 + p.g * 587 + p.b * 114) / 1000;
        // Blends with white by alpha: 0 gives 255, the bare page, and 255 gives the grey
        // unchanged.
        shown += static_cast<char>((grey * p.a + 255 * (255 - p.a)) / 255);
      }
    }
    const std::string reference = ReferencePixels(pdf, dir_);
    EXPECT_EQ(Mismatches(shown, reference), 0);
    EXPECT_NE(shown.find('\xff'), std::string::npos);  // some of the page shows through
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](char v) { return static_cast<uint8_t>(v) < 128; }))
        << "and something burns";
  }
}

TEST_F(CcittImages, BrokenDataWarns) {
  const std::string pdf = CcittPage(std::string(64, '\0'), "/K -1");
  ConvertOutcome out = ConvertToSVG(Bytes(pdf));
  // The import fails and the page holds nothing more, so the outcome is a rejection with a reason
  // instead of a success with warnings.
  ASSERT_TRUE(out.rejected());  // nothing else on the page
  EXPECT_THAT(out.rejection().Reasons[0], HasSubstr("embedded images that could not be extracted"));
}

// The declared size comes to 4 * 10^12 pixels while the data is two bytes long, so the limit has
// to be tested on the dictionary's numbers before memory is set aside for them. It needs no
// outside tools and so does not use the fixture.
TEST(PdfImages, CcittSizeBoundedBeforeDecoding) {
  const std::string pdf = testing::MakePdf(
      {testing::Page{"0 0 1 1 re f /I Do", "<< /XObject << /I 5 0 R >> >>"}},
      {{"<< /Subtype /Image /Width 2000000 /Height 2000000 /Filter /CCITTFaxDecode "
        "/DecodeParms << /K -1 >> >>",
        std::string("\x00\x10", 2)}});
  ConvertOutcome out = ConvertToSVG(Bytes(pdf));
  ASSERT_TRUE(out.ok()) << out.error().message();
  ASSERT_TRUE(out.value().Warnings.has_value());
  const auto& w = *out.value().Warnings;
  // The order counts: the cause for the single picture comes first, then the total of skipped
  // pictures.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_THAT(w[0], HasSubstr("CCITT decode failed: CCITT decode: image of 2000000 x 2000000 "
                              "pixels is larger than the limit"));
  EXPECT_EQ(w[1], "1 embedded image(s) skipped \u2014 unsupported image format.");
}

}  // namespace
}  // namespace quorvel::pdf
