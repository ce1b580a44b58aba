#include "internal/vector/v2/requests.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>

#include <fmt/format.h>

#include "internal/gcode/hugepages.h"
#include "internal/platform/json_put.h"
#include "internal/platform/numbers.h"
#include "internal/platform/parallel.h"
#include "internal/vector/v2/document_json.h"

namespace quorvel::vector::v2 {

using platform::JsonObjectReader;

bool IsSupportedMode(std::string_view mode) {
  return mode == kModeLineStroke || mode == kModeFill || mode == kModeFillOutline || mode == kModePreserveAppearance;
}

namespace {

Json ToJson(const OperationSegment& s) {
  Json j = Json::object();
  j["kind"] = s.kind.str();
  if (!s.role.empty()) j["role"] = s.role.str();
  if (!s.motion.empty()) j["motion"] = s.motion.str();
  j["start"] = ToJson(s.start);
  j["end"] = ToJson(s.end);
  if (s.arcI != 0) j["arcI"] = s.arcI;
  if (s.arcJ != 0) j["arcJ"] = s.arcJ;
  return j;
}

}  // namespace

Json ToJson(const GeneralLaserSettings& g) {
  Json j = Json::object();
  j["powerPercent"] = g.powerPercent.percent();
  j["feedRateMmMin"] = g.feedRateMmMin;
  j["travelFeedRateMmMin"] = g.travelFeedRateMmMin;
  j["passes"] = g.passes;
  j["airAssist"] = g.airAssist;
  j["useDynamicPower"] = g.useDynamicPower;
  j["minPowerPercent"] = g.minPowerPercent.percent();
  j["maxPowerPercent"] = g.maxPowerPercent.percent();
  if (g.controllerMaxS != 0) j["controllerMaxS"] = g.controllerMaxS;
  platform::PutIfNotEmpty(j, "previewQuality", g.previewQuality);
  return j;
}

namespace {

// A segment list as DumpJson writes its tree (the members in ToJson's order), without building
// the tree: a photo's reply holds a million segments. False when a number cannot be written.
bool AppendSegmentsText(std::string& out, const std::vector<OperationSegment>& segments) {
  bool ok = true;
  const auto number = [&](const char* key, double v) {
    out += key;
    ok = platform::AppendShortest(out, v) && ok;
  };
  out.reserve(out.size() + segments.size() * 96 + 2);
  out += '[';
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const OperationSegment& s = segments[i];
    out += i > 0 ? ",{\"kind\":" : "{\"kind\":";
    platform::AppendJsonString(out, s.kind.view());
    if (!s.role.empty()) {
      out += ",\"role\":";
      platform::AppendJsonString(out, s.role.view());
    }
    if (!s.motion.empty()) {
      out += ",\"motion\":";
      platform::AppendJsonString(out, s.motion.view());
    }
    number(",\"start\":{\"x\":", s.start.x);
    number(",\"y\":", s.start.y);
    number("},\"end\":{\"x\":", s.end.x);
    number(",\"y\":", s.end.y);
    out += '}';
    if (s.arcI != 0) number(",\"arcI\":", s.arcI);
    if (s.arcJ != 0) number(",\"arcJ\":", s.arcJ);
    out += '}';
  }
  out += ']';
  return ok;
}

// Where an operation's segment list goes: a tree, a raw part written ahead, or a mark that the
// one-buffer reply replaces with the list's text.
enum class SegmentsAs { kTree, kRawPart, kMark };

// One byte no JSON text holds outside a string, where strings escape it.
constexpr char kPartMark = '\x01';

Json PartMark() { return platform::RawJson(std::string_view(&kPartMark, 1)); }

Json OperationJson(const Operation& o, SegmentsAs as) {
  Json j = Json::object();
  platform::PutIfNotEmpty(j, "id", o.id);
  j["kind"] = o.kind;
  j["powerPercent"] = o.powerPercent;
  j["feedRateMmMin"] = o.feedRateMmMin;
  j["passes"] = o.passes;
  j["airAssist"] = o.airAssist;
  if (as == SegmentsAs::kMark) {
    j["segments"] = PartMark();
    return j;
  }
  if (std::string text; as == SegmentsAs::kRawPart && AppendSegmentsText(text, o.segments)) {
    j["segments"] = platform::RawJson(text);
    return j;
  }
  // A number that cannot be written: the tree, whose writer names the segment.
  Json segments = Json::array();
  for (const OperationSegment& s : o.segments) segments.push_back(ToJson(s));
  j["segments"] = std::move(segments);
  return j;
}

void PutOperations(Json& j, const GenerateResult& r, SegmentsAs as) {
  Json ops = Json::array();
  if (as == SegmentsAs::kRawPart) {
    Json::array_t& list = ops.get_ref<Json::array_t&>();
    list.resize(r.operations.size());
    platform::ParallelFor(r.operations.size(),
                          [&](std::size_t i) { list[i] = OperationJson(r.operations[i], SegmentsAs::kRawPart); });
  } else {
    for (const Operation& o : r.operations) ops.push_back(OperationJson(o, as));
  }
  j["operations"] = std::move(ops);
}

// The members after the operations.
void PutSummaryTail(Json& j, const GenerateResult& r) {
  if (r.preview) {
    Json p = Json::object();
    platform::PutIfNotEmpty(p, "svg", r.preview->svg);
    platform::PutIfNotEmpty(p, "exactSvg", r.preview->exactSvg);
    platform::PutIfNotEmpty(p, "presentationSvg", r.preview->presentationSvg);
    platform::PutIfNotEmpty(p, "pngBase64", r.preview->pngBase64);
    p["pathCount"] = r.preview->pathCount;
    j["preview"] = std::move(p);
  }
  if (r.gcode) {
    Json g = Json::object();
    platform::PutIfNotEmpty(g, "combined", r.gcode->combined);
    j["gcode"] = std::move(g);
  }
  if (r.estimate) j["estimate"] = estimator::v2::ToJson(*r.estimate);
  if (!r.warnings.empty()) j["warnings"] = ToJson(r.warnings);
  if (r.powerRange) j["powerRange"] = *r.powerRange;
}

// With `markDocument`, the document is marked in the result (its text is written in its place);
// without `toolpaths`, the document and the operations are left out.
Json ResultJson(const GenerateResult& r, SegmentsAs as, bool markDocument = false, bool toolpaths = true) {
  Json j = Json::object();
  if (toolpaths) j["document"] = markDocument ? PartMark() : ToReplyJson(r.document);
  j["mode"] = r.mode;
  j["status"] = r.status;
  if (toolpaths) PutOperations(j, r, as);
  PutSummaryTail(j, r);
  return j;
}

// The whole reply as one raw text in a buffer sized up front, so that nothing of its ~200 MB
// (a photo's) is copied on the way to the page: the frame (everything but the document and the
// segment lists) is written with a mark in each of their places, and they are then written
// straight into their places, the segment lists on the pool (each list measured first, then
// written). Nothing when a number cannot be written (the tree names it) or the marks do not
// come out as planned.
std::optional<Json> OneBufferReply(const GenerateResult& r) {
  const std::size_t n = r.operations.size();
  std::vector<std::size_t> listBytes(n, 0);
  std::vector<char> listOk(n, 1);
  platform::ParallelFor(n, [&](std::size_t i) {
    std::string text;
    listOk[i] = AppendSegmentsText(text, r.operations[i].segments) ? 1 : 0;
    listBytes[i] = text.size();
  });
  if (std::find(listOk.begin(), listOk.end(), 0) != listOk.end()) return std::nullopt;
  const DocumentReplyWriter document(r.document);
  if (!document.ok()) return std::nullopt;
  const platform::Result<std::string> frame = platform::DumpJson(ResultJson(r, SegmentsAs::kMark, true));
  if (!frame) return std::nullopt;

  // The parts in the frame's order: the document (its member comes first), then the lists.
  const std::size_t first = 1;
  const std::size_t parts = first + n;
  std::vector<std::size_t> mark;
  mark.reserve(parts);
  for (std::size_t at = frame->find(kPartMark); at != std::string::npos; at = frame->find(kPartMark, at + 1)) {
    mark.push_back(at);
  }
  if (mark.size() != parts) return std::nullopt;
  const auto partBytes = [&](std::size_t k) { return k < first ? document.size() : listBytes[k - first]; };
  // Where part k starts in the reply: the frame before its mark, less the marks before it, and
  // the parts before it.
  std::vector<std::size_t> partStart(parts + 1, 0);
  std::size_t before = 0;
  for (std::size_t k = 0; k < parts; ++k) {
    partStart[k] = mark[k] - k + before;
    before += partBytes(k);
  }
  const std::size_t total = frame->size() - parts + before;

  Json::binary_t::container_type bytes = gcode::LargeTextBytes(total);
  std::uint8_t* const out = bytes.data();
  std::vector<char> pieceOk(parts + 1, 1);
  // Piece k: the frame's text up to mark k (to its end for the last piece), then part k.
  platform::ParallelFor(parts + 1, [&](std::size_t k) {
    const std::size_t from = k == 0 ? 0 : mark[k - 1] + 1;
    const std::size_t to = k < parts ? mark[k] : frame->size();
    const std::size_t at = k == 0 ? 0 : partStart[k - 1] + partBytes(k - 1);
    std::memcpy(out + at, frame->data() + from, to - from);
    if (k == parts || k < first) return;
    std::string text;
    // The list is written the same way as it was measured; one that would not fit is not written.
    if (!AppendSegmentsText(text, r.operations[k - first].segments) || text.size() != partBytes(k)) {
      pieceOk[k] = 0;
      return;
    }
    std::memcpy(out + partStart[k], text.data(), text.size());
  });
  // The document writes its own parts on the pool, straight into its place.
  if (!document.WriteTo(out + partStart[0])) return std::nullopt;
  if (std::find(pieceOk.begin(), pieceOk.end(), 0) != pieceOk.end()) return std::nullopt;
  return platform::RawJson(std::move(bytes));
}

}  // namespace

