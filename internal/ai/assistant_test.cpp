#include "internal/ai/assistant.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::ai {
namespace {

using namespace std::chrono_literals;

// A requester answering token requests from a script, counting calls.
class FakeDoer : public CustomerAuthedJSONDoer {
 public:
  Status DoCustomerAuthedJSON(std::string_view, std::string_view path, const Json&, Json& reply) override {
    ++calls;
    EXPECT_EQ(path, "/api/v1/ai/token");
    if (whileFetching) whileFetching();
    if (!fail.empty()) return Error(fail);
    reply = envelope;
    return Status::Ok();
  }
  std::atomic<int> calls{0};
  std::function<void()> whileFetching;  // runs inside each fetch
  std::string fail;
  Json envelope = {{"ok", true}, {"data", {{"token", "tok-1"}, {"expiresAt", "2030-01-01T00:10:00Z"}}}};
};

platform::TimePoint At(const char* rfc3339) { return platform::ParseRfc3339(rfc3339)->time; }

TEST(TokenManager, CachesUntilThirtySecondsBeforeExpiry) {
  auto doer = std::make_shared<FakeDoer>();
  platform::TimePoint now = At("2030-01-01T00:00:00Z");
  TokenManager tokens(doer, [&] { return now; });
  EXPECT_FALSE(tokens.Status().held);
  ASSERT_TRUE(tokens.EnsureValidToken().ok());
  now = At("2030-01-01T00:09:29Z");  // 31 s left: reused
  EXPECT_EQ(tokens.EnsureValidToken()->token, "tok-1");
  EXPECT_EQ(doer->calls, 1);
  now = At("2030-01-01T00:09:31Z");  // 29 s left: refreshed
  ASSERT_TRUE(tokens.EnsureValidToken().ok());
  EXPECT_EQ(doer->calls, 2);

  // A failed refresh keeps the old token; the next call tries again.
  now = At("2030-01-01T01:00:00Z");
  doer->fail = "network down";
  EXPECT_EQ(tokens.EnsureValidToken().error().message(), "network down");
  EXPECT_TRUE(tokens.Status().held);
  EXPECT_EQ(tokens.Status().expiresAt, At("2030-01-01T00:10:00Z"));
  doer->fail.clear();
  struct Case {
    const char* name;
    Json envelope;
    const char* error;
  };
  const Case cases[] = {
      {"refused", {{"ok", false}, {"code", "UNAUTHORIZED"}, {"message", "sign in"}}, "UNAUTHORIZED: sign in"},
      {"no token", {{"ok", true}, {"data", {{"expiresAt", "2030-01-01T02:00:00Z"}}}},
       "portal AI token response missing token"},
      {"bad expiry", {{"ok", true}, {"data", {{"token", "t"}, {"expiresAt", "soon"}}}},
       "portal AI token response invalid expiresAt: "},
  };
  for (const Case& k : cases) {
    doer->envelope = k.envelope;
    auto t = tokens.EnsureValidToken();
    ASSERT_FALSE(t.ok()) << k.name;
    EXPECT_EQ(t.error().message().rfind(k.error, 0), 0u) << t.error().message();
  }
}

TEST(TokenManager, ConcurrentCallersShareOneFetch) {
  auto doer = std::make_shared<FakeDoer>();
  // The fetch ends only once every caller has come: they all ask while it is under way.
  constexpr int kCallers = 8;
  std::mutex mu;
  std::condition_variable cv;
  int came = 0;
  doer->whileFetching = [&] {
    std::unique_lock lock(mu);
    (void)cv.wait_for(lock, 10s, [&] { return came == kCallers; });
  };
  TokenManager tokens(doer, [] { return At("2030-01-01T00:00:00Z"); });
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&] {
      {
        std::lock_guard lock(mu);
        ++came;
      }
      cv.notify_all();
      EXPECT_EQ(tokens.EnsureValidToken()->token, "tok-1");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(doer->calls, 1);
}

TEST(Requester, NeedsACredentialAndASafeAddress) {
  Json reply;
  EXPECT_EQ(CredentialRequester("https://svc.example", "").DoCustomerAuthedJSON("POST", "/x", Json::object(), reply)
                .error()
                .message(),
            "assistant service not configured");
  EXPECT_NE(CredentialRequester("http://svc.example", "key")
                .DoCustomerAuthedJSON("POST", "/x", Json::object(), reply)
                .error()
                .message()
                .find("not an https address"),
            std::string::npos);
  EXPECT_TRUE(SafeServiceAddress("http://127.0.0.1:8080"));
  EXPECT_FALSE(SafeServiceAddress("http://127.evil.example"));
}

// The assistant service on the loopback host, answering from a script.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Post("/api/v1/ai/token", [](const httplib::Request& req, httplib::Response& res) {
      EXPECT_EQ(req.get_header_value("Authorization"), "Bearer user-key");
      res.set_content(R"({"ok":true,"data":{"token":"svc-token","expiresAt":"2099-01-01T00:00:00Z"}})",
                      "application/json");
    });
    auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      last_ = req;
      res.status = status_;
      res.set_content(body_, "application/json");
    };
    server_.Post("/api/v1/ai/settings-assistant", answer);
    server_.Post("/api/v1/ai/engrave-assistant", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string base = fmt::format("http://127.0.0.1:{}", port_);
    tokens_ = std::make_shared<TokenManager>(std::make_shared<CredentialRequester>(base, "user-key"));
    ClientOptions options;
    options.max_reply_bytes = 4096;
    settings_ = std::move(SettingsAssistantClient::New(base, tokens_, options)).value();
    engrave_ = std::move(EngraveAssistantClient::New(base, tokens_, options)).value();
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  void Answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  httplib::Request Last() {
    std::lock_guard lock(mu_);
    return last_;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  httplib::Request last_;
  std::shared_ptr<TokenManager> tokens_;
  std::unique_ptr<SettingsAssistantClient> settings_;
  std::unique_ptr<EngraveAssistantClient> engrave_;
};

TEST_F(ServiceTest, SettingsAssistantRequestAndReplies) {
  std::map<std::string, std::string> current;
  for (int i = 0; i < 45; ++i) current[fmt::format("k{:02}", i)] = i == 3 ? "   " : std::string(250, 'v');
  Answer(200, R"({"ok":true,"data":{"response":"Use 40%","model":"m1"}})");
  auto r = settings_->AskSettingsAssistant("  how fast?  ", current);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->response, "Use 40%");
  const httplib::Request req = Last();
  EXPECT_EQ(req.get_header_value("Authorization"), "Bearer svc-token");
  const Json sent = Json::parse(req.body);
  EXPECT_EQ(sent["prompt"], "how fast?");
  EXPECT_EQ(sent["context"]["currentSettings"].size(), 39u);
  EXPECT_EQ(sent["context"]["currentSettings"]["k00"].get<std::string>().size(), 200u);
  EXPECT_FALSE(sent["context"]["currentSettings"].contains("k40"));
  ASSERT_TRUE(settings_->AskSettingsAssistant("q", {}).ok());
  EXPECT_FALSE(Json::parse(Last().body).contains("context"));

  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"gateway page", 502, "<html>bad</html>", "INTERNAL_ERROR: Bad Gateway"},
      {"empty error body", 500, "", "INTERNAL_ERROR: Internal Server Error"},
      {"refused with code", 200, R"({"ok":false,"code":"RATE_LIMITED","message":"slow down"})",
       "RATE_LIMITED: slow down"},
      {"codeless error", 400, R"({"ok":false})", "assistant service error (HTTP 400)"},
      {"not JSON", 200, "hello", "settings assistant: failed to parse response: "},
      {"over the cap", 200, R"({"ok":true,"data":{"response":")" + std::string(5000, 'x') + "\"}}",
       "settings assistant: failed to parse response: "},
      {"no content", 200, R"({"ok":true,"data":{"model":"m"}})", "settings assistant: response missing content"},
      {"redirect", 307, "", "settings assistant: the service answered with a redirect (HTTP 307), which is not followed"},
  };
  for (const Case& k : cases) {
    Answer(k.status, k.body);
    auto failed = settings_->AskSettingsAssistant("q", {});
    ASSERT_FALSE(failed.ok()) << k.name;
    EXPECT_EQ(failed.error().message().rfind(k.error, 0), 0u) << k.name << ": " << failed.error().message();
  }
}

