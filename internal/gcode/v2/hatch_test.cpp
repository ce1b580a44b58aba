/*
 * Checks the vector hatch fill from whole jobs down to its helpers. Job tests feed SVG text and
 * setting maps to buildTrueVectorFillJobWithStringSettings and judge the segments, preview groups
 * or error text it returns; one of them replays the segments into a pixel grid and compares it
 * with what rsvg-convert draws. The later tests call the steps below the job directly: scan rows,
 * span arithmetic, erosion, islands, runs and run ordering. Expected numbers follow from small
 * shapes whose rows can be counted by hand. The tests share no mutable state, so their order does
 * not matter.
 */
#include "internal/gcode/v2/hatch.h"

#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::gcode::v2 {
namespace {

// --- Spans replayed into pixels against rsvg-convert's fill of the same file ----------------

constexpr int kGrid = 40;  // design units = millimetres = pixels; rows at every pixel centre

// Counts how often each pixel centre is burned, so an overlap shows up as 2 and a gap as 0. A
// plain on/off mask would hide double burning.
std::vector<std::uint8_t> ReplaySpans(const std::vector<Segment>& segs) {
  std::vector<std::uint8_t> on(kGrid * kGrid, 0);
  for (const Segment& s : segs) {
    // Machine Y grows upwards while image rows grow downwards, hence the flip: a segment at Y 0.5
    // lands in row 39, one at 39.5 in row 0.
    const int row = kGrid - 1 - static_cast<int>(std::floor(s.StartY));
    if (row < 0 || row >= kGrid) continue;
    const double lo = std::min(s.StartX, s.EndX), hi = std::max(s.StartX, s.EndX);
    for (int px = 0; px < kGrid; ++px) {
      const double x = px + 0.5;
      // The interval is half open, so two spans meeting at a pixel centre count it once. A span
      // from 5 to 25 covers the centres 5.5 to 24.5, which are pixels 5 to 24.
      if (x >= lo && x < hi) on[row * kGrid + px] += 1;
    }
  }
  return on;
}

// Alpha per pixel of rsvg-convert's rendering; -1 when it cannot run.
std::vector<int> RenderAlpha(const std::string& svg, const std::string& name) {
  // Each failure, be it a missing tool, a failed run or an unreadable PNG, ends in an empty
  // vector, which the caller takes as the sign to skip.
  if (std::system("rsvg-convert --version >/dev/null 2>&1") != 0) return {};
  const auto dir = std::filesystem::path(QUORVEL_TEST_TMP) / "hatch_rsvg";
  std::filesystem::create_directories(dir);
  const auto svgPath = dir / (name + ".svg"), pngPath = dir / (name + ".png");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool reads it.
  std::ofstream(svgPath) << svg;
  // The paths stand in single quotes because the case names, and so the file names, contain
  // spaces.
  const std::string cmd = "rsvg-convert -w " + std::to_string(kGrid) + " -h " +
                          std::to_string(kGrid) + " -o '" + pngPath.string() + "' '" +
                          svgPath.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  cairo_surface_t* s = cairo_image_surface_create_from_png(pngPath.c_str());
  std::vector<int> alpha;
  // Cairo hands back a surface object even when loading fails, so the status has to be asked, and
  // the destroy call below is due on both paths.
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    // Cairo asks for a flush before its pixel memory is read directly.
    cairo_surface_flush(s);
    // Rows are stride bytes apart, which may be more than width times four, so the offset must not
    // be computed from kGrid.
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    alpha.assign(kGrid * kGrid, 0);
    for (int y = 0; y < kGrid; ++y) {
      for (int x = 0; x < kGrid; ++x) {
        // A cairo ARGB32 pixel is one 32-bit word in native byte order with alpha in the top eight
        // bits. Reading the whole word and shifting works on either byte order, where picking a
        // byte would not.
        alpha[y * kGrid + x] = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) >> 24;
      }
    }
  }
  cairo_surface_destroy(s);
  return alpha;
}

// Page size and view box are both 40, so one user unit is one pixel and one millimetre. The group
// hands down the even-odd rule, by which a hole stays empty whatever its winding.
std::string Doc(const std::string& body) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40' viewBox='0 0 40 40'>"
         "<g fill='black' fill-rule='evenodd' stroke='none'>" +
         body + "</g></svg>";
}

