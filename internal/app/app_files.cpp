#include "internal/app/app_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace quorvel::app::files {

using platform::Error;
using platform::Result;
using platform::Status;

std::optional<std::string> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir) {
    return std::string(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> ConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg);
  }
  auto home = HomeDir();
  if (!home) return std::nullopt;
  return *home + "/.config";
}

bool EnvIsOne(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string_view(v) == "1";
}

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Error("mkdir: empty path");
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      return Error(fmt::format("mkdir {}: {}", partial, ErrnoText(errno)));
    }
  }
  if (!IsDirectory(path)) return Error(fmt::format("mkdir {}: not a directory", path));
  return Status::Ok();
}

Status WriteWholeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::random_device rd;
  const std::string tmp = fmt::format("{}/.{}.{:x}.tmp", dir,
                                      path.substr(slash == std::string::npos ? 0 : slash + 1), rd());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Error(fmt::format("open {}: {}", path, ErrnoText(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Error(fmt::format("write {}: {}", path, ErrnoText(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  // The umask may have narrowed the mode given to open.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Error(fmt::format("write {}: {}", path, ErrnoText(err)));
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Error(fmt::format("write {}: {}", path, ErrnoText(err)));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Error(fmt::format("rename {}: {}", path, ErrnoText(err)));
  }
  return Status::Ok();
}

Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(fmt::format("open {}: {}", path, ErrnoText(errno)));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Error(fmt::format("read {}: {}", path, ErrnoText(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string LocalTimeText(std::time_t t, const char* format) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[128];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string LocalRfc3339(std::time_t t) {
  std::string s = LocalTimeText(t, "%Y-%m-%dT%H:%M:%S%z");
  // strftime gives +0100; RFC 3339 wants +01:00, and Z for UTC.
  if (s.size() >= 5) {
    const std::string zone = s.substr(s.size() - 5);
    s.resize(s.size() - 5);
    if (zone == "+0000") {
      s += "Z";
    } else {
      s += zone.substr(0, 3) + ":" + zone.substr(3);
    }
  }
  return s;
}

}  // namespace quorvel::app::files
