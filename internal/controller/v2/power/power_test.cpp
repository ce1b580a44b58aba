#include "internal/controller/v2/power/power.h"

#include <gtest/gtest.h>

namespace quorvel::controller::v2::power {
namespace {

TEST(NormalizePercent, ReadsTenthsAboveHundred) {
  const std::pair<int, int> cases[] = {{-5, 0}, {0, 0}, {1, 1}, {100, 100}, {101, 10},
                                       {105, 11}, {1000, 100}, {1001, 100}};
  for (auto [in, want] : cases) EXPECT_EQ(NormalizePercent(in), want) << in;
}

TEST(PercentToSValue, MapsOntoRange) {
  struct Case {
    int percent, minS, maxS, want;
  };
  const Case cases[] = {
      {50, 0, 255, 128},   // 127.5 rounds away from zero
      {0, 100, 1000, 0},   // zero is off, not the bottom of the range
      {100, 0, 0, 10000},  // no top means 10000
      {1, 0, 1, 0},        {50, 0, 1, 1},
      {50, 100, 1100, 600},
      {50, 2000, 1000, 500},  // a bottom above the top is ignored
      {500, 0, 1000, 500},    // tenths of a percent
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentToSValue(c.percent, c.minS, c.maxS), c.want)
        << c.percent << " in " << c.minS << ".." << c.maxS;
  }
}

TEST(RangeFromSettings, UsesThirtyAndThirtyOne) {
  struct Case {
    const char* name;
    Settings settings;
    SRange want;
  };
  const Case cases[] = {
      {"none", {}, {0, 10000}},
      {"grbl laser", {{"30", 1000}, {"31", 0}}, {0, 1000}},
      {"zero top", {{"30", 0}}, {0, 10000}},
      {"tiny top rounds to zero", {{"30", 0.4}}, {0, 10000}},
      {"bottom above top", {{"30", 1000}, {"31", 5000}}, {0, 1000}},
      {"bottom kept", {{"30", 255.4}, {"31", 10.5}}, {11, 255}},
      {"negative bottom", {{"30", 500}, {"31", -3}}, {0, 500}},
      {"absurd top", {{"30", 1e30}}, {0, 10000}},
  };
  for (const auto& c : cases) EXPECT_EQ(RangeFromSettings(c.settings), c.want) << c.name;
}

}  // namespace
}  // namespace quorvel::controller::v2::power