TEST(HatchFillMatchesRsvg, EveryWhollyCoveredPixelBurnedOnceAndEmptyOnesNever) {
  std::string qr = "<path d='";
  for (int cy = 0; cy < 9; ++cy) {
    for (int cx = 0; cx < 9; ++cx) {
      // The condition reduces to cx * (1 + cy) being divisible by 3. Cell (1, 2) gives 7 + 6 + 2 =
      // 15 and is drawn, cell (1, 0) gives 7 and is not. Row cy = 2 is wholly filled, so
      // neighbouring subpaths there share edges.
      if ((cx * 7 + cy * 3 + cx * cy) % 3 == 0) {
        qr += "M" + std::to_string(2 + cx * 4) + " " + std::to_string(2 + cy * 4) + "h4v4h-4z";
      }
    }
  }
  qr += "'/>";
  struct Case {
    const char* name;
    std::string body;
  };
  // Shapes with edges on whole coordinates cover pixels fully or not at all; the round and turned
  // ones also leave partly covered pixels, which the comparison passes over.
  const Case cases[] = {
      {"square", "<rect x='5' y='7' width='20' height='12'/>"},
      {"square with a hole, both windings",
       "<path d='M2 2H38V38H2Z M10 10V30H30V10Z'/>"},
      {"ring", "<path d='M20 2A18 18 0 1 1 19.99 2Z M20 10A10 10 0 1 0 20.01 10Z'/>"},
      {"touching squares in one path", "<path d='M5 5h10v10h-10z M15 5h10v10h-10z'/>"},
      // Left and right tips of both diamonds lie exactly on the scan line y = 20.5.
      {"diamonds touching on a scan line",
       "<path d='M0 19.5L10 9.5L20 19.5L10 29.5Z M20 19.5L30 9.5L40 19.5L30 29.5Z'/>"},
      {"diamonds apart, tips on a scan line",
       "<path d='M0 19.5L8 11.5L16 19.5L8 27.5Z M24 19.5L32 11.5L40 19.5L32 27.5Z'/>"},
      {"qr-like grid", qr},
      // Nested viewports place their content by the view box and show only their rectangle.
      {"nested viewport cuts its content",
       "<svg x='5' y='5' width='20' height='10'><rect x='-10' y='-10' width='60' height='60'/></svg>"},
      {"nested view box, aspect rule",
       "<svg x='4' y='4' width='30' height='20' viewBox='0 0 10 10' preserveAspectRatio='xMaxYMin'>"
       "<rect x='-5' y='2' width='20' height='6'/></svg>"},
      {"nested view box, slice",
       "<svg x='3' y='6' width='32' height='12' viewBox='0 0 10 10' preserveAspectRatio='xMidYMid slice'>"
       "<circle cx='5' cy='5' r='4.5'/></svg>"},
      {"overflow visible shows all",
       "<svg x='5' y='5' width='10' height='10' overflow='visible'><rect width='25' height='20'/></svg>"},
      {"turned viewport",
       "<g transform='rotate(30 20 20)'><svg x='8' y='12' width='24' height='16'>"
       "<circle cx='12' cy='8' r='14'/></svg></g>"},
      {"viewport in a viewport",
       "<svg x='2' y='2' width='30' height='30'><svg x='10' y='-5' width='30' height='20'>"
       "<rect width='40' height='40'/></svg></svg>"},
      {"viewport of no width shows nothing",
       "<rect x='2' y='2' width='5' height='5'/><svg width='0' height='10'><rect width='40' height='40'/></svg>"},
  };
  // 1000 microns make one hatch row per pixel row, which the expected count of exactly one relies
  // on.
  IntSettingsMap ints{{"vectorFillPitchMicrons", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = Doc(c.body);
    // The name is cut to 12 characters, so both cases starting with "nested view box" write the
    // same files. That does no harm as long as each case is rendered and read before the next one
    // starts.
    const auto alpha = RenderAlpha(svg, std::string(c.name).substr(0, 12));
    // This leaves the whole test, not just the current case.
    if (alpha.empty()) GTEST_SKIP() << "rsvg-convert not available";
    auto job = buildTrueVectorFillJobWithStringSettings(svg, ints, {}, 40, 40, 0, 0);
    ASSERT_TRUE(job.ok()) << job.error().message();
    const auto burned = ReplaySpans(job->Segments);
    int compared = 0;
    for (int i = 0; i < kGrid * kGrid; ++i) {
      // Only fully covered and fully empty pixels are judged. In a partly covered pixel the centre
      // may lie on either side of the edge, so neither count would be wrong.
      if (alpha[i] == 255) {
        EXPECT_EQ(burned[i], 1) << "pixel " << i % kGrid << "," << i / kGrid;
        ++compared;
      } else if (alpha[i] == 0) {
        EXPECT_EQ(burned[i], 0) << "pixel " << i % kGrid << "," << i / kGrid;
        ++compared;
      }
    }
    // Guards against a comparison that passes because it hardly compared anything: more than 800
    // of the 1600 pixels must have been judged.
    EXPECT_GT(compared, kGrid * kGrid / 2);
  }
}

// --- Settings -----------------------------------------------------------------------------------

TEST(HatchSettings, LineStepDpiAndPower) {
  struct Case {
    IntSettingsMap ints;
    double step;
  };
  // Pitches of 10 and 9000 microns are held to 0.025 mm and 3 mm. A pitch of 0 counts as unset and
  // leaves the choice to dpi, where 254 gives 25.4 / 254 = 0.1 mm and 0 is raised to 50. Without
  // settings the step is 0.1 mm.
  const Case cases[] = {
      {{{"vectorFillPitchMicrons", 10}}, 0.025},
      {{{"vectorFillPitchMicrons", 0}, {"dpi", 254}}, 0.1},
      {{{"dpi", 0}}, 25.4 / 50},
      {{}, 0.1},
      {{{"vectorFillPitchMicrons", 9000}}, 3.0},
      {{{"useCustomLineSpacing", 1}, {"lineSpacing", 5}}, 25.4 / 798},
  };
  for (const Case& c : cases) EXPECT_NEAR(computeTrueVectorFillLineStepMM(c.ints), c.step, 1e-12);
  // These pin the limits of the resolution itself: a line spacing of 2000 ends at 50, the same
  // floor that dpi 0 reaches above, and a dpi of 5000 is cut to 1200.
  EXPECT_EQ(effectiveVectorFillDPI({{"useCustomLineSpacing", 1}, {"lineSpacing", 1}}), 800);
  EXPECT_EQ(effectiveVectorFillDPI({{"useCustomLineSpacing", 1}, {"lineSpacing", 2000}}), 50);
  EXPECT_EQ(effectiveVectorFillDPI({{"dpi", 5000}}), 1200);

  // With no feed or pass count of its own, the edge pass takes the given feed of 3000 and runs
  // once.
  auto e = resolveTrueVectorEdgeSettings({{"vectorFillEdgePass", 1}, {"vectorFillEdgePower", 120}},
                                         3000, 40);
  EXPECT_TRUE(e.Enabled);
  EXPECT_EQ(e.FeedRate, 3000);
  EXPECT_EQ(e.Passes, 1);
  EXPECT_DOUBLE_EQ(e.PowerS, 10000);  // clamped, not the hatch power nor a wrap-around
  // No switch is set here, so the pass stays off, yet its power and pass count are still resolved:
  // -5 is raised to 0 and the 3 is kept.
  e = resolveTrueVectorEdgeSettings({{"vectorFillEdgePower", -5}, {"vectorFillEdgePasses", 3}}, 10, 40);
  EXPECT_FALSE(e.Enabled);
  EXPECT_DOUBLE_EQ(e.PowerS, 0);
  EXPECT_EQ(e.Passes, 3);

  const std::string svg = "<svg viewBox='0 0 10 10'><rect width='10' height='10'/></svg>";
  struct PowerCase {
    std::int64_t pct;
    double s;
  };
  // One percent is 100 on the S scale, and values outside 0 to 100 are clamped. Segment and
  // preview group must carry the same power, or the preview would show another burn than the
  // program makes.
  for (PowerCase pc : {PowerCase{150, 10000}, PowerCase{-5, 0}, PowerCase{37, 3700}}) {
    auto job = buildTrueVectorFillJobWithStringSettings(svg, {{"laserPower", pc.pct}}, {}, 10, 10,
                                                        0, 0);
    ASSERT_TRUE(job.ok());
    EXPECT_DOUBLE_EQ(job->Segments.front().Laser.PowerS, pc.s) << pc.pct;
    EXPECT_DOUBLE_EQ(job->PreviewGroups.front().PowerS, pc.s);
  }
}

TEST(HatchFillJob, Failures) {
  struct Case {
    const char* svg;
    const char* message;
  };
  // Open subpaths, polylines and lines offer nothing to hatch here, although SVG itself would fill
  // the open path and the polyline. An element with neither fill nor stroke is passed over as
  // well.
  const Case cases[] = {
      {"<g><rect width='5' height='5'/></g>", "invalid SVG: missing root <svg> element"},
      {"<svg viewBox='0 0 10 10'><path d='M0 0L10 0L10 10'/><polyline points='0 0 5 5 0 9'/>"
       "<line x1='0' y1='0' x2='9' y2='9'/></svg>",
       "no fillable closed contours found in SVG"},
      {"<svg viewBox='0 0 10 10'><rect width='10' height='10' fill='none' stroke='none'/></svg>",
       "no fillable closed contours found in SVG"},
  };
  for (const Case& c : cases) {
    auto job = buildTrueVectorFillJobWithStringSettings(c.svg, {}, {}, 10, 10, 0, 0);
    ASSERT_FALSE(job.ok()) << c.svg;
    EXPECT_EQ(job.error().message(), c.message);
  }
  // An icon with one mistyped number ("585938" for "0.585938") reaches kilometres past its view
  // box: only the rows within the object's box count, and only they are made and burned.
  auto icon = buildTrueVectorFillJobWithStringSettings(
      "<svg viewBox='0 0 1 1'><path d='M0.2 0.2 L0.8 0.2 L0.8 585938 L0.2 0.8 Z'/></svg>", {}, {},
      10, 10, 0, 0);
  ASSERT_TRUE(icon.ok()) << icon.error().message();
  for (const Segment& s : icon->Segments) {
    // Only engraving segments are held to the object's height of 10 mm; the small tolerance takes
    // up rounding.
    if (s.Kind != kEngraveWord) continue;
    EXPECT_GE(std::min(s.StartY, s.EndY), -1e-9);
    EXPECT_LE(std::max(s.StartY, s.EndY), 10 + 1e-9);
  }
  // A drawing that is kilometres tall within its box is still refused before any row is made.
  auto tall = buildTrueVectorFillJobWithStringSettings(
      "<svg viewBox='0 0 1 1'><path d='M0 0 H1 V1 H0 Z'/></svg>", {}, {}, 10, 5'859'378, 0, 0);
  // At the default step of 0.1 mm this height would need about 58.6 million rows, far past the
  // bound of one million.
  ASSERT_FALSE(tall.ok());
  EXPECT_THAT(tall.error().message(),
              ::testing::StartsWith("vector fill needs more than 1000000 hatch rows (the drawing "
                                    "is 5859378 mm tall"));
}

// A comb of `teeth` teeth hanging from a bar across a 300 x 300 view box, as one path.
std::string CombSvg(int teeth) {
  // Tooth i covers x from i * pitch to i * pitch + pitch / 2, and y from 10 to 300. With 1000
  // teeth the pitch is 0.3 and a tooth is 0.15 wide, so the last one spans 299.7 to 299.85.
  const double pitch = 300.0 / teeth;
  std::string d = "M0 0H300V10";
  // The teeth are walked from right to left because the bar's top edge ended at x = 300. In the
  // other order the outline would double back along the bar.
  for (int i = teeth - 1; i >= 0; --i) {
    d += fmt::format("H{:.4f}V300H{:.4f}V10", i * pitch + pitch / 2, i * pitch);
  }
  return "<svg viewBox='0 0 300 300'><path d='" + d + "H0Z'/></svg>";
}

TEST(HatchFillJob, SpansAndEdgePiecesAreBounded) {
  struct Case {
    const char* name;
    std::string svg;
    double sizeMM;
    IntSettingsMap ints;
    bool refused;
  };
  const std::string square = "<svg viewBox='0 0 10 10'><rect width='10' height='10'/></svg>";
  // The bound is on spans, not on teeth: at 3 mm the same comb has only about 30 rows, so some 29
  // 000 spans, and passes.
  const Case cases[] = {
      // 2 900 rows of 1 000 spans: within the row bound, past the span bound.
      {"comb of 1000 teeth at 300 mm", CombSvg(1000), 300, {}, true},
      {"comb of 1000 teeth at 3 mm", CombSvg(1000), 3, {}, false},
      // Each edge pass rings the square once more: thousands of passes make millions of pieces.
      {"square at 100 mm, a million edge passes", square, 100,
       {{"vectorFillEdgePassEnabled", 1}, {"vectorFillEdgePasses", 1'000'000},
        {"vectorFillPitchMicrons", 25}},
       true},
      {"square at 100 mm, ten edge passes", square, 100,
       {{"vectorFillEdgePassEnabled", 1}, {"vectorFillEdgePasses", 10}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = buildTrueVectorFillJobWithStringSettings(c.svg, c.ints, {}, c.sizeMM, c.sizeMM, 0, 0);
    if (c.refused) {
      ASSERT_FALSE(job.ok());
      EXPECT_THAT(job.error().message(),
                  ::testing::StartsWith("vector fill needs more than 2000000 hatch spans"));
    } else {
      ASSERT_TRUE(job.ok()) << job.error().message();
      EXPECT_FALSE(job->Segments.empty());
    }
  }
}

TEST(HatchFillJob, ContoursAndPreviewGroups) {
  // Unclosed path ending on its start fills; stroke-only element fills; invisible parent's
  // children still fill; a 0.005 mm sliver gets a preview group but no rows.
  const std::string svg =
      "<svg viewBox='0 0 100 100'><path d='M0 0L10 0L10 10L0 10L0 0' />"
      "<rect x='20' y='0' width='10' height='10' fill='none' stroke='red'/>"
      "<g fill='none' stroke='none'><rect x='40' y='0' width='10' height='10' fill='black'/></g>"
      "<rect x='60' y='0' width='10' height='0.005'/></svg>";
  auto job = buildTrueVectorFillJobWithStringSettings(
      svg, {{"vectorFillPitchMicrons", 1000}}, {}, 100, 100, 0, 0);
  ASSERT_TRUE(job.ok()) << job.error().message();
  EXPECT_EQ(job->PreviewGroups.size(), 4u);
  // The sliver at x = 60 would push maxX to 70 if it made a row, so the check for 50 also proves
  // that it made none.
  double minX = 1e9, maxX = -1e9;
  for (const Segment& s : job->Segments) {
    minX = std::min({minX, s.StartX, s.EndX});
    maxX = std::max({maxX, s.StartX, s.EndX});
    // The shapes sit at the top of the drawing, SVG y 0 to 10, which the flip to machine
    // coordinates turns into Y 90 to 100.
    EXPECT_GE(s.StartY, 90);
  }
  EXPECT_DOUBLE_EQ(minX, 0);
  EXPECT_DOUBLE_EQ(maxX, 50);
  EXPECT_EQ(job->Segments.size(), 30u);  // ten rows in each of three squares
}

// --- Span algebra -------------------------------------------------------------------------------

using Spans = std::vector<hatchSpan>;

TEST(HatchSpans, Algebra) {
  // Input may come unsorted. Spans that touch are joined, as 0..2 and 2..3 become 0..3, and one
  // only 1e-7 wide is dropped.
  EXPECT_EQ(normalizeHatchSpans({{5, 6}, {0, 2}, {2, 3}, {7, 7.0000001}}), (Spans{{0, 3}, {5, 6}}));
  // Both ends move inwards by 0.3. The span 20..20.5 would turn into 20.3..20.2 and therefore
  // vanishes.
  EXPECT_EQ(insetHatchSpans({{0, 10}, {20, 20.5}}, 0.3), (Spans{{0.3, 9.7}}));
  EXPECT_EQ(intersectHatchSpanSets({{0, 10}, {20, 30}}, {{5, 25}}), (Spans{{5, 10}, {20, 25}}));
  EXPECT_EQ(intersectHatchSpanSets({{0, 10}}, {}), Spans{});
  // Each cut may split a span, so two cuts inside one span leave three pieces, while a cut
  // reaching past both ends leaves nothing.
  EXPECT_EQ(subtractHatchSpans({{0, 10}}, {{2, 3}, {5, 6}}), (Spans{{0, 2}, {3, 5}, {6, 10}}));
  EXPECT_EQ(subtractHatchSpans({{0, 10}}, {{-1, 11}}), Spans{});
  EXPECT_EQ(subtractHatchSpans({{0, 10}}, {}), (Spans{{0, 10}}));

  // Rows match by Y printed with six decimals.
  const std::vector<hatchRow> a{{1.0000001, {{0, 10}}}, {2, {{0, 10}}}};
  const std::vector<hatchRow> b{{1.0000004, {{0, 4}}}};
  // Both first rows print as 1.000000 and so are matched; the result keeps the Y of the left
  // operand. The row at 2 has no partner and passes through unchanged.
  EXPECT_EQ(subtractHatchRows(a, b),
            (std::vector<hatchRow>{{1.0000001, {{4, 10}}}, {2, {{0, 10}}}}));
}

TEST(HatchRows, ErosionAndRows) {
  const MappedGroup square{{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}};
  const auto rows = buildHorizontalHatchRows(square, 1);
  ASSERT_EQ(rows.size(), 10u);
  // Rows lie half a step inside the shape, here at 0.5 to 9.5, so none falls on the top or bottom
  // edge.
  EXPECT_DOUBLE_EQ(rows.front().Y, 0.5);
  const auto eroded = erodeHatchRows(rows, 1);
  // Eroding by one step shortens each span by 1 at both ends and drops the first and last row,
  // which have no neighbour on one side.
  ASSERT_EQ(eroded.size(), 8u);
  EXPECT_EQ(eroded.front().Spans, (Spans{{1, 9}}));
  // With only two rows each lacks a neighbour above or below, so nothing is left.
  EXPECT_TRUE(erodeHatchRows({rows[0], rows[1]}, 1).empty());

  // Rows of two stacked shapes with an empty scan line between them are list neighbours.
  const MappedGroup stacked{{{{0, 0}, {10, 0}, {10, 3}, {0, 3}}}, {{{0, 4.2}, {10, 4.2}, {10, 7}, {0, 7}}}};
  const auto srows = buildHorizontalHatchRows(stacked, 1);
  ASSERT_EQ(srows.size(), 6u);
  // Rows exist at 0.5, 1.5, 2.5 and at 4.5, 5.5, 6.5. Erosion looks at list neighbours, so 2.5 and
  // 4.5 support each other and only the outermost two rows fall away.
  EXPECT_EQ(erodeHatchRows(srows, 1).size(), 4u);
  EXPECT_EQ(splitRowsIntoHatchIslands(srows).size(), 1u);
  EXPECT_TRUE(buildHorizontalHatchRows({{{{0, 0}, {10, 0}, {10, 0.005}}}}, 1).empty());
}

// Shapes reaching astronomically far: the rows inside the box are made, and the walk ends
// although the shape's own grid cannot be stepped through at such coordinates.
TEST(HatchRows, ShapesFarPastTheBox) {
  const ClipBox box{0, 0, 10, 10};
  // Adding 1 to 1e300 gives 1e300 again, so a loop that steps from the shape's own lower end would
  // never advance.
  const MappedGroup across{{{{0, -1e300}, {10, -1e300}, {10, 1e300}, {0, 1e300}}}};
  const auto rows = buildHorizontalHatchRows(across, 1, nullptr, &box);
  ASSERT_FALSE(rows.empty());
  // The count is left loose because the row phase cannot be derived exactly at such coordinates.
  // The next two checks make sure that the rows still reach both ends of the box.
  EXPECT_LE(rows.size(), 20u);
  EXPECT_LT(rows.front().Y, 0.5);
  EXPECT_GT(rows.back().Y, 9.5);
  const MappedGroup below{{{{0, -9e300}, {10, -9e300}, {10, -1e300}, {0, -1e300}}}};
  EXPECT_TRUE(buildHorizontalHatchRows(below, 1, nullptr, &box).empty());
  EXPECT_LE(buildHorizontalHatchRows(below, 1).size(), 1u);  // without a box: it ends
}

// --- Islands and strategies ---------------------------------------------------------------------

TEST(HatchRuns, LegacySerpentine) {
  const std::vector<hatchRow> rows{{0, {{0, 1}, {2, 3}}}, {1, {{0, 3}}}, {2, {{0, 1}, {2, 3}}}};
  const auto segs = buildSegmentsForHatchIslandLegacy(rows, 100, kRoleHatch, 5000);
  ASSERT_EQ(segs.size(), 5u);
  // Columns are start x, end x and y. The direction flips per row, not per span: both spans of row
  // 0 run to the right, and row 1 runs back from 3 to 0.
  const double want[5][3] = {{0, 1, 0}, {2, 3, 0}, {3, 0, 1}, {0, 1, 2}, {2, 3, 2}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(segs[i].StartX, want[i][0]);
    EXPECT_EQ(segs[i].EndX, want[i][1]);
    EXPECT_EQ(segs[i].StartY, want[i][2]);
    EXPECT_EQ(segs[i].Kind, kKindEngrave);
    EXPECT_EQ(segs[i].Motion, kMotionLine);
    EXPECT_TRUE(segs[i].Laser.LaserOn);
  }
}

TEST(HatchRuns, SmartUShapeGivesTwoRuns) {
  // Bottom 0..30 over rows 0..2, arms 0..5 and 25..30 over rows 3..9.
  std::vector<hatchRow> rows;
  for (int r = 0; r < 10; ++r) {
    if (r < 3) rows.push_back({double(r), {{0, 30}}});
    else rows.push_back({double(r), {{0, 5}, {25, 30}}});
  }
  // The bar at the bottom joins both arms, so all ten rows form one island, which the run builder
  // then has to divide.
  ASSERT_EQ(splitRowsIntoHatchIslands(rows).size(), 1u);
  const auto runs = buildSmartHatchRunsForIsland(rows, 100, kRoleHatch, 1, 5000);
  ASSERT_EQ(runs.size(), 2u);
  // Zig-zag: row 0 left to right, row 1 back, row 2 out to the right, then up the right arm.
  EXPECT_EQ(runs[0].segments.size(), 10u);
  EXPECT_EQ(runs[0].segments[2].EndX, 30);
  EXPECT_EQ(runs[0].segments[3].StartX, 30);
  EXPECT_EQ(runs[0].segments[3].EndX, 25);
  // The left arm is left over as a run of its own, its seven rows starting next to the bar at row
  // 3.
  EXPECT_EQ(runs[1].segments.size(), 7u);
  EXPECT_EQ(runs[1].segments[0].StartY, 3);
  EXPECT_LE(runs[1].segments[0].StartX, 5);
}

TEST(HatchRuns, ThresholdAndDistantNeighbourStartsNewRun) {
  std::vector<hatchSpanNode> nodes(2);
  nodes[0] = {0, 0, 0, 0, 0, 20, {}, false};
  nodes[1] = {1, 1, 0, 10, 0, 20, {}, false};
  EXPECT_NEAR(computeLocalContinuationThreshold(nodes, 0.1), 2.2, 1e-12);
  EXPECT_DOUBLE_EQ(computeLocalContinuationThreshold({}, 0.1), 2);

  const std::vector<hatchRow> rows{{0, {{0, 100}}}, {0.1, {{49, 99}}}};
  auto n = buildHatchSpanNodes(rows);
  // From (0, 0) the nearer end of the other span is 49 away, beyond the limit of 2. From (100, 0)
  // the end at (99, 0.1) is about 1.005 away, and entering there means burning backwards.
  const auto miss = chooseLocalNeighbor(n, 0, 0, 0, 2);
  EXPECT_FALSE(miss.Found);
  const auto hit = chooseLocalNeighbor(n, 0, 100, 0, 2);
  ASSERT_TRUE(hit.Found);
  EXPECT_FALSE(hit.Forward);
  EXPECT_EQ(firstUnvisitedHatchNode(n), 0);
  n[0].Visited = true;
  EXPECT_EQ(firstUnvisitedHatchNode(n), 1);
}

TEST(HatchRuns, NearestOrderingReversesAndKeepsTies) {
  auto seg = [](double x1, double y1, double x2, double y2) {
    Segment s;
    s.StartX = x1, s.StartY = y1, s.EndX = x2, s.EndY = y2;
    return s;
  };
  // From the origin the second run's end at x = 1 is nearest, so it is burned from 1 to 10. From
  // 10 the end at 5 is next, then 50. The empty run yields nothing.
  std::vector<hatchRun> runs{{{seg(50, 0, 60, 0)}}, {{seg(10, 0, 1, 0)}}, {}, {{seg(-5, 0, 5, 0)}}};
  const auto out = orderHatchRunsNearest(runs);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], seg(1, 0, 10, 0));   // reversed: its end lies nearer the origin
  EXPECT_EQ(out[1], seg(5, 0, -5, 0));   // reversed
  EXPECT_EQ(out[2], seg(50, 0, 60, 0));
  // Equal distances keep the run as it is.
  const auto tie = orderHatchRunsNearest({{{seg(-3, 0, 3, 0)}}});
  EXPECT_EQ(tie[0], seg(-3, 0, 3, 0));
}

// The plain nearest-first scan over the remaining runs, to check the indexed ordering against.
std::vector<Segment> ScanOrderedRuns(std::vector<hatchRun> runs) {
  std::vector<Segment> out;
  std::vector<std::size_t> left;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Empty runs must be left out here, since the scan below calls front() and back() on each
    // remaining one.
    if (!runs[i].segments.empty()) left.push_back(i);
  }
  double cx = 0, cy = 0;
  while (!left.empty()) {
    std::size_t at = 0;
    bool reverse = false;
    double best = INFINITY;
    for (std::size_t k = 0; k < left.size(); ++k) {
      const auto& s = runs[left[k]].segments;
      const double ds = std::pow(s.front().StartX - cx, 2) + std::pow(s.front().StartY - cy, 2);
      const double de = std::pow(s.back().EndX - cx, 2) + std::pow(s.back().EndY - cy, 2);
      // Strict comparisons settle ties: the run listed first wins, and within one run its start
      // beats its end. The indexed ordering has to follow the same rule to give equal output.
      if (ds < best) best = ds, at = k, reverse = false;
      if (de < best) best = de, at = k, reverse = true;
    }
    auto segs = runs[left[at]].segments;
    if (reverse) {
      // Burning a run backwards takes both steps: the order of the segments is turned round and
      // the ends of each are swapped.
      std::reverse(segs.begin(), segs.end());
      for (Segment& g : segs) std::swap(g.StartX, g.EndX), std::swap(g.StartY, g.EndY);
    }
    out.insert(out.end(), segs.begin(), segs.end());
    // Distances are next measured from where the last burned segment ends, not from where its run
    // began.
    cx = out.back().EndX, cy = out.back().EndY;
    // Erasing in place keeps the remaining indices in their first order. Filling the gap with the
    // last element would be quicker but would change who wins a tie.
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return out;
}

TEST(HatchRuns, IndexedOrderingMatchesPlainScan) {
  // Ends on a coarse grid so that many runs tie in distance, plus empty runs in between.
  std::uint32_t seed = 7;
  // The fixed seed gives the same runs each time, and unsigned wrap-around is well defined. The
  // upper bits are used because the low bits of such a generator repeat quickly; results are 0 to
  // 8.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 9; };
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<hatchRun> runs;
    for (int r = 0; r < 60; ++r) {
      hatchRun run;
      // Between 0 and 2 segments, so about a third of the runs are empty.
      const int n = static_cast<int>(next() % 3);
      double x = next(), y = next();
      for (int k = 0; k < n; ++k) {
        Segment s;
        s.StartX = x, s.StartY = y;
        // Each segment starts where the one before it ended, since x and y take the new end point.
        s.EndX = x = next(), s.EndY = y = next();
        s.Role = std::to_string(r);  // tells equal-looking runs apart
        run.segments.push_back(s);
      }
      runs.push_back(run);
    }
    EXPECT_EQ(orderHatchRunsNearest(runs), ScanOrderedRuns(runs)) << trial;
  }
}

