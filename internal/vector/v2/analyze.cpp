/*
 * Turns SVG text into a Document in stages that must run in order: parse to a tree, read the
 * root's size and view box, index the ids, expand `use` elements, then walk the result. The id
 * index holds pointers into the parsed tree, and expansion copies out of that tree, so it has to
 * stay alive and unmoved until expansion is done. Expansion builds a new tree and leaves the
 * parsed one as it was. Problems that only cost fidelity are gathered as warnings in one shared
 * list, while broken markup, numbers that are not finite and exceeded limits end the analysis with
 * an error.
 */
#include "internal/vector/v2/analyze.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "internal/platform/ascii.h"
#include "internal/vector/v2/style.h"
#include "internal/vector/v2/values.h"

namespace quorvel::vector::v2 {

namespace {

using platform::Error;
using platform::ToLowerAscii;
using platform::TrimAsciiSpace;

// One prefix binding. The depth is the number of elements open around the declaring one, so the
// root's declarations have depth 0 and those of its children depth 1.
struct NamespaceDecl {
  std::string prefix;
  std::string uri;
  std::size_t depth;
};

// Searches with a stack of its own, not by recursion, and stops at the first match. The last child
// is visited first, so a test must not rely on document order.
template <typename Test>
bool AnyNode(const svgNode& root, Test test) {
  std::vector<const svgNode*> stack{&root};
  while (!stack.empty()) {
    const svgNode* n = stack.back();
    stack.pop_back();
    if (test(*n)) return true;
    for (const svgNode& c : n->Children) stack.push_back(&c);
  }
  return false;
}

// State for one expansion run. The first error stays set and makes each later Expand return at
// once, so a caller that gets nullopt must look at `error` to tell a failure from a `use` that was
// dropped with a warning.
struct Expander {
  const IdIndex& index;
  DocumentMetadata& meta;
  std::vector<Warning>& warnings;
  std::size_t copied = 0;
  std::optional<ValidationError> error;

  // Charges one output node. Depth starts at 1 for the root, so level 1000 passes and level 1001
  // is refused. Nodes outside any `use` are checked for depth only; the copy budget grows just for
  // nodes that exist because of a reference.
  bool Count(std::size_t depth, bool inUse) {
    if (depth > kMaxNestingDepth) {
      error = ValidationError{"svg", fmt::format("vector v2: svg nesting exceeds the limit of {} levels", kMaxNestingDepth)};
      return false;
    }
    if (inUse && ++copied > kMaxUseCopiedNodes) {
      error = ValidationError{
          "svg", fmt::format("vector v2: use expansion exceeds the limit of {} copied nodes", kMaxUseCopiedNodes)};
      return false;
    }
    return true;
  }

  std::optional<svgNode> Expand(const svgNode& node, const std::vector<std::string>& visited, std::size_t depth,
                                bool inUse) {
    if (error) return std::nullopt;
    // A `use` is charged in ExpandUse, and only once its reference resolves. Its own children are
    // not copied.
    if (node.Name == "use") {
      meta.hasUseElements = true;
      return ExpandUse(node, visited, depth);
    }
    if (!Count(depth, inUse)) return std::nullopt;
    svgNode out;
    out.Name = node.Name;
    out.Attrs = node.Attrs;
    out.ExpandedFromUse = node.ExpandedFromUse;
    out.UseReferenceID = node.UseReferenceID;
    out.Children.reserve(node.Children.size());
    for (const svgNode& child : node.Children) {
      std::optional<svgNode> c = Expand(child, visited, depth + 1, inUse);
      if (error) return std::nullopt;
      if (c) out.Children.push_back(std::move(*c));
    }
    return out;
  }

