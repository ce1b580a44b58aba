#include "internal/platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/platform/numbers.h"

namespace quorvel::platform {

unsigned WorkerCount() {
  if (const char* env = std::getenv("QUORVEL_THREADS"); env && *env) {
    if (auto n = ParseInt64(env); n.ok() && *n >= 1 && *n <= 64) return static_cast<unsigned>(*n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(hw, 1u, 16u);
}

void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  const std::size_t threads = std::min<std::size_t>(WorkerCount(), count);
  std::atomic<std::size_t> next{0};
  const auto drain = [&] {
    for (std::size_t i = next++; i < count; i = next++) task(i);
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // the caller's thread takes what the missing helpers would have done
    }
  }
  drain();
  for (std::thread& h : helpers) h.join();
}

void RunBoth(const std::function<void()>& a, const std::function<void()>& b) {
  if (WorkerCount() == 1) {
    a();
    b();
    return;
  }
  std::thread other;
  try {
    other = std::thread(b);
  } catch (const std::system_error&) {
    a();
    b();
    return;
  }
  a();
  other.join();
}

}  // namespace quorvel::platform