Json ToJson(const Operation& o) { return OperationJson(o, SegmentsAs::kTree); }
Json ToJson(const GenerateResult& r) { return ResultJson(r, SegmentsAs::kTree); }
Json ToReplyJson(const GenerateResult& r) {
  if (std::optional<Json> whole = OneBufferReply(r)) return std::move(*whole);
  return ResultJson(r, SegmentsAs::kRawPart);
}
Json ToSummaryJson(const GenerateResult& r) { return ResultJson(r, SegmentsAs::kTree, false, false); }

// Records read from the page start from zero: a key that is missing reads as zero, false or
// empty, and the generators apply their own defaults to such values.
namespace {

// A power below 0 is bad input: held, it would burn nothing, and an outline's would read as
// unset and burn at full power. Refused in the job road's words; `whose` names the request's
// object (empty for a lone request), `which` the power.
Status RefuseNegativePower(std::int64_t percent, std::string_view whose, std::string_view which) {
  if (percent >= 0) return Status::Ok();
  return platform::Error(gcode::PowerBelowZeroMessage(percent, fmt::format("{}{}", whose, which)));
}

Status DecodeGeneral(const Json& value, GeneralLaserSettings& out, std::string_view path, std::string_view whose) {
  out = GeneralLaserSettings{0, 0, 0, 0, false, false, 0, 0, 0, ""};
  std::int64_t power = 0, minPower = 0, maxPower = 0;
  JsonObjectReader r(value, std::string(path));
  r.Optional("powerPercent", power)
      .Optional("feedRateMmMin", out.feedRateMmMin)
      .Optional("travelFeedRateMmMin", out.travelFeedRateMmMin)
      .Optional("passes", out.passes)
      .Optional("airAssist", out.airAssist)
      .Optional("useDynamicPower", out.useDynamicPower)
      .Optional("minPowerPercent", minPower)
      .Optional("maxPowerPercent", maxPower)
      .Optional("controllerMaxS", out.controllerMaxS)
      .Optional("previewQuality", out.previewQuality);
  if (Status s = r.status(); !s) return s;
  if (Status s = RefuseNegativePower(power, whose, ""); !s) return s;
  if (Status s = RefuseNegativePower(minPower, whose, "minimum "); !s) return s;
  if (Status s = RefuseNegativePower(maxPower, whose, "maximum "); !s) return s;
  out.powerPercent = power;
  out.minPowerPercent = minPower;
  out.maxPowerPercent = maxPower;
  return Status::Ok();
}

Status DecodeOutline(const Json& value, OutlineSettings& out, std::string_view path, std::string_view whose) {
  out = OutlineSettings{false, 0, 0, 0, 0, 0, 0, false};
  out.enabledSet = value.is_object() && value.contains("enabled") && !value["enabled"].is_null();
  JsonObjectReader r(value, std::string(path));
  r.Optional("enabled", out.enabled)
      .Optional("powerPercent", out.powerPercent)
      .Optional("feedRateMmMin", out.feedRateMmMin)
      .Optional("passes", out.passes)
      .Optional("kerfWidthMm", out.kerfWidthMm)
      .Optional("curveToleranceMm", out.curveToleranceMm)
      .Optional("minimumSegmentLengthMm", out.minimumSegmentLengthMm);
  if (Status s = r.status(); !s) return s;
  return RefuseNegativePower(out.powerPercent, whose, "outline ");
}

Status DecodeFillOutline(const Json& value, FillOutlineSettings& out, std::string_view path, std::string_view whose) {
  JsonObjectReader r(value, std::string(path));
  out.fill = FillSettings{0, 0, false, 0, false, 0, false, false, "", 0, 0};
  out.outline = OutlineSettings{false, 0, 0, 0, 0, 0, 0, false};
  r.Optional("fill", out.fill);
  if (Status s = r.status(); !s) return s;
  if (const Json* outline = r.Find("outline"); outline != nullptr && !outline->is_null()) {
    return DecodeOutline(*outline, out.outline, r.PathOf("outline"), whose);
  }
  return Status::Ok();
}

}  // namespace

