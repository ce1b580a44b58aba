#include "internal/vector/v2/style.h"

#include <algorithm>

#include "internal/platform/ascii.h"
#include "internal/platform/paint.h"
#include "internal/vector/v2/viewport.h"

namespace quorvel::vector::v2 {

namespace {

using platform::ToLowerAscii;
using platform::TrimAsciiSpace;

constexpr std::string_view kSupported[] = {
    "fill",           "fill-opacity",      "stroke",           "stroke-opacity", "stroke-width", "stroke-linecap",
    "stroke-linejoin", "stroke-miterlimit", "stroke-dasharray", "stroke-dashoffset", "fill-rule", "display",
    "visibility",     "opacity",           "clip-path",        "transform"};

bool IsInherit(std::string_view v) { return ToLowerAscii(v) == "inherit"; }

std::string InheritedValue(const std::string& parent, const std::string& v, std::string_view fallback) {
  if (!v.empty() && !IsInherit(v)) return v;
  if (!parent.empty()) return parent;
  return std::string(fallback);
}

double InheritedOpacity(const std::string& v, double parent) {
  if (v.empty() || IsInherit(v)) return parent;
  return resolveOpacity(v, 1);
}

double InheritedLength(const std::string& v, double parent, double fallback, std::string_view name,
                       DerivedContext& out) {
  if (v.empty() || IsInherit(v)) return parent;
  const LengthRead r = readLength(v, fallback);
  if (r.nonFinite && out.nonFiniteAttr.empty()) out.nonFiniteAttr = std::string(name);
  if (r.unitNotModeled) out.unitNotModeled = true;
  return r.value;
}

}  // namespace

styleState defaultStyleState() { return styleState{}; }

bool isSupportedStyleProperty(std::string_view name) {
  return std::find(std::begin(kSupported), std::end(kSupported), name) != std::end(kSupported);
}

InlineStyle parseInlineStyle(std::string_view text) {
  InlineStyle out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = TrimAsciiSpace(text.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = ToLowerAscii(TrimAsciiSpace(piece.substr(0, colon)));
    if (name.empty()) continue;
    out.properties[name] = std::string(TrimAsciiSpace(piece.substr(colon + 1)));
    if (!isSupportedStyleProperty(name)) out.unsupported = true;
  }
  return out;
}

std::string resolveValue(const AttrMap& attrs, const InlineStyle& style, std::string_view name) {
  const auto it = style.properties.find(name);
  if (it != style.properties.end()) {
    const std::string_view v = TrimAsciiSpace(it->second);
    if (!v.empty()) return std::string(v);
  }
  return std::string(TrimAsciiSpace(attrs.get(name)));
}

std::string resolveAttrOrStyle(const AttrMap& attrs, std::string_view name) {
  return resolveValue(attrs, parseInlineStyle(attrs.get("style")), name);
}

DerivedContext deriveContext(const AttrMap& attrs, const styleState& parent) {
  DerivedContext out;
  styleState& s = out.state;
  const InlineStyle style = parseInlineStyle(attrs.get("style"));
  auto V = [&](std::string_view name) { return resolveValue(attrs, style, name); };

  s.fill = InheritedValue(parent.fill, V("fill"), "black");
  s.fillOpacity = InheritedOpacity(V("fill-opacity"), parent.fillOpacity);
  s.stroke = InheritedValue(parent.stroke, V("stroke"), "none");
  s.strokeOpacity = InheritedOpacity(V("stroke-opacity"), parent.strokeOpacity);
  s.strokeWidth = InheritedLength(V("stroke-width"), parent.strokeWidth, 1, "stroke-width", out);
  s.lineCap = InheritedValue(parent.lineCap, V("stroke-linecap"), "");
  s.lineJoin = InheritedValue(parent.lineJoin, V("stroke-linejoin"), "");
  s.miterLimit = InheritedLength(V("stroke-miterlimit"), parent.miterLimit, 4, "stroke-miterlimit", out);
  s.dashArray = InheritedValue(parent.dashArray, V("stroke-dasharray"), "");
  s.dashOffset = InheritedLength(V("stroke-dashoffset"), parent.dashOffset, 0, "stroke-dashoffset", out);

  const std::string rule = V("fill-rule");
  if (!rule.empty() && !IsInherit(rule)) {
    s.fillRule = parseFillRule(rule);
    if (s.fillRule.empty()) s.fillRule = "nonzero";
  } else {
    s.fillRule = parent.fillRule.empty() ? "nonzero" : parent.fillRule;
  }

  s.display = parent.display && ToLowerAscii(TrimAsciiSpace(V("display"))) != "none";
  s.visible = parent.visible && ToLowerAscii(TrimAsciiSpace(V("visibility"))) != "hidden";
  s.opacity = resolveOpacity(V("opacity"), 1) * parent.opacity;

  const std::string clip = V("clip-path");
  s.clipPath = clip.empty() || ToLowerAscii(clip) == "none" ? parent.clipPath : clip;
  s.hasClipPath = !s.clipPath.empty();

  const std::string transform = std::string(TrimAsciiSpace(V("transform")));
  if (!transform.empty()) {
    const TransformRead t = readTransform(transform);
    if (t.nonFinite && out.nonFiniteAttr.empty()) out.nonFiniteAttr = "transform";
    s.transform = parent.transform * t.matrix;
  } else {
    s.transform = parent.transform;
  }

  // A mask or filter on a group applies to all it holds; "none" draws through neither.
  const auto reference = [&](std::string_view name, const std::string& inherited) {
    const std::string v = V(name);
    return v.empty() || ToLowerAscii(v) == "none" || !inherited.empty() ? inherited : v;
  };
  s.mask = reference("mask", parent.mask);
  s.filter = reference("filter", parent.filter);
  // Marker properties are inherited, and a child's "none" takes them away again.
  s.markers = parent.markers;
  for (std::string_view name : {"marker", "marker-start", "marker-mid", "marker-end"}) {
    const std::string v = V(name);
    if (v.empty() || IsInherit(v)) continue;
    if (ToLowerAscii(v) == "none") {
      if (name == "marker") s.markers = false;
    } else {
      s.markers = true;
    }
  }

  s.viewportClip = parent.viewportClip;
  s.expandedFromUse = parent.expandedFromUse;
  s.useReferenceId = parent.useReferenceId;
  s.unsupportedInlineStyle = style.unsupported;
  return out;
}

std::optional<Paint> buildResolvedPaint(std::string_view paint, double paintOpacity, double groupOpacity) {
  const std::string_view p = TrimAsciiSpace(paint);
  if (p.empty() || ToLowerAscii(p) == "none" || ToLowerAscii(p) == "transparent") return std::nullopt;
  Paint out;
  out.present = true;
  out.color = std::string(p);
  // The colour's own alpha is part of its opacity, as the canvas draws it.
  out.opacity = std::clamp(paintOpacity * groupOpacity * platform::PaintAlpha(p), 0.0, 1.0);
  return out;
}

AnalyzedElement analyzeElementNode(const svgNode& node, const std::string& sourcePath, const styleState& ctx,
                                   CompileGuard* guard) {
  AnalyzedElement out;
  const std::string kind = geometryKindForTag(node.Name);
  if (kind == "group" || kind == "use" || kind == "unknown") return out;
  out.made = true;
  Element& e = out.element;
  e.id = std::string(TrimAsciiSpace(node.Attrs.get("id")));
  e.name = node.Name;
  e.sourcePath = sourcePath;
  e.geometry.kind = kind;
  e.geometry.rawTag = node.Name;
  e.fillRule = ctx.fillRule;
  e.transform = std::string(TrimAsciiSpace(resolveAttrOrStyle(node.Attrs, "transform")));
  e.resolvedTransform = ctx.transform;
  e.visibility.display = ctx.display;
  e.visibility.visible = ctx.visible;
  e.visibility.opacity = std::clamp(ctx.opacity, 0.0, 1.0);
  e.visibility.hidden = !ctx.display || !ctx.visible || e.visibility.opacity <= 0;
  e.expandedFromUse = ctx.expandedFromUse || node.ExpandedFromUse;
  e.useReferenceId = !TrimAsciiSpace(node.UseReferenceID).empty() ? node.UseReferenceID : ctx.useReferenceId;
  e.hasClipPath = ctx.hasClipPath;
  if (ctx.viewportClip) e.viewportClip = *ctx.viewportClip;

  if (kind == "text" || kind == "image" || kind == "foreignObject") {
    e.ignored = true;
    e.ignoreReason = "unsupported-element";
    e.unsupportedReasons.push_back(kind == "text"    ? "unsupported-text"
                                   : kind == "image" ? "unsupported-image"
                                                     : "unsupported-foreign-object");
    return out;
  }

  e.fill = buildResolvedPaint(ctx.fill, ctx.fillOpacity, ctx.opacity);
  e.stroke = buildResolvedPaint(ctx.stroke, ctx.strokeOpacity, ctx.opacity);
  e.strokeStyle = StrokeStyle{ctx.strokeWidth, ctx.lineCap, ctx.lineJoin, ctx.miterLimit, ctx.dashArray,
                              ctx.dashOffset};
  const bool drawsLine = e.stroke && e.stroke->opacity > 0 && e.strokeStyle.width > 0;
  NormalizedGeometry g = normalizeGeometry(node, ctx.fillRule, sourcePath, e.id, ctx.transform, guard, drawsLine);
  if (g.error) {
    out.error = std::move(g.error);
    return out;
  }
  e.geometry = std::move(g.geometry);
  out.warnings = std::move(g.warnings);

  const Geometry& geo = e.geometry;
  if (e.visibility.hidden) {
    e.ignored = true;
    e.ignoreReason = "hidden";
  } else if (geo.degenerate) {
    e.ignored = true;
    e.ignoreReason = "degenerate-geometry";
  } else if ((e.fill && geo.supportsFill) || (e.stroke && geo.supportsStroke)) {
    e.renderable = true;
  } else if (e.fill && !e.stroke && geo.openSubpathCount > 0 && geo.closedSubpathCount == 0) {
    e.ignored = true;
    e.ignoreReason = "open-fill-without-stroke";
  } else {
    e.ignored = true;
    e.ignoreReason = "no-visible-paint";
  }
  return out;
}

namespace {

constexpr std::string_view kStopTags[] = {"defs",    "mask",     "symbol",         "marker",        "filter",
                                          "pattern", "clippath", "lineargradient", "radialgradient"};

struct Walker {
  Document& doc;
  std::vector<Warning>& warnings;
  CompileGuard guard;
  std::optional<ValidationError> error;

