// The vector road's SVG analysis: the text read into a tree, `use` references expanded, and
// the walk that turns the tree into a Document.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/platform/xml.h"
#include "internal/vector/v2/document.h"
#include "internal/vector/v2/svg_node.h"

namespace quorvel::vector::v2 {

// Limits on what one SVG text may make: nested elements (as read and after expansion), and
// the nodes that `use` expansion copies in all.
inline constexpr std::size_t kMaxNestingDepth = 1000;
inline constexpr std::size_t kMaxUseCopiedNodes = 200'000;

// The analysis of one SVG text. Errors: "svg: vector v2: svg markup is empty", "svg: vector
// v2: missing root <svg> element", "vector v2: parse svg xml: ...", and the refusals of
// numbers that are not finite and of the limits above.
platform::Result<Document> analyzeSVG(std::string_view svg);

// The tree of the text (nullopt when it holds no element); strict XML.
platform::Result<std::optional<svgNode>> parseSVGTree(std::string_view svg);

AttrMap normalizeXMLAttributes(const std::vector<platform::XmlAttribute>& attributes,
                               const std::map<std::string, std::string>& namespaces = {});

bool containsStyleElement(const svgNode& node);
bool hasClassAttributes(const svgNode& node);

using IdIndex = std::map<std::string, const svgNode*, std::less<>>;
// Depth first, a node before its children; the first node with an id keeps it.
void indexSVGNodesByID(const svgNode& node, IdIndex& index);

// The transform text of the group that replaces a `use`: its own transform, then the
// translation by x and y (so the content moves first).
std::string combineUseTransform(const AttrMap& attrs);

}  // namespace quorvel::vector::v2
