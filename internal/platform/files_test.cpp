/*
 * Runs the whole-file write, copy, read and folder functions against a real file system and checks
 * the results from outside: bytes, permission bits, exact error texts and the full listing of the
 * folder. The fixture pins the process umask and gives each test its own folder, so modes are
 * predictable and a listing shows any leftover file. The environment tests override HOME, the XDG
 * variables or TMPDIR and build their own folders instead. Files are mostly prepared with
 * WriteFileAtomic and checked with ReadFile, so a break in either shows up in many tests at once.
 */
#include "internal/platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/platform/test_support.h"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link reports its own bits, not its target's. The mask drops the file
// type and keeps the permission, setuid, setgid and sticky bits.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Lists names beginning with a dot too, so a forgotten ".<name>.tmp-XXXXXX" file makes the
// comparison fail. Directory order is unspecified, hence the sort. Subfolders are not entered.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class FilesTest : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so it is saved here and put back in TearDown. With 022
  // the expected modes don't depend on the shell that started the tests.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  std::string Path(std::string_view name) const { return JoinPath(dir_.path(), name); }

  TempFolder dir_;
  mode_t old_umask_ = 0;
};

TEST_F(FilesTest, WriteFileAtomicCreatesWithModeAndLeavesNoTemporaryFile) {
  const std::string path = Path("profiles.json");
  ASSERT_TRUE(WriteFileAtomic(path, "{}\n").ok());
  EXPECT_EQ(*ReadFile(path), "{}\n");
  EXPECT_EQ(ModeOf(path), 0644u);
  // The default 0644 has no bits that 022 would clear, so this asks for 0666: 0666 & ~022 = 0644.
  ASSERT_TRUE(WriteFileAtomic(Path("image.png"), "png", 0666).ok());
  EXPECT_EQ(ModeOf(Path("image.png")), 0644u);  // the umask applies as for any new file
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"image.png", "profiles.json"}));
}

TEST_F(FilesTest, WriteFileAtomicReplacesContentKeepingExistingMode) {
  const std::string path = Path("a.json");
  // The old text is longer than the new one, so overwriting without truncation would leave a
  // visible tail. The 0600 below differs from the default 0644, so a replacement that took the
  // default mode would be noticed.
  ASSERT_TRUE(WriteFileAtomic(path, "old content that is longer").ok());
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(WriteFileAtomic(path, "new").ok());
  EXPECT_EQ(*ReadFile(path), "new");
  EXPECT_EQ(ModeOf(path), 0600u);
}

// Each row makes `links` (name -> what it points to) and writes through the first; the bytes
// land in `target` and every link is still a link.
TEST_F(FilesTest, WriteFileAtomicWritesThroughSymbolicLinks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;
    bool targetExists;
    std::string target;
  };
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  // A relative link resolves from the folder that holds it. In "chain", a.json leads to b.json,
  // then to sub/c.json, whose "../real.json" starts at sub and so names real.json in the test
  // folder.
  const std::vector<Case> cases = {
      {"absolute", {{"a.json", Path("real.json")}}, true, "real.json"},
      {"relative", {{"a.json", "real.json"}}, true, "real.json"},
      {"into a folder", {{"a.json", "sub/real.json"}}, true, "sub/real.json"},
      {"chain", {{"a.json", "b.json"}, {"b.json", "sub/c.json"}, {"sub/c.json", "../real.json"}}, true, "real.json"},
      {"to a file not made yet", {{"a.json", "sub/new.json"}}, false, "sub/new.json"},
      {"chain to a file not made yet", {{"a.json", Path("b.json")}, {"b.json", "new.json"}}, false, "new.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows without an existing target leave the last link dangling, and the write has to create
    // the file it names.
    if (c.targetExists) { ASSERT_TRUE(WriteFileAtomic(Path(c.target), "old").ok()); }
    for (const auto& [name, to] : c.links) ASSERT_EQ(::symlink(to.c_str(), Path(name).c_str()), 0);
    ASSERT_TRUE(WriteFileAtomic(Path(c.links.front().first), "new").ok());
    EXPECT_EQ(*ReadFile(Path(c.target)), "new");
    for (const auto& [name, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(Path(name))) << name;
      // unlink removes the link, not what it points to, so the target survives for the copies
      // below and the next row can reuse the link names.
      ASSERT_EQ(::unlink(Path(name).c_str()), 0);
    }
    ASSERT_TRUE(CopyFileAtomic(Path(c.target), Path("copy.json")).ok());
    ASSERT_EQ(::symlink("copy.json", Path("to-copy.json").c_str()), 0);
    ASSERT_TRUE(CopyFileAtomic(Path(c.target), Path("to-copy.json")).ok());
    EXPECT_TRUE(fs::is_symlink(Path("to-copy.json")));
    EXPECT_EQ(*ReadFile(Path("copy.json")), "new");
    for (const char* name : {"copy.json", "to-copy.json"}) ASSERT_EQ(::unlink(Path(name).c_str()), 0);
    ASSERT_EQ(::unlink(Path(c.target).c_str()), 0);
  }
  // A loop of links is an error that leaves both links alone.
  ASSERT_EQ(::symlink("y.json", Path("x.json").c_str()), 0);
  ASSERT_EQ(::symlink("x.json", Path("y.json").c_str()), 0);
  Status loop = WriteFileAtomic(Path("x.json"), "new");
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().message(), "write " + Path("x.json") + ": too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(Path("x.json")));
  EXPECT_TRUE(fs::is_symlink(Path("y.json")));
}

