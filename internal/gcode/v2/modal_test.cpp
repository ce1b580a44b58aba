/*
 * Checks the rewriter by comparing whole output programs, so a missing, extra or reordered line
 * fails a case, and checks the line parsers directly. One raster program is run through four
 * dialects to show where they differ; short programs then isolate single rules. Each expected
 * program starts with G21, G90, G94 and M5, whatever the input holds.
 */
#include "internal/gcode/v2/modal.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/gcode/v2/testing/segments.h"

namespace quorvel::gcode::v2 {
namespace {

using testutil::Lines;

// The raster engine's text rewritten for each dialect.
TEST(ModalizeProgram, RasterTextPerDialect) {
  // The second "G1 X10 Y0" should vanish as a move to the same place. S0 should become an M5 ahead
  // of its move, and the last F12000 should not be repeated, being the feed already in force.
  const std::string raster = Lines({
      "; raster", "G21", "G90", "G21", "M4 S5000", "G1 X10 Y0 F1200", "G1 X10 Y0",
      "G1 X12 Y0 S0", "G0 X0 Y1 F12000", "G1 X5 Y1 S3000", "M5", "G1 X0 Y0 F12000",
  });
  // Input power 5000 is written as S500, S0.5000 or S128 depending on the dialect. After the S0
  // the laser restarts with the dialect's own word, M4 for grbl and M3 for the rest. Only grbl
  // turns the G0 that carries a feed into G1. No second M5 ends the programs, because the laser is
  // already off by then.
  const struct {
    const char* dialect;
    std::string want;
  } cases[] = {
      {"grbl", Lines({"G21", "G90", "G94", "M5", "; raster", "M4 S500", "G1 F1200 X10 Y0", "M5",
                      "G1 X12 Y0", "G1 F12000 X0 Y1", "M4 S300", "G1 X5 Y1", "M5", "G1 X0 Y0"})},
      {"smoothie",
       Lines({"G21", "G90", "G94", "M5", "; raster", "M3 S0.5000", "G1 F1200 X10 Y0", "M5",
              "G1 X12 Y0", "G0 F12000 X0 Y1", "M3 S0.3000", "G1 X5 Y1", "M5", "G1 X0 Y0"})},
      {"marlin", Lines({"G21", "G90", "G94", "M5", "; raster", "M3 S128", "G1 F1200 X10 Y0", "M5",
                        "G1 X12 Y0", "G0 F12000 X0 Y1", "M3 S77", "G1 X5 Y1", "M5", "G1 X0 Y0"})},
      {"generic", Lines({"G21", "G90", "G94", "M5", "; raster", "M3 S500", "G1 F1200 X10 Y0",
                         "M5", "G1 X12 Y0", "G0 F12000 X0 Y1", "M3 S300", "G1 X5 Y1", "M5",
                         "G1 X0 Y0"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modalizeProgram(raster, policyForDialect(c.dialect)), c.want) << c.dialect;
  }
}

TEST(ModalizeProgram, LineRules) {
  // The rows hold references to these two policies, so both are named locals that live until the
  // loop is done.
  const DialectPolicy grbl = policyForDialect("grbl");
  const DialectPolicy marlin = policyForDialect("marlin");
  // In the feed row, 99.5 rounds to 100 and 99.4 to 99; the following "G1 F99.4" is therefore
  // silent, while "G1 F50" is written without a move. In the row for power written as zero, S10 is
  // above zero on input but too small for marlin's scale, so M5 is expected before X2.
  const struct {
    const char* name;
    const DialectPolicy& policy;
    std::string in;
    std::string want;
  } cases[] = {
      {"repeated set-up and identical move", marlin,
       Lines({"G21", "G90", "G21", "M3 S5000", "G1 X10 Y0 F1200", "G1 X10 Y0", "M5"}),
       Lines({"G21", "G90", "G94", "M5", "M3 S128", "G1 F1200 X10 Y0", "M5"})},
      {"M3 without S at same power writes nothing", marlin,
       Lines({"M3 S5000", "M3", "G1 X1"}),
       Lines({"G21", "G90", "G94", "M5", "M3 S128", "G1 X1", "M5"})},
      {"M4 without S repeats current power", grbl, Lines({"M3 S5000", "M4", "G1 X1"}),
       Lines({"G21", "G90", "G94", "M5", "M3 S500", "M4 S500", "G1 X1", "M5"})},
      {"M4 without S while off stays off", grbl, Lines({"M4", "G1 X1"}),
       Lines({"G21", "G90", "G94", "M5", "G1 X1"})},
      {"extra axis kept, bare Z dropped", grbl, Lines({"G1 X1 Y2 Z3", "G1 Z3"}),
       Lines({"G21", "G90", "G94", "M5", "G1 X1 Y2 Z3"})},
      {"bad number written unchanged", grbl, Lines({"G1 Xabc  ; note"}),
       Lines({"G21", "G90", "G94", "M5", "G1 Xabc"})},
      {"comments", grbl, Lines({"(whole line)", "G4 P1 ; dwell"}),
       Lines({"G21", "G90", "G94", "M5", "(whole line)", "G4 P1"})},
      {"feed rounding and feed-only line", grbl, Lines({"G1 X1 F99.5", "G1 X2 F99.4", "G1 F99.4", "G1 F50"}),
       Lines({"G21", "G90", "G94", "M5", "G1 F100 X1", "G1 F99 X2", "G1 F50"})},
      {"G0 with F on grbl becomes G1; without F stays", grbl, Lines({"G00 X1 F3000", "G0 X2"}),
       Lines({"G21", "G90", "G94", "M5", "G1 F3000 X1", "G0 X2"})},
      {"power that writes as zero switches off", marlin, Lines({"M3 S5000", "G1 X1", "G1 X2 S10"}),
       Lines({"G21", "G90", "G94", "M5", "M3 S128", "G1 X1", "M5", "G1 X2"})},
      {"blank input", marlin, "", Lines({"G21", "G90", "G94", "M5"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modalizeProgram(c.in, c.policy), c.want) << c.name;
  }
}

TEST(LineParsers, Words) {
  EXPECT_EQ(splitInlineComment("G1 X1 ; go  "), (std::pair<std::string, std::string>{"G1 X1", "; go"}));
  EXPECT_EQ(splitInlineComment("G1 X1"), (std::pair<std::string, std::string>{"G1 X1", ""}));
  // "Sx" is passed over, lower case matches, and the later S7 is not reached.
  EXPECT_EQ(parseFloatParam({"M3", "Sx", "s250.5", "S7"}, 'S'), 250.5);
  EXPECT_EQ(parseFloatParam({"M3", "S"}, 'S'), std::nullopt);
  // "nan" must not count as a number, or it would reach the power rules.
  EXPECT_EQ(parseFloatParam({"M3", "Snan"}, 'S'), std::nullopt);
  EXPECT_EQ(canonicalMotionCmd(" g01 "), "G1");
  EXPECT_EQ(canonicalMotionCmd("G00"), "G0");
  EXPECT_EQ(canonicalMotionCmd("g2"), "G2");

  // Mixed case and a fraction in one line: the command is upper-cased, the X text keeps its
  // trailing zero, and 1500.6 rounds to 1501.
  const auto m = parseMotionLine({"g1", "x1.50", "Y-2", "F1500.6", "S10", "Z3", "A1"});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Command, "G1");
  EXPECT_EQ(m->XText, "1.50");
  EXPECT_EQ(m->X, 1.5);
  EXPECT_EQ(m->Y, -2);
  EXPECT_EQ(m->F, 1501);
  EXPECT_EQ(m->S, 10);
  EXPECT_EQ(m->Other, (std::vector<std::string>{"Z3", "A1"}));
  // A letter without digits and an infinite feed each reject the whole line.
  EXPECT_FALSE(parseMotionLine({"G1", "X"}).has_value());
  EXPECT_FALSE(parseMotionLine({"G1", "Finf"}).has_value());
}

}  // namespace
}  // namespace quorvel::gcode::v2
