// The state of one stream, shared by its sending loop, its reader and its idle confirmation.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/serial/manager.h"

namespace quorvel::serial {

struct Manager::StreamRun {
  std::vector<std::string> ownLines;                 // read from the program here
  const std::vector<std::string>* lines = &ownLines;  // what is sent: these, or the caller's
  int total = 0;
  const DialectProtocol* protocol = nullptr;
  StreamingConfig config;
  Millis lineTimeout{0};
  bool skipIdleCheck = false;
  std::uint64_t alarmsAtStart = 0;  // the link's alarm count when the stream began
  // The program's motion as sent so far: time limits for replies and room cover it.
  MoveClock clock;
  std::chrono::steady_clock::time_point motionEndsAt{};

  void NoteSent(const std::string& line, const Timings& t);
  // The "started" event, before the first line.
  void Started() const;
  // The motion still to run at `from` (now when not given), times the margin.
  Millis Allowance(const Timings& t,
                   std::chrono::steady_clock::time_point from = std::chrono::steady_clock::now()) const;
};

using StreamRun = Manager::StreamRun;

}  // namespace quorvel::serial
