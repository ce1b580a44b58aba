// The converted page drawn by librsvg against poppler's drawing of the PDF itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "internal/pdf/pdf.h"
#include "internal/pdf/testpdf.h"

namespace quorvel::pdf {
namespace {

using namespace testing;

TEST(PdfRender, ShapesAgreeWithPoppler) {
  for (const char* tool : {"pdftoppm", "rsvg-convert"}) {
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  // 144 × 144 points: filled and stroked shapes, a curve, an even-odd ring, a rotated and
  // scaled square, CMYK and grey colours, round caps.
  const std::string content =
      "0.2 g 10 10 40 30 re f "
      "0 0 1 RG 6 w 1 J 20 120 m 60 140 100 80 130 120 c S "
      "1 0 0 rg 70 10 60 60 re 85 25 30 30 re f* "
      "q 0.7071 0.7071 -0.7071 0.7071 40 60 cm 1.5 0 0 1.5 0 0 cm 0 0 1 1 k 0 0 15 15 re f Q "
      "0 1 0 0 K 3 w 10 100 m 60 100 l 60 60 l s";
  const std::string pdf =
      MakePdf({Page{content, "<< >>", "/MediaBox [0 0 144 144]"}});
  ConvertOutcome out = ConvertToSVG(Bytes(pdf));
  ASSERT_TRUE(out.ok()) << out.error().message();

  // Frame the SVG as the whole page so that both drawings cover the same area.
  const std::string svg = std::regex_replace(
      out.value().SVGMarkup, std::regex("viewBox=\"[^\"]*\" width=\"[^\"]*\" height=\"[^\"]*\""),
      "viewBox=\"0 0 50.8 50.8\" width=\"144\" height=\"144\"");
  const std::string dir = TempDir();
  WriteFile(dir + "/page.pdf", pdf);
  WriteFile(dir + "/page.svg", svg);
  ASSERT_EQ(std::system(("pdftoppm -r 72 -gray '" + dir + "/page.pdf' '" + dir + "/ref'").c_str()), 0);
  ASSERT_EQ(std::system(("rsvg-convert -b white -o '" + dir + "/ours.png' '" + dir + "/page.svg'").c_str()), 0);
  int w = 0, h = 0;
  const std::string ref = PgmPixels(ReadFile(dir + "/ref-1.pgm"), w, h);
  const std::string ours = PngGray(ReadFile(dir + "/ours.png"));
  ASSERT_EQ(w, 144);
  ASSERT_EQ(h, 144);
  ASSERT_EQ(ours.size(), ref.size());
  int differing = 0, inked = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    const int a = static_cast<uint8_t>(ref[i]), b = static_cast<uint8_t>(ours[i]);
    differing += std::abs(a - b) > 60;
    inked += a < 200;
  }
  EXPECT_GT(inked, 3000);  // the shapes are really there
  // Anti-aliased edges may differ; the shapes, their places and tones must not.
  EXPECT_LT(differing, static_cast<int>(ref.size() / 100)) << differing << " pixels differ";
}

}  // namespace
}  // namespace quorvel::pdf
