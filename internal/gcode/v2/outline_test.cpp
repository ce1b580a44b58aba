/*
 * Checks the outline builder against hand-worked numbers and then against rsvg-convert's drawing
 * of the same SVG. Build runs the whole builder and yields segments in millimetres, while Lines
 * stops at user-space lines, before any scaling or Y flip. For the comparison, RasteriseLines
 * fills those lines on a pixel grid, RenderWithRsvg turns the tool's PNG into the same kind of
 * Mask, and the two are compared by area, pixel by pixel and by bounds. The comparisons are
 * skipped when the tool cannot be run; they write their files under QUORVEL_TEST_TMP.
 */
#include "internal/gcode/v2/outline.h"

#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/gcode/v2/hatch.h"

namespace quorvel::gcode::v2 {
namespace {

using testing::HasSubstr;

Result<std::vector<Segment>> Build(std::string_view svg, double w, double h, double ox = 0,
                                   double oy = 0, const IntSettingsMap* settings = nullptr) {
  return buildTrueVectorOutlineSegments(svg, settings, w, h, ox, oy);
}

TEST(BuildTrueVectorOutlineSegments, MapsViewportOntoObjectWithYUp) {
  struct Case {
    const char* name;
    const char* svg;
    double w, h, ox, oy;
    double x1, y1, x2, y2;
  };
  // In the stretch case sx is 100 / 200 = 0.5 and sy is 1, so (200, 50) lands on x = 100, y = 100
  // - 50 = 50. In the origin case (-10, 10) gives x = 0 and y = 20 - (10 + 10) = 0.
  const Case cases[] = {
      {"top edge goes to the top", "<svg viewBox='0 0 100 100'><path d='M0 0L100 0'/></svg>", 100,
       100, 0, 0, 0, 100, 100, 100},
      {"offset", "<svg viewBox='0 0 100 100'><path d='M0 0L100 0'/></svg>", 100, 100, 10, 20, 10,
       120, 110, 120},
      {"non-uniform stretch", "<svg viewBox='0 0 200 100'><path d='M0 100L200 50'/></svg>", 100, 100,
       0, 0, 0, 0, 100, 50},
      {"viewBox origin", "<svg viewBox='-10 -10 20 20'><path d='M-10 10L10 -10'/></svg>", 20, 20, 0,
       0, 0, 0, 20, 20},
  };
  for (const auto& c : cases) {
    auto got = Build(c.svg, c.w, c.h, c.ox, c.oy);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    ASSERT_EQ(got->size(), 1u) << c.name;
    const Segment& s = (*got)[0];
    EXPECT_DOUBLE_EQ(s.StartX, c.x1) << c.name;
    EXPECT_DOUBLE_EQ(s.StartY, c.y1) << c.name;
    EXPECT_DOUBLE_EQ(s.EndX, c.x2) << c.name;
    EXPECT_DOUBLE_EQ(s.EndY, c.y2) << c.name;
    EXPECT_EQ(s.Kind, "engrave");
    EXPECT_EQ(s.Motion, "line");
    EXPECT_TRUE(s.Laser.LaserOn);
  }
}

TEST(BuildTrueVectorOutlineSegments, FeedAndPowerSettings) {
  struct Case {
    const char* name;
    IntSettingsMap settings;
    bool null_settings;
    double power_s;
    std::int64_t feed;
  };
  // PowerS is the percentage times 100, after clamping to 0..100: 40 gives 4000, 150 gives 10000
  // and -5 gives 0. The feed is not clamped: 0 is below 1, so it falls back to 5000. A power of 0
  // is a real setting and must not turn into the default.
  const Case cases[] = {
      {"absent map", {}, true, 10000, 5000},
      {"power 40", {{"laserPower", 40}, {"cutFeedRate", 1200}}, false, 4000, 1200},
      {"power 150 clamps to full", {{"laserPower", 150}}, false, 10000, 5000},
      {"negative power burns nothing, as in the hatch", {{"laserPower", -5}}, false, 0, 5000},
      {"zero power kept", {{"laserPower", 0}, {"cutFeedRate", 0}}, false, 0, 5000},
  };
  const char* svg = "<svg width='10' height='10'><path d='M0 0H5'/></svg>";
  for (const auto& c : cases) {
    auto got = Build(svg, 10, 10, 0, 0, c.null_settings ? nullptr : &c.settings);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_DOUBLE_EQ((*got)[0].Laser.PowerS, c.power_s) << c.name;
    EXPECT_EQ((*got)[0].Laser.FeedRate, c.feed) << c.name;
  }
}

TEST(BuildTrueVectorOutlineSegments, Errors) {
  struct Case {
    const char* name;
    const char* svg;
    double w;
    const char* want;
  };
  // The two empty outcomes differ in where the lines vanish. A path from (1,1) to (1,1) is dropped
  // while lines are collected, whereas an object of size 0 scales a real line to a single point
  // afterwards. In the overflow case 1e300 times 1e300 exceeds a double and becomes infinite.
  const Case cases[] = {
      {"empty", "", 10, "empty SVG document"},
      {"bad xml", "<svg><g></svg>", 10, "failed parsing SVG XML"},
      {"root not svg", "<g/>", 10, "invalid SVG: missing root <svg> element"},
      {"no viewport", "<svg><path d='M0 0L1 1'/></svg>", 10, "SVG has no valid viewBox or width/height"},
      {"zero-length only", "<svg width='9' height='9'><path d='M1 1L1 1'/></svg>", 10,
       "no vector geometry found in SVG"},
      {"object of zero size", "<svg width='9' height='9'><path d='M1 1L5 5'/></svg>", 0,
       "no usable vector segments produced from SVG"},
      {"coordinates overflow", "<svg width='9' height='9'><path transform='scale(1e300)' d='M0 0L1e300 1'/></svg>",
       10, "outside the representable"},
  };
  std::string deep;
  // The loop runs 34 times. The outermost svg is the root and does not count as nested, which
  // leaves 33, one past the limit of 32.
  for (std::size_t i = 0; i <= kMaxNestedSVGViewports + 1; ++i) deep += "<svg width='9' height='9'>";
  deep += "<path d='M1 1L5 5'/>";
  for (std::size_t i = 0; i <= kMaxNestedSVGViewports + 1; ++i) deep += "</svg>";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"viewports nested too deep", deep.c_str(), 10, "more than 32 viewports (svg elements)"});
  for (const auto& c : all) {
    auto got = Build(c.svg, c.w, c.w);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_THAT(got.error().message(), HasSubstr(c.want)) << c.name;
  }
}

