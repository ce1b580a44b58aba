// The state of one stream, shared by its sending loop, its reader and its idle confirmation.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/serial/manager.h"
#include "internal/serial/streaming.h"

namespace quorvel::serial {

struct Manager::StreamRun {
  std::unique_ptr<CommandList> ownLines;  // read from the program here
  const CommandList* lines = nullptr;     // what is sent: these, or the caller's
  int total = 0;                          // the commands known when the stream began

  // Line i (from 1), or null past the last one; waits until it is made.
  const std::string* Line(int i) const { return lines->At(static_cast<std::size_t>(i - 1)); }
  // The count the callbacks get with line i, which exists: i when it is the last, else the
  // commands made so far (all of them once made).
  int CountWith(int i) const {
    if (lines->IsLast(static_cast<std::size_t>(i - 1))) return i;
    return static_cast<int>(lines->Made());
  }
  const DialectProtocol* protocol = nullptr;
  StreamingConfig config;
  Millis lineTimeout{0};
  bool skipIdleCheck = false;
  std::uint64_t alarmsAtStart = 0;  // the link's alarm count when the stream began
  // The program's motion as sent so far: time limits for replies and room cover it.
  MoveClock clock;
  Clock::TimePoint motionEndsAt{};

  void NoteSent(const std::string& line, const Timings& t, Clock::TimePoint now);
  // The "started" event, before the first line.
  void Started() const;
  // The motion still to run at `from`, times the margin.
  Millis Allowance(const Timings& t, Clock::TimePoint from) const;
};

using StreamRun = Manager::StreamRun;

}  // namespace quorvel::serial