  void Walk(const svgNode& node, const std::string& path, const styleState& parent) {
    if (error) return;
    DerivedContext derived = deriveContext(node.Attrs, parent);
    if (!derived.nonFiniteAttr.empty()) {
      error = ValidationError{path + "." + derived.nonFiniteAttr, "vector v2: number is not finite"};
      return;
    }
    const styleState& ctx = derived.state;
    DocumentMetadata& meta = doc.metadata;
    const std::string id(TrimAsciiSpace(node.Attrs.get("id")));
    if (ctx.unsupportedInlineStyle) {
      ++meta.unsupportedCount;
      warnings.push_back(makeWarning("unsupported-inline-style", {}, id, path));
    }
    if (derived.unitNotModeled) warnings.push_back(makeWarning("length-unit-not-modeled", {}, id, path));
    if (!matricesEqual(ctx.transform, parent.transform)) meta.hasTransforms = true;
    if (ctx.hasClipPath) meta.hasClipPaths = true;
    if (ctx.expandedFromUse) meta.hasExpandedUseElements = true;

    const std::string& name = node.Name;
    const bool container = name == "a" || name == "g" || name == "svg" || name == "switch";
    if (std::find(std::begin(kStopTags), std::end(kStopTags), name) != std::end(kStopTags)) return;
    styleState inner = ctx;  // what the children inherit
    if (name == "svg" && path != "svg[1]") {
      if (const std::optional<NestedViewport> vp = readNestedViewport(node.Attrs)) {
        inner.transform = ctx.transform * vp->content;
        if (vp->clips) {
          std::vector<Point> rect = mapRectangle(ctx.transform, vp->x, vp->y, vp->width, vp->height);
          if (ctx.viewportClip) rect = intersectConvex(rect, *ctx.viewportClip);
          inner.viewportClip = std::make_shared<const std::vector<Point>>(std::move(rect));
        }
      } else {
        for (std::string_view key : {"viewbox", "width", "height", "x", "y"}) {
          if (!TrimAsciiSpace(node.Attrs.get(key)).empty()) {
            warnings.push_back(makeWarning("nested-viewport-not-modeled", {}, id, path));
            break;
          }
        }
      }
    }
    if (!container) AddElement(node, path, ctx);
    if (error) return;

    std::vector<std::pair<std::string_view, int>> seen;
    for (const svgNode& child : node.Children) {
      if (child.Name.empty()) continue;
      int n = 0;
      for (auto& [seenName, count] : seen) {
        if (seenName == child.Name) n = ++count;
      }
      if (n == 0) {
        seen.emplace_back(child.Name, 1);
        n = 1;
      }
      std::string childPath = path;
      childPath += '/';
      childPath += child.Name;
      childPath += '[';
      childPath += std::to_string(n);
      childPath += ']';
      styleState childParent = inner;
      if (child.ExpandedFromUse) childParent.expandedFromUse = true;
      if (!child.UseReferenceID.empty()) childParent.useReferenceId = child.UseReferenceID;
      Walk(child, childPath, childParent);
      if (error) return;
    }
  }

