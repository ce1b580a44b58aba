// Streaming speed against the simulated GRBL over a pseudo-terminal: character counting and
// line by line over a line that carries 11 520 bytes a second each way (115 200 baud), and line
// by line to a controller that answers at once. The simulator acknowledges each line as soon as
// it is planned (moves take no time), so the line and the flow control are all that is measured.
//
// Counters: bytes_per_s (command bytes with their line feeds), ratio (of the line's byte rate),
// lines_per_s. QUORVEL_BENCH_LINES sets the number of raster lines (default 100 000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench/usage.h"
#include "internal/serial/link_test_support.h"
#include "internal/serial/streaming.h"
#include "internal/serial/testing/sim.h"

namespace {

using namespace quorvel::serial;

constexpr double kLineBytesPerSecond = 11520;

int64_t LineCount() {
  const char* v = std::getenv("QUORVEL_BENCH_LINES");
  const long n = v ? std::strtol(v, nullptr, 10) : 0;
  return n > 0 ? n : 100000;
}

// Short raster lines as the raster engine writes them: a move along the row with its power.
std::string RasterProgram(int64_t lines) {
  std::string p = "G21\nG90\nG0 X0 Y0\nM4 S0\nG1 F6000\n";
  for (int64_t i = 0; i < lines; ++i) {
    p += fmt::format("G1 X{:.2f} S{}\n", static_cast<double>(i % 400) * 0.1, (i * 37) % 1000);
  }
  return p + "M5\n";
}

void Stream(benchmark::State& state, bool lineByLine, double bytesPerSecond) {
  const std::string program = RasterProgram(LineCount());
  const auto commands = PrepareStreamCommands(program, "grbl");
  double bytes = 0;
  for (const auto& c : commands) bytes += static_cast<double>(c.size() + 1);

  testing::GrblSim sim;
  auto link = MakeLink(Timings{});
  if (auto st = link->Open(sim.port(), 115200); !st.ok()) {
    state.SkipWithError(st.failure().message().c_str());
    return;
  }
  sim.SetByteRate(bytesPerSecond);
  double seconds = 0;
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    StreamingConfig cfg;
    cfg.ForceLineByLine = lineByLine;
    const auto t0 = std::chrono::steady_clock::now();
    const LinkStatus st = link->StreamGCode(program, cfg);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!st.ok()) {
      state.SkipWithError(st.failure().message().c_str());
      break;
    }
    seconds += s;
    state.SetIterationTime(s);
  }
  usage.Report(state);
  if (seconds <= 0) return;
  const double runs = static_cast<double>(state.iterations());
  state.counters["bytes_per_s"] = bytes * runs / seconds;
  state.counters["lines_per_s"] = static_cast<double>(commands.size()) * runs / seconds;
  if (bytesPerSecond > 0) state.counters["ratio"] = bytes * runs / seconds / bytesPerSecond;
  if (sim.DroppedBytes() != 0) state.SkipWithError("the controller's receive buffer overflowed");
  (void)link->Close();
}

BENCHMARK_CAPTURE(Stream, char_counting_115200, false, kLineBytesPerSecond)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Stream, line_by_line_115200, true, kLineBytesPerSecond)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Stream, line_by_line_instant, true, 0.0)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
