#include "internal/project/test_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <sstream>

#include "internal/gcode/v2/testing/replay.h"
#include "internal/gcode/v2/testing/rs274.h"

namespace quorvel::project {
namespace {

int CountLines(const std::string& text, std::string_view prefix) {
  int n = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST(TestGrid, DefaultsGiveTwentyFiveHatchedCellsOf121Lines) {
  const TestGridConfig c = DefaultTestGridConfig();
  auto gcode = GenerateTestGridGCode(c);
  ASSERT_TRUE(gcode.ok()) << gcode.error().message();
  EXPECT_EQ(CountLines(*gcode, "; Cell "), 25);
  EXPECT_EQ(CountLines(*gcode, "G0 X"), 25 * 121);
  EXPECT_NE(gcode->find("; Total size: 68.00 x 68.00 mm\n"), std::string::npos);
  EXPECT_EQ(GenerateTestGridFilename(c), "quorvel-testgrid-5x5-P10-80-S800-3000.gcode");

  auto preview = GetTestGridPreviewData(c);
  ASSERT_TRUE(preview.ok());
  EXPECT_EQ(preview->boxes.size(), 25u);
  EXPECT_EQ(preview->widthMm, 68);
  EXPECT_EQ(preview->viewBox, "-2.00 -2.00 72.00 72.00");
  EXPECT_EQ(preview->boxes[6].label, "P:28%\nS:2450");
  EXPECT_EQ(preview->boxes[6].tooltip, "Row 2, Col 2\nPower: 27.5% (S=2750)\nSpeed: 2450 mm/min");
  EXPECT_EQ(preview->boxes[6].y, 14);  // row 1 counted from the top of the preview
}

TEST(TestGrid, MappingRunsPowerAcrossAndSpeedDown) {
  struct Case {
    const char* name;
    std::function<void(TestGridConfig&)> edit;
    std::size_t row, col;
    double power, speed;
    std::int64_t s_value;
  };
  const Case cases[] = {
      {"top left", [](TestGridConfig&) {}, 0, 0, 10, 3000, 1000},
      {"bottom right", [](TestGridConfig&) {}, 4, 4, 80, 800, 8000},
      {"one row: halfway speed", [](TestGridConfig& c) { c.rows = 1; }, 0, 0, 10, 1900, 1000},
      {"one column: halfway power", [](TestGridConfig& c) { c.columns = 1; }, 4, 0, 45, 800, 4500},
      {"swapped: top row strongest", [](TestGridConfig& c) { c.swapAxes = true; }, 0, 0, 80, 800, 8000},
      {"swapped: right column fastest", [](TestGridConfig& c) { c.swapAxes = true; }, 4, 4, 10, 3000, 1000},
  };
  for (const Case& k : cases) {
    TestGridConfig c;
    k.edit(c);
    const auto grid = CalculateTestGridMapping(c);
    const TestGridCellInfo& cell = grid.at(k.row).at(k.col);
    EXPECT_DOUBLE_EQ(cell.power, k.power) << k.name;
    EXPECT_DOUBLE_EQ(cell.speed, k.speed) << k.name;
    EXPECT_EQ(cell.sValue, k.s_value) << k.name;
  }
}

TEST(TestGrid, FirstBrokenRuleGivesTheError) {
  struct Case {
    const char* name;
    std::function<void(TestGridConfig&)> edit;
    const char* error;  // empty: valid
  };
  const Case cases[] = {
      {"no columns", [](TestGridConfig& c) { c.columns = 0; }, "columns must be at least 1, got 0"},
      {"too many rows", [](TestGridConfig& c) { c.rows = 21; }, "rows cannot exceed 20, got 21"},
      {"small patch beats later rules",
       [](TestGridConfig& c) {
         c.patchSize = 0.5;
         c.gap = -1;
         c.laserMode = "M7";
       },
       "patch size must be at least 1.0 mm, got 0.50"},
      {"negative gap", [](TestGridConfig& c) { c.gap = -0.5; }, "gap cannot be negative, got -0.50"},
      {"fine spacing", [](TestGridConfig& c) { c.lineSpacing = 0.01; },
       "line spacing must be at least 0.05 mm, got 0.0100"},
      {"slow", [](TestGridConfig& c) { c.speedMin = 50; }, "minimum speed must be at least 100 mm/min, got 50.00"},
      {"speeds crossed", [](TestGridConfig& c) { c.speedMin = 4000; },
       "minimum speed (4000) cannot exceed maximum speed (3000)"},
      {"too strong", [](TestGridConfig& c) { c.powerMax = 101; }, "maximum power cannot exceed 100%, got 101.00%"},
      {"powers crossed", [](TestGridConfig& c) { c.powerMin = 90; },
       "minimum power (90%) cannot exceed maximum power (80%)"},
      {"origin far out", [](TestGridConfig& c) { c.originY = 1000.5; },
       "origin Y must be between 0 and 1000 mm, got 1000.50"},
      {"mode", [](TestGridConfig& c) { c.laserMode = "m3"; },
       "laser mode must be 'M3' (constant) or 'M4' (dynamic), got 'm3'"},
      {"line cap", [](TestGridConfig& c) {
         c.columns = c.rows = 20;
         c.patchSize = 100;
         c.lineSpacing = 0.05;
       },
       "configuration would generate approximately 3201215 lines of G-code, which exceeds the limit of 500000"},
      {"boundaries are valid", [](TestGridConfig& c) {
         c.columns = 20;
         c.rows = 1;
         c.patchSize = 1;
         c.gap = 50;
         c.lineSpacing = 1;
         c.speedMin = 100;
         c.speedMax = 20000;
         c.powerMin = 0;
         c.powerMax = 100;
         c.originX = 1000;
         c.laserMode = "";
       },
       ""},
      {"outline grid of 400 cells", [](TestGridConfig& c) {
         c.columns = c.rows = 20;
         c.patchSize = 100;
         c.lineSpacing = 0.05;
         c.outlineOnly = true;
       },
       ""},
  };
  for (const Case& k : cases) {
    TestGridConfig c;
    k.edit(c);
    const Status s = ValidateTestGridConfig(c);
    if (*k.error == '\0') {
      EXPECT_TRUE(s.ok()) << k.name << ": " << s.error().message();
      continue;
    }
    ASSERT_FALSE(s.ok()) << k.name;
    EXPECT_EQ(s.error().message(), k.error) << k.name;
    auto gcode = GenerateTestGridGCode(c);
    ASSERT_FALSE(gcode.ok());
    EXPECT_EQ(gcode.error().message(), std::string("invalid test grid config: ") + k.error) << k.name;
    EXPECT_EQ(GetTestGridPreviewData(c).error().message(), std::string("invalid config: ") + k.error);
  }
  TestGridConfig outline;
  outline.columns = outline.rows = 20;
  outline.outlineOnly = true;
  EXPECT_EQ(EstimateTestGridGCodeLines(outline), 20 * 20 * 8 + 15);
}

// The grid spans origin to origin + columns x patch + (columns - 1) x gap on each axis; its
// program's moves stay inside that span, so the span is what must fit the bed.
TEST(TestGrid, GridMustFitTheWorkArea) {
  struct Case {
    const char* name;
    TestGridConfig config;
    double width, height;
    const char* error;  // empty: fits
  };
  TestGridConfig huge = DefaultTestGridConfig();
  huge.columns = huge.rows = 20;
  huge.patchSize = 100;
  huge.gap = 50;
  huge.lineSpacing = 1;
  huge.outlineOnly = true;
  huge.originX = huge.originY = 1000;
  TestGridConfig edge = DefaultTestGridConfig();  // 68 x 68 mm
  edge.originX = 332;
  edge.originY = 10;
  TestGridConfig right = edge;
  right.originX = 332.5;
  TestGridConfig tall = DefaultTestGridConfig();
  tall.originY = 250;
  const Case cases[] = {
      {"defaults on a 400 mm bed", DefaultTestGridConfig(), 400, 400, ""},
      {"right edge on the bed's edge", edge, 400, 400, ""},
      {"half a millimetre past the right edge", right, 400, 400,
       "the test grid does not fit the machine's work area of 400 x 400 mm: it reaches X 400.50 mm, 0.50 mm past its "
       "edge; move its origin or make it smaller"},
      {"past the top only", tall, 400, 300,
       "the test grid does not fit the machine's work area of 400 x 300 mm: it reaches Y 318.00 mm, 18.00 mm past its "
       "edge; move its origin or make it smaller"},
      {"twenty 100 mm cells at 1000 mm", huge, 400, 400,
       "the test grid does not fit the machine's work area of 400 x 400 mm: it reaches X 3950.00 mm, 3550.00 mm past "
       "its edge and Y 3950.00 mm, 3550.00 mm past its edge; move its origin or make it smaller"},
      {"a bed without a size holds anything", huge, 0, 0, ""},
  };
  for (const Case& k : cases) {
    const Status s = CheckTestGridFitsWorkArea(k.config, k.width, k.height);
    if (*k.error) {
      ASSERT_FALSE(s.ok()) << k.name;
      EXPECT_EQ(s.error().message(), k.error) << k.name;
    } else {
      EXPECT_TRUE(s.ok()) << k.name << ": " << s.error().message();
    }
  }
}

TEST(TestGrid, PowerIsWrittenInTheControllersRange) {
  struct Case {
    double max_s;
    const char* laser_on;  // the first cell burns at 10 %, the last at 80 %
    const char* last_on;
  };
  const Case cases[] = {
      {10000, "M4 S1000", "M4 S8000"},
      {1000, "M4 S100", "M4 S800"},
      {255, "M4 S25", "M4 S204"},
      {1, "M4 S0.1", "M4 S0.8"},
  };
  for (const Case& k : cases) {
    TestGridConfig c;
    c.columns = 2;
    c.rows = 1;
    c.lineSpacing = 1;
    auto gcode = GenerateTestGridGCode(c, {k.max_s});
    ASSERT_TRUE(gcode.ok());
    const std::size_t first = gcode->find("M4 S");
    EXPECT_EQ(gcode->substr(first, gcode->find('\n', first) - first), k.laser_on) << k.max_s;
    const std::size_t last = gcode->rfind("M4 S");
    EXPECT_EQ(gcode->substr(last, gcode->find('\n', last) - last), k.last_on) << k.max_s;
  }
  EXPECT_EQ(TestGridSText(40, {1000}), "400");
  EXPECT_EQ(TestGridSText(0, {1}), "0");
}

// Every laser-on move of the program lies inside a cell, and the burns together cover exactly
// the grid's extent; checked by replaying the laser state and by LinuxCNC's interpreter.
TEST(TestGrid, BurnsStayInsideTheCells) {
  struct Case {
    const char* name;
    std::function<void(TestGridConfig&)> edit;
  };
  const Case cases[] = {
      {"hatch", [](TestGridConfig& c) { c.lineSpacing = 0.5; }},
      {"one way M3", [](TestGridConfig& c) {
         c.lineSpacing = 1;
         c.bidirectional = false;
         c.laserMode = "M3";
         c.originX = 20;
         c.originY = 30;
       }},
      {"outline swapped", [](TestGridConfig& c) {
         c.outlineOnly = true;
         c.swapAxes = true;
         c.columns = 3;
         c.rows = 4;
       }},
  };
  for (const Case& k : cases) {
    TestGridConfig c;
    k.edit(c);
    auto gcode = GenerateTestGridGCode(c, {1000});
    ASSERT_TRUE(gcode.ok()) << k.name;
    std::string replayable;  // the dwell is no motion; the replay reads motion and laser words
    std::istringstream in(*gcode);
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("G4 ", 0) != 0) replayable += l + "\n";
    }
    const auto replay = gcode::v2::testutil::ReplayLaser(replayable);
    EXPECT_TRUE(replay.Errors.empty()) << k.name << ": " << replay.Errors.front();
    EXPECT_TRUE(replay.EndsLaserOff) << k.name;
    const double pitch = c.patchSize + c.gap;
    // The cell under a point (by its lower-left corner), or none when the point is outside all.
    auto cell_of = [&](double x, double y) -> std::optional<std::pair<double, double>> {
      const double cx = std::floor((x - c.originX) / pitch), cy = std::floor((y - c.originY) / pitch);
      if (cx < 0 || cy < 0 || cx >= static_cast<double>(c.columns) || cy >= static_cast<double>(c.rows)) {
        return std::nullopt;
      }
      return std::pair{c.originX + cx * pitch, c.originY + cy * pitch};
    };
    auto in_cell = [&](const std::pair<double, double>& cell, double x, double y) {
      return x >= cell.first - 1e-6 && x <= cell.first + c.patchSize + 1e-6 && y >= cell.second - 1e-6 &&
             y <= cell.second + c.patchSize + 1e-6;
    };
    auto inside_a_cell = [&](double x, double y) {
      for (double dx : {-1e-6, 1e-6}) {
        for (double dy : {-1e-6, 1e-6}) {
          if (const auto cell = cell_of(x + dx, y + dy); cell && in_cell(*cell, x, y)) return true;
        }
      }
      return false;
    };
    double min_x = 1e9, min_y = 1e9, max_x = -1e9, max_y = -1e9;
    int burns = 0;
    for (const auto& m : replay.Moves) {
      if (!m.Burn) continue;
      ++burns;
      // The whole move lies in the cell under its middle: no burn reaches into a gap.
      const auto cell = cell_of((m.StartX + m.EndX) / 2, (m.StartY + m.EndY) / 2);
      ASSERT_TRUE(cell.has_value()) << k.name << " line " << m.Line;
      EXPECT_TRUE(in_cell(*cell, m.StartX, m.StartY) && in_cell(*cell, m.EndX, m.EndY))
          << k.name << " line " << m.Line;
      min_x = std::min({min_x, m.StartX, m.EndX});
      max_x = std::max({max_x, m.StartX, m.EndX});
      min_y = std::min({min_y, m.StartY, m.EndY});
      max_y = std::max({max_y, m.StartY, m.EndY});
    }
    ASSERT_GT(burns, 0);
    const double width = static_cast<double>(c.columns) * c.patchSize + static_cast<double>(c.columns - 1) * c.gap;
    const double height = static_cast<double>(c.rows) * c.patchSize + static_cast<double>(c.rows - 1) * c.gap;
    EXPECT_NEAR(min_x, c.originX, 1e-9) << k.name;
    EXPECT_NEAR(min_y, c.originY, 1e-9) << k.name;
    EXPECT_NEAR(max_x - min_x, width, 1e-9) << k.name;
    EXPECT_NEAR(max_y - min_y, height, 1e-9) << k.name;

    if (!gcode::v2::testutil::HaveRs274()) continue;
    const auto run = gcode::v2::testutil::RunRs274(*gcode, std::string("testgrid-") + std::to_string(&k - cases));
    EXPECT_EQ(run.messages, "") << k.name;
    const auto rs_burns = gcode::v2::testutil::Rs274Burns(run.canon);
    ASSERT_FALSE(rs_burns.empty()) << k.name;
    for (const auto& [x, y] : rs_burns) EXPECT_TRUE(inside_a_cell(x, y)) << k.name << " (" << x << ", " << y << ")";
  }
}

TEST(TestGrid, ReadsTheDialogsObjectOverTheDefaults) {
  const Json object = {{"columns", 7.9}, {"rows", "3"},          {"patchSize", 5},
                       {"bidirectional", 0}, {"outlineOnly", true}, {"laserMode", "M3"}};
  const TestGridConfig c = TestGridConfigFromJson(object);
  EXPECT_EQ(c.columns, 7);
  EXPECT_EQ(c.rows, 5);  // a text is no number: the default stays
  EXPECT_EQ(c.patchSize, 5);
  EXPECT_TRUE(c.bidirectional);
  EXPECT_TRUE(c.outlineOnly);
  EXPECT_EQ(c.laserMode, "M3");
  EXPECT_EQ(*platform::DumpJson(TestGridConfigToJson(DefaultTestGridConfig())),
            R"({"columns":5,"rows":5,"patchSize":12,"gap":2,"lineSpacing":0.1,"originX":0,"originY":0,)"
            R"("speedMin":800,"speedMax":3000,"powerMin":10,"powerMax":80,"bidirectional":true,)"
            R"("outlineOnly":false,"swapAxes":false,"laserMode":"M4"})");
}

}  // namespace
}  // namespace quorvel::project