Status DecodeJson(const Json& value, GeneralLaserSettings& out, std::string_view path) {
  return DecodeGeneral(value, out, path, "");
}

Status DecodeJson(const Json& value, LineStrokeSettings& out, std::string_view path) {
  out = LineStrokeSettings{0, 0, 0, "", "", false};
  JsonObjectReader r(value, std::string(path));
  r.Optional("curveToleranceMm", out.curveToleranceMm)
      .Optional("minimumSegmentLengthMm", out.minimumSegmentLengthMm)
      .Optional("kerfWidthMm", out.kerfWidthMm)
      .Optional("startPointStrategy", out.startPointStrategy)
      .Optional("pathSortingMode", out.pathSortingMode)
      .Optional("joinNearbySegments", out.joinNearbySegments);
  return r.status();
}

Status DecodeJson(const Json& value, FillSettings& out, std::string_view path) {
  out = FillSettings{0, 0, false, 0, false, 0, false, false, "", 0, 0};
  JsonObjectReader r(value, std::string(path));
  r.Optional("fillSpacingMm", out.fillSpacingMm)
      .Optional("fillAngleDegrees", out.fillAngleDegrees)
      .Optional("crossHatch", out.crossHatch)
      .Optional("secondAngleDegrees", out.secondAngleDegrees)
      .Optional("bidirectional", out.bidirectional)
      .Optional("overscanMm", out.overscanMm)
      .Optional("preserveHoles", out.preserveHoles)
      .Optional("mergeOverlappingFills", out.mergeOverlappingFills)
      .Optional("fillRule", out.fillRule)
      .Optional("minimumAreaMm2", out.minimumAreaMm2)
      .Optional("edgeClippingToleranceMm", out.edgeClippingToleranceMm);
  return r.status();
}

