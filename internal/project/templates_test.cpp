#include "internal/project/templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "internal/platform/files.h"
#include "internal/platform/stored_files.h"
#include "internal/platform/test_support.h"

namespace quorvel::project {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) { return platform::ReadFile(p.string()).value(); }

class TemplatesTest : public ::testing::Test {
 protected:
  fs::path Folder() const { return fs::path(tmp_.path()) / "home/.vezid-uvurodo/templates"; }
  Json Saved(const Json& object) {
    auto r = SaveTemplate(object);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : Json();
  }

  platform::TempFolder tmp_;
  platform::ScopedEnv home_{"HOME", tmp_.path() + "/home"};
};

TEST_F(TemplatesTest, IdsNeverLeaveTheFolder) {
  ASSERT_EQ(GetTemplatesDirectory(), Folder().string());
  // Files a crafted id would reach: one beside the folder and one above it.
  const fs::path sentinel_json = Folder().parent_path() / "sentinel.json";
  const fs::path beside = Folder().parent_path() / "x.json";
  std::ofstream(sentinel_json) << R"({"name":"outside"})";
  std::ofstream(beside) << R"({"name":"outside"})";
  for (const char* id : {"..", ".", "../sentinel", "a/b", "a\\b", "C:x", "", "..\\sentinel"}) {
    EXPECT_FALSE(TemplatePath(id).ok()) << id;
    EXPECT_FALSE(LoadTemplateByID(id).ok()) << id;
    EXPECT_FALSE(DeleteTemplate(id).ok()) << id;
  }
  EXPECT_FALSE(TemplatePath(std::string_view("x\0y", 3)).ok());
  EXPECT_TRUE(fs::exists(sentinel_json));
  EXPECT_TRUE(fs::exists(beside));
  EXPECT_EQ(*TemplatePath("123"), (Folder() / "123.json").string());
}

TEST_F(TemplatesTest, SavingTheEditorsObject) {
  const Json object = {
      {"images",
       {"text",
        {{"x", 10}, {"width", 50}, {"imageBase64", "data:image/png;base64,AAAA"}, {"svgMarkup", "<svg/>"},
         {"name", "Photo"}, {"processingProfileId", "g1"}},
        {{"y", 5}, {"hidden", true}}}},
      {"processingProfiles", {{{"id", "g1"}, {"mode", "raster-dither"}}, {{"id", " "}}}},
      {"overlays",
       {{{"pathData", "M0 0 L10 0"}},
        {{"id", "keep"}, {"strictEdges", false}, {"opacity", 0.5}, {"cutouts", {{{"cx", 3}}, 4}}}}},
      {"material", {{"materialId", "mdf"}, {"thickness", "3mm"}}},
      {"settings", {{"useDynamicPower", false}}},
      {"groups", {{"a", 1}}},
  };
  const Json saved = Saved(object);
  const std::string id = saved["id"];
  EXPECT_EQ(saved["name"].get<std::string>().rfind("Template ", 0), 0u);
  EXPECT_TRUE(fs::exists(Folder() / (id + ".json")));

  auto t = LoadTemplateByID(id);
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->formatVersion, "2.0");
  ASSERT_EQ(t->images.size(), 2u);
  EXPECT_EQ(t->images[0].index, 1);
  EXPECT_EQ(t->images[1].index, 2);
  EXPECT_EQ(t->images[0].processing.processingGroupId, "g1");
  EXPECT_EQ(t->images[0].rest, (Json{{"name", "Photo"}}));  // kept, image content dropped
  EXPECT_EQ(t->images[1].rest, (Json{{"hidden", true}}));
  ASSERT_EQ(t->processingProfiles->size(), 1u);
  ASSERT_EQ(t->overlays->size(), 2u);
  const TemplateOverlay& made = (*t->overlays)[0];
  EXPECT_EQ(made.id.rfind("overlay-", 0), 0u);
  EXPECT_EQ(made.name, "Template Overlay");
  EXPECT_EQ(made.type, "path");
  EXPECT_EQ(made.strokeColor, "#f97316");
  EXPECT_EQ(made.strokeWidth, 2);
  EXPECT_EQ(made.opacity, 1);
  EXPECT_TRUE(made.visible && made.allowDelete && made.locked && *made.strictEdges);
  const TemplateOverlay& kept = (*t->overlays)[1];
  EXPECT_EQ(kept.strictEdges, false);
  EXPECT_EQ(kept.opacity, 0.5);
  ASSERT_EQ(kept.cutouts->size(), 1u);
  EXPECT_EQ((*kept.cutouts)[0].type, "circle");
  EXPECT_EQ(t->material->autoApply, true);
  ASSERT_TRUE(t->settings.has_value());
  EXPECT_EQ(t->settings->useDynamicPower, false);
  EXPECT_EQ(t->rest, (Json{{"groups", {{"a", 1}}}}));
  const std::string file = Slurp(Folder() / (id + ".json"));
  EXPECT_EQ(file.find("AAAA"), std::string::npos);
  EXPECT_EQ(file.find("<svg"), std::string::npos);
}

