/*
 * Reads, writes and copies files and finds or makes the user's folders through Linux system calls,
 * returning failures as values that name the operation, the path and the errno text. Atomic writes
 * and copies go through ReplaceAtomically, which fills a locked temporary file beside the target,
 * syncs it and renames it over the target; a sweep after each success deletes temporaries that no
 * save has locked. The unsynced variants write the destination directly through WriteInPlace. Both
 * helpers take a fill callback, so WriteAll and CopyAll serve either way of writing.
 */
#include "internal/platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace quorvel::platform {

namespace {

// The code is passed in rather than read from errno, so callers can report one they chose, such as
// EISDIR, or one saved before a later call overwrote errno.
Error SysError(std::string_view op, const std::string& path, int err) {
  return MakeError(std::string(op) + " " + path + ": " + ErrnoText(err));
}

// The process umask, read without changing it (umask(2) would race with other threads).
mode_t CurrentUmask() {
  auto status = ReadFile("/proc/self/status");
  if (status.ok()) {
    const auto pos = status->find("Umask:");
    if (pos != std::string::npos) {
      // Adding 6 steps over "Umask:"; strtoul skips the blank after it and reads octal, so 0022
      // gives 022.
      return static_cast<mode_t>(std::strtoul(status->c_str() + pos + 6, nullptr, 8)) & 0777;
    }
  }
  // A common default, used when the status text cannot be read or has no such field.
  return 022;
}

std::string DirName(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomName(std::size_t length) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<unsigned char> bytes(length);
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so it is called
  // until the buffer is full.
  while (got < length) {
    const ssize_t n = ::getrandom(bytes.data() + got, length - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  std::string name;
  // The array size counts the closing NUL, so 63 - 1 leaves 62 characters to choose from; byte 64
  // gives 64 % 62 = 2, which is c.
  for (unsigned char b : bytes) name += kAlphabet[b % (sizeof(kAlphabet) - 1)];
  return name;
}

}  // namespace

// write may take only part of the bytes, so the view is shortened by what was taken until it is
// empty; empty input succeeds without a call. The path serves only the error text.
Status WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::Ok();
}

std::string ErrnoText(int err) {
  // strerrordesc_np gives the untranslated text, or null for an unknown number, which then becomes
  // for example "error 9999".
  const char* text = ::strerrordesc_np(err);
  std::string out = text ? text : "error " + std::to_string(err);
  // Lower-cases the first letter to fit the message style, but a text opening with two capitals,
  // such as an acronym, stays as it is.
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z' && !(out.size() > 1 && out[1] >= 'A' && out[1] <= 'Z')) {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

namespace {

// The file a write to `path` lands in: `path` itself, or where its chain of symbolic links
// ends, followed link by link so that a link to a file not made yet is kept as well.
Result<std::string> LinkTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    // A failed lstat also ends the walk, because a name that does not exist yet is a valid place
    // to write.
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    // Forty links are followed; one more, as in a loop, is reported as ELOOP.
    if (hops == 40) return SysError("write", path, ELOOP);
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return SysError("read link", target, errno);
    link.resize(static_cast<std::size_t>(n));
    // A relative link counts from the folder of the link itself: /a/b pointing to c leads to /a/c.
    target = link.front() == '/' ? link : DirName(target) + "/" + link;
  }
}

// Replaces `path` by what fill(fd) writes into a temporary file beside it, by the rules of
// WriteFileAtomic.
FileStamp StampFromStat(const struct stat& st) {
  // The modification time is folded into nanoseconds: 5 s and 7 ns give 5000000007.
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

template <typename Fill>
Status ReplaceAtomically(const std::string& path, mode_t mode, Fill&& fill, FileStamp* written = nullptr) {
  auto resolved = LinkTarget(path);
  if (!resolved) return resolved.error();
  const std::string target = std::move(resolved).value();
  struct stat st {};
  // For a new file the umask is applied by hand, because fchmod below ignores it: 0666 with umask
  // 022 gives 0644.
  mode_t final_mode = mode & ~CurrentUmask();
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return SysError("write", path, EISDIR);
    // An existing file keeps its own permission bits, and the mode argument is not used.
    final_mode = st.st_mode & 07777;
  }

  // The temporary file stays locked (through `held`) until it is renamed or removed, which
  // tells RemoveStaleTemporaries that a live save owns it.
  std::string temp;
  FileDescriptor fd(-1), held(-1);
  for (int attempt = 0;; ++attempt) {
    if (attempt == 100) return MakeError("create temporary file for " + path + ": no name stayed free");
    // The temporary file must be in the target's folder, since rename cannot cross file systems.
    // mkostemp replaces the six X in place, so temp then holds the real name.
    temp = DirName(target) + "/." + BaseName(target) + ".tmp-XXXXXX";
    fd = FileDescriptor(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return SysError("create temporary file for", path, errno);
    // The duplicate shares the open file and with it the flock, so closing fd before the rename
    // does not release the lock; that takes closing held as well.
    held = FileDescriptor(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (held.get() < 0 || ::flock(held.get(), LOCK_EX) != 0) return SysError("lock temporary file for", path, errno);
    // A sweep that took the lock first has removed the name: start again with a new one.
    struct stat made {};
    if (::fstat(fd.get(), &made) == 0 && made.st_nlink > 0) break;
  }

  // The first error stops the later steps and is the one returned, so the rename happens only for
  // a file that is filled, has its mode set and is synced.
  Status status = fill(fd.get());
  if (status && ::fchmod(fd.get(), final_mode) != 0) status = SysError("chmod", path, errno);
  // Without this, a crash after the rename could leave the target's name on a file whose contents
  // never reached the disk.
  if (status && ::fsync(fd.get()) != 0) status = SysError("sync", path, errno);
  if (status && written != nullptr) {
    // A rename keeps the inode and the modification time, so this is the stamp of the result.
    struct stat done {};
    if (::fstat(fd.get(), &done) != 0) status = SysError("stat", path, errno);
    *written = StampFromStat(done);
  }
  // Closing comes before the rename because a file system may report a delayed write error only
  // here.
  if (fd.Close() != 0 && status) status = SysError("close", path, errno);
  if (status && ::rename(temp.c_str(), target.c_str()) != 0) status = SysError("rename", path, errno);
  if (!status) {
    ::unlink(temp.c_str());
    return status;
  }
  held.Close();
  // Make the rename itself durable; a failure here leaves a complete file either way.
  const int dir = ::open(DirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // Clears what earlier saves of this same file left behind when they were killed.
  RemoveStaleTemporaries(DirName(target), BaseName(target));
  return Status::Ok();
}

// Whether `entry` is ".<name>.tmp-XXXXXX" (any name when `name` is empty).
bool IsTemporaryName(std::string_view entry, std::string_view name) {
  constexpr std::string_view kInfix = ".tmp-";
  constexpr std::size_t kRandom = 6;
  // The shortest name let through has 1 + 5 + 6 = 12 characters; checking this first keeps the
  // offsets below from wrapping.
  if (entry.size() < 1 + kInfix.size() + kRandom || entry.front() != '.') return false;
  const std::string_view random = entry.substr(entry.size() - kRandom);
  for (char c : random) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  // For .notes.txt.tmp-Ab12Cd, 21 characters long, rest is the 14 characters notes.txt.tmp- and
  // base is notes.txt, which must equal a given name exactly, so one file's sweep leaves another's
  // temporaries alone.
  const std::string_view rest = entry.substr(1, entry.size() - 1 - kRandom);
  if (rest.size() < kInfix.size() || rest.substr(rest.size() - kInfix.size()) != kInfix) return false;
  const std::string_view base = rest.substr(0, rest.size() - kInfix.size());
  return name.empty() ? !base.empty() : base == name;
}

// Copies `in` from its start to `out`: in the kernel where the file system can (no pass
// through this process, shared blocks where it supports them), else by reading and writing.
// Explicit offsets leave the offset of `in` alone, so one descriptor serves copies at once.
Status CopyAll(int in, int out, const std::string& from, const std::string& to) {
  loff_t at = 0;
  for (;;) {
    // The kernel moves at forward by each count it copies, while the null offset makes it write at
    // the position of out. One call asks for at most 1 GiB, hence the loop.
    const ssize_t n = ::copy_file_range(in, &at, out, nullptr, std::size_t{1} << 30, 0);
    if (n == 0) return Status::Ok();
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // With these codes the kernel cannot do this copy, so the loop below takes over from at, the
    // point reached so far, without repeating bytes.
    if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
    return SysError("copy " + from + " to", to, errno);
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::pread(in, buffer.data(), buffer.size(), at);
    if (n == 0) return Status::Ok();
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", from, errno);
    }
    at += n;
    if (Status s = WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)), to); !s) {
      return s;
    }
  }
}

}  // namespace

