// The engine's own SVG reader: element tree, use expansion, viewport, visibility, shapes as
// path data, number lists, lengths and transform lists. Pure functions; inputs are bounded.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/affine.h"
#include "internal/platform/error.h"

namespace quorvel::gcode::v2 {

using platform::Affine;
using platform::Result;

using AttrMap = std::map<std::string, std::string>;

// One element: lower-cased local name, attributes under lower-cased local names (values as
// written), child elements in document order. Text and comments are not kept.
struct svgNode {
  std::string Name;
  AttrMap Attrs;
  std::vector<svgNode> Children;

  // The attribute's value, or the empty text when missing.
  const std::string& attr(std::string_view key) const;
};

// Reads a missing key as the empty text.
const std::string& attrOf(const AttrMap& attrs, std::string_view key);

struct svgViewport {
  double MinX = 0;
  double MinY = 0;
  double Width = 0;   // always > 0
  double Height = 0;  // always > 0
};

// Bounds on what one document may make the reader build.
inline constexpr std::size_t kMaxSVGNestingDepth = 512;           // open elements in the text
inline constexpr std::size_t kMaxExpandedSVGDepth = 1024;         // after use expansion
inline constexpr std::size_t kMaxExpandedSVGNodes = 500000;       // elements after use expansion

// The attribute a group made from a use carries: the referenced id without "#".
inline constexpr std::string_view kUseRefAttr = "data-qv-use-ref";

// Tree of the document; "empty SVG document" when it holds no element, "failed parsing SVG
// XML: <cause>" for malformed XML or a document nested deeper than kMaxSVGNestingDepth.
Result<svgNode> parseSVGTree(std::string_view svg);

// A copy of the tree with every use replaced by a group holding copies of its target. Cyclic,
// external and unresolvable references draw nothing. Fails when the expanded tree would pass
// kMaxExpandedSVGNodes elements or kMaxExpandedSVGDepth levels.
Result<svgNode> expandSVGUseReferences(const svgNode& root);

// Transform text of the group a use becomes: its own transform, then translate(x y).
std::string combineUseTransform(const AttrMap& useAttrs);

Result<svgViewport> parseSVGViewport(const svgNode& root);

// A preserveAspectRatio value; text that is not a valid value reads as the default
// "xMidYMid meet". Alignment per axis: 0 min, 1 mid, 2 max.
struct AspectRule {
  bool none = false;
  int alignX = 1, alignY = 1;
  bool slice = false;
};
AspectRule parseAspectRule(std::string_view text);

// The map of a view box onto the viewport rectangle (x, y, width, height) under the rule.
Affine viewBoxTransform(const svgViewport& viewBox, const AspectRule& rule, double x, double y,
                        double width, double height);

// A nested svg element's viewport: its rectangle in the parent's user space, the map of its
// content into that space, and whether it clips (overflow other than visible or auto).
struct svgNestedViewport {
  double X = 0, Y = 0, Width = 0, Height = 0;
  Affine Content;
  bool Clips = true;
};

// None when the element's width, height, x or y is missing (width and height) or a percentage:
// such a viewport is not modelled and the element reads as a group. A width or height of zero
// or less is returned as it is: that viewport shows nothing.
std::optional<svgNestedViewport> readNestedViewport(const svgNode& node);

// A document ready for geometry: the use-expanded root, its viewport and the flattening
// tolerance (user units) that suits the document's size.
struct svgDocument {
  svgNode Root;
  svgViewport Viewport;
  double Tolerance = 0;
};

// Parses, expands uses and reads the viewport, failing as those steps do, and with "invalid
// SVG: missing root <svg> element" when the root is another element.
Result<svgDocument> openSVGDocument(std::string_view svg);

bool isNodeHidden(const AttrMap& attrs);
bool isDefinitionNodeName(std::string_view name);
bool explicitlyInvisibleGeometry(const AttrMap& attrs);
std::map<std::string, std::string> parseStyle(std::string_view style);

struct NodePathData {
  std::string D;
  bool Has = false;
};
NodePathData nodePathData(const svgNode& node);

std::string rectPath(const AttrMap& attrs);
std::string circlePath(const AttrMap& attrs);
std::string ellipsePath(const AttrMap& attrs);
std::string linePath(const AttrMap& attrs);
std::string pointsPath(std::string_view points, bool closed);

std::vector<std::string> splitNumberList(std::string_view text);
std::vector<double> parseNumberArgs(std::string_view text);
double parseLength(std::string_view text, double fallback);

// Transform list: functions compose left to right, so the last applies to points first.
// Arguments may run together as in path data ("translate(10-5)").
Affine parseTransform(std::string_view text);

bool svgSupportsTrueVectorPathModes(std::string_view svg);
// The same, failing with the reader's error when the document cannot be read (malformed, or
// past a bound of its use expansion) instead of answering that it holds no geometry.
Result<bool> svgTrueVectorPathSupport(std::string_view svg);
bool svgNodeHasRenderablePathGeometry(const svgNode& node, bool insideDefinition,
                                      bool insideHidden);

}  // namespace quorvel::gcode::v2
