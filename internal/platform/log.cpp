/*
 * Writes each line to standard output under one process-wide lock and flushes it; tagged lines are
 * assembled first so they take the lock once.
 */
#include "internal/platform/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace quorvel::platform {

namespace {
std::mutex& LogMutex() {
  static std::mutex mu;
  return mu;
}
}  // namespace

void LogLine(std::string_view line) {
  std::lock_guard lock(LogMutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void LogTagged(std::string_view tag, std::string_view message) {
  std::string line;
  // Three more for the brackets and the space.
  line.reserve(tag.size() + message.size() + 3);
  line += '[';
  line += tag;
  line += "] ";
  line += message;
  LogLine(line);
}

}  // namespace quorvel::platform
