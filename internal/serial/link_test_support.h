// Shared helpers of the link tests: a link with short waits, and polling for a condition.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "internal/serial/manager.h"

namespace quorvel::serial {

// The real waits scaled down: handshakes of a simulated controller take tens of milliseconds.
// The wake-up windows stay wider, so that a simulator slowed by a loaded machine (or the
// thread sanitizer) still answers the wake-up within them.
inline Timings FastTimings() {
  Timings t = Timings{}.Scaled(0.2);
  t.wakeWait = std::chrono::milliseconds(40);
  t.prelude = std::chrono::milliseconds(120);
  t.settingsGrace = std::chrono::milliseconds(150);
  // A settings answer without its closing "ok" fails: leave room for a slow machine.
  t.powerRangeTimeout = std::chrono::milliseconds(1000);
  // A status answer crosses the pseudo-terminal twice and wakes three threads (and the kernel's
  // terminal workers); on a loaded machine each wake-up can wait a whole scheduling period, so
  // the real wait is kept (a fifth of it timed out about one query in 300 at load 12).
  t.statusTimeout = Timings{}.statusTimeout;
  return t;
}

// Stream waits short enough for tests, long enough for a loaded machine.
inline Timings StreamTestTimings() {
  using namespace std::chrono_literals;
  Timings t = FastTimings();
  t.charRoomWait = 600ms;
  t.charFinalWait = 600ms;
  t.oversizedAck = 600ms;
  t.completionGrbl = 2s;
  t.completionOther = 2s;
  return t;
}

inline std::unique_ptr<Manager> MakeLink(Timings timings = FastTimings(), PortOpener opener = {},
                                         std::shared_ptr<Clock> clock = nullptr) {
  ManagerOptions options;
  options.timings = timings;
  options.opener = std::move(opener);
  options.clock = std::move(clock);
  return NewManager(std::move(options));
}

// Polls until the condition holds or the limit passes (which only bounds a failing test).
// The limit only bounds a failing wait: under the thread sanitizer on a loaded machine a
// simulated controller can take seconds to get to what a test waits for.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quorvel::serial
