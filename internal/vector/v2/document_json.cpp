#include "internal/vector/v2/document_json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <type_traits>

#include "internal/gcode/hugepages.h"
#include "internal/platform/numbers.h"
#include "internal/platform/parallel.h"

namespace quorvel::vector::v2 {

using platform::JsonObjectReader;

namespace {

// Each record is written once, through a sink: the tree sink builds Json values, the text sink
// writes compact JSON text directly (the same text DumpJson makes of the tree, much faster for
// documents of tens of thousands of elements). Keys that may be left out are written only when
// they hold something.

template <typename S>
void Write(S& s, const Point& p) {
  s.Put("x", p.x);
  s.Put("y", p.y);
}

template <typename S>
void Write(S& s, const Bounds& b) {
  s.Put("minX", b.minX);
  s.Put("minY", b.minY);
  s.Put("maxX", b.maxX);
  s.Put("maxY", b.maxY);
}

template <typename S>
void Write(S& s, const ViewBox& v) {
  s.Put("minX", v.minX);
  s.Put("minY", v.minY);
  s.Put("width", v.width);
  s.Put("height", v.height);
}

template <typename S>
void Write(S& s, const TransformMatrix& m) {
  s.Put("a", m.a);
  s.Put("b", m.b);
  s.Put("c", m.c);
  s.Put("d", m.d);
  s.Put("e", m.e);
  s.Put("f", m.f);
}

template <typename S>
void Write(S& s, const PathCommand& c) {
  s.Put("kind", c.kind);
  if (!c.points.empty()) s.List("points", c.points);
}

template <typename S>
void Write(S& s, const GeometrySubpath& p) {
  s.Put("index", p.index);
  s.Put("closed", p.closed);
  s.Put("degenerate", p.degenerate);
  s.Put("commandCount", p.commandCount);
  s.Put("pointCount", p.pointCount);
  s.Record("bounds", p.bounds);
  s.Put("signedArea", p.signedArea);
  s.Put("winding", p.winding);
  s.Put("likelyHole", p.likelyHole);
  if (!p.commands.empty()) s.List("commands", p.commands);
}

template <typename S>
void Write(S& s, const Geometry& g) {
  s.Put("kind", g.kind);
  if (!g.rawTag.empty()) s.Put("rawTag", g.rawTag);
  if (!g.pathData.empty()) s.Put("pathData", g.pathData);
  if (!g.sourcePathData.empty()) s.Put("sourcePathData", g.sourcePathData);
  s.Put("closed", g.closed);
  s.Put("openSubpathCount", g.openSubpathCount);
  s.Put("closedSubpathCount", g.closedSubpathCount);
  s.Put("degenerate", g.degenerate);
  s.Put("compound", g.compound);
  s.Put("likelyHoleCount", g.likelyHoleCount);
  s.Put("supportsFill", g.supportsFill);
  s.Put("supportsStroke", g.supportsStroke);
  s.Record("bounds", g.bounds);
  if (!g.subpaths.empty()) s.List("subpaths", g.subpaths);
}

template <typename S>
void Write(S& s, const Paint& p) {
  s.Put("present", p.present);
  if (!p.color.empty()) s.Put("color", p.color);
  s.Put("opacity", p.opacity);
}

template <typename S>
void Write(S& s, const StrokeStyle& st) {
  s.Put("width", st.width);
  if (!st.lineCap.empty()) s.Put("lineCap", st.lineCap);
  if (!st.lineJoin.empty()) s.Put("lineJoin", st.lineJoin);
  if (st.miterLimit != 0) s.Put("miterLimit", st.miterLimit);
  if (!st.dashArray.empty()) s.Put("dashArray", st.dashArray);
  if (st.dashOffset != 0) s.Put("dashOffset", st.dashOffset);
}

template <typename S>
void Write(S& s, const Visibility& v) {
  s.Put("display", v.display);
  s.Put("visible", v.visible);
  s.Put("opacity", v.opacity);
  s.Put("hidden", v.hidden);
}

template <typename S>
void Write(S& s, const Warning& w) {
  s.Put("code", w.code);
  s.Put("severity", w.severity);
  s.Put("message", w.message);
  if (!w.elementId.empty()) s.Put("elementId", w.elementId);
  if (!w.elementPath.empty()) s.Put("elementPath", w.elementPath);
}

template <typename S>
void Write(S& s, const DocumentMetadata& m) {
  s.Put("analyzerVersion", m.analyzerVersion);
  s.Put("analysisComplete", m.analysisComplete);
  s.Put("rootTag", m.rootTag);
  s.Put("elementCount", m.elementCount);
  s.Put("geometryElementCount", m.geometryElementCount);
  s.Put("textElementCount", m.textElementCount);
  s.Put("imageElementCount", m.imageElementCount);
  s.Put("hasUseElements", m.hasUseElements);
  s.Put("supportsUseExpansion", m.supportsUseExpansion);
  s.Put("hasExpandedUseElements", m.hasExpandedUseElements);
  s.Put("hasFillRuleOverrides", m.hasFillRuleOverrides);
  s.Put("renderableCount", m.renderableCount);
  s.Put("ignoredCount", m.ignoredCount);
  s.Put("hiddenCount", m.hiddenCount);
  s.Put("degenerateCount", m.degenerateCount);
  s.Put("unsupportedCount", m.unsupportedCount);
  s.Put("hasTransforms", m.hasTransforms);
  s.Put("hasClipPaths", m.hasClipPaths);
}

template <typename S>
void Write(S& s, const Element& e) {
  if (!e.id.empty()) s.Put("id", e.id);
  s.Put("name", e.name);
  s.Put("sourcePath", e.sourcePath);
  s.Put("sourceIndex", e.sourceIndex);
  s.Record("geometry", e.geometry);
  if (e.fill) s.Record("fill", *e.fill);
  if (e.stroke) s.Record("stroke", *e.stroke);
  s.Record("strokeStyle", e.strokeStyle);
  if (!e.fillRule.empty()) s.Put("fillRule", e.fillRule);
  s.Record("visibility", e.visibility);
  if (!e.transform.empty()) s.Put("transform", e.transform);
  s.Record("resolvedTransform", e.resolvedTransform);
  s.Put("renderable", e.renderable);
  s.Put("ignored", e.ignored);
  if (!e.ignoreReason.empty()) s.Put("ignoreReason", e.ignoreReason);
  s.Put("expandedFromUse", e.expandedFromUse);
  if (!e.useReferenceId.empty()) s.Put("useReferenceId", e.useReferenceId);
  s.Put("hasClipPath", e.hasClipPath);
  if (!e.unsupportedReasons.empty()) s.List("unsupportedReasons", e.unsupportedReasons);
  if (e.viewportClip) s.List("viewportClip", *e.viewportClip);
}

template <typename S>
void Write(S& s, const Document& d) {
  if (!d.sourceSvg.empty()) s.Put("sourceSvg", d.sourceSvg);
  s.Put("width", d.width);
  s.Put("height", d.height);
  s.Record("viewBox", d.viewBox);
  s.Elements("elements", d.elements);
  if (!d.warnings.empty()) s.List("warnings", d.warnings);
  s.Record("metadata", d.metadata);
}

// Large documents hold tens of thousands of elements: they are written in parts of this many,
// each part on its own, and joined in order.
constexpr std::size_t kPart = 256;

template <typename Fn>
void ForEachPart(std::size_t count, Fn&& fn) {
  platform::ParallelFor((count + kPart - 1) / kPart,
                        [&](std::size_t part) { fn(part * kPart, std::min(count, (part + 1) * kPart), part); });
}

class TreeSink {
 public:
  explicit TreeSink(Json& j) : j_(j) {}

