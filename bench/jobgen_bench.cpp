// One job through GenerateGCode as the page sends it: a 300 x 300 mm photograph at 254 DPI
// (3000 x 3000 pixels) engraved in grey levels, with its run folder, preview and estimate.
// Real time (the job runs on all cores), with the process's CPU time and peak memory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "bench/usage.h"
#include "bench/photo.h"
#include "internal/app/app.h"
#include "internal/app/job_ops.h"
#include "internal/image/png_write.h"
#include "internal/platform/base64.h"
#include "internal/platform/files.h"
#include "internal/platform/scripted_host.h"
#include "internal/serial/manager.h"

namespace {

using quorvel::platform::Json;

std::string PhotoDataUrl() {
  return quorvel::platform::MakeDataUrl("image/png", *quorvel::image::EncodePng(quorvel::bench::Photo(3000)));
}

// Runs `job` through GenerateGCode once per iteration in a home of its own; `each` sees every
// answer. Run folders are removed after the timed loop, which they are not part of.
template <typename Each>
void RunJobs(benchmark::State& state, const Json& job, Each each) {
  const std::string home = *quorvel::platform::MakePrivateTempDir("qv-jobgen-bench-*");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  quorvel::platform::ScriptedHost host;
  static const quorvel::platform::EmbeddedFileSet kNoAssets(nullptr, 0);
  quorvel::app::App app(host, kNoAssets);
  auto link = quorvel::serial::NewManager();
  std::vector<std::string> run_dirs;
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto r = quorvel::app::GenerateGCode(app, quorvel::app::JobContext{*link}, job);
    if (!r.ok()) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    run_dirs.push_back(app.LastRun().output_dir);
    if (!each(*r, app)) break;
  }
  usage.Report(state);
  for (const std::string& dir : run_dirs) std::filesystem::remove_all(dir);
  std::filesystem::remove_all(home);
}

void BM_GeneratePhotoGreyLevels(benchmark::State& state) {
  const Json job = {
      {"images",
       {{{"widthMM", 300}, {"heightMM", 300}, {"offsetXMM", 0}, {"offsetYMM", 0},
         {"imageBase64", PhotoDataUrl()}, {"processingModeOverride", "raster-grayscale"},
         {"sourceType", "raster"}}}},
      {"laserSettings",
       {{"rapidFeedRate", 12000}, {"cutFeedRate", 5000}, {"laserPower", 100}, {"dpi", 254},
        {"imageProcessingType", "raster-grayscale"}, {"rasterMode", "grayscale"},
        {"controllerDialect", "grbl"}, {"previewQuality", "medium"}}},
  };
  RunJobs(state, job, [&](const Json& r, quorvel::app::App& app) {
    if (!r["previewError"].get<std::string>().empty()) {
      state.SkipWithError(("preview: " + r["previewError"].get<std::string>()).c_str());
      return false;
    }
    state.counters["estimate_s"] = r["estimatedTime"].get<double>();
    state.counters["gcode_MB"] = static_cast<double>(app.Kept().gcode->size()) / 1e6;
    return true;
  });
}
BENCHMARK(BM_GeneratePhotoGreyLevels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A design of many small objects: state.range(0) squares of 2 mm outlined, 100 to a row, each
// with its source and program kept in the run folder.
void BM_GenerateManySquares(benchmark::State& state) {
  const std::string square =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect x='1' y='1' width='8' height='8' "
      "fill='none' stroke='black'/></svg>";
  Json images = Json::array();
  for (int i = 0; i < state.range(0); ++i) {
    images.push_back({{"widthMM", 2}, {"heightMM", 2}, {"offsetXMM", (i % 100) * 3}, {"offsetYMM", (i / 100) * 3},
                      {"svgMarkup", square}, {"processingModeOverride", "vector-outline-true"}, {"sourceType", "svg"}});
  }
  const Json job = {
      {"images", images},
      {"laserSettings",
       {{"rapidFeedRate", 12000}, {"cutFeedRate", 5000}, {"laserPower", 100},
        {"imageProcessingType", "vector-outline-true"}, {"controllerDialect", "grbl"},
        {"previewQuality", "low"}}},
  };
  RunJobs(state, job, [](const Json&, quorvel::app::App&) { return true; });
}
BENCHMARK(BM_GenerateManySquares)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