  // Replaces a `use` by a group holding a copy of its target. The cheap refusals come first, so a
  // dropped `use` costs nothing from the budget.
  std::optional<svgNode> ExpandUse(const svgNode& use, const std::vector<std::string>& visited, std::size_t depth) {
    const std::string useId(TrimAsciiSpace(use.Attrs.get("id")));
    const std::string ref = firstNonEmpty({use.Attrs.get("href"), use.Attrs.get("xlink:href")});
    if (ref.empty()) {
      warnings.push_back(makeWarning("use-missing-reference", {}, useId));
      return std::nullopt;
    }
    if (ref.front() != '#') {
      warnings.push_back(makeWarning("use-external-reference-unsupported", {}, useId));
      return std::nullopt;
    }
    // A bare "#" gives an empty id here. The index never holds an empty id, so it ends as
    // unresolved.
    const std::string id = ref.substr(1);
    const auto it = index.find(id);
    if (it == index.end()) {
      warnings.push_back(makeWarning("use-unresolved-reference",
                                     fmt::format("Vector V2 could not resolve <use> reference {}.", quoteText(ref)),
                                     useId));
      return std::nullopt;
    }
    // `visited` holds the ids being expanded on the way down to this node, not every id seen so
    // far. Two sibling references to one shape are therefore both expanded, while a target that
    // reaches itself stops here.
    if (std::find(visited.begin(), visited.end(), id) != visited.end()) {
      warnings.push_back(makeWarning("use-recursive-reference",
                                     fmt::format("Vector V2 ignored recursive <use> reference {}.", quoteText(ref)),
                                     useId));
      return std::nullopt;
    }
    if (!Count(depth, true)) return std::nullopt;
    // The chain is a copy, so the id added here is seen below this group and not by its siblings.
    std::vector<std::string> chain = visited;
    chain.push_back(id);

    svgNode group;
    group.Name = "g";
    group.ExpandedFromUse = true;
    group.UseReferenceID = id;
    for (const auto& [k, v] : use.Attrs.entries()) {
      // x and y move into the transform below and the reference has been followed. Everything else
      // stays on the group, so paint set on the `use` can be inherited by the copied content.
      if (k == "x" || k == "y" || k == "href" || k == "xlink:href") continue;
      group.Attrs.add(k, v);
    }
    // This text already contains the `use` element's own transform, so it is stored under that
    // same key.
    const std::string transform = combineUseTransform(use.Attrs);
    if (!transform.empty()) group.Attrs.set("transform", transform);
    meta.hasExpandedUseElements = true;

    const svgNode& target = *it->second;
    // A symbol contributes its children directly to the group, with no node for the symbol itself.
    // Any other target is copied whole, as the group's single child.
    if (target.Name == "symbol") {
      if (!TrimAsciiSpace(target.Attrs.get("viewbox")).empty() ||
          !TrimAsciiSpace(target.Attrs.get("preserveaspectratio")).empty()) {
        warnings.push_back(makeWarning("symbol-viewport-not-modeled", {}, useId));
      }
      for (const svgNode& child : target.Children) {
        std::optional<svgNode> c = Expand(child, chain, depth + 1, true);
        if (error) return std::nullopt;
        if (c) group.Children.push_back(std::move(*c));
      }
    } else {
      std::optional<svgNode> c = Expand(target, chain, depth + 1, true);
      if (error) return std::nullopt;
      if (c) group.Children.push_back(std::move(*c));
    }
    return group;
  }
};

}  // namespace

// Keys lose their prefix and are lowercased, so `viewBox` is later looked up as "viewbox". A
// prefixed href is the exception: when its namespace contains "xlink" it is also stored as
// "xlink:href". A prefix without a binding stands in for its own URI, so "xlink" works even with
// an empty namespace map.
AttrMap normalizeXMLAttributes(const std::vector<platform::XmlAttribute>& attributes,
                               const std::map<std::string, std::string>& namespaces) {
  AttrMap out;
  for (const platform::XmlAttribute& a : attributes) {
    std::string key = ToLowerAscii(TrimAsciiSpace(a.local));
    if (key.empty()) continue;
    if (key == "href" && !a.prefix.empty()) {
      const auto ns = namespaces.find(a.prefix);
      const std::string uri = ToLowerAscii(ns != namespaces.end() ? ns->second : a.prefix);
      if (uri.find("xlink") != std::string::npos) out.set("xlink:href", a.value);
    }
    out.add(std::move(key), a.value);
  }
  return out;
}

platform::Result<std::optional<svgNode>> parseSVGTree(std::string_view svg) {
  platform::XmlOptions options;
  options.max_depth = kMaxNestingDepth;
  platform::XmlTokenizer tokenizer(svg, options);
  std::optional<svgNode> root;
  std::vector<svgNode*> stack;
  std::vector<NamespaceDecl> decls;
  std::map<std::string, std::string> scope;
  platform::XmlToken token;
  while (true) {
    platform::Result<bool> next = tokenizer.Next(token);
    if (!next) return next.error().Wrap("vector v2: parse svg xml");
    if (!*next) break;
    if (token.kind == platform::XmlTokenKind::kStartElement) {
      bool declared = false;
      // Bindings are collected before the attributes are normalized, because an element may
      // declare the xlink prefix and use it in the same tag.
      for (const platform::XmlAttribute& a : token.attributes) {
        if (a.prefix == "xmlns") {
          decls.push_back(NamespaceDecl{a.local, a.value, stack.size()});
          declared = true;
        }
      }
      if (declared) {
        scope.clear();
        // Declarations run from outer to inner, so an inner binding of a prefix overwrites the
        // outer one.
        for (const NamespaceDecl& d : decls) scope[d.prefix] = d.uri;
      }
      svgNode node;
      node.Name = ToLowerAscii(TrimAsciiSpace(token.local));
      node.Attrs = normalizeXMLAttributes(token.attributes, scope);
      if (!stack.empty()) {
        // Growing this child list may move the earlier siblings, but they are already closed and
        // off the stack. The pointers on the stack lead only to open ancestors, which stay where
        // they are.
        stack.back()->Children.push_back(std::move(node));
        stack.push_back(&stack.back()->Children.back());
      } else {
        root = std::move(node);
        stack.push_back(&*root);
      }
    } else if (token.kind == platform::XmlTokenKind::kEndElement) {
      if (!stack.empty()) stack.pop_back();
      bool dropped = false;
      // The stack was popped first, so its size equals the closing element's depth. When a child
      // of the root closes the size is 1: its own bindings (depth 1) go, and the root's (depth 0)
      // stay.
      while (!decls.empty() && decls.back().depth >= stack.size()) {
        decls.pop_back();
        dropped = true;
      }
      if (dropped) {
        // Rebuilding from the list, not erasing keys, brings back an outer binding that the closed
        // element had shadowed.
        scope.clear();
        for (const NamespaceDecl& d : decls) scope[d.prefix] = d.uri;
      }
    }
  }
  return root;
}

bool containsStyleElement(const svgNode& node) {
  return AnyNode(node, [](const svgNode& n) { return n.Name == "style"; });
}

bool hasClassAttributes(const svgNode& node) {
  return AnyNode(node, [](const svgNode& n) { return !TrimAsciiSpace(n.Attrs.get("class")).empty(); });
}

// The index stores plain pointers, valid only while the tree under `root` is neither changed nor
// moved. Blank ids are skipped.
void indexSVGNodesByID(const svgNode& root, IdIndex& index) {
  std::vector<const svgNode*> stack{&root};
  while (!stack.empty()) {
    const svgNode* n = stack.back();
    stack.pop_back();
    const std::string_view id = TrimAsciiSpace(n->Attrs.get("id"));
    if (!id.empty() && index.find(id) == index.end()) index.emplace(std::string(id), n);
    // Children go on in reverse so the first child is visited next (document order).
    for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) stack.push_back(&*it);
  }
}

