#include "internal/machineprofiles/store.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "internal/machineprofiles/catalog.h"
#include "internal/platform/stored_files.h"

namespace quorvel::machineprofiles {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(QUORVEL_TEST_TMP);
    std::string tmpl = std::string(QUORVEL_TEST_TMP) + "/profiles-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = ProfilesPathIn(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string ReadFile() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Json FileJson() const { return Json::parse(ReadFile()); }
  void WriteFile(const std::string& text) const {
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_) << text;
  }

  static MachineProfile Custom(const std::string& id, const std::string& name) {
    MachineProfile p;
    p.id = id;
    p.displayName = name;
    p.workArea = {300, 200, 5};
    p.controller = {"gcode", "grbl", {0, 1000}, 6000, "current_position", false};
    return p;
  }

  std::string dir_;
  std::string path_;
};

std::vector<std::string> Ids(const std::vector<MachineProfile>& profiles) {
  std::vector<std::string> ids;
  for (const auto& p : profiles) ids.push_back(p.id);
  return ids;
}

TEST_F(StoreTest, FirstStartWithoutFileWritesNothing) {
  Store store(path_);
  auto state = store.Initialize({});
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(state->builtinProfiles.size(), 15u);
  EXPECT_TRUE(state->builtinOverrideIds.empty());
  EXPECT_TRUE(state->customProfiles.empty());
  EXPECT_EQ(state->defaultProfileId, "xtool-s1");
  EXPECT_EQ(state->activeProfileId, "xtool-s1");
  EXPECT_FALSE(fs::exists(path_));
  Json json = ToJson(*state);
  EXPECT_EQ(json["builtinOverrideIds"], Json::array());
  EXPECT_EQ(json["customProfiles"], Json::array());
  EXPECT_FALSE(json.contains("notice"));
}

TEST_F(StoreTest, SaveCustomProfilesMakesUniqueIdsAndKeepsSource) {
  Store store(path_);
  auto first = store.SaveProfile(Custom("", "My Laser"));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->savedProfileId, "my-laser");
  auto second = store.SaveProfile(Custom("  ", " My Laser "));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->savedProfileId, "my-laser-2");
  auto punct = store.SaveProfile(Custom("", "#!?"));
  ASSERT_TRUE(punct.ok());
  EXPECT_EQ(punct->savedProfileId, "machine-profile");

  MachineProfile claimed = Custom("", "Beta");
  claimed.source = "builtin";
  MachineProfile migrated = Custom("", "alpha");
  migrated.source = "migrated";
  ASSERT_TRUE(store.SaveProfile(claimed).ok());
  auto last = store.SaveProfile(migrated);
  ASSERT_TRUE(last.ok());
  const auto& customs = last->state.customProfiles;
  // Sorted by lower-cased display name.
  EXPECT_EQ(Ids(customs),
            (std::vector<std::string>{"machine-profile", "alpha", "beta", "my-laser", "my-laser-2"}));
  EXPECT_EQ(customs[1].source, "migrated");
  EXPECT_EQ(customs[2].source, "custom");

  Json file = FileJson();
  EXPECT_EQ(file["schemaVersion"], 3);
  EXPECT_EQ(file["customProfiles"].size(), 5u);
  EXPECT_FALSE(file.contains("builtinOverrides"));
  EXPECT_NE(ReadFile().back(), '\n');
  EXPECT_NE(ReadFile().find("\n  \"defaultProfileId\": \"xtool-s1\""), std::string::npos);
  EXPECT_NE(ReadFile().find("\"widthMM\": 300,"), std::string::npos);  // no trailing .0
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(StoreTest, SaveFailuresLeaveTheStoreUnchanged) {
  Store store(path_);
  auto noName = store.SaveProfile(Custom("x", "  "));
  ASSERT_FALSE(noName.ok());
  EXPECT_EQ(noName.error().message(), "profile displayName is required");
  MachineProfile bad = Custom("x", "X");
  bad.controller.dialect = "Marlin";
  auto invalid = store.SaveProfile(bad);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().message(), "unsupported gcode dialect \"Marlin\"");
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_TRUE(store.Initialize({})->customProfiles.empty());
}

