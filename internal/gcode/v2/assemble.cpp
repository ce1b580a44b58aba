#include "internal/gcode/v2/assemble.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "internal/gcode/power.h"
#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/modes.h"
#include "internal/gcode/v2/outline.h"
#include "internal/gcode/v2/parse.h"
#include "internal/gcode/v2/text.h"
#include "internal/platform/parallel.h"

namespace quorvel::gcode::v2 {

namespace {

constexpr std::int64_t kDefaultRapid = 12000;

std::string_view Get(const StringSettingsMap& m, std::string_view key) {
  const auto it = m.find(key);
  return it == m.end() ? std::string_view() : std::string_view(it->second);
}

std::int64_t RapidOf(const IntSettingsMap& ints, std::int64_t fallback) {
  const std::int64_t r = intSetting(ints, "rapidFeedRate");
  return r < 1 ? fallback : r;
}

// Modes whose optimiser fits arcs when asked (the outline optimiser; hatch rows never).
bool ModeFitsArcs(std::string_view mode) {
  return mode == kModeVectorOutlineTrue || mode == kModeVectorOutlineLegacy;
}

// One recorded object with its segments before arc fitting, which the combined list is built
// from when it is optimised again.
struct Built {
  ProgramImage image;
  std::vector<Segment> unfitted;  // left empty when no arcs are fitted: then it equals Segments
  bool arcs = false;
  bool fromText = false;   // built by the raster engine: its list is parsed from RawGCode
  std::int64_t rapid = 0;  // the object's rapid feed

  const std::vector<Segment>& Unfitted() const { return arcs ? unfitted : image.Segments; }

