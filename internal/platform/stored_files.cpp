#include "internal/platform/stored_files.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

#include <fmt/format.h>

#include "internal/platform/log.h"

namespace quorvel::platform {

namespace {

std::string Megabytes(std::size_t bytes) {
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  return mb >= 10 ? fmt::format("{:.0f} MB", mb) : fmt::format("{:.1f} MB", mb);
}

struct NoticeQueue {
  std::mutex mu;
  std::vector<std::string> pending;
  std::function<void()> listener;
};

NoticeQueue& Notices() {
  static NoticeQueue queue;
  return queue;
}

}  // namespace

std::string TooLargeText(std::size_t size, std::size_t maxBytes) {
  return fmt::format("the file is {} bytes, more than the {} such a file can be", size, Megabytes(maxBytes));
}

Result<StoredRead> ReadStoredFile(const std::string& path, std::size_t maxBytes) {
  StoredRead out;
  // Opened without waiting, so that a pipe or device in the file's place cannot hold the
  // program (start-up reads every store); it is then refused, as only a regular file is a store.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return out;
    return MakeError("open " + path + ": " + ErrnoText(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return MakeError("stat " + path + ": " + ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) return MakeError("read " + path + ": " + ErrnoText(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return MakeError("read " + path + ": not a regular file (a pipe, socket or device); move it away");
  }
  out.stamp = FileStamp{st.st_dev, st.st_ino, st.st_size,
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    out.damage = TooLargeText(static_cast<std::size_t>(st.st_size), maxBytes);
    return out;
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return MakeError("read " + path + ": " + ErrnoText(errno));
    }
    if (n == 0) break;
    // A file that grows while it is read is bounded as it is read.
    if (text.size() + static_cast<std::size_t>(n) > maxBytes) {
      out.damage = TooLargeText(text.size() + static_cast<std::size_t>(n), maxBytes);
      return out;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  out.text = std::move(text);
  return out;
}

Result<std::string> ReadBoundedFile(const std::string& path, std::size_t maxBytes) {
  auto read = ReadStoredFile(path, maxBytes);
  if (!read) return read.error();
  if (!read->damage.empty()) return MakeError("read " + path + ": " + read->damage);
  if (!read->text) return MakeError("open " + path + ": " + ErrnoText(ENOENT));
  return std::move(*read->text);
}

Result<bool> ChangedSince(const std::string& path, const std::optional<FileStamp>& seen) {
  auto now = StampOf(path);
  if (!now) return now.error();
  return *now != seen;
}

Result<std::string> MoveDamagedFileAside(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc {};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string target = path + ".broken-" + stamp;
  for (int n = 2; PathExists(target); ++n) target = fmt::format("{}.broken-{}-{}", path, stamp, n);
  if (::rename(path.c_str(), target.c_str()) != 0) {
    return MakeError("rename " + path + ": " + ErrnoText(errno));
  }
  return target;
}

Result<std::string> KeepDamagedFile(const std::string& path, std::string_view what, std::string_view reason,
                                    std::string_view fallback) {
  auto kept = MoveDamagedFileAside(path);
  if (!kept) {
    const std::string notice = fmt::format(
        "{} {} is damaged ({}) and could not be kept aside ({}); it is left as it is and changes are not saved "
        "until it is fixed or removed.",
        what, path, reason, kept.error().message());
    Logf(kTagWarn, "{}", notice);
    PostStoredFileNotice(notice);
    return MakeError(notice);
  }
  const std::string notice =
      fmt::format("{} {} is damaged ({}); it was kept as {} and {}.", what, path, reason, *kept, fallback);
  Logf(kTagWarn, "{}", notice);
  PostStoredFileNotice(notice);
  return notice;
}

void PostStoredFileNotice(std::string text) {
  std::function<void()> listener;
  {
    NoticeQueue& q = Notices();
    std::lock_guard lock(q.mu);
    q.pending.push_back(std::move(text));
    listener = q.listener;
  }
  if (listener) listener();
}

std::vector<std::string> TakeStoredFileNotices() {
  NoticeQueue& q = Notices();
  std::lock_guard lock(q.mu);
  return std::exchange(q.pending, {});
}

void SetStoredFileNoticeListener(std::function<void()> listener) {
  NoticeQueue& q = Notices();
  std::lock_guard lock(q.mu);
  q.listener = std::move(listener);
}

}  // namespace quorvel::platform
