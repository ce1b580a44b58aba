/*
 * Checks the raster engine from single segment functions up to whole G-code programs. The
 * low-level tests feed pixel rows straight to the coordinate, photo and dither functions and
 * compare the result with values worked by hand. The program tests draw a small bitmap with
 * BitmapFromRows, run it through ProcessRasterImage or RasterFillPathNew, then match the text
 * itself or replay it with ReplayGCode and inspect the moves. Where a size in mm is 0.1 times the
 * drawn characters, one character is one engraved cell at the default 254 DPI.
 */
#include "internal/gcode/raster.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "internal/gcode/test_util.h"

namespace quorvel::gcode {
namespace {

using testing::BitmapFromRows;
using testing::ReplayGCode;

// The four values are X in mm, in travel order: approach start, burn start, burn end, run-out end.
// Pixel 10 covers 1.0 to 1.1, so with 2.5 mm overscan the approach start of -1.5 is cut to 0 and
// the run-out ends at 3.6. Travelling left, a burn starts at the right edge of its first pixel:
// pixel 5 gives 0.6.
TEST(RasterSegmentCoords, OverscanClampedToImage) {
  RasterConfig cfg;
  struct Case { int start, end; bool ltr; std::array<double, 4> want; };
  const Case cases[] = {
      {10, 10, true, {0.0, 1.0, 1.1, 3.6}},   // run-in would leave the image on the left
      {5, 0, false, {3.1, 0.6, 0.0, 0.0}},    // right-to-left run touching the left edge
      {99, 98, false, {10.0, 10.0, 9.8, 7.3}},
  };
  for (const auto& c : cases) {
    const auto got = computeRasterSegmentCoords(c.start, c.end, c.ltr, 100, 0.1, cfg);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12) << c.start << " #" << i;
  }
}

TEST(PhotoSegments, PowersAndBackground) {
  // S range 300..10000, step 50: 0 -> 10000; 0.994 -> 10000 - 9641 = 359 -> 350.
  const double row[] = {1.0, 0.0, 0.994, 0.999, 0.5};
  std::int64_t bg = 0;
  // Values above the 0.995 limit are background: 1.0 and 0.999 are counted in bg and split the
  // row, while 0.994 still burns. The 9700 passed in is the power range, 10000 - 300.
  const auto ltr = findPhotoSegments(row, 5, true, 300, 10000, 9700, 50, 0.995, &bg);
  ASSERT_EQ(ltr.size(), 2u);
  EXPECT_EQ(bg, 2);
  EXPECT_EQ(ltr[0].startX, 1);
  EXPECT_EQ(ltr[0].endX, 2);
  EXPECT_EQ(ltr[0].powers, (std::vector<int>{10000, 350}));
  EXPECT_EQ(ltr[1].powers, (std::vector<int>{5150}));  // 10000 - 4850 = 5150
  // The background counter is optional, so null is accepted. Going right to left, the runs come in
  // travel order: pixel 4 first, then pixels 2 to 1 with their powers reversed as well.
  const auto rtl = findPhotoSegments(row, 5, false, 300, 10000, 9700, 50, 0.995, nullptr);
  ASSERT_EQ(rtl.size(), 2u);
  EXPECT_EQ(rtl[1].startX, 2);
  EXPECT_EQ(rtl[1].endX, 1);
  EXPECT_EQ(rtl[1].powers, (std::vector<int>{350, 10000}));
}

// With a step of 50, powers one step apart still count as constant, while a difference of two
// steps (5000 to 5100) does not. A single power is constant by itself.
TEST(PhotoSegments, ConstantPowerRule) {
  EXPECT_TRUE(isConstantPowerNew({5000, 5050, 5000}, 50));
  EXPECT_FALSE(isConstantPowerNew({5000, 5100}, 50));
  EXPECT_TRUE(isConstantPowerNew({7000}, 50));
}

TEST(DitheredSegments, Directions) {
  const std::uint8_t row[] = {0, 0, 1, 1, 1, 0, 0, 0, 1, 1};
  // Non-zero cells burn, and both start and end are inclusive, so cells 2, 3 and 4 give the run 2
  // to 4.
  const auto ltr = findDitheredSegmentsNew(row, 10, true);
  ASSERT_EQ(ltr.size(), 2u);
  EXPECT_EQ(ltr[0].start, 2); EXPECT_EQ(ltr[0].end, 4);
  EXPECT_EQ(ltr[1].start, 8); EXPECT_EQ(ltr[1].end, 9);
  const auto rtl = findDitheredSegmentsNew(row, 10, false);
  ASSERT_EQ(rtl.size(), 2u);
  // Right to left, the list begins with the rightmost run and each start is greater than its end.
  EXPECT_EQ(rtl[0].start, 9); EXPECT_EQ(rtl[0].end, 8);
  EXPECT_EQ(rtl[1].start, 4); EXPECT_EQ(rtl[1].end, 2);
}

// DPI, overscan, feeds and powers keep their RasterConfig defaults, and the literal programs
// expected below depend on them: changing a default changes those texts.
RasterConfig SmallConfig(const char* mode, double w, double h) {
  RasterConfig cfg;
  cfg.Mode = mode;
  cfg.WidthMM = w;
  cfg.HeightMM = h;
  cfg.AutoLevels = false;
  return cfg;
}

TEST(ProcessRasterImage, ThresholdProgramWorkedByHand) {
  // 4 x 2 pixels at 254 DPI (pitch 0.1 mm): top row burns columns 0-1 left to right, the
  // bottom row columns 2-3 right to left; overscan is cut at the image's edges.
  const auto img = BitmapFromRows({"##..", "..##"});
  auto res = ProcessRasterImage(img, SmallConfig("threshold", 0.4, 0.2));
  ASSERT_TRUE(res.ok());
  // The top row gets the larger Y because Y grows upwards from the bottom row. Each row is a fast
  // travel, an approach at burn feed, the burn, and a run-out. Here the approach has zero length,
  // since the burn starts at the image edge, and the run-out to 0.2 + 2.5 is cut to 0.4. That is
  // where the second row begins, heading left.
  EXPECT_EQ(res->GCode,
            "; Raster Threshold Mode: 4x2 @ 254DPI\n"
            "; Line spacing: 0.1000mm, Power: S10000\n"
            "; Overscan: 2.500mm\n"
            "M4 S0\n"
            "G1 F12000 X0.0000 Y0.1000 S0\n"
            "G1 F5000 X0.0000 S0\n"
            "G1 X0.2000 S10000\n"
            "G1 X0.4000 S0\n"
            "G1 F12000 X0.4000 Y0.0000 S0\n"
            "G1 F5000 X0.4000 S0\n"
            "G1 X0.2000 S10000\n"
            "G1 X0.0000 S0\n"
            "M5\n");
  EXPECT_EQ(res->TotalSegments, 2);
  EXPECT_EQ(res->Stats.BurnedPixels, 4);
  EXPECT_EQ(res->Stats.SkippedPixels, 4);
  EXPECT_DOUBLE_EQ(res->Stats.BurnedPercent, 50);
}

TEST(ProcessRasterImage, SecondRunOfRowKeepsTheFeedWordsOnlyWhenTheyChange) {
  const auto img = BitmapFromRows({"#..#"});
  RasterConfig cfg = SmallConfig("threshold", 0.4, 0.1);
  // Without overscan the two runs are not joined across the gap, so the second one gets its own
  // travel and approach.
  cfg.OverscanMM = 0;
  auto res = ProcessRasterImage(img, cfg);
  ASSERT_TRUE(res.ok());
  // The first burn ends at 0.1, and its run-out has zero length. The travel to 0.3 omits Y because
  // the row is unchanged, but restates F since the feed goes from 5000 to 12000 and back.
  EXPECT_NE(res->GCode.find("G1 X0.1000 S0\nG1 F12000 X0.3000 S0\nG1 F5000 X0.3000 S0\n"),
            std::string::npos)
      << res->GCode;
}

// Two runs of a row closer than run-out plus approach: the head goes on, laser off, from the
// first burn straight to the second instead of running out, travelling back and approaching
// again. The burns are the same; runs farther apart keep their own run-out and approach.
TEST(ProcessRasterImage, CloseRunsOfARowNeverReverseTheHead) {
  struct Case {
    const char* name;
    const char* row;
    double overscan;
    const char* want;
  };
  // Both rows burn 0 to 0.2 and 0.5 to 0.7. The 0.3 gap is under 5 mm, so one S0 line at burn feed
  // crosses it. With 0.1 mm overscan it exceeds 0.2, so the head runs out to 0.3, travels to 0.4
  // and approaches to 0.5. The last run-out is cut at the 0.7 image edge in both.
  const Case cases[] = {
      {"gap of 0.3 mm under 2 x 2.5 mm overscan", "##...##", 2.5,
       "G1 F12000 X0.0000 Y0.0000 S0\nG1 F5000 X0.0000 S0\nG1 X0.2000 S10000\n"
       "G1 X0.5000 S0\nG1 X0.7000 S10000\nG1 X0.7000 S0\nM5\n"},
      {"gap of 0.3 mm over 2 x 0.1 mm overscan", "##...##", 0.1,
       "G1 F12000 X0.0000 Y0.0000 S0\nG1 F5000 X0.0000 S0\nG1 X0.2000 S10000\n"
       "G1 X0.3000 S0\nG1 F12000 X0.4000 S0\nG1 F5000 X0.5000 S0\nG1 X0.7000 S10000\n"
       "G1 X0.7000 S0\nM5\n"},
  };
  for (const Case& c : cases) {
    RasterConfig cfg = SmallConfig("threshold", 0.7, 0.1);
    cfg.OverscanMM = c.overscan;
    auto res = ProcessRasterImage(BitmapFromRows({c.row}), cfg);
    ASSERT_TRUE(res.ok()) << c.name;
    const std::string& text = res->GCode;
    // The 6 is the length of the marker "M4 S0\n", so the comparison starts at the first motion
    // line and leaves out the header comments.
    EXPECT_EQ(text.substr(text.find("M4 S0\n") + 6), c.want) << c.name;
  }
  // A grey photo row with many runs: X never turns back within a row, and the burns match
  // the same program with no overscan at all (where runs never join).
  std::vector<std::string> rows;
  // Row 0 begins ".36..369.": runs of two and three cells with two-cell gaps, shifted from row to
  // row. A 0.2 mm gap is far below twice the default overscan, so the runs of a row join.
  for (int r = 0; r < 6; ++r) {
    std::string row;
    for (int x = 0; x < 60; ++x) row += (x * 7 + r * 3) % 9 < 4 ? '.' : "0369"[(x + r) % 4];
    rows.push_back(row);
  }
  const auto img = BitmapFromRows(rows);
  RasterConfig cfg = SmallConfig("grayscale", 6, 0.6);
  auto joined = ProcessRasterImage(img, cfg);
  cfg.OverscanMM = 0;
  auto plain = ProcessRasterImage(img, cfg);
  ASSERT_TRUE(joined.ok() && plain.ok());
  // A move's start is the end of the move before it, so comparing these tuples also proves that
  // the head reaches each burn at the same place. Feed is left out. Exact equality of doubles
  // works because both programs print coordinates with the same fixed decimals.
  const auto burns = [](const std::string& text) {
    std::vector<std::array<double, 5>> out;
    for (const auto& m : ReplayGCode(text).moves) {
      if (m.burning) out.push_back({m.x0, m.y0, m.x1, m.y1, static_cast<double>(m.s)});
    }
    return out;
  };
  EXPECT_EQ(burns(joined->GCode), burns(plain->GCode));
  const auto moves = ReplayGCode(joined->GCode).moves;
  for (std::size_t k = 1; k < moves.size(); ++k) {
    const auto& a = moves[k - 1];
    const auto& b = moves[k];
    if (a.y1 != b.y0 || b.y0 != b.y1 || a.y0 != a.y1) continue;  // a row change
    // The product is negative only when the two moves head in opposite directions. A zero-length
    // move gives 0 and passes.
    const double da = a.x1 - a.x0, db = b.x1 - b.x0;
    EXPECT_FALSE(da * db < 0) << "reversal at move " << k << " X " << b.x0;
  }
}

TEST(ProcessRasterImage, ResizesToTheEngravingGrid) {
  // 10 x 5 mm at 127 DPI: pitch 0.2 mm gives 50 x 25 cells whatever the source size.
  const auto img = BitmapFromRows({"#.", ".#"});
  RasterConfig cfg = SmallConfig("threshold", 10, 5);
  cfg.DPI = 127;
  auto res = ProcessRasterImage(img, cfg);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->WidthPx, 50);
  EXPECT_EQ(res->HeightPx, 25);
  // A DPI outside 50..2000 falls back to 254: pitch 0.1 mm.
  cfg.DPI = 20;
  // An out-of-range DPI is not an error: the call succeeds, and 10 mm at 0.1 mm gives 100 columns.
  auto fallback = ProcessRasterImage(img, cfg);
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(fallback->WidthPx, 100);
}

