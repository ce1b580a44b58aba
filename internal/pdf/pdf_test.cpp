#include "internal/pdf/pdf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/pdf/testpdf.h"

namespace quorvel::pdf {
namespace {

using testing::Bytes;
using testing::MakePdf;
using testing::OnePage;
using testing::Page;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The elements of the page group, one per line.
std::vector<std::string> Elements(const std::string& svg) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = svg.find("\n    <", pos)) != std::string::npos) {
    pos += 5;
    out.push_back(svg.substr(pos, svg.find('\n', pos) - pos));
  }
  return out;
}

ConvertResult Accept(const std::string& pdf) {
  ConvertOutcome out = ConvertToSVG(Bytes(pdf));
  EXPECT_TRUE(out.ok()) << out.error().message();
  return out.ok() ? out.value() : ConvertResult{};
}

TEST(PdfConvert, FilledRectangleOnA4) {
  const ConvertResult r = Accept(OnePage("1 0 0 rg 100 100 100 100 re f"));
  EXPECT_EQ(r.SVGMarkup,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"34.2778 225.4833 37.2778 "
            "37.2778\" width=\"37.28\" height=\"37.28\">\n"
            "  <g id=\"pdf_page_1\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.5\">\n"
            "    <path d=\"M 35.2778 261.7611 L 70.5556 261.7611 L 70.5556 226.4833 L 35.2778 "
            "226.4833 Z\" fill=\"#ff0000\" stroke=\"none\"/>\n"
            "  </g>\n</svg>");
  EXPECT_NEAR(r.Width, 37.2778, 5e-5);
  EXPECT_NEAR(r.Height, 37.2778, 5e-5);
  EXPECT_FALSE(r.Warnings.has_value());
  EXPECT_EQ(r.PageCount, 1);
}

