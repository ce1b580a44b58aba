// The wait before a long job starts: from the page's send of the kept program (5 000 000
// raster lines by default) to the moment the simulated GRBL on a pseudo-terminal has received
// its first line at 115 200 baud, the link's check of the controller included. The job is
// stopped once it has started.
//
// Counters: lines (of the program), program_MB. QUORVEL_BENCH_LINES sets the number of lines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench/usage.h"
#include "internal/app/app.h"
#include "internal/app/machine_control.h"
#include "internal/platform/files.h"
#include "internal/platform/scripted_host.h"
#include "internal/serial/devices.h"
#include "internal/serial/link_test_support.h"
#include "internal/serial/testing/sim.h"

namespace {

using quorvel::platform::Json;

std::int64_t LineCount() {
  const char* v = std::getenv("QUORVEL_BENCH_LINES");
  const long n = v ? std::strtol(v, nullptr, 10) : 0;
  return n > 0 ? n : 5000000;
}

// Rows of short burns as the engine writes them, the set-up lines first.
std::string RasterProgram(std::int64_t lines) {
  std::string p = "G21\nG90\nM5\nM4\nG1 F12000 X0 Y0 S0\n";
  constexpr int kRow = 500;
  for (std::int64_t i = 0; i < lines; ++i) {
    const std::int64_t row = i / kRow, col = i % kRow;
    if (col == 0) p += fmt::format("G1 F12000 X0 Y{:.1f} S0\n", static_cast<double>(row) * 0.1);
    p += fmt::format("G1 F5000 X{:.1f} S{}\n", static_cast<double>(col) * 0.1, (i * 37) % 1000);
  }
  return p + "M5\nG1 F12000 X0 Y0\n";
}

void BM_SendToFirstLine(benchmark::State& state) {
  const std::string home = *quorvel::platform::MakePrivateTempDir("qv-send-bench-*");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  quorvel::platform::ScriptedHost host;
  static const quorvel::platform::EmbeddedFileSet kNoAssets(nullptr, 0);
  quorvel::app::App app(host, kNoAssets);
  app.Startup();
  const std::string program = RasterProgram(LineCount());
  app.SetLastOutput(program, "");
  quorvel::serial::DeviceManager devices;
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    // A controller and link of its own for each send: the stop leaves the controller reset.
    quorvel::serial::testing::GrblSim sim;
    sim.SetByteRate(11520);
    auto link = quorvel::serial::MakeLink(quorvel::serial::Timings{});
    if (auto st = link->Open(sim.port(), quorvel::app::kBaud); !st.ok()) {
      state.SkipWithError(st.failure().message().c_str());
      break;
    }
    quorvel::app::MachineControl machine(app, *link, devices, quorvel::app::MachineTimings{});
    quorvel::platform::OperationTable ops;
    quorvel::app::AddStreamOperations(ops, [&]() -> quorvel::app::MachineControl& { return machine; });
    const auto t0 = std::chrono::steady_clock::now();
    std::thread send([&] { (void)ops.Call("SendGeneratedGCode", Json::array({false})); });
    const bool started = sim.WaitForReceived("G21\n", std::chrono::seconds(120));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    (void)ops.Call("StopStreaming", Json::array());
    send.join();
    (void)link->Close();
    if (!started) {
      state.SkipWithError("the first line never reached the controller");
      break;
    }
    state.SetIterationTime(seconds);
  }
  usage.Report(state);
  state.counters["lines"] = static_cast<double>(LineCount());
  state.counters["program_MB"] = static_cast<double>(program.size()) / 1e6;
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_SendToFirstLine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
