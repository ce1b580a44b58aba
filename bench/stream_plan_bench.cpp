// The path the page draws for a large raster job: planning the way points of every command,
// thinning them to the bounded count and writing the "stream-path" payload, once per stream
// before the first command goes out.
//
// Counters: payload_MB (the event as sent, with the compact line map), full_map_MB (the
// per-command line map alone, as JSON, which the compact form replaces), waypoints (after
// thinning). QUORVEL_BENCH_LINES sets the number of commands (default 5 000 000).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/usage.h"
#include "internal/app/stream_plan.h"
#include "internal/serial/streaming.h"

namespace {

using namespace quorvel::app;

std::int64_t LineCount() {
  const char* v = std::getenv("QUORVEL_BENCH_LINES");
  const long n = v ? std::strtol(v, nullptr, 10) : 0;
  return n > 0 ? n : 5000000;
}

// Rows of short burns as the raster engine writes them, a travel move at each row's start.
std::vector<std::string> RasterCommands(std::int64_t lines) {
  std::vector<std::string> c{"G21", "G90", "M4 S0", "G1 F6000"};
  c.reserve(static_cast<std::size_t>(lines) + 8);
  constexpr int kRow = 500;
  for (std::int64_t i = 0; static_cast<std::int64_t>(c.size()) < lines; ++i) {
    const std::int64_t row = i / kRow, col = i % kRow;
    if (col == 0) c.push_back(fmt::format("G0 X0 Y{:.2f}", static_cast<double>(row) * 0.1));
    c.push_back(fmt::format("G1 X{:.2f} S{}", static_cast<double>(col) * 0.1, (i * 37) % 1000));
  }
  c.push_back("M5");
  return c;
}

void StreamPathPayload(benchmark::State& state) {
  const auto commands = RasterCommands(LineCount());
  {
    // The size of the per-command list this payload no longer carries.
    const StreamPath full = ThinStreamPath(buildStreamWaypoints(commands));
    const auto map = quorvel::platform::DumpJson(quorvel::platform::Json(full.lineToWaypoint));
    state.counters["full_map_MB"] = static_cast<double>(map.ok() ? map->size() : 0) / 1e6;
  }
  quorvel::bench::UsageCounters usage;
  std::size_t bytes = 0, points = 0;
  for (auto _ : state) {
    StreamPath path = ThinStreamPath(buildStreamWaypoints(commands));
    const auto text = quorvel::platform::DumpJson(StreamPathJson(path, commands.size()));
    bytes = text.ok() ? text->size() : 0;
    points = path.waypoints.size();
    benchmark::DoNotOptimize(bytes);
  }
  usage.Report(state);
  state.counters["payload_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["waypoints"] = static_cast<double>(points);
  state.counters["lines"] = static_cast<double>(commands.size());
}
BENCHMARK(StreamPathPayload)->Unit(benchmark::kMillisecond)->Iterations(3);

// What a send does with the program before its first line goes out: its first command, made
// as the link sends them (the rest are made beside the stream, as are the weights and the path).
void StreamBeforeFirstLine(benchmark::State& state) {
  std::string program;
  for (const std::string& c : RasterCommands(LineCount())) program += c + "\n";
  quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto commands = std::make_unique<quorvel::serial::CommandList>(program, "grbl");
    benchmark::DoNotOptimize(commands->At(0));
    state.PauseTiming();  // the rest of the list is made and let go untimed
    (void)commands->All();
    commands.reset();
    state.ResumeTiming();
  }
  usage.Report(state);
}
BENCHMARK(StreamBeforeFirstLine)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The whole list of commands of the program, as the link sends them.
void StreamCommandsWhole(benchmark::State& state) {
  std::string program;
  for (const std::string& c : RasterCommands(LineCount())) program += c + "\n";
  quorvel::bench::UsageCounters usage;
  std::size_t lines = 0;
  for (auto _ : state) {
    const quorvel::serial::CommandList commands(program, "grbl");
    lines = commands.All().size();
  }
  usage.Report(state);
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(StreamCommandsWhole)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
