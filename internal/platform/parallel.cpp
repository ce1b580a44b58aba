#include "internal/platform/parallel.h"

#include <algorithm>
#include <atomic>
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
  // As many on a busy machine as on an idle one: the scheduler shares a busy machine's cores by
  // thread, so one thread gets one share among all the others' and each helper adds one. At 25
  // and 50 busy loops on 8 cores four threads took 0.44 to 0.90 of one thread's time for the
  // photograph's job and 0.28 to 0.56 for the preview; lending none there (the cores left idle
  // only) ran it as one thread.
  return std::min(HardwareWorkers(), kDefaultWorkers);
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
