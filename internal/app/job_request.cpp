/*
 * Turns the page's loosely typed JSON into a JobRequest, and each object of it into an engine
 * input. ReadJobRequest takes the job settings through a table of accepted keys, derives the
 * framing power and feed from them, then reads and checks the objects in list order, stopping at
 * the first error. Keys outside the tables are dropped. MakeEngineInput is a separate, later step
 * that checks nothing itself and relies on the bounds already applied here.
 */
#include "internal/app/job_request.h"

#include <cmath>
#include <initializer_list>

#include <fmt/format.h>

#include "internal/gcode/power.h"
#include "internal/gcode/v2/text.h"
#include "internal/platform/json.h"

namespace quorvel::app {

namespace v2 = gcode::v2;
using platform::Json;

namespace {

// A JSON number truncated toward zero; nothing for another type or a value out of range.
std::optional<std::int64_t> NumberValue(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  // 9.2e18 lies just under 2^63 (about 9.223e18). Casting a double beyond the int64 range is
  // undefined behaviour, so such a value counts as absent instead.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(d));
}

// For settings the page may send either way: true gives 1, 2.7 gives 2, 0.4 gives 0, and a text
// gives nothing.
std::optional<std::int64_t> BoolOrNumber(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return NumberValue(v);
}

// Sizes and offsets keep their fraction, unlike the whole-number settings. A non-finite number
// gives the fallback too, so no NaN gets into the later comparisons.
double NumberOr(const Json& obj, std::string_view key, double fallback) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return fallback;
  const double d = it->get<double>();
  return std::isfinite(d) ? d : fallback;
}

std::string TrimmedText(const Json& obj, std::string_view key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? v2::TrimSpace(it->get_ref<const std::string&>())
                                            : std::string();
}

// How a key's value is taken. kNumber refuses booleans, the other three accept them. kFlag then
// reduces the number to 0 or 1, and kEdgePass stores it under both edge pass keys.
enum class Read { kNumber, kBoolOrNumber, kEdgePass, kFlag };

struct IntKey {
  std::string_view key;
  Read read;
  std::string_view stored_as = {};  // empty: the key itself
};

// The order counts: ReadIntSettings walks the table from the top, and a later entry overwrites
// what an earlier one stored under the same key. framingPower and framingFeedRate are left out on
// purpose of the rule that ReadJobRequest derives them, so a page sending them has no effect.
constexpr IntKey kJobIntKeys[] = {
    {"rapidFeedRate", Read::kNumber},
    {"cutFeedRate", Read::kNumber},
    {"laserPower", Read::kNumber},
    {"lineThreshold", Read::kNumber},
    {"lineSpacing", Read::kNumber},
    {"vectorFillPitchMicrons", Read::kNumber},
    {"vectorFillEdgePass", Read::kEdgePass},
    {"vectorFillEdgePassEnabled", Read::kEdgePass},  // read second, so it wins
    {"vectorFillEdgeFeedRate", Read::kNumber},
    {"vectorFillEdgePower", Read::kNumber},
    {"vectorFillEdgePasses", Read::kNumber},
    {"dpi", Read::kNumber},
    {"useCustomLineSpacing", Read::kBoolOrNumber},
    {"useDynamicPower", Read::kBoolOrNumber},
    {"minLaserPower", Read::kNumber},
    {"maxLaserPower", Read::kNumber},
    {"arcFittingEnabled", Read::kFlag},
    {"framingEnabled", Read::kNumber},
    {"framingOuterOnly", Read::kNumber},
    {"passes", Read::kNumber},
    {"airAssist", Read::kFlag},
};

// What a single object may override; travel feed, passes and air assist, among others, stay
// job-wide. An object's resolution arrives as laserDPI and is stored as dpi, while a member named
// dpi in its overrides is ignored.
constexpr IntKey kObjectIntKeys[] = {
    {"cutFeedRate", Read::kNumber},
    {"laserPower", Read::kNumber},
    {"lineThreshold", Read::kNumber},
    {"lineSpacing", Read::kNumber},
    {"laserDPI", Read::kNumber, "dpi"},
    {"vectorFillPitchMicrons", Read::kNumber},
    {"vectorFillEdgePass", Read::kEdgePass},
    {"vectorFillEdgePassEnabled", Read::kEdgePass},
    {"vectorFillEdgeFeedRate", Read::kNumber},
    {"vectorFillEdgePower", Read::kNumber},
    {"vectorFillEdgePasses", Read::kNumber},
    {"useCustomLineSpacing", Read::kBoolOrNumber},
};

// Loops over the table rather than the JSON, so unknown keys never get into the map and the order
// of the members in the request does not matter.
template <std::size_t N>
v2::IntSettingsMap ReadIntSettings(const Json& obj, const IntKey (&keys)[N]) {
  v2::IntSettingsMap out;
  for (const IntKey& k : keys) {
    const auto it = obj.find(k.key);
    if (it == obj.end()) continue;
    std::optional<std::int64_t> value = k.read == Read::kNumber ? NumberValue(*it) : BoolOrNumber(*it);
    // An unusable value leaves the key out instead of storing 0, so unset stays distinct from
    // zero. It also leaves an earlier entry standing: vectorFillEdgePass 1 beside a
    // vectorFillEdgePassEnabled of "no" stays 1.
    if (!value) continue;
    // The value is already truncated here, so 0.5 has become 0 and gives 0, while 2 gives 1.
    if (k.read == Read::kFlag) value = *value != 0 ? 1 : 0;
    // Both keys are written together so that they cannot disagree. With 3 under the first key and
    // 0 under the enabled key, the second round overwrites both with 0. The number is kept as it
    // is, not reduced to a flag.
    if (k.read == Read::kEdgePass) {
      out["vectorFillEdgePass"] = *value;
      out["vectorFillEdgePassEnabled"] = *value;
    } else {
      out[std::string(k.stored_as.empty() ? k.key : k.stored_as)] = *value;
    }
  }
  return out;
}

v2::StringSettingsMap ReadStringSettings(const Json& obj,
                                         std::initializer_list<std::string_view> keys) {
  v2::StringSettingsMap out;
  for (std::string_view key : keys) {
    const auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) out[std::string(key)] = it->get<std::string>();
  }
  return out;
}

