#include "internal/platform/kept_text.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <linux/magic.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/platform/files.h"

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

// The text written as it is made: every piece in order, in a file from the size given on,
// copied out whole; nothing named is left in the folder.
TEST(KeptTextWriter, KeepsEveryPieceInOrder) {
  DiskFolder dir;
  if (IsTmpfs(dir.path())) GTEST_SKIP() << "the build folder is in memory";
  const std::size_t big = (3u << 20) + 7;
  const std::string text = Program(big);
  const struct {
    std::size_t bytes, piece, fileFrom;
    bool inFile;
  } cases[] = {
      {0, 1, 0, false},        {1, 1, 0, true},           {4096, 7, 1 << 20, false},
      {big, 1 << 16, 1 << 20, true}, {big, (1 << 20) + 3, 1 << 20, true}, {big, big, 1 << 20, true},
      {big, 100, big + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bytes << " bytes in pieces of " << c.piece);
    const std::string_view want = std::string_view(text).substr(0, c.bytes);
    int asked = 0;
    KeptTextWriter writer([&] { ++asked; return dir.path(); }, c.fileFrom);
    for (std::size_t at = 0; at < want.size(); at += c.piece) ASSERT_TRUE(writer.Append(want.substr(at, c.piece)));
    auto kept = writer.Finish();
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    EXPECT_EQ(kept->in_file(), c.inFile);
    EXPECT_EQ(asked, c.inFile ? 1 : 0);  // the folder is sought only for a text that needs it
    EXPECT_TRUE(kept->view() == want);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    const std::string copy = dir.path() + "/copy.gcode";
    ASSERT_TRUE(kept->WriteToFile(copy));
    EXPECT_TRUE(*ReadFile(copy) == want);
    fs::remove(copy);
    // Pages let go read back from the file; a stretch of another text is left alone.
    kept->DropPages(kept->view());
    kept->DropPages(kept->view().substr(kept->size() / 3));
    kept->DropPages(text);
    EXPECT_TRUE(kept->view() == want);
  }
}

// Where no disk file can be had, or the disk fills up part-way, the text is kept whole in
// memory: never a short text.
TEST(KeptTextWriter, FallsBackToMemoryWithTheWholeText) {
  DiskFolder dir;
  const std::string text = Program((3u << 20) + 11);
  for (const std::string& folder : {std::string(), dir.path() + "/none", std::string("/dev/null"),
                                   std::string("/dev/shm")}) {
    if (folder == "/dev/shm" && !IsTmpfs(folder)) continue;
    SCOPED_TRACE(folder);
    KeptTextWriter writer([&] { return folder; }, 1 << 20);
    for (std::size_t at = 0; at < text.size(); at += 200000) ASSERT_TRUE(writer.Append(std::string_view(text).substr(at, 200000)));
    auto kept = writer.Finish();
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    EXPECT_FALSE(kept->in_file());
    EXPECT_EQ(kept->view(), text);
  }
  if (IsTmpfs(dir.path())) GTEST_SKIP() << "the build folder is in memory";
  // A file size limit stands in for a full disk: writes past it fail part-way.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = (3u << 19) + 5;  // a megabyte and a half and a bit
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (const std::size_t piece : {std::size_t{4093}, std::size_t{3} << 20, text.size()}) {
    KeptTextWriter writer([&] { return dir.path(); }, 1 << 20);
    Status appended = Status::Ok();
    for (std::size_t at = 0; at < text.size() && appended; at += piece) appended = writer.Append(std::string_view(text).substr(at, piece));
    auto kept = appended ? writer.Finish() : Result<KeptText>(appended.error());
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    EXPECT_FALSE(kept->in_file()) << piece;
    EXPECT_EQ(kept->view(), text) << piece;
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace quorvel::platform