namespace {

// Creates or truncates path itself, so a reader can see it part-written. O_NOFOLLOW makes a
// symbolic link at path an error, and mode counts only for a new file, cut by the umask.
template <typename Fill>
Status WriteInPlace(const std::string& path, mode_t mode, Fill&& fill) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return SysError("open", path, errno);
  Status status = fill(fd.get());
  if (fd.Close() != 0 && status) status = SysError("close", path, errno);
  if (!status) ::unlink(path.c_str());
  return status;
}

}  // namespace

Status WriteFileUnsynced(const std::string& path, std::string_view bytes, mode_t mode) {
  return WriteInPlace(path, mode, [&](int fd) { return WriteAll(fd, bytes, path); });
}

Status CopyFileUnsynced(const std::string& from, const std::string& path, mode_t mode) {
  // The source is opened first, so a missing source fails before the destination is truncated.
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return SysError("open", from, errno);
  return WriteInPlace(path, mode, [&](int fd) { return CopyAll(in.get(), fd, from, path); });
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
  return ReplaceAtomically(path, mode, [&](int fd) { return WriteAll(fd, bytes, path); });
}

std::size_t RemoveStaleTemporaries(const std::string& dir, std::string_view name) {
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return 0;
  // Names are gathered before the first unlink, so this sweep does not change the folder while
  // reading it.
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(folder)) {
    if (IsTemporaryName(entry->d_name, name)) candidates.emplace_back(entry->d_name);
  }
  ::closedir(folder);
  std::size_t removed = 0;
  for (const std::string& entry : candidates) {
    const std::string path = JoinPath(dir, entry);
    // O_NONBLOCK keeps a named pipe with a matching name from blocking the open, and O_NOFOLLOW
    // skips symbolic links; only regular files owned by this user go on.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) continue;
    struct stat held {}, named {};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) continue;
    // A save in progress holds the lock; one that was killed released it with its process.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The name may have been renamed away or reused between open and lock, so it must still lead
    // to the very file that is locked.
    if (::lstat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

// The stamp is taken from the open temporary file; a stat of path afterwards could see another
// writer's file instead.
Result<FileStamp> WriteFileAtomicStamped(const std::string& path, std::string_view bytes, mode_t mode) {
  FileStamp stamp;
  if (Status s = ReplaceAtomically(path, mode, [&](int fd) { return WriteAll(fd, bytes, path); }, &stamp); !s) {
    return s.error();
  }
  return stamp;
}

Result<std::optional<FileStamp>> StampOf(const std::string& path) {
  struct stat st {};
  // stat follows links, so the stamp is that of the file a link leads to, and a dangling link
  // counts as no file.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<FileStamp>();
    return SysError("stat", path, errno);
  }
  return std::optional<FileStamp>(StampFromStat(st));
}

