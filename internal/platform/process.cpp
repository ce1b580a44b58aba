/*
 * Starts programs with posix_spawn and, for a run that is waited for, moves their input and output
 * through pipes. One poll loop serves all three streams, so neither side can block the other, and
 * it also watches the time limit, the cancel flag and the output limit. Whatever ends the loop,
 * the program is then reaped: killed first if it was stopped early, simply waited for otherwise. A
 * detached start shares the spawning code but leaves the waiting to a thread of its own.
 */
#include "internal/platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "internal/platform/files.h"

extern char** environ;

namespace quorvel::platform {

namespace {

// Owns one descriptor and closes it on destruction; -1 means none. It can be moved but not copied,
// so no descriptor is closed twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    // Release runs first and leaves -1 behind, so moving an object onto itself keeps its
    // descriptor open.
    Reset(other.Release());
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Result<Pipe> MakePipe() {
  int fds[2];
  // Close-on-exec keeps our ends out of started programs. A child that inherited the write end of
  // its own input would never see that input end. The copies made by dup2 do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return MakeError("pipe: " + ErrnoText(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// posix_spawn file actions and attributes, released on scope exit.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child starts with default signal handling and nothing blocked, whatever we set.
  void ResetSignals(short extra_flags) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // The mask and the default set have no effect without their flags. This call replaces earlier
    // flags, so further ones must come in through extra_flags.
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// The pointers borrow the strings' memory, so argv must outlive the result and stay unchanged. The
// closing null marks the end of the list.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> ptrs;
  ptrs.reserve(argv.size() + 1);
  for (const auto& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
  ptrs.push_back(nullptr);
  return ptrs;
}

Result<pid_t> Spawn(const std::vector<std::string>& argv, SpawnSetup& setup) {
  if (argv.empty() || argv[0].empty()) return MakeError("start process: no program given");
  auto ptrs = ArgvPointers(argv);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, so rc is what gets turned into
  // text.
  const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attr, ptrs.data(), environ);
  if (rc != 0) return MakeError("start " + argv[0] + ": " + ErrnoText(rc));
  return pid;
}

// Writes to a pipe whose reader may be gone without letting SIGPIPE end this process.
ssize_t WriteNoSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  const ssize_t n = ::write(fd, data, size);
  const int err = errno;
  if (n < 0 && err == EPIPE) {
    const timespec zero{0, 0};
    sigset_t pending;
    sigpending(&pending);
    // The signal our write raised is still pending and would strike once the old mask is back, so
    // it is taken off here without waiting. If the caller had SIGPIPE blocked already, it is left
    // pending.
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old, SIGPIPE)) sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The calls above may change errno, and RunProcess tells a full pipe from a closed one by it.
  errno = err;
  return n;
}

int WaitExitCode(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Result<RunResult> RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  auto out_pipe = MakePipe();
  if (!out_pipe.ok()) return out_pipe.error();
  auto err_pipe = MakePipe();
  if (!err_pipe.ok()) return err_pipe.error();
  Pipe in_pipe;
  if (options.input) {
    auto made = MakePipe();
    if (!made.ok()) return made.error();
    in_pipe = std::move(made).value();
  }

  SpawnSetup setup;
  if (options.input) {
    posix_spawn_file_actions_adddup2(&setup.actions, in_pipe.read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write.get(), STDERR_FILENO);
  if (!options.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir.c_str());
  }
  // A group of its own, so that a time-out also stops what the program started.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  setup.ResetSignals(POSIX_SPAWN_SETPGROUP);

  auto pid = Spawn(argv, setup);
  if (!pid.ok()) return pid.error();
  // Our copies of the child's ends must go: while we held a write end, reading would never reach
  // the end of the stream, and while we held the read end, writing to a program that has gone
  // would not fail.
  out_pipe->write.Reset();
  err_pipe->write.Reset();
  in_pipe.read.Reset();

  RunResult result;
  std::optional<Error> failure;
  Fd out = std::move(out_pipe->read);
  Fd err = std::move(err_pipe->read);
  Fd in = std::move(in_pipe.write);
  std::size_t written = 0;
  // Non-blocking, because a large write could otherwise hang here while the program itself waits
  // for us to read its output.
  if (in.valid()) {
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
    if (options.input->empty()) in.Reset();
  }
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool kill_group = false;

  // Runs until both outputs have ended, which can be later than the program's own exit if
  // something it started still holds them open.
  while (out.valid() || err.valid()) {
    pollfd fds[3];
    Fd* owners[3];
    nfds_t n = 0;
    for (Fd* fd : {&out, &err}) {
      if (fd->valid()) {
        fds[n] = {fd->get(), POLLIN, 0};
        owners[n++] = fd;
      }
    }
    if (in.valid()) {
      fds[n] = {in.get(), POLLOUT, 0};
      owners[n++] = &in;
    }
    int wait_ms = -1;
    if (options.timeout.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        kill_group = true;
        break;
      }
      // The cast above drops fractions, so 5.7 ms left counts as 5 and waits 6, which avoids
      // waking just short of the deadline. The cap keeps the value within int.
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    if (options.cancel != nullptr) {
      if (options.cancel->load()) {
        result.cancelled = true;
        kill_group = true;
        break;
      }
      // Setting the flag does not wake poll, so a wait lasts at most 20 ms: no limit (-1) becomes
      // 20, 500 becomes 20, 6 stays 6.
      wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);
    }
    const int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = MakeError("wait for " + argv[0] + ": " + ErrnoText(errno));
      kill_group = true;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      // Closed streams take no slot, so positions shift: with out closed, err is in slot 0. The
      // owner, not the index, tells which stream this is.
      Fd& fd = *owners[i];
      if (&fd == &in) {
        const ssize_t w = WriteNoSigpipe(in.get(), options.input->data() + written, options.input->size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A program that stops reading just ends the feeding; that is no failure of the run.
        // Closing after the last byte lets it see the end of its input.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == options.input->size()) in.Reset();
        continue;
      }
      char buffer[65536];
      const ssize_t r = ::read(fd.get(), buffer, sizeof(buffer));
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        fd.Reset();
        continue;
      }
      std::string& sink = &fd == &out ? result.out : result.err;
      sink.append(buffer, static_cast<std::size_t>(r));
      if (sink.size() > options.max_output_bytes) {
        failure = MakeError(argv[0] + ": output larger than " + std::to_string(options.max_output_bytes) + " bytes");
        kill_group = true;
        // Leaves the inner loop only; the check on failure below it leaves the outer one.
        break;
      }
    }
    if (failure) break;
  }
  if (kill_group) {
    ::kill(-*pid, SIGKILL);
    ::kill(*pid, SIGKILL);
  }
  // Also done on failure, so no zombie stays. Any kill comes first, or this could wait for as long
  // as the program cares to run.
  result.exit_code = WaitExitCode(*pid);
  // The program may have ended by itself just before the kill, so its real code is replaced to
  // keep the result uniform.
  if (result.timed_out || result.cancelled) result.exit_code = -1;
  if (failure) return *failure;
  return result;
}

Result<pid_t> StartDetached(const std::vector<std::string>& argv) {
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  setup.ResetSignals(POSIX_SPAWN_SETSID);
  auto pid = Spawn(argv, setup);
  if (!pid.ok()) return pid.error();
  // Reap it whenever it ends; the thread does nothing else.
  std::thread([p = *pid] { WaitExitCode(p); }).detach();
  return *pid;
}

}  // namespace quorvel::platform
