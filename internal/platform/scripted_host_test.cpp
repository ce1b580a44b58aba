#include "internal/platform/scripted_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/platform/test_support.h"

namespace quorvel::platform {
namespace {

TEST(ScriptedHostTest, DialogAnswersAndMenuClicks) {
  ScriptedHost host;
  host.QueueDialogAnswer(std::string("/tmp/a.json"));
  host.QueueDialogAnswer(Error("no display"));
  FileDialogOptions save;
  save.default_filename = "a.json";
  EXPECT_EQ(host.SaveFileDialog(save).value(), "/tmp/a.json");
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

// The name a save dialog answers already has its extension, and the file asked about before
// replacing is that name: "job" is checked as "job.gcode".
TEST(ScriptedHostTest, SaveDialogAsksAboutTheNameWithItsExtension) {
  TempFolder dir;
  const std::string existing = dir.path() + "/job.gcode";
  std::ofstream(existing) << "old";
  FileDialogOptions options;
  options.extensions = {".gcode", ".nc"};

  ScriptedHost host;
  host.QueueDialogAnswer(dir.path() + "/job");     // becomes job.gcode, which exists: declined
  host.QueueDialogAnswer(dir.path() + "/other");   // a fresh name: no question
  host.QueueOverwriteAnswer(false);
  EXPECT_EQ(host.SaveFileDialog(options).value(), dir.path() + "/other.gcode");
  EXPECT_EQ(host.OverwritePrompts(), std::vector<std::string>{existing});

  host.QueueDialogAnswer(dir.path() + "/JOB.NC");  // an accepted extension is kept as typed
  EXPECT_EQ(host.SaveFileDialog(options).value(), dir.path() + "/JOB.NC");

  host.QueueDialogAnswer(existing);  // declined, then nothing more: cancelled
  host.QueueOverwriteAnswer(false);
  EXPECT_EQ(host.SaveFileDialog(options).value(), "");

  host.QueueDialogAnswer(existing);  // replaced
  host.QueueOverwriteAnswer(true);
  EXPECT_EQ(host.SaveFileDialog(options).value(), existing);

  // "job.gcode" typed over the offered name, which the dialog selects without its extension:
  // the file is job.gcode, and that is the file asked about.
  host.QueueDialogAnswer(existing + ".gcode");
  host.QueueOverwriteAnswer(true);
  EXPECT_EQ(host.SaveFileDialog(options).value(), existing);
  EXPECT_EQ(host.OverwritePrompts().back(), existing);

  FileDialogOptions no_question = options;
  no_question.confirm_overwrite = false;
  host.QueueDialogAnswer(existing);
  EXPECT_EQ(host.SaveFileDialog(no_question).value(), existing);
  EXPECT_EQ(host.OverwritePrompts().size(), 4u);
}

}  // namespace
}  // namespace quorvel::platform