TEST_F(StoreTest, BuiltinOverrideAndRevert) {
  Store store(path_);
  auto original = store.GetProfile("xtool-p2");
  ASSERT_TRUE(original.ok() && original->found);
  MachineProfile edited = original->profile;
  edited.workArea.widthMM = 610;
  edited.source = "custom";
  auto saved = store.SaveProfile(edited);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(saved->savedProfileId, "xtool-p2");
  EXPECT_EQ(saved->state.builtinOverrideIds, std::vector<std::string>{"xtool-p2"});
  EXPECT_TRUE(saved->state.customProfiles.empty());
  const MachineProfile& shown = saved->state.builtinProfiles[11];
  EXPECT_EQ(shown.id, "xtool-p2");
  EXPECT_EQ(shown.source, "builtin");
  EXPECT_EQ(shown.workArea.widthMM, 610);
  Json file = FileJson();
  ASSERT_EQ(file["builtinOverrides"].size(), 1u);
  EXPECT_EQ(file["builtinOverrides"][0]["source"], "builtin_override");

  auto lookup = store.GetProfile(" xtool-p2 ");
  EXPECT_EQ(lookup->profile.workArea.widthMM, 610);

  auto reverted = store.RevertBuiltinOverride("xtool-p2");
  ASSERT_TRUE(reverted.ok());
  EXPECT_TRUE(reverted->builtinOverrideIds.empty());
  EXPECT_EQ(reverted->builtinProfiles[11].workArea.widthMM, 600);
  auto again = store.RevertBuiltinOverride("xtool-p2");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "built-in override not found: xtool-p2");
  EXPECT_EQ(store.RevertBuiltinOverride("nope").error().message(),
            "built-in profile not found: nope");
  EXPECT_EQ(store.RevertBuiltinOverride(" ").error().message(), "profile id is required");
}

TEST_F(StoreTest, DeletingTheDefaultAndActiveProfileFallsBack) {
  Store store(path_);
  ASSERT_TRUE(store.SaveProfile(Custom("shop", "Shop")).ok());
  ASSERT_TRUE(store.SetDefaultProfile("shop").ok());
  auto state = store.Initialize({});
  EXPECT_EQ(state->defaultProfileId, "shop");
  EXPECT_EQ(state->activeProfileId, "shop");

  auto deleted = store.DeleteCustomProfile("shop");
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(deleted->defaultProfileId, "xtool-s1");
  EXPECT_EQ(deleted->activeProfileId, "xtool-s1");
  EXPECT_EQ(FileJson()["defaultProfileId"], "xtool-s1");

  EXPECT_EQ(store.DeleteCustomProfile("shop").error().message(), "custom profile not found: shop");
  EXPECT_EQ(store.DeleteCustomProfile("xtool-s1").error().message(),
            "cannot delete built-in profile \"xtool-s1\"");
  EXPECT_EQ(store.DeleteCustomProfile("").error().message(), "profile id is required");
}

TEST_F(StoreTest, DefaultAndActiveProfiles) {
  Store store(path_);
  ASSERT_TRUE(store.SaveProfile(Custom("a", "A")).ok());
  // Active equal to the old default: both move.
  auto both = store.SetDefaultProfile("a");
  EXPECT_EQ(both->defaultProfileId, "a");
  EXPECT_EQ(both->activeProfileId, "a");
  // Another profile active: only the default moves.
  ASSERT_TRUE(store.SetActiveProfile("xtool-p2").ok());
  auto onlyDefault = store.SetDefaultProfile("longer-ray5-20w");
  EXPECT_EQ(onlyDefault->defaultProfileId, "longer-ray5-20w");
  EXPECT_EQ(onlyDefault->activeProfileId, "xtool-p2");
  EXPECT_EQ(store.GetProfile("")->profile.id, "xtool-p2");

  EXPECT_EQ(store.SetActiveProfile("")->activeProfileId, "longer-ray5-20w");
  EXPECT_EQ(store.SetActiveProfile("ghost").error().message(), "profile not found: ghost");
  EXPECT_EQ(store.SetDefaultProfile("ghost").error().message(), "profile not found: ghost");

  ASSERT_TRUE(store.SetActiveProfile("a").ok());
  Store restarted(path_);
  EXPECT_EQ(restarted.Initialize({})->activeProfileId, "longer-ray5-20w");

  auto missing = store.GetProfile("ghost");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->found);
}