// Skips the document's opening step, so the svg needs no size or view box. use references are
// expanded first because the walk itself skips definitions. EXPECT is used since ASSERT cannot
// return from a function with a result.
std::vector<svgLine> Lines(std::string_view svg, double tolerance = 0.01,
                           std::size_t max_lines = kMaxOutlineLines) {
  auto tree = parseSVGTree(svg);
  EXPECT_TRUE(tree.ok());
  auto root = expandSVGUseReferences(*tree);
  EXPECT_TRUE(root.ok());
  std::vector<svgLine> lines;
  EXPECT_TRUE(collectSVGLines(*root, lines, Affine::Identity(), tolerance, max_lines).ok());
  return lines;
}

// Both builders say, from their own reading, what the canvas draws that they do not burn: the
// outline by the stroke's paint, the fill by the fill's; a plain design says nothing.
TEST(TrueVectorBuilders, SayWhatTheCanvasDrawsThatTheyDoNotBurn) {
  const std::string masked =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 20 10'><rect id='sq' width='8' height='8' "
      "fill='rgba(0,0,0,0.2)' stroke='black' mask='url(#m)'/></svg>";
  const std::string plain = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 20 10'><rect width='8' height='8'/></svg>";
  const std::string mask = "element \"sq\" is drawn through a mask, which is not applied: the whole element burns as if unmasked";
  const std::string faint = "element \"sq\" is drawn at 20% opacity but burns at full power; lower its power or leave "
                            "it out if it should stay faint";
  struct Case {
    const std::string* svg;
    std::vector<std::string> outline, fill;
  } cases[] = {{&masked, {mask}, {mask, faint}}, {&plain, {}, {}}};
  for (const Case& c : cases) {
    // Seeded so that the plain case also proves that old content is cleared.
    std::vector<std::string> notes{"left over"};
    auto outline = buildTrueVectorOutlineSegments(*c.svg, nullptr, 20, 10, 0, 0, &notes);
    ASSERT_TRUE(outline.ok()) << outline.error().message();
    EXPECT_EQ(notes, c.outline) << *c.svg;
    auto fill = buildTrueVectorFillJobWithStringSettings(*c.svg, {}, {}, 20, 10, 0, 0);
    ASSERT_TRUE(fill.ok()) << fill.error().message();
    EXPECT_EQ(fill->Notes, c.fill) << *c.svg;
  }
}

