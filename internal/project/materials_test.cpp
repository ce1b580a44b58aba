#include "internal/project/materials.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <functional>
#include <unistd.h>

#include "internal/platform/files.h"
#include "internal/platform/stored_files.h"
#include "internal/platform/test_support.h"

namespace quorvel::project {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) { return platform::ReadFile(p.string()).value(); }

void Spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class MaterialStoreTest : public ::testing::Test {
 protected:
  fs::path Folder() const { return fs::path(tmp_.path()) / "Quorvel/materials"; }
  fs::path File() const { return Folder() / "materials.json"; }
  MaterialStore NewStore() const {
    return MaterialStore([dir = Folder().string()] { return dir; });
  }
  static Material Custom(std::string name) {
    Material m;
    m.name = std::move(name);
    m.category = "wood";
    m.settings = MaterialSettingsTable{{"4mm", {{"cut", MaterialSettings{12000, 300, 70, 2}}}}};
    return m;
  }

  platform::TempFolder tmp_;
};

TEST_F(MaterialStoreTest, FirstStartWritesTheBuiltInMaterials) {
  MaterialStore store = NewStore();
  ASSERT_TRUE(store.Initialize().ok());
  const MaterialDatabase db = store.Database();
  EXPECT_EQ(db.materials.size(), 17u);
  EXPECT_EQ(db.categories.size(), 7u);
  EXPECT_EQ(db.operations.size(), 3u);
  int records = 0;
  for (const auto& [id, m] : db.materials) {
    EXPECT_FALSE(m.isCustom) << id;
    for (const auto& [thickness, ops] : *m.settings) records += static_cast<int>(ops.size());
  }
  EXPECT_EQ(records, 82);
  EXPECT_EQ(store.Thicknesses("birch_plywood"), (std::vector<std::string>{"3mm", "6mm"}));
  EXPECT_EQ(store.ByCategory("metal").size(), 2u);
  EXPECT_TRUE(store.ByCategory("Wood").empty());

  // The file reads back to the same database.
  auto reread = MaterialDatabaseFromJson(*platform::ParseJson(Slurp(File())));
  ASSERT_TRUE(reread.ok()) << reread.error().message();
  EXPECT_EQ(MaterialDatabaseToJson(*reread, MaterialTimeText::kFile),
            MaterialDatabaseToJson(store.Database(), MaterialTimeText::kFile));
}

TEST_F(MaterialStoreTest, SettingsLookups) {
  MaterialStore store = NewStore();
  ASSERT_TRUE(store.Initialize().ok());
  struct Case {
    const char *material, *thickness, *operation;
    const char* error;  // empty: found
  };
  const Case cases[] = {
      {"oak_wood", "6mm", "cut", ""},
      {"walnut", "3mm", "cut", "material not found: walnut"},
      {"oak_wood", "9mm", "cut", "thickness not found: 9mm for material oak_wood"},
      {"anodised_aluminium", "any", "cut", "operation not found: cut for material anodised_aluminium thickness any"},
  };
  for (const Case& k : cases) {
    auto s = store.Settings(k.material, k.thickness, k.operation);
    if (*k.error) {
      ASSERT_FALSE(s.ok()) << k.material;
      EXPECT_EQ(s.error().message(), k.error);
    } else {
      ASSERT_TRUE(s.ok()) << s.error().message();
    }
  }
  MaterialSettings oak_cut;
  oak_cut.rapidFeedRate = 12000;
  oak_cut.cutFeedRate = 150;
  oak_cut.laserPower = 95;
  oak_cut.passes = 6;
  EXPECT_EQ(*store.Settings("oak_wood", "6mm", "cut"), oak_cut);
  const MaterialSettings steel = *store.Settings("stainless_steel", "any", "engrave");
  EXPECT_EQ(steel.pulseFrequency, 1500);
  EXPECT_EQ(steel.maxLaserPower, 90);
  EXPECT_TRUE(steel.useDynamicPower);
  EXPECT_EQ(store.Operations("anodised_aluminium", "any"), (std::vector<std::string>{"engrave", "score"}));
  EXPECT_TRUE(store.Operations("oak_wood", "9mm").empty());
  EXPECT_TRUE(store.Thicknesses("walnut").empty());
}

