#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

class TemplateOpsTest : public testing::HomeFixture {
 protected:
  fs::path Folder() const { return root_ / "home/.vezid-uvurodo/templates"; }
  Result<Json> Call(App& app, std::string_view name, Json args) { return app.operations().Call(name, args); }
  static Json Editor() {
    return Json{{"name", "Coaster a/b:c"},
                {"description", "round"},
                {"note", "place the blank first"},
                {"images", {{{"x", 1}, {"y", 2}, {"width", 30}, {"height", 30}, {"rotation", 0}}}},
                {"overlays", {{{"id", "ov"}, {"pathData", "M0 0"}, {"strictEdges", false}}}},
                {"material", {{"materialId", "mdf"}, {"autoApply", false}}},
                {"settings", {{"laserPower", 40}, {"vectorFillEdgePasses", 2}}}};
  }
};

TEST_F(TemplateOpsTest, SaveListLoadExportImportDelete) {
  App app(host_, testing::NoAssets());
  EXPECT_EQ(Call(app, "ExportTemplate", Json::array({"1"})).error().message(), "application context not initialized");
  app.Startup();
  EXPECT_EQ(*Call(app, "GetTemplatesDirectory", Json::array()), Folder().string());
  const Json saved = *Call(app, "SaveTemplate", Json::array({Editor()}));
  const std::string id = saved["id"];

  const Json list = *Call(app, "GetTemplates", Json::array());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["imageCount"], 1);

  const Json loaded = *Call(app, "LoadTemplate", Json::array({id}));
  EXPECT_EQ(loaded["note"], "place the blank first");
  EXPECT_EQ(loaded["imageCount"], 1);
  EXPECT_EQ(loaded["images"][0]["rotation"], 0);
  EXPECT_EQ(loaded["processingProfiles"], nullptr);
  EXPECT_EQ(loaded["overlays"][0]["strictEdges"], false);
  EXPECT_EQ(loaded["material"]["autoApply"], false);
  EXPECT_EQ(loaded["settings"], (Json{{"laserPower", 40}, {"vectorFillEdgePasses", 2}}));
  EXPECT_FALSE(loaded.contains("formatVersion"));

  const fs::path exported = root_ / "share.qvtemplate";
  host_.QueueDialogAnswer(exported.string());
  EXPECT_EQ(*Call(app, "ExportTemplate", Json::array({id})), (Json{{"success", true}, {"path", exported.string()}}));
  EXPECT_EQ(host_.Dialogs().back().options.default_filename, "Coaster a_b_c.qvtemplate");
  const Json file = Json::parse(testing::ReadText(exported));
  EXPECT_EQ(file["formatVersion"], 1);
  EXPECT_EQ(file["template"]["id"], id);

  std::string imported[2];
  for (std::string& out : imported) {
    host_.QueueDialogAnswer(exported.string());
    const Json r = *Call(app, "ImportTemplateFromFile", Json::array());
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["name"], "Coaster a/b:c");
    out = r["id"];
  }
  EXPECT_NE(imported[0], imported[1]);
  EXPECT_NE(imported[0], id);
  EXPECT_EQ((*Call(app, "LoadTemplate", Json::array({imported[1]})))["overlays"][0]["strictEdges"], false);
  EXPECT_EQ(Call(app, "GetTemplates", Json::array())->size(), 3u);

  host_.QueueDialogAnswer(std::string());
  EXPECT_EQ(*Call(app, "ImportTemplateFromFile", Json::array()), (Json{{"success", false}, {"canceled", true}}));
  host_.QueueDialogAnswer(std::string());
  EXPECT_EQ(*Call(app, "ExportTemplate", Json::array({id})), (Json{{"success", false}, {"canceled", true}}));
  std::ofstream(root_ / "junk.json") << R"({"description":"no name"})";
  host_.QueueDialogAnswer((root_ / "junk.json").string());
  EXPECT_EQ(Call(app, "ImportTemplateFromFile", Json::array()).error().message(), "unrecognized template file");

  EXPECT_EQ(*Call(app, "DeleteTemplate", Json::array({id})), (Json{{"success", true}, {"id", id}}));
  EXPECT_EQ(Call(app, "LoadTemplate", Json::array({id})).error().message().rfind("template not found: ", 0), 0u);
}

TEST_F(TemplateOpsTest, CraftedIdsTouchNothingOutsideTheFolder) {
  App app(host_, testing::NoAssets());
  app.Startup();
  fs::create_directories(Folder());
  const fs::path sentinel = Folder().parent_path() / "sentinel.json";
  std::ofstream(sentinel) << R"({"name":"outside"})";
  for (const char* id : {"..", "a/b", "a\\b", "C:x", "", "../sentinel"}) {
    for (const char* op : {"LoadTemplate", "ExportTemplate", "DeleteTemplate"}) {
      host_.QueueDialogAnswer(sentinel.string());
      EXPECT_FALSE(Call(app, op, Json::array({id})).ok()) << op << " " << id;
    }
  }
  EXPECT_EQ(testing::ReadText(sentinel), R"({"name":"outside"})");
  EXPECT_TRUE(host_.Dialogs().empty());
}

}  // namespace
}  // namespace quorvel::app