TEST(CollectSVGLines, ClosingAndSkipping) {
  // Close adds the last side; a close right after reaching the start adds nothing.
  EXPECT_EQ(Lines("<svg><path d='M0 0H2V2H0Z'/></svg>").size(), 4u);
  EXPECT_EQ(Lines("<svg><path d='M0 0H2V2H0V0Z'/></svg>").size(), 4u);
  // A rejected path beside a valid rect: the rect's four lines.
  EXPECT_EQ(Lines("<svg><path d='M0 0 L'/><rect width='3' height='3'/></svg>").size(), 4u);
  EXPECT_TRUE(Lines("<svg><defs><rect width='3' height='3'/></defs></svg>").empty());
  EXPECT_TRUE(Lines("<svg><g display='none'><rect width='3' height='3'/></g></svg>").empty());
  // The definition is not drawn in place, so the four lines come from the use alone; eight would
  // mean it was counted twice.
  EXPECT_EQ(Lines("<svg><defs><rect id='r' width='3' height='3'/></defs><use href='#r'/></svg>").size(), 4u);
}

// Both curves end up the same size, but the distance of the control point from the chord starts at
// 100 in one and 10 in the other. Each halving cuts it to about a quarter, so 0.04 takes six
// halvings against four: 64 lines against 16.
TEST(CollectSVGLines, ToleranceAppliesBeforeTransform) {
  const auto plain = Lines("<svg><path d='M0 0Q50 100 100 0'/></svg>", 0.04);
  const auto scaled = Lines("<svg><g transform='scale(10)'><path d='M0 0Q5 10 10 0'/></g></svg>", 0.04);
  EXPECT_GT(plain.size(), scaled.size());
  EXPECT_DOUBLE_EQ(scaled.back().X2, 100);
}

TEST(CollectSVGLines, FailsPastTheLineBound) {
  auto tree = parseSVGTree("<svg><path d='M0 0H1H2H3H4H5'/></svg>");
  ASSERT_TRUE(tree.ok());
  std::vector<svgLine> lines;
  // The path makes exactly five lines, so a bound of 5 still passes and 4 fails.
  EXPECT_TRUE(collectSVGLines(*tree, lines, Affine::Identity(), 0.01, 5).ok());
  lines.clear();
  const Status s = collectSVGLines(*tree, lines, Affine::Identity(), 0.01, 4);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message(), HasSubstr("more than 4 line segments"));
}

