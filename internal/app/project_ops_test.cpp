/*
 * Runs the project operations by name through an App's operation table, against files under the
 * fixture's root folder and a host that records window titles and dialogs. One sample project,
 * shaped as the page sends it, feeds most tests: it is saved, loaded and compared, or written by a
 * second App to stand for another window. Between them the tests cover the round trip, creation
 * times, refused overwrites, leftover and oversized files, failures and the dialogs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"
#include "internal/platform/files.h"
#include "internal/platform/json.h"
#include "internal/platform/stored_files.h"
#include "internal/platform/time.h"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

// A project as the page sends it: every member it has, zero values and hidden flags included.
Json PageProject() {
  // No time members are included, so a save of this project must take its creation time from the
  // existing file or the clock. The "groups" member is not among the keys LoadProject copies by
  // name, so it checks that the remaining members survive too.
  return Json::parse(R"({
    "name": "Sign", "description": "front door",
    "settings": {"gridAreaWidthMM": 400, "gridAreaHeightMM": 300.5, "gridSquareSizeMM": 10,
      "rapidFeedRate": 12000, "cutFeedRate": 5000, "laserPower": 100, "lineThreshold": 128,
      "lineSpacing": 0, "vectorFillPitchMicrons": 0, "vectorFillEdgePassEnabled": true,
      "vectorFillEdgePass": false, "vectorFillEdgeFeedRate": 3000, "vectorFillEdgePower": 80,
      "vectorFillEdgePasses": 1, "laserDPI": 254, "useCustomLineSpacing": false},
    "images": [
      {"id": "img-1", "x": 0, "y": 12.25, "width": 80, "height": 60, "rotation": 90, "flipX": true,
       "imageBase64": "data:image/png;base64,iVBORw0KGgo=", "groupId": "", "name": "photo.png",
       "hidden": false, "adjustments": {"brightness": 0, "contrast": 10, "invert": false},
       "processingGroupId": "g1", "processingProfileId": "g1",
       "processingLocalMode": "raster-dither", "processingModeOverride": "raster-dither",
       "processingLocalSettings": {"dpi": 300, "lineSpacing": 0.1},
       "processingSettingsOverride": {"dpi": 300, "lineSpacing": 0.1}},
      {"id": "img-2", "x": 100, "y": 0, "width": 50, "height": 50,
       "imageBase64": "data:image/png;base64,AAAA", "svgMarkup": "<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
       "svgSublayerEdits": {"layer-1": {"hidden": true}}, "sourceFormat": "svg", "groupId": "grp",
       "name": "logo.svg", "hidden": true, "adjustments": {},
       "processingChannels": {"path": {"enabled": true, "mode": "vector-outline-true"}},
       "vectorV2": {"mode": "fill", "settings": {"edgePass": {"enabled": false, "passes": 0}}}}
    ],
    "processingProfiles": [{"id": "g1", "name": "Photo group", "uiColor": "#ff0000", "mode": "raster-dither",
                            "settings": {"dpi": 300}}],
    "groups": [{"id": "grp", "name": "Logo", "childIds": ["img-2"], "locked": false}]
  })");
}

// Calls go through the table rather than straight to the functions, so the registered names and
// the decoding of the positional JSON arguments are tested as well.
class ProjectOpsTest : public testing::HomeFixture {
 protected:
  Result<Json> Call(App& app, std::string_view name, Json args) { return app.operations().Call(name, args); }
};

TEST_F(ProjectOpsTest, ReopenedProjectHoldsEverythingThePageSent) {
  App app(host_, testing::NoAssets());
  app.Startup();
  // The path has no extension on purpose: the answer, the load and the recent entry below must all
  // use the name with ".lproj" added.
  const std::string path = (root_ / "work/Sign").string();
  auto saved = Call(app, "SaveProject", Json::array({PageProject(), path}));
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(*saved, (Json{{"success", true}, {"path", path + ".lproj"}, {"name", "Sign"}}));
  EXPECT_EQ(host_.Title(), "Quorvel - Sign");

  auto loaded = Call(app, "LoadProject", Json::array({path + ".lproj"}));
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  Json got = *loaded;
  EXPECT_EQ(got["success"], true);
  EXPECT_TRUE(platform::ParseRfc3339(got["createdAt"].get<std::string>()).ok());
  EXPECT_TRUE(platform::ParseRfc3339(got["modifiedAt"].get<std::string>()).ok());
  // LoadProject adds these three and the sample has none of them, so they are checked above and
  // then removed to let the rest compare equal.
  for (const char* key : {"success", "createdAt", "modifiedAt"}) got.erase(key);
  // Compared as parsed JSON: member order is the file's, values are the page's.
  EXPECT_EQ(nlohmann::json::parse(got.dump()), nlohmann::json::parse(PageProject().dump()));

  // Both the save and the open put the project at the top of the recent list.
  const auto recent = app.GetRecentProjects();
  // Two operations leave one entry, because adding a path that is already listed replaces its
  // older entry.
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].path, path + ".lproj");
  EXPECT_EQ(recent[0].name, "Sign");
}

TEST_F(ProjectOpsTest, LaterSavesKeepTheCreationTime) {
  App app(host_, testing::NoAssets());
  // A second a reading: the stored time has whole seconds, so each save or load is later.
  auto seconds = std::make_shared<std::int64_t>(1'700'000'000);
  // The counter is raised before use, so the first reading is 1'700'000'001 seconds, times 1000
  // for milliseconds. The shared pointer is copied into the clock and keeps the counter alive as
  // long as the clock is.
  app.SetClock([seconds] { return platform::FromUnixMillis(++*seconds * 1000); });
  const std::string path = (root_ / "keep.lproj").string();
  ASSERT_TRUE(Call(app, "SaveProject", Json::array({PageProject(), path})).ok());
  const std::string created = (*Call(app, "LoadProject", Json::array({path})))["createdAt"];
  // The sample still carries no creation time, so this second save has to fetch it from the file
  // it is about to replace.
  ASSERT_TRUE(Call(app, "SaveProject", Json::array({PageProject(), path})).ok());
  const Json again = *Call(app, "LoadProject", Json::array({path}));
  EXPECT_EQ(again["createdAt"], created);
  EXPECT_NE(again["modifiedAt"], created);

  // A project the page opened and saves elsewhere keeps the time it sends back.
  Json reopened = PageProject();
  // No other.lproj exists yet, so the time can come from the sent data alone. The +02:00 offset
  // must come back as written, not converted to UTC.
  reopened["createdAt"] = "2020-05-06T07:08:09+02:00";
  ASSERT_TRUE(Call(app, "SaveProject", Json::array({reopened, (root_ / "other").string()})).ok());
  EXPECT_EQ((*Call(app, "LoadProject", Json::array({(root_ / "other.lproj").string()})))["createdAt"],
            "2020-05-06T07:08:09+02:00");
}

// Another window (or program) wrote the project file after this window opened or saved it:
// the save is refused with the reason, and the other's content stays.
TEST_F(ProjectOpsTest, AFileChangedElsewhereIsNotOverwritten) {
  App app(host_, testing::NoAssets());
  const std::string path = (root_ / "sign.lproj").string();
  // A save and a load record the file's stamp by different routes, the one after writing and the
  // other before reading, so both are put through the same steps.
  const struct {
    const char* name;
    std::function<void()> open;  // how this window came to know the file
  } ways[] = {
      {"saved here", [&] { ASSERT_TRUE(Call(app, "SaveProject", Json::array({PageProject(), path})).ok()); }},
      {"opened here", [&] {
         // Written directly, not through the app, so the load on the next line is what makes this
         // window know the file's present content.
         ASSERT_TRUE(platform::WriteFileAtomic(path, platform::DumpJson(PageProject(), 2).value()).ok());
         ASSERT_TRUE(Call(app, "LoadProject", Json::array({path})).ok());
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    // Each round starts without the file; removing one that does not exist is not an error, which
    // the first round depends on.
    fs::remove(path);
    way.open();
    Json other = PageProject();
    other["name"] = "Other window";
    // A second App has its own map of remembered files. The path is unknown to it, so its save
    // goes through where the first App's must not.
    App second(host_, testing::NoAssets());
    ASSERT_TRUE(Call(second, "SaveProject", Json::array({other, path})).ok());
    const std::string theirs = testing::ReadText(path);

    auto refused = Call(app, "SaveProject", Json::array({PageProject(), path}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "failed to write project file: " + path +
                  " was changed by another program since this window opened or saved it; save the project under "
                  "another name to keep both, or open the file again");
    // Comparing the whole text shows that the refused save wrote nothing, not merely that it
    // reported an error.
    EXPECT_EQ(testing::ReadText(path), theirs);
    // Opened again, it is this window's to save.
    ASSERT_TRUE(Call(app, "LoadProject", Json::array({path})).ok());
    EXPECT_TRUE(Call(app, "SaveProject", Json::array({PageProject(), path})).ok());
  }
}

// Saving clears what killed saves of the same project left beside it; a project file past the
// size any real one has is refused before it is read.
TEST_F(ProjectOpsTest, SavesClearLeftoversAndHugeFilesAreRefused) {
  App app(host_, testing::NoAssets());
  fs::create_directories(root_ / "work");
  const std::string path = (root_ / "work/box.lproj").string();
  // Leftovers are named with a dot, the project's file name, ".tmp-" and a suffix. Two different
  // suffixes show that more than one is cleared.
  for (const char* left : {".box.lproj.tmp-a1B2c3", ".box.lproj.tmp-Zz9999"}) {
    std::ofstream(root_ / "work" / left) << "{\"name\":";
  }
  // This one belongs to another project, other.lproj, and must survive: the clean-up has to match
  // the full file name, not just the ".tmp-" part.
  std::ofstream(root_ / "work/.other.lproj.tmp-a1B2c3") << "{";
  ASSERT_TRUE(Call(app, "SaveProject", Json::array({PageProject(), path})).ok());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root_ / "work")) names.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before comparing; the dot
  // sorts ahead of the letters.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".other.lproj.tmp-a1B2c3", "box.lproj"}));

  const std::string huge = (root_ / "work/huge.lproj").string();
  {
    std::ofstream out(huge);
    // Seeking to the limit and writing one byte gives a size of limit plus one, 1073741824 + 1 =
    // 1073741825, without writing a gigabyte of data. The inner scope closes the stream so the
    // byte is on file before the load.
    out.seekp(static_cast<std::streamoff>(platform::kMaxProjectFileBytes));
    out << ' ';
  }
  EXPECT_EQ(Call(app, "LoadProject", Json::array({huge})).error().message(),
            "failed to read project file: read " + huge + ": the file is 1073741825 bytes, more than the 1024 MB such "
            "a file can be");
}

TEST_F(ProjectOpsTest, FailuresAndDialogs) {
  App app(host_, testing::NoAssets());
  // Settings must be an object; an array is refused while the data is being converted, before any
  // path is used.
  EXPECT_EQ(Call(app, "SaveProject", Json::array({Json{{"settings", Json::array()}}, "x"})).error().message(),
            "invalid settings format");
  EXPECT_EQ(Call(app, "LoadProject", Json::array({"x.json"})).error().message(), "invalid project file format");
  EXPECT_FALSE(fs::exists(root_ / "x.lproj"));
  // Both failed calls returned before their bookkeeping, so the recent list and the title are
  // still empty.
  EXPECT_TRUE(app.GetRecentProjects().empty());
  EXPECT_EQ(host_.Title(), "");

  // The dialogs refuse to open without an application context, which saving and loading do not ask
  // for, so startup comes before this half of the test.
  app.Startup();
  host_.QueueDialogAnswer((root_ / "chosen").string());
  EXPECT_EQ(*Call(app, "ShowProjectSaveDialog", Json::array({"Sign"})), (root_ / "chosen.lproj").string());
  // An empty answer stands for a dialog closed without a choice. It comes back as a successful
  // empty string, not as an error.
  host_.QueueDialogAnswer(std::string());
  EXPECT_EQ(*Call(app, "ShowProjectOpenDialog", Json::array()), "");
  const auto dialogs = host_.Dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].options.title, "Save Laser Project");
  EXPECT_EQ(dialogs[0].options.default_filename, "Sign.lproj");
  EXPECT_EQ(dialogs[1].options.title, "Open Laser Project");
  EXPECT_EQ(dialogs[1].options.filters[0].display_name, "Laser Project (*.lproj)");
  // The save dialog just returns a path; writing is left to a separate SaveProject call.
  EXPECT_FALSE(fs::exists(root_ / "chosen.lproj"));
}

}  // namespace
}  // namespace quorvel::app