TEST_F(StoreTest, ReadsOlderSchemaAndSetsBadEntriesAside) {
  Json bad = ToJson(Custom("bad", "Bad"));
  bad["workArea"]["widthMM"] = 0;
  Json typo = ToJson(Custom("typo", "Typo laser"));
  typo["controller"]["powerScale"]["maxS"] = "1000";  // one wrongly typed value
  Json db = {
      {"schemaVersion", 2},
      {"defaultProfileId", "typo"},
      {"customProfiles",
       {ToJson(Custom(" keep ", "Keep")), bad, ToJson(Custom("keep", "Duplicate")),
        ToJson(Custom("noname", " ")), typo, ToJson(Custom("other", "Other"))}},
      {"builtinOverrides",
       {ToJson(Custom("not-a-builtin", "X")), ToJson(Custom("xtool-p2", "P2 edit")),
        ToJson(Custom("xtool-p2", "Second edit"))}},
  };
  const std::string text = db.dump(1);
  WriteFile(text);
  (void)platform::TakeStoredFileNotices();
  Store store(path_);
  auto state = store.Initialize({});
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(state->schemaVersion, 3);
  EXPECT_EQ(state->defaultProfileId, "xtool-s1");  // the default was set aside: repaired in memory
  EXPECT_EQ(Ids(state->customProfiles), (std::vector<std::string>{"keep", "other"}));
  EXPECT_EQ(state->builtinOverrideIds, std::vector<std::string>{"xtool-p2"});
  EXPECT_EQ(state->builtinProfiles[11].displayName, "P2 edit");
  // Each entry set aside is named by its place and its own name.
  const std::vector<std::string> named = {"custom profile 2 \"Bad\" (bad)",
                                          "custom profile 3 \"Duplicate\" (keep)",
                                          "custom profile 4 (noname)",
                                          "custom profile 5 \"Typo laser\" (typo)",
                                          "built-in override 1 \"X\" (not-a-builtin)",
                                          "built-in override 3 \"Second edit\" (xtool-p2)"};
  ASSERT_EQ(state->warnings.size(), named.size());
  for (std::size_t i = 0; i < named.size(); ++i) {
    EXPECT_EQ(state->warnings[i].rfind(named[i] + " was set aside", 0), 0u) << state->warnings[i];
  }
  EXPECT_NE(state->warnings[3].find("maxS"), std::string::npos) << state->warnings[3];
  EXPECT_EQ(ToJson(*state)["warnings"].size(), named.size());
  // Reading never rewrites the file.
  ASSERT_TRUE(store.GetProfile("other").ok());
  ASSERT_TRUE(store.SetActiveProfile("other").ok());
  EXPECT_EQ(ReadFile(), text);

  // The user's save writes the file, and what was set aside is still in it, as it was.
  ASSERT_TRUE(store.SetDefaultProfile("keep").ok());
  Json file = FileJson();
  EXPECT_EQ(file["schemaVersion"], 3);
  ASSERT_EQ(file["customProfiles"].size(), 6u);
  EXPECT_EQ(file["customProfiles"][2], bad);
  EXPECT_EQ(file["customProfiles"][5], typo);
  EXPECT_EQ(file["builtinOverrides"].size(), 3u);
  // Nothing of the file was lost, so nothing was kept aside.
  EXPECT_TRUE(platform::TakeStoredFileNotices().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path_).parent_path()), fs::directory_iterator()), 1);
  // Mended by hand, the set-aside profile is usable again.
  file["customProfiles"][5]["controller"]["powerScale"]["maxS"] = 1000;
  WriteFile(file.dump());
  Store restarted(path_);
  EXPECT_TRUE(restarted.GetProfile("typo")->found);
}