// A missing coordinate counts as 0. With x="10", no y and transform="rotate(90)" the result is
// "rotate(90) translate(10 0)". With neither a transform nor x or y it is empty.
std::string combineUseTransform(const AttrMap& attrs) {
  const std::string_view x = TrimAsciiSpace(attrs.get("x"));
  const std::string_view y = TrimAsciiSpace(attrs.get("y"));
  const std::string own = std::string(TrimAsciiSpace(resolveAttrOrStyle(attrs, "transform")));
  std::string translate;
  if (!x.empty() || !y.empty()) {
    translate = "translate(" + std::string(x.empty() ? "0" : x) + " " + std::string(y.empty() ? "0" : y) + ")";
  }
  if (own.empty()) return translate;
  if (translate.empty()) return own;
  return own + " " + translate;
}

platform::Result<Document> analyzeSVG(std::string_view svg) {
  const std::string_view text = TrimAsciiSpace(svg);
  if (text.empty()) return ValidationError{"svg", std::string(kErrEmptySvg)}.ToError();
  platform::Result<std::optional<svgNode>> tree = parseSVGTree(text);
  if (!tree) return tree.error();
  if (!tree->has_value() || (*tree)->Name != "svg") return ValidationError{"svg", std::string(kErrMissingRoot)}.ToError();
  const svgNode& root = **tree;

  Document doc;
  doc.sourceSvg = std::string(text);
  doc.metadata.analyzerVersion = std::string(kAnalyzerVersion);
  doc.metadata.rootTag = root.Name;
  doc.metadata.supportsUseExpansion = true;

  const ViewBoxValues vb = parseViewBoxAttr(root.Attrs.get("viewbox"));
  doc.viewBox = ViewBox{vb.minX, vb.minY, vb.width, vb.height};
  const LengthRead w = readLength(root.Attrs.get("width"), 0);
  const LengthRead h = readLength(root.Attrs.get("height"), 0);
  if (w.nonFinite) return ValidationError{"svg[1].width", "vector v2: number is not finite"}.ToError();
  if (h.nonFinite) return ValidationError{"svg[1].height", "vector v2: number is not finite"}.ToError();
  doc.width = w.value;
  doc.height = h.value;
  // Size and view box fill each other's gaps, size first. viewBox="0 0 100 50" alone gives a size
  // of 100 by 50; width="100" height="50" alone gives the view box 0 0 100 50. The negated
  // comparisons also treat NaN as missing.
  if (!(doc.width > 0) && doc.viewBox.width > 0) doc.width = doc.viewBox.width;
  if (!(doc.height > 0) && doc.viewBox.height > 0) doc.height = doc.viewBox.height;
  if (!(doc.viewBox.width > 0) && doc.width > 0 && doc.height > 0) doc.viewBox = ViewBox{0, 0, doc.width, doc.height};

  std::vector<Warning> warnings;
  if (containsStyleElement(root)) warnings.push_back(makeWarning("unsupported-style-cascade", {}));
  if (hasClassAttributes(root)) warnings.push_back(makeWarning("unsupported-class-style", {}));
  if (w.unitNotModeled || h.unitNotModeled) {
    warnings.push_back(makeWarning("length-unit-not-modeled", {}, std::string(TrimAsciiSpace(root.Attrs.get("id"))),
                                   "svg[1]"));
  }

  IdIndex index;
  indexSVGNodesByID(root, index);
  const bool hasUse = AnyNode(root, [](const svgNode& n) { return n.Name == "use"; });
  std::optional<ValidationError> failure;
  // Room for an element per node, so that large drawings are not moved as the list grows.
  const auto reserveElements = [&doc](const svgNode& tree) {
    std::size_t nodes = 0;
    // The test counts nodes and stays false, so the search visits the whole tree.
    AnyNode(tree, [&nodes](const svgNode&) { return ++nodes == 0; });
    doc.elements.reserve(nodes);
  };
  if (hasUse) {
    Expander expander{index, doc.metadata, warnings, 0, std::nullopt};
    std::optional<svgNode> expanded = expander.Expand(root, {}, 1, false);
    // This check must come before `expanded` is read, since a failed expansion returns nullopt.
    // Without an error the value is there, because the root is an svg and cannot be dropped like a
    // `use`.
    if (expander.error) return expander.error->ToError();
    reserveElements(*expanded);
    failure = walkAnalyzedTree(*expanded, doc, warnings);
  } else {
    // Without `use` the expanded tree is the parsed one; no copy is needed.
    reserveElements(root);
    failure = walkAnalyzedTree(root, doc, warnings);
  }
  if (failure) return failure->ToError();

  doc.metadata.elementCount = static_cast<std::int64_t>(doc.elements.size());
  doc.metadata.analysisComplete = true;
  // Warnings were added by stage, so they are put in order only after the last stage has added its
  // own.
  sortWarnings(warnings);
  doc.warnings = std::move(warnings);
  return doc;
}

}  // namespace quorvel::vector::v2
