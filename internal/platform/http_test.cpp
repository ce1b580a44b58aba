#include "internal/platform/http.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "internal/platform/test_support.h"

namespace quorvel::platform {
namespace {

// A loopback web server for one test, on a free port (https with an SSLServer).
class Server {
 public:
  explicit Server(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
                  std::string_view scheme = "http")
      : server_(std::move(server)), scheme_(scheme) {}
  ~Server() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  httplib::Server& routes() { return *server_; }
  void Start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string Base(std::string_view host = "127.0.0.1") const { return fmt::format("{}://{}:{}", scheme_, host, port_); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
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

// With refuse_downgrade, an address typed as plain http is fetched and may redirect anywhere on
// http or https, but once on https a redirect never leads back to plain http: that hop fails
// before anything is asked of it. Leaving http and https and the redirect limit stay refused.
TEST(Http, RedirectsNeverLeaveHttpsForPlainHttp) {
  TempFolder tmp;
  const auto cert = MakeTestCertificate(tmp.path());
  if (!cert) GTEST_SKIP() << "openssl cannot make a certificate here";
  Server tls(std::make_unique<httplib::SSLServer>(cert->cert.c_str(), cert->key.c_str()), "https");
  Server plain;
  std::string target;                // where /hop sends the client
  std::atomic<int> plainAsked{0};    // requests for /doc on the plain server
  for (Server* s : {&tls, &plain}) {
    s->routes().Get("/hop", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target, 302); });
    s->routes().Get(R"(/loop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/loop/" + std::to_string(std::stoi(req.matches[1]) + 1), 302);
    });
  }
  tls.routes().Get("/doc", [](const httplib::Request&, httplib::Response& res) { res.set_content("tls", "text/plain"); });
  plain.routes().Get("/doc", [&](const httplib::Request&, httplib::Response& res) {
    ++plainAsked;
    res.set_content("plain", "text/plain");
  });
  tls.Start();
  plain.Start();
  const std::string secure = tls.Base("localhost");
  const std::string local = plain.Base();

  struct Case {
    const char* name;
    std::string start;   // the address typed
    std::string target;  // where /hop redirects
    bool refuse_downgrade;
    std::string answer;  // the body, or a part of the error
  };
  const Case cases[] = {
      {"plain http typed", local + "/doc", "", true, "plain"},
      {"plain http to plain http", local + "/hop", local + "/doc", true, "plain"},
      {"plain http to https", local + "/hop", secure + "/doc", true, "tls"},
      {"https to https", secure + "/hop", secure + "/doc", true, "tls"},
      {"https to plain http", secure + "/hop", local + "/doc", true,
       "refused a redirect to " + local + "/doc: it leaves https for plain http"},
      {"https to plain http without the option", secure + "/hop", local + "/doc", false, "plain"},
      {"plain http to ftp", local + "/hop", "ftp://127.0.0.1/doc", true,
       "refused a redirect to ftp://127.0.0.1/doc: only http and https addresses are accepted"},
      {"endless redirects", secure + "/loop/0", "", true, "more than 5 redirects"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    target = k.target;
    const int askedBefore = plainAsked.load();
    HttpRequest request;
    request.url = k.start;
    request.refuse_downgrade = k.refuse_downgrade;
    request.ca_file = cert->cert;
    auto response = HttpDo(request);
    if (k.answer == "plain" || k.answer == "tls") {
      ASSERT_TRUE(response.ok()) << response.error().message();
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, k.answer);
    } else {
      ASSERT_FALSE(response.ok());
      EXPECT_NE(response.error().message().find(k.answer), std::string::npos) << response.error().message();
      EXPECT_EQ(plainAsked.load(), askedBefore);  // the refused hop was never asked
    }
  }
}

}  // namespace
}  // namespace quorvel::platform
