#include "internal/app/materials_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "internal/app/app_test_fixture.h"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

class MaterialsOpsTest : public testing::HomeFixture {
 protected:
  fs::path File() const { return root_ / "config/Quorvel/materials/materials.json"; }
  Result<Json> Call(App& app, std::string_view name, Json args) { return app.operations().Call(name, args); }
  static Json Dto(std::string name) {
    return Json{{"id", ""},
                {"name", std::move(name)},
                {"category", "wood"},
                {"isCustom", false},
                {"createdAt", "2024-03-01T14:05:09Z"},
                {"updatedAt", "2024-03-01T14:05:09+01:00"},
                {"settings", {{"4mm", {{"cut", {{"cutFeedRate", 300}, {"laserPower", 70}}}}}}}};
  }
};

TEST_F(MaterialsOpsTest, StartupLoadsTheDatabaseAndTheOperationsServeIt) {
  App app(host_, testing::NoAssets());
  app.Startup();
  ASSERT_TRUE(fs::exists(File()));

  const Json db = *Call(app, "GetMaterialDatabase", Json::array());
  EXPECT_EQ(db["materials"].size(), 17u);
  EXPECT_EQ(db["categories"].size(), 7u);
  const std::string created = db["materials"]["mdf"]["createdAt"];
  EXPECT_TRUE(platform::ParseRfc3339(created).ok());
  EXPECT_EQ(created.find('.'), std::string::npos);  // whole seconds for the page

  EXPECT_EQ(*Call(app, "GetMaterialsByCategory", Json::array({"Wood"})), Json::array());
  EXPECT_EQ(Call(app, "GetMaterialsByCategory", Json::array({"metal"}))->size(), 2u);
  EXPECT_EQ(*Call(app, "GetAvailableThicknesses", Json::array({"nope"})), Json::array());
  EXPECT_EQ((*Call(app, "GetMaterialSettings", Json::array({"oak_wood", "6mm", "cut"})))["passes"], 6);
  EXPECT_EQ(Call(app, "GetMaterialSettings", Json::array({"oak_wood", "9mm", "cut"})).error().message(),
            "thickness not found: 9mm for material oak_wood");

  ASSERT_TRUE(Call(app, "ApplyMaterialSettings", Json::array({"mdf", "3mm", "cut"})).ok());
  const auto events = host_.EventsNamed("materialSettingsApplied");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].values[0]["materialID"], "mdf");
  EXPECT_EQ(events[0].values[0]["settings"]["laserPower"], 75);
  EXPECT_EQ(events[0].values[0]["settings"]["airAssist"], true);
  EXPECT_FALSE(Call(app, "ApplyMaterialSettings", Json::array({"mdf", "3mm", "weld"})).ok());
  EXPECT_EQ(host_.EventsNamed("materialSettingsApplied").size(), 1u);
}

TEST_F(MaterialsOpsTest, CustomMaterialsThroughThePagesShape) {
  App app(host_, testing::NoAssets());
  ASSERT_TRUE(Call(app, "InitializeMaterialDatabase", Json::array()).ok());
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    const char* error;
  };
  const Case cases[] = {
      {"no creation time, before the name check",
       [](Json& d) {
         d["createdAt"] = "";
         d["name"] = "";
       },
       "createdAt is required"},
      {"bad update time", [](Json& d) { d["updatedAt"] = "yesterday"; }, "updatedAt is not valid RFC3339"},
      {"fractional power", [](Json& d) { d["settings"]["4mm"]["cut"]["laserPower"] = 70.5; }, "laserPower"},
  };
  for (const Case& k : cases) {
    Json dto = Dto("Board");
    k.edit(dto);
    auto r = Call(app, "CreateCustomMaterial", Json::array({dto}));
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_NE(r.error().message().find(k.error), std::string::npos) << r.error().message();
  }
  ASSERT_TRUE(Call(app, "CreateCustomMaterial", Json::array({Dto("My Oak Board")})).ok());
  const Json made = (*Call(app, "GetMaterialDatabase", Json::array()))["materials"]["my_oak_board"];
  EXPECT_EQ(made["isCustom"], true);
  EXPECT_NE(made["createdAt"], "2024-03-01T14:05:09Z");  // replaced by the time of creation
  EXPECT_EQ(made["settings"]["4mm"]["cut"]["laserPower"], 70);

  Json edit = Dto("Renamed");
  edit["settings"] = nullptr;
  ASSERT_TRUE(Call(app, "UpdateCustomMaterial", Json::array({"my_oak_board", edit})).ok());
  EXPECT_EQ((*Call(app, "GetMaterialDatabase", Json::array()))["materials"]["my_oak_board"]["settings"], nullptr);
  EXPECT_EQ(Call(app, "DeleteCustomMaterial", Json::array({"mdf"})).error().message(),
            "cannot delete built-in material: mdf");
  EXPECT_TRUE(Call(app, "DeleteCustomMaterial", Json::array({"my_oak_board"})).ok());

  EXPECT_EQ(MaterialToDTO(project::Material{})["createdAt"], "");
}

TEST_F(MaterialsOpsTest, UnparsableFileSurvivesStartup) {
  fs::create_directories(File().parent_path());
  std::ofstream(File()) << "{\"materials\": [";
  App app(host_, testing::NoAssets());
  app.Startup();
  EXPECT_EQ(testing::ReadText(File()), "{\"materials\": [");
  // The page still gets an answer, an empty database.
  const Json db = *Call(app, "GetMaterialDatabase", Json::array());
  EXPECT_EQ(db["materials"], Json::object());
  EXPECT_TRUE(platform::ParseRfc3339(db["lastUpdated"].get<std::string>()).ok());
  EXPECT_FALSE(Call(app, "CreateCustomMaterial", Json::array({Dto("Board")})).ok());
  EXPECT_EQ(testing::ReadText(File()), "{\"materials\": [");
}

}  // namespace
}  // namespace quorvel::app
