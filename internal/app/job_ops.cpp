// GenerateGCode: reads the page's job, aligns the dialect and S range with the controller
// link, keeps every source and program in a fresh run folder, and builds, emits, previews and
// estimates the job with the G-code engine.
#include "internal/app/job_ops.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <span>

#include <fmt/format.h>

#include "internal/app/app_files.h"
#include "internal/app/job_memory.h"
#include "internal/app/job_passes.h"
#include "internal/app/job_power.h"
#include "internal/app/job_request.h"
#include "internal/gcode/power.h"
#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/job.h"
#include "internal/gcode/v2/plan.h"
#include "internal/gcode/v2/text.h"
#include "internal/image/png_write.h"
#include "internal/image/load.h"
#include "internal/machineprofiles/store.h"
#include "internal/platform/base64.h"
#include "internal/platform/files.h"
#include "internal/platform/log.h"
#include "internal/platform/mime.h"
#include "internal/platform/parallel.h"
#include "internal/platform/time.h"
#include "internal/platform/utf8.h"
#include "internal/serial/manager.h"

namespace quorvel::app {

namespace v2 = gcode::v2;

namespace {

constexpr std::string_view kBlockedMessage =
    "Generation blocked by Strict Vector Mode. Path modes require SVG path geometry; convert "
    "text to outlines/paths or disable bitmap-only channels.";

std::string Lower(std::string_view s) { return v2::ToLowerAscii(v2::TrimSpaceView(s)); }

Json Report(const v2::ModeCompatibilityWarning& w) {
  Json r = Json::object();
  r["imageIndex"] = w.ImageIndex;
  r["requestedMode"] = w.RequestedMode;
  r["effectiveMode"] = w.EffectiveMode;
  r["reason"] = w.Reason;
  const std::pair<std::string_view, const std::string*> identity[] = {
      {"sourceImageId", &w.SourceImageID},     {"sourceImageName", &w.SourceImageName},
      {"sourceChannel", &w.SourceChannel},     {"sourceNodeId", &w.SourceNodeID},
      {"sourceNodeSvgId", &w.SourceNodeSVGID}, {"sourceNodeLabel", &w.SourceNodeLabel},
      {"sourceNodeType", &w.SourceNodeType}};
  for (const auto& [key, text] : identity) {
    if (!v2::IsBlank(*text)) r[std::string(key)] = *text;
  }
  if (!w.SourceNodeAncestors.empty()) r["sourceNodeAncestors"] = w.SourceNodeAncestors;
  return r;
}

// What went wrong with one object (or the job as a whole) while the rest was generated.
struct Problem {
  std::optional<int> image;
  std::string message;
};

// Feeds past what the machine moves at are held to its limits, as the page holds them; each
// feed held is a problem of the job (or of the object whose own setting it was).
std::vector<Problem> HoldJobFeeds(JobRequest& job, double maxFeed) {
  std::vector<Problem> held;
  const auto hold = [&](v2::IntSettingsMap& ints, const char* key, FeedKind kind, const char* what,
                        std::optional<int> image, std::string_view unsetUses = {}) {
    const auto it = ints.find(key);
    if (it == ints.end()) return;
    if (std::optional<std::string> text = HoldFeed(it->second, kind, what, maxFeed, unsetUses)) {
      held.push_back({image, *text});
    }
  };
  hold(job.ints, "rapidFeedRate", FeedKind::kTravel, "travel feed", std::nullopt);
  hold(job.ints, "cutFeedRate", FeedKind::kEngrave, "cut feed", std::nullopt);
  hold(job.ints, "vectorFillEdgeFeedRate", FeedKind::kEngrave, "edge feed", std::nullopt, "the cut feed");
  // The framing feed is the cut feed's copy: it follows it without a problem of its own.
  if (const auto cut = job.ints.find("cutFeedRate"); cut != job.ints.end() && job.ints.contains("framingFeedRate")) {
    job.ints["framingFeedRate"] = cut->second;
  }
  for (JobObject& o : job.objects) {
    hold(o.int_overrides, "cutFeedRate", FeedKind::kEngrave, "cut feed", o.index);
    hold(o.int_overrides, "vectorFillEdgeFeedRate", FeedKind::kEngrave, "edge feed", o.index, "the cut feed");
  }
  return held;
}

// A problem's text, naming its object as the user knows it.
std::string ProblemText(const JobRequest& job, const Problem& p) {
  if (!p.image) return p.message;
  std::string_view name;
  for (const JobObject& o : job.objects) {
    if (o.index == *p.image) name = o.source_image_name;
  }
  return fmt::format("{}: {}", v2::objectLabel(*p.image, name), p.message);
}

Json ProblemsJson(const JobRequest& job, const std::vector<Problem>& problems) {
  Json list = Json::array();
  for (const Problem& p : problems) {
    Json j = Json::object();
    if (p.image) j["imageIndex"] = *p.image;
    j["message"] = ProblemText(job, p);
    list.push_back(std::move(j));
  }
  return list;
}

// The job's dialect: its own when it names marlin, generic or smoothie (which also becomes
// the link's override); otherwise the override is cleared first, so that only the dialect the
// controller reported can replace an empty or "grbl" request, never an override an earlier
// job left behind.
void AlignDialect(serial::Manager& link, v2::StringSettingsMap& strings) {
  const auto it = strings.find("controllerDialect");
  const std::string requested = it != strings.end() ? it->second : std::string();
  const std::string lower = Lower(requested);
  if (lower == "marlin" || lower == "generic" || lower == "smoothie") {
    link.SetControllerDialect(requested);
    return;
  }
  link.SetControllerDialect("");
  if (lower.empty() || lower == "grbl") {
    const std::string reported = Lower(link.GetControllerDialect());
    if (reported == "marlin" || reported == "smoothie") strings["controllerDialect"] = reported;
  }
}

std::string TextSetting(const v2::StringSettingsMap& m, std::string_view key) {
  const auto it = m.find(key);
  return it != m.end() ? it->second : std::string();
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The bitmap of a picture object, or why there is none. The upload is kept in the run folder;
// a failure to keep it is a problem, not a reason to drop the object. `exact_upload` is set to
// the kept upload's path when that file is already a PNG of exactly the bitmap.
Result<std::shared_ptr<const image::Bitmap>> LoadPicture(const JobObject& o, const std::string& dir,
                                                         std::vector<Problem>& problems,
                                                         std::string& exact_upload) {
  std::string_view text = v2::TrimSpaceView(*o.image_base64);
  if (text.empty()) return platform::MakeError("the object has no SVG markup or picture data");
  std::string_view label;
  if (const auto comma = text.find(','); comma != std::string_view::npos) {
    label = text.substr(0, comma);
    text.remove_prefix(comma + 1);
  }
  auto bytes = platform::Base64Decode(text);
  if (!bytes) return bytes.error().Wrap("the picture data is not valid base64");
  const std::string upload = platform::JoinPath(dir, fmt::format("image_{}.png", o.index));
  const Status kept = platform::WriteFileUnsynced(upload, *bytes);
  if (!kept) {
    problems.push_back({o.index, "the picture could not be kept in the run folder: " + kept.error().message()});
  }
  // Bytes of no picture format would reach the last decoder tried and fail with its words;
  // say what they are instead.
  const std::string sniffed = platform::SniffContentType(*bytes);
  if (sniffed != "image/png" && sniffed != "image/jpeg" && sniffed != "image/webp" && sniffed != "image/bmp") {
    const std::string_view what = sniffed.rfind("text/", 0) == 0 ? "text" : "data of another kind";
    return platform::MakeError(fmt::format("the picture cannot be decoded: its data{} is {}, not a PNG, JPEG, WebP or BMP picture",
                                           label.empty() ? "" : " (" + platform::SanitizeUtf8(label) + ")", what));
  }
  auto bitmap = image::LoadFromBytes(Bytes(*bytes));
  if (!bitmap) return bitmap.error().Wrap("the picture cannot be decoded");
  if (kept && image::IsExactPngOf(Bytes(*bytes), *bitmap)) exact_upload = upload;
  return std::make_shared<const image::Bitmap>(std::move(bitmap).value());
}

// The loaded picture kept in the run folder as processed_N.png; why not, when it could not be.
// An upload that is already a PNG of exactly that picture is copied (encoding a photograph
// again costs a few tenths of a second).
std::optional<Problem> KeepLoadedPicture(int index, const std::string& dir, const image::Bitmap& bitmap,
                                         const std::string& exact_upload) {
  const std::string processed = platform::JoinPath(dir, fmt::format("processed_{}.png", index));
  if (!exact_upload.empty() && platform::CopyFileUnsynced(exact_upload, processed)) return std::nullopt;
  auto png = image::EncodePng(bitmap);
  Status kept = png ? platform::WriteFileUnsynced(processed, *png) : Status(png.error());
  if (kept) return std::nullopt;
  return Problem{index, "the loaded picture could not be kept in the run folder: " + kept.error().message()};
}

// One object of the request as loaded: its engine input when it has one, the problems met on
// the way, and the decoded picture still to be kept in the run folder.
struct LoadedObject {
  std::optional<v2::ImageInput> input;
  std::vector<Problem> problems;
  std::shared_ptr<const image::Bitmap> to_keep;
  std::string exact_upload;  // the kept upload, when it is already to_keep's PNG
};

LoadedObject LoadObject(const JobObject& o, const std::string& dir) {
  LoadedObject l;
  if (!o.svg.empty()) {
    const std::string path = platform::JoinPath(dir, fmt::format("image_{}.svg", o.index));
    if (Status s = platform::WriteFileUnsynced(path, o.svg); !s) {
      platform::Logf(platform::kTagGCode, "warning: failed to persist svg source {}: {}", path,
                     s.error().message());
      l.problems.push_back({o.index, "the SVG source could not be kept in the run folder: " + s.error().message()});
    }
    l.input = MakeEngineInput(o, nullptr);
    return l;
  }
  if (!o.image_base64) {
    l.problems.push_back({o.index, "the object has no SVG markup or picture data"});
    return l;
  }
  auto bitmap = LoadPicture(o, dir, l.problems, l.exact_upload);
  if (!bitmap) {
    l.problems.push_back({o.index, bitmap.error().message()});
    return l;
  }
  l.to_keep = *bitmap;
  l.input = MakeEngineInput(o, std::move(bitmap).value());
  return l;
}

// What the job gave once its program is kept: the parts of the answer, and the problems met
// after the objects were loaded.
struct Produced {
  std::vector<Problem> problems;
  v2::VisualisationResult vis;
  std::string preview_error;
  Json individual_svgs = nullptr;
  double estimated_seconds = 0;
  Json reports = Json::array();
};

}  // namespace

std::string GetGCodeDebugDir() {
  return platform::JoinPath(platform::TempDir(),
                            fmt::format("quorvel-gcode-debug-{}", static_cast<long>(::geteuid())));
}

Status EnsureGCodeDebugDir() { return platform::EnsurePrivateUserDir(GetGCodeDebugDir()); }

void EnsureGCodeDebugDirAtStartup() {
  if (!files::EnvIsOne("QUORVEL_SAVE_GCODE")) return;
  if (Status s = EnsureGCodeDebugDir(); !s) {
    platform::Printf("Warning: Failed to create gcode debug directory: {}", s.error().message());
  } else {
    platform::Printf("G-code debug output enabled: {}", GetGCodeDebugDir());
  }
}

void SaveDebugGCode(std::string_view gcode, std::string_view label) {
  if (!files::EnvIsOne("QUORVEL_SAVE_GCODE")) return;
  if (Status s = EnsureGCodeDebugDir(); !s) {
    platform::Printf("[DEBUG GCODE] Failed to create directory: {}", s.error().message());
    return;
  }
  const std::string name = fmt::format("{}_{}.gcode", platform::RunStamp(platform::Now()), label);
  const std::string path = platform::JoinPath(GetGCodeDebugDir(), name);
  if (Status s = platform::WriteFileAtomic(path, gcode, 0644); !s) {
    platform::Printf("[DEBUG GCODE] Failed to save {}: {}", name, s.error().message());
  } else {
    platform::Printf("[DEBUG GCODE] Saved: {}", path);
  }
}

Result<std::string> RunFoldersParent() {
  auto docs = platform::DocumentsDir();
  if (!docs) return docs.error();
  return platform::JoinPath(platform::JoinPath(*docs, "VezidUvurodo"), "output");
}

Result<std::string> MakeRunFolder(const std::string& parent, const std::string& stamp) {
  if (Status s = platform::MakeDirs(parent, 0755); !s) return s.error();
  constexpr int kMaxRunsPerSecond = 1000;
  for (int n = 1; n <= kMaxRunsPerSecond; ++n) {
    const std::string path =
        platform::JoinPath(parent, n == 1 ? stamp : fmt::format("{}-{}", stamp, n));
    if (::mkdir(path.c_str(), 0755) == 0) return path;
    if (errno != EEXIST) {
      return platform::MakeError(fmt::format("mkdir {}: {}", path, platform::ErrnoText(errno)));
    }
  }
  return platform::MakeError(fmt::format("mkdir {}: more than {} runs in one second", parent,
                                         kMaxRunsPerSecond));
}

std::optional<machineprofiles::MachineProfile> ResolveEstimateMachineProfile() {
  auto lookup = machineprofiles::MachineProfileStore().GetProfile("");
  if (!lookup) {
    platform::Logf(platform::kTagEstimator, "warning: failed to resolve active machine profile: {}",
                   lookup.error().message());
    return std::nullopt;
  }
  if (!lookup->found) return std::nullopt;
  return lookup->profile;
}

estimator::v2::EstimateResult EstimateProgram(const v2::Program& program,
                                              std::string_view emitted_gcode) {
  const auto profile = ResolveEstimateMachineProfile();
  return estimator::v2::EstimateEmittedProgram(profile ? &*profile : nullptr, program,
                                               emitted_gcode);
}

namespace {

// Plans, builds and emits the job, keeps its programs in the run folder, previews and
// estimates it, and keeps the program in the App. The answer when the job ends here (an
// error or a blocked result); none when `out` holds the rest of the answer.
std::optional<Result<Json>> ProduceProgram(App& app, const JobContext& context, const JobRequest& job,
                                           const machineprofiles::MachineProfile* profile,
                                           const std::string& dir,
                                           std::vector<v2::ImageInput>& inputs, Produced& out) {
  const auto in_dir = [&](const std::string& name) { return platform::JoinPath(dir, name); };
  v2::PlanOutcome plan = v2::BuildPlanWithOptions(inputs, job.ints, job.strings, job.strict);
  // The plan holds the decoded pictures from here on; only it needs them.
  for (v2::ImageInput& in : inputs) in.Image.reset();
  if (plan.StrictError) {
    Json blocks = Json::array();
    for (const auto& v : plan.StrictError->Violations) blocks.push_back(Report(v));
    Json r = Json::object();
    r["success"] = false;
    r["strictVectorModeBlocked"] = true;
    r["modeCompatibilityBlocks"] = std::move(blocks);
    r["modeCompatibilityWarnings"] = Json::array();
    r["message"] = kBlockedMessage;
    return r;
  }
  if (!plan.ok()) return plan.Error->Wrap("failed to build v2 plan");
  const bool individual = files::EnvIsOne("QUORVEL_INDIVIDUAL_PREVIEWS");
  // The laser must never be sent past the bed: the job fails, naming the object.
  v2::JobOptions options{.Passes = static_cast<int>(v2::intSetting(job.ints, "passes")),
                         .ObjectLists = individual};
  if (profile && profile->workArea.widthMM > 0 && profile->workArea.heightMM > 0) {
    options.WorkAreaWidthMM = profile->workArea.widthMM;
    options.WorkAreaHeightMM = profile->workArea.heightMM;
  }
  auto runner = v2::JobRunner::Build(plan.Plan, inputs, options);
  if (!runner) return runner.error();
  // The program is made: the decoded pictures (tens of megabytes for a photograph) go.
  for (v2::PlannedImage& img : plan.Plan.Images) img.Image.reset();
  const v2::Program* const program = &runner->program();
  // A job whose list is left unmade is timed from the parts emission reads.
  const bool streamed = runner->ListLeftUnmade();
  const std::optional<machineprofiles::MachineProfile> estimate_profile =
      streamed ? ResolveEstimateMachineProfile() : std::nullopt;
  std::optional<estimator::v2::EmittedProgramTimer> timer;
  if (streamed) timer.emplace(estimate_profile ? &*estimate_profile : nullptr, *program);
  // The job's text goes where it is kept as it is written (a large one into a file, off the
  // heap); a streamed job's dwells are counted on the way.
  platform::KeptTextWriter writer = NewProgramWriter();
  const auto keep_text = [&](std::string_view piece) {
    if (timer) timer->AddText(piece);
    return writer.Append(piece);
  };
  auto emitted = runner->Emit([&](std::span<const v2::Segment> part) { if (timer) timer->Add(part); }, keep_text);
  if (!emitted) return emitted.error();
  auto kept_text = writer.Finish();
  if (!kept_text) return kept_text.error().Wrap("failed to keep the program");
  const auto kept = std::make_shared<const platform::KeptText>(std::move(kept_text).value());
  const std::string_view combined = kept->view();

  // The emitted texts are read-only from here on: the preview, the files and the estimate are
  // made at the same time.
  std::string quality = TextSetting(job.strings, "previewQuality");
  if (quality.empty()) quality = "medium";
  std::optional<Result<v2::VisualisationResult>> preview;
  const auto draw = [&] {
    preview = context.render_preview(*kept, quality,
                                     TextSetting(program->StringSettings, "controllerDialect"),
                                     gcode::FullPowerS(program->LaserSettings));
  };
  std::vector<Problem> object_problems;
  for (const v2::ObjectNote& note : program->Notes) object_problems.push_back({note.SourceIndex, note.Text});
  Status combined_kept;
  // A one-object job's own program is the whole job's (the same bytes): its file is copied
  // from combined.gcode once that is kept instead of written a second time.
  const bool copy_combined = std::any_of(emitted->Images.begin(), emitted->Images.end(),
                                         [](const v2::EmittedImage& e) { return e.IsCombined; });
  const auto keep_objects = [&] {
    std::map<int, const v2::ProgramImage*> by_source;
    for (const v2::ProgramImage& img : program->Images) by_source[img.SourceIndex] = &img;
    for (const v2::EmittedImage& e : emitted->Images) {
      const std::string gcode_path = in_dir(fmt::format("image_{}.gcode", e.SourceIndex));
      if (Status s = !e.IsCombined  ? platform::WriteFileUnsynced(gcode_path, e.GCode)
                     : combined_kept ? platform::CopyFileAtomic(in_dir("combined.gcode"), gcode_path)
                                     : kept->WriteToFile(gcode_path);
          !s) {
        object_problems.push_back({e.SourceIndex, "its program could not be kept in the run folder: " + s.error().message()});
        continue;
      }
      if (!individual) continue;
      const std::string path = in_dir(fmt::format("image_{}_visualisation.svg", e.SourceIndex));
      const auto found = by_source.find(e.SourceIndex);
      static const std::vector<v2::Segment> kNone;
      const auto& segments = found != by_source.end() ? runner->ObjectSegments(*found->second) : kNone;
      auto text = WriteObjectPreview(segments, path);
      if (!text) {
        platform::Printf("Error generating SVG visualisation: {}", text.error().message());
        object_problems.push_back({e.SourceIndex, "its preview could not be drawn: " + text.error().message()});
        continue;
      }
      if (out.individual_svgs.is_null()) out.individual_svgs = Json::array();
      out.individual_svgs.push_back(std::move(text).value());
    }
  };
  const auto keep_combined = [&] {
    combined_kept = kept->WriteToFile(in_dir("combined.gcode"));
    if (combined_kept) SaveDebugGCode(combined, "combined");
    out.estimated_seconds = timer ? timer->Finish().seconds : EstimateProgram(*program, combined).seconds;
  };
  if (copy_combined) {
    platform::RunBoth(draw, [&] {
      keep_combined();
      keep_objects();
    });
  } else {
    platform::RunBoth(draw, [&] { platform::RunBoth(keep_objects, keep_combined); });
  }
  out.problems = std::move(object_problems);
  if (!combined_kept) return combined_kept.error();

  if (*preview) {
    out.vis = std::move(*preview).value();
    if (Status s = platform::WriteFileUnsynced(in_dir("combined_visualisation.svg"), out.vis.SVG); !s) {
      out.problems.push_back({std::nullopt, "the preview could not be kept in the run folder: " + s.error().message()});
    }
  } else {
    out.preview_error = preview->error().message();
    platform::Printf("Error generating visualisation: {}", out.preview_error);
    out.problems.push_back({std::nullopt, "the preview could not be drawn: " + out.preview_error});
  }
  // The kept preview always belongs to the kept program: empty when this one has none.
  app.SetLastOutput(kept, out.vis.SVG);
  for (const auto& w : plan.Plan.Warnings) out.reports.push_back(Report(w));
  return std::nullopt;
}

}  // namespace

namespace {

// A job makes and frees blocks of up to a few megabytes many times on several threads (a
// part's segments and text, a band of a picture). Past malloc's mmap threshold each is a fresh
// mapping whose every page faults, dear on virtual machines; below it the heaps reuse them.
// glibc raises that threshold only once it has freed such a mapping, so a job's faults hung on
// what happened to be freed first (for the photograph at 4 to 8 threads, 20 000 to 50 000 more
// when no block of 9 MB had been). Set once, the same for every job: blocks under 10 MB come
// from the heaps, which keep up to 20 MB free before giving memory back (what a 9 MB block's
// release had made of them); each job first gives back what they keep.
void KeepJobBlocksInTheHeaps() {
  static const bool set = [] {
    ::mallopt(M_MMAP_THRESHOLD, 10 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 20 << 20);
    return true;
  }();
  (void)set;
}

Result<Json> GenerateJob(App& app, const JobContext& context, const Json& request) {
  KeepJobBlocksInTheHeaps();
  // The worker threads' heaps keep much of what an earlier job freed (tens of megabytes after
  // a photograph), which this job's peak would carry: given back first.
  ::malloc_trim(0);
  serial::Manager& link = context.link;
  auto read = ReadJobRequest(request);
  if (!read) return read.error();
  JobRequest job = std::move(read).value();
  if (Status settled = SettlePassesAndAir(job.ints); !settled) return settled.error();
  // A job too large for memory is refused before anything of it is loaded or made.
  if (Status fits = CheckJobMemory(job, context.memory_limit_bytes); !fits) return fits.error();
  const std::string requested_dialect = TextSetting(job.strings, "controllerDialect");

  AlignDialect(link, job.strings);
  // Power maps onto the machine's real S range, chosen here once for the whole job; an S
  // maximum that an older page's request still carries is replaced.
  const std::optional<machineprofiles::MachineProfile> profile = context.active_profile();
  std::vector<Problem> held_feeds = HoldJobFeeds(job, MachineMaxFeed(link, profile ? &*profile : nullptr));
  auto power = ChoosePowerRange(v2::resolveDialect(job.strings), ReportedControllerMaxS(link),
                                profile ? &*profile : nullptr);
  if (!power) return power.error();
  const std::int64_t max_s = power->maxS;
  job.ints[std::string(gcode::kFullPowerSSetting)] = max_s;

  const auto int_or_0 = [&](std::string_view k) { return v2::intSetting(job.ints, k); };
  platform::Logf(platform::kTagGCode,
                 "Power settings: laserPower={} useDynamicPower={} minLaserPower={} "
                 "maxLaserPower={} controllerMaxS={} dialect={} processingType={}",
                 int_or_0("laserPower"), int_or_0("useDynamicPower"), int_or_0("minLaserPower"),
                 int_or_0("maxLaserPower"), max_s, requested_dialect,
                 TextSetting(job.strings, "imageProcessingType"));

  JobRun run;
  run.timestamp = platform::RunStamp(platform::Now());
  app.SetLastRun(run);
  auto parent = RunFoldersParent();
  if (!parent) return parent.error().Wrap("failed to get user home directory");
  auto folder = MakeRunFolder(*parent, run.timestamp);
  if (!folder) return folder.error().Wrap("failed to create output directory");
  const std::string dir = *folder;
  run.output_dir = dir;
  app.SetLastRun(run);

  // The objects load at the same time. Keeping the decoded pictures (an encode each) is
  // needed by nothing else, so it runs beside the whole build of the program.
  std::vector<LoadedObject> loaded(job.objects.size());
  // Once decoded, an upload's text (as large as the picture's file, and more) is needed by
  // nothing else: it goes before the build.
  platform::ParallelFor(job.objects.size(), [&](std::size_t i) {
    loaded[i] = LoadObject(job.objects[i], dir);
    if (job.objects[i].image_base64) std::string().swap(*job.objects[i].image_base64);
  });
  std::vector<v2::ImageInput> inputs;
  bool any_to_keep = false;
  for (LoadedObject& l : loaded) {
    if (l.input) inputs.push_back(std::move(*l.input));
    any_to_keep |= l.to_keep != nullptr;
  }
  if (inputs.empty()) {
    std::string msg = "no valid images to process";
    for (const LoadedObject& l : loaded) {
      for (const Problem& p : l.problems) msg += "; " + ProblemText(job, p);
    }
    return platform::MakeError(msg);
  }

  std::vector<std::optional<Problem>> keep_problems(loaded.size());
  // Beside the build, whose longest stretch (preparing a raster) runs on one thread, one
  // thread encodes the pictures in time: helpers would only add the cost of sharing the work.
  const auto keep_pictures = [&] {
    const platform::OneThreadScope one;
    platform::ParallelFor(loaded.size(), [&](std::size_t i) {
      if (loaded[i].to_keep) {
        keep_problems[i] =
            KeepLoadedPicture(job.objects[i].index, dir, *loaded[i].to_keep, loaded[i].exact_upload);
        loaded[i].to_keep.reset();
      }
    });
  };
  Produced produced;
  std::optional<Result<Json>> early;
  const auto produce = [&] {
    early = ProduceProgram(app, context, job, profile ? &*profile : nullptr, dir, inputs, produced);
  };
  if (any_to_keep) {
    platform::RunBoth(produce, keep_pictures);
  } else {
    produce();
  }
  if (early) return std::move(*early);

  // Problems: the feeds held, then in the order the objects were met, then those of the program.
  std::vector<Problem> problems = std::move(held_feeds);
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    problems.insert(problems.end(), loaded[i].problems.begin(), loaded[i].problems.end());
    if (keep_problems[i]) problems.push_back(std::move(*keep_problems[i]));
  }
  problems.insert(problems.end(), produced.problems.begin(), produced.problems.end());