  template <typename T>
  static Json Of(const T& v) {
    Json j = Json::object();
    TreeSink s(j);
    Write(s, v);
    return j;
  }

  void Put(const char* key, const std::string& v) { j_[key] = v; }
  void Put(const char* key, double v) { j_[key] = v; }
  void Put(const char* key, std::int64_t v) { j_[key] = v; }
  void Put(const char* key, bool v) { j_[key] = v; }
  template <typename T>
  void Record(const char* key, const T& v) {
    j_[key] = Of(v);
  }
  void List(const char* key, const std::vector<std::string>& items) { j_[key] = items; }
  template <typename T>
  void List(const char* key, const std::vector<T>& items) {
    Json a = Json::array();
    for (const T& item : items) a.push_back(Of(item));
    j_[key] = std::move(a);
  }
  void Elements(const char* key, const std::vector<Element>& elements) {
    std::vector<Json> built(elements.size());
    ForEachPart(elements.size(), [&](std::size_t begin, std::size_t end, std::size_t) {
      for (std::size_t i = begin; i < end; ++i) built[i] = Of(elements[i]);
    });
    Json a = Json::array();
    a.get_ref<Json::array_t&>() = std::move(built);
    j_[key] = std::move(a);
  }

 protected:
  Json& j_;
};

// Compact JSON text with the tree writer's layout: keys are plain ASCII names, text is escaped
// and repaired by the platform's writer, numbers are written in shortest round-trip form.
class TextSink {
 public:
  explicit TextSink(std::string& out) : out_(out) {}

