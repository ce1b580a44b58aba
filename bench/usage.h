// Counters every benchmark reports besides its time: the CPU time of the whole process (all
// threads) per iteration and the peak resident memory of the timed part.
#pragma once

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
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

// The kernel keeps one high-water mark, which is also what an outside `time` reports for the
// process. Each reset below lowers it, so the highest mark seen before any reset is kept and
// put back at exit: the resident size is raised to it once, with pages touched and let go.
class ProcessPeak {
 public:
  static ProcessPeak& Get() {
    static ProcessPeak peak;
    return peak;
  }
  void Note(long hwm_kb) { highest_kb_ = std::max(highest_kb_, hwm_kb); }
  ~ProcessPeak() {
    const long missing_kb = highest_kb_ - StatusKb("VmRSS");
    if (highest_kb_ <= StatusKb("VmHWM") || missing_kb <= 0) return;
    const std::size_t bytes = static_cast<std::size_t>(missing_kb) * 1024;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    const long page = sysconf(_SC_PAGESIZE);
    for (std::size_t at = 0; at < bytes; at += static_cast<std::size_t>(page)) {
      static_cast<volatile char*>(p)[at] = 1;
    }
    munmap(p, bytes);
  }

 private:
  long highest_kb_ = 0;
};

// Starts a new peak of resident memory (Linux: the high-water mark is reset to the current
// size), keeping the process's own peak for exit.
inline void ResetPeakMemory() {
  ProcessPeak::Get().Note(StatusKb("VmHWM"));
  std::ofstream("/proc/self/clear_refs") << "5";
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
