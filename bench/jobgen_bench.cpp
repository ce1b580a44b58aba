// One job through GenerateGCode as the page sends it: a 300 x 300 mm photograph at 254 DPI
// (3000 x 3000 pixels) engraved in grey levels, with its run folder, preview and estimate.
// Real time (the job runs on all cores), with the process's CPU time and peak memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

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
// answer, `after` the application once the timed loop is over. Run folders are removed after
// the timed loop, which they are not part of.
template <typename Each, typename After>
void RunJobs(benchmark::State& state, const Json& job, Each each, After after) {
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
  after(app);
  for (const std::string& dir : run_dirs) std::filesystem::remove_all(dir);
  std::filesystem::remove_all(home);
}

// What the serial line must carry for the program's scan lines: the share of a 115 200 baud
// line (10 bits a byte) that each row needs to keep the head moving at the program's feeds. A
// row is a run of consecutive moves ending at one Y; positions and feed are modal. `full`
// counts every move as if it named X, Y and (where motion lines carry power) S, as programs
// were written before positions and power became modal.
struct LineShare {
  double worst = 0;     // of the busiest row
  double overNine = 0;  // rows above 0.9 of the line, as a share of the rows
  double bytes = 0;
};
LineShare RowSharesOfLine(std::string_view text, bool full) {
  constexpr double kBytesPerSecond = 115200.0 / 10;
  double x = 0, y = 0, feed = 0, rowY = NAN, rowBytes = 0, rowSeconds = 0;
  std::string xText = "0", yText = "0", sText;
  LineShare out;
  int rows = 0, over = 0;
  const auto closeRow = [&] {
    if (rowSeconds > 0) {
      const double share = rowBytes / rowSeconds / kBytesPerSecond;
      out.worst = std::max(out.worst, share);
      ++rows;
      over += share > 0.9;
    }
    rowBytes = rowSeconds = 0;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    double bytes = static_cast<double>(line.size() + 1);
    out.bytes += bytes;
    if (!line.starts_with("G1") && !line.starts_with("G0")) {
      rowBytes += bytes;
      continue;
    }
    double nx = x, ny = y;
    bool hasX = false, hasY = false, hasS = false;
    for (std::size_t i = 2; i < line.size(); ++i) {
      if (line[i - 1] != ' ') continue;
      const char c = line[i];
      if (c != 'X' && c != 'Y' && c != 'F' && c != 'S') continue;
      const std::string word(line.substr(i + 1, line.find(' ', i) - i - 1));
      const double v = std::strtod(word.c_str(), nullptr);
      if (c == 'X') nx = v, hasX = true, xText = word;
      if (c == 'Y') ny = v, hasY = true, yText = word;
      if (c == 'F') feed = v;
      if (c == 'S') hasS = true, sText = word;
    }
    if (full) {
      const double added = (hasX ? 0 : 2 + xText.size()) + (hasY ? 0 : 2 + yText.size()) +
                           (hasS || sText.empty() ? 0 : 2 + sText.size());
      bytes += added;
      out.bytes += added;
    }
    if (ny != rowY) {
      closeRow();
      rowY = ny;
    }
    rowBytes += bytes;
    if (feed > 0) rowSeconds += std::hypot(nx - x, ny - y) / feed * 60;
    x = nx;
    y = ny;
  }
  closeRow();
  out.overNine = rows > 0 ? static_cast<double>(over) / rows : 0;
  return out;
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
  }, [&](const quorvel::app::App& app) {
    if (!app.Kept().gcode) return;
    constexpr double kArea = 300.0 * 300.0;
    const LineShare modal = RowSharesOfLine(app.Kept().gcode->view(), false);
    const LineShare full = RowSharesOfLine(app.Kept().gcode->view(), true);
    state.counters["bytes_per_mm2"] = modal.bytes / kArea;
    state.counters["worst_row_of_115200"] = modal.worst;
    state.counters["rows_over_0.9"] = modal.overNine;
    state.counters["full_words_bytes_per_mm2"] = full.bytes / kArea;
    state.counters["full_words_worst_row"] = full.worst;
    state.counters["full_words_rows_over_0.9"] = full.overNine;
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
  RunJobs(state, job, [](const Json&, quorvel::app::App&) { return true; }, [](const quorvel::app::App&) {});
}
BENCHMARK(BM_GenerateManySquares)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