TEST(HatchRows, ScanRowsMatchCrossingsOfEveryEdge) {
  // Slanted edges, a vertex on a scan line and a hole: the active-edge rows must give exactly
  // the crossings that testing every edge gives.
  const MappedGroup shapes{
      {{{0, 0}, {7.3, 1.1}, {3.3, 9.7}, {-2.1, 4.45}}},
      {{{1, 2.125}, {2.5, 2.05}, {1.7, 5}}},
      {{{10, 0.5}, {13, 3.125}, {10, 5.5}, {7, 3.125}}},
  };
  // Rows fall at 0.125 + k * 0.25, which hits the vertices at 2.125 and 3.125 exactly, as these
  // numbers have exact binary forms.
  const double step = 0.25;
  const auto rows = buildHorizontalHatchRows(shapes, step);
  ASSERT_FALSE(rows.empty());
  for (const hatchRow& row : rows) {
    const auto xs = contourScanlineIntersections(shapes, row.Y);
    std::vector<hatchSpan> want;
    // Sorted crossings are taken in pairs by the even-odd rule: inside between the first and
    // second, outside up to the third. Pairs no more than 1e-6 apart make no span.
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      if (xs[i + 1] - xs[i] > 1e-6) want.push_back({xs[i], xs[i + 1]});
    }
    EXPECT_EQ(row.Spans, want) << row.Y;
  }
}

