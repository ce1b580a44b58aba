#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/app/app.h"
#include "internal/app/recent_projects.h"
#include "internal/app/app_test_fixture.h"
#include "internal/platform/stored_files.h"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using platform::ScriptedHost;

const platform::EmbeddedFileSet& kNoAssets = testing::NoAssets();
using testing::ReadText;

class MenuTest : public testing::HomeFixture {
 protected:
  void WriteRecentFile(const std::string& text) {
    fs::create_directories(RecentFile().parent_path());
    std::ofstream(RecentFile()) << text;
  }
  Json RecentMenu() const {
    return platform::MenuToJson(*host_.CurrentMenu())[1]["items"][5]["items"];
  }
  // The lists kept aside beside the list file.
  std::vector<fs::path> KeptAside() const {
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(RecentFile().parent_path())) {
      if (e.path().filename().string().rfind("recent_projects.json.broken-", 0) == 0) kept.push_back(e.path());
    }
    return kept;
  }
  std::vector<std::string> RecentLabels() const {
    std::vector<std::string> out;
    for (const Json& item : RecentMenu()) out.push_back(item.value("label", "-"));
    return out;
  }
};

TEST_F(MenuTest, StructureAndAccelerators) {
  App app(host_, kNoAssets);
  app.SetupMenu();
  const platform::Menu menu = *host_.CurrentMenu();
  ASSERT_EQ(menu.items.size(), 6u);
  EXPECT_EQ(menu.items[0].kind, platform::MenuItem::Kind::kApplicationRole);
  std::vector<std::string> tops;
  for (const auto& item : menu.items) tops.push_back(item.label);
  EXPECT_EQ(tops, (std::vector<std::string>{"", "File", "Edit", "View", "Tools", "Ports"}));

  struct Case {
    std::vector<std::string_view> path;
    const char* accelerator;  // as MenuToJson shows it, "" for none
  };
  const Case cases[] = {
      {{"File", "New Project"}, "Ctrl+n"},
      {{"File", "Import File"}, "Ctrl+o"},
      {{"File", "Open Project"}, "Ctrl+Shift+o"},
      {{"File", "Save Project"}, "Ctrl+s"},
      {{"File", "Save Project As..."}, "Ctrl+Shift+s"},
      {{"File", "Template Manager"}, ""},
      {{"File", "Export", "Export G-code..."}, "Ctrl+e"},
      {{"File", "Quit"}, "Ctrl+q"},
      {{"Edit", "Redo"}, "Ctrl+Shift+z"},
      {{"Edit", "Select All"}, "Ctrl+a"},
      {{"Edit", "Rotate 90° Anti-clockwise"}, "Ctrl+Shift+e"},
      {{"Edit", "Flip Vertical"}, "Ctrl+Shift+j"},
      {{"View", "Zoom In"}, "Ctrl+="},
      {{"View", "Zoom Out"}, "Ctrl+-"},
      {{"View", "Reset View"}, "Ctrl+0"},
      {{"View", "Recenter View"}, ""},
      {{"View", "Toggle Grid"}, "Ctrl+g"},
      {{"Tools", "Material Test Grid"}, ""},
      {{"Ports", "Refresh Ports"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.back()));
    const platform::MenuItem* item = menu.Find(c.path);
    ASSERT_NE(item, nullptr);
    const auto& a = item->accelerator;
    EXPECT_EQ(a.empty() ? std::string() : (a.shift ? "Ctrl+Shift+" : "Ctrl+") + a.key, c.accelerator);
  }
  // File menu order, separators included.
  std::vector<std::string> file;
  for (const auto& item : menu.items[1].children) file.push_back(item.kind == platform::MenuItem::Kind::kSeparator ? "-" : item.label);
  EXPECT_EQ(file, (std::vector<std::string>{"New Project", "-", "Import File", "-", "Open Project",
                                            "Recent Projects", "-", "Save Project", "Save Project As...",
                                            "-", "Template Manager", "Save as Template", "-", "Export",
                                            "-", "Quit"}));
  EXPECT_EQ(menu.items[2].children.size(), 12u);
  EXPECT_EQ(menu.items[3].children.size(), 6u);
}

