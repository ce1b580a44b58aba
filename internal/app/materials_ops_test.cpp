#include "internal/app/materials_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <optional>

#include "internal/app/app_test_fixture.h"
#include "internal/app/machine_profiles_ops.h"
#include "internal/platform/stored_files.h"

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

// A start-up with a damaged store file: the file is kept aside, the store goes on with its
// defaults, and the page is told which file was bad and where its copy is.
TEST_F(MaterialsOpsTest, StartupWithADamagedStoreKeepsTheFileAndTellsThePage) {
  struct Store {
    const char* name;
    fs::path file;
    std::function<void(App&)> start;  // what the page's start-up calls for this store
    std::function<void(App&)> works;  // the store goes on with its defaults
  };
  // The process's one profile store loads once in a process; a store of this test's own, bound
  // as the app binds the process's, answers the page's start-up call in each case.
  std::optional<machineprofiles::Store> profiles;
  std::optional<platform::OperationTable> profileOps;
  const fs::path profilesFile = machineprofiles::ProfilesPathIn((root_ / "config").string());
  const Store stores[] = {
      {"materials", File(), [](App&) {},
       [&](App& app) {
         EXPECT_EQ(Call(app, "GetMaterialDatabase", Json::array())->at("materials").size(), 17u);
         EXPECT_TRUE(Call(app, "CreateCustomMaterial", Json::array({Dto("Board")})).ok());
       }},
      {"recent projects", RecentFile(), [](App& app) { app.SetupMenu(); },
       [](App& app) {
         EXPECT_TRUE(app.GetRecentProjects().empty());
         app.AddRecentProject("/a.lproj", "A");
         EXPECT_EQ(app.GetRecentProjects().size(), 1u);
       }},
      {"machine profiles", profilesFile,
       [&](App&) {
         profiles.emplace(profilesFile.string());
         profileOps.emplace();
         AddMachineProfileOperations(*profileOps, *profiles);
         EXPECT_TRUE(profileOps->Call("InitializeMachineProfiles", Json::array({Json::object()})).ok());
       },
       [&](App&) {
         auto state = profileOps->Call("InitializeMachineProfiles", Json::array({Json::object()}));
         ASSERT_TRUE(state.ok()) << state.error().message();
         EXPECT_EQ((*state)["builtinProfiles"].size(), 15u);
         EXPECT_EQ((*state)["customProfiles"], Json::array());
         Json mine = (*state)["builtinProfiles"][0];
         mine["id"] = "";
         mine["displayName"] = "Bench";
         auto saved = profileOps->Call("SaveMachineProfile", Json::array({mine}));
         ASSERT_TRUE(saved.ok()) << saved.error().message();
         EXPECT_EQ(Json::parse(testing::ReadText(profilesFile))["customProfiles"][0]["id"], "bench");
       }},
  };
  const struct {
    const char* name;
    std::string text;
  } damages[] = {
      {"garbage", "\x7f\x01garbage"},
      {"truncated", R"([{"path": "/a.lproj", "na)"},
      {"wrong types", R"({"materials": [1, 2], "customProfiles": {"id": 7}})"},
      {"too large", std::string(platform::kMaxStoreFileBytes + 1, '[')},
  };
  for (const Store& store : stores) {
    for (const auto& damage : damages) {
      SCOPED_TRACE(std::string(store.name) + ", " + damage.name);
      fs::remove_all(root_ / "config");
      fs::create_directories(store.file.parent_path());
      std::ofstream(store.file, std::ios::binary) << damage.text;
      (void)platform::TakeStoredFileNotices();
      App app(host_, testing::NoAssets());
      app.Startup();
      store.start(app);
      std::vector<fs::path> kept;
      for (const auto& e : fs::directory_iterator(store.file.parent_path())) {
        if (e.path().filename().string().rfind(store.file.filename().string() + ".broken-", 0) == 0) {
          kept.push_back(e.path());
        }
      }
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_TRUE(testing::ReadText(kept[0]) == damage.text);
      const Json notices = *Call(app, "TakeStoredFileNotices", Json::array());
      ASSERT_EQ(notices.size(), 1u) << notices.dump();
      const std::string notice = notices[0];
      EXPECT_NE(notice.find(store.file.string() + " is damaged ("), std::string::npos) << notice;
      EXPECT_NE(notice.find("it was kept as " + kept[0].string()), std::string::npos) << notice;
      EXPECT_EQ(*Call(app, "TakeStoredFileNotices", Json::array()), Json::array());
      const auto events = host_.Events();
      EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                              [](const auto& e) { return e.name == "stored-files:notice"; }));
      store.works(app);
      EXPECT_TRUE(testing::ReadText(kept[0]) == damage.text);
    }
  }
}
}  // namespace
}  // namespace quorvel::app