TEST_F(MaterialStoreTest, WhatTheFileHoldsDecidesTheLoad) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t materials;   // after the load
    bool rewritten;          // the file was replaced
    const char* damage;      // the reason the notice gives for a file kept aside; empty: none
  };
  const Case cases[] = {
      {"empty materials refilled", R"({"materials":{},"categories":{},"operations":{}})", 17, true, ""},
      {"null materials refilled", R"({"materials":null})", 17, true, ""},
      {"one custom material used as is",
       R"({"materials":{"x":{"id":"x","name":"X","isCustom":true,"settings":null}},"categories":{},"operations":{}})",
       1, false, ""},
      {"a hand edit's fractional power read whole",
       R"({"materials":{"x":{"id":"x","name":"X","isCustom":true,"settings":{"3mm":{"cut":{"laserPower":87.5,"passes":2.9}}}}}})",
       1, false, ""},
      {"not JSON", "{not json", 17, true, "(json: "},
      {"truncated", R"({"materials":{"x":{"id":"x","na)", 17, true, "(json: "},
      {"wrong type", R"({"materials":{"x":{"name":7}}})", 17, true, "(json: materials.x.name: expected a string"},
      {"too large", std::string(platform::kMaxStoreFileBytes + 1, ' '), 17, true, "(the file is 16777217 bytes, more than the 16 MB such a file can be)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(Folder());
    Spit(File(), k.content);
    (void)platform::TakeStoredFileNotices();
    MaterialStore store = NewStore();
    const Status s = store.Initialize();
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(store.Database().materials.size(), k.materials);
    EXPECT_EQ(Slurp(File()) != k.content, k.rewritten);
    const std::vector<std::string> notices = platform::TakeStoredFileNotices();
    if (!*k.damage) {
      EXPECT_TRUE(notices.empty());
      continue;
    }
    // The damaged file is kept beside the new one, and the notice names both.
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(Folder())) {
      if (e.path().filename().string().rfind("materials.json.broken-", 0) == 0) kept.push_back(e.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(Slurp(kept[0]) == k.content);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("The materials database " + File().string() + " is damaged ", 0), 0u) << notices[0];
    EXPECT_NE(notices[0].find(k.damage), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("it was kept as " + kept[0].string() + " and the built-in materials are used."),
              std::string::npos)
        << notices[0];
  }
  // The hand-edited file: its whole numbers as saving would have written them.
  MaterialStore store = NewStore();
  fs::remove_all(Folder());
  Spit(File(), cases[3].content);
  ASSERT_TRUE(store.Initialize().ok());
  const MaterialDatabase db = store.Database();  // a copy: the reference below must not outlive it
  const auto& cut = db.materials.at("x").settings->at("3mm").at("cut");
  EXPECT_EQ(cut.laserPower, 87);
  EXPECT_EQ(cut.passes, 2);
}

TEST_F(MaterialStoreTest, DamagedFileThatCannotBeKeptAsideIsNeverReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Spit(File(), "{not json");
  fs::permissions(Folder(), fs::perms::owner_read | fs::perms::owner_exec);
  MaterialStore store = NewStore();
  const Status s = store.Initialize();
  const Status created = store.Create(Custom("Board"));
  fs::permissions(Folder(), fs::perms::owner_all);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("failed to parse materials database: ", 0), 0u) << s.error().message();
  EXPECT_FALSE(created.ok());
  EXPECT_EQ(Slurp(File()), "{not json");
  (void)platform::TakeStoredFileNotices();
}

// Another window's change to the file is taken in before this store writes, never lost.
TEST_F(MaterialStoreTest, AChangeMadeElsewhereIsTakenIn) {
  MaterialStore first = NewStore(), second = NewStore();
  ASSERT_TRUE(first.Initialize().ok());
  ASSERT_TRUE(second.Initialize().ok());
  ASSERT_TRUE(first.Create(Custom("My Board")).ok());
  const Status felt = second.Create(Custom("My Felt"));
  ASSERT_TRUE(felt.ok()) << felt.error().message();
  ASSERT_TRUE(first.Update("my_felt", Custom("My Felt 2")).ok());
  ASSERT_TRUE(second.Delete("my_board").ok());
  MaterialStore reread = NewStore();
  ASSERT_TRUE(reread.Initialize().ok());
  const auto db = reread.Database();
  EXPECT_EQ(db.materials.count("my_board"), 0u);
  ASSERT_EQ(db.materials.count("my_felt"), 1u);
  EXPECT_EQ(db.materials.at("my_felt").name, "My Felt 2");
  EXPECT_EQ(db.materials.size(), 18u);
}

