#include "internal/platform/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>

#include "internal/platform/files.h"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(QUORVEL_TEST_TMP) / "single-instance" / info->name();
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(SingleInstanceTest, ASecondLaunchRaisesTheFirstAndEnds) {
  // A folder path too long for a socket file takes the abstract name; both kinds behave alike.
  const std::string long_dir = (root_ / std::string(120, 'd')).string();
  auto short_parent = MakePrivateTempDir("qv-si-*");
  ASSERT_TRUE(short_parent.ok());
  const std::string short_dir = *short_parent + "/run";
  for (const std::string& dir : {short_dir, long_dir}) {
    SCOPED_TRACE(dir.size());
    std::atomic<int> raised{0};
    auto first = SingleInstance::Acquire(dir, [&] { ++raised; return true; });
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ((*first)->role(), SingleInstance::Role::kPrimary);
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::exists(dir + "/instance.sock"), dir == short_dir);  // else the abstract name
    for (int launch = 1; launch <= 2; ++launch) {
      auto second = SingleInstance::Acquire(dir, [] { ADD_FAILURE() << "a forwarded launch never serves"; return true; });
      ASSERT_TRUE(second.ok()) << second.error().message();
      EXPECT_EQ((*second)->role(), SingleInstance::Role::kForwarded);
      EXPECT_EQ(raised.load(), launch);
    }
    // Another session (its own runtime folder) is its own first instance.
    auto other = SingleInstance::Acquire((root_ / "other-session").string(), [] { return true; });
    ASSERT_TRUE(other.ok());
    EXPECT_EQ((*other)->role(), SingleInstance::Role::kPrimary);
    other->reset();
    // Once the first ends, the next launch is the first again.
    first->reset();
    auto next = SingleInstance::Acquire(dir, [] { return true; });
    ASSERT_TRUE(next.ok()) << next.error().message();
    EXPECT_EQ((*next)->role(), SingleInstance::Role::kPrimary);
  }
  fs::remove_all(*short_parent);
}

// A launch while the first one is closing its window waits for it and becomes the first.
TEST_F(SingleInstanceTest, ALaunchDuringTheFirstsEndWaitsForIt) {
  const std::string dir = (root_ / "run").string();
  auto first = SingleInstance::Acquire(dir, [] { return false; });
  ASSERT_TRUE(first.ok());
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first->reset();
  });
  auto next = SingleInstance::Acquire(dir, [] { return true; });
  ending.join();
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ((*next)->role(), SingleInstance::Role::kPrimary);
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashIsNoInstance) {
  const std::string dir = (root_ / "run").string();
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  std::ofstream(dir + "/instance.sock") << "stale";
  auto first = SingleInstance::Acquire(dir, [] { return true; });
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ((*first)->role(), SingleInstance::Role::kPrimary);
}

TEST_F(SingleInstanceTest, TheFolderFollowsTheRuntimeFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved != nullptr ? saved : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
  EXPECT_EQ(InstanceDir(), "/run/user/77/quorvel");
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_TRUE(InstanceDir().ends_with("/quorvel-" + std::to_string(::geteuid()))) << InstanceDir();
  if (saved != nullptr) {
    setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace quorvel::platform