TEST_F(FilesTest, FailedWriteKeepsOldFileAndRemovesTemporary) {
  const std::string path = Path("keep.json");
  ASSERT_TRUE(WriteFileAtomic(path, "precious").ok());

  // Limit file size so the write stops part-way, as on a full disk.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going over RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. When it is ignored,
  // the write fails with an errno instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit drops, so the process may raise it again without privileges. Of the 100
  // bytes, 4 fit and the write after them fails.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Status status = WriteFileAtomic(path, std::string(100, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  // The first ASSERT comes after the limit and handler are restored: it returns from the test on
  // failure, and a 4-byte limit would then break later tests.
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message().rfind("write " + path + ": ", 0), 0u) << status.error().message();
  EXPECT_EQ(*ReadFile(path), "precious");
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"keep.json"}));
}

TEST_F(FilesTest, WriteFileAtomicFailsClearly) {
  EXPECT_EQ(WriteFileAtomic(Path("missing/x.json"), "x").error().message(),
            "create temporary file for " + Path("missing/x.json") + ": no such file or directory");
  // The path names a folder, which the write refuses to replace.
  EXPECT_EQ(WriteFileAtomic(dir_.path(), "x").error().message(),
            "write " + dir_.path() + ": is a directory");
}

// Copies of files of several sizes (one past the copy's 1 MiB buffer), of a file the kernel
// cannot copy by itself (procfs), over an existing file, and from a missing one.
TEST_F(FilesTest, CopyFileAtomicCopiesEveryByteByTheWriteRules) {
  // The last size is 3 * 1048576 + 7 = 3145735 bytes: three full buffers and a remainder of 7.
  // Size 0 must still produce a file.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, (std::size_t{3} << 20) + 7}) {
    std::string bytes(size, '\0');
    // i * 131 alone repeats every 256 bytes. Adding i / 4096 shifts each 4 KiB block by one (byte
    // 0 is 0, byte 4096 is 1), so a neighbouring block copied in its place is detected.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4096);
    const std::string from = Path("from.gcode"), to = Path("to.gcode");
    ASSERT_TRUE(WriteFileAtomic(from, bytes).ok());
    ASSERT_TRUE(CopyFileAtomic(from, to).ok()) << size;
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of binary data.
    EXPECT_TRUE(*ReadFile(to) == bytes) << size;
    EXPECT_EQ(ModeOf(to), 0644u);
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"from.gcode", "to.gcode"}));
    ASSERT_EQ(::unlink(to.c_str()), 0);
  }
  const std::string proc = Path("cmdline");
  // procfs reports a size of 0 for this file although it has content, so the copy must read to the
  // end and not rely on the size.
  ASSERT_TRUE(CopyFileAtomic("/proc/self/cmdline", proc).ok());
  EXPECT_EQ(*ReadFile(proc), *ReadFile("/proc/self/cmdline"));
  // Two empty strings would also pass the comparison above.
  EXPECT_FALSE(ReadFile(proc)->empty());

  const std::string kept = Path("kept.gcode");
  ASSERT_TRUE(WriteFileAtomic(kept, "old").ok());
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  ASSERT_TRUE(CopyFileAtomic(proc, kept).ok());
  EXPECT_EQ(*ReadFile(kept), *ReadFile(proc));
  EXPECT_EQ(ModeOf(kept), 0600u);

  const std::string missing = Path("none.gcode");
  EXPECT_EQ(CopyFileAtomic(missing, kept).error().message(),
            "open " + missing + ": no such file or directory");
  EXPECT_EQ(*ReadFile(kept), *ReadFile(proc));
  // from.gcode is left from the last round of the size loop; only the copies were removed there.
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"cmdline", "from.gcode", "kept.gcode"}));
}

TEST_F(FilesTest, ReadDistinguishesMissingFromUnreadable) {
  const std::string missing = Path("none.json");
  EXPECT_EQ(ReadFile(missing).error().message(), "open " + missing + ": no such file or directory");
  auto absent = ReadFileIfExists(missing);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  // Linux lets a folder be opened for reading and fails at the read, so the message starts with
  // "read", not "open".
  auto unreadable = ReadFileIfExists(dir_.path());
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message(), "read " + dir_.path() + ": is a directory");

  // The explicit length 3 keeps the NUL byte; without it the string would end after "a".
  ASSERT_TRUE(WriteFileAtomic(Path("here"), std::string("a\0b", 3)).ok());
  auto present = ReadFileIfExists(Path("here"));
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(**present, std::string("a\0b", 3));
}

