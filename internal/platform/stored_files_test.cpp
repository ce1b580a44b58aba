#include "internal/platform/stored_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/platform/test_support.h"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class StoredFilesTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) const { return JoinPath(dir_.path(), name); }
  TempFolder dir_;
};

TEST_F(StoredFilesTest, ReadsWithinTheBoundAndRefusesPastItBeforeReading) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::size_t bound;
    bool read;
    std::string damage;
  };
  const std::string path = Path("store.json");
  const std::vector<Case> cases = {
      {"no file", std::nullopt, 10, false, ""},
      {"empty", "", 10, true, ""},
      {"at the bound", std::string(10, 'x'), 10, true, ""},
      {"past the bound", std::string(11, 'x'), 10, false, "the file is 11 bytes, more than the 0.0 MB such a file can be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    if (c.content) { ASSERT_TRUE(WriteFileAtomic(path, *c.content).ok()); }
    auto got = ReadStoredFile(path, c.bound);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->text.has_value(), c.read);
    if (c.read) { EXPECT_EQ(*got->text, *c.content); }
    EXPECT_EQ(got->stamp.has_value(), c.content.has_value());
    EXPECT_EQ(got->damage, c.damage);
  }
  // The real bound's figures read as people read them.
  EXPECT_EQ(TooLargeText(std::size_t{200} << 20, kMaxStoreFileBytes),
            "the file is 209715200 bytes, more than the 16 MB such a file can be");
  // A file that is there but cannot be read is an error, never "no file".
  EXPECT_EQ(ReadStoredFile(dir_.path(), 10).error().message(), "read " + dir_.path() + ": is a directory");
  // A pipe in a store's place is refused at once: no writer ever comes to end the read.
  const std::string pipe = Path("pipe.json");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& p : {pipe, std::string("/dev/zero")}) {
    auto refused = ReadStoredFile(p, kMaxStoreFileBytes);
    ASSERT_FALSE(refused.ok()) << p;
    EXPECT_EQ(refused.error().message(), "read " + p + ": not a regular file (a pipe, socket or device); move it away");
  }
}

TEST_F(StoredFilesTest, ChangedSinceSeesEveryWriteByOthers) {
  const std::string path = Path("store.json");
  auto first = WriteFileAtomicStamped(path, "{\"a\":1}");
  ASSERT_TRUE(first.ok());
  auto read = ReadStoredFile(path, kMaxStoreFileBytes);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->stamp, *first);
  EXPECT_FALSE(*ChangedSince(path, *first));

  ASSERT_TRUE(WriteFileAtomic(path, "{\"a\":2}").ok());  // the same length
  EXPECT_TRUE(*ChangedSince(path, *first));
  auto second = StampOf(path);
  ASSERT_TRUE(second.ok() && second->has_value());
  {
    // Written in place, as an editor may, within the same second.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "3", 1, 5), 1);
    ::close(fd);
  }
  EXPECT_TRUE(*ChangedSince(path, *second));
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_TRUE(*ChangedSince(path, *second));
  EXPECT_FALSE(*ChangedSince(path, std::nullopt));
  ASSERT_TRUE(WriteFileAtomic(path, "new").ok());
  EXPECT_TRUE(*ChangedSince(path, std::nullopt));
}

TEST_F(StoredFilesTest, DamagedFileIsKeptAsideAndTold) {
  (void)TakeStoredFileNotices();
  int told = 0;
  SetStoredFileNoticeListener([&] { ++told; });
  const std::string path = Path("prefs.json");
  ASSERT_TRUE(WriteFileAtomic(path, "{garbage").ok());
  auto notice = KeepDamagedFile(path, "The device preferences file", "not JSON", "saved devices start empty");
  ASSERT_TRUE(notice.ok()) << notice.error().message();
  const std::vector<std::string> names = Names(dir_.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("prefs.json.broken-", 0), 0u) << names[0];
  EXPECT_EQ(*ReadFile(Path(names[0])), "{garbage");
  EXPECT_EQ(*notice, "The device preferences file " + path + " is damaged (not JSON); it was kept as " +
                         Path(names[0]) + " and saved devices start empty.");
  EXPECT_EQ(told, 1);

  // A second damaged file in the same second gets a name of its own.
  ASSERT_TRUE(WriteFileAtomic(path, "[").ok());
  ASSERT_TRUE(KeepDamagedFile(path, "The file", "truncated", "defaults are used").ok());
  EXPECT_EQ(Names(dir_.path()).size(), 2u);
  EXPECT_FALSE(PathExists(path));

  const std::vector<std::string> queued = TakeStoredFileNotices();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0], *notice);
  EXPECT_TRUE(TakeStoredFileNotices().empty());
  SetStoredFileNoticeListener({});
}

