// The canvas's bitmap of a large drawing: the import benchmark's drawing (15 000 small closed
// paths of 12 points, about 4 MB) as the page sends it, rendered at the sizes the canvas asks
// for on import (fitted) and after a zoom in.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bench/usage.h"
#include "internal/app/picture_ops.h"
#include "internal/image/svg_layers.h"
#include "internal/platform/base64.h"

namespace {

// The page's shown markup of the import benchmark's drawing: its root sized in user units.
std::string ManyPathsSvg(int paths) {
  const int cols = static_cast<int>(std::ceil(std::sqrt(paths)));
  const int w = cols * 10, h = (paths + cols - 1) / cols * 10;
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(w) + " " +
                    std::to_string(h) + "\" width=\"" + std::to_string(w * 96 / 25.4) + "\" height=\"" +
                    std::to_string(h * 96 / 25.4) + "\">";
  char num[32];
  for (int i = 0; i < paths; ++i) {
    const double cx = (i % cols) * 10 + 5, cy = (i / cols) * 10 + 5;
    out += "<path id=\"p" + std::to_string(i) + "\" fill=\"none\" stroke=\"#000\" stroke-width=\"0.2\" d=\"";
    for (int k = 0; k < 12; ++k) {
      const double a = 2 * M_PI * k / 12, r = 3 + ((i * 7 + k * 3) % 5) * 0.3;
      std::snprintf(num, sizeof num, "%s%.3f %.3f ", k == 0 ? "M" : "L", cx + r * std::cos(a), cy + r * std::sin(a));
      out += num;
    }
    out += "Z\" data-qv-node=\"n" + std::to_string(i) + "\"/>";
  }
  return out + "</svg>";
}

const std::string& DrawingMarkup() {
  static const std::string markup = ManyPathsSvg(15000);
  return markup;
}

const std::string& DrawingUrl() {
  static const std::string url = quorvel::platform::MakeDataUrl("image/svg+xml", DrawingMarkup());
  return url;
}

void BM_RenderDrawingPicture(benchmark::State& state) {
  const std::string& url = DrawingUrl();
  const int side = static_cast<int>(state.range(0));
  std::size_t reply = 0;
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto png = quorvel::app::RenderDrawingPicture(url, side, side);
    if (!png) {
      state.SkipWithError(png.error().message().c_str());
      return;
    }
    reply = png->size();
  }
  usage.Report(state);
  state.counters["url_MB"] = static_cast<double>(url.size()) / 1e6;
  state.counters["reply_kB"] = static_cast<double>(reply) / 1e3;
}
BENCHMARK(BM_RenderDrawingPicture)->Arg(700)->Arg(1220)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two halves the canvas asks for apart: the drawing read once on import, then its picture
// at each size shown.
void BM_PrepareDrawing(benchmark::State& state) {
  quorvel::app::PreparedDrawings prepared(quorvel::app::kPreparedDrawings);
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto id = prepared.Prepare(DrawingMarkup());
    if (!id) {
      state.SkipWithError(id.error().message().c_str());
      return;
    }
  }
  usage.Report(state);
}
BENCHMARK(BM_PrepareDrawing)->Unit(benchmark::kMillisecond)->Iterations(3);

// The share of the reading that cuts the framed drawing into the layers read apart.
void BM_CutDrawingIntoLayers(benchmark::State& state) {
  auto framed = quorvel::app::FramedDrawing(DrawingMarkup());
  if (!framed) {
    state.SkipWithError(framed.error().message().c_str());
    return;
  }
  std::size_t layers = 0;
  for (auto _ : state) layers = quorvel::image::SvgLayers(*framed, quorvel::app::kDrawingLayers).size();
  state.counters["layers"] = static_cast<double>(layers);
}
BENCHMARK(BM_CutDrawingIntoLayers)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RenderPreparedDrawing(benchmark::State& state) {
  quorvel::app::PreparedDrawings prepared(quorvel::app::kPreparedDrawings);
  auto id = prepared.Prepare(DrawingMarkup());
  if (!id) {
    state.SkipWithError(id.error().message().c_str());
    return;
  }
  const int side = static_cast<int>(state.range(0));
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto png = prepared.Render(*id, side, side);
    if (!png) {
      state.SkipWithError(png.error().message().c_str());
      return;
    }
  }
  usage.Report(state);
}
BENCHMARK(BM_RenderPreparedDrawing)->Arg(700)->Arg(1220)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