Status DecodeJson(const Json& value, OutlineSettings& out, std::string_view path) {
  return DecodeOutline(value, out, path, "");
}

Status DecodeJson(const Json& value, FillOutlineSettings& out, std::string_view path) {
  return DecodeFillOutline(value, out, path, "");
}

Status DecodeJson(const Json& value, PreserveAppearanceSettings& out, std::string_view path) {
  JsonObjectReader r(value, std::string(path));
  out.fill = FillSettings{0, 0, false, 0, false, 0, false, false, "", 0, 0};
  out.stroke = LineStrokeSettings{0, 0, 0, "", "", false};
  out.preserveVisualPaint = false;
  r.Optional("fill", out.fill).Optional("stroke", out.stroke).Optional("preserveVisualPaint", out.preserveVisualPaint);
  return r.status();
}

namespace {

// A segment word read from outside is one of the words the road writes: any other text would
// take a slot of the engine's process-wide word table for good.
Status DecodeWord(const std::string& text, std::initializer_list<gcode::v2::SegmentWord> allowed,
                  gcode::v2::SegmentWord& out, std::string_view path) {
  for (const gcode::v2::SegmentWord w : allowed) {
    if (w == text) {
      out = w;
      return Status::Ok();
    }
  }
  return platform::Error(fmt::format("{}: unknown segment word {}", path, quoteText(text)));
}

}  // namespace

