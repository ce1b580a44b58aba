#include "internal/app/machine_profiles_ops.h"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"

namespace quorvel::app {
namespace {

class MachineProfileOpsTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    store_.emplace(machineprofiles::ProfilesPathIn((root_ / "config").string()));
    AddMachineProfileOperations(ops_, *store_);
  }
  Result<Json> Call(std::string_view name, Json args) { return ops_.Call(name, args); }

  std::optional<machineprofiles::Store> store_;
  platform::OperationTable ops_;
};

TEST_F(MachineProfileOpsTest, AppRegistersEveryOperation) {
  App app(host_, testing::NoAssets());
  for (const char* name : {"InitializeMachineProfiles", "SaveMachineProfile", "DeleteMachineProfile",
                           "RevertBuiltInMachineProfile", "SetDefaultMachineProfile",
                           "SetActiveMachineProfile", "ResetMachineProfiles",
                           "GetEstimatorCalibrationMetadata"}) {
    EXPECT_TRUE(app.operations().Has(name)) << name;
  }
}

TEST_F(MachineProfileOpsTest, CallsPassResultsAndErrorsThrough) {
  auto state = Call("InitializeMachineProfiles",
                    Json::array({{{"defaultPreset", "Bench"},
                                  {"customPresets", {{{"label", "Bench"}, {"width", 300}}}},
                                  {"controllerMode", "gcode"},
                                  {"controllerDialect", "grbl"}}}));
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ((*state)["defaultProfileId"], "bench");
  EXPECT_EQ((*state)["activeProfileId"], "bench");
  EXPECT_EQ((*state)["builtinProfiles"].size(), 15u);
  EXPECT_TRUE(std::filesystem::exists(root_ / "config/Quorvel/machine_profiles/profiles.json"));

  Json profile = (*state)["customProfiles"][0];
  profile["id"] = "";
  profile["displayName"] = "Bench Copy";
  auto saved = Call("SaveMachineProfile", Json::array({profile}));
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ((*saved)["savedProfileId"], "bench-copy");
  EXPECT_EQ((*saved)["state"]["customProfiles"].size(), 2u);

  auto active = Call("SetActiveMachineProfile", Json::array({"bench-copy"}));
  EXPECT_EQ((*active)["activeProfileId"], "bench-copy");
  EXPECT_EQ((*Call("SetDefaultMachineProfile", Json::array({"xtool-p2"})))["defaultProfileId"],
            "xtool-p2");
  EXPECT_EQ((*Call("DeleteMachineProfile", Json::array({"bench-copy"})))["activeProfileId"],
            "xtool-p2");

  auto missing = Call("RevertBuiltInMachineProfile", Json::array({"xtool-p2"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("built-in override not found: xtool-p2"),
            std::string::npos);

  profile["workArea"]["widthMM"] = "wide";
  auto bad = Call("SaveMachineProfile", Json::array({profile}));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("workArea.widthMM"), std::string::npos);

  auto reset = Call("ResetMachineProfiles", Json::array());
  ASSERT_TRUE(reset.ok());
  EXPECT_EQ((*reset)["customProfiles"], Json::array());
  EXPECT_EQ((*reset)["defaultProfileId"], "xtool-s1");
}

TEST_F(MachineProfileOpsTest, CalibrationMetadata) {
  auto metadata = Call("GetEstimatorCalibrationMetadata", Json::array());
  ASSERT_TRUE(metadata.ok());
  EXPECT_EQ(*metadata, (Json{{"modelVersion", "estimator-v2-calibration-v1"},
                             {"benchmarkVersion", "benchmark-suite-v2"}}));
}

TEST_F(MachineProfileOpsTest, ConcurrentCallsAreSerialisedByTheStore) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 5; ++i) {
        Json p = {{"displayName", "Laser " + std::to_string(t)},
                  {"workArea", {{"widthMM", 100}, {"heightMM", 100}, {"gridSquareMM", 5}}},
                  {"controller", {{"family", "gcode"}, {"dialect", "grbl"}}}};
        EXPECT_TRUE(Call("SaveMachineProfile", Json::array({p})).ok());
        EXPECT_TRUE(Call("InitializeMachineProfiles", Json::array({Json::object()})).ok());
        EXPECT_TRUE(Call("SetActiveMachineProfile", Json::array({""})).ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  auto state = Call("InitializeMachineProfiles", Json::array({Json::object()}));
  ASSERT_TRUE(state.ok());
  EXPECT_EQ((*state)["customProfiles"].size(), 20u);
}

}  // namespace
}  // namespace quorvel::app
