#include "internal/app/picture_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "internal/image/load.h"
#include "internal/platform/base64.h"

namespace quorvel::app {
namespace {

using ::testing::HasSubstr;

std::string SvgUrl(const std::string& markup) { return platform::MakeDataUrl("image/svg+xml", markup); }

image::Bitmap Decoded(const std::string& pngUrl) {
  auto url = platform::ParseDataUrl(pngUrl);
  EXPECT_TRUE(url.ok());
  EXPECT_EQ(url->mime_type, "image/png");
  const auto* p = reinterpret_cast<const std::uint8_t*>(url->data.data());
  auto bmp = image::DecodePng({p, url->data.size()});
  EXPECT_TRUE(bmp.ok()) << bmp.error().message();
  return std::move(bmp).value();
}

// 'r' or 'b' for an opaque red or blue pixel, 'c' for a clear one, '?' for anything else.
char ColourAt(const image::Bitmap& bmp, int x, int y) {
  const image::Rgba8 c = bmp.At(x, y);
  if (c.a == 0) return 'c';
  if (c.a != 255) return '?';
  if (c.r > 250 && c.g < 5 && c.b < 5) return 'r';
  if (c.r < 5 && c.g < 5 && c.b > 250) return 'b';
  return '?';
}

const char kHalves[] = "<rect width=\"10\" height=\"10\" fill=\"#f00\"/><rect x=\"10\" width=\"10\" height=\"10\" fill=\"#00f\"/>";

std::string Root(const std::string& attributes, const std::string& body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + attributes + ">" + body + "</svg>";
}

TEST(DrawingPicture, ShowsTheDrawingAsAViewerShowsIt) {
  struct Case {
    const char* name;
    std::string markup;
    std::string row;  // colours across the middle row of a 40 x 20 picture, every 4 pixels from 2
  } cases[] = {
      {"view box of the size's ratio", Root("width=\"20\" height=\"10\" viewBox=\"0 0 20 10\"", kHalves), "rrrrrbbbbb"},
      {"view box placed by its aspect rule",
       Root("width=\"20\" height=\"10\" viewBox=\"0 0 10 10\"", "<rect width=\"10\" height=\"10\" fill=\"#f00\"/>"),
       "ccrrrrrccc"},  // centred: pixels 10 to 29
      {"view box stretched", Root("width=\"20\" height=\"10\" viewBox=\"0 0 10 10\" preserveAspectRatio=\"none\"",
                                  "<rect width=\"5\" height=\"10\" fill=\"#f00\"/><rect x=\"5\" width=\"5\" height=\"10\" fill=\"#00f\"/>"),
       "rrrrrbbbbb"},
      {"root positioned by x and y", Root("x=\"7\" y=\"3px\" width=\"20\" height=\"10\" viewBox=\"0 0 20 10\"", kHalves),
       "rrrrrbbbbb"},
      {"empty parts clear", Root("width=\"20\" height=\"10\"", "<rect x=\"10\" width=\"10\" height=\"10\" fill=\"#00f\"/>"),
       "cccccbbbbb"},
      {"after a declaration and a comment",
       "<?xml version=\"1.0\"?><!-- drawn -->" + Root("width=\"20\" height=\"10\" viewBox=\"0 0 20 10\"", kHalves),
       "rrrrrbbbbb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto png = RenderDrawingPicture(SvgUrl(c.markup), 40, 20);
    ASSERT_TRUE(png.ok()) << png.error().message();
    const image::Bitmap bmp = Decoded(*png);
    ASSERT_EQ(bmp.width(), 40);
    ASSERT_EQ(bmp.height(), 20);
    std::string row;
    for (int x = 2; x < 40; x += 4) row += ColourAt(bmp, x, 10);
    EXPECT_EQ(row, c.row);
  }
}

// The picture shows each colour as the drawing paints it, with its opacity: white stays white
// and a translucent colour lets what lies beneath show through.
TEST(DrawingPicture, KeepsColoursWithTheirOpacity) {
  struct Case {
    const char* name;
    const char* fill;
    image::Rgba8 want;
  } cases[] = {
      {"white", "fill=\"#fff\"", {255, 255, 255, 255}},
      {"black", "fill=\"#000\"", {0, 0, 0, 255}},
      {"a mixed colour", "fill=\"#c86432\"", {200, 100, 50, 255}},
      {"half of red", "fill=\"#f00\" fill-opacity=\"0.5\"", {255, 0, 0, 128}},
      {"nothing painted", "fill=\"none\"", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string markup = Root("width=\"4\" height=\"4\"", std::string("<rect width=\"4\" height=\"4\" ") + c.fill + "/>");
    auto png = RenderDrawingPicture(SvgUrl(markup), 4, 4);
    ASSERT_TRUE(png.ok()) << png.error().message();
    const image::Rgba8 got = Decoded(*png).At(2, 2);
    EXPECT_NEAR(got.r, c.want.r, 1);
    EXPECT_NEAR(got.g, c.want.g, 1);
    EXPECT_NEAR(got.b, c.want.b, 1);
    EXPECT_NEAR(got.a, c.want.a, 1);
  }
}

TEST(DrawingPicture, RefusesWhatItCannotShow) {
  const std::string plain = Root("width=\"20\" height=\"10\"", kHalves);
  struct Case {
    const char* name;
    std::string url;
    int width, height;
    std::string want;  // part of the message
  } cases[] = {
      {"no pixels", SvgUrl(plain), 0, 10, "1 to 4096 pixels a side, not 0x10"},
      {"past the longest side", SvgUrl(plain), 40, kMaxDrawingPictureSide + 1, "not 40x4097"},
      {"not a data URL", "drawing.svg", 40, 20, "not a data URL"},
      {"a bitmap", platform::MakeDataUrl("image/png", "x"), 40, 20, "not SVG: image/png"},
      {"not XML", SvgUrl("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\""), 40, 20, "cannot be read"},
      {"not a drawing", SvgUrl("<html width=\"20\" height=\"10\"/>"), 40, 20, "root is not <svg>"},
      {"no size", SvgUrl(Root("viewBox=\"0 0 20 10\"", kHalves)), 40, 20, "no width and height"},
      {"a size in millimetres", SvgUrl(Root("width=\"20mm\" height=\"10mm\"", kHalves)), 40, 20, "no width and height"},
      {"a position in percent", SvgUrl(Root("x=\"5%\" width=\"20\" height=\"10\"", kHalves)), 40, 20, "position"},
      {"an embedded picture not checked",
       SvgUrl(Root("width=\"20\" height=\"10\"", "<image width=\"5\" height=\"5\" href=\"data:image/x-tga;base64,AAAA\"/>")),
       40, 20, "is not a PNG, JPEG, GIF, WebP or BMP picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto png = RenderDrawingPicture(c.url, c.width, c.height);
    ASSERT_FALSE(png.ok());
    EXPECT_THAT(png.error().message(), HasSubstr(c.want));
  }
}

// A prepared drawing (from its markup or a data URL of it) gives the pictures a drawing read at
// each call gives, at every size asked.
TEST(PreparedDrawing, DrawsAsTheDrawingReadEachTime) {
  PreparedDrawings prepared(2);
  const std::string markup = Root("width=\"20\" height=\"10\"", kHalves);
  const std::string url = SvgUrl(markup);
  auto id = prepared.Prepare(markup);
  ASSERT_TRUE(id.ok()) << id.error().message();
  for (const auto& [w, h] : {std::pair{40, 20}, std::pair{7, 3}, std::pair{40, 20}}) {
    auto got = prepared.Render(*id, w, h);
    ASSERT_TRUE(got.ok()) << got.error().message();
    auto want = RenderDrawingPicture(url, w, h);
    ASSERT_TRUE(want.ok());
    EXPECT_EQ(*got, *want) << w << "x" << h;
  }
  auto fromUrl = prepared.Prepare(url);
  ASSERT_TRUE(fromUrl.ok()) << fromUrl.error().message();
  EXPECT_EQ(*prepared.Render(*fromUrl, 40, 20), *prepared.Render(*id, 40, 20));
  auto badSize = prepared.Render(*id, 0, 20);
  ASSERT_FALSE(badSize.ok());
  EXPECT_THAT(badSize.error().message(), HasSubstr("not 0x20"));
  auto notSvg = prepared.Prepare("<html width=\"20\" height=\"10\"/>");
  ASSERT_FALSE(notSvg.ok());
  EXPECT_THAT(notSvg.error().message(), HasSubstr("root is not <svg>"));
}

// The drawings last drawn or prepared are kept; one let go is asked for again by the page.
TEST(PreparedDrawing, KeepsTheLatestUsed) {
  PreparedDrawings prepared(2);
  const std::string markup = Root("width=\"20\" height=\"10\"", kHalves);
  auto a = prepared.Prepare(markup), b = prepared.Prepare(markup);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  ASSERT_TRUE(prepared.Render(*a, 4, 2).ok());  // a is now the latest used
  auto c = prepared.Prepare(markup);
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(prepared.Render(*a, 4, 2).ok());
  EXPECT_TRUE(prepared.Render(*c, 4, 2).ok());
  for (const std::string& gone : {*b, std::string("drawing-99"), std::string()}) {
    auto r = prepared.Render(gone, 4, 2);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), HasSubstr(std::string(kNotPrepared)));
  }
}

}  // namespace
}  // namespace quorvel::app
