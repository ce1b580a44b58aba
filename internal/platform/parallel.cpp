#include "internal/platform/parallel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "internal/platform/numbers.h"

namespace quorvel::platform {

namespace {

unsigned HardwareWorkers() { return std::clamp(std::thread::hardware_concurrency(), 1u, 16u); }

// Threads one piece of work takes unless told otherwise. The job's parallel stretches are
// bound by memory more than by the cores: the photograph's job took about the same time on 4
// threads as on 8, for a sixth less CPU and 30 to 40 MB less at its peak.
constexpr unsigned kDefaultWorkers = 4;

// The machine's runnable threads now, this one included: the kernel's count in /proc/loadavg
// ("0.50 0.40 0.30 R/T last", R). Read at most every few milliseconds; 0 when unknown.
unsigned RunnableThreads() {
  using Clock = std::chrono::steady_clock;
  static std::atomic<std::int64_t> readAt{0};
  static std::atomic<unsigned> last{0};
  constexpr std::int64_t kFreshNs = 5'000'000;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  if (now - readAt.load(std::memory_order_relaxed) < kFreshNs) return last.load(std::memory_order_relaxed);
  readAt.store(now, std::memory_order_relaxed);
  unsigned runnable = 0;
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[128];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n > 0) {
      buf[n] = '\0';
      const char* p = buf;
      for (int field = 0; field < 3 && p; ++field) {
        p = std::strchr(p, ' ');
        if (p) ++p;
      }
      if (p) {
        for (; *p >= '0' && *p <= '9' && runnable < 1'000'000; ++p) runnable = runnable * 10 + static_cast<unsigned>(*p - '0');
      }
    }
  }
  last.store(runnable, std::memory_order_relaxed);
  return runnable;
}

// Helpers of the pool working on a call now: runnable threads of our own, not of others.
std::atomic<unsigned> busyHelpers{0};

// One call's tasks, shared by the calling thread and the helpers lent to it. Lives on the
// caller's stack: the caller returns only once every helper has let go of it.
class Job {
 public:
  Job(std::size_t count, const std::function<void(std::size_t)>& task) : count_(count), task_(task) {}

  void Drain() {
    for (std::size_t i = next_++; i < count_; i = next_++) task_(i);
  }
  void Join() { helpers_.fetch_add(1, std::memory_order_relaxed); }
  // A helper that has drained the job lets go of it; it must not touch the job afterwards.
  void Leave() {
    std::lock_guard lock(mu_);
    helpers_.fetch_sub(1, std::memory_order_relaxed);
    left_.notify_all();
  }
  void WaitForHelpers() {
    std::unique_lock lock(mu_);
    left_.wait(lock, [&] { return helpers_.load(std::memory_order_relaxed) == 0; });
  }

 private:
  const std::size_t count_;
  const std::function<void(std::size_t)>& task_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> helpers_{0};
  std::mutex mu_;
  std::condition_variable left_;
};

// The process's helper threads, shared by every call: started once, as many as the machine
// has cores less one (the caller always works too), so calls at the same time or inside one
// another never start more threads than that. A call is lent only helpers that are idle.
class Pool {
 public:
  static Pool& Shared() {
    // Never destroyed: helpers outlive statics. One helper at least, so that RunBoth overlaps
    // its two parts even on one core (one of them usually waits on the disk).
    static Pool* pool = new Pool(std::max(HardwareWorkers(), 2u) - 1);
    return *pool;
  }

  // Lends up to `wanted` idle helpers to the job; how many took it.
  std::size_t Lend(Job& job, std::size_t wanted) {
    std::lock_guard lock(mu_);
    std::size_t lent = 0;
    while (lent < wanted && !idle_.empty()) {
      Helper* h = idle_.back();
      idle_.pop_back();
      job.Join();
      busyHelpers.fetch_add(1, std::memory_order_relaxed);
      h->job = &job;
      h->wake.notify_one();
      ++lent;
    }
    return lent;
  }