TEST(HatchRuns, EdgePassesPrecedeHatch) {
  const MappedGroup square{{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}};
  const MappedGroup thin{{{{20, 0}, {30, 0}, {30, 0.15}, {20, 0.15}}}};
  const auto built = buildTrueVectorFillSegmentsForGroups({square, thin}, 1000,
                                                          kStrategySmartGrouped, true, 500, 2, 0.1,
                                                          8000, 3000);
  ASSERT_TRUE(built.ok()) << built.error().message();
  const std::vector<Segment>& segs = *built;
  ASSERT_FALSE(segs.empty());
  // Once a hatch segment has been seen, no edge may follow from any group. Finishing the square
  // before starting on the thin shape would fail here.
  bool seenHatch = false;
  double edgeLen = 0, hatchLen = 0;
  for (const Segment& s : segs) {
    const double len = std::abs(s.EndX - s.StartX);
    if (s.Role == kRoleHatch) {
      seenHatch = true;
      hatchLen += len;
      EXPECT_EQ(s.Laser.FeedRate, 1000);
      // Two edge passes at a step of 0.1 mm take a band of 0.2 mm, so the hatch may not begin
      // before that.
      EXPECT_GE(std::min(s.StartX, s.EndX), 0.2 - 1e-9);
      EXPECT_LE(s.StartX, 10);  // the thin shape is edge only
    } else {
      EXPECT_FALSE(seenHatch) << "edge after hatch";
      EXPECT_EQ(s.Laser.FeedRate, 500);
      EXPECT_DOUBLE_EQ(s.Laser.PowerS, 3000);
      edgeLen += len;
    }
  }
  // Inside the two bands: 96 rows of 9.6 mm; the rest of 100 rows x 10 mm plus the thin shape.
  EXPECT_NEAR(hatchLen, 96 * 9.6, 1e-6);
  EXPECT_NEAR(edgeLen, 1000 - 96 * 9.6 + 10, 1e-6);
}

TEST(HatchFillJob, StrategyChoice) {
  const std::string svg = "<svg viewBox='0 0 10 10'><path d='M0 0H4V10H0Z M6 0H10V10H6Z'/></svg>";
  auto legacy = buildTrueVectorFillJobWithStringSettings(
      svg, {{"vectorFillPitchMicrons", 1000}}, {{"vectorFillStrategy", "  Scan "}}, 10, 10, 0, 0);
  ASSERT_TRUE(legacy.ok());
  // Two bars with ten rows each. A serpentine across both would start its second row at x = 10
  // instead of 4.
  ASSERT_EQ(legacy->Segments.size(), 20u);
  // One serpentine per bar: the second segment runs right to left on the next row.
  EXPECT_EQ(legacy->Segments[1].StartX, 4);
  EXPECT_EQ(legacy->Segments[1].EndX, 0);
}

}  // namespace
}  // namespace quorvel::gcode::v2
