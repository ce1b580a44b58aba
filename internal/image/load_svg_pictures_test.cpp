// Pictures inside drawings are checked against the bitmap limits before the renderer decodes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/image/load.h"
#include "internal/platform/base64.h"

namespace quorvel::image {
namespace {

// High byte first, as PNG stores numbers: 30000 becomes 00 00 75 30. The braces build the string
// from four characters, so zero bytes are kept.
std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG holding its header alone: enough for a decoder to allocate the stated size.
std::string PngClaiming(std::uint32_t w, std::uint32_t h) {
  // The explicit lengths matter, because a string made from the bare literal would stop at its
  // first zero byte. The checksums are zero and there is no picture data, so a size check has to
  // work from the header fields alone.
  return std::string("\x89PNG\r\n\x1a\n", 8) + Be32(13) + "IHDR" + Be32(w) + Be32(h) +
         std::string("\x08\x06\x00\x00\x00", 5) + Be32(0) + Be32(0) + "IEND" + Be32(0);
}

// The frame header stores height before width, high byte first, which is why h is appended ahead
// of w. A height of 0 is legal to write here and serves the case where the header leaves it
// unstated.
std::string JpegClaiming(std::uint16_t w, std::uint16_t h) {
  std::string s = "\xff\xd8\xff\xe0";
  s += std::string("\x00\x04\x00\x00", 4);
  s += std::string("\xff\xc0\x00\x0b\x08", 5);
  s += {static_cast<char>(h >> 8), static_cast<char>(h), static_cast<char>(w >> 8), static_cast<char>(w)};
  s += std::string("\x01\x01\x11\x00\xff\xd9", 6);
  return s;
}

// A GIF of `frames` empty frames on a screen of w x h.
std::string GifFrames(std::uint16_t w, std::uint16_t h, int frames) {
  // GIF stores its numbers low byte first, the reverse of the PNG and JPEG helpers: 9000 is
  // written as 28 23.
  std::string s = "GIF89a";
  s += {static_cast<char>(w), static_cast<char>(w >> 8), static_cast<char>(h), static_cast<char>(h >> 8)};
  s += std::string("\x00\x00\x00", 3);
  // A frame is 15 bytes and covers one pixel, so the size that counts is the screen's, once per
  // frame.
  for (int i = 0; i < frames; ++i) s += std::string("\x2c\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0", 15);
  return s + ";";
}

std::string Image(const std::string& mime, const std::string& bytes, const std::string& attr = "href") {
  return "<image width=\"10\" height=\"10\" " + attr + "=\"" + platform::MakeDataUrl(mime, bytes) + "\"/>";
}

// Both namespaces are declared so that href and xlink:href can each be tried.
std::string Svg(const std::string& body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "viewBox=\"0 0 10 10\">" + body + "</svg>";
}

// The size cases sit on either side of 100 million pixels. One 30000x30000 picture is 900 million
// and fails alone. An 8000x8000 picture is 64 million and fits, but two make 128 million, and two
// GIF frames of 9000x9000 make 162 million, so these test the running total. The cut PNG keeps 25
// bytes: after the signature, length and type only 9 remain of the 13 its header chunk states.
TEST(LoadSVG, PicturesInsideTheDrawingAreCheckedBeforeDecoding) {
  const std::string big = PngClaiming(30000, 30000);
  std::string spaced = platform::MakeDataUrl("image/png", PngClaiming(20000, 20000));
  // The line break and spaces land inside the attribute's value, and the 400 million pixels must
  // still be noticed.
  spaced.insert(40, "\n  ");
  spaced.pop_back();  // padding left out, as loosely written files do
  struct Case {
    const char* name;
    std::string svg;
    std::string want;  // part of the message; empty when the drawing renders
  } cases[] = {
      {"huge png", Svg(Image("image/png", big)), "exceeds the limit of 100000000 pixels"},
      {"xlink href", Svg(Image("image/png", big, "xlink:href")), "exceeds the limit"},
      {"loosely written base64", Svg("<image width=\"10\" height=\"10\" href=\"" + spaced + "\"/>"),
       "exceeds the limit of 100000000 pixels"},
      {"unlabelled", Svg(Image("", big)), "exceeds the limit"},
      {"filter picture", Svg("<filter id=\"f\"><feImage href=\"" + platform::MakeDataUrl("image/png", big) +
                             "\"/></filter><rect width=\"5\" height=\"5\" filter=\"url(#f)\"/>"),
       "exceeds the limit"},
      {"inside an embedded drawing", Svg(Image("image/svg+xml", Svg(Image("image/png", big)))), "exceeds the limit"},
      {"huge jpeg", Svg(Image("image/jpeg", JpegClaiming(20000, 20000))), "exceeds the limit of 100000000 pixels"},
      {"jpeg without its height", Svg(Image("image/jpeg", JpegClaiming(100, 0))), "does not state its height"},
      {"gif of many frames", Svg(Image("image/gif", GifFrames(9000, 9000, 2))), "together"},
      {"many pictures together", Svg(Image("image/png", PngClaiming(8000, 8000)) + Image("image/png", PngClaiming(8000, 8000))),
       "together"},
      {"chunk past the end", Svg(Image("image/png", PngClaiming(10, 10).substr(0, 25))), "more than the file holds"},
      {"format not checked", Svg(Image("image/x-tga", big)), "is not a PNG, JPEG, GIF, WebP or BMP picture"},
      {"bytes of no known format", Svg(Image("image/png", "not a picture")), "is not a PNG"},
      {"unknown entity", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">&e;</svg>",
       "svg: cannot read the document"},
      {"small pictures render", Svg(Image("image/png", PngClaiming(100, 100))), ""},
      {"files are not pictures to check", Svg("<image width=\"10\" height=\"10\" href=\"x.png\"/>"), ""},
  };
  for (const Case& c : cases) {
    auto out = LoadSVG(c.svg);
    // Success here means the document was accepted. The embedded PNG of the passing case has no
    // picture data, so nothing is asserted about what was drawn.
    if (c.want.empty()) {
      EXPECT_TRUE(out.ok()) << c.name << ": " << out.error().message();
      continue;
    }
    // A drawing that rendered has no error to search, so it is reported and skipped, and the
    // remaining cases still run.
    if (out.ok()) {
      ADD_FAILURE() << c.name << ": rendered";
      continue;
    }
    EXPECT_NE(out.error().message().find(c.want), std::string::npos) << c.name << ": " << out.error().message();
  }
}

}  // namespace
}  // namespace quorvel::image
