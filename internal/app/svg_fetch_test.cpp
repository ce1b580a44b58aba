#include "internal/app/svg_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"

namespace quorvel::app {
namespace {

using ::testing::HasSubstr;

const std::string kSvg =
    R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="10mm" height="10mm"><rect width="5" height="5"/></svg>)";

// A web server on a free loopback port for the length of a test.
class WebServer {
 public:
  WebServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~WebServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class SvgFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = web_.server();
    s.Get("/logo.svg", [](const httplib::Request&, httplib::Response& r) { r.set_content(kSvg, "image/svg+xml"); });
    s.Get(R"(/hop/(\d+))", [this](const httplib::Request& q, httplib::Response& r) {
      const int left = std::stoi(q.matches[1]);
      r.set_redirect(left == 0 ? web_.Url("/logo.svg") : web_.Url("/hop/" + std::to_string(left - 1)));
    });
    s.Get("/ftp.svg", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("ftp://127.0.0.1/logo.svg"); });
    s.Get("/page.svg", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<html><body>not a drawing</body></html>", "text/html");
    });
    s.Get("/broken.svg", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<svg xmlns=\"http://www.w3.org/2000/svg\"><g></svg>", "image/svg+xml");
    });
    s.Get("/huge.svg", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<svg xmlns=\"http://www.w3.org/2000/svg\">" + std::string((16u << 20) + 1, ' ') + "</svg>",
                    "image/svg+xml");
    });
    // Streamed without a length, so only counting the bytes as they come can stop it.
    s.Get("/endless.svg", [](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("image/svg+xml", [](size_t, httplib::DataSink& sink) {
        const std::string chunk(64 << 10, ' ');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    // Answers only when the test ends (or after ten seconds): a fetch must give up by its limit.
    s.Get("/slow.svg", [released = slowAnswer_.get_future().share()](const httplib::Request&,
                                                                     httplib::Response& r) {
      (void)released.wait_for(std::chrono::seconds(10));
      r.set_content(kSvg, "image/svg+xml");
    });
  }
  WebServer web_;
  std::promise<void> slowAnswer_;  // left unkept: its end, before the server's, releases the answer
};

TEST_F(SvgFetchTest, FetchesAnSvgThroughUpToFiveRedirects) {
  for (const char* path : {"/logo.svg", "/hop/4"}) {
    auto r = FetchSvg(web_.Url(path));
    ASSERT_TRUE(r.ok()) << path << ": " << r.error().message();
    EXPECT_EQ(*r, kSvg);
  }
}

TEST_F(SvgFetchTest, RefusesWhatItMustNotFetch) {
  const struct {
    std::string url;
    std::string message;
  } cases[] = {
      {web_.Url("/hop/5"), "could not fetch the SVG: more than 5 redirects"},
      {web_.Url("/ftp.svg"),
       "could not fetch the SVG: refused a redirect to ftp://127.0.0.1/logo.svg: only http and https addresses are "
       "accepted"},
      {"ftp://127.0.0.1/logo.svg", "only http and https addresses can be fetched"},
      {"file:///etc/passwd", "only http and https addresses can be fetched"},
      {web_.Url("/huge.svg"), "the SVG is larger than 16 MB"},
      {web_.Url("/endless.svg"), "the SVG is larger than 16 MB"},
      {web_.Url("/missing.svg"), "the server answered HTTP 404"},
      {web_.Url("/page.svg"), "the address does not hold an SVG document (its root element is <html>)"},
      {web_.Url("/broken.svg"), "the address does not hold an SVG document: "},
  };
  for (const auto& c : cases) {
    auto r = FetchSvg(c.url);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_THAT(r.error().message(), HasSubstr(c.message)) << c.url;
  }
}

TEST_F(SvgFetchTest, GivesUpAfterTheTimeLimit) {
  SvgFetchLimits quick;
  quick.timeout_ms = 200;
  auto r = FetchSvg(web_.Url("/slow.svg"), quick);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), HasSubstr("could not fetch the SVG: "));
}

class SvgFetchOperationTest : public testing::HomeFixture {};

TEST_F(SvgFetchOperationTest, TheBoundOperationAnswersTheMarkupOrTheError) {
  WebServer web;
  web.server().Get("/a.svg", [](const httplib::Request&, httplib::Response& r) { r.set_content(kSvg, "image/svg+xml"); });
  App app(host_, testing::NoAssets());
  auto ok = app.operations().Call("FetchSvgFromUrl", Json::array({web.Url("/a.svg")}));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, Json(kSvg));
  auto refused = app.operations().Call("FetchSvgFromUrl", Json::array({"ftp://example.com/a.svg"}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "only http and https addresses can be fetched");
}

}  // namespace
}  // namespace quorvel::app