  std::string message;
  if (problems.empty()) {
    message = "Generated G-code successfully. Output saved to " + dir;
  } else {
    const Problem& first = problems.front();
    message = fmt::format("Generated G-code with {} problem(s): {}. Output saved to {}", problems.size(),
                          ProblemText(job, first), dir);
  }
  const v2::VisualisationResult& vis = produced.vis;
  Json r = Json::object();
  r["success"] = true;
  r["timestamp"] = run.timestamp;
  r["svgVisualisation"] = vis.SVG;
  r["exactSvgVisualisation"] = vis.SVG;
  r["presentationSvgVisualisation"] = "";
  r["pngPreview"] = vis.PNGBase64;
  r["pathCount"] = vis.PathCount;
  r["individualSvgs"] = std::move(produced.individual_svgs);
  r["individualPreviews"] = Json::array();
  r["modeCompatibilityWarnings"] = std::move(produced.reports);
  r["previewDiagnostics"] = Json{{"travelSegmentCount", 0}, {"travelDistanceMM", 0},
                                 {"fillStrategy", ""},      {"edgeEnabled", false},
                                 {"edgePassCount", 0},      {"edgeSegmentCount", 0}};
  r["estimatedTime"] = produced.estimated_seconds;
  r["message"] = std::move(message);
  r["problems"] = ProblemsJson(job, problems);
  r["previewError"] = produced.preview_error;
  r["powerRange"] = ToJson(*power);
  return r;
}

}  // namespace

Result<Json> GenerateGCode(App& app, const JobContext& context, const Json& request) {
  return app.ForgetOnFailure(GenerateJob(app, context, request));
}

void RegisterJobOperations(App& app, platform::OperationTable& ops) {
  ops.Add("GenerateGCode",
          [&app](Json request) {
    return GenerateGCode(app, JobContext{serial::GetManager()}, request);
  });
}

}  // namespace quorvel::app
