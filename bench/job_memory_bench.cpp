// Peak memory of whole jobs through GenerateGCode (engraving grid, program texts, segments,
// preview, estimate), per engraving cell, for the memory bound of gcode/v2/job.h; and the time a
// job past the bound takes to be refused. Peak resident memory is reset before each run
// (/proc/self/clear_refs), so each figure is that job's own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/photo.h"
#include "bench/usage.h"
#include "internal/app/app.h"
#include "internal/app/job_memory.h"
#include "internal/app/job_ops.h"
#include "internal/app/job_request.h"
#include "internal/image/png_write.h"
#include "internal/platform/base64.h"
#include "internal/platform/files.h"
#include "internal/platform/scripted_host.h"
#include "internal/serial/manager.h"

namespace {

using quorvel::platform::Json;

using quorvel::bench::StatusKb;

Json PhotoJob(const std::string& mode, int side_mm, int dpi) {
  static const std::string photo =
      quorvel::platform::MakeDataUrl("image/png", *quorvel::image::EncodePng(quorvel::bench::Photo(1500)));
  return {{"images",
           {{{"widthMM", side_mm}, {"heightMM", side_mm}, {"offsetXMM", 0}, {"offsetYMM", 0},
             {"imageBase64", photo}, {"processingModeOverride", mode}, {"sourceType", "raster"}}}},
          {"laserSettings",
           {{"rapidFeedRate", 12000}, {"cutFeedRate", 5000}, {"laserPower", 100}, {"dpi", dpi},
            {"controllerDialect", "grbl"}, {"previewQuality", "medium"}}}};
}

void RunJob(benchmark::State& state, const std::string& mode) {
  const int side_mm = static_cast<int>(state.range(0));
  const int dpi = static_cast<int>(state.range(1));
  const std::string home = *quorvel::platform::MakePrivateTempDir("qv-jobmem-bench-*");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  const Json job = PhotoJob(mode, side_mm, dpi);
  quorvel::platform::ScriptedHost host;
  static const quorvel::platform::EmbeddedFileSet kNoAssets(nullptr, 0);
  quorvel::app::App app(host, kNoAssets);
  auto link = quorvel::serial::NewManager();
  quorvel::app::JobContext context{*link};
  context.memory_limit_bytes = std::int64_t{1} << 50;  // measure, do not refuse
  const double cells = [&] {
    const double pitch = 25.4 / dpi;
    return std::round(side_mm / pitch) * std::round(side_mm / pitch);
  }();
  long peak_kb = 0, base_kb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quorvel::bench::ResetPeakMemory();
    base_kb = StatusKb("VmRSS");
    state.ResumeTiming();
    auto r = quorvel::app::GenerateGCode(app, context, job);
    if (!r.ok()) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    peak_kb = std::max(peak_kb, StatusKb("VmHWM") - base_kb);
    state.PauseTiming();
    std::filesystem::remove_all(app.LastRun().output_dir);
    app.SetLastOutput("", "");
    state.ResumeTiming();
  }
  const double peak = static_cast<double>(peak_kb) * 1024;
  state.counters["cells_M"] = cells / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["bytes_per_cell"] = peak / cells;
  auto read = quorvel::app::ReadJobRequest(job);
  state.counters["bound_MB"] = quorvel::app::EstimateJobPeakBytes(*read) / 1e6;
  std::filesystem::remove_all(home);
}

void BM_JobPeakGreyLevels(benchmark::State& state) { RunJob(state, "raster-grayscale"); }
BENCHMARK(BM_JobPeakGreyLevels)->Args({100, 254})->Args({200, 254})->Args({300, 254})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JobPeakThreshold(benchmark::State& state) { RunJob(state, "raster-threshold"); }
BENCHMARK(BM_JobPeakThreshold)->Args({200, 254})->Args({300, 254})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JobPeakDither(benchmark::State& state) { RunJob(state, "raster-dither"); }
BENCHMARK(BM_JobPeakDither)->Args({200, 254})->Unit(benchmark::kMillisecond)->Iterations(1);

// A 300 x 300 mm photograph at 600 DPI: refused at once, with next to no memory.
void BM_JobPastTheBoundIsRefused(benchmark::State& state) {
  const Json job = PhotoJob("raster-grayscale", 300, 600);
  quorvel::platform::ScriptedHost host;
  static const quorvel::platform::EmbeddedFileSet kNoAssets(nullptr, 0);
  quorvel::app::App app(host, kNoAssets);
  auto link = quorvel::serial::NewManager();
  quorvel::bench::ResetPeakMemory();
  const long base_kb = StatusKb("VmRSS");
  for (auto _ : state) {
    auto r = quorvel::app::GenerateGCode(app, quorvel::app::JobContext{*link}, job);
    if (r.ok()) state.SkipWithError("the job was not refused");
  }
  state.counters["peak_MB"] = static_cast<double>(StatusKb("VmHWM") - base_kb) * 1024 / 1e6;
}
BENCHMARK(BM_JobPastTheBoundIsRefused)->Unit(benchmark::kMillisecond);

}  // namespace
