/*
 * Runs the legacy preset migration end to end through Store::Initialize on real files, and its
 * small normalising helpers directly. Each fixture test gets a fresh temporary directory, hands a
 * LegacyState to a Store whose file does not exist yet, and checks what comes back. Two tests then
 * open a second Store on the same path, which shows what the first one left on disk. The remaining
 * tests need no directory: they work out family, dialect and defaults from a mode, and decode the
 * interface's JSON record.
 */
#include "internal/machineprofiles/migration.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace quorvel::machineprofiles {
namespace {

namespace fs = std::filesystem;

// A new directory holds no profiles file, so the first Initialize of each test has something to
// migrate.
class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(QUORVEL_TEST_TMP);
    // mkdtemp overwrites the X's in place, so it needs a mutable buffer, and dir_ can take the
    // name only after the call. The parent folder must already exist, hence the create_directories
    // before it.
    std::string tmpl = std::string(QUORVEL_TEST_TMP) + "/migration-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = ProfilesPathIn(dir_);
  }
  // gtest also runs this after a failed SetUp; dir_ is then empty and remove_all finds nothing to
  // delete.
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
  std::string path_;
};

// The result points into state.customProfiles, so it lasts only while that vector is unchanged.
// Null means no profile has the id.
const MachineProfile* Find(const State& state, const std::string& id) {
  for (const auto& p : state.customProfiles) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

TEST_F(MigrationTest, DefaultNamingABuiltinInOtherCaseMakesNoProfile) {
  Store store(path_);
  // Both the blanks around the name and its letter case are ignored, so this default resolves to
  // the built-in xtool-s1.
  auto state = store.Initialize({" xtool s1 ", {}, "gcode", "grbl"});
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_TRUE(state->customProfiles.empty());
  EXPECT_EQ(state->defaultProfileId, "xtool-s1");
  EXPECT_TRUE(fs::exists(path_));
}

TEST_F(MigrationTest, PresetsBecomeMigratedProfiles) {
  Store store(path_);
  LegacyState legacy;
  legacy.defaultPreset = "Garage";
  legacy.controllerMode = "gcode";
  legacy.controllerDialect = " Smoothieware ";
  // A zero size falls back on its own: Narrow keeps its height of 250 and only its width becomes
  // 60. The repeated Garage label forces an id suffix, garage for the first and garage-2 for the
  // second.
  legacy.customPresets = {
      {"Garage", 0, 0, 0, true},
      {"Narrow", 0, 250, 2, true},
      {"Garage", 500, 400, 10, true},
      {"xTool S1", 498, 319, 5, true},
  };
  auto state = store.Initialize(legacy);
  ASSERT_TRUE(state.ok()) << state.error().message();
  ASSERT_EQ(state->customProfiles.size(), 4u);
  // The default names the label of two presets: the later one wins.
  EXPECT_EQ(state->defaultProfileId, "garage-2");
  EXPECT_EQ(state->activeProfileId, "garage-2");

  const MachineProfile* garage = Find(*state, "garage");
  ASSERT_NE(garage, nullptr);
  EXPECT_EQ(garage->source, "migrated");
  EXPECT_EQ(garage->model, "Garage");
  EXPECT_EQ(garage->brand, "");
  EXPECT_EQ(garage->workArea.widthMM, 60);
  EXPECT_EQ(garage->workArea.heightMM, 60);
  EXPECT_EQ(garage->workArea.gridSquareMM, 5);
  // " Smoothieware " was trimmed, lowered and shortened. The S maximum follows from the dialect,
  // the feed and start mode from the gcode family.
  EXPECT_EQ(garage->controller.dialect, "smoothie");
  EXPECT_EQ(garage->controller.powerScale.maxS, 1000);
  EXPECT_EQ(garage->controller.maxFeedRateMMMin, 12000);
  EXPECT_EQ(garage->controller.startMode, "current_position");
  EXPECT_EQ(garage->verification.confidence, "low");
  EXPECT_EQ(garage->verification.notes,
            (std::vector<std::string>{
                "Migrated from legacy preset data.",
                "Work area and controller defaults were imported from local app settings."}));

  const MachineProfile* narrow = Find(*state, "narrow");
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(narrow->workArea.widthMM, 60);
  EXPECT_EQ(narrow->workArea.heightMM, 250);
  // A preset named like a built-in gets the built-in's id with a suffix.
  EXPECT_NE(Find(*state, "xtool-s1-2"), nullptr);

  // The file now exists, so a second initialisation migrates nothing.
  Store restarted(path_);
  // The same four presets are offered again, so a repeated migration would show as extra profiles.
  auto again = restarted.Initialize(legacy);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->customProfiles.size(), 4u);
}

TEST_F(MigrationTest, UnmatchedDefaultBecomesItsOwnProfile) {
  Store store(path_);
  auto state = store.Initialize({"Workshop", {}, "", ""});
  ASSERT_TRUE(state.ok());
  ASSERT_EQ(state->customProfiles.size(), 1u);
  const MachineProfile& p = state->customProfiles[0];
  EXPECT_EQ(p.id, "workshop");
  EXPECT_EQ(state->defaultProfileId, "workshop");
  EXPECT_EQ(p.workArea.widthMM, 60);
  EXPECT_EQ(p.workArea.gridSquareMM, 5);
  EXPECT_EQ(p.controller.dialect, "grbl");
}