// Largest object size and offset taken, in millimetres: beyond any machine's work area, and
// small enough that coordinates stay short and every later step stays bounded.
constexpr double kMaxObjectMM = 10000;

// Compares magnitudes, so an offset of -10000 passes and -10000.5 fails. The message counts
// objects from 1, hence index + 1.
platform::Status CheckObjectPlace(const JobObject& o) {
  const struct {
    const char* name;
    double value;
  } fields[] = {{"width", o.width_mm}, {"height", o.height_mm},
                {"x offset", o.offset_x_mm}, {"y offset", o.offset_y_mm}};
  for (const auto& f : fields) {
    if (std::fabs(f.value) > kMaxObjectMM) {
      return platform::MakeError(fmt::format(
          "object {}: its {} of {} mm is beyond the largest machine size of {} mm", o.index + 1,
          f.name, f.value, kMaxObjectMM));
    }
  }
  return platform::Status();
}

JobObject ReadObject(const Json& obj, int index) {
  JobObject o;
  o.index = index;
  if (const double w = NumberOr(obj, "widthMM", 0); w > 0) o.width_mm = w;
  if (const double h = NumberOr(obj, "heightMM", 0); h > 0) o.height_mm = h;
  o.offset_x_mm = NumberOr(obj, "offsetXMM", 0);
  o.offset_y_mm = NumberOr(obj, "offsetYMM", 0);
  o.svg = TrimmedText(obj, "svgMarkup");
  // Any string sets the optional, even an empty one, so a member that was sent stays distinct from
  // a missing one.
  if (const auto b = obj.find("imageBase64"); b != obj.end() && b->is_string()) {
    o.image_base64 = b->get<std::string>();
  }
  o.mode_override = TrimmedText(obj, "processingModeOverride");
  if (const auto s = obj.find("processingSettingsOverride");
      s != obj.end() && s->is_object() && !s->empty()) {
    o.int_overrides = ReadIntSettings(*s, kObjectIntKeys);
    o.string_overrides = ReadStringSettings(*s, {"rasterMode", "ditherAlgorithm", "vectorFillStrategy"});
  }
  o.source_image_id = TrimmedText(obj, "sourceImageId");
  o.source_image_name = TrimmedText(obj, "sourceImageName");
  o.source_channel = TrimmedText(obj, "sourceChannel");
  o.source_node_id = TrimmedText(obj, "sourceNodeId");
  o.source_node_svg_id = TrimmedText(obj, "sourceNodeSvgId");
  o.source_node_label = TrimmedText(obj, "sourceNodeLabel");
  o.source_node_type = TrimmedText(obj, "sourceNodeType");
  if (const auto a = obj.find("sourceNodeAncestors"); a != obj.end() && a->is_array()) {
    for (const Json& e : *a) {
      std::string t;
      // Ancestors that are not strings are kept as their JSON text: 3 becomes "3". One that cannot
      // be dumped leaves `t` empty and is dropped below together with the blank ones.
      if (e.is_string()) {
        t = v2::TrimSpace(e.get_ref<const std::string&>());
      } else if (auto text = platform::DumpJson(e); text.ok()) {
        t = v2::TrimSpace(*text);
      }
      if (!t.empty()) o.source_node_ancestors.push_back(std::move(t));
    }
  }
  return o;
}

}  // namespace