TEST(ProcessRasterImage, Failures) {
  const auto img = BitmapFromRows({"#"});
  auto bad = ProcessRasterImage(img, SmallConfig("grayscale", 10, -1));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid dimensions: 10.00x-1.00mm");
  // 1000 DPI is within the accepted range, so no fallback applies. The pitch of 0.0254 mm would
  // need about 354,000 cells per side, and the call must fail with advice instead of building that
  // grid.
  RasterConfig big = SmallConfig("grayscale", 9000, 9000);
  big.DPI = 1000;
  auto over = ProcessRasterImage(img, big);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().message().find("lower the DPI"), std::string::npos);
}

TEST(ProcessRasterImage, AllWhiteOrTransparentBurnsNothing) {
  for (const char* mode : {"grayscale", "threshold", "dither"}) {
    // The blank character is black with alpha 0, so it would burn at full power if alpha were
    // ignored; 'h' is partly transparent white.
    for (const char* row : {"....", "    ", "hhhh"}) {
      auto res = ProcessRasterImage(BitmapFromRows({row, row}), SmallConfig(mode, 0.4, 0.2));
      ASSERT_TRUE(res.ok());
      EXPECT_EQ(res->TotalSegments, 0) << mode << " '" << row << "'";
      // M4 followed directly by M5 means no motion line was written at all, although the program
      // is still complete.
      EXPECT_NE(res->GCode.find("M4 S0\nM5\n"), std::string::npos) << res->GCode;
    }
  }
}