Status CopyFileAtomic(const std::string& from, const std::string& path, mode_t mode) {
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return SysError("open", from, errno);
  return ReplaceAtomically(path, mode, [&](int fd) { return CopyAll(in.get(), fd, from, path); });
}

Status CopyFileAtomic(int from_fd, const std::string& from, const std::string& path, mode_t mode) {
  return ReplaceAtomically(path, mode, [&](int fd) { return CopyAll(from_fd, fd, from, path); });
}

Result<std::string> ReadFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return SysError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return SysError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return SysError("read", path, EISDIR);
  std::string out;
  // The size is only a hint for the buffer. Files under /proc report 0 and still have contents, so
  // the loop reads on to the end.
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  struct stat st {};
  // Only ENOENT means absent; after another failure ReadFile runs and reports its own error.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return std::optional<std::string>();
  }
  auto bytes = ReadFile(path);
  if (!bytes.ok()) return bytes.error();
  return std::optional<std::string>(std::move(bytes).value());
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return MakeError("mkdir: empty path");
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Makes one prefix per slash, then the whole path: /a/b gives /a, then /b under it when find
    // returns npos. Starting at pos + 1 passes over a leading slash, and prefixes ending in a
    // slash, from a//b or a/, are skipped.
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (part.empty() || part == "/" || part.back() == '/') continue;
    if (::mkdir(part.c_str(), mode) == 0) continue;
    const int err = errno;
    struct stat st {};
    // An existing folder under a read-only or unwritable parent may give EROFS or EACCES instead
    // of EEXIST, so stat decides; it follows links, so a link to a folder is accepted.
    if (err == EEXIST || err == EROFS || err == EACCES) {
      if (::stat(part.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) continue;
        return SysError("mkdir", part, ENOTDIR);
      }
    }
    return SysError("mkdir", part, err);
  }
  return Status::Ok();
}

std::string JoinPath(std::string_view base, std::string_view name) {
  std::string out(base);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  // An empty base gives the name without its leading slashes, so the result is relative. Otherwise
  // exactly one slash is added where base has none: /a with /b gives /a/b.
  if (out.empty()) return std::string(name);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

Result<std::string> HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A return of 0 with found still null means there is no entry. The strings of the entry lie in
  // buffer, so the folder is copied before returning.
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  return MakeError("home folder: $HOME is not set and the user has no password entry");
}