TEST(Flattening, PieceBoundsAndTolerance) {
  const double tolerance = 100.0 / 2500;  // a 100 x 100 viewBox
  EXPECT_DOUBLE_EQ(tolerance, 0.04);
  std::vector<PathPoint> pts{{0, 0}};
  flattenCubic(0, pts, {0, 0}, {0, 1e9}, {1, -1e9}, {1, 0}, 1e-12);
  // Depth is capped: at most 2^15 pieces, and this curve needs the full depth somewhere.
  EXPECT_LE(pts.size(), 32768u + 1);
  // Pieces ending at depth 14 or less could number at most 16384, so more than that shows the last
  // level was reached. The + 1 is the start point.
  EXPECT_GT(pts.size(), 16384u + 1);
  pts.assign(1, {0, 0});
  flattenQuad(0, pts, {0, 0}, {0, 1e9}, {1, 0}, 1e-12);
  EXPECT_LE(pts.size(), 8192u + 1);
  EXPECT_GT(pts.size(), 4096u + 1);
  // A flat-enough curve is its chord.
  pts.assign(1, {0, 0});
  flattenCubic(0, pts, {0, 0}, {1, 0.01}, {2, -0.01}, {3, 0}, 0.04);
  EXPECT_EQ(pts.size(), 2u);
  EXPECT_DOUBLE_EQ(pointToLineDistance({1, 1}, {0, 0}, {2, 0}), 1);
  EXPECT_DOUBLE_EQ(pointToLineDistance({3, 4}, {0, 0}, {0, 0}), 5);
  EXPECT_TRUE(cubicFlatEnough({0, 0}, {1, 0.5}, {2, -0.5}, {3, 0}, 0.5));
  EXPECT_FALSE(cubicFlatEnough({0, 0}, {1, 0.5}, {2, -0.6}, {3, 0}, 0.5));
}

// --- Comparison with rsvg-convert's rendering of the same file -------------------------------

constexpr int kPixelsPerUnit = 4;
constexpr int kCanvas = 100;  // viewBox 0 0 100 100

// One byte per pixel, row after row, at y * size + x. on is empty until a function fills it with 0
// or 1, and count relies on exactly 1.
struct Mask {
  std::vector<unsigned char> on;  // kCanvas*kPixelsPerUnit squared
  int size = kCanvas * kPixelsPerUnit;
  long count() const { return std::count(on.begin(), on.end(), 1); }
  // Bounds in user units: min x, min y, max x, max y.
  std::array<double, 4> bounds() const {
    // Starts inverted so that the first set pixel replaces all four. An empty mask keeps them and
    // reports 100, 100, 0, 0.
    int x0 = size, y0 = size, x1 = -1, y1 = -1;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        if (on[y * size + x]) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
      }
    }
    const double k = kPixelsPerUnit;
    // The + 1 gives the far edge of the last pixel: columns 40 to 239 become 10 to 60.
    return {x0 / k, y0 / k, (x1 + 1) / k, (y1 + 1) / k};
  }
};

// Even-odd fill of our lines at pixel centres.
Mask RasteriseLines(const std::vector<svgLine>& lines) {
  Mask m;
  m.on.assign(m.size * m.size, 0);
  std::vector<double> xs;
  for (int py = 0; py < m.size; ++py) {
    const double y = (py + 0.5) / kPixelsPerUnit;
    xs.clear();
    for (const auto& l : lines) {
      // Half-open in y, so a corner where one line runs on into the next counts once. A horizontal
      // line meets neither test, which also keeps the division below from dividing by zero.
      if ((l.Y1 <= y && y < l.Y2) || (l.Y2 <= y && y < l.Y1)) {
        xs.push_back(l.X1 + (y - l.Y1) * (l.X2 - l.X1) / (l.Y2 - l.Y1));
      }
    }
    std::sort(xs.begin(), xs.end());
    // Crossings pair up: the inside lies between the first and second, the third and fourth, and
    // so on.
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      for (int px = 0; px < m.size; ++px) {
        const double x = (px + 0.5) / kPixelsPerUnit;
        if (x >= xs[i] && x < xs[i + 1]) m.on[py * m.size + px] = 1;
      }
    }
  }
  return m;
}

