// Shared by the app tests: a private home and configuration folder per test, and a scripted host.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/platform/embed.h"
#include "internal/platform/scripted_host.h"

namespace quorvel::app::testing {

inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline const platform::EmbeddedFileSet& NoAssets() {
  static const platform::EmbeddedFileSet none(nullptr, 0);
  return none;
}

class HomeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::path(QUORVEL_TEST_TMP) / "app" / info->test_suite_name() / info->name();
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "home");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    unsetenv("QUORVEL_DEBUG");
  }
  std::filesystem::path RecentFile() const { return root_ / "config/Quorvel/recent_projects.json"; }

  std::filesystem::path root_;
  platform::ScriptedHost host_;
};

}  // namespace quorvel::app::testing
