#include "internal/serial/clock.h"

#include <algorithm>

namespace quorvel::serial {

namespace {

// How long a test clock's wait sleeps at most before it looks at the clock again.
constexpr Clock::Duration kSlice = std::chrono::milliseconds(50);

class Steady final : public Clock {
 public:
  Steady() : Clock(true) {}
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

// The test clocks alive, told when a thread that waited on them ends: a step does not wait for
// a thread that will never wait again.
std::mutex gClocksMu;
std::vector<TestClock*> gClocks;

struct ExitNotice {
  ~ExitNotice() {
    const auto self = std::this_thread::get_id();
    std::lock_guard lock(gClocksMu);
    for (TestClock* c : gClocks) c->ThreadEnded(self);
  }
};

}  // namespace

void Clock::SleepUntil(TimePoint deadline) {
  std::unique_lock lock(sleepMu_);
  (void)WaitUntil(sleepCv_, lock, deadline, [] { return false; });
}

std::shared_ptr<Clock> SteadyClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<Steady>();
  return clock;
}

TestClock::TestClock(Mode mode)
    : Clock(false), mode_(mode), origin_(std::chrono::steady_clock::now()) {
  if (mode_ == Mode::kSkipping) skipper_ = std::thread(&TestClock::SkipLoop, this);
  std::lock_guard lock(gClocksMu);
  gClocks.push_back(this);
}

void TestClock::ThreadEnded(std::thread::id thread) {
  std::lock_guard lock(mu_);
  ended_.push_back(thread);
  changed_.notify_all();
}

TestClock::~TestClock() {
  {
    std::lock_guard lock(gClocksMu);
    gClocks.erase(std::find(gClocks.begin(), gClocks.end(), this));
  }
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  changed_.notify_all();
  if (skipper_.joinable()) skipper_.join();
}

Clock::TimePoint TestClock::NowLocked() const {
  return mode_ == Mode::kRunning ? std::chrono::steady_clock::now() + offset_ : origin_ + offset_;
}

Clock::TimePoint TestClock::Now() const {
  std::lock_guard lock(mu_);
  return NowLocked();
}

void TestClock::Advance(Duration d) {
  std::unique_lock lock(mu_);
  offset_ += d;
  WakeDue(lock);
}

bool TestClock::Step(Duration total, Duration step, Duration bound) {
  for (Duration done{}; done < total; done += step) {
    std::unique_lock lock(mu_);
    offset_ += std::min(step, total - done);
    const TimePoint now = NowLocked();
    std::vector<std::thread::id> due;
    for (const Record* r : records_) {
      if (r->deadline <= now) due.push_back(r->thread);
    }
    WakeDue(lock);
    if (!changed_.wait_for(lock, bound, [&] { return SettledLocked(due); })) return false;
  }
  return true;
}

std::size_t TestClock::Waits() const {
  std::lock_guard lock(mu_);
  return records_.size();
}

// Only a wait that blocks, or a thread that stops taking part, can let time skip or a step
// settle: the other changes wake nobody.
std::size_t TestClock::Blocked() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(records_.begin(), records_.end(), [](const Record* r) { return r->blocked; }));
}

void TestClock::Begin(Record& r) {
  thread_local ExitNotice notice;
  (void)notice;
  std::lock_guard lock(mu_);
  records_.push_back(&r);
  std::erase(ended_, r.thread);  // an id used again
}

void TestClock::End(Record& r) {
  std::lock_guard lock(mu_);
  records_.erase(std::find(records_.begin(), records_.end(), &r));
}

std::optional<Clock::Duration> TestClock::Block(Record& r) {
  std::lock_guard lock(mu_);
  const TimePoint now = NowLocked();
  if (now >= r.deadline) return std::nullopt;
  r.blocked = true;
  if (mode_ == Mode::kSkipping && SkipHere(r, now)) return std::nullopt;
  if (mode_ != Mode::kSkipping || std::count_if(records_.begin(), records_.end(), [](const Record* x) {
        return x->blocked;
      }) >= taking_) {
    changed_.notify_all();
  }
  // Every change of time wakes the waits it makes due, so the slice only bounds a fault.
  if (mode_ != Mode::kRunning) return kSlice;
  return std::min<Duration>(kSlice, r.deadline - now);
}

// Everybody waits for time and this wait falls due first: time skips to it here, which spares
// handing the turn to the skipper and back. The others due with it are woken here, when each
// is asleep (or shares this wait's lock, which it then cannot hold on its way to sleep); else
// the skipper does it. Not while a thread stands aside: it is back only some time after what
// it waits for has ended, and a thread that skips by itself would run far ahead of it.
bool TestClock::SkipHere(Record& r, TimePoint now) {
  if (taking_ <= 0 || aside_ != 0 || r.deadline == kNever) return false;
  int blocked = 0;
  for (const Record* x : records_) {
    if (!x->blocked) continue;
    ++blocked;
    if (x == &r || x->deadline > r.deadline) continue;
    if (x->deadline < r.deadline || (x->mutex != r.mutex && !x->unheld(x->mutex))) return false;
  }
  if (blocked < taking_) return false;
  offset_ += r.deadline - now;
  r.blocked = false;
  for (Record* x : records_) {
    if (x == &r || !x->blocked || x->deadline > r.deadline) continue;
    x->blocked = false;
    x->notify(x->cv);
  }
  return true;
}

void TestClock::Unblock(Record& r) {
  std::lock_guard lock(mu_);
  r.blocked = false;
}

void TestClock::Notified(const void* cv) {
  std::lock_guard lock(mu_);
  for (Record* r : records_) {
    if (r->cv == cv) r->blocked = false;
  }
}

void TestClock::Join(int delta) {
  std::lock_guard lock(mu_);
  taking_ += delta;
  changed_.notify_all();
}

void TestClock::Away(int delta) {
  std::lock_guard lock(mu_);
  aside_ += delta;
  taking_ -= delta;
  changed_.notify_all();
}

void TestClock::WakeDue(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    // A due wait whose lock is held is on its way to sleep (or awake): it is tried again.
    bool pending = false;
    const TimePoint now = NowLocked();
    for (Record* r : records_) {
      if (!r->blocked || r->deadline > now) continue;
      if (r->unheld(r->mutex)) {
        r->blocked = false;  // woken: it looks at the clock before it sleeps again
        r->notify(r->cv);
      } else {
        pending = true;
      }
    }
    if (!pending) return;
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
}

void TestClock::SkipLoop() {
  std::unique_lock lock(mu_);
  while (!ending_) {
    int blocked = 0;
    TimePoint next = kNever;
    for (const Record* r : records_) {
      if (!r->blocked) continue;
      ++blocked;
      next = std::min(next, r->deadline);
    }
    const TimePoint now = NowLocked();
    if (taking_ > 0 && blocked >= taking_ && next != kNever && next > now) {
      offset_ += next - now;
      WakeDue(lock);
      continue;
    }
    changed_.wait(lock);
  }
}

bool TestClock::SettledLocked(const std::vector<std::thread::id>& threads) const {
  const TimePoint now = NowLocked();
  return std::all_of(threads.begin(), threads.end(), [&](std::thread::id t) {
    if (std::find(ended_.begin(), ended_.end(), t) != ended_.end()) return true;
    return std::any_of(records_.begin(), records_.end(), [&](const Record* r) {
      return r->thread == t && r->blocked && r->deadline > now;
    });
  });
}

}  // namespace quorvel::serial