TEST_F(ServiceTest, PromptLimitsComeBeforeAnyToken) {
  std::string accepted;
  for (int i = 0; i < 2000; ++i) accepted += "é";
  Answer(200, R"({"ok":true,"data":{"response":"ok"}})");
  EXPECT_TRUE(settings_->AskSettingsAssistant(accepted, {}).ok());
  auto fresh = std::make_shared<FakeDoer>();
  auto client = std::move(SettingsAssistantClient::New("http://127.0.0.1:1", std::make_shared<TokenManager>(fresh))).value();
  EXPECT_EQ(client->AskSettingsAssistant(accepted + "é", {}).error().message(),
            "VALIDATION_ERROR: prompt exceeds 2000 characters");
  EXPECT_EQ(client->AskSettingsAssistant(" \n ", {}).error().message(), "VALIDATION_ERROR: prompt is required");
  EXPECT_EQ(fresh->calls, 0);
}

TEST_F(ServiceTest, EngraveAssistantSendsTheImageAndPayload) {
  Answer(200, R"({"ok":true,"data":{"proposedPatch":{"laserPower":40},"warnings":["hot"],"model":"m2"}})");
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0');
  auto r = engrave_->CallEngraveAssistant("darker please", {{"dpi", "300"}}, Json{{"laserPower", {{"type", "number"}}}},
                                          "ph\\o\x01to", png, "");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->proposedPatch, (Json{{"laserPower", 40}}));
  EXPECT_EQ(r->questions, nullptr);
  const httplib::Request req = Last();
  ASSERT_TRUE(req.has_file("image"));
  const auto image = req.get_file_value("image");
  EXPECT_EQ(image.content_type, "image/png");
  EXPECT_EQ(image.content, png);
  EXPECT_EQ(image.filename, R"(ph\\oto.png)");  // control character dropped, backslash doubled
  ASSERT_TRUE(req.has_file("payload"));
  const Json payload = Json::parse(req.get_file_value("payload").content);
  EXPECT_EQ(payload["prompt"], "darker please");
  EXPECT_EQ(payload["context"]["currentSettings"]["dpi"], "300");

  Answer(200, R"({"ok":true,"data":{}})");
  auto empty_context = engrave_->CallEngraveAssistant("q", {}, Json{{"a", 1}}, "x.png", png, "image/png");
  ASSERT_TRUE(empty_context.ok());
  EXPECT_EQ(Json::parse(Last().get_file_value("payload").content)["context"], Json::object());

  struct Case {
    const char* name;
    std::string prompt, image;
    Json available;
    const char* error;
  };
  Json many = Json::object();
  for (int i = 0; i < 51; ++i) many[fmt::format("k{}", i)] = 1;
  const Case cases[] = {
      {"no prompt before no image", "", "", Json{{"a", 1}}, "VALIDATION_ERROR: prompt is required"},
      {"no image", "q", "", Json{{"a", 1}}, "VALIDATION_ERROR: image is required"},
      {"not an image", "q", "just text", Json{{"a", 1}},
       "VALIDATION_ERROR: unsupported image type; please select a different image"},
      {"no settings to change", "q", png, Json::object(), "VALIDATION_ERROR: availableSettings is required"},
      {"too many settings", "q", png, many, "VALIDATION_ERROR: availableSettings has too many keys"},
      {"settings too large", "q", png, Json{{"a", std::string(10001, 'x')}},
       "VALIDATION_ERROR: availableSettings too large"},
  };
  for (const Case& k : cases) {
    auto failed = engrave_->CallEngraveAssistant(k.prompt, {}, k.available, "f", k.image, "");
    ASSERT_FALSE(failed.ok()) << k.name;
    EXPECT_EQ(failed.error().message(), k.error) << k.name;
  }
}

