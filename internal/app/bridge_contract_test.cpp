// Writes the backend's side of the bridge as JSON: the registered operations, the events and
// the native menu (each item's label path, the action it sends and its key chord). The page's
// tests read the file and compare it with their own lists (frontend/src/bridgeContract.test.ts),
// so a name changed on one side only fails a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"
#include "internal/app/events.h"

namespace quorvel::app {
namespace {

using platform::MenuItem;

// The chord as the page's keyboard module writes it (keyboard.ts chordOf).
std::string ChordOf(const platform::Accelerator& a) {
  if (a.empty()) return "";
  std::string key = a.key;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (a.shift ? "ctrl+shift+" : "ctrl+") + key;
}

class BridgeContract : public testing::HomeFixture {
 protected:
  // Clicks every enabled action item below `items` and records what it sent as "menu:action".
  void Walk(const std::vector<MenuItem>& items, std::vector<std::string_view> path, Json& out) {
    for (const MenuItem& item : items) {
      if (item.kind == MenuItem::Kind::kSubmenu) {
        auto below = path;
        below.push_back(item.label);
        Walk(item.children, below, out);
        continue;
      }
      if (item.kind != MenuItem::Kind::kAction || !item.on_click) continue;
      auto at = path;
      at.push_back(item.label);
      const std::size_t before = host_.EventsNamed("menu:action").size();
      ASSERT_TRUE(host_.Click(at).ok()) << item.label;
      const auto sent = host_.EventsNamed("menu:action");
      Json action = nullptr;  // acts in the backend (Import File, Quit, Clear Recent Projects)
      if (sent.size() > before) {
        ASSERT_EQ(sent.size(), before + 1) << item.label;
        action = sent.back().values[0].at("type");
      }
      Json labels = Json::array();
      for (std::string_view l : at) labels.push_back(std::string(l));
      out.push_back({{"path", labels}, {"action", action}, {"chord", ChordOf(item.accelerator)}});
    }
  }
};

TEST_F(BridgeContract, WritesOperationsEventsAndMenu) {
  App app(host_, testing::NoAssets());
  app.Startup();
  app.AddRecentProject("/projects/a.qvproj", "A");  // the Recent Projects items exist only then
  app.SetupMenu();
  app.SetExportEnabled(true);
  // Quit asks the page first instead of ending the test's process.
  app.SetUnsavedChanges(true);

  const platform::Menu shown = *host_.CurrentMenu();  // clicks may replace the host's menu
  Json menu = Json::array();
  Walk(shown.items, {}, menu);
  ASSERT_FALSE(HasFailure());

  const std::vector<std::string> operations = app.operations().Names();
  const std::set<std::string_view> events(kEvents.begin(), kEvents.end());
  ASSERT_EQ(events.size(), kEvents.size()) << "an event is listed twice";

  Json contract = {{"operations", operations},
                   {"events", std::vector<std::string>(kEvents.begin(), kEvents.end())},
                   {"menu", menu}};
  EXPECT_GE(operations.size(), 70u);
  EXPECT_GE(menu.size(), 25u);

  const std::filesystem::path file = QUORVEL_BRIDGE_CONTRACT;
  std::filesystem::create_directories(file.parent_path());
  const std::filesystem::path temporary = file.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << contract.dump(2) << '\n';
    ASSERT_TRUE(out.good()) << temporary;
  }
  std::filesystem::rename(temporary, file);
}

}  // namespace
}  // namespace quorvel::app
