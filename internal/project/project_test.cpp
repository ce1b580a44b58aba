#include "internal/project/project.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/platform/test_support.h"
#include "internal/platform/time.h"

namespace quorvel::project {
namespace {

namespace fs = std::filesystem;

Json MinimalProject() { return Json{{"settings", Json::object()}, {"images", Json::array()}}; }

TEST(Project, ExtensionRules) {
  platform::TempFolder tmp;
  struct Case {
    const char* given;
    const char* written;
  };
  const Case saves[] = {
      {"plain", "plain.lproj"},
      {"caps.LPROJ", "caps.LPROJ.lproj"},
      {"done.lproj", "done.lproj"},
      {"new/folder/deep", "new/folder/deep.lproj"},
  };
  auto project = ProjectFromData(MinimalProject());
  ASSERT_TRUE(project.ok());
  for (const Case& k : saves) {
    const std::string base = tmp.path() + "/";
    ASSERT_TRUE(SaveProjectFile(base + k.given, *project).ok()) << k.given;
    EXPECT_TRUE(fs::exists(base + k.written)) << k.given;
    EXPECT_TRUE(LoadProjectFile(base + k.written).ok()) << k.written;
  }
  struct LoadCase {
    const char* path;
    const char* error_start;
  };
  std::ofstream(tmp.path() + "/bad.lproj") << "{\"name\": 5}";
  std::ofstream(tmp.path() + "/broken.lproj") << "{";
  const LoadCase loads[] = {
      {"p.json", "invalid project file format"},
      {"p.LPROJ", "invalid project file format"},
      {"missing.lproj", "failed to read project file: "},
      {"bad.lproj", "failed to parse project file: "},
      {"broken.lproj", "failed to parse project file: "},
  };
  for (const LoadCase& k : loads) {
    auto p = LoadProjectFile(tmp.path() + "/" + k.path);
    ASSERT_FALSE(p.ok()) << k.path;
    EXPECT_EQ(p.error().message().rfind(k.error_start, 0), 0u) << p.error().message();
  }
  struct NameCase {
    const char* path;
    const char* base;
  };
  const NameCase names[] = {
      {"/a/Sign.final.lproj", "Sign.final"}, {"C:\\work\\Sign.lproj", "Sign"}, {"noext", "noext"}, {"a\\b/c.d", "c"}};
  for (const NameCase& k : names) EXPECT_EQ(GetProjectBaseName(k.path), k.base) << k.path;
}

TEST(Project, ConversionOfThePagesObject) {
  struct Case {
    const char* name;
    Json data;
    const char* error;
  };
  const Case errors[] = {
      {"no images", Json{{"settings", Json::object()}}, "invalid images format"},
      {"settings a list, images missing", Json{{"settings", Json::array()}}, "invalid settings format"},
      {"not an object", Json::array(), "invalid settings format"},
  };
  for (const Case& k : errors) {
    auto p = ProjectFromData(k.data);
    ASSERT_FALSE(p.ok()) << k.name;
    EXPECT_EQ(p.error().message(), k.error) << k.name;
  }

  Json data = MinimalProject();
  data["settings"] = {{"laserPower", 87.9}, {"gridSquareSizeMM", 12.5}, {"cutFeedRate", "fast"}};
  data["images"] = {"text", 5, {{"x", 1}, {"processingProfileId", "p1"}, {"processingModeOverride", "fill"}},
                    {{"x", 2}, {"processingGroupId", " "}, {"processingProfileId", "p2"},
                     {"processingSettingsOverride", {{"dpi", 300}}}}};
  data["processingProfiles"] = {{{"id", "   "}}, {{"id", "g1"}, {"name", "Group"}}, 7};
  auto p = ProjectFromData(data);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->settings.laserPower, 87);
  EXPECT_EQ(p->settings.gridSquareSizeMM, 12.5);
  EXPECT_EQ(p->settings.cutFeedRate, 0);
  ASSERT_EQ(p->images->size(), 2u);
  EXPECT_EQ((*p->images)[0].x, 1);
  EXPECT_EQ((*p->images)[0].processing.processingGroupId, "p1");
  EXPECT_EQ((*p->images)[0].processing.processingLocalMode, "fill");
  EXPECT_EQ((*p->images)[1].processing.processingGroupId, "p2");
  EXPECT_EQ((*p->images)[1].processing.processingLocalSettings, (Json{{"dpi", 300}}));
  ASSERT_EQ(p->processingProfiles->size(), 1u);
  EXPECT_EQ((*p->processingProfiles)[0].id, "g1");
  EXPECT_EQ(p->name.rfind("Project ", 0), 0u);
  EXPECT_EQ(p->name.size(), std::string("Project 2026-01-02 15:04:05").size());
  EXPECT_TRUE(platform::ParseRfc3339(p->createdAt).ok());

  data["name"] = "  ";
  EXPECT_EQ(ProjectFromData(data)->name, "  ");  // a blank name is the user's
}

// Whole-number members of a stored file may hold a finite fraction (a hand edit, an older
// version): it loads truncated toward zero, as saving the page's value writes it. A number past
// the whole numbers is not used (the member keeps its default) and the file still loads; a
// member that is not a number fails, naming it.
TEST(Project, StoredWholeNumbersReadFromFractions) {
  struct Case {
    const char* name;
    Json laserPower;
    std::int64_t read;
    const char* error;  // empty: loads
  };
  const Case cases[] = {
      {"fraction", 87.5, 87, ""},
      {"fraction near the next", 87.9999, 87, ""},
      {"negative fraction", -3.9, -3, ""},
      {"whole written as a double", 40.0, 40, ""},
      {"integer", 60, 60, ""},
      {"past the integers", 1e300, 0, ""},  // that value alone is not used
      {"past the integers, low", -1e20, 0, ""},
      {"text", "87", 0, "settings.laserPower: expected a whole number"},
  };
  for (const Case& k : cases) {
    Json file = MinimalProject();
    file["settings"]["laserPower"] = k.laserPower;
    file["settings"]["cutFeedRate"] = 1500.25;
    auto p = ProjectFromJson(file);
    if (*k.error) {
      ASSERT_FALSE(p.ok()) << k.name;
      EXPECT_NE(p.error().message().find(k.error), std::string::npos) << k.name << ": " << p.error().message();
      continue;
    }
    ASSERT_TRUE(p.ok()) << k.name << ": " << p.error().message();
    EXPECT_EQ(p->settings.laserPower, k.read) << k.name;
    EXPECT_EQ(p->settings.cutFeedRate, 1500) << k.name;
  }
}

}  // namespace
}  // namespace quorvel::project
