#include "internal/platform/http.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <httplib.h>

#include <chrono>
#include <thread>

namespace quorvel::platform {
namespace {

// A loopback web server for one test, on a free port.
class Server {
 public:
  ~Server() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  httplib::Server& routes() { return server_; }
  void Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string Base(std::string_view host = "127.0.0.1") const { return fmt::format("http://{}:{}", host, port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Redirects are followed by hand, hop by hop: what a hop to another origin receives must be what
// curl itself would send it, the caller's credentials left behind.
TEST(Http, CredentialsStayWithTheirOrigin) {
  Server first, other;
  for (Server* s : {&first, &other}) {
    s->routes().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Authorization") + "|" + req.get_header_value("Cookie") + "|" +
                          req.get_header_value("Accept"),
                      "text/plain");
    });
  }
  std::string target;
  first.routes().Get("/hop", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target, 302); });
  first.Start();
  other.Start();
  struct Case {
    const char* name;
    std::string target;
    const char* seen;
  };
  const Case cases[] = {
      {"same origin keeps them", first.Base() + "/echo", "Bearer t|c=1|text/plain"},
      {"relative keeps them", "/echo", "Bearer t|c=1|text/plain"},
      {"another port drops them", other.Base() + "/echo", "||text/plain"},
      {"another host name drops them", first.Base("localhost") + "/echo", "||text/plain"},
  };
  for (const Case& k : cases) {
    target = k.target;
    HttpRequest request;
    request.url = first.Base() + "/hop";
    request.headers = {{"Authorization", "Bearer t"}, {"cookie", "c=1"}, {"Accept", "text/plain"}};
    auto response = HttpDo(request);
    ASSERT_TRUE(response.ok()) << k.name << ": " << response.error().message();
    EXPECT_EQ(response->body, k.seen) << k.name;
  }
}

}  // namespace
}  // namespace quorvel::platform
