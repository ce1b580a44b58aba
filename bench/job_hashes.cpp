// Prints the SHA-256 of every output of a set of jobs (the program, the kept preview and the
// result map without its time stamp and message): speed and memory work compares these
// before and after a change, which must leave every output as it was.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/photo.h"
#include "internal/app/app.h"
#include "internal/app/job_ops.h"
#include "internal/image/bitmap.h"
#include "internal/image/png_write.h"
#include "internal/platform/base64.h"
#include "internal/platform/files.h"
#include "internal/platform/scripted_host.h"
#include "internal/platform/sha256.h"
#include "internal/serial/manager.h"

namespace {

using quorvel::platform::Json;
using quorvel::platform::Sha256Hex;

std::string PngUrl(const quorvel::image::Bitmap& b) {
  return quorvel::platform::MakeDataUrl("image/png", *quorvel::image::EncodePng(b));
}

// A disk with white slots and a grey ramp: runs of several lengths and gaps in every row.
quorvel::image::Bitmap Slotted(int n) {
  auto bmp = *quorvel::image::Bitmap::Create(n, n);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double dx = x + 0.5 - n / 2.0, dy = y + 0.5 - n / 2.0;
      const bool in = dx * dx + dy * dy <= (0.42 * n) * (0.42 * n) && x % 11 > 1;
      const auto g = static_cast<std::uint8_t>(in ? (x * 255) / n / 2 : 255);
      bmp.Set(x, y, {g, g, g, 255});
    }
  }
  return bmp;
}

constexpr const char* kIcon =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
    "<path d='M2 12 A10 10 0 0 1 22 12 Z' fill='black' stroke='black'/>"
    "<circle cx='12' cy='17' r='4' fill='none' stroke='black'/>"
    "<rect x='3' y='3' width='6' height='5' fill='black'/></svg>";

Json Object(const std::string& mode, double w, double x, const std::string& png,
            const std::string& svg) {
  Json o = {{"widthMM", w}, {"heightMM", w}, {"offsetXMM", x}, {"offsetYMM", 5},
            {"processingModeOverride", mode}};
  if (!png.empty()) {
    o["imageBase64"] = png;
    o["sourceType"] = "raster";
  } else {
    o["svgMarkup"] = svg;
    o["sourceType"] = "svg";
  }
  return o;
}

Json Job(Json images, const std::string& mode, const std::string& dialect, Json extra = {}) {
  Json ls = {{"rapidFeedRate", 12000}, {"cutFeedRate", 5000}, {"laserPower", 80},
             {"dpi", 254},           {"imageProcessingType", mode},
             {"controllerDialect", dialect}, {"previewQuality", "medium"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) ls[it.key()] = it.value();
  return {{"images", images}, {"laserSettings", ls}};
}

}  // namespace

int main(int argc, char** argv) {
  const bool withPhoto = !(argc > 1 && std::string(argv[1]) == "--small");
  const std::string home = *quorvel::platform::MakePrivateTempDir("qv-job-hashes-*");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  const std::string slotted = PngUrl(Slotted(300));
  struct Case {
    std::string name;
    Json job;
  };
  std::vector<Case> cases = {
      {"grey grbl", Job({Object("raster-grayscale", 40, 5, slotted, "")}, "raster-grayscale", "grbl")},
      {"grey smoothie dynamic", Job({Object("raster-grayscale", 30, 5, slotted, "")}, "raster-grayscale", "smoothie",
                                    {{"useDynamicPower", 1}, {"minLaserPower", 10}, {"maxLaserPower", 70}})},
      {"dither marlin", Job({Object("raster-dither", 30, 5, slotted, "")}, "raster-dither", "marlin",
                            {{"ditherAlgorithm", "atkinson"}})},
      {"threshold generic", Job({Object("raster-threshold", 30, 5, slotted, "")}, "raster-threshold", "generic")},
      {"bitmap hatch grbl", Job({Object("vector-fill-legacy", 30, 5, slotted, "")}, "vector-fill-legacy", "grbl")},
      {"bitmap trace grbl arcs", Job({Object("vector-outline-legacy", 30, 5, slotted, "")}, "vector-outline-legacy",
                                     "grbl", {{"arcFittingEnabled", 1}})},
      {"svg outline grbl arcs", Job({Object("vector-outline-true", 48, 5, "", kIcon)}, "vector-outline-true", "grbl",
                                    {{"arcFittingEnabled", 1}})},
      {"svg fill smoothie", Job({Object("vector-fill-true", 48, 5, "", kIcon)}, "vector-fill-true", "smoothie")},
      {"svg fill generic edge", Job({Object("vector-fill-true", 48, 5, "", kIcon)}, "vector-fill-true", "generic",
                                    {{"vectorFillEdgePass", 1}, {"vectorFillStrategy", "row"}})},
      {"mixed marlin", Job({Object("raster-grayscale", 30, 5, slotted, ""), Object("vector-outline-true", 30, 50, "", kIcon)},
                           "raster-grayscale", "marlin")},
      {"two bitmaps grbl", Job({Object("raster-threshold", 20, 5, slotted, ""), Object("raster-threshold", 20, 40, slotted, "")},
                               "raster-threshold", "grbl")},
      {"svg rasterised dither", Job({Object("raster-dither", 30, 5, "", kIcon)}, "raster-dither", "grbl")},
      {"framing grbl", Job({Object("raster-grayscale", 30, 5, slotted, ""), Object("vector-fill-true", 30, 50, "", kIcon)},
                           "raster-grayscale", "grbl", {{"framingEnabled", 1}})},
  };
  if (withPhoto) {
    cases.push_back({"photo 300 mm grey grbl",
                     Job({Object("raster-grayscale", 300, 0, PngUrl(quorvel::bench::Photo(3000)), "")},
                         "raster-grayscale", "grbl")});
  }
  quorvel::platform::ScriptedHost host;
  static const quorvel::platform::EmbeddedFileSet kNoAssets(nullptr, 0);
  quorvel::app::App app(host, kNoAssets);
  auto link = quorvel::serial::NewManager();
  int failed = 0;
  for (const Case& c : cases) {
    auto r = quorvel::app::GenerateGCode(app, quorvel::app::JobContext{*link}, c.job);
    if (!r.ok()) {
      std::printf("%-28s error %s\n", c.name.c_str(), r.error().message().c_str());
      ++failed;
      continue;
    }
    Json res = *r;
    res.erase("timestamp");
    res.erase("message");
    const auto out = app.Kept();
    std::printf("%-28s gcode %.16s svg %.16s result %.16s (%zu bytes)\n", c.name.c_str(),
                Sha256Hex(out.gcode->view()).c_str(), Sha256Hex(*out.svg).c_str(), Sha256Hex(res.dump()).c_str(),
                out.gcode->size());
    std::filesystem::remove_all(app.LastRun().output_dir);
  }
  std::filesystem::remove_all(home);
  return failed == 0 ? 0 : 1;
}
