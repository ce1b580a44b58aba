// Speed and memory of the raster engine on job-sized inputs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <random>

#include "bench/usage.h"
#include "internal/gcode/convert.h"
#include "internal/gcode/hatch.h"
#include "internal/gcode/outline.h"

namespace {

using quorvel::gcode::IntSettings;
using quorvel::gcode::StringSettings;
using quorvel::image::Bitmap;

long PeakRssKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// A photograph-like picture: smooth gradients with fine noise, so most pixels change power.
Bitmap Photo(int w, int h) {
  Bitmap bmp = Bitmap::Create(w, h).value();
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int v = ((x * 255) / w + (y * 128) / h + static_cast<int>(rng() % 24)) % 250;
      const auto b = static_cast<std::uint8_t>(v);
      bmp.Set(x, y, {b, b, b, 255});
    }
  }
  return bmp;
}

// Random black specks on white: thousands of small outlines.
Bitmap Noise(int w, int h) {
  Bitmap bmp = Bitmap::Create(w, h).value();
  bmp.Fill(bmp.bounds(), {255, 255, 255, 255});
  std::mt19937 rng(11);
  for (int i = 0; i < w * h / 400; ++i) {
    const int cx = static_cast<int>(rng() % w), cy = static_cast<int>(rng() % h);
    const int r = 1 + static_cast<int>(rng() % 6);
    bmp.Fill({cx - r, cy - r, cx + r, cy + r}, {0, 0, 0, 255});
  }
  for (int i = 0; i < w * h / 50; ++i) {
    bmp.Set(static_cast<int>(rng() % w), static_cast<int>(rng() % h), {0, 0, 0, 255});
  }
  return bmp;
}

// Grey-level raster of a 300 x 300 mm object at 254 DPI: a 3000 x 3000 cell grid.
void BM_ConvertGrayscale300mm(benchmark::State& state) {
  const Bitmap img = Photo(3000, 3000);
  const StringSettings strs{{"imageProcessingType", "raster-grayscale"}};
  const long rssBefore = PeakRssKb();
  std::size_t bytes = 0;
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    IntSettings ints{{"dpi", 254}, {"laserPower", 80}};
    auto out = quorvel::gcode::ConvertToGCode(img, ints, &strs, 300, 300, 10, 10);
    if (!out) state.SkipWithError(out.error().message().c_str());
    bytes = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  usage.Report(state);
  const double extraBytes = static_cast<double>(PeakRssKb() - rssBefore) * 1024;
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_extra_MB"] = extraBytes / 1e6;
  state.counters["memory_per_output"] = extraBytes / static_cast<double>(bytes);
}
BENCHMARK(BM_ConvertGrayscale300mm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ConvertDither300mm(benchmark::State& state) {
  const Bitmap img = Photo(3000, 3000);
  const StringSettings strs{{"imageProcessingType", "raster-dither"}};
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    IntSettings ints{{"dpi", 254}};
    auto out = quorvel::gcode::ConvertToGCode(img, ints, &strs, 300, 300, 10, 10);
    benchmark::DoNotOptimize(out->data());
  }
  usage.Report(state);
}
BENCHMARK(BM_ConvertDither300mm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Tracing and hatch-filling a 2000 x 2000 noisy bitmap.
void BM_TraceAndHatchNoise2000(benchmark::State& state) {
  const Bitmap img = Noise(2000, 2000);
  std::size_t bytes = 0;
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    IntSettings ints{{"calculatedSpacing", 1}, {"laserPower", 50}};
    const std::string outline = quorvel::gcode::TraceSimpleOutlinePath(img, ints, 128, 200, 200, 0, 0);
    const std::string hatch = quorvel::gcode::traceShapeBorderPath(img, ints, 128, 200, 200, 0, 0);
    bytes = outline.size() + hatch.size();
    benchmark::DoNotOptimize(outline.data());
    benchmark::DoNotOptimize(hatch.data());
  }
  usage.Report(state);
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_TraceAndHatchNoise2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