  // False when a number could not be written (NaN or infinity): the text is then unusable.
  bool ok() const { return ok_; }

  template <typename T>
  void Object(const T& v) {
    out_ += '{';
    first_ = true;
    Write(*this, v);
    out_ += '}';
    first_ = false;
  }

  void Put(const char* key, const std::string& v) {
    Key(key);
    platform::AppendJsonString(out_, v);
  }
  void Put(const char* key, double v) {
    Key(key);
    if (!platform::AppendShortest(out_, v)) ok_ = false;
  }
  void Put(const char* key, std::int64_t v) {
    Key(key);
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), v);
    out_.append(buffer, end);
  }
  void Put(const char* key, bool v) {
    Key(key);
    out_ += v ? "true" : "false";
  }
  template <typename T>
  void Record(const char* key, const T& v) {
    Key(key);
    Object(v);
  }
  template <typename T>
  void List(const char* key, const std::vector<T>& items) {
    Key(key);
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_ += ',';
      if constexpr (std::is_same_v<T, std::string>) {
        platform::AppendJsonString(out_, items[i]);
      } else {
        Object(items[i]);
      }
    }
    out_ += ']';
  }
  void Elements(const char* key, const std::vector<Element>& elements) { List(key, elements); }

 protected:
  void Key(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }

  std::string& out_;
  bool first_ = true;
  bool ok_ = true;
};

// The reply form: the whole document as one text, written once. The elements (nearly all of it)
// are written on several threads straight to their places in the reply: a first pass sizes each
// part, the second writes each part at its offset. Each element goes through a small scratch text
// that stays in the cache, so the reply's pages are touched once and no part is copied again.
class ReplyTextSink : public TextSink {
 public:
  using TextSink::TextSink;

  // The elements are left out of the frame text; their place is remembered.
  void Elements(const char* key, const std::vector<Element>& elements) {
    Key(key);
    split_ = out_.size();
    elements_ = &elements;
  }

  // The document's own members go through this sink, so the elements come here.
  void Document(const struct Document& d) {
    out_ += '{';
    first_ = true;
    Write(*this, d);
    out_ += '}';
  }

  std::size_t split() const { return split_; }
  const std::vector<Element>* elements() const { return elements_; }

 private:
  std::size_t split_ = 0;
  const std::vector<Element>* elements_ = nullptr;
};

// The reply text of `d`, or nothing when a number cannot be written.
std::optional<Json> WriteReplyText(const Document& d) {
  const DocumentReplyWriter writer(d);
  if (!writer.ok()) return std::nullopt;
  Json::binary_t::container_type bytes = gcode::LargeTextBytes(writer.size());
  if (!writer.WriteTo(bytes.data())) return std::nullopt;
  return platform::RawJson(std::move(bytes));
}

}  // namespace

