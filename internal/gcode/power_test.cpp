#include "internal/gcode/power.h"

#include <gtest/gtest.h>

namespace quorvel::gcode {
namespace {

TEST(PowerPercent, HeldWhereItIsMade) {
  struct Case {
    std::int64_t asked;
    std::int64_t held;
    double engineS;
  };
  const Case cases[] = {{37, 37, 3700}, {0, 0, 0}, {100, 100, 10000}, {-5, 0, 0}, {150, 100, 10000},
                        {INT64_MIN, 0, 0}, {INT64_MAX, 100, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    const PowerPercent p = c.asked;
    EXPECT_EQ(p.percent(), c.held);
    EXPECT_EQ(p.engineS(), c.engineS);
    // Compared with a plain number as held: an asked 150 is not the full power it became.
    EXPECT_EQ(p == c.asked, c.asked == c.held);
  }
  EXPECT_EQ(PowerPercent().percent(), 100);
}

TEST(PowerPercent, ReadFromSettings) {
  const std::map<std::string, std::int64_t, std::less<>> settings{{"laserPower", 120}, {"minLaserPower", -1},
                                                                  {"controllerMaxS", -3}};
  EXPECT_EQ(PowerSetting(settings, "laserPower"), PowerPercent(100));
  EXPECT_EQ(PowerSetting(settings, "minLaserPower"), PowerPercent(0));
  EXPECT_FALSE(PowerSetting(settings, "maxLaserPower"));
  // A full-power S of nothing or less is none chosen: the dialect's default applies.
  EXPECT_EQ(FullPowerS(settings), 0);
  EXPECT_EQ(FullPowerS({{"controllerMaxS", 255}}), 255);
  EXPECT_EQ(FullPowerS({}), 0);
}

}  // namespace
}  // namespace quorvel::gcode
