#include "internal/ruida/bridge.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/platform/files.h"

namespace quorvel::ruida {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for the external tool: it notes each run and acts on its first argument.
constexpr char kStub[] = R"(#!/bin/sh
echo run >> "$(dirname "$0")/runs.log"
case "$1" in
  both) echo "out text"; echo "err text" >&2; exit 3 ;;
  args) for a in "$@"; do echo "[$a]"; done ;;
  hang) exec sleep 30 ;;
esac
)";

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(QUORVEL_TEST_TMP) / "ruida" / info->name();
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "own");
    oldTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    }
  }
  // Puts the stub tool into `dir` (made when missing).
  void Stub(const fs::path& dir) {
    fs::create_directories(dir);
    std::ofstream(dir / kToolName) << kStub;
    fs::permissions(dir / kToolName, fs::perms::owner_all);
  }
  ToolOptions Options(std::string searchPath) const {
    ToolOptions o;
    o.ownDirs = {(root_ / "own").string()};
    o.searchPath = std::move(searchPath);
    return o;
  }
  std::size_t TempEntries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(root_ / "tmp"),
                                                  fs::directory_iterator()));
  }
  fs::path root_;
  std::string oldTmp_;
};

TEST_F(BridgeTest, RunsTheToolWithItsArgumentsAsTheyAre) {
  Stub(root_ / "bin");
  const std::string path = "/nonexistent:" + (root_ / "bin").string();
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int code;
  } cases[] = {
      {{"both"}, "out text\n", "err text\n", 3},
      {{"args", "a b", "$(touch x); rm -rf /", "--in"}, "[args]\n[a b]\n[$(touch x); rm -rf /]\n[--in]\n", "", 0},
      {{"--help"}, "", "", 0},
  };
  for (const auto& c : cases) {
    auto r = RunTool("quorvel-ruida", c.args, Options(path));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
    EXPECT_EQ(r->code, c.code);
  }
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(BridgeTest, OtherNamesStartNothing) {
  Stub(root_ / "bin");
  const std::string path = (root_ / "bin").string();
  for (std::string name : {std::string("quorvel-ruida.exe"), (root_ / "bin/quorvel-ruida").string(),
                           std::string("QUORVEL-RUIDA"), std::string("quorvel-ruida "),
                           std::string("sh")}) {
    auto r = RunTool(name, {"--help"}, Options(path));
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().message(), "unsupported command: " + name);
  }
  EXPECT_FALSE(fs::exists(root_ / "bin/runs.log"));
}

TEST_F(BridgeTest, FindsTheToolBesideTheProgramFirstAndNeverThroughRelativeEntries) {
  Stub(root_ / "own");
  Stub(root_ / "bin");
  EXPECT_EQ(FindTool({(root_ / "own").string()}, (root_ / "bin").string()),
            (root_ / "own/quorvel-ruida").string());
  EXPECT_EQ(FindTool({}, "/nonexistent:" + (root_ / "bin").string()),
            (root_ / "bin/quorvel-ruida").string());

  // A relative entry would let the working folder choose the program.
  Stub(root_ / "rel");
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  EXPECT_FALSE(FindTool({}, "rel:.:").has_value());
  fs::current_path(before);

  ToolOptions none;
  none.ownDirs = {"/nonexistent"};
  none.searchPath = "/nonexistent:rel";
  auto missing = RunTool("quorvel-ruida", {"--help"}, none);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("quorvel-ruida is not installed"), std::string::npos);
}

TEST_F(BridgeTest, AHungToolIsStoppedByItsLimitOrACancel) {
  Stub(root_ / "bin");
  ToolOptions o = Options((root_ / "bin").string());
  o.timeout = 200ms;
  const auto start = std::chrono::steady_clock::now();
  auto r = RunTool("quorvel-ruida", {"hang"}, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "quorvel-ruida did not finish within 200ms and was stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  Bridge bridge;
  platform::Result<ToolOutput> cancelled = platform::MakeError("not run");
  std::thread run([&] { cancelled = bridge.Run("quorvel-ruida", {"hang"}, Options((root_ / "bin").string())); });
  while (bridge.CancelAll() == 0) std::this_thread::sleep_for(5ms);
  run.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().message(), "quorvel-ruida was cancelled");
}

TEST_F(BridgeTest, JobFolders) {
  JobFolders folders;
  auto empty = folders.SaveTempSVG("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "empty svg markup");
  EXPECT_EQ(TempEntries(), 0u);

  auto made = folders.SaveTempSVG("<svg/>");
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(fs::path(made->dir).parent_path(), root_ / "tmp");
  EXPECT_EQ(fs::path(made->dir).filename().string().rfind("qv-ruida-", 0), 0u);
  EXPECT_EQ(made->path, made->dir + "/job.svg");
  EXPECT_EQ(*platform::ReadFile(made->path), "<svg/>");
  EXPECT_EQ(fs::status(made->dir).permissions() & fs::perms::all, fs::perms::owner_all);

  // Look-alikes: made by someone else in the temporary folder, or elsewhere with the prefix.
  fs::create_directories(root_ / "tmp/qv-ruida-other");
  fs::create_directories(root_ / "elsewhere/qv-ruida-x");
  fs::create_directory_symlink(root_ / "elsewhere/qv-ruida-x", root_ / "tmp/qv-ruida-link");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  for (std::string dir : {(root_ / "tmp/qv-ruida-other").string(),
                          (root_ / "elsewhere/qv-ruida-x").string(),
                          (root_ / "tmp/qv-ruida-link").string(), home, std::string("/tmp")}) {
    auto st = folders.CleanupTempDir(dir);
    ASSERT_FALSE(st.ok()) << dir;
    EXPECT_EQ(st.error().message(), "refusing to remove non-ruida temp dir: " + dir);
  }
  EXPECT_TRUE(fs::exists(root_ / "tmp/qv-ruida-other"));
  EXPECT_TRUE(fs::exists(root_ / "elsewhere/qv-ruida-x"));

  EXPECT_TRUE(folders.CleanupTempDir("").ok());
  EXPECT_TRUE(folders.CleanupTempDir(made->dir).ok());
  EXPECT_FALSE(fs::exists(made->dir));
  EXPECT_FALSE(folders.CleanupTempDir(made->dir).ok());  // gone, and not ours any more
}

}  // namespace
}  // namespace quorvel::ruida