namespace {

// The folder an XDG variable names when it holds an absolute path, else `fallback` in the home
// folder.
Result<std::string> XdgDir(const char* variable, std::string_view fallback, std::string_view what) {
  const char* xdg = std::getenv(variable);
  // A relative value is ignored like an unset one.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  auto home = HomeDir();
  if (!home.ok()) return home.error().Wrap(what);
  return JoinPath(*home, fallback);
}

}  // namespace

Result<std::string> CacheDir() { return XdgDir("XDG_CACHE_HOME", ".cache", "cache folder"); }

Result<std::string> ConfigDir() { return XdgDir("XDG_CONFIG_HOME", ".config", "configuration folder"); }

namespace {

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs text (shell assignments, one per line).
std::optional<std::string> DocumentsFromUserDirs(std::string_view text, const std::string& home) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    std::string value;
    if (!line.empty() && line.front() == '"') {
      line.remove_prefix(1);
      for (std::size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
        // A backslash inside quotes is dropped and the character after it taken as it is, so an
        // escaped quote does not end the value.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
      }
    } else {
      value = std::string(line.substr(0, line.find_first_of(" \t#\r")));
    }
    // Only $HOME at the start is expanded, and a relative value is ignored. For home /home/u,
    // $HOME/Docs loses its first 5 characters and becomes /home/u/Docs.
    if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
      found = home + value.substr(5);
    } else if (!value.empty() && value.front() == '/') {
      found = value;
    }
  }
  // A later valid assignment replaces an earlier one, as it would in a shell.
  return found;
}

}  // namespace

Result<std::string> DocumentsDir() {
  auto home = HomeDir();
  if (!home.ok()) return home.error().Wrap("documents folder");
  if (auto config = ConfigDir(); config.ok()) {
    // A missing or unreadable file, or one without a usable entry, is no error and leads to
    // Documents in the home folder.
    auto text = ReadFileIfExists(JoinPath(*config, "user-dirs.dirs"));
    if (text.ok() && text->has_value()) {
      if (auto dir = DocumentsFromUserDirs(**text, *home)) return *dir;
    }
  }
  return JoinPath(*home, "Documents");
}

std::string TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] != '\0') return std::string(tmp);
  return "/tmp";
}

Result<std::string> MakePrivateTempDir(std::string_view pattern) {
  if (pattern.find('/') != std::string_view::npos) {
    return MakeError("make temporary folder: pattern contains a path separator");
  }
  // The last star is where the random part goes: job-*.d gives job-, ten random characters, then
  // .d. Without a star they are added at the end.
  const auto star = pattern.rfind('*');
  const std::string_view prefix = star == std::string_view::npos ? pattern : pattern.substr(0, star);
  const std::string_view suffix = star == std::string_view::npos ? std::string_view() : pattern.substr(star + 1);
  const std::string dir = TempDir();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = JoinPath(dir, std::string(prefix) + RandomName(10) + std::string(suffix));
    // mkdir fails on a name already taken, even by a link, so success means the folder is newly
    // made here; only EEXIST is worth another name.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return SysError("mkdir", path, errno);
  }
  return MakeError("make temporary folder: no free name for " + std::string(pattern) + " in " + dir);
}

Status EnsurePrivateUserDir(const std::string& path) {
  const std::string parent = DirName(path);
  if (!PathExists(parent)) {
    if (Status s = MakeDirs(parent); !s) return s;
  }
  if (::mkdir(path.c_str(), 0700) == 0) return Status::Ok();
  if (errno != EEXIST) return SysError("mkdir", path, errno);
  struct stat st {};
  // lstat looks at the entry itself, so a link is refused before the type and owner checks, and
  // before chmod, which would follow it.
  if (::lstat(path.c_str(), &st) != 0) return SysError("stat", path, errno);
  const std::string prefix = "private folder " + path + ": ";
  if (S_ISLNK(st.st_mode)) return MakeError(prefix + "is a symbolic link; refusing to use it");
  if (!S_ISDIR(st.st_mode)) return MakeError(prefix + "is not a folder");
  if (st.st_uid != ::geteuid()) return MakeError(prefix + "is owned by another user; refusing to use it");
  // Any group or other bit is taken away: 0755 & 077 is 055, so the mode becomes 0700. A folder
  // without such bits is left unchanged.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    return SysError("chmod", path, errno);
  }
  return Status::Ok();
}

}  // namespace quorvel::platform
