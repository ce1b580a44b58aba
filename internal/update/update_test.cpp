#include "internal/update/update.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <httplib.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "internal/platform/files.h"
#include "internal/platform/sha256.h"
#include "internal/platform/test_support.h"

namespace quorvel::update {
namespace {

namespace fs = std::filesystem;

// A loopback web server for one test, on a free port.
class Server {
 public:
  explicit Server(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {}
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
  std::string Base(std::string_view scheme = "http", std::string_view host = "127.0.0.1") const {
    return fmt::format("{}://{}:{}", scheme, host, port_);
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// Serves `payload` at `path` in pieces of 100 bytes with no declared length.
void ServeInChunks(httplib::Server& server, const char* path, const std::string& payload) {
  server.Get(path, [&payload](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&payload](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= payload.size()) {
        sink.done();
        return true;
      }
      sink.write(payload.data() + offset, std::min<std::size_t>(100, payload.size() - offset));
      return true;
    });
  });
}

std::string Manifest(std::string_view version, std::string_view download, std::string_view checksum) {
  Json j = {{"version", version}, {"channel", "stable"}, {"released", "2026-01-01"},
            {"releaseNotes", "https://example.invalid/notes"}};
  if (!download.empty()) j["downloads"] = {{"linux", {{std::string(PlatformArch()), download}}}};
  if (!checksum.empty()) j["checksums"] = {{"linux", {{std::string(PlatformArch()), checksum}}}};
  return j.dump();
}

class UpdateTest : public ::testing::Test {
 protected:
  Options Opts(const Server& server) {
    Options o;
    o.base_url = server.Base();
    o.temp_dir = tmp_.path();
    o.launch = [this](const std::string& path) {
      launched_.push_back(path);
      return platform::Status::Ok();
    };
    return o;
  }
  std::string Log() const { return platform::ReadFile(tmp_.path() + "/quorvel-update.log").value(); }
  // A self-signed certificate for localhost and 127.0.0.1 in cert_ and key_.
  bool MakeCertificate() {
    const auto made = platform::MakeTestCertificate(tmp_.path());
    if (!made) return false;
    cert_ = made->cert;
    key_ = made->key;
    return true;
  }

  platform::TempFolder tmp_;
  std::string cert_, key_;
  std::vector<std::string> launched_;
};

TEST(UpdateChannels, ManifestAddressFollowsTheVersion) {
  struct Case {
    const char* version;
    const char* url;
  };
  const Case cases[] = {
      {"2.2.0-beta.60", "https://dl.example/beta/version.json"},
      {"2.2.0", "https://dl.example/stable/version.json"},
      {"2.2.0-RC1", "https://dl.example/stable/version.json"},
      {"3.0.0-rc.1", "https://dl.example/beta/version.json"},
      {"1.0.0-alpha", "https://dl.example/beta/version.json"},
  };
  for (const Case& k : cases) EXPECT_EQ(ManifestURLForVersion("https://dl.example/", k.version), k.url) << k.version;
}

TEST_F(UpdateTest, CheckAnswers) {
  Server server;
  std::string manifest;
  int status = 200;
  server.routes().Get(R"(/(stable|beta)/version\.json)", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(manifest, "application/json");
  });
  server.Start();
  struct Case {
    const char* name;
    const char* current;
    std::string manifest;
    int status;
    const char* error;  // empty: answered
    bool available;
  };
  const std::string dl = server.Base() + "/file";
  const Case cases[] = {
      {"dev asks nobody", "dev", "", 500, "", false},
      {"empty version", "", "", 500, "", false},
      {"release above its pre-release", "2.2.0-beta.60", Manifest("2.2.0", dl, ""), 200, "", true},
      {"same pre-release", "2.2.0-beta.60", Manifest("2.2.0-beta.60", dl, ""), 200, "", false},
      {"older pre-release", "2.2.0-beta.60", Manifest("v2.2.0-beta.59", dl, ""), 200, "", false},
      {"numeric identifiers compare as numbers", "1.0.0-beta.2", Manifest("1.0.0-beta.11", dl, ""), 200, "", true},
      {"alpha below alpha.1", "1.0.0-alpha", Manifest("1.0.0-alpha.1", dl, ""), 200, "", true},
      {"alpha.beta below beta", "1.0.0-alpha.beta", Manifest("1.0.0-beta", dl, ""), 200, "", true},
      {"rc.1 below release", "1.0.0-rc.1", Manifest("1.0.0", dl, ""), 200, "", true},
      {"build metadata ignored", "1.0.0", Manifest("1.0.0+build.7", dl, ""), 200, "", false},
      {"minor above patch", "1.9.9", Manifest("1.10.0", dl, ""), 200, "", true},
      {"no asset for this platform", "1.0.0", Manifest("1.1.0", "", ""), 200, "", true},
      {"not found", "1.0.0", "", 404, "update check returned status 404", false},
      {"not JSON", "1.0.0", "<html>", 200, "invalid update manifest: ", false},
      {"wrong type", "1.0.0", R"({"version": 2})", 200, "invalid update manifest: ", false},
      {"remote not semver", "1.0.0", Manifest("2.0", dl, ""), 200, "remote version \"2.0\" is not valid semver", false},
      {"current not semver", "1.0", Manifest("2.0.0", dl, ""), 200, "current version \"1.0\" is not valid semver",
       false},
  };
  for (const Case& k : cases) {
    manifest = k.manifest;
    status = k.status;
    Checker checker(k.current, Opts(server));
    auto info = checker.Check();
    if (*k.error) {
      ASSERT_FALSE(info.ok()) << k.name;
      EXPECT_EQ(info.error().message().rfind(k.error, 0), 0u) << k.name << ": " << info.error().message();
      continue;
    }
    ASSERT_TRUE(info.ok()) << k.name << ": " << info.error().message();
    EXPECT_EQ(info->available, k.available) << k.name;
    EXPECT_EQ(info->currentVersion, k.current) << k.name;
    if (k.available) {
      EXPECT_TRUE(info->downloadUrl.has_value()) << k.name;
    }
  }
  EXPECT_NE(Log().find("Check skipped: version is \"dev\""), std::string::npos);
  EXPECT_NE(Log().find("Check failed: status 404"), std::string::npos);

