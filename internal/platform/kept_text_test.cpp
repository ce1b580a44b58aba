#include "internal/platform/kept_text.h"

#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <linux/magic.h>

#include <filesystem>
#include <string>
#include <vector>


namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

std::string Program(std::size_t bytes) {
  std::string text;
  for (int n = 0; text.size() < bytes; ++n) text += "G1 X" + std::to_string(n) + " S" + std::to_string(n % 1000) + "\n";
  return text;
}

bool IsTmpfs(const std::string& dir) {
  struct statfs fs {};
  return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// A folder in the build tree (a real disk, unlike the temporary folder on some machines).
class DiskFolder {
 public:
  DiskFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::path(QUORVEL_TEST_TMP) / "kept_text" / info->name();
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~DiskFolder() { fs::remove_all(path_); }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

TEST(KeptText, ReadsBackTheTextInEitherForm) {
  DiskFolder dir;
  if (IsTmpfs(dir.path())) GTEST_SKIP() << "the build folder is in memory";
  for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, std::size_t{3 << 20}}) {
    const std::string text = Program(bytes);
    const KeptText memory(text);
    EXPECT_FALSE(memory.in_file());
    EXPECT_EQ(memory.view(), text);

    const KeptText file = KeptText::InFileOrMemory(text, dir.path());
    EXPECT_TRUE(file.in_file()) << bytes;
    EXPECT_EQ(file.view(), text);
    EXPECT_EQ(file.size(), text.size());
    // The file has no name: nothing another program could open or shorten is left behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(KeptText, StaysInMemoryWhereNoDiskFileCanBeHad) {
  DiskFolder dir;
  const std::string text = Program(1 << 16);
  struct Case {
    std::string name;
    std::string dir;
    std::string text;
  };
  std::vector<Case> cases = {
      {"missing folder", dir.path() + "/none", text},
      {"a file, not a folder", "/dev/null", text},
      {"empty text", dir.path(), ""},
  };
  // Shared memory: a file there would only move the pages, not save them.
  if (IsTmpfs("/dev/shm")) cases.push_back({"tmpfs", "/dev/shm", text});
  for (const Case& c : cases) {
    const KeptText kept = KeptText::InFileOrMemory(c.text, c.dir);
    EXPECT_FALSE(kept.in_file()) << c.name;
    EXPECT_EQ(kept.view(), c.text) << c.name;
  }
}

TEST(KeptText, MovesKeepTheMappingAlive) {
  DiskFolder dir;
  if (IsTmpfs(dir.path())) GTEST_SKIP() << "the build folder is in memory";
  const std::string a = Program(1 << 16);
  const std::string b = Program(1 << 17);
  KeptText first = KeptText::InFileOrMemory(a, dir.path());
  KeptText moved(std::move(first));
  EXPECT_TRUE(moved.in_file());
  EXPECT_EQ(moved.view(), a);
  moved = KeptText::InFileOrMemory(b, dir.path());  // the old mapping goes, the new one reads
  EXPECT_EQ(moved.view(), b);
  moved = KeptText("in memory");
  EXPECT_FALSE(moved.in_file());
  EXPECT_EQ(moved.view(), "in memory");
}

}  // namespace
}  // namespace quorvel::platform