DocumentReplyWriter::DocumentReplyWriter(const Document& d) {
  ReplyTextSink s(frame_);
  s.Document(d);
  if (!s.ok()) return;
  static const std::vector<Element> kNone;
  elements_ = s.elements() != nullptr ? s.elements() : &kNone;
  split_ = s.elements() != nullptr ? s.split() : frame_.size();
  const std::vector<Element>& elements = *elements_;

  // A first pass sizes each part of the element list.
  const std::size_t parts = (elements.size() + kPart - 1) / kPart;
  std::vector<std::size_t> partBytes(parts, 0);
  std::vector<char> partOk(parts, 1);
  ForEachPart(elements.size(), [&](std::size_t begin, std::size_t end, std::size_t part) {
    std::string text;
    std::size_t bytes = begin > 0 ? 1 : 0;  // the comma before the part's first element
    for (std::size_t i = begin; i < end; ++i) {
      text.clear();
      TextSink t(text);
      t.Object(elements[i]);
      if (!t.ok()) partOk[part] = 0;
      bytes += text.size() + (i > begin ? 1 : 0);
    }
    partBytes[part] = bytes;
  });
  if (std::find(partOk.begin(), partOk.end(), 0) != partOk.end()) return;

  // Where each part starts: after the frame's head and the opening bracket.
  partStart_.assign(parts + 1, split_ + 1);
  for (std::size_t p = 0; p < parts; ++p) partStart_[p + 1] = partStart_[p] + partBytes[p];
  withElements_ = s.elements() != nullptr;
  size_ = withElements_ ? partStart_[parts] + 1 + (frame_.size() - split_) : frame_.size();
  ok_ = true;
}

bool DocumentReplyWriter::WriteTo(std::uint8_t* out) const {
  if (!ok_) return false;
  std::memcpy(out, frame_.data(), split_);
  if (!withElements_) return true;
  const std::vector<Element>& elements = *elements_;
  const std::size_t parts = partStart_.size() - 1;
  const std::size_t elementsEnd = partStart_[parts];
  out[split_] = '[';
  std::vector<char> partOk(parts, 1);
  ForEachPart(elements.size(), [&](std::size_t begin, std::size_t end, std::size_t part) {
    std::string text;
    std::size_t at = partStart_[part];
    for (std::size_t i = begin; i < end; ++i) {
      text.clear();
      if (i > 0) text += ',';
      TextSink t(text);
      t.Object(elements[i]);
      // The text is made the same way both times; a part that would not fit is not written.
      if (at + text.size() > partStart_[part + 1]) {
        partOk[part] = 0;
        return;
      }
      std::memcpy(out + at, text.data(), text.size());
      at += text.size();
    }
    if (at != partStart_[part + 1]) partOk[part] = 0;
  });
  if (std::find(partOk.begin(), partOk.end(), 0) != partOk.end()) return false;
  out[elementsEnd] = ']';
  std::memcpy(out + elementsEnd + 1, frame_.data() + split_, frame_.size() - split_);
  return true;
}

Json ToJson(const Point& p) { return TreeSink::Of(p); }
Json ToJson(const Bounds& b) { return TreeSink::Of(b); }
Json ToJson(const ViewBox& v) { return TreeSink::Of(v); }
Json ToJson(const TransformMatrix& m) { return TreeSink::Of(m); }
Json ToJson(const Warning& w) { return TreeSink::Of(w); }
Json ToJson(const Element& e) { return TreeSink::Of(e); }
Json ToJson(const Document& d) { return TreeSink::Of(d); }

Json ToJson(const std::vector<Warning>& warnings) {
  Json a = Json::array();
  for (const Warning& w : warnings) a.push_back(ToJson(w));
  return a;
}

Json ToSummaryJson(const Document& d) {
  Json j = Json::object();
  TreeSink s(j);
  s.Put("width", d.width);
  s.Put("height", d.height);
  s.Record("viewBox", d.viewBox);
  if (!d.warnings.empty()) s.List("warnings", d.warnings);
  s.Record("metadata", d.metadata);
  return j;
}

Json ToReplyJson(const Document& d) {
  if (std::optional<Json> text = WriteReplyText(d)) return std::move(*text);
  // A number that cannot be written: the tree form, whose writer says which one.
  return ToJson(d);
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
  if (const Json* clip = r.Find("viewportClip"); clip != nullptr && !clip->is_null()) {
    std::vector<Point> polygon;
    r.Optional("viewportClip", polygon);
    out.viewportClip = std::move(polygon);
  }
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