TEST_F(TemplatesTest, MaterialAndSettingsMembers) {
  struct Case {
    const char* name;
    Json member;
    bool kept;
  };
  const Case materials[] = {
      {"empty id", {{"materialId", ""}, {"materialName", "MDF"}}, false},
      {"not an object", "mdf", false},
      {"id", {{"materialId", "mdf"}}, true},
  };
  for (const Case& k : materials) EXPECT_EQ(ParseTemplateMaterial(&k.member).has_value(), k.kept) << k.name;
  const Case settings[] = {
      {"empty", Json::object(), false},
      {"empty type text only", {{"imageProcessingType", ""}}, false},
      {"a false switch", {{"useDynamicPower", false}}, true},
      {"a zero number", {{"laserPower", 0}}, true},
      {"wrong type only", {{"laserPower", "high"}}, false},
      {"the page's own member", {{"vectorFillEdgePass", true}}, true},
  };
  for (const Case& k : settings) EXPECT_EQ(ParseTemplateSettings(&k.member).has_value(), k.kept) << k.name;
}

TEST_F(TemplatesTest, StoredSlotIndexReadFromAFraction) {
  auto t = DecodeTemplatePayload(
      R"({"name":"T","images":[{"x":0,"y":0,"width":1,"height":1,"index":2.5}],"settings":{"laserPower":87.5}})");
  ASSERT_TRUE(t.ok()) << t.error().message();
  ASSERT_EQ(t->images.size(), 1u);
  EXPECT_EQ(t->images[0].index, 2);
  EXPECT_EQ(t->settings->laserPower, 87.5);  // a number the template keeps as it is
}

TEST_F(TemplatesTest, DecodingListingAndImporting) {
  struct Case {
    const char* name;
    const char* bytes;
    const char* error;  // empty: decoded
  };
  const Case cases[] = {
      {"export file", R"({"formatVersion":1,"exportedAt":"x","template":{"name":"E","images":[]}})", ""},
      {"bare template", R"({"formatVersion":"2.0","name":"B","images":[]})", ""},
      {"slots only", R"({"images":[{"x":1}]})", ""},
      {"neither name nor slots", R"({"description":"d"})", "unrecognized template file"},
      {"not JSON", "nope", "unrecognized template file"},
  };
  for (const Case& k : cases) {
    auto t = DecodeTemplatePayload(k.bytes);
    EXPECT_EQ(t.ok(), *k.error == '\0') << k.name;
    if (!t.ok()) {
      EXPECT_EQ(t.error().message(), k.error) << k.name;
    }
  }

  // Importing one file twice gives two templates.
  auto decoded = DecodeTemplatePayload(cases[0].bytes);
  auto first = ImportTemplate(*decoded);
  auto second = ImportTemplate(*decoded);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->id, second->id);

  // A file without an id is listed and opened under its file name.
  std::ofstream(Folder() / "handmade.json") << R"({"name":"Hand","images":[]})";
  std::ofstream(Folder() / "notes.txt") << R"({"name":"Skip"})";
  fs::create_directories(Folder() / "dir.json");
  auto list = ListTemplates();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0]["id"], first->id);
  EXPECT_EQ((*list)[2]["id"], "handmade");
  for (const Json& t : *list) EXPECT_FALSE(t.contains("unreadable")) << t.dump();
  EXPECT_EQ(LoadTemplateByID("handmade")->id, "handmade");
  EXPECT_TRUE(DeleteTemplate("handmade").ok());
  EXPECT_EQ(DeleteTemplate("handmade").error().message().rfind("failed to delete template: ", 0), 0u);

  struct NameCase {
    const char* name;
    const char* file;
  };
  const NameCase names[] = {{"a/b:c", "a_b_c"}, {"...", "template"}, {"  ", "template"}, {" .x. ", "x"}};
  for (const NameCase& k : names) EXPECT_EQ(SanitizeFilename(k.name), k.file) << k.name;
}

// A template file that cannot be used is listed as unreadable, with the reason, under the id
// it deletes by; it never fails or hides the rest of the list.
TEST_F(TemplatesTest, UnreadableTemplatesAreListedWithTheReason) {
  struct Case {
    const char* file;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"garbage", "\x01\x02garbage", "unrecognized template file"},
      {"truncated", R"({"name":"Half","ima)", "unrecognized template file"},
      {"wrong types", R"({"name":7,"images":"none"})", "unrecognized template file"},
      {"too large", std::string(platform::kMaxTemplateFileBytes + 1, ' '),
       "the file is 33554433 bytes, more than the 32 MB such a file can be"},
  };
  fs::create_directories(Folder());
  for (const Case& c : cases) std::ofstream(Folder() / (std::string(c.file) + ".json"), std::ios::binary) << c.text;
  std::ofstream(Folder() / "good.json") << R"({"name":"Good","images":[]})";
  auto list = ListTemplates();
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 5u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto it = std::find_if(list->begin(), list->end(), [&](const Json& t) { return t["id"] == c.file; });
    ASSERT_NE(it, list->end());
    EXPECT_EQ((*it)["name"], std::string(c.file) + ".json");
    ASSERT_TRUE(it->contains("unreadable"));
    EXPECT_NE((*it)["unreadable"].get<std::string>().find(c.reason), std::string::npos) << (*it)["unreadable"];
    EXPECT_FALSE(LoadTemplateByID(c.file).ok());
    EXPECT_TRUE(DeleteTemplate(c.file).ok());
  }
  EXPECT_EQ(ListTemplates()->size(), 1u);
}

TEST_F(TemplatesTest, OverlayIdsStayUniqueWithinOneTick) {
  const Json overlays = Json::array({Json::object(), Json::object(), Json::object()});
  const auto parsed = ParseTemplateOverlays(&overlays);
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_NE((*parsed)[0].id, (*parsed)[1].id);
  EXPECT_NE((*parsed)[1].id, (*parsed)[2].id);
}

}  // namespace
}  // namespace quorvel::project
