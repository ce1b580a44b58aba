// The job request the page sends to GenerateGCode, as JSON text, taken down the job road as
// far as the machine's program: read, pictures decoded, planned, built, checked against a work
// area of 300 x 300 mm, passes repeated, emitted. Beyond not crashing: a job that is not
// refused burns only inside the work area and never on a rapid move. Each run stays cheap:
// small objects at a modest resolution, no preview image, nothing written to disk.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <span>
#include <string_view>
#include <vector>

#include "internal/app/job_passes.h"
#include "internal/app/job_request.h"
#include "internal/gcode/v2/hooks.h"
#include "internal/gcode/v2/job.h"
#include "internal/gcode/v2/plan.h"
#include "internal/gcode/v2/testing/replay.h"
#include "internal/image/load.h"
#include "internal/platform/base64.h"
#include "internal/platform/json.h"

namespace {

namespace v2 = quorvel::gcode::v2;
namespace app = quorvel::app;

constexpr double kAreaMM = 300;
// Larger objects or resolutions only make runs slower: the road is the same.
constexpr double kMaxObjectMM = 60;  // the size an object without one gets
constexpr std::int64_t kMaxDpi = 254;  // the default resolution
constexpr std::size_t kMaxObjects = 4;

bool Over(const v2::IntSettingsMap& m, const char* key, std::int64_t most) {
  const auto it = m.find(key);
  return it != m.end() && it->second > most;
}

bool Cheap(const app::JobRequest& job) {
  if (job.objects.size() > kMaxObjects || Over(job.ints, "dpi", kMaxDpi) || Over(job.ints, "passes", 3)) return false;
  for (const app::JobObject& o : job.objects) {
    if (o.width_mm > kMaxObjectMM || o.height_mm > kMaxObjectMM || Over(o.int_overrides, "dpi", kMaxDpi)) return false;
  }
  return true;
}

bool Inside(double x, double y) {
  const double t = v2::kWorkAreaToleranceMM;
  return x >= -t && y >= -t && x <= kAreaMM + t && y <= kAreaMM + t;
}

// Every point a burning move passes, arcs by points along them.
bool BurnInside(const v2::testutil::ReplayMove& m) {
  if (!Inside(m.StartX, m.StartY) || !Inside(m.EndX, m.EndY)) return false;
  if (m.Command != "G2" && m.Command != "G3") return true;
  const double cx = m.StartX + m.I, cy = m.StartY + m.J;
  const double r = std::hypot(m.I, m.J);
  double a0 = std::atan2(m.StartY - cy, m.StartX - cx), a1 = std::atan2(m.EndY - cy, m.EndX - cx);
  double sweep = m.Command == "G3" ? a1 - a0 : a0 - a1;
  while (sweep <= 0) sweep += 2 * std::numbers::pi;
  for (int k = 1; k < 64; ++k) {
    const double a = a0 + (m.Command == "G3" ? 1 : -1) * sweep * k / 64;
    // Rounded end points put the centre a little off: a margin of the output's rounding.
    if (!Inside(cx + r * std::cos(a), cy + r * std::sin(a))) {
      if (!Inside(cx + (r - 0.01) * std::cos(a), cy + (r - 0.01) * std::sin(a))) return false;
    }
  }
  return true;
}

void RunJob(const app::JobRequest& job) {
  std::vector<v2::ImageInput> inputs;
  for (const app::JobObject& o : job.objects) {
    if (!o.svg.empty()) {
      inputs.push_back(app::MakeEngineInput(o, nullptr));
      continue;
    }
    if (!o.image_base64) continue;
    std::string_view text = v2::TrimSpaceView(*o.image_base64);
    if (const auto comma = text.find(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
    auto bytes = quorvel::platform::Base64Decode(text);
    if (!bytes) continue;
    auto bitmap = quorvel::image::LoadFromBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!bitmap) continue;
    inputs.push_back(app::MakeEngineInput(o, std::make_shared<const quorvel::image::Bitmap>(std::move(*bitmap))));
  }
  if (inputs.empty()) return;
  v2::IntSettingsMap ints = job.ints;
  if (!app::SettlePassesAndAir(ints)) return;
  auto plan = v2::BuildPlanWithOptions(inputs, ints, job.strings, job.strict);
  if (!plan.ok()) return;
  const auto passes = app::JobPasses(ints);
  if (!passes) return;
  auto runner = v2::JobRunner::Build(plan.Plan, inputs, {.Passes = *passes, .WorkAreaWidthMM = kAreaMM,
                                                         .WorkAreaHeightMM = kAreaMM});
  if (!runner) return;
  auto emitted = runner->Emit();
  if (!emitted) return;
  const v2::testutil::Replay replay = v2::testutil::ReplayLaser(emitted->CombinedGCode);
  for (const v2::testutil::ReplayMove& m : replay.Moves) {
    if (!m.Burn) continue;
    if (m.Command == "G0") std::abort();  // a rapid move with the laser lit
    if (!BurnInside(m)) std::abort();     // a burn off the bed the job was checked against
  }
  if (!replay.EndsLaserOff) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = quorvel::platform::ParseJson(text);
  if (!json.ok()) return 0;
  auto job = app::ReadJobRequest(*json);
  if (!job.ok() || !Cheap(*job)) return 0;
  RunJob(*job);
  return 0;
}