  // No configured address: skipped like "dev".
  Options none = Opts(server);
  none.base_url.clear();
  EXPECT_FALSE(Checker("1.0.0", none).Check()->available);
  // Plain http is refused for any host but this machine.
  Options remote = Opts(server);
  remote.base_url = "http://updates.example.invalid";
  EXPECT_FALSE(Checker("1.0.0", remote).Check().ok());

  manifest = Manifest("1.1.0", "", "");
  status = 200;
  EXPECT_EQ(Checker("1.0.0", Opts(server)).DownloadAndInstall(nullptr).error().message(),
            fmt::format("no download available for linux/{}", PlatformArch()));
}

TEST_F(UpdateTest, DownloadVerifyInstall) {
  const std::string payload(1000, 'q');
  const std::string good = platform::Sha256Hex(payload);
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Declared before the server: its threads may still be writing the error page when the test
  // ends, and the server is stopped before what they read goes.
  std::atomic<std::size_t> error_page_served{0};
  const std::string mb(1 << 20, 'e');
  Server server;
  std::string manifest;
  server.routes().Get("/stable/version.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest, "application/json");
  });
  server.routes().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(payload.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               sink.write(payload.data() + offset, 1);
                               return true;
                             });
  });
  ServeInChunks(server.routes(), "/chunked", payload);
  server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  // An error page of 200 MB: only its start is read.
  server.routes().Get("/huge-error", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_chunked_content_provider("text/html", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= (std::size_t{200} << 20)) {
        sink.done();
        return true;
      }
      error_page_served += mb.size();
      return sink.write(mb.data(), mb.size());
    });
  });
  server.Start();

  struct Case {
    const char* name;
    std::string path;
    std::string checksum;
    const char* error;  // empty: installed
    bool progress;      // progress events expected
  };
  const Case cases[] = {
      {"declared length, upper-case checksum", "/sized", upper, "", true},
      {"no declared length", "/chunked", good, "", false},
      {"checksum mismatch", "/sized", std::string(64, '0'), "update verification failed: checksum mismatch: ", true},
      {"no checksum", "/sized", "", "update verification failed: the update manifest has no checksum", true},
      {"missing file", "/missing", good, "download returned status 404", false},
      {"huge error page", "/huge-error", good, "download returned status 404", false},
  };
  for (const Case& k : cases) {
    manifest = Manifest("9.0.0", server.Base() + k.path, k.checksum);
    launched_.clear();
    std::vector<int> percents;
    const platform::Status s = Checker("1.0.0", Opts(server)).DownloadAndInstall([&](int p) { percents.push_back(p); });
    if (*k.error) {
      ASSERT_FALSE(s.ok()) << k.name;
      EXPECT_EQ(s.error().message().rfind(k.error, 0), 0u) << k.name << ": " << s.error().message();
      EXPECT_TRUE(launched_.empty()) << k.name;
    } else {
      ASSERT_TRUE(s.ok()) << k.name << ": " << s.error().message();
      ASSERT_EQ(launched_.size(), 1u);
      EXPECT_EQ(platform::ReadFile(launched_[0]).value(), payload);
      struct stat st {};
      ASSERT_EQ(::stat(launched_[0].c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << k.name;
      ASSERT_EQ(::stat(fs::path(launched_[0]).parent_path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << k.name;
      fs::remove_all(fs::path(launched_[0]).parent_path());
    }
    EXPECT_EQ(!percents.empty(), k.progress) << k.name;
    for (std::size_t i = 0; i < percents.size(); ++i) {
      EXPECT_TRUE(percents[i] >= 1 && percents[i] <= 100) << k.name;
      if (i > 0) {
        EXPECT_GT(percents[i], percents[i - 1]) << k.name;
      }
    }
    if (k.progress) {
      EXPECT_EQ(percents.back(), 100) << k.name;
    }
  }
  EXPECT_LT(error_page_served.load(), std::size_t{32} << 20);
  // A check that failed is said once.
  Options plain = Opts(server);
  plain.base_url = "http://updates.example.invalid";
  const platform::Status failed = Checker("1.0.0", plain).DownloadAndInstall([](int) {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("update check failed: the update address must use https", 0), 0u)
      << failed.error().message();
}

// A download stops at the size the manifest declares, else at the cap for an installer, and
// leaves no part of itself on disk.
TEST_F(UpdateTest, DownloadStopsAtItsBound) {
  const std::string payload(3000, 'b');
  Server server;
  std::string manifest;
  server.routes().Get("/stable/version.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest, "application/json");
  });
  server.routes().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  ServeInChunks(server.routes(), "/chunked", payload);
  server.Start();
  const platform::ScopedEnv tmpdir("TMPDIR", tmp_.path());
  struct Case {
    const char* name;
    const char* path;
    std::int64_t declared;  // the manifest's size; 0: none
    std::int64_t cap;
    const char* error;  // empty: installed
  };
  const Case cases[] = {
      {"declared size met", "/sized", 3000, 1000, ""},
      {"under the cap", "/chunked", 0, 3000, ""},
      {"length past the declared size", "/sized", 2999, 1 << 30,
       "download stopped: the file is larger than the 2999 bytes the update manifest declares"},
      {"stream past the declared size", "/chunked", 1000, 1 << 30,
       "download stopped: the file is larger than the 1000 bytes the update manifest declares"},
      {"length past the cap", "/sized", 0, 2000,
       "download stopped: the file is larger than 2000 bytes, the most an installer may hold"},
      {"stream past the cap", "/chunked", 0, 2950,
       "download stopped: the file is larger than 2950 bytes, the most an installer may hold"},
  };
  for (const Case& k : cases) {
    Json m = Json::parse(Manifest("9.0.0", server.Base() + k.path, platform::Sha256Hex(payload)));
    if (k.declared > 0) m["sizes"] = {{"linux", {{std::string(PlatformArch()), k.declared}}}};
    manifest = m.dump();
    launched_.clear();
    Options o = Opts(server);
    o.max_download_bytes = k.cap;
    const platform::Status s = Checker("1.0.0", o).DownloadAndInstall(nullptr);
    if (*k.error) {
      ASSERT_FALSE(s.ok()) << k.name;
      EXPECT_EQ(s.error().message(), k.error) << k.name;
      EXPECT_TRUE(launched_.empty()) << k.name;
    } else {
      ASSERT_TRUE(s.ok()) << k.name << ": " << s.error().message();
      ASSERT_EQ(launched_.size(), 1u) << k.name;
      fs::remove_all(fs::path(launched_[0]).parent_path());
    }
    for (const auto& entry : fs::directory_iterator(tmp_.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind("quorvel-update-", 0), std::string::npos)
          << k.name << ": left " << entry.path();
    }
  }
  manifest = R"({"version": "9.0.0", "sizes": {"linux": {"amd64": 0}}})";
  EXPECT_EQ(Checker("1.0.0", Opts(server)).Check().error().message().rfind("invalid update manifest: sizes.", 0), 0u);
}

TEST_F(UpdateTest, SlowServerHitsTheTimeLimit) {
  Server server;
  // The server answers only once the check has given up (or after ten seconds).
  std::promise<void> gaveUp;
  const std::shared_future<void> released = gaveUp.get_future().share();
  server.routes().Get("/stable/version.json", [released](const httplib::Request&, httplib::Response& res) {
    (void)released.wait_for(std::chrono::seconds(10));
    res.set_content("{}", "application/json");
  });
  struct Release {
    std::promise<void>& p;
    ~Release() { p.set_value(); }
  } release{gaveUp};
  server.Start();
  Options o = Opts(server);
  o.check_timeout_ms = 200;
  const auto start = std::chrono::steady_clock::now();
  auto info = Checker("1.0.0", o).Check();
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().message(), "update check failed: timed out after 200 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
}

TEST_F(UpdateTest, HttpsWithTheTestsOwnCertificate) {
  if (!MakeCertificate()) GTEST_SKIP() << "openssl cannot make a certificate here";
  Server server(std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str()));
  server.routes().Get("/stable/version.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(Manifest("1.0.0", "", ""), "application/json");
  });
  server.Start();
  Options o = Opts(server);
  o.base_url = server.Base("https", "localhost");
  // Unknown to the system's authorities: refused.
  EXPECT_FALSE(Checker("1.0.0", o).Check().ok());
  o.ca_file = cert_;
  auto info = Checker("1.0.0", o).Check();
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->latestVersion, "1.0.0");
}

