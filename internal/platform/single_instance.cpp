#include "internal/platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "internal/platform/files.h"

namespace quorvel::platform {

namespace {

constexpr std::string_view kRaise = "raise\n";
constexpr std::string_view kRaised = "ok\n";
constexpr int kReplyWaitMs = 2000;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  explicit operator bool() const { return fd >= 0; }
};

// The socket's address: a file in the folder when its path fits, else a name in the abstract
// namespace made from the folder's path (so that separate runtime folders stay separate).
sockaddr_un Address(const std::string& dir, socklen_t& len) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = dir + "/instance.sock";
  if (path.size() < sizeof a.sun_path) {
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return a;
  }
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : dir) h = (h ^ c) * 1099511628211ull;
  const std::string name = fmt::format("quorvel-instance-{}-{:016x}", ::geteuid(), h);
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

bool PeerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// The process id the primary wrote into its lock file; 0 when there is none.
pid_t HolderPid(int lock_fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(lock_fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  const long pid = std::strtol(buf, nullptr, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// Whether the process is stopped (SIGSTOP, a debugger): its state in /proc is T or t.
bool IsStopped(pid_t pid) {
  if (pid <= 0) return false;
  auto stat = ReadFile(fmt::format("/proc/{}/stat", pid));
  if (!stat.ok()) return false;
  const auto close = stat->rfind(')');  // the command name may hold spaces and parentheses
  if (close == std::string::npos || close + 2 >= stat->size()) return false;
  const char state = (*stat)[close + 2];
  return state == 'T' || state == 't';
}

std::string UnreachableNotice(pid_t pid, bool stopped, const std::string& lock_path) {
  const std::string who = pid > 0 ? fmt::format("Quorvel is already running (process {})", pid)
                                  : "Quorvel is already running";
  const std::string state = stopped ? "it is stopped" : "it does not answer";
  return fmt::format("{}, but {}; no second window is opened on the same files ({}). Let that one go on "
                     "(kill -CONT {}) or end it, then start Quorvel again.",
                     who, state, lock_path, pid > 0 ? std::to_string(pid) : "<process>");
}

// Asks the primary to come forward; true when it answered.
bool AskToRaise(const std::string& dir, int wait_ms) {
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return false;
  socklen_t len = 0;
  const sockaddr_un a = Address(dir, len);
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&a), len) != 0) return false;
  if (!PeerIsUs(s.fd)) return false;
  if (::send(s.fd, kRaise.data(), kRaise.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kRaise.size())) {
    return false;
  }
  pollfd p{s.fd, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) != 1) return false;
  char buf[8] = {};
  const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
  return n == static_cast<ssize_t>(kRaised.size()) && std::string_view(buf, n) == kRaised;
}

}  // namespace

std::string InstanceDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/quorvel";
  return fmt::format("{}/quorvel-{}", TempDir(), ::geteuid());
}

struct SingleInstance::Impl {
  Fd lock;
  Fd listener;
  Fd wake_read, wake_write;
  std::string socket_path;  // empty for an abstract name
  std::function<bool()> on_raise;
  std::thread thread;

  void Serve() {
    for (;;) {
      pollfd p[2] = {{listener.fd, POLLIN, 0}, {wake_read.fd, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents != 0) return;
      if ((p[0].revents & POLLIN) == 0) continue;
      Fd c(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (!c || !PeerIsUs(c.fd)) continue;
      pollfd in{c.fd, POLLIN, 0};
      if (::poll(&in, 1, kReplyWaitMs) != 1) continue;
      char buf[16] = {};
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n != static_cast<ssize_t>(kRaise.size()) || std::string_view(buf, n) != kRaise) continue;
      // No answer from a primary that is ending: the asker waits for the lock instead.
      if (!on_raise || !on_raise()) continue;
      (void)::send(c.fd, kRaised.data(), kRaised.size(), MSG_NOSIGNAL);
    }
  }
};

SingleInstance::SingleInstance(Role role) : role_(role), impl_(std::make_unique<Impl>()) {}

SingleInstance::~SingleInstance() {
  if (!impl_->thread.joinable()) return;
  const char stop = 1;
  (void)!::write(impl_->wake_write.fd, &stop, 1);
  impl_->thread.join();
  // The socket goes before the lock, so a later launch never finds a lock-less socket of ours.
  if (!impl_->socket_path.empty()) ::unlink(impl_->socket_path.c_str());
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::Acquire(const std::string& dir,
                                                                std::function<bool()> on_raise,
                                                                std::chrono::milliseconds patience) {
  if (Status s = EnsurePrivateUserDir(dir); !s) return s.error().Wrap("single instance");
  const std::string lock_path = dir + "/instance.lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) {
    return MakeError(fmt::format("single instance: open {}: {}", lock_path, ErrnoText(errno)));
  }
  const auto until = std::chrono::steady_clock::now() + patience;
  const int reply_wait_ms = static_cast<int>(std::min<std::int64_t>(kReplyWaitMs, patience.count()));
  for (;;) {
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return MakeError(fmt::format("single instance: lock {}: {}", lock_path, ErrnoText(errno)));
    }
    if (AskToRaise(dir, reply_wait_ms)) return std::unique_ptr<SingleInstance>(new SingleInstance(Role::kForwarded));
    // The other one is starting (no socket yet) or ending (lock not yet released), unless it is
    // stopped: then no wait helps, and a second instance would write the same files behind it.
    const pid_t holder = HolderPid(lock.fd);
    const bool stopped = IsStopped(holder);
    if (stopped || std::chrono::steady_clock::now() > until) {
      std::unique_ptr<SingleInstance> other(new SingleInstance(Role::kUnreachable));
      other->notice_ = UnreachableNotice(holder, stopped, lock_path);
      return other;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Who holds the folder, named by a later launch that finds this one not answering.
  const std::string pid_text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock.fd, 0) == 0) (void)!::pwrite(lock.fd, pid_text.data(), pid_text.size(), 0);

  std::unique_ptr<SingleInstance> self(new SingleInstance(Role::kPrimary));
  Impl& impl = *self->impl_;
  impl.lock = std::move(lock);
  impl.on_raise = std::move(on_raise);
  socklen_t len = 0;
  const sockaddr_un a = Address(dir, len);
  if (a.sun_path[0] != '\0') {
    impl.socket_path = a.sun_path;
    ::unlink(impl.socket_path.c_str());  // left by a crashed primary: we hold the lock now
  }
  impl.listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl.listener || ::bind(impl.listener.fd, reinterpret_cast<const sockaddr*>(&a), len) != 0 ||
      ::listen(impl.listener.fd, 8) != 0) {
    return MakeError(fmt::format("single instance: listen in {}: {}", dir, ErrnoText(errno)));
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return MakeError("single instance: pipe: " + ErrnoText(errno));
  }
  impl.wake_read = Fd(pipe_fds[0]);
  impl.wake_write = Fd(pipe_fds[1]);
  impl.thread = std::thread([&impl] { impl.Serve(); });
  return self;
}

}  // namespace quorvel::platform
