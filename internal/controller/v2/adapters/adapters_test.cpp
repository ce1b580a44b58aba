#include "internal/controller/v2/adapters/adapters.h"

#include <gtest/gtest.h>

namespace quorvel::controller::v2::adapters {
namespace {

TEST(Adapters, DetectTheirBanners) {
  const grbl::Adapter g;
  const marlin::Adapter m;
  const smoothie::Adapter s;
  const generic::Adapter x;
  struct Case {
    std::vector<std::string> lines;
    bool grbl, marlin, smoothie;
  };
  const Case cases[] = {
      {{"  Grbl 1.1h ['$' for help]"}, true, false, false},
      {{"Grbl1.1h"}, false, false, false},  // the blank after the name is required
      {{"ok", "FIRMWARE_NAME:Marlin 2.1.2"}, false, true, false},
      {{"Smoothie"}, false, false, true},
      {{}, false, false, false},
  };
  for (const auto& c : cases) {
    const std::string name = c.lines.empty() ? "(none)" : c.lines.back();
    EXPECT_EQ(g.Detect(c.lines), c.grbl) << name;
    EXPECT_EQ(m.Detect(c.lines), c.marlin) << name;
    EXPECT_EQ(s.Detect(c.lines), c.smoothie) << name;
    EXPECT_FALSE(x.Detect(c.lines)) << name;
  }
}

}  // namespace
}  // namespace quorvel::controller::v2::adapters