// Settings to power: a single power is the ceiling of the grey levels.
TEST(RasterFillPathNew, PowerFromSettings) {
  const auto img = BitmapFromRows({"#0369."});
  struct Case {
    const char* type;
    IntSettings ints;
    int wantMin, wantMax;
  };
  // Settings are percentages and S is 100 times as much. Greyscale with a single power runs from a
  // floor of 300 up to that power; a power of 2 gives S200, below the floor, so the minimum drops
  // to 200 too. Threshold has one power, so both ends are equal.
  const Case cases[] = {
      {"raster-threshold", {{"laserPower", 40}}, 4000, 4000},
      {"raster-grayscale", {{"laserPower", 40}}, 300, 4000},
      {"raster-grayscale", {{"laserPower", 2}}, 200, 200},
      {"raster-grayscale", {{"useDynamicPower", 1}, {"minLaserPower", 20}, {"maxLaserPower", 60}}, 2000, 6000},
      // The pair given the other way round is the same range, not one power for every pixel.
      {"raster-grayscale", {{"useDynamicPower", 1}, {"minLaserPower", 60}, {"maxLaserPower", 20}}, 2000, 6000},
  };
  for (const auto& c : cases) {
    StringSettings strs{{"imageProcessingType", c.type}};
    const RasterConfig cfg = RasterConfigFromSettings(c.ints, &strs, 128, 0.6, 0.1, 0, 0);
    EXPECT_EQ(cfg.MinPower * 100, c.wantMin) << c.type;
    EXPECT_EQ(cfg.MaxPower * 100, c.wantMax) << c.type;
    auto text = RasterFillPathNew(img, c.ints, &strs, 128, 0.6, 0.1, 0, 0);
    ASSERT_TRUE(text.ok());
    const auto r = ReplayGCode(*text);
    ASSERT_TRUE(r.ok) << r.error;
    // Both start outside the S range, so a program that burns nothing leaves hi at -1 and fails
    // the check below.
    int lo = 100000, hi = -1;
    for (const auto& m : r.moves) {
      if (!m.burning) continue;
      lo = std::min(lo, m.s);
      hi = std::max(hi, m.s);
    }
    // Only the top is matched exactly, because '#' is black and must reach full power. The
    // lightest grey need not land on the minimum.
    EXPECT_GE(lo, c.wantMin) << c.type;
    EXPECT_EQ(hi, c.wantMax) << c.type;
  }
}