TEST(ImageDetails, TypeAndFileName) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(16, '\0');
  struct Case {
    const char* name;
    std::string image, filename, declared;
    const char* mime;
    const char* sent_as;
  };
  const Case cases[] = {
      {"fitting capitals kept", png, "scan.JPG", "image/jpeg", "image/jpeg", "scan.JPG"},
      {"declared type wins", png, "scan.png", "image/gif", "image/gif", "scan.gif"},
      {"capital extension stays", png, "scan.PNG", "image/gif", "image/gif", "scan.PNG.gif"},
      {"blank name, SVG content", "<svg xmlns='http://www.w3.org/2000/svg'/>", "  ", "", "image/svg+xml",
       "selected.svg"},
      {"named svg", png, "logo.svg", "image/png", "image/svg+xml", "logo.svg"},
      {"jpg alias", png, "a.jpeg", "image/JPG ", "image/jpeg", "a.jpeg"},
      {"sniffed", png, "photo", "", "image/png", "photo.png"},
      {"dot in a folder", png, "my.dir/photo", "image/png", "image/png", "my.dir/photo.png"},
  };
  for (const Case& k : cases) {
    auto d = NormalizeImageDetails(k.image, k.filename, k.declared);
    ASSERT_TRUE(d.ok()) << k.name;
    EXPECT_EQ(d->mime, k.mime) << k.name;
    EXPECT_EQ(d->filename, k.sent_as) << k.name;
  }
}

}  // namespace
}  // namespace quorvel::ai