// Every hop of the check and of the download is https or plain http to this machine: a redirect
// to plain http elsewhere is refused before it is asked (a host under .invalid never resolves, so
// a followed redirect would fail as a connection instead).
TEST_F(UpdateTest, RedirectsStayOnHttps) {
  if (!MakeCertificate()) GTEST_SKIP() << "openssl cannot make a certificate here";
  const std::string payload(300, 'p');
  Server tls(std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str()));
  Server plain;
  std::string first;  // where the manifest address redirects
  std::string download;
  auto manifest = [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Manifest("9.0.0", download, platform::Sha256Hex(payload)), "application/json");
  };
  auto file = [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  };
  for (Server* s : {&tls, &plain}) {
    s->routes().Get("/stable/version.json", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(first, 302);
    });
    s->routes().Get("/real/version.json", manifest);
    s->routes().Get("/file", file);
    s->routes().Get("/moved-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://updates.example.invalid/file", 301);
    });
    s->routes().Get(R"(/loop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/loop/" + std::to_string(std::stoi(req.matches[1]) + 1), 302);
    });
  }
  tls.Start();
  plain.Start();
  const std::string secure = tls.Base("https", "localhost");
  const std::string local = plain.Base();
  const std::string elsewhere = "http://updates.example.invalid";

  struct Case {
    const char* name;
    std::string base;      // where the check starts
    std::string redirect;  // where the first address sends it
    std::string download;  // the manifest's download address
    const char* error;     // a part of the failure; empty: installed
  };
  const Case cases[] = {
      {"https to plain http elsewhere", secure, elsewhere + "/stable/version.json", "",
       "update check failed: refused a redirect to http://updates.example.invalid/stable/version.json"},
      {"local http to plain http elsewhere", local, elsewhere + "/stable/version.json", "",
       "update check failed: refused a redirect to http://updates.example.invalid/"},
      {"https to ftp", secure, "ftp://localhost/version.json", "", "update check failed: refused a redirect to ftp:"},
      {"endless redirects", secure, "/loop/0", "", "update check failed: more than 5 redirects"},
      {"https to https", secure, secure + "/real/version.json", secure + "/file", ""},
      {"https to this machine's plain http", secure, local + "/real/version.json", local + "/file", ""},
      {"relative redirect", local, "/real/version.json", local + "/file", ""},
      {"download sent to plain http elsewhere", secure, secure + "/real/version.json", secure + "/moved-file",
       "download failed: refused a redirect to http://updates.example.invalid/"},
  };
  for (const Case& k : cases) {
    launched_.clear();
    first = k.redirect;
    download = k.download;
    Options o = Opts(tls);
    o.base_url = k.base;
    o.ca_file = cert_;
    const platform::Status s = Checker("1.0.0", o).DownloadAndInstall(nullptr);
    if (*k.error) {
      ASSERT_FALSE(s.ok()) << k.name;
      EXPECT_NE(s.error().message().find(k.error), std::string::npos) << k.name << ": " << s.error().message();
      EXPECT_TRUE(launched_.empty()) << k.name;
    } else {
      ASSERT_TRUE(s.ok()) << k.name << ": " << s.error().message();
      ASSERT_EQ(launched_.size(), 1u) << k.name;
      EXPECT_EQ(platform::ReadFile(launched_[0]).value(), payload) << k.name;
      fs::remove_all(fs::path(launched_[0]).parent_path());
    }
  }
}

}  // namespace
}  // namespace quorvel::update