// Renders the file with rsvg-convert and keeps pixels with alpha of at least one half.
bool RenderWithRsvg(const std::string& svg, const std::string& name, Mask& out) {
  const std::filesystem::path dir = std::filesystem::path(QUORVEL_TEST_TMP) / "outline_rsvg";
  std::filesystem::create_directories(dir);
  const auto svg_path = dir / (name + ".svg");
  const auto png_path = dir / (name + ".png");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // command reads it.
  std::ofstream(svg_path) << svg;
  const std::string cmd = "rsvg-convert -w " + std::to_string(out.size) + " -h " +
                          std::to_string(out.size) + " -o '" + png_path.string() + "' '" +
                          svg_path.string() + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  cairo_surface_t* s = cairo_image_surface_create_from_png(png_path.c_str());
  // cairo returns a surface in an error state rather than null, so the status is checked and the
  // surface is destroyed on this path too.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  out.on.assign(out.size * out.size, 0);
  for (int y = 0; y < std::min(h, out.size); ++y) {
    for (int x = 0; x < std::min(w, out.size); ++x) {
      // In cairo's ARGB32 format a pixel is a native-endian 32-bit word with alpha in the top
      // byte, so the shift works on any byte order.
      const auto px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
      out.on[y * out.size + x] = (px >> 24) >= 128 ? 1 : 0;
    }
  }
  cairo_surface_destroy(s);
  return true;
}

bool HaveRsvg() { return std::system("rsvg-convert --version >/dev/null 2>&1") == 0; }