TEST_F(MigrationTest, BlankLabelIsSkippedWithAWarning) {
  Store store(path_);
  // The warning counts presets from one, so the blank second entry is preset 2. It does not stop
  // the migration of "ok".
  auto state = store.Initialize({"", {{"ok", 1, 1, 1, false}, {"  ", 1, 1, 1, false}}, "", ""});
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(state->customProfiles.size(), 1u);
  EXPECT_EQ(state->warnings, std::vector<std::string>{"legacy preset 2 has no name and was not migrated"});
  EXPECT_TRUE(fs::exists(path_));
  Store restarted(path_);
  // The legacy data is empty here, so the one profile can only have come from the file.
  EXPECT_EQ(restarted.Initialize({})->customProfiles.size(), 1u);
}

// A first write that fails leaves the migration in memory; trying again writes it, and never
// migrates the presets a second time.
TEST_F(MigrationTest, MigrationAfterAFailedWriteIsNotRepeated) {
  // A dangling link in the folder's place: no file is found and no folder can be made.
  const fs::path blocker = fs::path(path_).parent_path();
  fs::create_directories(blocker.parent_path());
  fs::create_directory_symlink(fs::path(dir_) / "nowhere", blocker);
  Store store(path_);
  const LegacyState legacy{"My Laser", {{"My Laser", 400, 300, 10, true}}, "gcode", "grbl"};
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = store.Initialize(legacy);
    ASSERT_FALSE(failed.ok());
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // system's own reason open.
    EXPECT_EQ(failed.error().message().rfind("create machine profile directory: ", 0), 0u)
        << failed.error().message();
  }
  // This deletes the link itself, so the folder can now be made. The second pass of the loop below
  // shows that a further call adds no second profile.
  fs::remove(blocker);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto state = store.Initialize(legacy);
    ASSERT_TRUE(state.ok()) << state.error().message();
    ASSERT_EQ(state->customProfiles.size(), 1u);
    EXPECT_EQ(state->customProfiles[0].id, "my-laser");
    EXPECT_EQ(state->defaultProfileId, "my-laser");
    EXPECT_EQ(state->activeProfileId, "my-laser");
  }
  // Parses the file directly instead of asking a Store, so the check is on what reached the disk.
  const auto file = Json::parse(std::ifstream(path_));
  EXPECT_EQ(file["customProfiles"].size(), 1u);
  EXPECT_EQ(file["defaultProfileId"], "my-laser");
}

TEST(LegacyNormalisation, FamilyDialectAndDefaults) {
  struct Case {
    const char* mode;
    const char* dialect;
    const char* family;
    const char* wantDialect;
    std::int64_t maxS;
    double feed;
    const char* start;
  };
  const Case cases[] = {
      {"RUIDA", "marlin", "ruida", "ruida", 100, 30000, "absolute"},
      {"gcode", "Smoothieware", "gcode", "smoothie", 1000, 12000, "current_position"},
      {"gcode", "marlin", "gcode", "marlin", 255, 12000, "current_position"},
      {"", "GENERIC", "gcode", "generic", 1000, 12000, "current_position"},
      {"dsp", "fancy", "gcode", "grbl", 1000, 12000, "current_position"},
  };
  for (const Case& c : cases) {
    // The family comes first because the dialect depends on it: RUIDA with marlin gives ruida for
    // both. The power scale is then looked up by dialect, the feed and start mode by family.
    const std::string family = NormalizeLegacyFamily(c.mode);
    const std::string dialect = NormalizeLegacyDialect(family, c.dialect);
    EXPECT_EQ(family, c.family) << c.mode;
    EXPECT_EQ(dialect, c.wantDialect) << c.dialect;
    EXPECT_EQ(DefaultPowerScaleForDialect(dialect), c.maxS) << c.dialect;
    EXPECT_EQ(DefaultMaxFeedForFamily(family), c.feed) << c.mode;
    EXPECT_EQ(DefaultStartModeForFamily(family), c.start) << c.mode;
  }
}

TEST(LegacyStateJson, ReadsTheInterfaceRecord) {
  auto legacy = FromJson<LegacyState>(Json::parse(R"({
    "defaultPreset": "A", "controllerMode": "gcode", "controllerDialect": "grbl",
    "customPresets": [{"label": "A", "width": 100, "height": 50.5, "gridSquare": 5, "isCustom": true}]})"));
  ASSERT_TRUE(legacy.ok()) << legacy.error().message();
  ASSERT_EQ(legacy->customPresets.size(), 1u);
  EXPECT_EQ(legacy->customPresets[0].height, 50.5);
  // A number given as text fails the whole record instead of reading as 0.
  EXPECT_FALSE(FromJson<LegacyState>(Json::parse(R"({"customPresets": [{"width": "1"}]})")).ok());
}

}  // namespace
}  // namespace quorvel::machineprofiles