  void AddElement(const svgNode& node, const std::string& path, const styleState& ctx) {
    AnalyzedElement a = analyzeElementNode(node, path, ctx, &guard);
    if (a.error) {
      error = std::move(a.error);
      return;
    }
    if (!a.made) return;
    Element& e = a.element;
    DocumentMetadata& meta = doc.metadata;
    e.sourceIndex = static_cast<std::int64_t>(doc.elements.size()) + 1;
    if (!e.fillRule.empty() && e.fillRule != "nonzero") meta.hasFillRuleOverrides = true;
    if (e.renderable) ++meta.renderableCount;
    if (e.ignored) ++meta.ignoredCount;
    if (e.visibility.hidden) ++meta.hiddenCount;
    if (e.geometry.degenerate) ++meta.degenerateCount;
    if (!e.unsupportedReasons.empty()) ++meta.unsupportedCount;
    const std::string& kind = e.geometry.kind;
    if (kind == "text") {
      ++meta.textElementCount;
    } else if (kind == "image" || kind == "foreignObject") {
      ++meta.imageElementCount;
    } else {
      ++meta.geometryElementCount;
    }
    if (e.hasClipPath) warnings.push_back(makeWarning("clip-path-not-applied", {}, e.id, e.sourcePath));
    if (!e.visibility.hidden) {
      if (!ctx.mask.empty()) warnings.push_back(makeWarning("mask-not-applied", {}, e.id, e.sourcePath));
      if (!ctx.filter.empty()) warnings.push_back(makeWarning("filter-not-applied", {}, e.id, e.sourcePath));
      if (ctx.markers && (kind == "path" || kind == "line" || kind == "polyline" || kind == "polygon")) {
        warnings.push_back(makeWarning("marker-not-applied", {}, e.id, e.sourcePath));
      }
      for (const std::string& reason : e.unsupportedReasons) {
        const std::string_view code = reason == "unsupported-text"    ? "unsupported-text-element"
                                      : reason == "unsupported-image" ? "unsupported-image-element"
                                                                      : "unsupported-foreign-object";
        warnings.push_back(makeWarning(code, {}, e.id, e.sourcePath));
      }
      if (e.ignoreReason == "degenerate-geometry") {
        warnings.push_back(makeWarning("degenerate-geometry-skipped", {}, e.id, e.sourcePath));
      }
    }
    if (e.ignoreReason == "open-fill-without-stroke") {
      warnings.push_back(makeWarning("open-fill-not-modeled", {}, e.id, e.sourcePath));
    }
    for (Warning& w : a.warnings) warnings.push_back(std::move(w));
    doc.elements.push_back(std::move(e));
  }
};

}  // namespace

std::optional<ValidationError> walkAnalyzedTree(const svgNode& root, Document& doc, std::vector<Warning>& warnings) {
  Walker w{doc, warnings, CompileGuard{kMaxFlattenedPoints}, std::nullopt};
  w.Walk(root, "svg[1]", defaultStyleState());
  return w.error;
}

}  // namespace quorvel::vector::v2
