#include <gtest/gtest.h>

#include "internal/app/ai_ops.h"
#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"

namespace quorvel::app {
namespace {

class NoDoer : public ai::CustomerAuthedJSONDoer {
 public:
  Status DoCustomerAuthedJSON(std::string_view, std::string_view, const Json&, Json&) override {
    ++calls;
    return Error("no service here");
  }
  int calls = 0;
};

class OnlineOpsTest : public testing::HomeFixture {
 protected:
  Result<Json> Call(App& app, std::string_view name, Json args) { return app.operations().Call(name, args); }
  static Json Engrave(std::string image) {
    return Json::array({"", Json::object(), R"({"laserPower":{}})", std::move(image), "a.png", "image/png"});
  }
};

TEST_F(OnlineOpsTest, AssistantsWithoutAServiceSaySo) {
  App app(host_, testing::NoAssets());
  unsetenv("QUORVEL_ASSISTANT_KEY");
  app.Startup();
  EXPECT_EQ(Call(app, "AskSettingsAssistant", Json::array({"q", Json::object()})).error().message(),
            "assistant service not configured");
  EXPECT_EQ(*Call(app, "GetAITokenStatus", Json::array()), Json::array({false, ""}));
  EXPECT_FALSE(Call(app, "EnsureAIToken", Json::array()).ok());
}

TEST_F(OnlineOpsTest, EngraveBindingChecksTheImageFirst) {
  App app(host_, testing::NoAssets());
  auto doer = std::make_shared<NoDoer>();
  InitAI(doer, "http://127.0.0.1:1");
  struct Case {
    const char* name;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"empty image and prompt", Engrave(""), "image is required"},
      {"data URL prefix", Engrave("data:image/png;base64,iVBORw0KGgo="), "invalid image encoding"},
      {"not base64", Engrave("@@@"), "invalid image encoding"},
      {"settings not an object",
       Json::array({"q", Json::object(), "[1]", "iVBORw0KGgo=", "a.png", "image/png"}), "invalid availableSettings"},
  };
  for (const Case& k : cases) {
    auto r = Call(app, "AskEngraveAssistant", k.args);
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_NE(r.error().message().find(std::string("VALIDATION_ERROR: ") + k.error), std::string::npos)
        << r.error().message();
  }
  EXPECT_EQ(doer->calls, 0);
  auto token = Call(app, "EnsureAIToken", Json::array());
  ASSERT_FALSE(token.ok());
  EXPECT_NE(token.error().message().find("no service here"), std::string::npos);
  EXPECT_EQ(*Call(app, "GetAITokenStatus", Json::array()), Json::array({false, ""}));
}

TEST_F(OnlineOpsTest, UpdateCheckOfADevBuildAsksNobody) {
  App app(host_, testing::NoAssets());
  const Json info = *Call(app, "CheckForUpdate", Json::array());
  EXPECT_EQ(info, (Json{{"available", false}, {"currentVersion", "dev"}, {"latestVersion", ""}, {"releaseNotesUrl", ""}}));
  app.Startup();
  EXPECT_FALSE(Call(app, "DownloadAndInstallUpdate", Json::array()).ok());
  const auto errors = host_.EventsNamed("update:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].values[0], "no update available");
}

// The installer ends the application: it is refused while a job is being sent.
TEST_F(OnlineOpsTest, NoUpdateIsInstalledWhileAJobStreams) {
  App app(host_, testing::NoAssets());
  app.Startup();
  ASSERT_TRUE(app.TryBeginStreaming());
  auto r = Call(app, "DownloadAndInstallUpdate", Json::array());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "update failed: an update cannot be installed while a job is being sent to the machine; wait for the job "
            "to end or stop it");
  ASSERT_EQ(host_.EventsNamed("update:error").size(), 1u);
  EXPECT_FALSE(host_.QuitRequested());
  app.EndStreaming();
}

}  // namespace
}  // namespace quorvel::app