TEST(RasterFillPathNew, ModeAndAlgorithmFromText) {
  struct Case { StringSettings strs; const char* mode; const char* algo; bool autoLevels; };
  // A rasterMode entry overrides the mode implied by the type, as in the third case, and is enough
  // without a type in the fourth. "ordered" selects dither with bayer. Algorithm names are
  // lowercased, and an unknown one falls back to floyd-steinberg. Only the plain "raster" type
  // turns AutoLevels on.
  const Case cases[] = {
      {{{"imageProcessingType", "raster"}}, "grayscale", "floyd-steinberg", true},
      {{{"imageProcessingType", "raster-dither"}, {"rasterMode", "ordered"}}, "dither", "bayer", false},
      {{{"imageProcessingType", "raster-grayscale"}, {"rasterMode", "threshold"}}, "threshold", "floyd-steinberg", false},
      {{{"rasterMode", "dither"}, {"ditherAlgorithm", "Atkinson"}}, "dither", "atkinson", false},
      {{{"imageProcessingType", "raster-detail"}, {"ditherAlgorithm", "zzz"}}, "dither", "floyd-steinberg", false},
  };
  for (const auto& c : cases) {
    const RasterConfig cfg = RasterConfigFromSettings({}, &c.strs, 128, 1, 1, 0, 0);
    EXPECT_EQ(cfg.Mode, c.mode);
    EXPECT_EQ(cfg.DitherAlgorithm, c.algo);
    EXPECT_EQ(cfg.AutoLevels, c.autoLevels);
  }
}

