#include "internal/vector/v2/document_json.h"

#include <algorithm>

#include "internal/platform/parallel.h"

namespace quorvel::vector::v2 {

using platform::JsonObjectReader;

namespace {

// Members that are left out when empty, zero or false.
void PutText(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
void PutNumber(Json& j, const char* key, double v) {
  if (v != 0) j[key] = v;
}

Json PointsJson(const std::vector<Point>& points) {
  Json a = Json::array();
  for (const Point& p : points) a.push_back(ToJson(p));
  return a;
}

Json ToJson(const ViewBox& v) {
  return Json{{"minX", v.minX}, {"minY", v.minY}, {"width", v.width}, {"height", v.height}};
}

Json ToJson(const PathCommand& c) {
  Json j = Json::object();
  j["kind"] = c.kind;
  if (!c.points.empty()) j["points"] = PointsJson(c.points);
  return j;
}

Json ToJson(const GeometrySubpath& s) {
  Json j = Json::object();
  j["index"] = s.index;
  j["closed"] = s.closed;
  j["degenerate"] = s.degenerate;
  j["commandCount"] = s.commandCount;
  j["pointCount"] = s.pointCount;
  j["bounds"] = ToJson(s.bounds);
  j["signedArea"] = s.signedArea;
  j["winding"] = s.winding;
  j["likelyHole"] = s.likelyHole;
  if (!s.commands.empty()) {
    Json a = Json::array();
    for (const PathCommand& c : s.commands) a.push_back(ToJson(c));
    j["commands"] = std::move(a);
  }
  return j;
}

Json ToJson(const Geometry& g) {
  Json j = Json::object();
  j["kind"] = g.kind;
  PutText(j, "rawTag", g.rawTag);
  PutText(j, "pathData", g.pathData);
  PutText(j, "sourcePathData", g.sourcePathData);
  j["closed"] = g.closed;
  j["openSubpathCount"] = g.openSubpathCount;
  j["closedSubpathCount"] = g.closedSubpathCount;
  j["degenerate"] = g.degenerate;
  j["compound"] = g.compound;
  j["likelyHoleCount"] = g.likelyHoleCount;
  j["supportsFill"] = g.supportsFill;
  j["supportsStroke"] = g.supportsStroke;
  j["bounds"] = ToJson(g.bounds);
  if (!g.subpaths.empty()) {
    Json a = Json::array();
    for (const GeometrySubpath& s : g.subpaths) a.push_back(ToJson(s));
    j["subpaths"] = std::move(a);
  }
  return j;
}

Json ToJson(const Paint& p) {
  Json j = Json::object();
  j["present"] = p.present;
  PutText(j, "color", p.color);
  j["opacity"] = p.opacity;
  return j;
}

Json ToJson(const StrokeStyle& s) {
  Json j = Json::object();
  j["width"] = s.width;
  PutText(j, "lineCap", s.lineCap);
  PutText(j, "lineJoin", s.lineJoin);
  PutNumber(j, "miterLimit", s.miterLimit);
  PutText(j, "dashArray", s.dashArray);
  PutNumber(j, "dashOffset", s.dashOffset);
  return j;
}

Json ToJson(const Visibility& v) {
  return Json{{"display", v.display}, {"visible", v.visible}, {"opacity", v.opacity}, {"hidden", v.hidden}};
}

Json ToJson(const DocumentMetadata& m) {
  Json j = Json::object();
  j["analyzerVersion"] = m.analyzerVersion;
  j["analysisComplete"] = m.analysisComplete;
  j["rootTag"] = m.rootTag;
  j["elementCount"] = m.elementCount;
  j["geometryElementCount"] = m.geometryElementCount;
  j["textElementCount"] = m.textElementCount;
  j["imageElementCount"] = m.imageElementCount;
  j["hasUseElements"] = m.hasUseElements;
  j["supportsUseExpansion"] = m.supportsUseExpansion;
  j["hasExpandedUseElements"] = m.hasExpandedUseElements;
  j["hasFillRuleOverrides"] = m.hasFillRuleOverrides;
  j["renderableCount"] = m.renderableCount;
  j["ignoredCount"] = m.ignoredCount;
  j["hiddenCount"] = m.hiddenCount;
  j["degenerateCount"] = m.degenerateCount;
  j["unsupportedCount"] = m.unsupportedCount;
  j["hasTransforms"] = m.hasTransforms;
  j["hasClipPaths"] = m.hasClipPaths;
  return j;
}

}  // namespace

Json ToJson(const Point& p) { return Json{{"x", p.x}, {"y", p.y}}; }

Json ToJson(const Bounds& b) {
  return Json{{"minX", b.minX}, {"minY", b.minY}, {"maxX", b.maxX}, {"maxY", b.maxY}};
}

Json ToJson(const TransformMatrix& m) {
  return Json{{"a", m.a}, {"b", m.b}, {"c", m.c}, {"d", m.d}, {"e", m.e}, {"f", m.f}};
}

Json ToJson(const Warning& w) {
  Json j = Json::object();
  j["code"] = w.code;
  j["severity"] = w.severity;
  j["message"] = w.message;
  PutText(j, "elementId", w.elementId);
  PutText(j, "elementPath", w.elementPath);
  return j;
}

Json ToJson(const std::vector<Warning>& warnings) {
  Json a = Json::array();
  for (const Warning& w : warnings) a.push_back(ToJson(w));
  return a;
}

Json ToJson(const Element& e) {
  Json j = Json::object();
  PutText(j, "id", e.id);
  j["name"] = e.name;
  j["sourcePath"] = e.sourcePath;
  j["sourceIndex"] = e.sourceIndex;
  j["geometry"] = ToJson(e.geometry);
  if (e.fill) j["fill"] = ToJson(*e.fill);
  if (e.stroke) j["stroke"] = ToJson(*e.stroke);
  j["strokeStyle"] = ToJson(e.strokeStyle);
  PutText(j, "fillRule", e.fillRule);
  j["visibility"] = ToJson(e.visibility);
  PutText(j, "transform", e.transform);
  j["resolvedTransform"] = ToJson(e.resolvedTransform);
  j["renderable"] = e.renderable;
  j["ignored"] = e.ignored;
  PutText(j, "ignoreReason", e.ignoreReason);
  j["expandedFromUse"] = e.expandedFromUse;
  PutText(j, "useReferenceId", e.useReferenceId);
  j["hasClipPath"] = e.hasClipPath;
  if (!e.unsupportedReasons.empty()) j["unsupportedReasons"] = e.unsupportedReasons;
  return j;
}

Json ToJson(const Document& d) {
  Json j = Json::object();
  PutText(j, "sourceSvg", d.sourceSvg);
  j["width"] = d.width;
  j["height"] = d.height;
  j["viewBox"] = ToJson(d.viewBox);
  // Large documents hold tens of thousands of elements; each is built on its own.
  std::vector<Json> built(d.elements.size());
  constexpr std::size_t kChunk = 256;
  platform::ParallelFor((built.size() + kChunk - 1) / kChunk, [&](std::size_t c) {
    for (std::size_t i = c * kChunk; i < std::min(built.size(), (c + 1) * kChunk); ++i) built[i] = ToJson(d.elements[i]);
  });
  Json elements = Json::array();
  elements.get_ref<Json::array_t&>() = std::move(built);
  j["elements"] = std::move(elements);
  if (!d.warnings.empty()) j["warnings"] = ToJson(d.warnings);
  j["metadata"] = ToJson(d.metadata);
  return j;
}

Status DecodeJson(const Json& value, Point& out, std::string_view path) {
  JsonObjectReader r(value, std::string(path));
  r.Optional("x", out.x).Optional("y", out.y);
  return r.status();
}

Status DecodeJson(const Json& value, Bounds& out, std::string_view path) {
  JsonObjectReader r(value, std::string(path));
  r.Optional("minX", out.minX).Optional("minY", out.minY).Optional("maxX", out.maxX).Optional("maxY", out.maxY);
  return r.status();
}

Status DecodeJson(const Json& value, ViewBox& out, std::string_view path) {
  JsonObjectReader r(value, std::string(path));
  r.Optional("minX", out.minX).Optional("minY", out.minY).Optional("width", out.width).Optional("height", out.height);
  return r.status();
}

Status DecodeJson(const Json& value, PathCommand& out, std::string_view path) {
  JsonObjectReader r(value, std::string(path));
  r.Optional("kind", out.kind).Optional("points", out.points);
  return r.status();
}

Status DecodeJson(const Json& value, GeometrySubpath& out, std::string_view path) {
  JsonObjectReader r(value, std::string(path));
  r.Optional("index", out.index)
      .Optional("closed", out.closed)
      .Optional("degenerate", out.degenerate)
      .Optional("commandCount", out.commandCount)
      .Optional("pointCount", out.pointCount)
      .Optional("bounds", out.bounds)
      .Optional("signedArea", out.signedArea)
      .Optional("winding", out.winding)
      .Optional("likelyHole", out.likelyHole)
      .Optional("commands", out.commands);
  return r.status();
}

Status DecodeJson(const Json& value, Geometry& out, std::string_view path) {
  JsonObjectReader r(value, std::string(path));
  r.Optional("kind", out.kind)
      .Optional("rawTag", out.rawTag)
      .Optional("pathData", out.pathData)
      .Optional("sourcePathData", out.sourcePathData)
      .Optional("closed", out.closed)
      .Optional("openSubpathCount", out.openSubpathCount)
      .Optional("closedSubpathCount", out.closedSubpathCount)
      .Optional("degenerate", out.degenerate)
      .Optional("compound", out.compound)
      .Optional("likelyHoleCount", out.likelyHoleCount)
      .Optional("supportsFill", out.supportsFill)
      .Optional("supportsStroke", out.supportsStroke)
      .Optional("bounds", out.bounds)
      .Optional("subpaths", out.subpaths);
  return r.status();
}

Status DecodeJson(const Json& value, Paint& out, std::string_view path) {
  JsonObjectReader r(value, std::string(path));
  r.Optional("present", out.present).Optional("color", out.color).Optional("opacity", out.opacity);
  return r.status();
}

Status DecodeJson(const Json& value, StrokeStyle& out, std::string_view path) {
  JsonObjectReader r(value, std::string(path));
  r.Optional("width", out.width)
      .Optional("lineCap", out.lineCap)
      .Optional("lineJoin", out.lineJoin)
      .Optional("miterLimit", out.miterLimit)
      .Optional("dashArray", out.dashArray)
      .Optional("dashOffset", out.dashOffset);
  return r.status();
}

Status DecodeJson(const Json& value, Visibility& out, std::string_view path) {
  JsonObjectReader r(value, std::string(path));
  r.Optional("display", out.display)
      .Optional("visible", out.visible)
      .Optional("opacity", out.opacity)
      .Optional("hidden", out.hidden);
  return r.status();
}

Status DecodeTransformMatrix(const Json& value, TransformMatrix& out, std::string_view path) {
  // A missing matrix or member reads as zero, like every other missing key.
  out = TransformMatrix{0, 0, 0, 0, 0, 0};
  JsonObjectReader r(value, std::string(path));
  r.Optional("a", out.a)
      .Optional("b", out.b)
      .Optional("c", out.c)
      .Optional("d", out.d)
      .Optional("e", out.e)
      .Optional("f", out.f);
  return r.status();
}

Status DecodeJson(const Json& value, Element& out, std::string_view path) {
  JsonObjectReader r(value, std::string(path));
  r.Optional("id", out.id)
      .Optional("name", out.name)
      .Optional("sourcePath", out.sourcePath)
      .Optional("sourceIndex", out.sourceIndex)
      .Optional("geometry", out.geometry)
      .Optional("fill", out.fill)
      .Optional("stroke", out.stroke)
      .Optional("strokeStyle", out.strokeStyle)
      .Optional("fillRule", out.fillRule)
      .Optional("visibility", out.visibility)
      .Optional("transform", out.transform)
      .Optional("renderable", out.renderable)
      .Optional("ignored", out.ignored)
      .Optional("ignoreReason", out.ignoreReason)
      .Optional("expandedFromUse", out.expandedFromUse)
      .Optional("useReferenceId", out.useReferenceId)
      .Optional("hasClipPath", out.hasClipPath)
      .Optional("unsupportedReasons", out.unsupportedReasons);
  if (!r.status()) return r.status();
  const Json* m = r.Find("resolvedTransform");
  if (m == nullptr || m->is_null()) {
    out.resolvedTransform = TransformMatrix{0, 0, 0, 0, 0, 0};
    return Status::Ok();
  }
  return DecodeTransformMatrix(*m, out.resolvedTransform, r.PathOf("resolvedTransform"));
}

Status DecodeJson(const Json& value, Warning& out, std::string_view path) {
  JsonObjectReader r(value, std::string(path));
  r.Optional("code", out.code)
      .Optional("severity", out.severity)
      .Optional("message", out.message)
      .Optional("elementId", out.elementId)
      .Optional("elementPath", out.elementPath);
  return r.status();
}

Status DecodeJson(const Json& value, DocumentMetadata& out, std::string_view path) {
  JsonObjectReader r(value, std::string(path));
  r.Optional("analyzerVersion", out.analyzerVersion)
      .Optional("analysisComplete", out.analysisComplete)
      .Optional("rootTag", out.rootTag)
      .Optional("elementCount", out.elementCount)
      .Optional("geometryElementCount", out.geometryElementCount)
      .Optional("textElementCount", out.textElementCount)
      .Optional("imageElementCount", out.imageElementCount)
      .Optional("hasUseElements", out.hasUseElements)
      .Optional("supportsUseExpansion", out.supportsUseExpansion)
      .Optional("hasExpandedUseElements", out.hasExpandedUseElements)
      .Optional("hasFillRuleOverrides", out.hasFillRuleOverrides)
      .Optional("renderableCount", out.renderableCount)
      .Optional("ignoredCount", out.ignoredCount)
      .Optional("hiddenCount", out.hiddenCount)
      .Optional("degenerateCount", out.degenerateCount)
      .Optional("unsupportedCount", out.unsupportedCount)
      .Optional("hasTransforms", out.hasTransforms)
      .Optional("hasClipPaths", out.hasClipPaths);
  return r.status();
}

Status DecodeJson(const Json& value, Document& out, std::string_view path) {
  JsonObjectReader r(value, std::string(path));
  r.Optional("sourceSvg", out.sourceSvg)
      .Optional("width", out.width)
      .Optional("height", out.height)
      .Optional("viewBox", out.viewBox)
      .Optional("elements", out.elements)
      .Optional("warnings", out.warnings)
      .Optional("metadata", out.metadata);
  return r.status();
}

}  // namespace quorvel::vector::v2
