#include "internal/platform/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <future>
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
  std::promise<void> asked;
  std::atomic<bool> once{false};
  auto first = SingleInstance::Acquire(dir, [&] {
    if (!once.exchange(true)) asked.set_value();
    return false;
  });
  ASSERT_TRUE(first.ok());
  // The first ends once the launch has asked it to come forward and been told it is ending.
  std::thread ending([&, told = asked.get_future()] {
    (void)told.wait_for(std::chrono::seconds(10));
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

// The first instance of the test below, in a process of its own: this test binary started again
// with this test alone and the folder in QUORVEL_TEST_HOLD_DIR. It says "y" on descriptor 3 once
// it holds the folder and then waits to be stopped or killed.
TEST(SingleInstanceHolder, HoldsTheFolderUntilKilled) {
  const char* dir = std::getenv("QUORVEL_TEST_HOLD_DIR");
  if (dir == nullptr) GTEST_SKIP() << "only run as the holder of AFrozenFirstInstanceIsNamedNotJoined";
  auto first = SingleInstance::Acquire(dir, [] { return true; });
  const bool held = first.ok() && (*first)->role() == SingleInstance::Role::kPrimary;
  (void)!::write(3, held ? "y" : "n", 1);
  for (;;) ::pause();
}

// A first instance that is stopped (SIGSTOP) is never joined by a second one on the same files:
// the launch is told which process holds them, and finds it again once it goes on.
TEST_F(SingleInstanceTest, AFrozenFirstInstanceIsNamedNotJoined) {
  const std::string dir = (root_ / "run").string();
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 3);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string filter = "--gtest_filter=SingleInstanceHolder.HoldsTheFolderUntilKilled";
  const std::string hold = "QUORVEL_TEST_HOLD_DIR=" + dir;
  char* argv[] = {const_cast<char*>("platform_tests"), const_cast<char*>(filter.c_str()), nullptr};
  char* envp[] = {const_cast<char*>(hold.c_str()), nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);
  pollfd ready{out[0], POLLIN, 0};
  char said = 0;
  const bool heard = ::poll(&ready, 1, 20000) == 1 && ::read(out[0], &said, 1) == 1;
  ::close(out[0]);
  if (!heard || said != 'y') {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    FAIL() << "the holder did not take the folder";
  }

  const struct {
    const char* name;
    int signal;
    SingleInstance::Role role;
  } steps[] = {
      {"stopped", SIGSTOP, SingleInstance::Role::kUnreachable},
      {"going on again", SIGCONT, SingleInstance::Role::kForwarded},
      {"killed", SIGKILL, SingleInstance::Role::kPrimary},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_EQ(::kill(child, step.signal), 0);
    if (step.signal == SIGSTOP) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    } else if (step.signal == SIGKILL) {
      ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    }
    const auto start = std::chrono::steady_clock::now();
    auto next = SingleInstance::Acquire(dir, [] { return true; }, std::chrono::milliseconds(400));
    ASSERT_TRUE(next.ok()) << next.error().message();
    EXPECT_EQ((*next)->role(), step.role);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    if (step.role == SingleInstance::Role::kUnreachable) {
      EXPECT_EQ((*next)->notice(),
                "Quorvel is already running (process " + std::to_string(child) +
                    "), but it is stopped; no second window is opened on the same files (" + dir +
                    "/instance.lock). Let that one go on (kill -CONT " + std::to_string(child) +
                    ") or end it, then start Quorvel again.");
    }
  }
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
