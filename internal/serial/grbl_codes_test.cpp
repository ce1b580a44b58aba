#include "internal/serial/grbl_codes.h"

#include <gtest/gtest.h>

namespace quorvel::serial {
namespace {

TEST(GrblCodes, LinesCarryTheirMeaning) {
  struct Case {
    const char* line;
    const char* described;
  };
  const Case cases[] = {
      {"error:5", "error:5 (homing is not enabled in the controller's settings ($22))"},
      {"error:9", "error:9 (G-code is locked out while the controller is in alarm or jogging)"},
      {" error:20\r", "error:20 (unsupported or invalid G-code command)"},
      {"ERROR:38", "ERROR:38 (the tool number is higher than the controller supports)"},
      {"ALARM:9", "ALARM:9 (homing fail: no limit switch was found within the search distance)"},
      {"alarm:3", "alarm:3 (reset while in motion: the position may be lost)"},
      // Codes GRBL 1.1 does not define, and other lines, stay as they are.
      {"error:18", "error:18"},
      {"error:39", "error:39"},
      {"ALARM:0", "ALARM:0"},
      {"ALARM:11", "ALARM:11"},
      {"error:", "error:"},
      {"error:2x", "error:2x"},
      {"ok", "ok"},
      {"[MSG:Caution: Unlocked]", "[MSG:Caution: Unlocked]"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeGrblLine(c.line), c.described) << c.line;
}

TEST(GrblCodes, EveryDocumentedCodeHasAMeaning) {
  for (int code = 1; code <= 38; ++code) {
    if (code == 18 || code == 19) continue;  // unused by GRBL 1.1
    EXPECT_FALSE(GrblErrorMeaning(code).empty()) << "error:" << code;
  }
  for (int code = 1; code <= 9; ++code) {
    EXPECT_FALSE(GrblAlarmMeaning(code).empty()) << "ALARM:" << code;
    EXPECT_FALSE(GrblAlarmAction(code).empty()) << "ALARM:" << code;
  }
}

}  // namespace
}  // namespace quorvel::serial
