#include "internal/controller/v2/profile/dialect.h"

#include <gtest/gtest.h>

namespace quorvel::controller::v2::profile {
namespace {

TEST(NormalizeDialect, MapsAcceptedSpellings) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "grbl"},          {"  GRBL-1.1 ", "grbl"}, {"grbl11", "grbl"},
      {"grbl_1_1", "grbl"},  {"Marlin", "marlin"},    {"Smoothieware", "smoothie"},
      {"smoothie", "smoothie"}, {"GENERIC", "generic"}, {"ruida", ""},
      {"grbl 1.1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeDialect(c.in), c.want) << '"' << c.in << '"';
}

}  // namespace
}  // namespace quorvel::controller::v2::profile