TEST_F(MaterialStoreTest, UnreadableFileIsNotReplacedByDefaults) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Spit(File(), R"({"materials":{"mine":{"name":"Mine","isCustom":true}}})");
  fs::permissions(File(), fs::perms::none);
  MaterialStore store = NewStore();
  const Status s = store.Initialize();
  fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("failed to read materials database: ", 0), 0u) << s.error().message();
  EXPECT_NE(Slurp(File()).find("Mine"), std::string::npos);
}

TEST_F(MaterialStoreTest, CustomMaterials) {
  MaterialStore store = NewStore();
  ASSERT_TRUE(store.Initialize().ok());
  ASSERT_TRUE(store.Create(Custom("My Oak Board")).ok());
  const Material created = store.Database().materials.at("my_oak_board");
  EXPECT_TRUE(created.isCustom);
  ASSERT_TRUE(created.createdAt.has_value());

  struct Case {
    const char* name;
    std::function<Status()> call;
    const char* error;
  };
  const Case cases[] = {
      {"create twice", [&] { return store.Create(Custom("My Oak Board")); },
       "material with ID my_oak_board already exists"},
      {"create without name", [&] { return store.Create(Custom("")); }, "material name is required"},
      {"update built-in", [&] { return store.Update("mdf", Custom("MDF")); }, "cannot modify built-in material: mdf"},
      {"delete built-in", [&] { return store.Delete("mdf"); }, "cannot delete built-in material: mdf"},
      {"update unknown", [&] { return store.Update("nope", Custom("N")); }, "material not found: nope"},
      {"delete unknown", [&] { return store.Delete("nope"); }, "material not found: nope"},
  };
  for (const Case& k : cases) {
    const Status s = k.call();
    ASSERT_FALSE(s.ok()) << k.name;
    EXPECT_EQ(s.error().message(), k.error) << k.name;
  }

  Material edit = Custom("Renamed");
  edit.id = "something-else";
  edit.isCustom = false;
  edit.settings.reset();
  ASSERT_TRUE(store.Update("my_oak_board", edit).ok());
  // A fresh load of the file sees the change.
  MaterialStore again = NewStore();
  ASSERT_TRUE(again.Initialize().ok());
  const Material updated = again.Database().materials.at("my_oak_board");
  EXPECT_EQ(updated.id, "my_oak_board");
  EXPECT_EQ(updated.name, "Renamed");
  EXPECT_TRUE(updated.isCustom);
  EXPECT_FALSE(updated.settings.has_value());
  EXPECT_EQ(MaterialTimeToText(updated.createdAt, MaterialTimeText::kFile),
            MaterialTimeToText(created.createdAt, MaterialTimeText::kFile));
  EXPECT_EQ(again.Database().materials.size(), 18u);

  ASSERT_TRUE(again.Delete("my_oak_board").ok());
  EXPECT_EQ(NewStore().Thicknesses("my_oak_board"), std::vector<std::string>{});
}

// Changes and reads from many threads at once: each operation is whole, and the file always
// holds one complete database.
TEST_F(MaterialStoreTest, ConcurrentCallsKeepTheDatabaseWhole) {
  MaterialStore store = NewStore();
  ASSERT_TRUE(store.Initialize().ok());
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "T" + std::to_string(t) + " M" + std::to_string(i);
        EXPECT_TRUE(store.Create(Custom(name)).ok());
        EXPECT_TRUE(store.Settings("oak_wood", "3mm", "engrave").ok());
        (void)store.Database();
        if (i % 2 == 1) { EXPECT_TRUE(store.Delete("t" + std::to_string(t) + "_m" + std::to_string(i)).ok()); }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kEach; ++i) (void)store.DatabaseOrInitialize();
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(store.Database().materials.size(), 17u + kThreads * kEach / 2);
  MaterialStore reread = NewStore();
  ASSERT_TRUE(reread.Initialize().ok());
  EXPECT_EQ(reread.Database().materials.size(), 17u + kThreads * kEach / 2);
}

}  // namespace
}  // namespace quorvel::project
