// PNG encoding of the pictures a job keeps: a 3000 x 3000 grey photograph (the processed
// picture of a 300 mm job at 254 DPI) and a 1600 x 1600 preview-like drawing with travels
// and burns on a transparent ground.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bench/usage.h"
#include "bench/photo.h"
#include "internal/image/png_write.h"

namespace {

namespace image = quorvel::image;

const image::Bitmap& Photo() {
  static const image::Bitmap bmp = quorvel::bench::Photo(3000);
  return bmp;
}

// Rows of burns whose colour steps along the row, with translucent travel lines between.
const image::Bitmap& Drawing() {
  static const image::Bitmap bmp = [] {
    constexpr int kSide = 1600;
    auto b = image::Bitmap::Create(kSide, kSide);
    for (int y = 100; y < 1500; ++y) {
      if (y % 3 == 0) {
        for (int x = 100; x < 1500; ++x) b->Set(x, y, {207, 217, 233, 192});
        continue;
      }
      for (int x = 100; x < 1500; ++x) {
        const int p = ((x / 7) * 13 + y * 7) % 100;
        b->Set(x, y, {static_cast<std::uint8_t>(34 + 2 * p), static_cast<std::uint8_t>(197 - p), 60, 255});
      }
    }
    return std::move(b).value();
  }();
  return bmp;
}

void Encode(benchmark::State& state, const image::Bitmap& picture) {
  std::size_t bytes = 0;
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto png = image::EncodePng(picture);
    if (!png.ok()) {
      state.SkipWithError(png.error().message().c_str());
      break;
    }
    bytes = png->size();
  }
  usage.Report(state);
  state.counters["png_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_EncodePhoto3000(benchmark::State& state) { Encode(state, Photo()); }
BENCHMARK(BM_EncodePhoto3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeDrawing1600(benchmark::State& state) { Encode(state, Drawing()); }
BENCHMARK(BM_EncodeDrawing1600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