TEST_F(FilesTest, MakeDirsMakesParentsWithMode) {
  const std::string deep = Path("a/b/c");
  ASSERT_TRUE(MakeDirs(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(ModeOf(Path("a")), 0755u);
  EXPECT_EQ(ModeOf(deep), 0755u);
  EXPECT_TRUE(MakeDirs(deep + "/").ok());  // existing is fine

  ASSERT_TRUE(WriteFileAtomic(Path("file"), "x").ok());
  // The error names the component in the way, not the full path that was asked for.
  EXPECT_EQ(MakeDirs(Path("file/sub")).error().message(), "mkdir " + Path("file") + ": not a directory");
}

TEST(JoinPath, PutsOneSeparator) {
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
  // An empty base adds no separator, so the name stays relative and doesn't become "/b".
  EXPECT_EQ(JoinPath("", "b"), "b");
}

TEST(UserFolders, FollowEnvironmentAndUserDirs) {
  TempFolder home;
  ScopedEnv set_home("HOME", home.path());
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(*HomeDir(), home.path());
  EXPECT_EQ(*ConfigDir(), home.path() + "/.config");
  EXPECT_EQ(*DocumentsDir(), home.path() + "/Documents");
  {
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/conf");
    EXPECT_EQ(*ConfigDir(), home.path() + "/.config");
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", home.path() + "/conf");
  EXPECT_EQ(*ConfigDir(), home.path() + "/conf");
  // WriteFileAtomic doesn't make missing parents, so the folder must exist before the rows write
  // into it.
  ASSERT_TRUE(MakeDirs(home.path() + "/conf").ok());

  struct Case {
    const char* name;
    const char* file;
    std::string want;
  };
  // In "escaped quote" the file itself contains \" inside the quoted value, and the expected path
  // has a plain quote. The last two rows fall back to ~/Documents.
  const Case cases[] = {
      {"home relative", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       home.path() + "/Dokumente"},
      {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"escaped quote", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", home.path() + "/My \"Docs\""},
      {"relative ignored", "XDG_DOCUMENTS_DIR=\"docs\"\n", home.path() + "/Documents"},
      {"commented out", "#XDG_DOCUMENTS_DIR=\"/x\"\n", home.path() + "/Documents"},
  };
  // Each row rewrites the same file under the same environment, so DocumentsDir must read it
  // afresh on each call.
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileAtomic(home.path() + "/conf/user-dirs.dirs", c.file).ok());
    EXPECT_EQ(*DocumentsDir(), c.want) << c.name;
  }
}

TEST(UserFolders, TempDirFollowsTmpdir) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(TempDir(), "/var/tmp");
  }
  ScopedEnv empty("TMPDIR", "");
  EXPECT_EQ(TempDir(), "/tmp");
}

TEST(MakePrivateTempDir, MakesFreshPrivateFolders) {
  TempFolder base;
  ScopedEnv tmp("TMPDIR", base.path());
  auto a = MakePrivateTempDir("qv-ruida-*");
  auto b = MakePrivateTempDir("qv-ruida-*");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->rfind(base.path() + "/qv-ruida-", 0), 0u);
  EXPECT_EQ(ModeOf(*a), 0700u);
  auto suffixed = MakePrivateTempDir("pre-*-post");
  ASSERT_TRUE(suffixed.ok());
  EXPECT_EQ(suffixed->substr(suffixed->size() - 5), "-post");
  // A pattern with a path separator could place the folder outside TempDir(), so it is refused.
  EXPECT_FALSE(MakePrivateTempDir("../escape-*").ok());
}

TEST(EnsurePrivateUserDir, AcceptsOwnFoldersAndRefusesOthers) {
  TempFolder base;
  const std::string dir = base.path() + "/quorvel-gcode-debug";
  ASSERT_TRUE(EnsurePrivateUserDir(dir).ok());
  EXPECT_EQ(ModeOf(dir), 0700u);
  // An own folder with loose permissions is accepted, but its mode is set back to 0700.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_TRUE(EnsurePrivateUserDir(dir).ok());
  EXPECT_EQ(ModeOf(dir), 0700u);  // tightened

  const std::string link = base.path() + "/link";
  // The link points to a folder that was just accepted, so only the link itself can be the cause
  // of the refusal.
  ASSERT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
  EXPECT_NE(EnsurePrivateUserDir(link).error().message().find("symbolic link"), std::string::npos);

  const std::string file = base.path() + "/file";
  ASSERT_TRUE(WriteFileAtomic(file, "x").ok());
  EXPECT_NE(EnsurePrivateUserDir(file).error().message().find("not a folder"), std::string::npos);

  std::string foreign = "/usr";  // owned by root
  // For root, /usr would count as its own folder, so a folder is handed to another user id
  // instead. Only a privileged process can do that chown, so other users rely on /usr.
  if (::geteuid() == 0) {
    foreign = base.path() + "/foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  EXPECT_NE(EnsurePrivateUserDir(foreign).error().message().find("owned by another user"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvel::platform
