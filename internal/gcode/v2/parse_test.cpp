#include "internal/gcode/v2/parse.h"

#include <gtest/gtest.h>

#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/testing/segments.h"

namespace quorvel::gcode::v2 {
namespace {

using testutil::Burn;
using testutil::Move;

TEST(ParseProgramSegments, RasterVocabulary) {
  const auto segs = parseProgramSegments(
      "; header\nG21\nM3 S5000\nG1 X10 Y0 F1500.6\nG1 X10 Y0\nM5\nG0 X0 Y0 ; back\n"
      "(note)\nM3\nG1 X1 Y1\nM4 S200\nG1 X2 S0\nG01 Y3 S700\nG2 X9 Y9 I1 J0\nG1 X2.5\n");
  ASSERT_EQ(segs.size(), 6u);
  EXPECT_EQ(segs[0], (Segment{"engrave", "", "", 0, 0, 10, 0, 0, 0, {true, 5000, 1501}}));
  EXPECT_EQ(segs[1], (Segment{"travel", "", "", 10, 0, 0, 0, 0, 0, {false, 0, 1501}}));
  // M3 without S after M5 stays off: the power was reset.
  EXPECT_EQ(segs[2].Kind, "travel");
  // S0 on a move switches off for that move.
  EXPECT_EQ(segs[3], (Segment{"travel", "", "", 1, 1, 2, 1, 0, 0, {false, 0, 1501}}));
  EXPECT_EQ(segs[4], (Segment{"engrave", "", "", 2, 1, 2, 3, 0, 0, {true, 700, 1501}}));
  // Arc lines are not interpreted: the next move starts where the last straight one ended.
  EXPECT_EQ(segs[5].StartX, 2);
  EXPECT_EQ(segs[5].StartY, 3);
  EXPECT_EQ(segs[5].EndX, 2.5);
}

// The engine's own output reads back into the same burns and travels.
TEST(ParseProgramSegments, ParseBackOfEmittedPrograms) {
  const std::vector<Segment> segs{Burn(1, 1, 5, 1, 4000, 2000), Burn(5, 1, 5, 4.5, 9000, 2000),
                                  Move(5, 4.5, 8, 8), Burn(8, 8, 12.125, 8, 9000, 3000)};
  for (const char* dialect : {"grbl", "smoothie", "marlin", "generic"}) {
    SCOPED_TRACE(dialect);
    const DialectPolicy policy = policyForDialect(dialect);
    const auto text = emitSegmentsProgram(segs, {}, policy);
    ASSERT_TRUE(text.ok());
    std::vector<Segment> burns;
    for (const Segment& s : parseProgramSegments(*text)) {
      if (s.Kind == "engrave") burns.push_back(s);
    }
    ASSERT_EQ(burns.size(), 3u);
    const std::size_t idx[] = {0, 1, 3};
    for (std::size_t i = 0; i < 3; ++i) {
      const Segment& want = segs[idx[i]];
      EXPECT_EQ(burns[i].StartX, want.StartX);
      EXPECT_EQ(burns[i].StartY, want.StartY);
      EXPECT_EQ(burns[i].EndX, want.EndX);
      EXPECT_EQ(burns[i].EndY, want.EndY);
      EXPECT_EQ(burns[i].Laser.FeedRate, want.Laser.FeedRate);
      EXPECT_DOUBLE_EQ(burns[i].Laser.PowerS,
                       std::stod(*formatSValue(policy.SDecimals,
                                               *scalePowerToOutput(want.Laser.PowerS, policy))));
    }
  }
}

}  // namespace
}  // namespace quorvel::gcode::v2