TEST_F(MenuTest, ActionsEmitAfterStartupOnly) {
  App app(host_, kNoAssets);
  app.SetupMenu();
  ASSERT_TRUE(host_.Click({"File", "New Project"}).ok());
  EXPECT_TRUE(host_.Events().empty());  // no host context yet
  app.Startup();
  struct Case {
    std::vector<std::string_view> path;
    const char* type;
  };
  const Case cases[] = {
      {{"File", "New Project"}, "file.newProject"},
      {{"File", "Save as Template"}, "file.saveTemplate"},
      {{"Edit", "Copy"}, "edit.copy"},
      {{"Edit", "Rotate 90° Clockwise"}, "edit.rotateCW"},
      {{"View", "Zoom In"}, "view.zoomIn"},
      {{"Ports", "Refresh Ports"}, "ports.refresh"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(host_.Click(c.path).ok());
    const auto events = host_.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "menu:action");
    EXPECT_EQ(events.back().values, Json::array({Json{{"type", c.type}}}));
  }
  const std::size_t before = host_.Events().size();
  ASSERT_TRUE(host_.Click({"File", "Import File"}).ok());  // no event; import runs in the backend
  EXPECT_EQ(host_.Events().size(), before);
  EXPECT_FALSE(host_.QuitRequested());
  ASSERT_TRUE(host_.Click({"File", "Quit"}).ok());
  EXPECT_TRUE(host_.QuitRequested());
}

TEST_F(MenuTest, ExportItemsFollowSetExportEnabled) {
  App app(host_, kNoAssets);
  app.SetupMenu();
  app.Startup();
  auto states = [&] {
    std::vector<bool> out;
    const platform::Menu menu = *host_.CurrentMenu();
    for (const auto& item : menu.Find({"File", "Export"})->children) out.push_back(item.enabled);
    return out;
  };
  EXPECT_EQ(states(), (std::vector<bool>{false, false, false}));
  ASSERT_TRUE(app.operations().Call("SetExportEnabled", Json::array({true})).ok());
  EXPECT_EQ(states(), (std::vector<bool>{true, true, true}));
  ASSERT_TRUE(host_.Click({"File", "Export", "Export Preview PNG..."}).ok());
  EXPECT_EQ(host_.Events().back().values[0]["type"], "export.previewPng");
  ASSERT_TRUE(app.operations().Call("SetExportEnabled", Json::array({false})).ok());
  EXPECT_EQ(states(), (std::vector<bool>{false, false, false}));
}

TEST_F(MenuTest, RecentListOrderLimitAndClear) {
  App app(host_, kNoAssets);
  app.SetupMenu();
  EXPECT_EQ(RecentLabels(), (std::vector<std::string>{"No Recent Projects"}));
  EXPECT_FALSE(RecentMenu()[0]["enabled"].get<bool>());
  EXPECT_EQ(app.operations().Call("GetRecentProjects", Json::array()).value(), Json(nullptr));

  app.Startup();
  for (int i = 1; i <= 3; ++i) app.AddRecentProject("/p/" + std::to_string(i), "P" + std::to_string(i));
  EXPECT_EQ(RecentLabels(), (std::vector<std::string>{"P3", "P2", "P1", "-", "Clear Recent Projects"}));
  app.AddRecentProject("/p/1", "Renamed");  // moves to the top, the list does not grow
  EXPECT_EQ(RecentLabels(), (std::vector<std::string>{"Renamed", "P3", "P2", "-", "Clear Recent Projects"}));
  app.AddRecentProject("/P/1", "Case");  // paths compare byte for byte
  EXPECT_EQ(app.GetRecentProjects().size(), 4u);

  ASSERT_TRUE(host_.Click({"File", "Recent Projects", "P3"}).ok());
  EXPECT_EQ(host_.Events().back().values[0],
            (Json{{"type", "file.openRecentProject"}, {"path", "/p/3"}}));

  for (int i = 4; i <= 12; ++i) app.AddRecentProject("/p/" + std::to_string(i), "P" + std::to_string(i));
  const auto list = app.GetRecentProjects();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().path, "/p/12");
  const Json file = Json::parse(ReadText(RecentFile()));
  ASSERT_EQ(file.size(), 10u);
  EXPECT_EQ(file[0].begin().key(), "path");
  EXPECT_EQ(file[0]["name"], "P12");
  EXPECT_TRUE(file[0]["timestamp"].is_number_integer());
  EXPECT_NE(ReadText(RecentFile()).find("\n  {\n    \"path\""), std::string::npos);

  ASSERT_TRUE(host_.Click({"File", "Recent Projects", "Clear Recent Projects"}).ok());
  EXPECT_EQ(ReadText(RecentFile()), "null");
  EXPECT_EQ(RecentLabels(), (std::vector<std::string>{"No Recent Projects"}));
  EXPECT_TRUE(LoadRecentProjects().list.empty());
}

