#include "internal/gcode/v2/svg_paint.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "internal/gcode/v2/hatch.h"
#include "internal/gcode/v2/text.h"
#include "internal/platform/numbers.h"
#include "internal/platform/paint.h"

namespace quorvel::gcode::v2 {
namespace {

// Below this a paint is faint on the canvas; it still burns at the object's full power.
constexpr double kFaint = 0.5;

struct PaintState {
  std::string fill = "black";
  std::string stroke = "none";
  double fillOpacity = 1, strokeOpacity = 1, opacity = 1;
  std::string mask, filter;  // the first ancestor's (or the node's) that draws through one
  bool markers = false;
};

// The inline style's value, else the attribute's, trimmed.
std::string ValueOf(const AttrMap& attrs, const std::map<std::string, std::string>& style, const char* name) {
  if (auto it = style.find(name); it != style.end() && !IsBlank(it->second)) return TrimSpace(it->second);
  return TrimSpace(attrOf(attrs, name));
}

bool IsInherit(std::string_view v) { return ToLowerAscii(v) == "inherit"; }

double OpacityOf(const std::string& v, double inherited) {
  if (v.empty() || IsInherit(v)) return inherited;
  const auto n = platform::ParseDouble(v);
  return n.ok() && std::isfinite(*n) ? std::clamp(*n, 0.0, 1.0) : inherited;
}

PaintState Derive(const AttrMap& attrs, const PaintState& parent) {
  const auto style = parseStyle(attrOf(attrs, "style"));
  const auto V = [&](const char* name) { return ValueOf(attrs, style, name); };
  PaintState s = parent;
  if (std::string v = V("fill"); !v.empty() && !IsInherit(v)) s.fill = std::move(v);
  if (std::string v = V("stroke"); !v.empty() && !IsInherit(v)) s.stroke = std::move(v);
  s.fillOpacity = OpacityOf(V("fill-opacity"), parent.fillOpacity);
  s.strokeOpacity = OpacityOf(V("stroke-opacity"), parent.strokeOpacity);
  // Group opacity is not inherited but multiplies down.
  s.opacity = parent.opacity * OpacityOf(V("opacity"), 1);
  const auto reference = [&](const char* name, const std::string& inherited) {
    const std::string v = V(name);
    return !inherited.empty() || v.empty() || ToLowerAscii(v) == "none" ? inherited : v;
  };
  s.mask = reference("mask", parent.mask);
  s.filter = reference("filter", parent.filter);
  for (const char* name : {"marker", "marker-start", "marker-mid", "marker-end"}) {
    const std::string v = V(name);
    if (v.empty() || IsInherit(v)) continue;
    if (ToLowerAscii(v) != "none") {
      s.markers = true;
    } else if (std::string_view(name) == "marker") {
      s.markers = false;
    }
  }
  return s;
}

double PaintOpacity(const std::string& paint, double opacity) {
  return platform::PaintIsInvisible(paint) ? 0 : opacity * platform::PaintAlpha(paint);
}

// Visits every shown element (hidden ones and definitions are left out with their subtrees)
// in document order with its paint and its path ("svg[1]/g[1]/rect[2]").
template <typename Node, typename Visit>
void WalkShown(Node& root, Visit visit) {
  struct Item {
    Node* node;
    PaintState state;
    std::string path;
  };
  std::vector<Item> stack{{&root, Derive(root.Attrs, PaintState{}), "svg[1]"}};
  while (!stack.empty()) {
    Item it = std::move(stack.back());
    stack.pop_back();
    Node& n = *it.node;
    if (isNodeHidden(n.Attrs) || isDefinitionNodeName(n.Name)) continue;
    visit(n, it.state, it.path);
    std::vector<Item> kids;
    std::map<std::string, int, std::less<>> seen;
    for (auto& child : n.Children) {
      if (child.Name.empty()) continue;
      const int k = ++seen[child.Name];
      kids.push_back({&child, Derive(child.Attrs, it.state), fmt::format("{}/{}[{}]", it.path, child.Name, k)});
    }
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back(std::move(*k));
  }
}

bool DrawsLines(std::string_view name) {
  return name == "path" || name == "line" || name == "polyline" || name == "polygon";
}

}  // namespace

void markUnpaintedShapes(svgNode& root) {
  WalkShown(root, [](svgNode& n, const PaintState& s, const std::string&) {
    if (!nodePathData(n).Has) return;
    if (platform::PaintIsInvisible(s.fill) && platform::PaintIsInvisible(s.stroke)) {
      n.Attrs["fill"] = "none";
      n.Attrs["stroke"] = "none";
    }
  });
}

std::vector<std::string> unappliedDrawingNotes(const svgNode& root, bool fill) {
  std::vector<std::string> notes;
  WalkShown(root, [&](const svgNode& n, const PaintState& s, const std::string& path) {
    const NodePathData pd = fill ? nodePathDataForTrueFill(n) : nodePathData(n);
    if (!pd.Has || IsBlank(pd.D)) return;
    const std::string id = TrimSpace(n.attr("id"));
    const std::string who = id.empty() ? fmt::format("element {}", path) : fmt::format("element \"{}\"", id);
    if (!s.mask.empty()) {
      notes.push_back(who + " is drawn through a mask, which is not applied: the whole element burns as if unmasked");
    }
    if (!s.filter.empty()) {
      notes.push_back(who + " is drawn through a filter, which is not applied: it burns as its plain shapes, "
                            "even where the filter hides or changes them");
    }
    if (s.markers && DrawsLines(n.Name)) {
      notes.push_back("the markers of " + who + " (arrow heads, dots) are not burned; only the line itself burns");
    }
    // The paint the burn stands for: the fill's for a fill, the stroke's for an outline, the
    // other when that one draws nothing.
    const double f = PaintOpacity(s.fill, s.fillOpacity), k = PaintOpacity(s.stroke, s.strokeOpacity);
    const double paint = fill ? (platform::PaintIsInvisible(s.fill) ? k : f) : (platform::PaintIsInvisible(s.stroke) ? f : k);
    const double shown = paint * s.opacity;
    if (shown > 0 && shown < kFaint) {
      notes.push_back(fmt::format("{} is drawn at {:.0f}% opacity but burns at full power; lower its power or "
                                  "leave it out if it should stay faint",
                                  who, shown * 100));
    }
  });
  return notes;
}

namespace {

// Whether the text could hold anything a note is made of (the words in any case, a hex colour
// with alpha); most designs hold none of it, and their trees are not walked for notes.
bool MayNeedNotes(std::string_view svg) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::string_view word : {"mask", "filter", "marker", "opacity", "rgb", "hsl", "transparent"}) {
    const auto hit = std::search(svg.begin(), svg.end(), word.begin(), word.end(),
                                 [&](char a, char b) { return lower(a) == b; });
    if (hit != svg.end()) return true;
  }
  // A hex colour with alpha: "#" and four or eight hex digits.
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  for (std::size_t at = svg.find('#'); at != std::string_view::npos; at = svg.find('#', at + 1)) {
    std::size_t n = 0;
    while (at + 1 + n < svg.size() && hex(svg[at + 1 + n])) ++n;
    if (n == 4 || n == 8) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> unappliedDrawingNotes(std::string_view svg, const svgNode& root, bool fill) {
  if (!MayNeedNotes(svg)) return {};
  return unappliedDrawingNotes(root, fill);
}

}  // namespace quorvel::gcode::v2
