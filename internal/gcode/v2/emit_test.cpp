/*
 * Checks the emitter from its small parts upwards: dialect names, number and power formatting,
 * whole programs made from segment lists, and last EmitProgram over images and the combined job.
 * The table and scan-line tests also replay the text, so a line that reads plausibly but burns in
 * the wrong place still fails. Segment power runs from 0 to 10000 and is scaled to the dialect's S
 * range: 0 to 1000 for grbl and generic, 0 to 255 for marlin, 0 to 1 for smoothie. The
 * controllerMaxS setting replaces the marlin and generic range but leaves smoothie's alone.
 */
#include "internal/gcode/v2/emit.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/testing/replay.h"
#include "internal/gcode/v2/testing/segments.h"

namespace quorvel::gcode::v2 {
namespace {

using testutil::Lines;

using testutil::Arc;
using testutil::Burn;
using testutil::Move;

// Case and outer white space do not matter, and an empty name means grbl. An unknown name gives an
// empty string instead, which keeps "not recognised" apart from "not given". White space inside
// the name is not forgiven, so "grbl 1.1" is unknown while "grbl_1_1" is not.
TEST(Dialect, Normalize) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "grbl"},           {" GRBL ", "grbl"},       {"grbl11", "grbl"},
      {"Grbl-1.1", "grbl"},   {"grbl_1_1", "grbl"},     {"Smoothieware", "smoothie"},
      {"smoothie", "smoothie"}, {"MARLIN\t", "marlin"}, {"generic", "generic"},
      {"ruida", ""},          {"grbl 1.1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeDialect(c.in), c.want) << c.in;
}

// No map, an empty map and a map that names no dialect at all end at grbl. With several keys set,
// controllerDialect is asked before dialect.
TEST(Dialect, ResolveOrder) {
  EXPECT_EQ(resolveDialect(nullptr), "grbl");
  EXPECT_EQ(resolveDialect(StringSettingsMap{}), "grbl");
  EXPECT_EQ(resolveDialect(StringSettingsMap{{"controllerDialect", "marlin"}, {"dialect", "generic"}}),
            "marlin");
  // An empty controllerDialect already means grbl: the other keys are not consulted.
  EXPECT_EQ(resolveDialect(StringSettingsMap{{"controllerDialect", ""}, {"dialect", "generic"}}),
            "grbl");
  // Unrecognised values are passed over, not treated as an answer: "bogus" and "x" both fall
  // through until firmwareDialect gives a known name.
  EXPECT_EQ(resolveDialect(StringSettingsMap{{"controllerDialect", "bogus"}, {"dialect", "x"},
                                             {"firmwareDialect", "smoothieware"}}),
            "smoothie");
  EXPECT_EQ(policyForDialect("ruida").Dialect, "grbl");
}

// Coordinates are rounded to four decimals and lose their trailing zeros, so 123.00004 becomes
// "123" and 1e-5 becomes "0". A half in the fifth decimal goes up: 0.00005 is written as 0.0001.
TEST(Dialect, NumberFormats) {
  const struct {
    double v;
    const char* want;
  } coords[] = {{10, "10"}, {12.5, "12.5"}, {0.12345, "0.1235"}, {-3.25, "-3.25"},
                {0, "0"},   {1e-5, "0"},   {123.00004, "123"}, {0.00005, "0.0001"}};
  for (const auto& c : coords) EXPECT_EQ(*formatCoord(c.v), c.want) << c.v;
  EXPECT_EQ(*formatSValue(0, 165.75), "166");
  EXPECT_EQ(*formatSValue(0, 127.5), "128");
  // This value tells the two rounding rules apart: rounding halves to even would give 2. The 127.5
  // above gives 128 under either rule.
  EXPECT_EQ(*formatSValue(0, 2.5), "3");
  // With four decimals asked for, S keeps its trailing zeros, unlike a coordinate.
  EXPECT_EQ(*formatSValue(4, 0.65), "0.6500");
  EXPECT_FALSE(formatCoord(std::numeric_limits<double>::quiet_NaN()).ok());
  EXPECT_FALSE(formatSValue(0, std::numeric_limits<double>::infinity()).ok());
}

// Scaling clamps but does not round: 6500 of 10000 on marlin is 0.65 * 255 = 165.75, and turning
// that into 166 is left to formatSValue. Power above 10000 gives the full range and negative power
// gives 0, but NaN is an error and not a clamped value.
TEST(Dialect, PowerScaling) {
  const struct {
    const char* dialect;
    double p;
    double want;
  } cases[] = {
      {"grbl", 6500, 650}, {"smoothie", 6500, 0.65}, {"marlin", 6500, 165.75},
      {"generic", 6500, 650}, {"grbl", 12000, 1000}, {"marlin", -5, 0}, {"generic", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(*scalePowerToOutput(c.p, policyForDialect(c.dialect)), c.want)
        << c.dialect << " " << c.p;
  }
  EXPECT_FALSE(scalePowerToOutput(std::numeric_limits<double>::quiet_NaN(),
                                  policyForDialect("grbl")).ok());
}

// One table of dialect x feature: laser-on command, M4, arcs, power on motion lines, S scaling
// and decimals, feeds. Every program starts with a travel (the head may be anywhere) and every
// travel runs with the laser off.
TEST(EmitSegments, DialectFeatureTable) {
  // These are the same feeds the emitter uses when none are set, so the cases with empty settings
  // expect the same F5000 and F12000.
  const IntSettingsMap feeds{{"cutFeedRate", 5000}, {"rapidFeedRate", 12000}};
  const std::vector<Segment> oneBurn{Burn(0, 0, 10, 0, 10000)};
  const std::vector<Segment> partPower{Burn(0, 0, 10, 0, 6500)};
  const std::vector<Segment> arc{Arc(0, 0, 10, 0, 5, 0, true, 10000)};
  // The centre lies 1e-10 from the start, which would be written as I0 J0. An arc without offsets
  // cannot be run, so a straight line is expected even in a dialect that has arcs.
  const std::vector<Segment> tinyArc{Arc(0, 0, 10, 0, 1e-10, 0, false, 10000)};
  // Three burns that touch, with a power change before the third, then a hole from X4 to X6 that
  // no Move covers. The emitter has to notice the hole and put a laser-off travel there itself.
  const std::vector<Segment> gap{Burn(1, 1, 2, 1, 5000, 1500), Burn(2, 1, 3, 1, 5000, 1500),
                                 Burn(3, 1, 4, 1, 7500, 1500), Burn(6, 1, 7.25, 1, 7500, 1500)};
  const std::vector<Segment> withTravel{Burn(1, 0, 2, 0, 10000), Move(2, 0, 5, 5),
                                        Burn(5, 5, 5, 6, 10000)};
  struct Case {
    const char* name;
    const char* dialect;
    std::vector<Segment> segs;
    IntSettingsMap ints;
    std::string want;
  };
  // In grbl one M4 covers the job and power rides on the motion lines as S, with S0 on travels.
  // The other dialects write M3 S before a burn and M5 before the next travel. A word whose value
  // is unchanged is left out, so a burn along Y0 reads "G1 F5000 X10", though an arc names both X
  // and Y. When no power survives rounding, neither M4 nor M3 appears and the segment runs at the
  // travel feed.
  const Case cases[] = {
      {"grbl one burn", "grbl", oneBurn, feeds,
       Lines({"G21", "G90", "M5", "M4", "G1 F12000 X0 Y0 S0", "G1 F5000 X10 S1000", "M5",
              "G1 F12000 X0 Y0"})},
      {"smoothie one burn", "smoothie", oneBurn, feeds,
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "M3 S1.0000", "G1 F5000 X10", "M5",
              "G1 F12000 X0 Y0"})},
      {"marlin one burn", "marlin", oneBurn, feeds,
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "M3 S255", "G1 F5000 X10", "M5",
              "G1 F12000 X0 Y0"})},
      {"generic one burn", "generic", oneBurn, feeds,
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "M3 S1000", "G1 F5000 X10", "M5",
              "G1 F12000 X0 Y0"})},
      {"grbl part power", "grbl", partPower, {},
       Lines({"G21", "G90", "M5", "M4", "G1 F12000 X0 Y0 S0", "G1 F5000 X10 S650", "M5", "G1 F12000 X0 Y0"})},
      {"smoothie part power", "smoothie", partPower, {},
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "M3 S0.6500", "G1 F5000 X10", "M5",
              "G1 F12000 X0 Y0"})},
      {"marlin part power rounds half up", "marlin", partPower, {},
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "M3 S166", "G1 F5000 X10", "M5",
              "G1 F12000 X0 Y0"})},
      {"generic part power", "generic", partPower, {},
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "M3 S650", "G1 F5000 X10", "M5",
              "G1 F12000 X0 Y0"})},
      {"grbl arc", "grbl", arc, {},
       Lines({"G21", "G90", "M5", "M4", "G1 F12000 X0 Y0 S0", "G2 F5000 X10 Y0 I5 J0 S1000",
              "M5", "G1 F12000 X0 Y0"})},
      {"smoothie arc", "smoothie", arc, {},
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "M3 S1.0000",
              "G2 F5000 X10 Y0 I5 J0", "M5", "G1 F12000 X0 Y0"})},
      {"marlin arc is a line", "marlin", arc, {},
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "M3 S255", "G1 F5000 X10", "M5",
              "G1 F12000 X0 Y0"})},
      {"generic arc is a line", "generic", arc, {},
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "M3 S1000", "G1 F5000 X10", "M5",
              "G1 F12000 X0 Y0"})},
      {"grbl arc without offsets is a line", "grbl", tinyArc, {},
       Lines({"G21", "G90", "M5", "M4", "G1 F12000 X0 Y0 S0", "G1 F5000 X10 S1000", "M5",
              "G1 F12000 X0 Y0"})},
      {"grbl controller S max", "grbl", {Burn(0, 0, 10, 0, 5000)}, {{"controllerMaxS", 1000}},
       Lines({"G21", "G90", "M5", "M4", "G1 F12000 X0 Y0 S0", "G1 F5000 X10 S500", "M5", "G1 F12000 X0 Y0"})},
      {"marlin controller S max", "marlin", {Burn(0, 0, 10, 0, 5000)}, {{"controllerMaxS", 1000}},
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "M3 S500", "G1 F5000 X10", "M5",
              "G1 F12000 X0 Y0"})},
      {"smoothie keeps S a fraction whatever S max it is given", "smoothie", partPower, {{"controllerMaxS", 1000}},
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "M3 S0.6500", "G1 F5000 X10", "M5",
              "G1 F12000 X0 Y0"})},
      {"generic controller S max", "generic", partPower, {{"controllerMaxS", 255}},
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "M3 S166", "G1 F5000 X10", "M5",
              "G1 F12000 X0 Y0"})},
      {"grbl overpower clamps", "grbl", {Burn(0, 0, 10, 0, 12000)}, {},
       Lines({"G21", "G90", "M5", "M4", "G1 F12000 X0 Y0 S0", "G1 F5000 X10 S1000", "M5",
              "G1 F12000 X0 Y0"})},
      {"smoothie power changes and gaps", "smoothie", gap, {{"rapidFeedRate", 9000}},
       Lines({"G21", "G90", "G94", "M5", "G1 F9000 X1 Y1", "M3 S0.5000", "G1 F1500 X2", "G1 X3",
              "M3 S0.7500", "G1 X4", "M5", "G1 F9000 X6", "M3 S0.7500", "G1 F1500 X7.25", "M5",
              "G1 F9000 X0 Y0"})},
      {"grbl power changes and gaps", "grbl", gap, {{"rapidFeedRate", 9000}},
       Lines({"G21", "G90", "M5", "M4", "G1 F9000 X1 Y1 S0", "G1 F1500 X2 S500", "G1 X3", "G1 X4 S750",
              "G1 F9000 X6 S0", "G1 F1500 X7.25 S750", "M5", "G1 F9000 X0 Y0"})},
      {"marlin travel segment", "marlin", withTravel, {},
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X1 Y0", "M3 S255", "G1 F5000 X2", "M5",
              "G1 F12000 X5 Y5", "M3 S255", "G1 F5000 Y6", "M5", "G1 F12000 X0 Y0"})},
      {"grbl travel segment", "grbl", withTravel, {},
       Lines({"G21", "G90", "M5", "M4", "G1 F12000 X1 Y0 S0", "G1 F5000 X2 S1000", "G1 F12000 X5 Y5 S0",
              "G1 F5000 Y6 S1000", "M5", "G1 F12000 X0 Y0"})},
      {"grbl zero-length only", "grbl", {Burn(3, 3, 3, 3, 10000)}, {},
       Lines({"G21", "G90", "M5"})},
      {"marlin power that writes as zero stays off", "marlin", {Burn(0, 0, 10, 0, 1)}, {},
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "G1 X10", "G1 X0 Y0"})},
      {"grbl power that writes as zero", "grbl", {Burn(0, 0, 10, 0, 0.4)}, {},
       Lines({"G21", "G90", "M5", "G1 F12000 X0 Y0 S0", "G1 X10", "G1 X0 Y0"})},
      {"generic travels only", "generic", {Move(0, 0, 5, 0)}, {},
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "G1 X5", "G1 X0 Y0"})},
      {"grbl air assist around the moves", "grbl", oneBurn, {{"airAssist", 1}},
       Lines({"G21", "G90", "M5", "M8", "M4", "G1 F12000 X0 Y0 S0", "G1 F5000 X10 S1000", "M5",
              "G1 F12000 X0 Y0", "M9"})},
      {"marlin air assist", "marlin", oneBurn, {{"airAssist", 1}},
       Lines({"G21", "G90", "G94", "M5", "M8", "G1 F12000 X0 Y0", "M3 S255", "G1 F5000 X10", "M5",
              "G1 F12000 X0 Y0", "M9"})},
      {"air assist only when exactly 1", "generic", {Move(0, 0, 5, 0)}, {{"airAssist", 2}},
       Lines({"G21", "G90", "G94", "M5", "G1 F12000 X0 Y0", "G1 X5", "G1 X0 Y0"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntSettingsMap ints = c.ints;
    const DialectPolicy policy = policyForProgram({{"controllerDialect", c.dialect}}, ints);
    const auto text = emitSegmentsProgram(c.segs, ints, policy);
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(*text, c.want);
    // The exact text above pins the format; this replays the program and compares its burns with
    // the segments, so a mistake made both in the table and in the emitter does not pass.
    for (const std::string& fault : testutil::CheckBurnsMatchSegments(*text, c.segs, policy)) {
      ADD_FAILURE() << fault;
    }
  }
}

// Scan lines as the raster engine makes them (run-in, burns whose power changes in stretches,
// run-out, rows alternating): a line names only the words whose value changed since the line
// before, and the replayed moves are the segments' own in every dialect.
TEST(EmitSegments, ScanLinesWriteOnlyTheWordsThatChange) {
  std::vector<Segment> rows;
  const int kRows = 6;
  for (int r = 0; r < kRows; ++r) {
    const double y = 2 - r * 0.1;
    const bool ltr = r % 2 == 0;
    // Odd rows run right to left by mirroring x about 5: x(0) is 0 in an even row and 10 in an odd
    // one, and x(8) is 8 or 2.
    const auto x = [&](double v) { return ltr ? v : 10 - v; };
    // Joins the end of the last row to the start of this one, for example (8, 2) to (10, 1.9), so
    // the list has no holes and the emitter adds no travels between rows.
    if (!rows.empty()) rows.push_back(Move(rows.back().EndX, rows.back().EndY, x(0), y));
    rows.push_back(Move(x(0), y, x(1), y, 5000));
    // Three power stretches over six burns. The steps inside a stretch repeat the power, which is
    // where a needless S word would show up.
    const double powers[] = {4000, 4000, 4000, 6500, 6500, 2000};
    for (int k = 0; k < 6; ++k) rows.push_back(Burn(x(1 + k), y, x(2 + k), y, powers[k], 5000));
    rows.push_back(Move(x(7), y, x(8), y, 5000));
  }
  for (const char* dialect : {"grbl", "marlin", "smoothie", "generic"}) {
    SCOPED_TRACE(dialect);
    const DialectPolicy policy = policyForProgram({{"controllerDialect", dialect}}, {});
    const auto text = emitSegmentsProgram(rows, {}, policy);
    ASSERT_TRUE(text.ok()) << text.error().message();
    for (const std::string& fault : testutil::CheckBurnsMatchSegments(*text, rows, policy)) ADD_FAILURE() << fault;
    const testutil::Replay replay = testutil::ReplayLaser(*text);
    // The rows hold 6 * 8 moves and 5 joins, 53 in all, so the replay must hold 55. The assertion
    // also guards the indexing by i + 1 below.
    ASSERT_EQ(replay.Moves.size(), rows.size() + 2);  // from the origin, the rows, the way home
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const testutil::ReplayMove& m = replay.Moves[i + 1];
      // The text carries four decimals, yet 1e-9 is a fair tolerance because the coordinates here
      // are multiples of 0.1 and lose nothing when written.
      EXPECT_NEAR(m.StartX, rows[i].StartX, 1e-9) << i;
      EXPECT_NEAR(m.StartY, rows[i].StartY, 1e-9) << i;
      EXPECT_NEAR(m.EndX, rows[i].EndX, 1e-9) << i;
      EXPECT_NEAR(m.EndY, rows[i].EndY, 1e-9) << i;
      EXPECT_EQ(m.Burn, IsBurning(rows[i])) << i;
    }
    // Y is named where a row starts and on the way home; S (on motion lines) where it changes.
    int withY = 0, repeatedS = 0;
    std::string lastS;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      // Power on an M3 line is not a motion word and is left out of the count. M5 forgets the last
      // S, since the first S after the laser was switched off is not a repeat.
      if (!line.starts_with("G1")) {
        if (line == "M5") lastS.clear();
        continue;
      }
      withY += line.find(" Y") != std::string_view::npos;
      // Taking everything from " S" to the end of the line works because S is the last word on an
      // emitted motion line.
      if (const std::size_t at = line.find(" S"); at != std::string_view::npos) {
        const std::string sWord = line.substr(at);
        repeatedS += sWord == lastS;
        lastS = sWord;
      }
    }
    // Y appears in the travel to the first row, in the five joins and on the way home: 7 for six
    // rows.
    EXPECT_EQ(withY, kRows + 1) << *text;
    EXPECT_EQ(repeatedS, 0) << *text;
  }
}

