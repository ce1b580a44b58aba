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

void BM_GeneratePhotoGreyLevels(benchmark::State& state) {
  const std::string home = *quorvel::platform::MakePrivateTempDir("qv-jobgen-bench-*");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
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
  quorvel::platform::ScriptedHost host;
  static const quorvel::platform::EmbeddedFileSet kNoAssets(nullptr, 0);
  quorvel::app::App app(host, kNoAssets);
  auto link = quorvel::serial::NewManager();
  std::size_t bytes = 0;
  std::vector<std::string> run_dirs;  // removed after the timed loop, which they are not part of
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto r = quorvel::app::GenerateGCode(app, quorvel::app::JobContext{*link}, job);
    if (!r.ok()) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    if (!(*r)["previewError"].get<std::string>().empty()) {
      state.SkipWithError(("preview: " + (*r)["previewError"].get<std::string>()).c_str());
      break;
    }
    state.counters["estimate_s"] = (*r)["estimatedTime"].get<double>();
    run_dirs.push_back(app.LastRun().output_dir);
  }
  usage.Report(state);
  for (const std::string& dir : run_dirs) std::filesystem::remove_all(dir);
  bytes = app.Kept().gcode->size();
  state.counters["gcode_MB"] = static_cast<double>(bytes) / 1e6;
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_GeneratePhotoGreyLevels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