// A hand edit that leaves a whole-number member fractional costs nothing: the profile loads
// with the number truncated toward zero, as saving writes whole numbers.
TEST_F(StoreTest, FractionalWholeNumbersOfTheFileLoad) {
  Json edited = ToJson(Custom("edited", "Edited"));
  edited["controller"]["powerScale"]["minS"] = 0.0;
  edited["controller"]["powerScale"]["maxS"] = 1000.7;
  Json override = ToJson(Custom("xtool-p2", "P2 edit"));
  override["controller"]["powerScale"]["maxS"] = 255.5;
  WriteFile(Json{{"schemaVersion", 3.0}, {"customProfiles", {edited}}, {"builtinOverrides", {override}}}.dump());
  Store store(path_);
  auto state = store.Initialize({});
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_TRUE(state->warnings.empty()) << state->warnings.front();
  auto profile = store.GetProfile("edited");
  ASSERT_TRUE(profile.ok() && profile->found);
  EXPECT_EQ(profile->profile.controller.powerScale.maxS, 1000);
  auto p2 = store.GetProfile("xtool-p2");
  ASSERT_TRUE(p2.ok() && p2->found);
  EXPECT_EQ(p2->profile.controller.powerScale.maxS, 255);
}

// A wrongly typed value at the top of the file is replaced alone, with a warning that names
// it; the default choice and the profiles load, and no copy of the file is needed.
TEST_F(StoreTest, AWronglyTypedTopLevelValueIsReplacedAlone) {
  const struct {
    const char* name;
    Json schemaVersion;
    Json defaultProfileId;
    const char* defaultAfter;
  } cases[] = {
      {"schema version", "3", "keep", "keep"},
      {"default profile", 2, 42, "xtool-s1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Json{{"schemaVersion", c.schemaVersion},
                   {"defaultProfileId", c.defaultProfileId},
                   {"customProfiles", {ToJson(Custom("keep", "Keep"))}}}
                  .dump());
    Store store(path_);
    auto state = store.Initialize({});
    ASSERT_TRUE(state.ok()) << state.error().message();
    ASSERT_EQ(state->warnings.size(), 1u);
    EXPECT_NE(state->warnings[0].find(std::string("the file's ") + c.name + " could not be read"), std::string::npos)
        << state->warnings[0];
    EXPECT_EQ(state->defaultProfileId, c.defaultAfter);
    EXPECT_EQ(Ids(state->customProfiles), std::vector<std::string>{"keep"});
    ASSERT_TRUE(store.SaveProfile(Custom("a", "A")).ok());
    EXPECT_EQ(FileJson()["defaultProfileId"], c.defaultAfter);
    EXPECT_EQ(FileJson()["schemaVersion"], 3);
  }
}

