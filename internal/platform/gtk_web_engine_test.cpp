#include "internal/platform/gtk_web_engine.h"

#include <link.h>
#include <webkit2/webkit2.h>

#include <string>

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

bool EngineLibraryMapped() {
  bool found = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name != nullptr && std::string(info->dlpi_name).find("libwebkit2gtk") != std::string::npos) {
          *static_cast<bool*>(data) = true;
        }
        return 0;
      },
      &found);
  return found;
}

// Runs first (gtest starts with death tests), in a child that has not loaded the engine.
TEST(WebEngineDeathTest, AFunctionCalledBeforeTheLoadNamesItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(webkit_web_view_get_type(), "webkit_web_view_get_type was called before its engine was loaded");
}

TEST(WebEngine, LoadsOnlyWhenAskedAndThenCallsThrough) {
  // Nothing that links the host maps the engine at the start.
  ASSERT_FALSE(EngineLibraryMapped());
  ASSERT_FALSE(WebEngineLoaded());

  const Status status = LoadWebEngine();
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_TRUE(WebEngineLoaded());
  EXPECT_TRUE(EngineLibraryMapped());
  EXPECT_TRUE(LoadWebEngine().ok());  // once; the same answer again

  // Plain calls, and a variadic one, reach the engine with their arguments intact.
  EXPECT_NE(webkit_web_view_get_type(), G_TYPE_INVALID);
  EXPECT_TRUE(g_type_is_a(webkit_web_view_get_type(), GTK_TYPE_WIDGET));
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", QUORVEL_TEST_TMP "/web-engine-data", "base-cache-directory",
      QUORVEL_TEST_TMP "/web-engine-cache", nullptr);
  ASSERT_NE(data, nullptr);
  gchar* dir = nullptr;
  g_object_get(data, "base-data-directory", &dir, nullptr);
  EXPECT_STREQ(dir, QUORVEL_TEST_TMP "/web-engine-data");
  g_free(dir);
  g_object_unref(data);
}

TEST(WebEngine, ListsEachFunctionOnce) {
  const auto names = WebEngineFunctions();
  ASSERT_FALSE(names.empty());
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
  }
}

}  // namespace
}  // namespace quorvel::platform
