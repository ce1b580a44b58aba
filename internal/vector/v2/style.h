// The style context the vector road's walk carries down the SVG tree, and the classification of
// each element into renderable or ignored with its paint, stroke style and geometry.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/vector/v2/document.h"
#include "internal/vector/v2/geometry.h"
#include "internal/vector/v2/svg_node.h"

namespace quorvel::vector::v2 {

// The sixteen inherited properties and what the walk carries besides.
struct styleState {
  std::string fill = "black";
  double fillOpacity = 1;
  std::string stroke = "none";
  double strokeOpacity = 1;
  double strokeWidth = 1;
  std::string lineCap;
  std::string lineJoin;
  double miterLimit = 4;
  std::string dashArray;
  double dashOffset = 0;
  std::string fillRule = "nonzero";
  bool display = true;
  bool visible = true;
  double opacity = 1;
  std::string clipPath;
  Affine transform;
  // The nested viewports' rectangle in document coordinates, shared down the tree; none at the
  // root, whose own viewport the road does not apply.
  std::shared_ptr<const std::vector<Point>> viewportClip;

  // Drawing the canvas changes and the road does not apply: the mask and filter an ancestor
  // (or the node) is drawn through, and the markers the node inherits.
  std::string mask;
  std::string filter;
  bool markers = false;

  bool expandedFromUse = false;
  std::string useReferenceId;
  bool hasClipPath = false;
  bool unsupportedInlineStyle = false;  // this node's own style only
};

styleState defaultStyleState();

bool isSupportedStyleProperty(std::string_view name);

struct InlineStyle {
  std::map<std::string, std::string, std::less<>> properties;
  bool unsupported = false;
};
InlineStyle parseInlineStyle(std::string_view text);

// The inline style's value trimmed when not empty, else the attribute's trimmed.
std::string resolveValue(const AttrMap& attrs, const InlineStyle& style, std::string_view name);
std::string resolveAttrOrStyle(const AttrMap& attrs, std::string_view name);

// The node's context; what it found wrong in its own values is reported beside it.
struct DerivedContext {
  styleState state;
  std::string nonFiniteAttr;     // first property whose number is not finite
  bool unitNotModeled = false;   // a length in %, em or ex
};
DerivedContext deriveContext(const AttrMap& attrs, const styleState& parent);

std::optional<Paint> buildResolvedPaint(std::string_view paint, double paintOpacity, double groupOpacity);

struct AnalyzedElement {
  bool made = false;
  Element element;
  std::vector<Warning> warnings;  // of the geometry
  std::optional<ValidationError> error;
};
AnalyzedElement analyzeElementNode(const svgNode& node, const std::string& sourcePath, const styleState& ctx,
                                   CompileGuard* guard = nullptr);

// The walk over the expanded tree: appends elements and warnings and counts into the metadata.
// Stops at the first refusal and returns it.
std::optional<ValidationError> walkAnalyzedTree(const svgNode& root, Document& doc, std::vector<Warning>& warnings);

}  // namespace quorvel::vector::v2
