#include "internal/platform/scripted_host.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(ScriptedHostTest, DialogAnswersAndMenuClicks) {
  ScriptedHost host;
  host.QueueDialogAnswer(std::string("/tmp/a.json"));
  host.QueueDialogAnswer(Error("no display"));
  EXPECT_EQ(host.SaveFileDialog({"Save", "", "a.json", {}}).value(), "/tmp/a.json");
  EXPECT_EQ(host.OpenFileDialog({}).error().message(), "no display");
  EXPECT_EQ(host.OpenFileDialog({}).value(), "");  // nothing queued: cancelled
  ASSERT_EQ(host.Dialogs().size(), 3u);
  EXPECT_EQ(host.Dialogs()[0].kind, ScriptedHost::DialogKind::kSave);
  EXPECT_EQ(host.Dialogs()[0].options.default_filename, "a.json");

  int clicks = 0;
  Menu menu;
  MenuItem off = MenuItem::Action("Off", {}, [&] { ++clicks; });
  off.enabled = false;
  menu.items.push_back(MenuItem::Submenu(
      "File", {MenuItem::Action("New", {"n"}, [&] { ++clicks; }), MenuItem::Separator(), off}));
  host.SetMenu(menu);
  EXPECT_TRUE(host.Click({"File", "New"}).ok());
  EXPECT_FALSE(host.Click({"File", "Off"}).ok());
  EXPECT_FALSE(host.Click({"File", "Missing"}).ok());
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(MenuToJson(*host.CurrentMenu())[0]["items"][0]["accelerator"], "Ctrl+n");
}

}  // namespace
}  // namespace quorvel::platform