// A file damaged as a whole costs the user nothing: whichever operation reads it first keeps
// it aside byte for byte, tells which file and where the copy is, and goes on from the
// catalog; the next save writes a sound file beside the untouched copy.
TEST_F(StoreTest, ADamagedFileIsKeptAsideAtTheFirstRead) {
  using Op = std::function<bool(Store&)>;
  const Op initialize = [](Store& s) { return s.Initialize({}).ok(); };
  const struct {
    const char* name;
    std::string text;
    Op first;
  } damages[] = {
      {"not JSON", "this is not json", initialize},
      {"truncated", R"({"customProfiles": [{"id": "a", "displayNa)", [](Store& s) { return s.GetProfile("").ok(); }},
      {"not an object", R"([{"id": "a"}])", [](Store& s) { return s.SetActiveProfile("").ok(); }},
      {"a list that is no list", R"({"customProfiles": {"id": 7}})",
       [](Store& s) { return s.SaveProfile(Custom("first", "First")).ok(); }},
      {"too large", std::string(platform::kMaxStoreFileBytes + 1, ' '), initialize},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    fs::remove_all(fs::path(path_).parent_path());
    WriteFile(damage.text);
    (void)platform::TakeStoredFileNotices();
    Store store(path_);
    ASSERT_TRUE(damage.first(store));

    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path())) {
      if (entry.path().filename().string().rfind("profiles.json.broken-", 0) == 0) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    const auto keptText = [&] {
      std::ifstream in(kept[0], std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_TRUE(keptText() == damage.text);
    const std::vector<std::string> notices = platform::TakeStoredFileNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(path_ + " is damaged ("), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("it was kept as " + kept[0].string()), std::string::npos) << notices[0];

    auto state = store.Initialize({});
    ASSERT_TRUE(state.ok()) << state.error().message();
    EXPECT_EQ(state->builtinProfiles.size(), 15u);
    EXPECT_EQ(state->defaultProfileId, "xtool-s1");
    EXPECT_TRUE(state->warnings.empty());
    ASSERT_TRUE(store.SaveProfile(Custom("a", "A")).ok());
    const Json file = FileJson();
    EXPECT_EQ(file["schemaVersion"], 3);
    EXPECT_TRUE(Store(path_).GetProfile("a")->found);
    EXPECT_TRUE(keptText() == damage.text);
    EXPECT_TRUE(platform::TakeStoredFileNotices().empty());

    // Reset goes on working, on the sound file now.
    auto reset = store.Reset();
    ASSERT_TRUE(reset.ok()) << reset.error().message();
    EXPECT_EQ(FileJson()["customProfiles"], Json::array());
  }
}

// A damaged file that cannot be moved aside (here on a file system that renames nothing) is
// never replaced: every operation fails, the user is told once, and Reset tries again.
TEST_F(StoreTest, ADamagedFileThatCannotBeKeptAsideIsLeftAlone) {
  const std::string proc = "/proc/version";  // text that is no JSON
  if (!fs::exists(proc)) GTEST_SKIP() << "no " << proc;
  (void)platform::TakeStoredFileNotices();
  Store store(proc);
  const auto init = store.Initialize({});
  ASSERT_FALSE(init.ok());
  EXPECT_EQ(init.error().message().rfind("parse machine profile database: " + proc + ": ", 0), 0u)
      << init.error().message();
  std::vector<std::string> notices = platform::TakeStoredFileNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find(proc + " is damaged ("), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("could not be kept aside"), std::string::npos) << notices[0];

  EXPECT_FALSE(store.GetProfile("").ok());
  EXPECT_FALSE(store.SaveProfile(Custom("a", "A")).ok());
  EXPECT_TRUE(platform::TakeStoredFileNotices().empty());
  EXPECT_FALSE(store.Reset().ok());
  EXPECT_EQ(platform::TakeStoredFileNotices().size(), 1u);
}

TEST_F(StoreTest, UnreadableFileIsNeverOverwritten) {
  // A folder in the file's place exists but cannot be read as a file, even by root.
  fs::create_directories(path_);
  std::ofstream(path_ + "/keep") << "data";
  Store store(path_);
  auto reset = store.Reset();
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error().message().rfind("read machine profile database: ", 0), 0u)
      << reset.error().message();
  EXPECT_NE(reset.error().message().find(path_), std::string::npos);
  EXPECT_FALSE(store.SaveProfile(Custom("a", "A")).ok());
  EXPECT_FALSE(store.Initialize({}).ok());
  EXPECT_TRUE(fs::exists(path_ + "/keep"));
  fs::remove_all(path_);
  EXPECT_TRUE(store.GetProfile("").ok());
}

