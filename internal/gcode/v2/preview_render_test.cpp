/*
 * Draws short lists of segments and small G-code texts through the preview's public functions and
 * checks what comes out. SVG is compared as text or by counting substrings, while pictures are
 * decoded from their data URL and checked pixel by pixel. The expected rows, columns and colours
 * are worked out by hand from scale, margin, brush width and the power ramp, so a change to any of
 * those shows up here. Other tests hold two routes to the same drawing against each other, such as
 * G-code read directly and through segments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "internal/gcode/v2/preview.h"
#include "internal/gcode/v2/testing/segments.h"
#include "internal/image/load.h"
#include "internal/platform/base64.h"
#include "internal/platform/files.h"
#include "internal/platform/test_support.h"

namespace quorvel::gcode::v2 {
namespace {

using testutil::Arc;
using testutil::Burn;
using testutil::Move;

// Fully transparent, the value of a pixel that nothing painted.
constexpr image::Rgba8 kNone{0, 0, 0, 0};
constexpr image::Rgba8 kTravel{207, 217, 233, 192};
// The ramp's colour at full power; the one below is its colour at half power.
constexpr image::Rgba8 kRed{239, 68, 68, 255};
constexpr image::Rgba8 kYellow{250, 204, 21, 255};

// The PNG of a data URL, decoded with libpng.
image::Bitmap DecodePreview(const std::string& url) {
  auto data = platform::ParseDataUrl(url);
  EXPECT_TRUE(data.ok());
  EXPECT_EQ(data->mime_type, "image/png");
  auto bmp = image::DecodePng(std::span(reinterpret_cast<const std::uint8_t*>(data->data.data()),
                                        data->data.size()));
  EXPECT_TRUE(bmp.ok()) << bmp.error().message();
  // A failed decode is recorded above and yields an empty bitmap, so the caller's size check fails
  // as well.
  return bmp.ok() ? std::move(*bmp) : image::Bitmap{};
}

// Leaving maxPower at 0 makes the strongest burn in the segments the full-power colour.
VisualisationResult Visualise(const std::vector<Segment>& segments, std::string_view quality,
                              double maxPower = 0) {
  auto r = generateSegmentsVisualisation(segments, quality, maxPower);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : VisualisationResult{};
}

// Moves on by one character after each hit, so overlapping matches would count too.
int Count(const std::string& text, std::string_view what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Qualities that normally draw a picture are included, because an empty program returns before the
// picture size is looked at.
TEST(PreviewRender, EmptyProgramGivesFixedSVGAndNoPicture) {
  for (const char* quality : {"", "low", "ultra", "_fileonly"}) {
    const VisualisationResult r = Visualise({}, quality);
    const std::string want =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 800 800\" width=\"800\" "
        "height=\"800\"></svg>";
    EXPECT_EQ(r.SVG, want);
    EXPECT_EQ(r.ExactSVG, want);
    EXPECT_EQ(r.PresentationSVG, "");
    EXPECT_EQ(r.PNGBase64, "");
    EXPECT_EQ(r.PathCount, 0);
  }
}

TEST(PreviewRender, SVGOfOneLineAndOneTravel) {
  const VisualisationResult r =
      Visualise({Burn(0, 0, 10, 0, 5000), Move(10, 0, 0, 0)}, "_fileonly", 10000);
  // Height 0 counts as 1; Y is flipped into the view box; travels come first.
  const std::string want =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0.0000 0 10.0000 1.0000\" "
      "width=\"800\" height=\"800\">\n"
      "<line class=\"travel\" x1=\"10.0000\" y1=\"1.0000\" x2=\"0.0000\" y2=\"1.0000\" "
      "stroke=\"#9ca3af\" stroke-width=\"0.0100\" stroke-opacity=\"0.70\"/>\n"
      "<line class=\"engrave\" x1=\"0.0000\" y1=\"1.0000\" x2=\"10.0000\" y2=\"1.0000\" "
      "stroke=\"rgb(250,204,21)\" stroke-width=\"0.0200\" stroke-opacity=\"1.00\"/>\n"
      "</svg>";
  EXPECT_EQ(r.SVG, want);
  EXPECT_EQ(r.ExactSVG, want);
  EXPECT_EQ(r.PNGBase64, "");
  EXPECT_EQ(r.PathCount, 2);
}

TEST(PreviewRender, ArcsInSVGAndBounds) {
  // A counter-clockwise half circle of radius 5 around (5, 0): bounds reach y = 5.
  const std::vector<Segment> half = {Arc(10, 0, 0, 0, -5, 0, false, 100)};
  // The box flattens the arc into ceil(pi * 5 / 0.4) = 40 pieces. That number is even, so the 20th
  // point falls on the top of the arc.
  const PreviewBounds b = computeBounds(half);
  EXPECT_NEAR(b.MinX, 0, 1e-12);
  EXPECT_NEAR(b.MaxX, 10, 1e-12);
  EXPECT_NEAR(b.MinY, 0, 1e-12);
  EXPECT_NEAR(b.MaxY, 5, 1e-3);
  const std::string svg = buildSegmentsSVG(half, b, 100);
  // ceil(pi * 5 / 0.18) pieces, all red at full power.
  EXPECT_EQ(Count(svg, "<line class=\"engrave\""), 88);
  EXPECT_EQ(Count(svg, "rgb(239,68,68)"), 88);
  // No segments give the unit square, not an empty box.
  EXPECT_EQ(computeBounds({}).MaxX, 1);
}

// Covers each way out of the flattening: the straight fallbacks, the default chord and the upper
// limit on pieces. An arc of n pieces has n + 1 points.
TEST(PreviewRender, PolylineShapes) {
  const struct {
    const char* name;
    Segment seg;
    double chord;
    std::size_t points;
  } cases[] = {
      {"line", Burn(0, 0, 3, 4, 1), 0.1, 2},
      {"arc without centre offset", Arc(0, 0, 3, 4, 0, 0, true, 1), 0.1, 2},
      {"end far off the circle", Arc(0, 0, 20, 0, 5, 0, true, 1), 0.1, 2},
      {"full circle when start is end", Arc(0, 0, 0, 0, 5, 0, true, 1), 0.5, 64},  // ceil(10pi/0.5)
      {"chord 0 counts as half a millimetre", Arc(0, 0, 0, 0, 5, 0, true, 1), 0, 64},
      {"pieces held to 600", Arc(0, 0, 0, 0, 500, 0, false, 1), 0.18, 601},
  };
  for (const auto& c : cases) {
    const std::vector<PreviewPoint> pts = segmentPolyline(c.seg, c.chord);
    ASSERT_EQ(pts.size(), c.points) << c.name;
    // Compared exactly, since the ends are passed through and not computed from the angle.
    EXPECT_EQ(pts.front(), (PreviewPoint{c.seg.StartX, c.seg.StartY})) << c.name;
    EXPECT_EQ(pts.back(), (PreviewPoint{c.seg.EndX, c.seg.EndY})) << c.name;
  }
  // Clockwise from (0,0) around (5,0) goes up first (the machine's Y up).
  const auto cw = segmentPolyline(Arc(0, 0, 0, 0, 5, 0, true, 1), 0.5);
  // Index 1 is the first point computed on the circle, so its side of the axis shows the direction
  // of the sweep.
  EXPECT_GT(cw[1].Y, 0);
  const auto ccw = segmentPolyline(Arc(0, 0, 0, 0, 5, 0, false, 1), 0.5);
  EXPECT_LT(ccw[1].Y, 0);
  for (const PreviewPoint& p : cw) EXPECT_NEAR(std::hypot(p.X - 5, p.Y), 5, 1e-9);
}

// Includes powers above the maximum and below 0, which take the end colours. For 75 of 100 the
// upper ramp gives 244.5, 136 and 44.5, cut to 244, 136 and 44.
TEST(PreviewRender, PowerColourRamp) {
  const struct {
    double power, max;
    PowerRGB want;
  } cases[] = {
      {0, 100, {34, 197, 94}},   {50, 100, {250, 204, 21}}, {100, 100, {239, 68, 68}},
      {250, 100, {239, 68, 68}}, {-5, 100, {34, 197, 94}},  {25, 100, {142, 200, 57}},
      {0.5, 0, {250, 204, 21}},  // maximum 0 counts as 1
      {75, 100, {244, 136, 44}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colorForPowerRGB(c.power, c.max), c.want) << c.power << "/" << c.max;
  }
  EXPECT_EQ(colorForPowerSVG(50, 100), "rgb(250,204,21)");
  EXPECT_EQ(colorForPowerRGBA(100, 100), kRed);
}

// Upper case, a leading space and an unknown word all fall to 1600, because names are matched
// exactly.
TEST(PreviewRender, PictureSidePerQuality) {
  const struct {
    const char* quality;
    int side;
  } cases[] = {{"low", 800},    {"", 800},      {"medium", 1600}, {"high", 2400},
               {"ultra", 3200}, {"LOW", 1600},  {"best", 1600},   {" low", 1600}};
  for (const auto& c : cases) {
    EXPECT_EQ(previewPictureSide(c.quality), c.side) << c.quality;
  }
  // Checks that the decoded picture really has the size promised for its quality, with "Low" as an
  // unknown name.
  for (const char* quality : {"", "high", "Low"}) {
    const VisualisationResult r = Visualise({Burn(0, 0, 10, 10, 1)}, quality);
    const image::Bitmap png = DecodePreview(r.PNGBase64);
    EXPECT_EQ(png.width(), previewPictureSide(quality)) << quality;
    EXPECT_EQ(png.height(), previewPictureSide(quality)) << quality;
  }
}

TEST(PreviewRender, BresenhamAndBrushPixels) {
  auto bmp = image::Bitmap::Create(9, 9);
  ASSERT_TRUE(bmp.ok());
  // The ideal line passes halfway between two rows at x = 1 and x = 3; both ties stay on the lower
  // row number.
  drawLine(*bmp, 0, 0, 4, 2, kRed);
  // Of the diagonal's four pixels only (8, 8) lies inside the 9 x 9 picture; the others must be
  // dropped without wrapping to another row.
  drawLine(*bmp, 8, 8, 11, 11, kTravel);  // runs off the picture
  std::vector<std::pair<int, int>> set;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      if (bmp->At(x, y).a != 0) set.emplace_back(x, y);
    }
  }
  const std::vector<std::pair<int, int>> want = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {8, 8}};
  EXPECT_EQ(set, want);

  // The brush has a middle pixel, so its side is odd: even thicknesses gain one, and 1 is widened
  // to 3.
  const struct {
    int thickness, side;
  } brushes[] = {{1, 3}, {2, 3}, {3, 3}, {4, 5}, {5, 5}, {6, 7}};
  for (const auto& b : brushes) {
    auto pic = image::Bitmap::Create(9, 9);
    ASSERT_TRUE(pic.ok());
    // A line of a single point leaves one brush print. Centred on (4, 4), even the 7-pixel brush
    // fits, so the count is the full square.
    drawThickLine(*pic, 4, 4, 4, 4, b.thickness, kYellow);
    int n = 0;
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 9; ++x) n += pic->At(x, y) == kYellow;
    }
    EXPECT_EQ(n, b.side * b.side) << b.thickness;
  }
}

// A 10 mm wide drawing at "low" quality: scale 80, 7-pixel brush, one-pixel travels.
TEST(PreviewRender, PixelsOfSmallProgram) {
  // The bounds are 10 x 2.5 mm, so the scale is min(800 / 10, 800 / 2.5) = 80 and X fills the
  // whole width.
  const std::vector<Segment> job = {
      Move(0, 2.5, 10, 2.5),  // bounds height 2.5: margin (800 - 200) / 2 above and below
      Move(5, 2.5, 5, 5),
      Burn(0, 5, 10, 5, 300),
  };
  const VisualisationResult r = Visualise(job, "low");
  const image::Bitmap png = DecodePreview(r.PNGBase64);
  ASSERT_EQ(png.width(), 800);
  // The burn at y = 5 is row 300; its 7-pixel brush covers rows 297..303.
  for (int row = 290; row <= 310; ++row) {
    // The rows on both sides of the brush are checked too, so a brush one pixel too wide or off
    // centre fails.
    EXPECT_EQ(png.At(200, row), (row >= 297 && row <= 303) ? kRed : kNone) << row;
  }
  // The travel at y = 2.5 is row 500, one pixel high, semi-transparent grey.
  EXPECT_EQ(png.At(200, 500), kTravel);
  EXPECT_EQ(png.At(200, 499), kNone);
  EXPECT_EQ(png.At(200, 501), kNone);
  // The vertical travel at column 400 is covered where the later burn crosses it.
  EXPECT_EQ(png.At(400, 450), kTravel);
  // X = 5 is column 400, and this travel is one pixel wide like the level one.
  EXPECT_EQ(png.At(401, 450), kNone);
  // Row 300 is the travel's upper end, where the burn lies on top although both cover the pixel.
  EXPECT_EQ(png.At(400, 300), kRed);
  // Outside the drawing nothing is painted.
  EXPECT_EQ(png.At(400, 100), kNone);
}

// A 200 mm drawing at "low" quality: scale 4 gives the smallest (3-pixel) brush.
TEST(PreviewRender, WideDrawingUsesThinBrush) {
  // Power 5 of 10 is half, hence yellow. The flat drawing counts as 1 mm high, so the margin is
  // (800 - 4) / 2 = 398.
  const VisualisationResult r = Visualise({Burn(0, 0, 200, 0, 5)}, "low", 10);
  const image::Bitmap png = DecodePreview(r.PNGBase64);
  // Height 1 mm at scale 4: row (1 - 0) * 4 + 398 = 402.
  for (int row = 399; row <= 405; ++row) {
    EXPECT_EQ(png.At(100, row), (row >= 401 && row <= 403) ? kYellow : kNone) << row;
  }
  // The burn spans the whole width, so the first and last columns must both be painted.
  EXPECT_EQ(png.At(0, 402), kYellow);
  EXPECT_EQ(png.At(799, 402), kYellow);
}

TEST(PreviewRender, MaximumPowerFromSegments) {
  // All burns at power 0: green against maximum 1. Travels do not count toward the maximum.
  const VisualisationResult zero = Visualise({Burn(0, 0, 1, 0, 0), Move(1, 0, 0, 0)}, "_fileonly");
  EXPECT_EQ(Count(zero.SVG, "rgb(34,197,94)"), 1);
  // The maximum is 40, taken from the burns themselves: 20 is half power and 40 is full.
  const VisualisationResult mixed =
      Visualise({Burn(0, 0, 1, 0, 20), Burn(1, 0, 2, 0, 40)}, "_fileonly");
  EXPECT_EQ(Count(mixed.SVG, "rgb(250,204,21)"), 1);
  EXPECT_EQ(Count(mixed.SVG, "rgb(239,68,68)"), 1);
}

// The same program is drawn against different full powers. S500 gives yellow where the full power
// is 1000, whether it was passed in or came from the dialect.
TEST(PreviewRender, GCodePreviewUsesDialectFullPower) {
  const std::string text = "G21\nG90\nM3 S500\nG1 X10 Y10\nM5\nG1 X0 Y0\n";
  auto grbl = GenerateGCodeVisualisationWithPNGForDialect(text, "low", "grbl", 1000);
  ASSERT_TRUE(grbl.ok());
  EXPECT_EQ(Count(grbl->SVG, "rgb(250,204,21)"), 1);  // half of 1000
  // The burn and the move after M5 both count.
  EXPECT_EQ(grbl->PathCount, 2);
  EXPECT_FALSE(grbl->PNGBase64.empty());
  auto generic = GenerateGCodeVisualisationWithPNGForDialect(text, "low", "generic", 0);
  ASSERT_TRUE(generic.ok());
  EXPECT_EQ(Count(generic->SVG, "rgb(250,204,21)"), 1);  // half of 1000
  auto nominal = GenerateGCodeVisualisationWithPNGForDialect(text, "low", "grbl", 0);
  ASSERT_TRUE(nominal.ok());
  EXPECT_EQ(Count(nominal->SVG, "rgb(250,204,21)"), 1);  // half of GRBL's default 1000
  auto tenth = GenerateGCodeVisualisationWithPNGForDialect(text, "low", "grbl", 10000);
  ASSERT_TRUE(tenth.ok());
  // 500 of 10000 is f = 0.05 and u = 0.1, so red is 34 + 21.6, cut to 55.
  EXPECT_EQ(Count(tenth->SVG, "rgb(55,197,86)"), 1);  // a twentieth of 10000

  // A program in inches is refused with an error instead of being drawn at the wrong size.
  auto inches = GenerateGCodeVisualisationWithPNGForDialect("G20\nG1 X1\n", "low", "grbl", 0);
  ASSERT_FALSE(inches.ok());
  EXPECT_EQ(inches.error().message(), kPreviewInchesError);
}

// The compact reader behind the G-code preview draws exactly what the segment reader reads,
// including moves that start off the previous end (after a tiny move that drew nothing).
TEST(PreviewRender, GCodePreviewMatchesParsedSegments) {
  const std::string text =
      "G21\nG90\nG1 X5 Y5\nM3 S300\nG1 X10\nG1 X10.0000000004\nG2 X10.0000000004 Y15 J5\n"
      "G3 X4 Y15 I-3\nM5\nG0 X0 Y0\nM3 S150\nG1 X2 Y1\n";
  auto direct = GenerateGCodeVisualisationWithPNGForDialect(text, "low", "generic", 0);
  ASSERT_TRUE(direct.ok());
  auto read = PreviewSegmentsFromGCode(text, "generic", 0);
  ASSERT_TRUE(read.ok());
  // The full power found by the reader is passed on; with 0 the strongest burn would set the ramp
  // and the colours could differ.
  auto viaSegments = generateSegmentsVisualisation(read->Segments, "low", read->FullPowerS);
  ASSERT_TRUE(viaSegments.ok());
  EXPECT_EQ(direct->SVG, viaSegments->SVG);
  EXPECT_EQ(direct->PNGBase64, viaSegments->PNGBase64);
  // The text has seven motion commands; the step of 0.0000000004 mm is not counted.
  EXPECT_EQ(direct->PathCount, 6);
}

// Each burn is one line, so the program passes the limit by ten lines.
TEST(PreviewRender, HugeProgramSVGStaysBounded) {
  // A raster-like program past the line limit: the SVG carries the picture instead.
  std::vector<Segment> rows;
  const int n = static_cast<int>(kMaxPreviewSVGLines) + 10;
  rows.reserve(n);
  for (int i = 0; i < n; ++i) {
    const double y = (i / 1000) * 0.1;
    const double x = (i % 1000) * 0.1;
    rows.push_back(Burn(x, y, x + 0.1, y, i % 7 + 1));
  }
  const VisualisationResult r = Visualise(rows, "low");
  EXPECT_EQ(Count(r.SVG, "<line"), 0);
  ASSERT_EQ(Count(r.SVG, "<image"), 1);
  EXPECT_NE(r.SVG.find("href=\"" + r.PNGBase64 + "\""), std::string::npos);
  // Everything around the embedded picture must fit in 1000 characters, however many moves there
  // are.
  EXPECT_LT(r.SVG.size(), r.PNGBase64.size() + 1000);
  // The last closing tag starts six characters before the end, so nothing follows it.
  EXPECT_EQ(r.SVG.rfind("</svg>"), r.SVG.size() - 6);
  EXPECT_EQ(r.PathCount, n);
  // Without a picture of its own, the file form draws one.
  const std::string alone = buildSegmentsSVG(rows, computeBounds(rows), 7);
  EXPECT_EQ(Count(alone, "<image"), 1);
  EXPECT_EQ(Count(alone, "<line"), 0);
}

// The written file must equal the text returned for the same segments at the file-only quality.
TEST(PreviewRender, FileFormWritesSVGOnly) {
  platform::TempFolder dir;
  const std::string path = platform::JoinPath(dir.path(), "preview.svg");
  const std::vector<Segment> job = {Burn(0, 0, 10, 0, 5000), Move(10, 0, 0, 0)};
  ASSERT_TRUE(GenerateSegmentsVisualisation(job, path).ok());
  auto text = platform::ReadFile(path);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, Visualise(job, "_fileonly").SVG);
  EXPECT_EQ(Count(*text, "<image"), 0);
  // Folders that do not exist are not created; the write reports failure.
  EXPECT_FALSE(GenerateSegmentsVisualisation(job, dir.path() + "/missing/dir/p.svg").ok());
}

}  // namespace
}  // namespace quorvel::gcode::v2
