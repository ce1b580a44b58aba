// Files and folders: whole-file writes that never leave a half-written file, reads with clear
// errors, and the user's configuration, home, Documents and temporary folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

#include "internal/platform/error.h"

namespace quorvel::platform {

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result (a deferred write error can surface here).
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Writes all of `bytes` to `fd` (short writes and interruptions continued); errors name `path`.
Status WriteAll(int fd, std::string_view bytes, const std::string& path);

inline constexpr mode_t kFileMode = 0644;
inline constexpr mode_t kDirMode = 0755;

// Writes `bytes` as the whole content of `path`: a temporary file in the same folder is
// written, flushed to disk and renamed over the old file, so readers see the old or the new
// content, never a mix. A new file gets `mode` (less the umask); an existing file keeps its
// permission bits; a symbolic link is written through. On failure the temporary file is
// removed and the old file is untouched.
Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = kFileMode);

// Writes `bytes` as the whole content of `path` in place, with no flush to disk and no
// rename: for copies kept in a folder the program has just made for them, where a crash
// loses nothing the user keeps and a sync per file would make many small files wait on the
// disk. A symbolic link at `path` is refused; a new file gets `mode` (less the umask).
Status WriteFileUnsynced(const std::string& path, std::string_view bytes, mode_t mode = kFileMode);
// The same for a copy of the file `from`.
Status CopyFileUnsynced(const std::string& from, const std::string& path, mode_t mode = kFileMode);

// Which version of a file a reader saw: a write by anyone (even of the same length, or a
// rename over it) changes at least one of these.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (links followed); nothing when there is no file.
Result<std::optional<FileStamp>> StampOf(const std::string& path);

// WriteFileAtomic that also tells the stamp of the file it wrote.
Result<FileStamp> WriteFileAtomicStamped(const std::string& path, std::string_view bytes,
                                         mode_t mode = kFileMode);

// Removes the temporary files of the atomic writes above (".<name>.tmp-XXXXXX") in `dir` that
// no save holds: a save keeps its temporary file locked until it is renamed or removed, so only
// those of saves that were killed go. With `name`, only those of that file. Returns how many
// were removed; a folder that cannot be read removes nothing. Each write clears those of its
// own file.
std::size_t RemoveStaleTemporaries(const std::string& dir, std::string_view name = {});

// Makes `path` a copy of the file `from` by the same rules (a new file gets `mode` less the
// umask, readers see the old or the new content, on failure the old file is untouched). The
// bytes are copied inside the kernel where the file system allows it.
Status CopyFileAtomic(const std::string& from, const std::string& path, mode_t mode = kFileMode);
// The same from an open file, read from its start (its offset is neither used nor moved);
// `from` names it in errors.
Status CopyFileAtomic(int from_fd, const std::string& from, const std::string& path,
                      mode_t mode = kFileMode);

// The whole content of a file. Errors name the path and the cause
// ("open /a/b.json: no such file or directory").
Result<std::string> ReadFile(const std::string& path);

// As ReadFile, but a missing file is no error: nothing is returned. A file that exists but
// cannot be read is still an error, so that callers never mistake it for a fresh start.
Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);

// Whether something (file, folder, link) exists at `path`.
bool PathExists(const std::string& path);

// Makes `path` and any missing parents with `mode` (less the umask); existing folders are fine.
Status MakeDirs(const std::string& path, mode_t mode = kDirMode);

// "a/b" + "c" -> "a/b/c" (one separator between the two).
std::string JoinPath(std::string_view base, std::string_view name);

// The user's home folder: $HOME, else the password database.
Result<std::string> HomeDir();

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
Result<std::string> CacheDir();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config.
Result<std::string> ConfigDir();

// The user's Documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs in the configuration
// folder ("$HOME/..." or an absolute path), else ~/Documents.
Result<std::string> DocumentsDir();

// The temporary folder: $TMPDIR when set and not empty, else /tmp.
std::string TempDir();

// Makes a new folder only the user can enter (mode 0700) inside TempDir(), named by
// `pattern` with its last '*' replaced by a random string ("qv-ruida-*"; without a '*' the
// random string is appended). Returns the folder's path.
Result<std::string> MakePrivateTempDir(std::string_view pattern);

// Makes (or accepts) a folder at `path` for this user's private files, mode 0700. Refuses a
// symbolic link, something other than a folder, and a folder owned by someone else, so that
// a shared place such as /tmp cannot be used to redirect our files.
Status EnsurePrivateUserDir(const std::string& path);

// The text of an errno value in the system's message style: lower case
// ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace quorvel::platform