// A locale with a decimal comma must not reach the program, where 0.5 written as "0,5" would no
// longer be one number.
TEST(EmitSegments, CommaDecimalLocale) {
  // Copied into a string because the text setlocale returns may be overwritten by the next call to
  // it.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  const auto text = emitSegmentsProgram({Burn(0.5, 1.25, 2.75, 1.25, 6500)}, {},
                                        policyForDialect("smoothie"));
  // Restored before the assertions: a failing ASSERT returns at once and would leave the comma
  // locale set for the tests that follow.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("G1 F12000 X0.5 Y1.25\nM3 S0.6500\nG1 F5000 X2.75\n"),
            std::string::npos)
      << *text;
}

TEST(EmitSegments, EmptyAndNonFinite) {
  const DialectPolicy grbl = policyForDialect("grbl");
  // No segments give no text at all, not even the G21 and G90 lines that a list of zero-length
  // segments still gets.
  EXPECT_EQ(*emitSegmentsProgram({}, {}, grbl), "");
  std::vector<Segment> bad{Burn(0, 0, 1, 0, 100),
                          Burn(1, 0, std::numeric_limits<double>::infinity(), 0, 100)};
  // The message counts segments from 1, so the bad entry at index 1 is segment 2.
  EXPECT_EQ(emitSegmentsProgram(bad, {}, grbl).error().message(),
            "emit: segment 2 holds a non-finite number");
  bad = {Burn(0, 0, 1, 0, std::numeric_limits<double>::quiet_NaN())};
  EXPECT_FALSE(emitSegmentsProgram(bad, {}, grbl).ok());
}