Status DecodeJson(const Json& value, OperationSegment& out, std::string_view path) {
  std::string kind(out.kind.view()), role(out.role.view()), motion(out.motion.view());
  JsonObjectReader r(value, std::string(path));
  r.Optional("kind", kind)
      .Optional("role", role)
      .Optional("motion", motion)
      .Optional("start", out.start)
      .Optional("end", out.end)
      .Optional("arcI", out.arcI)
      .Optional("arcJ", out.arcJ);
  if (Status s = r.status(); !s) return s;
  const std::string base(path);
  if (Status s = DecodeWord(kind, {gcode::v2::SegmentWord{}, kEngraveWord, kTravelWord}, out.kind, base + ".kind"); !s) {
    return s;
  }
  if (Status s = DecodeWord(role, {gcode::v2::SegmentWord{}, kHatchWord, kEdgeWord}, out.role, base + ".role"); !s) {
    return s;
  }
  return DecodeWord(motion, {gcode::v2::SegmentWord{}, kLineWord, kArcCwWord, kArcCcwWord}, out.motion,
                    base + ".motion");
}

Status DecodeJson(const Json& value, Operation& out, std::string_view path) {
  out.passes = 0;
  JsonObjectReader r(value, std::string(path));
  r.Optional("id", out.id)
      .Optional("kind", out.kind)
      .Optional("powerPercent", out.powerPercent)
      .Optional("feedRateMmMin", out.feedRateMmMin)
      .Optional("passes", out.passes)
      .Optional("airAssist", out.airAssist)
      .Optional("segments", out.segments);
  return r.status();
}

Status DecodeJson(const Json& value, GenerateRequest& out, std::string_view path, std::string_view whose) {
  out.general = GeneralLaserSettings{0, 0, 0, 0, false, false, 0, 0, 0, ""};
  JsonObjectReader r(value, std::string(path));
  r.Optional("document", out.document).Optional("mode", out.mode);
  if (Status s = r.status(); !s) return s;
  // The settings that hold powers are read knowing whose they are, to name it in a refusal.
  if (const Json* general = r.Find("general"); general != nullptr && !general->is_null()) {
    if (Status s = DecodeGeneral(*general, out.general, r.PathOf("general"), whose); !s) return s;
  }
  r.Optional("lineStroke", out.lineStroke).Optional("fill", out.fill);
  if (Status s = r.status(); !s) return s;
  if (const Json* fillOutline = r.Find("fillOutline"); fillOutline != nullptr && !fillOutline->is_null()) {
    out.fillOutline.emplace();
    if (Status s = DecodeFillOutline(*fillOutline, *out.fillOutline, r.PathOf("fillOutline"), whose); !s) return s;
  }
  r.Optional("preserveAppearance", out.preserveAppearance).Optional("controllerDialect", out.controllerDialect);
  // On for true or a number whose truncated value is not 0, as the job request reads it; a
  // member of another type counts as absent.
  if (const Json* arcs = r.Find("arcFittingEnabled")) {
    if (arcs->is_boolean()) {
      out.arcFittingEnabled = arcs->get<bool>();
    } else if (arcs->is_number()) {
      const double v = arcs->get<double>();
      out.arcFittingEnabled = std::isfinite(v) && std::trunc(v) != 0;
    }
  }
  return r.status();
}

}  // namespace quorvel::vector::v2