TEST_F(StoredFilesTest, DamagedFileThatCannotBeMovedIsLeftAlone) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  (void)TakeStoredFileNotices();
  const std::string sub = Path("locked");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  const std::string path = JoinPath(sub, "materials.json");
  ASSERT_TRUE(WriteFileAtomic(path, "{").ok());
  ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
  auto notice = KeepDamagedFile(path, "The materials database", "not JSON", "the built-in materials are used");
  ::chmod(sub.c_str(), 0755);
  ASSERT_FALSE(notice.ok());
  EXPECT_NE(notice.error().message().find("could not be kept aside (rename " + path + ": permission denied)"),
            std::string::npos)
      << notice.error().message();
  EXPECT_EQ(*ReadFile(path), "{");
  EXPECT_EQ(TakeStoredFileNotices().size(), 1u);
}

// Leftovers of killed saves go; a save's own locked file, and every other name, stay.
TEST_F(StoredFilesTest, RemoveStaleTemporariesTakesOnlyUnownedOnes) {
  const std::vector<std::string> stale = {".a.json.tmp-Ab3dE9", ".b.lproj.tmp-zzzzzz", ".a.json.tmp-000000"};
  const std::vector<std::string> others = {"a.json",          "a.json.tmp-Ab3dE9", ".a.json.tmp-Ab3dE",
                                           ".a.json.tmp-Ab3d!9", ".tmp-Ab3dE9",       ".a.json.tmp-Ab3dE9x"};
  // (Written in this order: a write of a.json would clear its own leftovers.)
  for (const auto& n : others) ASSERT_TRUE(WriteFileAtomic(Path(n), "keep").ok());
  for (const auto& n : stale) ASSERT_TRUE(WriteFileAtomic(Path(n), "partial").ok());
  const std::string live = Path(".a.json.tmp-Live01");
  ASSERT_TRUE(WriteFileAtomic(live, "being written").ok());
  const int held = ::open(live.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_EQ(::mkdir(Path(".d.json.tmp-folder").c_str(), 0755), 0);

  EXPECT_EQ(RemoveStaleTemporaries(dir_.path(), "b.lproj"), 1u);
  EXPECT_FALSE(PathExists(Path(".b.lproj.tmp-zzzzzz")));
  EXPECT_EQ(RemoveStaleTemporaries(dir_.path()), 2u);
  for (const auto& n : stale) EXPECT_FALSE(PathExists(Path(n))) << n;
  for (const auto& n : others) EXPECT_TRUE(PathExists(Path(n))) << n;
  EXPECT_TRUE(PathExists(live));
  ::close(held);
  EXPECT_EQ(RemoveStaleTemporaries(dir_.path()), 1u);  // its save is gone now
  EXPECT_EQ(RemoveStaleTemporaries(Path("missing")), 0u);

  // A save clears the leftovers of its own file, and only those.
  ASSERT_TRUE(WriteFileAtomic(Path(".p.lproj.tmp-Old001"), "partial").ok());
  ASSERT_TRUE(WriteFileAtomic(Path(".q.lproj.tmp-Old002"), "partial").ok());
  ASSERT_TRUE(WriteFileAtomic(Path("p.lproj"), "{}").ok());
  EXPECT_FALSE(PathExists(Path(".p.lproj.tmp-Old001")));
  EXPECT_TRUE(PathExists(Path(".q.lproj.tmp-Old002")));
}

// Sweeps running all the while saves of the same file go on never take a live save's file.
TEST_F(StoredFilesTest, SweepsNeverBreakALiveSave) {
  const std::string path = Path("busy.json");
  std::atomic<bool> done{false};
  std::thread sweeper([&] {
    while (!done.load()) RemoveStaleTemporaries(dir_.path());
  });
  int failed = 0;
  for (int i = 0; i < 100; ++i) {
    if (!WriteFileAtomic(path, std::string(4096, static_cast<char>('a' + i % 26))).ok()) ++failed;
  }
  done = true;
  sweeper.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"busy.json"}));
}

}  // namespace
}  // namespace quorvel::platform