TEST(PhotoMode, VaryingRunWritesOneLinePerPowerStretch) {
  // Two black pixels then two mid-grey ones: one run, two burn lines ending at pixel edges.
  const auto img = BitmapFromRows({"##55"});
  RasterConfig cfg = SmallConfig("grayscale", 0.4, 0.1);
  cfg.OverscanMM = 0;
  cfg.MinPower = 0;
  auto res = ProcessRasterImage(img, cfg);
  ASSERT_TRUE(res.ok());
  const auto r = ReplayGCode(res->GCode);
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::pair<double, int>> burns;
  for (const auto& m : r.moves) {
    if (m.burning) burns.push_back({m.x1, m.s});
  }
  // The count must be asserted before the entries are indexed. Each burn's end is checked at a
  // cell edge: two cells reach 0.2, four reach 0.4.
  ASSERT_EQ(burns.size(), 2u) << res->GCode;
  EXPECT_DOUBLE_EQ(burns[0].first, 0.2);
  EXPECT_EQ(burns[0].second, 10000);
  EXPECT_DOUBLE_EQ(burns[1].first, 0.4);
  // The grey '5' is level 140, so its power must be below that of black; the exact S is left open
  // here.
  EXPECT_LT(burns[1].second, 10000);
}

}  // namespace
}  // namespace quorvel::gcode
