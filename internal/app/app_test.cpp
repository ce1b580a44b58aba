#include "internal/app/app.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/app/recent_projects.h"
#include "internal/app/app_test_fixture.h"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using platform::EmbeddedFile;
using platform::EmbeddedFileSet;
using platform::ScriptedHost;

using testing::ReadText;

class AppTest : public testing::HomeFixture {
 protected:
  fs::path LaunchLog() const { return root_ / "home/Library/Caches/Quorvel/launch.log"; }
};

const EmbeddedFile kAssets[] = {
    {"assets/a.js", "1"},   {"assets/b.JS", "2"},  {"assets/c.js", "3"},
    {"assets/d.css", "4"},  {"assets/e.js", "5"},  {"assets/f.js", "6"},
    {"assets/g.js", "7"},   {"assets/h.js", "8"},  {"index.html", "<html></html>"},
};
const EmbeddedFileSet kAssetSet(kAssets, std::size(kAssets));
const EmbeddedFileSet& kNoAssets = testing::NoAssets();

TEST_F(AppTest, LaunchLogOnlyWithDebugExactlyOne) {
  struct Case {
    const char* value;  // nullptr: unset
    bool logged;
  };
  const Case cases[] = {{nullptr, false}, {"", false}, {"true", false}, {"1 ", false}, {"01", false}, {"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    fs::remove_all(root_ / "home/Library");
    if (c.value) setenv("QUORVEL_DEBUG", c.value, 1); else unsetenv("QUORVEL_DEBUG");
    App app(host_, kAssetSet);
    app.Startup();
    EXPECT_EQ(fs::exists(LaunchLog()), c.logged);
  }
}

TEST_F(AppTest, LaunchLogLinesAndAppending) {
  setenv("QUORVEL_DEBUG", "1", 1);
  {
    App app(host_, kAssetSet);
    app.Startup();
  }
  std::vector<std::string> lines;
  {
    std::istringstream in(ReadText(LaunchLog()));
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find("] ") + 2));
  }
  const std::vector<std::string> want = {
      "startup() called",        "Embedded index.html size: 13 bytes", "Found asset JS: a.js",
      "Found asset JS: c.js",    "Found asset JS: e.js",               "Found asset JS: f.js",
      "Found asset JS: g.js",
  };
  EXPECT_EQ(lines, want);
  // Each line starts with an RFC 3339 local time with whole seconds and the zone.
  const std::string first = ReadText(LaunchLog()).substr(0, 40);
  EXPECT_EQ(first[0], '[');
  EXPECT_EQ(first[11], 'T');
  struct stat st {};
  ASSERT_EQ(stat(LaunchLog().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  App second(host_, kNoAssets);  // appended, never truncated; missing assets are reported
  second.Startup();
  const std::string text = ReadText(LaunchLog());
  EXPECT_NE(text.find("] startup() called\n", text.find("g.js")), std::string::npos);
  EXPECT_NE(text.find("] ERROR reading embedded index.html: "), std::string::npos);
  EXPECT_NE(text.find("] WARNING cannot list frontend/dist/assets: "), std::string::npos);
}

TEST_F(AppTest, WindowTitleNeedsStartup) {
  App app(host_, kNoAssets);
  EXPECT_TRUE(app.operations().Call("SetWindowTitle", Json::array({"Box"})).ok());
  EXPECT_EQ(host_.Title(), "");  // the window keeps its "Quorvel" title
  app.Startup();
  EXPECT_TRUE(app.operations().Call("SetWindowTitle", Json::array({"Box *"})).ok());
  EXPECT_EQ(host_.Title(), "Quorvel - Box *");
  EXPECT_FALSE(app.operations().Call("SetWindowTitle", Json::array({3})).ok());
}

// Closing the window (or Quit) with unsaved changes in the page keeps it open and asks the
// page; the page's answer closes it, and only then do the shutdown hooks (laser off) run.
TEST_F(AppTest, ClosingWithUnsavedChangesAsksThePage) {
  struct Case {
    const char* name;
    bool unsaved;
    bool menu_quit;  // File > Quit instead of the window's close button
  };
  const Case cases[] = {
      {"saved, close button", false, false},
      {"unsaved, close button", true, false},
      {"unsaved, Quit", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host;
    App app(host, kNoAssets);
    app.SetupMenu();
    app.Startup();
    int hooks_run = 0;
    app.OnShutdown([&] { ++hooks_run; });
    ASSERT_TRUE(app.operations().Call("SetUnsavedChanges", Json::array({c.unsaved})).ok());
    bool closes = false;
    if (c.menu_quit) {
      ASSERT_TRUE(host.Click({"File", "Quit"}).ok());
      closes = host.QuitRequested();
    } else {
      closes = app.WindowClosing();
    }
    EXPECT_EQ(closes, !c.unsaved);
    EXPECT_EQ(host.EventsNamed("window:close-requested").size(), c.unsaved ? 1u : 0u);
    EXPECT_EQ(hooks_run, c.unsaved ? 0 : 1);
    if (!c.unsaved) continue;
    // Saved or discarded in the page: it closes the window.
    ASSERT_TRUE(app.operations().Call("CloseWindow", Json::array()).ok());
    EXPECT_TRUE(host.QuitRequested());
    EXPECT_EQ(hooks_run, 1);
  }
}

TEST_F(AppTest, VersionAndDomReady) {
  App app(host_, kNoAssets);
  EXPECT_EQ(app.operations().Call("GetVersion", Json::array()).value(), "dev");
  app.DomReady();
  EXPECT_EQ(host_.Moves(), (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(host_.MaximiseCount(), 1);
}

TEST_F(AppTest, SavePerfReportExtensionRule) {
  App app(host_, kNoAssets);
  fs::create_directories(root_ / "out/dir.v2");
  struct Case {
    const char* chosen;
    const char* written;
  };
  const Case cases[] = {
      {"perf", "perf.json"},
      {"perf.JSON", "perf.JSON"},
      {"perf.json", "perf.json"},
      {"dir.v2/perf", "dir.v2/perf.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    host_.QueueDialogAnswer((root_ / "out" / c.chosen).string());
    const Result<std::string> r = app.SavePerfReport("{\"a\":1}");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, (root_ / "out" / c.written).string());
    EXPECT_EQ(ReadText(*r), "{\"a\":1}");
  }
  const auto dialog = host_.Dialogs().back();
  EXPECT_EQ(dialog.options.title, "Save Performance Report");
  EXPECT_EQ(dialog.options.default_directory, (root_ / "home").string());  // no Downloads
  EXPECT_EQ(dialog.options.default_filename.rfind("quorvel-perf-", 0), 0u);
  EXPECT_EQ(dialog.options.default_filename.size(), std::string("quorvel-perf-2026-03-01T14-05-09.json").size());
  ASSERT_EQ(dialog.options.filters.size(), 1u);
  EXPECT_EQ(dialog.options.filters[0].display_name, "JSON Files (*.json)");
  EXPECT_EQ(dialog.options.filters[0].pattern, "*.json");

  fs::create_directories(root_ / "home/Downloads");
  host_.QueueDialogAnswer(std::string());  // cancelled
  EXPECT_EQ(app.SavePerfReport("x").value(), "");
  EXPECT_EQ(host_.Dialogs().back().options.default_directory, (root_ / "home/Downloads").string());

  host_.QueueDialogAnswer(Error("no display"));
  EXPECT_EQ(app.SavePerfReport("x").error().message(), "save dialog error: no display");
  host_.QueueDialogAnswer((root_ / "missing/perf").string());
  const auto failed = app.SavePerfReport("x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("failed to write file: ", 0), 0u);

  // A typed name that only gets its extension afterwards still asks before replacing the file.
  host_.QueueDialogAnswer((root_ / "out/perf").string());
  host_.QueueOverwriteAnswer(false);
  host_.QueueDialogAnswer(std::string());
  EXPECT_EQ(app.SavePerfReport("replaced").value(), "");
  EXPECT_EQ(host_.OverwritePrompts().back(), (root_ / "out/perf.json").string());
  EXPECT_EQ(ReadText(root_ / "out/perf.json"), "{\"a\":1}");
}

TEST_F(AppTest, RevealMissingPathFails) {
  App app(host_, kNoAssets);
  const auto r = app.operations().Call("RevealPath", Json::array({(root_ / "nope").string()}));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("no such file or directory"), std::string::npos);
}

TEST_F(AppTest, JobOutputIsReplacedTogether) {
  App app(host_, kNoAssets);
  EXPECT_EQ(app.Kept().gcode->view(), "");  // nothing kept yet reads as empty texts
  EXPECT_EQ(*app.Kept().svg, "");
  app.SetLastOutput("G1 X1", "<svg/>");
  app.SetLastOutput("G1 X2", std::nullopt);  // a failed preview keeps the last one
  EXPECT_EQ(app.LastOutput().gcode, "G1 X2");
  EXPECT_EQ(app.LastOutput().svg, "<svg/>");

  app.SetLastOutput("G0", "S0");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&app, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(t * 1000 + i);
        app.SetLastOutput("G" + n, "S" + n);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    const JobOutput out = app.LastOutput();
    EXPECT_EQ(out.gcode.substr(1), out.svg.substr(1));
    // The shared form is a pair from one job too, and stays as it was while jobs replace it.
    const KeptOutput kept = app.Kept();
    const std::string gcode(kept.gcode->view());
    EXPECT_EQ(kept.gcode->view().substr(1), kept.svg->substr(1));
    std::this_thread::yield();
    EXPECT_EQ(kept.gcode->view(), gcode);
  }
  for (auto& w : writers) w.join();

  EXPECT_TRUE(app.TryBeginStreaming());
  EXPECT_FALSE(app.TryBeginStreaming());
  app.EndStreaming();
  EXPECT_TRUE(app.TryBeginStreaming());
}

// A large program is kept off the heap in the cache folder; a reader holding it keeps reading
// it while newer programs replace it, and nothing is left in the folder once all are gone.
TEST_F(AppTest, LargeProgramIsKeptInAFileAndOutlivesItsReplacement) {
  const auto program = [](char c) {
    std::string text;
    while (text.size() < (3u << 20)) text += std::string("G1 X1 S") + c + "\n";
    return text;
  };
  const fs::path cache = root_ / "cache";
  struct statfs where {};
  if (::statfs(root_.c_str(), &where) == 0 && where.f_type == TMPFS_MAGIC) {
    GTEST_SKIP() << "the test folder is in memory";
  }
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  {
    App app(host_, kNoAssets);
    app.SetLastOutput(program('1'), "<svg/>");
    const KeptOutput first = app.Kept();
    EXPECT_TRUE(first.gcode->in_file());
    EXPECT_EQ(fs::status(cache / "Quorvel").permissions(), fs::perms::owner_all);
    app.SetLastOutput(program('2'), std::nullopt);
    EXPECT_EQ(first.gcode->view(), program('1'));
    EXPECT_EQ(app.LastOutput().gcode, program('2'));
    EXPECT_EQ(app.LastOutput().svg, "<svg/>");
    app.SetLastOutput("G0\n", "");  // small ones stay on the heap
    EXPECT_FALSE(app.Kept().gcode->in_file());
    EXPECT_EQ(first.gcode->view(), program('1'));
    EXPECT_TRUE(fs::is_empty(cache / "Quorvel"));
  }
  // A cache folder that cannot be used (a file in its place) keeps the program in memory.
  std::filesystem::remove_all(cache);
  std::ofstream(cache.string()) << "x";
  App app(host_, kNoAssets);
  app.SetLastOutput(program('3'), "");
  EXPECT_FALSE(app.Kept().gcode->in_file());
  EXPECT_EQ(app.LastOutput().gcode, program('3'));
  unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace quorvel::app
