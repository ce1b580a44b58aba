#include "internal/app/test_grid_ops.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/app/app_test_fixture.h"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

class TestGridOpsTest : public testing::HomeFixture {
 protected:
  Json Call(App& app, std::string_view name, Json args) {
    auto r = app.operations().Call(name, args);
    EXPECT_TRUE(r.ok()) << name << ": " << r.error().message();
    return r.ok() ? *r : Json();
  }
};

TEST_F(TestGridOpsTest, ConfigurationOperationsAnswerMaps) {
  App app(host_, testing::NoAssets());
  const Json defaults = Call(app, "GetDefaultTestGridConfig", Json::array());
  EXPECT_EQ(defaults["columns"], 5);
  EXPECT_EQ(defaults["laserMode"], "M4");

  const Json mapping = Call(app, "GetTestGridMapping", Json::array({defaults}));
  EXPECT_EQ(mapping["success"], true);
  EXPECT_EQ(mapping["grid"].size(), 5u);
  EXPECT_EQ(mapping["grid"][4][4], (Json{{"row", 4}, {"col", 4}, {"power", 80.0}, {"speed", 800.0}, {"sValue", 8000}}));

  Json bad = defaults;
  bad["rows"] = 0;
  EXPECT_EQ(Call(app, "GetTestGridMapping", Json::array({bad})),
            (Json{{"success", false}, {"error", "rows must be at least 1, got 0"}}));
  EXPECT_EQ(Call(app, "GetTestGridPreviewData", Json::array({bad}))["error"],
            "invalid config: rows must be at least 1, got 0");
  EXPECT_EQ(Call(app, "GenerateMaterialTestGrid", Json::array({bad}))["error"],
            "invalid test grid config: rows must be at least 1, got 0");

  const Json preview = Call(app, "GetTestGridPreviewData", Json::array({Json::object()}));
  EXPECT_EQ(preview["boxes"].size(), 25u);
  EXPECT_EQ(preview["boxes"][0].size(), 11u);
  EXPECT_EQ(preview["viewBox"], "-2.00 -2.00 72.00 72.00");
  EXPECT_EQ(preview["widthMm"], 68.0);
}

TEST_F(TestGridOpsTest, ProgramPowerFollowsTheControllersRange) {
  const Json grid = GenerateMaterialTestGrid(Json{{"columns", 2}, {"rows", 1}, {"powerMax", 40}}, []() -> Result<std::int64_t> { return 1000; });
  ASSERT_EQ(grid["success"], true);
  const std::string gcode = grid["gcode"];
  EXPECT_NE(gcode.find("M4 S400\n"), std::string::npos);  // 40 % on $30=1000
  EXPECT_EQ(gcode.find("M4 S4000"), std::string::npos);
  EXPECT_EQ(grid["filename"], "quorvel-testgrid-2x1-P10-40-S800-3000.gcode");
}

TEST_F(TestGridOpsTest, SavingTheProgram) {
  App app(host_, testing::NoAssets());
  EXPECT_EQ(SaveTestGridGCode(app, "G1\n", "grid.gcode")["message"],
            "Failed to open save dialog: application context not initialized");
  app.Startup();
  struct Case {
    const char* chosen;  // "" cancels
    const char* written;
  };
  const Case cases[] = {
      {"a.NC", "a.NC"}, {"b.txt", "b.txt.gcode"}, {"c", "c.gcode"}, {"d.gcode", "d.gcode"}};
  for (const Case& k : cases) {
    const std::string chosen = (root_ / k.chosen).string();
    host_.QueueDialogAnswer(chosen);
    const Json r = SaveTestGridGCode(app, "G1 X1\n", "grid.gcode");
    const std::string written = (root_ / k.written).string();
    EXPECT_EQ(r, (Json{{"success", true}, {"message", "Test grid saved to " + written}, {"path", written}}));
    EXPECT_EQ(testing::ReadText(written), "G1 X1\n");
  }
  const auto dialog = host_.Dialogs().back().options;
  EXPECT_EQ(dialog.title, "Save Material Test Grid G-code");
  EXPECT_EQ(dialog.default_filename, "grid.gcode");
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].pattern, "*.gcode;*.nc");

  host_.QueueDialogAnswer(std::string());
  EXPECT_EQ(SaveTestGridGCode(app, "G1\n", "g")["message"], "Save cancelled");
  host_.QueueDialogAnswer(platform::MakeError("no display"));
  EXPECT_EQ(SaveTestGridGCode(app, "G1\n", "g")["message"], "Failed to open save dialog: no display");
  EXPECT_EQ(SaveTestGridGCode(app, "", "g")["message"], "No G-code provided");
  host_.QueueDialogAnswer((root_ / "missing/dir/x.gcode").string());
  EXPECT_EQ(SaveTestGridGCode(app, "G1\n", "g")["message"].get<std::string>().rfind("Failed to save file: ", 0), 0u);
}

// A grid past the active machine's bed is refused by every answer the dialog uses, saying by
// how much; the stream operation generates its program through the same check.
TEST_F(TestGridOpsTest, GridPastTheBedIsRefused) {
  const ActiveProfile bench = [] {
    machineprofiles::MachineProfile p;
    p.workArea.widthMM = 300;
    p.workArea.heightMM = 200;
    return std::optional(p);
  };
  const auto max_s = []() -> Result<std::int64_t> { return 1000; };
  const std::function<Json(const Json&)> answers[] = {
      [&](const Json& c) { return GetTestGridMapping(c, bench); },
      [&](const Json& c) { return GetTestGridPreviewData(c, bench); },
      [&](const Json& c) { return GenerateMaterialTestGrid(c, max_s, bench); },
  };
  const char* prefixes[] = {"", "invalid config: ", "invalid test grid config: "};
  const std::string past_x =
      "the test grid does not fit the machine's work area of 300 x 200 mm: it reaches X 318.00 mm, 18.00 mm past its "
      "edge; move its origin or make it smaller";
  struct Case {
    const char* name;
    Json config;
    std::string error;  // empty: answered with success
  };
  const Case cases[] = {
      {"right edge past the bed", Json{{"originX", 250}}, past_x},
      {"both edges past the bed", Json{{"originX", 250}, {"originY", 140}},
       "the test grid does not fit the machine's work area of 300 x 200 mm: it reaches X 318.00 mm, 18.00 mm past "
       "its edge and Y 208.00 mm, 8.00 mm past its edge; move its origin or make it smaller"},
      {"edges on the bed's edges", Json{{"originX", 232}, {"originY", 132}}, ""},
  };
  for (const Case& k : cases) {
    for (std::size_t op = 0; op < std::size(answers); ++op) {
      const Json r = answers[op](k.config);
      if (k.error.empty()) {
        EXPECT_EQ(r["success"], true) << k.name << " " << op;
      } else {
        EXPECT_EQ(r, (Json{{"success", false}, {"error", prefixes[op] + k.error}})) << k.name << " " << op;
      }
    }
  }
  // A machine without a known bed takes any grid the rules allow.
  EXPECT_EQ(GetTestGridMapping(Json{{"originX", 1000}}, [] { return std::optional<machineprofiles::MachineProfile>(); })
                ["success"],
            true);
}

TEST_F(TestGridOpsTest, SendingNeedsAConnection) {
  App app(host_, testing::NoAssets());
  app.Startup();
  EXPECT_EQ(Call(app, "StreamTestGridGCode", Json::array({Json::object()})),
            (Json{{"success", false}, {"error", "Not connected to any serial port. Please connect to a port first."}}));
  EXPECT_FALSE(app.is_streaming.load());
}

}  // namespace
}  // namespace quorvel::app