TEST_F(StoreTest, ResetWritesTheCatalogState) {
  Store store(path_);
  ASSERT_TRUE(store.SaveProfile(Custom("a", "A")).ok());
  ASSERT_TRUE(store.SetDefaultProfile("a").ok());
  auto reset = store.Reset();
  ASSERT_TRUE(reset.ok());
  EXPECT_TRUE(reset->customProfiles.empty());
  EXPECT_EQ(reset->defaultProfileId, "xtool-s1");
  EXPECT_EQ(reset->activeProfileId, "xtool-s1");
  EXPECT_EQ(FileJson(), (Json{{"schemaVersion", 3},
                              {"defaultProfileId", "xtool-s1"},
                              {"customProfiles", Json::array()}}));
}

TEST_F(StoreTest, FailedWriteKeepsTheChangeInMemory) {
  // Nothing can be made below /proc, while reading there finds no file.
  Store store(ProfilesPathIn("/proc/quorvel-no-such-folder"));
  auto saved = store.SaveProfile(Custom("a", "A"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message().rfind("create machine profile directory: ", 0), 0u)
      << saved.error().message();
  EXPECT_TRUE(store.GetProfile("a")->found);
}

TEST_F(StoreTest, CatalogFailureIsRetriedOnTheNextOperation) {
  int calls = 0;
  Store store(path_, [&]() -> platform::Result<std::vector<MachineProfile>> {
    if (++calls == 1) return platform::MakeError("catalog broken");
    return LoadBuiltins();
  });
  EXPECT_EQ(store.GetProfile("").error().message(), "catalog broken");
  EXPECT_TRUE(store.GetProfile("")->found);
  EXPECT_EQ(calls, 2);
}

// Two windows on one file: a store never overwrites a change it did not see; it reads the file
// again, and the change can then be made on top of the other window's.
TEST_F(StoreTest, AChangeMadeElsewhereIsNeverOverwritten) {
  const struct {
    const char* name;
    std::function<platform::Status(Store&)> change;
  } changes[] = {
      {"save", [](Store& s) { auto r = s.SaveProfile(Custom("b", "B")); return r.ok() ? platform::Status::Ok() : platform::Status(r.error()); }},
      {"set default", [](Store& s) { auto r = s.SetDefaultProfile("xtool-p2"); return r.ok() ? platform::Status::Ok() : platform::Status(r.error()); }},
      {"delete", [](Store& s) { auto r = s.DeleteCustomProfile("keep"); return r.ok() ? platform::Status::Ok() : platform::Status(r.error()); }},
      {"reset", [](Store& s) { auto r = s.Reset(); return r.ok() ? platform::Status::Ok() : platform::Status(r.error()); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    ASSERT_TRUE(Store(path_).SaveProfile(Custom("keep", "Keep")).ok());
    Store first(path_), second(path_);
    ASSERT_TRUE(first.Initialize({}).ok());
    ASSERT_TRUE(second.Initialize({}).ok());
    ASSERT_TRUE(first.SaveProfile(Custom("a", "A")).ok());
    const std::string afterFirst = ReadFile();

    const platform::Status refused = c.change(second);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message().find("was changed by another program"), std::string::npos)
        << refused.error().message();
    EXPECT_EQ(ReadFile(), afterFirst);
    // Read again, the other window's profile is there and this window's change goes on top.
    EXPECT_TRUE(second.GetProfile("a")->found);
    ASSERT_TRUE(c.change(second).ok());
    if (std::string_view(c.name) != "reset") { EXPECT_TRUE(Store(path_).GetProfile("a")->found); }
  }
}

TEST_F(StoreTest, ConcurrentOperationsStayConsistent) {
  Store store(path_);
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(store.SaveProfile(Custom(id, id)).ok());
        EXPECT_TRUE(store.SetActiveProfile(id).ok());
        EXPECT_TRUE(store.GetProfile("").ok());
        if (i % 2 == 0) { EXPECT_TRUE(store.DeleteCustomProfile(id).ok()); }
      }
    });
  }
  for (auto& t : threads) t.join();
  auto state = store.Initialize({});
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->customProfiles.size(), static_cast<std::size_t>(kThreads * kRounds / 2));
  EXPECT_EQ(FileJson()["customProfiles"].size(), state->customProfiles.size());
}

}  // namespace
}  // namespace quorvel::machineprofiles
