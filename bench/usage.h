// Counters every benchmark reports besides its time: the CPU time of the whole process (all
// threads) per iteration and the peak resident memory of the timed part.
#pragma once

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace quorvel::bench {

// User and system CPU seconds of the process so far, all threads.
inline double ProcessCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Starts a new peak of resident memory (Linux: the high-water mark is reset to the current
// size).
inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One "kB" field of /proc/self/status ("VmRSS", "VmHWM"), 0 when missing.
inline long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

// Peak resident memory since the last reset, in megabytes (VmHWM).
inline double PeakMemoryMB() { return static_cast<double>(StatusKb("VmHWM")) / 1024.0; }

// Measures the timed loop of one benchmark: construct before the loop, Report after it.
class UsageCounters {
 public:
  UsageCounters() {
    ResetPeakMemory();
    cpu0_ = ProcessCpuSeconds();
  }
  void Report(benchmark::State& state) const {
    state.counters["cpu_s"] =
        benchmark::Counter(ProcessCpuSeconds() - cpu0_, benchmark::Counter::kAvgIterations);
    state.counters["peak_MB"] = PeakMemoryMB();
  }

 private:
  double cpu0_ = 0;
};

}  // namespace quorvel::bench
