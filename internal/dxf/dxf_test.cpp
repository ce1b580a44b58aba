#include "internal/dxf/dxf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/dxf/reader.h"

namespace quorvel::dxf {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A minimal ASCII DXF: optional layer table rows ("name", colour) and entity text.
std::string Dxf(const std::string& entities, const std::string& layers = "") {
  std::string s = "0\nSECTION\n2\nHEADER\n0\nENDSEC\n";
  if (!layers.empty()) {
    s += "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n" + layers + "0\nENDTAB\n0\nENDSEC\n";
  }
  return s + "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

std::string LayerRow(const std::string& name, int color) {
  return "0\nLAYER\n2\n" + name + "\n70\n0\n62\n" + std::to_string(color) + "\n";
}

std::string Line(double x1, double y1, double x2, double y2,
                 const std::optional<std::string>& layer = std::nullopt) {
  std::string s = "0\nLINE\n";
  if (layer) s += "8\n" + *layer + "\n";
  return s + "10\n" + std::to_string(x1) + "\n20\n" + std::to_string(y1) + "\n11\n" +
         std::to_string(x2) + "\n21\n" + std::to_string(y2) + "\n";
}

platform::Result<ConvertResult> Convert(const std::string& text) {
  return ConvertToSVG({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

ConvertResult Ok(const std::string& text) {
  auto r = Convert(text);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : ConvertResult{};
}

// The body lines between the root's opening and closing tags.
std::vector<std::string> Body(const std::string& svg) {
  std::vector<std::string> out;
  size_t pos = svg.find('\n') + 1;
  while (pos < svg.size()) {
    const size_t end = svg.find('\n', pos);
    if (end == std::string::npos) break;
    out.push_back(svg.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

TEST(DxfConvert, SingleLineWithoutLayer) {
  const ConvertResult r = Ok(Dxf(Line(0, 0, 10, 5)));
  EXPECT_EQ(r.SVGMarkup,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-1.000000 0.000000 12.000000 "
            "7.000000\" width=\"12.00\" height=\"7.00\">\n"
            "  <g id=\"_\" stroke=\"#000000\" fill=\"none\" stroke-width=\"0.5\">\n"
            "    <line x1=\"0.000000\" y1=\"6.000000\" x2=\"10.000000\" y2=\"1.000000\"/>\n"
            "  </g>\n</svg>");
  EXPECT_EQ(r.Width, 12);
  EXPECT_EQ(r.Height, 7);
  EXPECT_FALSE(r.Warnings.has_value());
}

TEST(DxfConvert, Elements) {
  struct Case {
    const char* name;
    std::string entities;
    std::string element;
    std::string viewBox;
  };
  const std::string square =
      "0\nLWPOLYLINE\n90\n4\n70\n1\n10\n0\n20\n0\n10\n10\n20\n0\n10\n10\n20\n10\n10\n0\n20\n10\n";
  const Case cases[] = {
      {"arc bounds are its sweep", "0\nARC\n10\n0\n20\n0\n40\n1\n50\n0\n51\n90\n",
       "<path d=\"M 1.000000,2.000000 A 1.000000,1.000000 0 0,0 0.000000,1.000000\"/>",
       "-1.000000 0.000000 3.000000 3.000000"},
      {"arc over 180 degrees", "0\nARC\n10\n0\n20\n0\n40\n1\n50\n0\n51\n270\n",
       "<path d=\"M 1.000000,2.000000 A 1.000000,1.000000 0 1,0 -0.000000,3.000000\"/>", ""},
      {"arc across zero degrees", "0\nARC\n10\n0\n20\n0\n40\n1\n50\n270\n51\n90\n",
       "<path d=\"M -0.000000,3.000000 A 1.000000,1.000000 0 0,0 0.000000,1.000000\"/>",
       "-1.000000 0.000000 3.000000 4.000000"},
      {"circle", "0\nCIRCLE\n10\n5\n20\n5\n40\n2\n",
       "<circle cx=\"5.000000\" cy=\"3.000000\" r=\"2.000000\"/>", "2.000000 0.000000 6.000000 6.000000"},
      {"closed square", square,
       "<path d=\"M 0.000000,11.000000 L 10.000000,11.000000 L 10.000000,1.000000 L "
       "0.000000,1.000000 L 0.000000,11.000000 Z\"/>",
       ""},
      // The half circle below the chord reaches y = -5.
      {"open polyline with bulges", "0\nLWPOLYLINE\n70\n0\n10\n0\n20\n0\n42\n1\n10\n10\n20\n0\n",
       "<path d=\"M 0.000000,1.000000 A 5.000000,5.000000 0 0,0 10.000000,1.000000\"/>",
       "-1.000000 0.000000 12.000000 7.000000"},
      // Two half circles: a circle of radius 5 round (5, 0).
      {"circle of two bulge arcs",
       "0\nLWPOLYLINE\n70\n1\n10\n0\n20\n0\n42\n1\n10\n10\n20\n0\n42\n1\n",
       "<path d=\"M 0.000000,6.000000 A 5.000000,5.000000 0 0,0 10.000000,6.000000 A "
       "5.000000,5.000000 0 0,0 0.000000,6.000000 Z\"/>",
       "-1.000000 0.000000 12.000000 12.000000"},
      // A bulge of 0.5 over a chord of 10 bows 2.5 below it.
      {"shallow bulge", "0\nLWPOLYLINE\n70\n0\n10\n0\n20\n0\n42\n0.5\n10\n10\n20\n0\n",
       "<path d=\"M 0.000000,1.000000 A 6.250000,6.250000 0 0,0 10.000000,1.000000\"/>",
       "-1.000000 0.000000 12.000000 4.500000"},
      {"old-style polyline", "0\nPOLYLINE\n66\n1\n70\n1\n0\nVERTEX\n10\n0\n20\n0\n42\n-1\n"
       "0\nVERTEX\n10\n10\n20\n0\n0\nVERTEX\n10\n10\n20\n5\n0\nSEQEND\n",
       "<path d=\"M 0.000000,6.000000 A 5.000000,5.000000 0 0,1 10.000000,6.000000 L "
       "10.000000,1.000000 L 0.000000,6.000000 Z\"/>",
       "-1.000000 0.000000 12.000000 7.000000"},
      {"zero-length bulge chord leaves nothing",
       "0\nLWPOLYLINE\n70\n0\n10\n0\n20\n0\n42\n0.5\n10\n0\n20\n0\n10\n4\n20\n0\n",
       "<path d=\"M 0.000000,2.000000 L 4.000000,2.000000\"/>", ""},
      {"mirrored arc (extrusion down)",
       "0\nARC\n10\n2\n20\n0\n40\n1\n210\n0\n220\n0\n230\n-1\n50\n0\n51\n90\n",
       "<path d=\"M -2.000000,1.000000 A 1.000000,1.000000 0 0,0 -3.000000,2.000000\"/>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertResult r = Ok(Dxf(c.entities));
    const auto body = Body(r.SVGMarkup);
    ASSERT_EQ(body.size(), 3u) << r.SVGMarkup;
    EXPECT_EQ(body[1], "    " + c.element);
    if (!c.viewBox.empty()) { EXPECT_THAT(r.SVGMarkup, HasSubstr("viewBox=\"" + c.viewBox + "\"")); }
  }
}

TEST(DxfConvert, BulgeArcs) {
  struct Case {
    double bulge;
    std::string arc;
  };
  const Case cases[] = {
      {1, " A 5.000000,5.000000 0 0,0 10.000000,1.000000"},
      {-1, " A 5.000000,5.000000 0 0,1 10.000000,1.000000"},
      {2, " A 6.250000,6.250000 0 1,0 10.000000,1.000000"},
      {0.5, " A 6.250000,6.250000 0 0,0 10.000000,1.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bulge);
    EXPECT_EQ(BulgeToSVGArc(0, 0, 10, 0, c.bulge, 0, 0), c.arc);
  }
  EXPECT_EQ(BulgeToSVGArc(3, 3, 3, 3, 1, 0, 0), "");
}

TEST(DxfConvert, LayersSortedWithColoursAndIds) {
  const std::string layers = LayerRow("b", 1) + LayerRow("A", -5) + LayerRow("B", 8) +
                             LayerRow("Cut Lines", 9) + LayerRow("2D", 255);
  const std::string entities = Line(0, 0, 1, 1, "b") + Line(0, 0, 2, 2, "Cut Lines") +
                               Line(0, 0, 3, 3, "B") + Line(0, 0, 4, 4, "A") +
                               Line(0, 0, 5, 5, "2D") + Line(0, 0, 6, 6, "unlisted") +
                               Line(0, 0, 7, 7, "") + Line(0, 0, 8, 8);
  const ConvertResult r = Ok(Dxf(entities, layers));
  std::vector<std::string> groups;
  for (const std::string& line : Body(r.SVGMarkup)) {
    if (line.rfind("  <g ", 0) == 0) groups.push_back(line.substr(5, line.find(" fill") - 5));
  }
  EXPECT_THAT(groups, ElementsAre("id=\"layer_default\" stroke=\"#000000\"",
                                  "id=\"_\" stroke=\"#000000\"", "id=\"_D\" stroke=\"#ffffff\"", "id=\"A\" stroke=\"#0000ff\"",
                                  "id=\"B\" stroke=\"#808080\"",
                                  "id=\"Cut_Lines\" stroke=\"#c0c0c0\"",
                                  "id=\"b\" stroke=\"#ff0000\"",
                                  "id=\"unlisted\" stroke=\"#000000\""));
}

TEST(DxfConvert, Helpers) {
  EXPECT_EQ(SanitizeID("Cut Lines"), "Cut_Lines");
  EXPECT_EQ(SanitizeID("2D"), "_D");
  EXPECT_EQ(SanitizeID(""), "layer_default");
  EXPECT_EQ(SanitizeID("_a-1.b"), "_a-1.b");
  EXPECT_EQ(SanitizeID("Gr\xC3\xBCn"), "Gr_n");  // one "_" for a two-byte character
  EXPECT_EQ(SanitizeID("\xFF" "a"), "_a");
  struct Color { int n; const char* hex; };
  for (const Color& c : {Color{0, "#000000"}, Color{7, "#000000"}, Color{1, "#ff0000"},
                         Color{2, "#ffff00"}, Color{3, "#00ff00"}, Color{4, "#00ffff"},
                         Color{5, "#0000ff"}, Color{6, "#ff00ff"}, Color{8, "#808080"},
                         Color{9, "#c0c0c0"}, Color{10, "#ff0000"}, Color{11, "#ff7f7f"},
                         Color{250, "#333333"}, Color{255, "#ffffff"}, Color{256, "#000000"},
                         Color{-1, "#000000"}}) {
    EXPECT_EQ(ColorToHex(c.n), c.hex) << c.n;
  }
}

TEST(DxfConvert, UndrawnEntitiesWarnAndLeaveBoundsAlone) {
  const std::string text = "0\nTEXT\n8\n0\n10\n20\n20\n0\n40\n10\n1\nHello\n";
  const std::string point = "0\nPOINT\n10\n-5\n20\n-5\n";
  const ConvertResult r = Ok(Dxf(Line(0, 0, 10, 5) + text + point + text + "0\nINSERT\n66\n1\n2\nBLK\n"
                                 "0\nATTRIB\n10\n1\n20\n1\n0\nSEQEND\n"));
  ASSERT_TRUE(r.Warnings.has_value());
  // One warning names each kind left out with its count; the ATTRIB belongs to its INSERT.
  EXPECT_EQ(*r.Warnings, std::vector<std::string>{"unsupported entity types skipped: INSERT x1, POINT x1, TEXT x2"});
  // The line alone places the drawing.
  EXPECT_THAT(r.SVGMarkup, HasSubstr("viewBox=\"-1.000000 0.000000 12.000000 7.000000\""));
}

// A drawing far from the origin keeps its own box whatever vectors undrawn entities carry: an
// ellipse's axis, a text's direction, a hatch's elevation point (0, 0).
TEST(DxfConvert, FarDrawingWithUndrawnEntities) {
  struct Case {
    const char* name;
    std::string entity;
  };
  const Case cases[] = {
      {"ellipse", "0\nELLIPSE\n10\n5005\n20\n3002\n30\n0\n11\n20\n21\n0\n31\n0\n40\n0.5\n"
                  "41\n0\n42\n6.283185\n"},
      {"mtext", "0\nMTEXT\n10\n5001\n20\n3001\n40\n2\n11\n1\n21\n0\n1\nHi\n"},
      {"hatch", "0\nHATCH\n10\n0\n20\n0\n30\n0\n2\nSOLID\n70\n1\n91\n1\n92\n2\n"
                "72\n1\n73\n1\n93\n2\n10\n5001\n20\n3001\n10\n5002\n20\n3002\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertResult r = Ok(Dxf(Line(5000, 3000, 5010, 3005) + c.entity));
    EXPECT_THAT(r.SVGMarkup, HasSubstr("viewBox=\"4999.000000 0.000000 12.000000 7.000000\""));
    EXPECT_EQ(r.Width, 12);
    EXPECT_EQ(r.Height, 7);
    EXPECT_THAT(r.SVGMarkup, HasSubstr("<line x1=\"5000.000000\" y1=\"6.000000\""));
  }
}

TEST(DxfConvert, FlatDrawingGetsUnitHeight) {
  const ConvertResult r = Ok(Dxf(Line(0, 2, 10, 2) + Line(3, 2, 4, 2)));
  EXPECT_EQ(r.Height, 3);
  EXPECT_THAT(r.SVGMarkup, HasSubstr("y1=\"2.000000\""));
}

TEST(DxfConvert, Failures) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"no entities", Dxf(""), "DXF file contains no entities"},
      {"empty file", "", "DXF file contains no entities"},
      {"binary", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22),
       "failed to parse DXF file: binary DXF files are not supported; save the drawing as ASCII "
       "DXF"},
      {"not a group code", "hello\nworld\n",
       "failed to parse DXF file: line 1: invalid group code \"hello\""},
      {"missing value", "0\nSECTION\n2\n", "failed to parse DXF file: line 3: group code 2 has no value"},
      {"bad number in a drawn entity", Dxf("0\nLINE\n10\nabc\n20\n0\n"),
       "failed to parse DXF file: line 14: invalid number \"abc\" for group code 10"},
      {"non-finite number", Dxf("0\nCIRCLE\n10\n0\n20\n0\n40\nnan\n"),
       "failed to parse DXF file: line 18: invalid number \"nan\" for group code 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Convert(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
  // A drawing of more points than the engine would trace is refused while it is read.
  std::string many = "0\nLWPOLYLINE\n";
  for (int i = 0; i < 2'000'001; ++i) many += "10\n0\n";
  auto huge = Convert(Dxf(many));
  ASSERT_FALSE(huge.ok());
  EXPECT_THAT(huge.error().message(), HasSubstr("the drawing is too large to import"));
  // Undrawn kinds are read leniently.
  EXPECT_TRUE(Convert(Dxf(Line(0, 0, 1, 1) + "0\nPOINT\n10\nxyz\n20\n0\n")).ok());
}

TEST(DxfConvert, WindowsLineEndsAndPaddedCodes) {
  std::string text = Dxf("  0\nLINE\n  8\nL1\n 10\n0\n 20\n0\n 11\n10\n 21\n5\n");
  std::string crlf;
  for (char ch : text) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  const ConvertResult r = Ok(crlf);
  EXPECT_THAT(r.SVGMarkup, HasSubstr("<g id=\"L1\""));
  EXPECT_THAT(r.SVGMarkup, HasSubstr("x2=\"10.000000\" y2=\"1.000000\""));
}

}  // namespace
}  // namespace quorvel::dxf