  // Records the optimised list; only a list that is arc-fitted keeps its unfitted copy.
  template <typename FitArcs>
  void SetSegments(std::vector<Segment> optimised, const FitArcs& fitArcs) {
    if (arcs) {
      unfitted = std::move(optimised);
      image.Segments = fitArcs(unfitted);
    } else {
      image.Segments = std::move(optimised);
    }
  }
};

// An object on its way through assembly: a bitmap object waits here for its raster-engine text.
struct Pending {
  const PlannedImage* obj = nullptr;
  Built built;
  std::shared_ptr<const image::Bitmap> bitmap;
  IntSettingsMap ints;
  StringSettingsMap strings;
  std::optional<platform::Result<std::string>> text;
};

// Text without its surrounding white space plus one final newline, reusing the buffer.
// Parts of the joined text compared with the object's text: its segments are held a part at
// a time.
constexpr std::size_t kMatchPartBytes = 1u << 19;

// Whether a text made a part at a time holds white space only (it stops at the first part
// that holds more).
bool BlankParts(const TextParts& parts) {
  std::string part;
  for (std::size_t k = 0; k < parts.Count; ++k) {
    part.clear();
    parts.Append(k, part, static_cast<std::size_t>(-1));
    if (!TrimSpaceView(part).empty()) return false;
  }
  return true;
}

std::string TrimmedWithNewline(std::string text) {
  const std::string_view trimmed = TrimSpaceView(text);
  const std::size_t head = static_cast<std::size_t>(trimmed.data() - text.data());
  const std::size_t size = trimmed.size();
  text.erase(head + size);
  text.erase(0, head);
  text += '\n';
  return text;
}

// Pixels of an SVG object drawn through the raster engine: its placed size at the job's
// resolution ("dpi", 254 by default), within the bitmap limits (a larger object is drawn
// coarser rather than refused).
std::pair<int, int> RasterPixelsFor(const IntSettingsMap& ints, double widthMM, double heightMM) {
  const std::int64_t set = intSetting(ints, "dpi");
  const double dpi = set >= 1 && set <= 100000 ? static_cast<double>(set) : 254.0;
  double w = std::ceil(widthMM / 25.4 * dpi), h = std::ceil(heightMM / 25.4 * dpi);
  if (!(w >= 1) || !(h >= 1)) return {0, 0};  // no usable size: one pixel per view-box unit
  constexpr double kMaxSide = 20000, kMaxPixels = 25e6;
  const double k = std::min({1.0, kMaxSide / w, kMaxSide / h, std::sqrt(kMaxPixels / (w * h))});
  w = std::max(1.0, std::floor(w * k));
  h = std::max(1.0, std::floor(h * k));
  return {static_cast<int>(w), static_cast<int>(h)};
}

// The burns of an engine-built object as raster-engine text, for its frame.
std::string BurnsAsText(const std::vector<Segment>& segs) {
  std::string out;
  for (const Segment& s : segs) {
    if (!IsBurning(s) || IsZeroLength(s)) continue;
    out += fmt::format("G1 X{:.3f} Y{:.3f}\nM3 S10000\nG1 X{:.3f} Y{:.3f}\nM5\n", s.StartX,
                       s.StartY, s.EndX, s.EndY);
  }
  return out;
}

bool AtOrigin(const Segment& s) {
  return std::abs(s.StartX) <= kPointEpsilon && std::abs(s.StartY) <= kPointEpsilon;
}

std::vector<Segment> Join(const std::vector<const std::vector<Segment>*>& lists,
                          std::int64_t rapidFeed) {
  // Sized once: a job of many objects would otherwise copy the joined list as it doubles.
  std::size_t total = 0;
  for (const std::vector<Segment>* list : lists) total += list->size() + 1;
  std::vector<Segment> out;
  out.reserve(total);
  double cx = 0, cy = 0;
  for (const std::vector<Segment>* list : lists) {
    std::size_t first = 0;
    if (!list->empty() && list->front().Kind == kTravelWord && AtOrigin(list->front())) first = 1;
    if (first >= list->size()) continue;
    const Segment& head = (*list)[first];
    if (std::abs(head.StartX - cx) > kPointEpsilon || std::abs(head.StartY - cy) > kPointEpsilon) {
      out.push_back(MakeTravel(cx, cy, head.StartX, head.StartY, rapidFeed));
    }
    out.insert(out.end(), list->begin() + static_cast<std::ptrdiff_t>(first), list->end());
    cx = out.back().EndX;
    cy = out.back().EndY;
  }
  return out;
}

}  // namespace

IntSettingsMap sanitizeLaserSettingsForProgramMode(const IntSettingsMap& settings,
                                                   std::string_view mode) {
  IntSettingsMap out = settings;
  if (IsTrueVectorMode(mode)) {
    const std::int64_t power = PowerPercent(intSetting(settings, "laserPower")).percent();
    out["useDynamicPower"] = 0;
    out["minLaserPower"] = power;
    out["maxLaserPower"] = power;
  }
  return out;
}

bool shouldEnableArcFitting(const IntSettingsMap& intSettings,
                            const StringSettingsMap& stringSettings) {
  if (intSetting(intSettings, "arcFittingEnabled") != 1) return false;
  const Dialect d = resolveDialect(stringSettings);
  return d != controller::v2::profile::kDialectMarlin &&
         d != controller::v2::profile::kDialectGeneric;
}

std::vector<Segment> trimInitialOriginTravel(const std::vector<Segment>& segments) {
  if (!segments.empty() && segments.front().Kind == kTravelWord && AtOrigin(segments.front())) {
    return std::vector<Segment>(segments.begin() + 1, segments.end());
  }
  return segments;
}

std::vector<Segment> combineImageSegments(const std::vector<ProgramImage>& images,
                                          std::int64_t rapidFeed) {
  std::vector<const std::vector<Segment>*> lists;
  lists.reserve(images.size());
  for (const ProgramImage& img : images) lists.push_back(&img.Segments);
  return Join(lists, rapidFeed);
}

platform::Result<Program> BuildProgram(const Plan& plan, const EngineHooks& hooks) {
  auto built = BuildProgram(plan, hooks, BuildOptions{});
  if (!built.ok()) return built.error();
  return std::move(built->program);
}

platform::Result<BuiltProgram> BuildProgram(const Plan& plan, const EngineHooks& hooks,
                                       const BuildOptions& options) {
  if (plan.Images.empty()) return platform::MakeError("plan has no images");
  const ProcessingMode jobMode = normalizeProcessingMode(
      Get(plan.StringSettings, "imageProcessingType"), Get(plan.StringSettings, "rasterMode"));
  const IntSettingsMap jobInts = sanitizeLaserSettingsForProgramMode(plan.LaserSettings, jobMode);
  const std::int64_t jobRapid = RapidOf(jobInts, kDefaultRapid);

  const auto optimize = [&](std::vector<Segment> segs, std::string_view mode, std::int64_t rapid,
                            bool arcs) {
    return hooks.optimizeSegmentsByMode
               ? hooks.optimizeSegmentsByMode(std::move(segs), mode, rapid, arcs)
               : segs;
  };
  const auto fitArcs = [&](const std::vector<Segment>& segs) {
    return hooks.fitArcRuns ? hooks.fitArcRuns(segs) : segs;
  };

  // First the objects in order: settings, true-vector segments and SVG rasterising, which stay
  // on this thread. Raster-engine texts are then made for all bitmap objects at once, and the
  // first failure in object order wins, as if the objects had been built one by one.
  std::vector<Pending> pending;
  pending.reserve(plan.Images.size());
  std::optional<platform::Error> stop;  // the failure that ends the object list
  std::vector<ObjectNote> notes;
  for (const PlannedImage& obj : plan.Images) {
    const ProcessingMode mode =
        obj.EffectiveProcessingMode.empty() ? jobMode : obj.EffectiveProcessingMode;
    IntSettingsMap ints = obj.LaserSettings.empty()
                              ? sanitizeLaserSettingsForProgramMode(plan.LaserSettings, mode)
                              : obj.LaserSettings;
    ints = sanitizeLaserSettingsForProgramMode(ints, mode);
    StringSettingsMap strings =
        obj.LaserStringSettings.empty() ? plan.StringSettings : obj.LaserStringSettings;
    strings["imageProcessingType"] = mode;
    strings = normalizeStringSettings(strings);
    const bool arcs = shouldEnableArcFitting(ints, strings);

    const std::string label = objectLabel(obj.Index, obj.SourceImageName);
    Pending p;
    p.obj = &obj;
    Built& b = p.built;
    b.rapid = RapidOf(ints, jobRapid);
    b.image.SourceIndex = obj.Index;
    b.image.RequestedMode = obj.RequestedProcessingMode;
    b.image.EffectiveMode = mode;
    b.image.SourceImageID = obj.SourceImageID;
    b.image.SourceImageName = obj.SourceImageName;
    b.image.SourceChannel = obj.SourceChannel;
    b.arcs = arcs && ModeFitsArcs(mode);

    const std::string_view markup = TrimSpaceView(obj.SVGMarkup);
    if (!markup.empty() && IsTrueVectorMode(mode)) {
      std::vector<Segment> segs;
      std::optional<std::string> nothing;  // why the outline found nothing to trace
      // What the canvas draws that the burns do not show, from the builder's own reading.
      std::vector<std::string> drawn;
      const auto outline = [&]() {
        if (!hooks.buildTrueVectorOutlineSegments) return;
        drawn.clear();
        auto r = hooks.buildTrueVectorOutlineSegments(markup, &ints, obj.WidthMM, obj.HeightMM,
                                                      obj.OffsetX, obj.OffsetY, &drawn);
        if (r.ok()) {
          segs = std::move(*r);
        } else if (!IsNothingToOutline(r.error())) {
          stop = r.error().Wrap(fmt::format("{}: vector outline failed", label));
        } else {
          nothing = r.error().message();
        }
      };
      if (mode == kModeVectorFillTrue) {
        if (hooks.buildTrueVectorFillJobWithStringSettings) {
          TrueVectorFillResult fill = hooks.buildTrueVectorFillJobWithStringSettings(
              markup, ints, strings, obj.WidthMM, obj.HeightMM, obj.OffsetX, obj.OffsetY);
          if (fill.Error && !fill.NothingToFill) {
            // A fill that fails (a bound reached, say) is reported, never cut as an outline.
            stop = fill.Error->Wrap(fmt::format("{}: vector fill failed", label));
            break;
          }
          b.image.FillPreviewGroups = std::move(fill.PreviewGroups);
          if (!fill.Error) {
            segs = std::move(fill.Segments);
            drawn = std::move(fill.Notes);
          }
        }
        if (segs.empty()) outline();
      } else {
        outline();
      }
      if (stop) break;
      if (!segs.empty() && intSetting(ints, "framingEnabled") == 1) {
        // Framing draws the frame around what the object would burn, never the burns
        // themselves: the frame program takes the place of the object's own, as for bitmaps.
        if (!hooks.legacyFramingProgram) {
          stop = platform::MakeError(fmt::format("{}: framing is not available", label));
          break;
        }
        b.image.FillPreviewGroups.clear();
        b.fromText = true;
        p.text = platform::Result<std::string>(hooks.legacyFramingProgram(BurnsAsText(segs), ints));
        p.ints = std::move(ints);
        p.strings = std::move(strings);
        pending.push_back(std::move(p));
        continue;
      }
      if (!segs.empty()) {
        for (std::string& note : drawn) notes.push_back({obj.Index, std::move(note)});
        b.SetSegments(optimize(std::move(segs), mode, b.rapid, false), fitArcs);
        pending.push_back(std::move(p));
        continue;
      }
      // Nothing of the design is traced (all of it outside the view box, or no shape that
      // draws): the object burns nothing, as the canvas shows, and is never rasterised instead.
      notes.push_back({obj.Index, fmt::format("nothing of it burns in {}: {}", mode,
                                              nothing.value_or(std::string(kNoVectorGeometry)))});
      continue;
    }

    // Raster engine road.
    p.bitmap = obj.Image;
    if (!p.bitmap && !markup.empty()) {
      if (!hooks.loadSVG) {
        stop = platform::MakeError(fmt::format("{}: svg rasterising is not available", label));
        break;
      }
      const auto [pw, ph] = RasterPixelsFor(ints, obj.WidthMM, obj.HeightMM);
      auto loaded = hooks.loadSVG(markup, pw, ph);
      if (!loaded.ok()) {
        stop = loaded.error().Wrap(fmt::format("{}: svg rasterising failed", label));
        break;
      }
      p.bitmap = std::move(*loaded);
    }
    if (!p.bitmap) continue;
    if (!hooks.legacyConvertToGCode) {
      stop = platform::MakeError(fmt::format("{}: raster engine is not available", label));
      break;
    }
    b.fromText = true;
    p.ints = std::move(ints);
    p.strings = std::move(strings);
    pending.push_back(std::move(p));
  }

  std::vector<Pending*> raster;
  for (Pending& p : pending) {
    if (p.built.fromText && !p.text) raster.push_back(&p);
  }
  platform::ParallelFor(raster.size(), [&](std::size_t i) {
    Pending& p = *raster[i];
    const PlannedImage& obj = *p.obj;
    p.text = hooks.legacyConvertToGCode(*p.bitmap, p.ints, &p.strings, obj.WidthMM, obj.HeightMM,
                                        obj.OffsetX, obj.OffsetY);
    p.bitmap.reset();  // a rasterised SVG is not needed any more
  });

  std::vector<Built> built;
  bool hasTrueVector = false;
  for (Pending& p : pending) {
    if (!p.built.fromText) {
      hasTrueVector = true;
      built.push_back(std::move(p.built));
      continue;
    }
    if (!p.text->ok()) return p.text->error().Wrap(objectLabel(p.obj->Index, p.obj->SourceImageName));
    if (TrimSpaceView(**p.text).empty()) continue;  // nothing to burn
    p.built.image.RawGCode = TrimmedWithNewline(std::move(**p.text));
    built.push_back(std::move(p.built));
  }
  if (stop) return *stop;
  if (built.empty()) {
    if (!notes.empty()) {
      const ObjectNote& last = notes.back();
      std::string_view name;
      for (const PlannedImage& img : plan.Images) {
        if (img.Index == last.SourceIndex) name = img.SourceImageName;
      }
      return platform::MakeError(fmt::format("{}: {}", objectLabel(last.SourceIndex, name), last.Text));
    }
    return platform::MakeError("no valid image programs were produced");
  }

  const ProcessingMode combinedMode =
      built.front().image.EffectiveMode.empty() ? jobMode : built.front().image.EffectiveMode;
  const bool oneMode = std::all_of(built.begin(), built.end(), [&](const Built& b) {
    return (b.image.EffectiveMode.empty() ? jobMode : b.image.EffectiveMode) == combinedMode;
  });
  const IntSettingsMap combinedInts =
      sanitizeLaserSettingsForProgramMode(plan.LaserSettings, combinedMode);
  const std::int64_t combinedRapid = RapidOf(combinedInts, jobRapid);
  StringSettingsMap combinedStrings = plan.StringSettings;
  combinedStrings["imageProcessingType"] = combinedMode;
  combinedStrings = normalizeStringSettings(combinedStrings);
  const bool combinedArcs = shouldEnableArcFitting(combinedInts, combinedStrings);

  // The texts are lent, read-only, to the objects' parses and to the joiner, which run at the
  // same time, and are given back to their objects afterwards: never copied.
  std::vector<std::string> texts;
  std::vector<Built*> owners;
  for (Built& b : built) {
    if (!b.fromText) continue;
    texts.push_back(std::move(b.image.RawGCode));
    owners.push_back(&b);
  }
  const auto parseObjects = [&] {
    platform::ParallelFor(owners.size(), [&](std::size_t i) {
      Built& b = *owners[i];
      b.SetSegments(
          optimize(parseProgramSegments(texts[i]), b.image.EffectiveMode, b.rapid, false), fitArcs);
    });
  };

  Program program;
  std::optional<TextList> list;
  if (hasTrueVector) {
    parseObjects();
    // A list that is optimised again is joined from the unfitted objects and fitted once at
    // the end; otherwise the objects' final (fitted) lists are joined as they are.
    std::vector<const std::vector<Segment>*> lists;
    for (const Built& b : built) lists.push_back(oneMode ? &b.Unfitted() : &b.image.Segments);
    program.Segments = Join(lists, jobRapid);
    if (oneMode) {
      program.Segments =
          optimize(std::move(program.Segments), combinedMode, combinedRapid, combinedArcs);
    }
    if (program.Segments.empty()) return platform::MakeError("combined segments are empty");
  } else {
    bool joinedEmpty = false;
    // The job's list made from the joined text; `raw` keeps it as read when asked.
    const auto combine = [&](std::vector<Segment>* raw) {
      std::string joined =
          hooks.legacyCombineGCode ? hooks.legacyCombineGCode(texts, jobInts) : std::string();
      if (TrimSpaceView(joined).empty()) {
        joinedEmpty = true;
        return;
      }
      program.CombinedGCode = TrimmedWithNewline(std::move(joined));
      std::vector<Segment> read = parseProgramSegments(program.CombinedGCode);
      if (raw) {
        *raw = std::move(read);
      } else {
        program.Segments = oneMode ? optimize(std::move(read), combinedMode, combinedRapid, combinedArcs)
                                   : std::move(read);
      }
    };
    // A job of one object whose text reads as the job's own list is optimised the same way
    // for both: that list is made and kept once, in the program (millions of segments for a
    // photograph).
    Built* const only = built.size() == 1 && owners.size() == 1 ? owners.front() : nullptr;
    const bool mayShare = only && oneMode && !only->arcs && !combinedArcs &&
                          only->rapid == combinedRapid && only->image.EffectiveMode == combinedMode;
    // The raster modes' optimiser only joins neighbours of one kind, so the list can be
    // optimised a part at a time as it is read (SegmentTextReader cuts where the kind changes).
    const bool rasterMode = combinedMode == kModeRasterGrayscale ||
                            combinedMode == kModeRasterThreshold || combinedMode == kModeRasterDither;
    if (mayShare && options.streamRasterList && rasterMode) {
      const auto optimiseTextPart = [opt = hooks.optimizeSegmentsByMode, mode = combinedMode,
                                     rapid = combinedRapid](std::vector<Segment> segs) {
        return opt ? opt(std::move(segs), mode, rapid, false) : segs;
      };
      // The joined text, read a part at a time from the object's text, is never made whole
      // (as long as the object's text for a photograph); when it does not read as the object's
      // list, it is made and both lists are kept as below.
      if (hooks.legacyCombineGCodeParts) {
        const auto joinedParts = [join = hooks.legacyCombineGCodeParts, jobInts](
                                     std::string_view text, std::size_t partBytes) {
          return join(text, jobInts, partBytes);
        };
        const TextParts joined = joinedParts(texts.front(), kMatchPartBytes);
        if (BlankParts(joined)) return platform::MakeError("combined gcode is empty");
        // Both cut at the same lines: each part is compared with its counterpart alone.
        if (auto plan = planIfTextsMatch(texts.front(), joined, kMatchPartBytes)) {
          only->image.SegmentsInProgram = true;
          list = TextList{optimiseTextPart, joinedParts, std::move(plan)};
        }
      }
      if (!list) {
        std::string joined =
            hooks.legacyCombineGCode ? hooks.legacyCombineGCode(texts, jobInts) : std::string();
        if (TrimSpaceView(joined).empty()) return platform::MakeError("combined gcode is empty");
        program.CombinedGCode = TrimmedWithNewline(std::move(joined));
        if (!hooks.legacyCombineGCodeParts && parsedTextsMatch(texts.front(), program.CombinedGCode)) {
          only->image.SegmentsInProgram = true;
          list = TextList{optimiseTextPart, {}, {}};
        } else {
          program.Segments = optimize(parseProgramSegments(program.CombinedGCode), combinedMode,
                                      combinedRapid, combinedArcs);
          parseObjects();
        }
      }
    } else if (mayShare) {
      std::vector<Segment> raw;
      combine(&raw);
      if (joinedEmpty) return platform::MakeError("combined gcode is empty");
      const bool same = parseMatchesSegments(texts.front(), raw);
      program.Segments = optimize(std::move(raw), combinedMode, combinedRapid, combinedArcs);
      if (same) {
        only->image.SegmentsInProgram = true;
      } else {
        parseObjects();
      }
    } else {
      platform::RunBoth(parseObjects, [&] { combine(nullptr); });
    }
    if (joinedEmpty) return platform::MakeError("combined gcode is empty");
  }
  for (std::size_t i = 0; i < owners.size(); ++i) owners[i]->image.RawGCode = std::move(texts[i]);
  program.Images.reserve(built.size());
  for (Built& b : built) program.Images.push_back(std::move(b.image));
  program.Notes = std::move(notes);
  program.LaserSettings = jobInts;
  program.StringSettings = plan.StringSettings;
  return BuiltProgram{std::move(program), std::move(list)};
}

}  // namespace quorvel::gcode::v2