TEST_F(MenuTest, LoadingSortsAndKeepsAllUntilNextAddition) {
  Json entries = Json::array();
  for (int i : {5, 12, 1, 7, 3, 9, 11, 2, 8, 4, 10, 6}) {
    entries.push_back({{"path", "/p/" + std::to_string(i)}, {"name", "N"}, {"timestamp", i * 1000}, {"extra", true}});
  }
  WriteRecentFile(entries.dump());
  App app(host_, kNoAssets);
  app.SetupMenu();
  const auto list = app.GetRecentProjects();
  ASSERT_EQ(list.size(), 12u);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].timestamp, static_cast<std::int64_t>(12 - i) * 1000);
  app.AddRecentProject("/p/new", "New");
  EXPECT_EQ(app.GetRecentProjects().size(), 10u);
  EXPECT_EQ(Json::parse(ReadText(RecentFile())).size(), 10u);
}

TEST_F(MenuTest, DamagedFileGivesEmptyListAndIsKeptAside) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"not json", "{oops"},
      {"wrong type", R"([{"path": 1, "name": "x", "timestamp": 1}])"},
      {"fractional time", R"([{"path": "/a", "name": "x", "timestamp": 1.5}])"},
      {"object", R"({"path": "/a"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(RecentFile().parent_path());
    WriteRecentFile(c.text);
    App app(host_, kNoAssets);
    app.SetupMenu();
    EXPECT_TRUE(app.GetRecentProjects().empty());
    const std::vector<fs::path> kept = KeptAside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadText(kept[0]), c.text);
    app.AddRecentProject("/a", "A");
    EXPECT_EQ(Json::parse(ReadText(RecentFile()))[0]["path"], "/a");
    EXPECT_EQ(ReadText(kept[0]), c.text);
  }
  // A pipe in the list's place neither holds the start nor is lost: it is kept aside and told.
  fs::remove_all(RecentFile().parent_path());
  fs::create_directories(RecentFile().parent_path());
  ASSERT_EQ(::mkfifo(RecentFile().c_str(), 0600), 0);
  platform::TakeStoredFileNotices();
  App app(host_, kNoAssets);
  app.SetupMenu();
  EXPECT_TRUE(app.GetRecentProjects().empty());
  const std::vector<fs::path> kept = KeptAside();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(fs::is_fifo(kept[0]));
  const auto notices = platform::TakeStoredFileNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("not a regular file"), std::string::npos) << notices[0];
  app.AddRecentProject("/a", "A");
  EXPECT_EQ(Json::parse(ReadText(RecentFile()))[0]["path"], "/a");
}

// Two windows share the list: each one's additions survive the other's.
TEST_F(MenuTest, AnotherWindowsAdditionsAreTakenIn) {
  App first(host_, kNoAssets), second(host_, kNoAssets);
  first.SetupMenu();
  second.SetupMenu();
  // One clock for both windows, a millisecond a tick, so the list's order by time is the order
  // of the additions.
  auto ticks = std::make_shared<std::int64_t>(1'700'000'000'000);
  for (App* app : {&first, &second}) app->SetClock([ticks] { return platform::FromUnixMillis(++*ticks); });
  first.AddRecentProject("/p/1", "P1");
  second.AddRecentProject("/p/2", "P2");
  first.AddRecentProject("/p/3", "P3");
  const auto list = LoadRecentProjects().list;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path, "/p/3");
  EXPECT_EQ(list[1].path, "/p/2");
  EXPECT_EQ(list[2].path, "/p/1");
  EXPECT_EQ(first.GetRecentProjects().size(), 3u);
}

TEST(RecentProjectsTest, DecodeIsLenient) {
  const auto list = DecodeRecentProjects(R"([{"name": "only name"}, null])");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "only name");
  EXPECT_EQ((*list)[0].timestamp, 0);
  EXPECT_TRUE(DecodeRecentProjects("null")->empty());
  EXPECT_EQ(EncodeRecentProjects({}), "null");
}

}  // namespace
}  // namespace quorvel::app
