// The converted page drawn by librsvg against poppler's drawing of the PDF itself.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cstdlib>
#include <regex>

#include "internal/pdf/pdf.h"
#include "internal/pdf/testpdf.h"

namespace quorvel::pdf {
namespace {

using namespace testing;

// A grey JPEG of w x h pixels, each of the one value.
std::string FlatGrayJpeg(int w, int h, int value) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(w), static_cast<unsigned char>(value));
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string jpeg(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return jpeg;
}

TEST(PdfRender, PagesAgreeWithPoppler) {
  for (const char* tool : {"pdftoppm", "rsvg-convert"}) {
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  struct Case {
    const char* name;
    std::string pdf;
    int width, height;  // the page as shown, points
  };
  // 144 × 144 points: filled and stroked shapes, a curve, an even-odd ring, a rotated and
  // scaled square, CMYK and grey colours, round caps.
  const std::string shapes =
      "0.2 g 10 10 40 30 re f "
      "0 0 1 RG 6 w 1 J 20 120 m 60 140 100 80 130 120 c S "
      "1 0 0 rg 70 10 60 60 re 85 25 30 30 re f* "
      "q 0.7071 0.7071 -0.7071 0.7071 40 60 cm 1.5 0 0 1.5 0 0 cm 0 0 1 1 k 0 0 15 15 re f Q "
      "0 1 0 0 K 3 w 10 100 m 60 100 l 60 60 l s";
  // Artwork kept in nested forms, each with its matrix and resources.
  const std::vector<Obj> forms = {
      {"<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Matrix [1 0 0 1 20 10] "
       "/Resources << /XObject << /Inner 6 0 R >> >> >>",
       std::string("0.3 g 0 0 50 30 re f q 0.5 0 0 0.5 60 60 cm /Inner Do Q /Inner Do")},
      {"<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>",
       std::string("0 0 0 RG 4 w 10 80 m 90 80 l S")}};
  // A cut-contour spot colour at full tint, as sign-making files use it.
  const std::string spot =
      "<< /ColorSpace << /Cut [/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain "
      "[0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>] >> >>";
  // A light photograph drawn as its negative through its decode array, under a soft mask of
  // four by four squares (opaque, clear, half), over a dark bar that must show through. One
  // pixel a point, so that the SVG renderer's smoothing of scaled pictures does not count.
  std::string squares;
  for (int i = 0; i < 16; ++i) squares += static_cast<char>(i % 3 == 0 ? 255 : i % 3 == 1 ? 0 : 128);
  const std::vector<Obj> photo = {
      {"<< /Type /XObject /Subtype /Image /Width 100 /Height 100 /BitsPerComponent 8 /ColorSpace /DeviceGray "
       "/Filter /DCTDecode /Decode [1 0] /SMask 6 0 R >>",
       FlatGrayJpeg(100, 100, 200)},
      {"<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
       squares}};
  const Case cases[] = {
      {"shapes", MakePdf({Page{shapes, "<< >>", "/MediaBox [0 0 144 144]"}}), 144, 144},
      {"masked photograph",
       MakePdf({Page{"0.1 g 0 60 144 30 re f q 100 0 0 100 22 22 cm /I Do Q", "<< /XObject << /I 5 0 R >> >>",
                     "/MediaBox [0 0 144 144]"}},
               photo),
       144, 144},
      {"forms",
       MakePdf({Page{"/Fm0 Do", "<< /XObject << /Fm0 5 0 R >> >>", "/MediaBox [0 0 144 144]"}},
               forms),
       144, 144},
      {"spot stroke",
       MakePdf({Page{"/Cut CS 1 SCN 4 w 20 20 100 100 re S /Cut cs 0.5 scn 50 50 40 40 re f",
                     spot, "/MediaBox [0 0 144 144]"}}),
       144, 144},
      {"turned page",
       MakePdf({Page{"0.2 g 10 10 60 20 re f 1 0 0 RG 4 w 100 10 m 180 60 l S", "<< >>",
                     "/MediaBox [0 0 200 100] /Rotate 90"}}),
       100, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConvertOutcome out = ConvertToSVG(Bytes(c.pdf));
    ASSERT_TRUE(out.ok()) << out.error().message();

    // Frame the SVG as the whole page so that both drawings cover the same area.
    const std::string frame = "viewBox=\"0 0 " + std::to_string(c.width * 25.4 / 72) + " " +
                              std::to_string(c.height * 25.4 / 72) + "\" width=\"" +
                              std::to_string(c.width) + "\" height=\"" +
                              std::to_string(c.height) + "\"";
    const std::string svg = std::regex_replace(
        out.value().SVGMarkup,
        std::regex("viewBox=\"[^\"]*\" width=\"[^\"]*\" height=\"[^\"]*\""), frame);
    const std::string dir = TempDir();
    WriteFile(dir + "/page.pdf", c.pdf);
    WriteFile(dir + "/page.svg", svg);
    ASSERT_EQ(std::system(("pdftoppm -r 72 -gray '" + dir + "/page.pdf' '" + dir + "/ref'").c_str()), 0);
    ASSERT_EQ(std::system(("rsvg-convert -b white -o '" + dir + "/ours.png' '" + dir + "/page.svg'").c_str()), 0);
    int w = 0, h = 0;
    const std::string ref = PgmPixels(ReadFile(dir + "/ref-1.pgm"), w, h);
    const std::string ours = PngGray(ReadFile(dir + "/ours.png"));
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    ASSERT_EQ(ours.size(), ref.size());
    int differing = 0, inked = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const int a = static_cast<uint8_t>(ref[i]), b = static_cast<uint8_t>(ours[i]);
      differing += std::abs(a - b) > 60;
      inked += a < 200;
    }
    EXPECT_GT(inked, 1000);  // the shapes are really there
    // Anti-aliased edges may differ; the shapes, their places and tones must not.
    EXPECT_LT(differing, static_cast<int>(ref.size() / 100)) << differing << " pixels differ";
  }
}

}  // namespace
}  // namespace quorvel::pdf