// Builds a program whose one image and whose combined job hold the same segments. The list is
// copied into the image first and moved into the program afterwards, so that order matters.
// CombinedGCode stays empty, and a test that needs raw text for the whole job sets it itself.
Program OneImageProgram(std::vector<Segment> segs, std::string raw, const char* dialect) {
  Program p;
  ProgramImage img;
  img.SourceIndex = 7;
  img.Segments = segs;
  img.RawGCode = std::move(raw);
  p.Images.push_back(img);
  p.Segments = std::move(segs);
  p.StringSettings = {{"controllerDialect", dialect}};
  return p;
}

// The two errors differ: a program without images is refused outright, while an image with no
// segments and nothing but white space as raw text counts as present but yields no program.
TEST(EmitProgram, ErrorsAndRoads) {
  EXPECT_EQ(EmitProgram(Program{}).error().message(), "program has no images");
  EXPECT_EQ(EmitProgram(OneImageProgram({}, " \n ", "grbl")).error().message(),
            "no valid image programs were emitted");

  // Segments win over raw text; the combined text is emitted independently.
  const auto seg = EmitProgram(OneImageProgram({Burn(0, 0, 10, 0, 10000)}, "M3 S1\n", "marlin"));
  ASSERT_TRUE(seg.ok());
  ASSERT_EQ(seg->Images.size(), 1u);
  EXPECT_EQ(seg->Images[0].SourceIndex, 7);
  EXPECT_EQ(seg->Images[0].GCode, seg->CombinedGCode);
  // S255 is the segment's full power on marlin. The raw text's S1 would show here if it had been
  // used instead.
  EXPECT_NE(seg->CombinedGCode.find("M3 S255\n"), std::string::npos);

  // A combined list that differs from the object's, even only by the sign of a zero, is
  // written from its own segments.
  const DialectPolicy grbl = policyForDialect("grbl");
  // The lists differ from the image's by a longer burn, by a negative zero and by an extra
  // segment. Reusing the image's text for any of them would put the wrong program, or one not made
  // from its own list, into the combined output.
  for (const std::vector<Segment>& combined :
       {std::vector<Segment>{Burn(0, 0, 20, 0, 100)}, std::vector<Segment>{Burn(0, 0, 10, -0.0, 100)},
        std::vector<Segment>{Burn(0, 0, 10, 0, 100), Burn(10, 0, 10, 5, 100)}}) {
    Program p = OneImageProgram({Burn(0, 0, 10, 0, 100)}, "", "grbl");
    p.Segments = combined;
    const auto out = EmitProgram(p);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->Images[0].GCode, *emitSegmentsProgram({Burn(0, 0, 10, 0, 100)}, {}, grbl));
    EXPECT_EQ(out->CombinedGCode, *emitSegmentsProgram(combined, {}, grbl));
  }

  // Raw text alone goes through the modal rewriter, per object and for the job.
  Program raw = OneImageProgram({}, "M3 S5000\nG1 X10 Y0 F1200\nM5\n", "marlin");
  raw.CombinedGCode = raw.Images[0].RawGCode;
  const auto modal = EmitProgram(raw);
  ASSERT_TRUE(modal.ok());
  // Raw power is on the 0 to 10000 scale too: 5000 becomes 127.5 on marlin and is written as S128.
  // The rewriter adds the opening lines and puts F before the coordinates.
  const std::string want =
      Lines({"G21", "G90", "G94", "M5", "M3 S128", "G1 F1200 X10 Y0", "M5"});
  EXPECT_EQ(modal->Images[0].GCode, want);
  EXPECT_EQ(modal->CombinedGCode, want);

  // All-zero-length segments still count as emitted.
  const auto zero = EmitProgram(OneImageProgram({Burn(1, 1, 1, 1, 100)}, "", "grbl"));
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->Images[0].GCode, Lines({"G21", "G90", "M5"}));

  Program nan = OneImageProgram({Burn(0, 0, std::numeric_limits<double>::quiet_NaN(), 0, 1)}, "",
                                "grbl");
  // The 7 is the image's SourceIndex, not its place in the list. The combined list holds the same
  // NaN, but the error that comes out is the one that names the image.
  EXPECT_EQ(EmitProgram(nan).error().message(),
            "emit: image 7: segment 1 holds a non-finite number");
}

}  // namespace
}  // namespace quorvel::gcode::v2