platform::Result<JobRequest> ReadJobRequest(const Json& request) {
  const auto images = request.is_object() ? request.find("images") : request.end();
  // The order of the tests matters: `images` may be dereferenced only once the request is known to
  // be an object that has the member.
  if (!request.is_object() || images == request.end() || !images->is_array()) {
    return platform::MakeError("invalid image data format");
  }
  JobRequest job;
  // Settings of another type are no error; the job then goes on with empty maps.
  if (const auto ls = request.find("laserSettings"); ls != request.end() && ls->is_object()) {
    job.ints = ReadIntSettings(*ls, kJobIntKeys);
    job.strings = ReadStringSettings(*ls, {"imageProcessingType", "rasterMode", "ditherAlgorithm",
                                           "vectorFillStrategy", "previewQuality",
                                           "controllerDialect"});
    if (const auto s = ls->find("strictVectorMode"); s != ls->end()) {
      job.strict = BoolOrNumber(*s).value_or(0) != 0;
    }
  }
  // A power below nothing would burn nothing and end in an empty program far down the road:
  // said here, where the setting is.
  const auto checkPower = [](const v2::IntSettingsMap& ints, std::string_view whose) -> platform::Status {
    // Works on the truncated number: -1 fails, while -0.5 has already become 0. A missing power
    // passes.
    if (const auto p = ints.find("laserPower"); p != ints.end() && p->second < 0) {
      return platform::MakeError(gcode::PowerBelowZeroMessage(p->second, whose));
    }
    return platform::Status();
  };
  if (auto st = checkPower(job.ints, ""); !st) return st.error();
  // Copied after the check, so the framing power is never negative. Without a job power or cut
  // feed the framing key stays unset as well.
  if (const auto p = job.ints.find("laserPower"); p != job.ints.end()) job.ints["framingPower"] = p->second;
  if (const auto f = job.ints.find("cutFeedRate"); f != job.ints.end()) job.ints["framingFeedRate"] = f->second;
  for (std::size_t i = 0; i < images->size(); ++i) {
    const Json& entry = (*images)[i];
    // A skipped entry still uses up its number: in a list of a text and an object, the object has
    // index 1 and messages call it object 2.
    if (!entry.is_object()) continue;
    JobObject o = ReadObject(entry, static_cast<int>(i));
    if (auto st = CheckObjectPlace(o); !st) return st.error();
    if (auto st = checkPower(o.int_overrides, fmt::format("object {}: its ", o.index + 1)); !st) return st.error();
    job.objects.push_back(std::move(o));
  }
  return job;
}

// A bitmap takes precedence: when one is given the object's markup is not passed on. A null bitmap
// selects the SVG constructor, whatever the markup holds.
v2::ImageInput MakeEngineInput(const JobObject& o, std::shared_ptr<const image::Bitmap> bitmap) {
  v2::ImageInput in =
      bitmap ? v2::NewImageInputWithModeOverride(o.index, std::move(bitmap), o.mode_override,
                                                 o.width_mm, o.height_mm, o.offset_x_mm, o.offset_y_mm)
             : v2::NewSVGImageInputWithModeOverride(o.index, o.svg, o.mode_override, o.width_mm,
                                                    o.height_mm, o.offset_x_mm, o.offset_y_mm);
  in.ProcessingSettingsOverride = o.int_overrides;
  in.ProcessingStringSettingsOverride = o.string_overrides;
  in.SourceImageID = o.source_image_id;
  in.SourceImageName = o.source_image_name;
  in.SourceChannel = o.source_channel;
  in.SourceNodeID = o.source_node_id;
  in.SourceNodeSVGID = o.source_node_svg_id;
  in.SourceNodeLabel = o.source_node_label;
  in.SourceNodeType = o.source_node_type;
  in.SourceNodeAncestors = o.source_node_ancestors;
  return in;
}

}  // namespace quorvel::app