TEST(OutlineMatchesRsvg, FilledArea) {
  if (!HaveRsvg()) GTEST_SKIP() << "rsvg-convert not installed";
  struct Case {
    const char* name;
    const char* body;  // drawn black, filled even-odd, no stroke
  };
  // The units case relies on 96 user units to the inch: 2mm is about 7.56, 1cm about 37.8, 0.5in
  // is 48 and 30pt is 40. In the use case x and y act before the scale, so the corner (0, 0) lands
  // at (20.2, 10).
  const Case cases[] = {
      {"rect", "<rect x='10' y='20' width='50' height='30'/>"},
      {"rect in mm", "<rect x='2mm' y='1cm' width='0.5in' height='30pt'/>"},
      {"circle", "<circle cx='50' cy='50' r='30'/>"},
      {"ellipse", "<ellipse cx='40' cy='60' rx='35' ry='15'/>"},
      {"polygon", "<polygon points='10,10 90,20 60,90 20,70'/>"},
      {"path with curves and arcs",
       "<path d='M10 50 C10 10 50 10 50 50 S90 90 90 50 Q90 20 70 15 T30 10 A20 30 20 0 0 10 50z'/>"},
      {"relative path with compact arcs", "<path d='m20 20h40a10 10 0 01 10 10v30a10 10 0 01-10 10h-40z'/>"},
      {"translate", "<rect transform='translate(30-10)' x='10' y='40' width='20' height='20'/>"},
      {"scale", "<g transform='scale(2 1.5)'><circle cx='20' cy='30' r='15'/></g>"},
      {"rotate about a point", "<rect transform='rotate(30 50 50)' x='25' y='35' width='50' height='30'/>"},
      {"skewX", "<rect transform='skewX(20)' x='10' y='20' width='40' height='60'/>"},
      {"skewY", "<rect transform='skewY(-15)' x='20' y='30' width='60' height='40'/>"},
      {"matrix", "<ellipse transform='matrix(0.8 0.3 -0.2 1.1 15 5)' cx='40' cy='35' rx='30' ry='20'/>"},
      {"nested groups", "<g transform='translate(50 50)'><g transform='rotate(45)'>"
                        "<rect x='-20' y='-10' width='40' height='20'/></g></g>"},
      {"use with x, y and transform",
       "<defs><path id='p' d='M0 0H20V20Z'/></defs><use href='#p' x='10.1' y='5' transform='scale(2)'/>"},
      {"use of symbol", "<symbol id='s'><circle cx='30' cy='30' r='20'/></symbol>"
                        "<use xlink:href='#s' x='20' y='20'/>"},
      {"hidden and defs skipped", "<rect x='10' y='10' width='30' height='30'/>"
                                  "<rect x='60' y='60' width='30' height='30' style='display:none'/>"
                                  "<defs><rect x='60' y='10' width='30' height='30'/></defs>"
                                  "<g opacity='0'><circle cx='20' cy='80' r='10'/></g>"},
  };
  for (const auto& c : cases) {
    // fill-rule is set on the root to match the even-odd rule of RasteriseLines. Size and view box
    // agree, so one user unit is 4 pixels in the PNG.
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='100' height='100' viewBox='0 0 100 100' fill-rule='evenodd'>" +
        std::string(c.body) + "</svg>";
    std::string file = c.name;
    // The name goes into a quoted shell command, so everything but letters and digits becomes '_'.
    std::replace_if(file.begin(), file.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    Mask want;
    ASSERT_TRUE(RenderWithRsvg(svg, file, want)) << c.name;
    const Mask got = RasteriseLines(Lines(svg));
    const long want_n = want.count(), got_n = got.count();
    ASSERT_GT(want_n, 100) << c.name;
    long differ = 0;
    for (std::size_t i = 0; i < want.on.size(); ++i) differ += want.on[i] != got.on[i];
    // Anti-aliased edges may fall either way; anything more is a geometric fault.
    EXPECT_LT(std::abs(got_n - want_n), want_n / 100 + 20) << c.name;
    // Catches a shape of the right area in the wrong place. The 50 by 30 rect covers 200 x 120 =
    // 24000 pixels, so its count may be off by up to 259 and up to 519 pixels may differ.
    EXPECT_LT(differ, want_n / 50 + 40) << c.name;
    const auto wb = want.bounds(), gb = got.bounds();
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(gb[i], wb[i], 0.5) << c.name << " bound " << i;
  }
}

TEST(OutlineMatchesRsvg, StrokedOpenShapesBounds) {
  if (!HaveRsvg()) GTEST_SKIP() << "rsvg-convert not installed";
  struct Case {
    const char* name;
    const char* body;
  };
  const Case cases[] = {
      {"line", "<line x1='10' y1='20' x2='80' y2='70'/>"},
      {"polyline", "<polyline points='10 90 30 10 50 80 70 20 90 60'/>"},
      {"open path", "<path d='M10 10Q50 90 90 10'/>"},
  };
  for (const auto& c : cases) {
    // Butt caps and round joins keep the stroke within half its width of the path; a mitred corner
    // of the polyline would stick out further.
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100' viewBox='0 0 100 100' "
        "fill='none' stroke='black' stroke-width='1' stroke-linecap='butt' stroke-linejoin='round'>" +
        std::string(c.body) + "</svg>";
    Mask want;
    std::string file = std::string("stroke_") + c.name;
    std::replace(file.begin(), file.end(), ' ', '_');
    ASSERT_TRUE(RenderWithRsvg(svg, file, want)) << c.name;
    const auto lines = Lines(svg);
    ASSERT_FALSE(lines.empty()) << c.name;
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const auto& l : lines) {
      x0 = std::min({x0, l.X1, l.X2}), x1 = std::max({x1, l.X1, l.X2});
      y0 = std::min({y0, l.Y1, l.Y2}), y1 = std::max({y1, l.Y1, l.Y2});
    }
    // The stroke adds at most half its width to each side of the centre line.
    const auto wb = want.bounds();
    // 0.75 is the half stroke of 0.5 plus 0.25 for one pixel.
    EXPECT_NEAR(wb[0], x0, 0.75) << c.name;
    EXPECT_NEAR(wb[1], y0, 0.75) << c.name;
    EXPECT_NEAR(wb[2], x1, 0.75) << c.name;
    EXPECT_NEAR(wb[3], y1, 0.75) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::gcode::v2