// One painted path per case; the element's attributes after its path data.
TEST(PdfConvert, PaintingAttributes) {
  struct Case {
    const char* name;
    std::string content;
    std::string resources;
    std::string attributes;  // what follows d="..."
  };
  const std::string icc4 = "<< /ColorSpace << /CS0 [/ICCBased 5 0 R] >> >>";
  const std::string icc3 = "<< /ColorSpace << /CS0 [/ICCBased 6 0 R] >> >>";
  const std::string gs =
      "<< /ExtGState << /G0 << /LW 4 /LC 1 /LJ 2 /ML 3 /D [[2 1] 1] /CA 0.5 >> >> >>";
  const Case cases[] = {
      {"stroke under scale", "2 0 0 2 0 0 cm 1 w 0 0 10 10 re S", "",
       " fill=\"none\" stroke=\"#000000\" stroke-width=\"0.7056\""},
      {"thin stroke raised", "0 w 0 0 10 10 re S", "",
       " fill=\"none\" stroke=\"#000000\" stroke-width=\"0.1000\""},
      {"even-odd fill and stroke", "0 0 1 rg 0 1 0 RG 0 0 10 10 re B*", "",
       " fill=\"#0000ff\" fill-rule=\"evenodd\" stroke=\"#00ff00\" stroke-width=\"0.3528\""},
      {"caps joins miter dash", "1 J 1 j 4 M [3 6] 2 d 0 0 m 10 0 l S", "",
       " fill=\"none\" stroke=\"#000000\" stroke-width=\"0.3528\" stroke-linecap=\"round\" "
       "stroke-linejoin=\"round\" stroke-miterlimit=\"4.0000\" stroke-dasharray=\"1.0583 "
       "2.1167\" stroke-dashoffset=\"0.7056\""},
      {"square cap bevel join", "2 J 2 j 0 0 m 10 0 l S", "",
       " fill=\"none\" stroke=\"#000000\" stroke-width=\"0.3528\" stroke-linecap=\"square\" "
       "stroke-linejoin=\"bevel\""},
      {"cmyk fill", "0 1 1 0.5 k 0 0 10 10 re f", "", " fill=\"#7f0000\" stroke=\"none\""},
      {"grey clamped", "1.5 g 0 0 10 10 re f", "", " fill=\"#ffffff\" stroke=\"none\""},
      {"saved colour restored", "q 0.5 g Q 0 0 10 10 re f", "", " fill=\"#000000\" stroke=\"none\""},
      {"unbalanced Q ignored", "Q 0 0 10 10 re f", "", " fill=\"#000000\" stroke=\"none\""},
      {"sc in device rgb", "/DeviceRGB cs 0 1 0 sc 0 0 10 10 re f", "",
       " fill=\"#00ff00\" stroke=\"none\""},
      {"icc cmyk by components", "/CS0 cs 0 1 1 0 sc 0 0 10 10 re f", icc4,
       " fill=\"#ff0000\" stroke=\"none\""},
      {"icc rgb by components", "/CS0 CS 0 0 1 SCN 0 0 10 10 re S", icc3,
       " fill=\"none\" stroke=\"#0000ff\" stroke-width=\"0.3528\""},
      {"unknown space, one operand", "/P0 cs 0.5 sc 0 0 10 10 re f", "",
       " fill=\"#7f7f7f\" stroke=\"none\""},
      {"ext graphics state", "/G0 gs 0 0 m 10 0 l S", gs,
       " fill=\"none\" stroke=\"#000000\" stroke-width=\"1.4111\" stroke-linecap=\"round\" "
       "stroke-linejoin=\"bevel\" stroke-miterlimit=\"3.0000\" stroke-dasharray=\"0.7056 "
       "0.3528\" stroke-dashoffset=\"0.3528\""},
      {"closing stroke", "0 0 m 10 0 l 10 10 l s", "",
       " fill=\"none\" stroke=\"#000000\" stroke-width=\"0.3528\""},
  };
  const std::vector<testing::Obj> profiles = {
      {"<< /N 4 >>", std::string("icc")}, {"<< /N 3 >>", std::string("icc")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string resources = c.resources.empty() ? "<< >>" : c.resources;
    const ConvertResult r = Accept(OnePage(c.content, resources, profiles));
    const auto elements = Elements(r.SVGMarkup);
    ASSERT_EQ(elements.size(), 1u);
    const std::string& e = elements[0];
    ASSERT_EQ(e.rfind("<path d=\"", 0), 0u);
    const size_t end = e.find('"', 9);
    EXPECT_EQ(e.substr(end + 1, e.size() - end - 3), c.attributes);
  }
}

TEST(PdfConvert, PathConstructionAndPageOrigin) {
  struct Case {
    const char* name;
    std::string content;
    std::string mediaBox;
    std::string d;
  };
  const Case cases[] = {
      {"media box corner is the origin", "50 50 m 122 50 l S", "[50 50 662 842]",
       "M 0.0000 279.4000 L 25.4000 279.4000"},
      {"box given by other corners", "50 50 m 122 50 l S", "[662 842 50 50]",
       "M 0.0000 279.4000 L 25.4000 279.4000"},
      {"curves v and y", "0 0 m 72 0 72 72 v 0 72 0 0 y S", "[0 0 72 72]",
       "M 0.0000 25.4000 C 0.0000 25.4000 25.4000 25.4000 25.4000 0.0000 C 0.0000 0.0000 "
       "0.0000 25.4000 0.0000 25.4000"},
      {"operands before the last ones are ignored", "9 0 0 m 72 72 l S", "[0 0 72 72]",
       "M 0.0000 25.4000 L 25.4000 0.0000"},
      {"too few operands do nothing", "0 0 m 5 l 72 0 l S", "[0 0 72 72]",
       "M 0.0000 25.4000 L 25.4000 25.4000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertResult r = Accept(MakePdf({Page{c.content, "<< >>", "/MediaBox " + c.mediaBox}}));
    const auto elements = Elements(r.SVGMarkup);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_THAT(elements[0], HasSubstr("d=\"" + c.d + "\""));
  }
}

TEST(PdfConvert, Rejections) {
  const std::string kText =
      "This PDF contains only text. Convert text to paths/outlines in your design tool before "
      "exporting.";
  const std::string kImages =
      "This PDF contains embedded images that could not be extracted. Try exporting the images as "
      "PNG/JPEG and importing directly.";
  const std::string kBoth =
      "This PDF contains text and images but no vector paths. Convert text to outlines and export "
      "images separately.";
  const std::string kNothing =
      "No vector content found in this PDF. The file may be empty or contain only unsupported "
      "content.";
  const std::string kShading =
      "This PDF contains gradient shading, which is not supported for laser engraving.";
  const std::string kEncrypted =
      "This PDF is encrypted or password-protected. Please provide an unprotected file.";
  // A JPEG 2000 picture: not decoded by the import (Flate pictures are, see the image tests).
  const std::string flateImage = "<< /XObject << /Im0 5 0 R >> >>";
  const std::vector<testing::Obj> image = {
      {"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
       "/ColorSpace /DeviceGray /Filter /JPXDecode >>",
       std::string("\x00\x00\x00\x0cjP  ", 8)}};
  struct Case {
    const char* name;
    std::string pdf;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"empty file", "", {"PDF file is empty."}},
      {"text only", OnePage("BT /F1 12 Tf (Hi) Tj ET"), {kText}},
      {"text under a clip", OnePage("0 0 100 100 re W n BT (Hi) Tj ET"), {kText}},
      {"clipping path alone", OnePage("0 0 m 10 0 l W n"), {kNothing}},
      {"shading only", OnePage("/Sh0 sh"), {kNothing, kShading}},
      {"image not extracted", OnePage("q 10 0 0 10 0 0 cm /Im0 Do Q", flateImage, image),
       {kImages}},
      {"text and image", OnePage("BT ET /Im0 Do", flateImage, image), {kBoth}},
      {"no pages", testing::WritePdf({{"<< /Type /Catalog /Pages 2 0 R >>"},
                                      {"<< /Type /Pages /Kids [] /Count 0 >>"}}),
       {"PDF contains no pages."}},
      {"user password", testing::Rewrite(OnePage("0 0 10 10 re f"), "secret", "owner"),
       {kEncrypted}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConvertOutcome out = ConvertToSVG(Bytes(c.pdf));
    ASSERT_TRUE(out.rejected()) << (out.ok() ? out.value().SVGMarkup : out.error().message());
    EXPECT_EQ(out.rejection().Reasons, c.reasons);
    EXPECT_EQ(out.error().message().rfind("PDF rejected: " + c.reasons[0], 0), 0u);
  }
}

TEST(PdfConvert, RejectionTextJoinsReasons) {
  EXPECT_EQ((RejectionError{{"a.", "b."}}.Text()), "PDF rejected: a.; b.");
}

TEST(PdfConvert, OwnerPasswordOnlyOpensWithEmptyPassword) {
  const ConvertResult r = Accept(testing::Rewrite(OnePage("0 0 10 10 re f"), "", "owner"));
  EXPECT_EQ(Elements(r.SVGMarkup).size(), 1u);
}

TEST(PdfConvert, ParseFailures) {
  ConvertOutcome garbage = ConvertToSVG(Bytes(std::string("this is not a PDF at all")));
  ASSERT_FALSE(garbage.ok());
  EXPECT_FALSE(garbage.rejected());
  EXPECT_EQ(garbage.error().message().rfind("failed to parse PDF: ", 0), 0u)
      << garbage.error().message();
}

TEST(PdfConvert, Warnings) {
  struct Case {
    const char* name;
    std::string pdf;
    std::vector<std::string> warnings;
  };
  const std::string formRes = "<< /XObject << /Fm0 5 0 R >> >>";
  const std::vector<testing::Obj> form = {
      {"<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>", std::string("0 0 5 5 re f")}};
  const Case cases[] = {
      {"three text objects", OnePage("0 0 10 10 re f BT ET BT ET BT ET"),
       {"3 text object(s) skipped \u2014 convert text to outlines for full import."}},
      {"pages and crop box",
       MakePdf({Page{"0 0 10 10 re f", "<< >>", "/MediaBox [0 0 100 100] /CropBox [0 0 50 50]"},
                Page{""}, Page{""}}),
       {"PDF CropBox detected \u2014 content bounds derived from actual geometry.",
        "PDF has 3 pages. Only page 1 was imported."}},
      {"trim box", MakePdf({Page{"0 0 10 10 re f", "<< >>", "/MediaBox [0 0 9 9] /TrimBox [0 0 5 5]"}}),
       {"PDF TrimBox detected \u2014 content bounds derived from actual geometry."}},
      {"drawn form and shading", OnePage("0 0 10 10 re f /Fm0 Do /S0 sh", formRes, form),
       {"1 gradient shading(s) skipped."}},
      // Drawn twelve levels deep; the thirteenth is left out.
      {"form that draws itself",
       OnePage("/Fm0 Do", formRes,
               {{"<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << "
                 "/Fm0 5 0 R >> >> >>",
                 std::string("0 0 5 5 re f /Fm0 Do")}}),
       {"1 form XObject(s) skipped \u2014 complex grouped content may be missing."}},
      {"pattern fill",
       OnePage("0 0 10 10 re S /Pattern cs /P0 scn 0 0 10 10 re f",
               "<< /Pattern << /P0 5 0 R >> >>",
               {{"<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords "
                 "[0 0 10 0] /Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >>"}}),
       {"Path 2 is filled with the pattern or gradient \"P0\", imported as solid black \u2014 it "
        "would burn its whole area; change its processing mode or the drawing."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertResult r = Accept(c.pdf);
    ASSERT_TRUE(r.Warnings.has_value());
    EXPECT_EQ(*r.Warnings, c.warnings);
  }
  EXPECT_EQ(Accept(MakePdf({Page{"0 0 1 1 re f"}, Page{""}, Page{""}})).PageCount, 3);
}

// What the page draws that the import does not apply is said with what burns instead; the
// shapes themselves are imported whole.
TEST(PdfConvert, UnappliedDrawingIsSaid) {
  const std::string clip =
      "Clips not applied: 1 shape(s) drawn inside a clipping path burn unclipped, their whole area.";
  const std::string opacity =
      "Opacity not applied: 1 shape(s) drawn partly transparent burn as if opaque, at full power.";
  const std::string gs = "<< /ExtGState << /GS0 5 0 R >> >>";
  const struct {
    const char* name;
    std::string pdf;
    std::vector<std::string> warnings;  // empty: none
  } cases[] = {
      // A 40 mm square (113.386 pt) clipped to a circle burns as the square, and says so.
      {"square clipped to a circle",
       OnePage("q 56.7 0 m 56.7 31.3 31.3 56.7 0 56.7 c -31.3 56.7 -56.7 31.3 -56.7 0 c h W n "
               "-56.693 -56.693 113.386 113.386 re f Q"),
       {clip}},
      {"rectangle clip that cuts", OnePage("q 0 0 20 20 re W n 0 0 40 40 re f Q"), {clip}},
      {"clip the size of the page", OnePage("0 0 595 842 re W n 10 10 40 40 re f"), {}},
      {"clip ended by Q", OnePage("q 0 0 20 20 re W* n Q 0 0 40 40 re f"), {}},
      {"clip set by the shape it paints", OnePage("0 0 20 20 re W f 0 0 10 10 re f"), {}},
      {"fill at 40 %", OnePage("/GS0 gs 0 0 10 10 re f", gs, {{"<< /ca 0.4 >>"}}), {opacity}},
      {"stroke at 40 %, fill opaque", OnePage("/GS0 gs 0 0 10 10 re f", gs, {{"<< /CA 0.4 >>"}}), {}},
      {"soft mask", OnePage("/GS0 gs 0 0 10 10 re S", gs, {{"<< /SMask << /S /Luminosity >> >>"}}), {opacity}},
      {"opaque state", OnePage("/GS0 gs 0 0 10 10 re f", gs, {{"<< /ca 1 /SMask /None >>"}}), {}},
      {"inline image",
       OnePage("0 0 10 10 re f q 10 0 0 10 20 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q"),
       {"1 inline image(s) skipped \u2014 they are not imported and do not burn; export them as separate "
        "pictures."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertResult r = Accept(c.pdf);
    EXPECT_EQ(r.Warnings.value_or(std::vector<std::string>{}), c.warnings);
  }
  // The clipped square is imported whole: what burns is its 40 mm.
  const ConvertResult square = Accept(OnePage(
      "q 0 0 m 10 0 l 5 10 l h W n 0 0 113.385827 113.385827 re f Q"));
  ASSERT_EQ(Elements(square.SVGMarkup).size(), 1u);
  EXPECT_THAT(Elements(square.SVGMarkup)[0], HasSubstr("L 40.0000"));
}

// Forms, spot colours and turned pages, element by element.
TEST(PdfConvert, FormsSpotColoursAndRotation) {
  struct Case {
    const char* name;
    std::string pdf;
    std::vector<std::string> elements;
    std::string viewBox;
  };
  // A form with its own matrix and resources, drawn under the page's matrix.
  const std::string formPage = OnePage(
      "2 0 0 2 0 0 cm /Fm0 Do 1 1 2 2 re S", "<< /XObject << /Fm0 5 0 R >> >>",
      {{"<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 10 20] "
        "/Resources << /ExtGState << /G0 << /LW 3 >> >> >> >>",
        std::string("/G0 gs 1 0 0 RG 0 0 m 72 0 l S")}});
  const std::string spot =
      "<< /ColorSpace << /Cut [/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain "
      "[0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>] /One [/DeviceN [/Spot] /DeviceCMYK 6 0 R] >> >>";
  const Case cases[] = {
      // The form's red line at (10, 20) to (82, 20), doubled, stroke width 3 doubled; the
      // page's colour and line width are back after it.
      {"form", formPage,
       {"<path d=\"M 7.0556 282.9278 L 57.8556 282.9278\" fill=\"none\" stroke=\"#ff0000\" "
        "stroke-width=\"2.1167\"/>",
        "<path d=\"M 0.7056 296.3333 L 2.1167 296.3333 L 2.1167 294.9222 L 0.7056 294.9222 Z\" "
        "fill=\"none\" stroke=\"#000000\" stroke-width=\"0.7056\"/>"},
       ""},
      {"full-tint spot stroke",
       OnePage("/Cut CS 1 SCN 0 0 m 72 0 l S /Cut cs 0.25 scn 0 0 10 10 re f", spot,
               {{"<< >>"}, {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>"}}),
       {"<path d=\"M 0.0000 297.0389 L 25.4000 297.0389\" fill=\"none\" stroke=\"#000000\" "
        "stroke-width=\"0.3528\"/>",
        "<path d=\"M 0.0000 297.0389 L 3.5278 297.0389 L 3.5278 293.5111 L 0.0000 293.5111 Z\" "
        "fill=\"#bfbfbf\" stroke=\"none\"/>"},
       ""},
      {"single-ink DeviceN", OnePage("/One cs 1 sc 0 0 10 10 re f", spot,
                                      {{"<< >>"}, {"<< /FunctionType 2 /Domain [0 1] /N 1 >>"}}),
       {"<path d=\"M 0.0000 297.0389 L 3.5278 297.0389 L 3.5278 293.5111 L 0.0000 293.5111 Z\" "
        "fill=\"#000000\" stroke=\"none\"/>"},
       ""},
      // A 200 × 100 point page turned a quarter clockwise is shown 100 wide and 200 high: the
      // square at its lower left corner comes to the upper left.
      {"rotated a quarter",
       MakePdf({Page{"0 0 10 10 re f", "<< >>", "/MediaBox [0 0 200 100] /Rotate 90"}}),
       {"<path d=\"M 0.0000 0.0000 L 0.0000 3.5278 L 3.5278 3.5278 L 3.5278 0.0000 Z\" "
        "fill=\"#000000\" stroke=\"none\"/>"},
       "-1.0000 -1.0000 5.5278 5.5278"},
      {"rotated half", MakePdf({Page{"0 0 10 10 re f", "<< >>", "/MediaBox [0 0 200 100] /Rotate 180"}}),
       {"<path d=\"M 70.5556 0.0000 L 67.0278 0.0000 L 67.0278 3.5278 L 70.5556 3.5278 Z\" "
        "fill=\"#000000\" stroke=\"none\"/>"},
       ""},
      {"rotated three quarters, inherited",
       MakePdf({Page{"0 0 10 10 re f", "<< >>", "/MediaBox [0 0 200 100]"}}, {}, "/Rotate -90"),
       {"<path d=\"M 35.2778 70.5556 L 35.2778 67.0278 L 31.7500 67.0278 L 31.7500 70.5556 Z\" "
        "fill=\"#000000\" stroke=\"none\"/>"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertResult r = Accept(c.pdf);
    EXPECT_EQ(Elements(r.SVGMarkup), c.elements);
    if (!c.viewBox.empty()) { EXPECT_THAT(r.SVGMarkup, HasSubstr("viewBox=\"" + c.viewBox + "\"")); }
    EXPECT_FALSE(r.Warnings.has_value()) << (r.Warnings ? r.Warnings->front() : "");
  }
}

// Millions of path operators are refused while the content is decoded, before any of it is
// parsed.
TEST(PdfConvert, TooManyPathOperators) {
  std::string content;
  content.reserve(30u << 20);
  for (int i = 0; i < 2'000'001; ++i) content += "0 0 m 1 1 l S\n";
  ConvertOutcome out = ConvertToSVG(Bytes(OnePage(content)));
  ASSERT_FALSE(out.ok());
  ASSERT_FALSE(out.rejected());
  EXPECT_THAT(out.error().message(), HasSubstr("4 million path operators"));
}

TEST(PdfConvert, PageAttributesInheritedFromTree) {
  // Media box and resources live on the page tree, not on the page.
  const std::string pdf = MakePdf(
      {Page{"/G0 gs 0 0 m 72 0 l S", "", ""}}, {},
      "/MediaBox [0 0 72 144] /Resources << /ExtGState << /G0 << /LW 2 >> >> >>");
  const ConvertResult r = Accept(pdf);
  const auto elements = Elements(r.SVGMarkup);
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_THAT(elements[0], HasSubstr("d=\"M 0.0000 50.8000 L 25.4000 50.8000\""));
  EXPECT_THAT(elements[0], HasSubstr("stroke-width=\"0.7056\""));
}

TEST(PdfConvert, CompressedAndSplitContent) {
  // Content in two streams, compressed by qpdf: read one after another.
  std::vector<testing::Obj> objects;
  std::string pdf = testing::WritePdf({
      {"<< /Type /Catalog /Pages 2 0 R >>"},
      {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents [4 0 R 5 0 R] >>"},
      {"<< >>", std::string("1 0 0 rg 0 0 m")},
      {"<< >>", std::string("72 72 l f")},
  });
  const ConvertResult r = Accept(testing::Rewrite(pdf));
  EXPECT_THAT(Elements(r.SVGMarkup),
              ElementsAre("<path d=\"M 0.0000 25.4000 L 25.4000 0.0000\" fill=\"#ff0000\" "
                          "stroke=\"none\"/>"));
}

TEST(PdfConvert, OutOfRangeCoordinatesLeftOut) {
  const std::string big = "1" + std::string(300, '0') + ".0";
  const ConvertResult r =
      Accept(OnePage(big + " 0 0 " + big + " 0 0 cm 0 0 m " + big + " 0 l S 0 0 1 1 re f"));
  // The stroke overflows to infinity and is left out; the rectangle is huge but finite.
  EXPECT_EQ(Elements(r.SVGMarkup).size(), 1u);
  ASSERT_TRUE(r.Warnings.has_value());
  EXPECT_THAT(*r.Warnings, ElementsAre("1 path(s) skipped \u2014 coordinates out of range."));
}

}  // namespace
}  // namespace quorvel::pdf

namespace quorvel::pdf {
namespace {

// Cut-off and damaged files end in a refusal or an error, never in a crash.
TEST(PdfConvert, TruncatedAndDamagedFiles) {
  const std::string whole = testing::Rewrite(
      testing::OnePage("1 0 0 rg 0 0 m 10 0 l 10 10 l f BT ET /I Do",
                       "<< /XObject << /I 5 0 R >> >>",
                       {{"<< /Subtype /Image /Width 8 /Height 8 /Filter /CCITTFaxDecode "
                         "/DecodeParms << /K -1 >> >>",
                         std::string(40, '\x5a')}}));
  for (size_t n = 0; n < whole.size(); n += std::max<size_t>(1, whole.size() / 97)) {
    std::string cut = whole.substr(0, n);
    ConvertOutcome out = ConvertToSVG(testing::Bytes(cut));
    if (out.ok()) {
      EXPECT_FALSE(out.value().SVGMarkup.empty());
    }
    std::string flipped = whole;
    flipped[n] = static_cast<char>(flipped[n] ^ 0x55);
    ConvertOutcome damaged = ConvertToSVG(testing::Bytes(flipped));
    if (!damaged.ok()) {
      EXPECT_FALSE(damaged.error().message().empty());
    }
  }
}

}  // namespace
}  // namespace quorvel::pdf
