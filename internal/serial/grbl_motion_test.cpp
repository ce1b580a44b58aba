#include "internal/serial/testing/grbl_motion.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::serial::testing {
namespace {

std::map<std::string, std::string> Settings(bool laserMode) {
  return {{"11", "0.010"}, {"12", "0.002"}, {"110", "6000"}, {"111", "6000"},
          {"120", "100"},  {"121", "100"},  {"32", laserMode ? "1" : "0"}};
}

// 10 mm at 10 mm/s with 100 mm/s²: 0.1 s up over 0.5 mm, 0.9 s cruising, 0.1 s down.
TEST(GrblMotion, TrapezoidsJunctionsAndStops) {
  struct Case {
    const char* name;
    const char* program;
    bool laserMode;
    double seconds;
    int stops;
  };
  const Case cases[] = {
      {"one move", "G1 F600 X10\n", true, 1.1, 0},
      {"straight on through a junction", "G1 F600 X5\nG1 X10\n", true, 1.1, 0},
      {"a reversal stops dead", "G1 F600 X10\nG1 X0\n", true, 2.2, 0},
      {"power on the fly in laser mode", "M4 S0\nG1 F600 X5 S500\nG1 X10 S200\n", true, 1.1, 0},
      {"power waits for the planner otherwise", "M4 S0\nG1 F600 X5 S500\nG1 X10 S200\n", false, 1.2, 1},
      {"a switch of the laser stops in laser mode too", "G1 F600 X5\nM3 S100\nG1 X10\nM5\n", true, 1.2, 1},
      {"a dwell stops and waits", "G1 F600 X5\nG4 P0.5\nG1 X10\n", true, 1.7, 1},
      {"a rapid runs at the axes' rate", "G0 X200\n", true, 3.0, 0},  // 100 mm/s: 1 s up, 1 s cruising, 1 s down
  };
  for (const Case& c : cases) {
    const GrblMotionResult r = GrblMotionTime(c.program, Settings(c.laserMode));
    EXPECT_NEAR(r.seconds, c.seconds, 1e-9) << c.name;
    EXPECT_EQ(r.stops, c.stops) << c.name;
  }
}

// A right angle passes at the junction deviation's speed; an arc is cut into chords; short
// blocks are slowed by what the 15-block buffer can see ahead.
TEST(GrblMotion, CornersArcsAndLookAhead) {
  const auto s = Settings(true);
  const double square = GrblMotionTime("G1 F600 X10\nG1 Y10\n", s).seconds;
  EXPECT_GT(square, 2.0);  // faster than two stops: the corner keeps some speed
  EXPECT_LT(square, 2.2);
  const GrblMotionResult arc = GrblMotionTime("G1 F600 X10\nG3 X0 Y0 I-5 J0\n", s);  // half circle, r 5
  EXPECT_GT(arc.blocks, 50);
  const double oneMillimetre = GrblMotionTime("G1 F6000 X1\n", s).seconds;  // peak 10 mm/s: 0.2 s
  EXPECT_NEAR(oneMillimetre, 0.2, 1e-9);
  std::string steps;
  for (int i = 1; i <= 100; ++i) steps += "G1 F6000 X" + std::to_string(i * 0.01) + "\n";
  EXPECT_GT(GrblMotionTime(steps, s).seconds, 1.2 * oneMillimetre);
}

}  // namespace
}  // namespace quorvel::serial::testing
