#include "internal/gcode/v2/job.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "internal/gcode/v2/assemble.h"
#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/modes.h"
#include "internal/gcode/v2/plan.h"
#include "internal/gcode/v2/preview.h"

namespace quorvel::gcode::v2 {

namespace {

constexpr int kDefaultDpi = 254;

// The resolution the object is engraved at, as the raster engine takes it.
int ObjectDpi(const IntSettingsMap& ints, const ObjectShape& o) {
  std::int64_t dpi = o.IntOverrides ? intSetting(*o.IntOverrides, "dpi") : 0;
  if (dpi <= 0) dpi = intSetting(ints, "dpi");
  if (dpi <= 0) dpi = kDefaultDpi;
  return dpi < 50 || dpi > 2000 ? kDefaultDpi : static_cast<int>(dpi);
}

}  // namespace

std::vector<ObjectMemoryNeed> EstimateObjectPeakBytes(std::span<const ObjectShape> objects,
                                                      const IntSettingsMap& ints,
                                                      const StringSettingsMap& strings) {
  const StringSettingsMap jobStrings = normalizeStringSettings(strings);
  // Each pass repeats the object's segments and text; counted whole, as the margin is.
  const double passes = static_cast<double>(std::max<std::int64_t>(1, intSetting(ints, "passes")));
  std::vector<ObjectMemoryNeed> needs;
  needs.reserve(objects.size());
  for (const ObjectShape& o : objects) {
    const ProcessingMode mode = requestedProcessingMode(jobStrings, o.ModeOverride);
    // A drawing in a true-vector mode is no grid; in every other mode it is rasterised.
    if (o.Drawing && IsTrueVectorMode(mode)) {
      needs.push_back({});
      continue;
    }
    const int dpi = ObjectDpi(ints, o);
    const double pitch = 25.4 / dpi;
    const double cells = std::max(1.0, std::round(o.WidthMM / pitch)) *
                         std::max(1.0, std::round(o.HeightMM / pitch));
    const bool grey = mode == kModeRasterGrayscale;
    needs.push_back({cells * (grey ? kGreyLevelBytesPerCell : kBitmapBytesPerCell) * passes, dpi});
  }
  return needs;
}

void BurnBox::Add(double x, double y) {
  if (empty) {
    minX = maxX = x;
    minY = maxY = y;
    empty = false;
    return;
  }
  minX = std::min(minX, x), maxX = std::max(maxX, x);
  minY = std::min(minY, y), maxY = std::max(maxY, y);
}

void BurnBox::Add(const BurnBox& other) {
  if (other.empty) return;
  Add(other.minX, other.minY);
  Add(other.maxX, other.maxY);
}

namespace {

// Adds the points of the arc's circle at 0, 90, 180 and 270 degrees that the sweep passes.
void AddArcExtremes(const Segment& s, BurnBox& box) {
  const double cx = s.StartX + s.ArcI, cy = s.StartY + s.ArcJ;
  const double r = std::hypot(s.ArcI, s.ArcJ);
  if (!(r > 0)) return;
  const bool cw = s.Motion == kArcCwWord;
  constexpr double kTurn = 2 * std::numbers::pi;
  const auto norm = [&](double a) { return std::fmod(std::fmod(a, kTurn) + kTurn, kTurn); };
  const double a0 = std::atan2(s.StartY - cy, s.StartX - cx);
  const double a1 = std::atan2(s.EndY - cy, s.EndX - cx);
  // Counter-clockwise from a0; a clockwise arc covers the same angles counter-clockwise from its end.
  const double from = cw ? a1 : a0;
  const double sweep = std::fabs(ArcSweep(a0, a1, cw));
  for (int q = 0; q < 4; ++q) {
    const double a = q * std::numbers::pi / 2;
    if (norm(a - from) <= sweep) box.Add(cx + r * std::cos(a), cy + r * std::sin(a));
  }
}

bool Inside(const BurnBox& b, double w, double h) {
  const double t = kWorkAreaToleranceMM;
  return b.empty || (b.minX >= -t && b.minY >= -t && b.maxX <= w + t && b.maxY <= h + t);
}

std::string Name(const ImageInput* input, int index) {
  if (input && !input->SourceImageName.empty()) return fmt::format("image {} (\"{}\")", index, input->SourceImageName);
  return fmt::format("image {}", index);
}

}  // namespace

BurnBox BurnBoxOf(std::span<const Segment> segments) {
  BurnBox box;
  for (const Segment& s : segments) {
    if (!IsBurning(s)) continue;
    box.Add(s.StartX, s.StartY);
    box.Add(s.EndX, s.EndY);
    if (s.Motion == kArcCwWord || s.Motion == kArcCcwWord) AddArcExtremes(s, box);
  }
  return box;
}

platform::Status CheckBurnsInWorkArea(const Program& program,
                                      const std::vector<ImageInput>& inputs, double widthMM,
                                      double heightMM, const BurnBox* list_box) {
  for (const ProgramImage& img : program.Images) {
    const auto found = std::find_if(inputs.begin(), inputs.end(),
                                    [&](const ImageInput& in) { return in.Index == img.SourceIndex; });
    const ImageInput* input = found != inputs.end() ? &*found : nullptr;
    BurnBox box;
    if (img.SegmentsInProgram && list_box) {
      box = *list_box;
    } else if (const std::vector<Segment>& segments = ObjectSegments(program, img); !segments.empty()) {
      box = BurnBoxOf(segments);
    } else if (!img.RawGCode.empty()) {
      if (input) {
        box.Add(input->OffsetX, input->OffsetY);
        box.Add(input->OffsetX + input->WidthMM, input->OffsetY + input->HeightMM);
      }
      if (!input || !Inside(box, widthMM, heightMM)) {
        auto segments = parsePreviewSegments(img.RawGCode);
        if (!segments) {
          return platform::MakeError(fmt::format("{}: its program cannot be checked against the work area: {}",
                                                 Name(input, img.SourceIndex), segments.error().message()));
        }
        box = BurnBoxOf(*segments);
      }
    }
    if (platform::Status fits = CheckBurnBoxInWorkArea(box, Name(input, img.SourceIndex), widthMM, heightMM); !fits) {
      return fits;
    }
  }
  return platform::Status::Ok();
}

platform::Status CheckBurnBoxInWorkArea(const BurnBox& box, std::string_view object, double widthMM,
                                        double heightMM) {
  if (Inside(box, widthMM, heightMM)) return platform::Status::Ok();
  return platform::MakeError(fmt::format(
      "{} burns outside the machine's work area of {:g} x {:g} mm (its burns span X {:.2f} to "
      "{:.2f} mm, Y {:.2f} to {:.2f} mm); move or resize it to fit",
      object, widthMM, heightMM, box.minX, box.maxX, box.minY, box.maxY));
}

namespace {

std::int64_t RapidOf(const IntSettingsMap& ints) {
  const std::int64_t rapid = intSetting(ints, "rapidFeedRate");
  return rapid > 0 ? rapid : kDefaultRapidFeed;
}

// The list burned `passes` times. Later passes leave out the list's opening travel from the
// origin and start with a travel from where the pass before ended.
std::vector<Segment> Repeated(const std::vector<Segment>& once, int passes, std::int64_t rapid) {
  if (once.empty()) return once;
  const std::vector<Segment> again = trimInitialOriginTravel(once);
  std::vector<Segment> out;
  out.reserve(once.size() + (again.size() + 1) * static_cast<std::size_t>(passes - 1));
  out.insert(out.end(), once.begin(), once.end());
  for (int p = 1; p < passes && !again.empty(); ++p) {
    const Segment& last = out.back();
    const Segment& first = again.front();
    if (std::abs(last.EndX - first.StartX) > kPointEpsilon ||
        std::abs(last.EndY - first.StartY) > kPointEpsilon) {
      out.push_back(MakeTravel(last.EndX, last.EndY, first.StartX, first.StartY, rapid));
    }
    out.insert(out.end(), again.begin(), again.end());
  }
  return out;
}

}  // namespace

void RepeatObjectPasses(Program& program, int passes) {
  if (passes <= 1) return;
  const std::int64_t rapid = RapidOf(program.LaserSettings);
  bool shared = false;
  for (ProgramImage& img : program.Images) {
    if (img.SegmentsInProgram) {
      shared = true;
    } else {
      img.Segments = Repeated(img.Segments, passes, rapid);
    }
  }
  // A job of one object whose list is the job's own: that list is the one repeated.
  if (shared) {
    program.Segments = Repeated(program.Segments, passes, rapid);
    return;
  }
  if (!program.Segments.empty()) program.Segments = combineImageSegments(program.Images, rapid);
}

platform::Result<JobRunner> JobRunner::Build(const Plan& plan, const std::vector<ImageInput>& inputs,
                                             const JobOptions& options, const EngineHooks& hooks) {
  JobRunner job;
  job.options_ = options;
  // With one pass and no object lists only emission reads the job's list: a one-object raster
  // job then never holds it whole, and its work area is taken from the parts emission reads.
  auto built = BuildProgram(plan, hooks,
                            BuildOptions{.streamRasterList = options.Passes <= 1 && !options.ObjectLists});
  if (!built.ok()) return built.error().Wrap("failed to build v2 program");
  job.program_ = std::move(built->program);
  job.list_ = std::move(built->list);
  job.placed_.reserve(inputs.size());
  for (const ImageInput& in : inputs) {
    ImageInput& place = job.placed_.emplace_back();
    place.Index = in.Index;
    place.WidthMM = in.WidthMM;
    place.HeightMM = in.HeightMM;
    place.OffsetX = in.OffsetX;
    place.OffsetY = in.OffsetY;
    place.SourceImageName = in.SourceImageName;
  }
  if (!job.list_) {
    if (platform::Status fits = job.CheckWorkArea(nullptr); !fits) return fits.error();
  }
  Program& program = job.program_;
  RepeatObjectPasses(program, options.Passes);
  // Emission writes from the segment lists where there are any, and nothing after it reads
  // the texts the program was built from (the preview, the files and the estimate read the
  // emitted ones): the texts emission will not read give their memory back first.
  if (!program.Segments.empty()) std::string().swap(program.CombinedGCode);
  // A joined text left unmade is made from its object's text as emission reads it.
  const bool objectTextRead = job.list_ && job.list_->JoinedParts;
  for (ProgramImage& img : program.Images) {
    if ((img.SegmentsInProgram && !objectTextRead) || !img.Segments.empty()) {
      std::string().swap(img.RawGCode);
    }
  }
  return job;
}

platform::Status JobRunner::CheckWorkArea(const BurnBox* listBox) const {
  if (!(options_.WorkAreaWidthMM > 0) || !(options_.WorkAreaHeightMM > 0)) return platform::Status::Ok();
  return CheckBurnsInWorkArea(program_, placed_, options_.WorkAreaWidthMM, options_.WorkAreaHeightMM,
                              listBox);
}

platform::Result<EmitResult> JobRunner::Emit(const SegmentPartObserver& observe,
                                             const TextSink& combined) {
  BurnBox listBox;
  const auto seen = [&](std::span<const Segment> part) {
    listBox.Add(BurnBoxOf(part));
    if (observe) observe(part);
  };
  auto emitted = list_ ? EmitProgram(program_, &*list_, seen, combined)
                       : EmitProgram(program_, nullptr, {}, combined);
  if (!emitted.ok()) return emitted.error().Wrap("failed to emit v2 gcode");
  std::string().swap(program_.CombinedGCode);
  for (ProgramImage& img : program_.Images) std::string().swap(img.RawGCode);
  if (list_) {
    if (platform::Status fits = CheckWorkArea(&listBox); !fits) return fits.error();
  }
  return emitted;
}

}  // namespace quorvel::gcode::v2