 private:
  struct Helper {
    Job* job = nullptr;  // guarded by mu_
    std::condition_variable wake;
  };

  explicit Pool(unsigned helpers) : helpers_(helpers) {
    for (Helper& h : helpers_) {
      try {
        std::thread([this, &h] { Serve(h); }).detach();
      } catch (const std::system_error&) {
        break;  // fewer helpers: callers do the rest themselves
      }
      std::lock_guard lock(mu_);
      idle_.push_back(&h);
    }
  }

  void Serve(Helper& h) {
    std::unique_lock lock(mu_);
    for (;;) {
      h.wake.wait(lock, [&] { return h.job != nullptr; });
      Job* job = std::exchange(h.job, nullptr);
      lock.unlock();
      job->Drain();
      job->Leave();
      busyHelpers.fetch_sub(1, std::memory_order_relaxed);
      lock.lock();
      idle_.push_back(&h);
    }
  }

  std::mutex mu_;
  std::vector<Helper> helpers_;  // fixed size: helpers keep their addresses
  std::vector<Helper*> idle_;    // guarded by mu_
};

}  // namespace

namespace {

// The thread count QUORVEL_THREADS asks for, if it asks for a sound one.
std::optional<unsigned> ThreadOverride() {
  if (const char* env = std::getenv("QUORVEL_THREADS"); env && *env) {
    if (auto n = ParseInt64(env); n.ok() && *n >= 1 && *n <= 64) return static_cast<unsigned>(*n);
  }
  return std::nullopt;
}

// Open OneThreadScopes of this thread.
thread_local unsigned oneThreadScopes = 0;

}  // namespace

OneThreadScope::OneThreadScope() { ++oneThreadScopes; }
OneThreadScope::~OneThreadScope() { --oneThreadScopes; }

unsigned WorkerCount() {
  if (oneThreadScopes > 0) return 1;
  if (const std::optional<unsigned> forced = ThreadOverride()) return *forced;
  // Helpers go only to cores no one else wants (HelpersWorthLending). Our own helpers that
  // are working now are runnable too, but they are not the others' demand: counted in, a
  // call beside a running one would see its own helpers as load.
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  unsigned runnable = RunnableThreads();
  if (runnable > 0) {
    const unsigned ours = busyHelpers.load(std::memory_order_relaxed);
    runnable = runnable > ours ? runnable - ours : 1;
  }
  return 1 + HelpersWorthLending(std::min(HardwareWorkers(), kDefaultWorkers) - 1, cores, runnable);
}

unsigned HelpersWorthLending(unsigned wanted, unsigned cores, unsigned runnable) {
  if (runnable == 0) return wanted;  // unknown: as many as asked
  // None once every core is wanted. A helper on a shared core gets a slice of it, and a call
  // waits for its slowest part: on a machine running 27 to 56 threads two lent helpers made
  // the photograph's job and the preview slower than one thread, for up to 1.67 times its CPU.
  const unsigned idle = runnable >= cores ? 0 : cores - runnable;
  return std::min(wanted, idle);
}

void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  const std::size_t threads = std::min<std::size_t>(WorkerCount(), count);
  Job job(count, task);
  if (threads > 1) Pool::Shared().Lend(job, threads - 1);
  job.Drain();
  job.WaitForHelpers();
}

void RunBoth(const std::function<void()>& a, const std::function<void()>& b) {
  if (WorkerCount() == 1) {
    a();
    b();
    return;
  }
  // b goes to an idle helper when there is one, which alone runs it; else both run here.
  const std::function<void(std::size_t)> task = [&](std::size_t) { b(); };
  Job other(1, task);
  if (Pool::Shared().Lend(other, 1) == 0) {
    a();
    b();
    return;
  }
  a();
  other.WaitForHelpers();
}

}  // namespace quorvel::platform
