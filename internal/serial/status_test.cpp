#include "internal/serial/status.h"

#include <gtest/gtest.h>

namespace quorvel::serial {
namespace {

TEST(ParseGRBLStatus, Reports) {
  struct Case {
    const char* name;
    const char* line;
    const char* state;
    double mx, my, mz, wx, wy, wz;
    double feed;
    int speed;
  };
  const Case cases[] = {
      {"offset gives work position", "<Hold:0|MPos:1.000,2.000,0.000|FS:0,0|WCO:0.500,0.500,0.000>",
       "Hold", 1, 2, 0, 0.5, 1.5, 0, 0, 0},
      {"old comma form", "<Idle,MPos:0.000,0.000,0.000,WPos:5.000,5.000,0.000>", "Idle", 0, 0, 0,
       5, 5, 0, 0, 0},
      {"marlin position line", "X:10.00 Y:20.00 Z:0.00 E:0.00 Count X:800 Y:1600 Z:0", "Idle", 10,
       20, 0, 10, 20, 0, 0, 0},
      {"F overrides FS", "<Run|MPos:1,1,0|FS:1200,300|F:900>", "Run", 1, 1, 0, 1, 1, 0, 900, 300},
      {"S overrides FS, rounded", "<Run|WPos:3,4,0|FS:100,10|S:2.5>", "Run", 3, 4, 0, 3, 4, 0, 100,
       3},
      {"no state", "<|MPos:0,0,0>", "Unknown", 0, 0, 0, 0, 0, 0, 0, 0},
      {"bad number counts as zero", "<Idle|MPos:1.2.3,2,0>", "Idle", 0, 2, 0, 0, 2, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto st = ParseGRBLStatus(c.line);
    ASSERT_TRUE(st.ok()) << c.name;
    EXPECT_EQ(st->State, c.state) << c.name;
    EXPECT_DOUBLE_EQ(st->MachX, c.mx) << c.name;
    EXPECT_DOUBLE_EQ(st->MachY, c.my) << c.name;
    EXPECT_DOUBLE_EQ(st->MachZ, c.mz) << c.name;
    EXPECT_DOUBLE_EQ(st->WorkX, c.wx) << c.name;
    EXPECT_DOUBLE_EQ(st->WorkY, c.wy) << c.name;
    EXPECT_DOUBLE_EQ(st->WorkZ, c.wz) << c.name;
    EXPECT_DOUBLE_EQ(st->Feed, c.feed) << c.name;
    EXPECT_EQ(st->Speed, c.speed) << c.name;
  }
}

TEST(ParseGRBLStatus, RawBufferAndRejections) {
  auto st = ParseGRBLStatus("  <Idle|MPos:0,0,0|Bf:15,128>  ");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Raw, "Idle|MPos:0,0,0|Bf:15,128");
  EXPECT_EQ(st->Buffer, 15);
  EXPECT_EQ(st->RXBytes, 128);
  EXPECT_TRUE(st->HasMPos);
  EXPECT_FALSE(st->HasWPos);
  EXPECT_EQ(st->ToJson().dump(),
            R"({"state":"Idle","machX":0.0,"machY":0.0,"machZ":0.0,"workX":0.0,"workY":0.0,)"
            R"("workZ":0.0,"feed":0.0,"speed":0,"buffer":15,"rxBytes":128,"raw":"Idle|MPos:0,0,0|Bf:15,128"})");

  EXPECT_EQ(ParseGRBLStatus("   ").error().message(), "empty status string");
  EXPECT_EQ(ParseGRBLStatus("ok").error().message(), "invalid status format");
  EXPECT_EQ(ParseGRBLStatus("<Idle").error().message(), "invalid status format");
}

TEST(ParseGRBLSettingLine, OnlySettingLines) {
  auto s = ParseGRBLSettingLine(" $130=400.000 ");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->number, "130");
  EXPECT_DOUBLE_EQ(s->value, 400);
  EXPECT_DOUBLE_EQ(ParseGRBLSettingLine("$31=-1")->value, -1);
  for (const char* bad : {"$N0=", "$30=abc", "$30=1.2.3", "ok", "$$", "30=1000"}) {
    EXPECT_FALSE(ParseGRBLSettingLine(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quorvel::serial
