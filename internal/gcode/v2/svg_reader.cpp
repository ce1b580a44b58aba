/*
 * Turns SVG text into a tree of elements with use references replaced by copies, and reads path
 * text, lengths, transforms and viewports from those elements. openSVGDocument runs the steps in a
 * fixed order: parse, expand, check the root's name, mark shapes that paint nothing, then work out
 * viewport and tolerance. Parsing stores element and attribute names in lower case, and the later
 * look-ups ("viewbox", "clippath") rely on that. nodePathData picks the shape function by element
 * name, and svgTrueVectorPathSupport compiles the resulting text to learn whether a document has
 * anything to draw. Limits on depth, element count and attribute bytes turn oversized input into
 * errors.
 */
#include "internal/gcode/v2/svg_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <numbers>
#include <unordered_map>
#include <utility>

#include "internal/gcode/v2/svg_paint.h"
#include "internal/gcode/v2/text.h"
#include "internal/platform/numbers.h"
#include "internal/platform/svgpath.h"
#include "internal/platform/xml.h"

namespace quorvel::gcode::v2 {
namespace {

// attrOf returns a reference, so a missing key needs an object that outlives the call; a local
// empty string would dangle.
const std::string kEmpty;

// Presentation attributes a use hands down to the copies it places.
constexpr std::string_view kUseInheritedAttrs[] = {
    "fill",           "fill-opacity",      "fill-rule",        "stroke",
    "stroke-width",   "stroke-opacity",    "stroke-linecap",   "stroke-linejoin",
    "stroke-miterlimit", "stroke-dasharray", "stroke-dashoffset", "opacity",
    "display",        "visibility",        "style",
};

// Written in lower case because isDefinitionNodeName lowers the name before comparing; an entry
// such as "clipPath" would match nothing.
constexpr std::string_view kDefinitionNames[] = {
    "defs",    "mask",     "filter",         "marker",         "symbol",
    "pattern", "clippath", "lineargradient", "radialgradient",
};

// Stops growth of the expanded tree's attribute text (a large path copied many times).
constexpr std::size_t kMaxExpandedSVGAttrBytes = 256u << 20;

// Form feed counts as a space here, while splitNumberList does not separate on it, so the two are
// not interchangeable.
bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Appends the shortest text that reads back to the same double; false when not finite.
bool AppendNumber(std::string& out, double v) { return platform::AppendShortest(out, v); }

// Builds "<letter><n> <n>..." pieces of the shape templates; any non-finite number spoils it.
class PathText {
 public:
  // Resetting first_ lets the next number follow the letter directly: Cmd("M").Num(1).Num(2) gives
  // "M1 2".
  PathText& Cmd(std::string_view letter) {
    out_ += letter;
    first_ = true;
    return *this;
  }
  PathText& Num(double v) {
    if (!first_) out_ += ' ';
    first_ = false;
    // The append stands before the && so that it runs even after an earlier failure, and ok_ once
    // false stays false.
    ok_ = AppendNumber(out_, v) && ok_;
    return *this;
  }
  // The next number gets no space in front of it, so text that precedes a number has to end in its
  // own separator, as " 0 1 0 " does in EllipseText.
  PathText& Raw(std::string_view text) {
    out_ += text;
    first_ = true;
    return *this;
  }
  // Moves the text out, so it is meant to be called once, at the end. A single non-finite number
  // gives an empty string rather than a damaged path.
  std::string Take() { return ok_ ? std::move(out_) : std::string(); }

 private:
  std::string out_;
  bool first_ = true;
  bool ok_ = true;
};

// One chain of use references being expanded, innermost first; guards against cycles.
struct UseChain {
  // Links are immutable and shared: sibling copies point at the same outer chain, and adding an id
  // makes a new head without touching what the siblings see.
  std::string id;
  std::shared_ptr<const UseChain> outer;

  static bool Contains(const UseChain* chain, std::string_view id) {
    for (; chain != nullptr; chain = chain->outer.get()) {
      if (chain->id == id) return true;
    }
    return false;
  }
};

std::size_t AttrBytes(const AttrMap& attrs) {
  std::size_t n = 0;
  for (const auto& [k, v] : attrs) n += k.size() + v.size();
  return n;
}

// Fills gaps and never overrides: a value the copy already has wins, and a blank one counts as
// missing. "style" is handled as one whole attribute, so a copy with any style text of its own
// takes nothing from the use's style.
void InheritUsePresentationAttrs(AttrMap& copy, const AttrMap& use) {
  for (std::string_view name : kUseInheritedAttrs) {
    const std::string own = TrimSpace(attrOf(copy, name));
    const std::string given = TrimSpace(attrOf(use, name));
    if (own.empty() && !given.empty()) copy[std::string(name)] = given;
  }
}

// Depth-first, parents first; the first element met keeps an id.
std::unordered_map<std::string, const svgNode*> IndexSVGNodesByID(const svgNode& root) {
  // The index holds pointers into the caller's tree, so that tree must neither change nor go away
  // while the index is in use.
  std::unordered_map<std::string, const svgNode*> index;
  std::vector<const svgNode*> stack{&root};
  while (!stack.empty()) {
    const svgNode* n = stack.back();
    stack.pop_back();
    const std::string id = TrimSpace(n->attr("id"));
    if (!id.empty()) index.emplace(id, n);
    // Pushed last-first so that the first child is popped first; without this the wrong element
    // would win a duplicate id, since emplace keeps the earliest entry.
    for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) stack.push_back(&*it);
  }
  return index;
}

// Numbers of a transform's argument text. They may run together as in path data ("10-5",
// ".5.5"); characters that start no number are skipped up to the next separator.
std::vector<double> ScanTransformNumbers(std::string_view s) {
  // Traced on "10-5": the digits of "10" stop at the minus sign, 10 is stored, and the next round
  // starts at "-5". On ".5.5" the second point ends the first number, giving 0.5 twice.
  std::vector<double> out;
  std::size_t i = 0;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < s.size()) {
    const char c = s[i];
    if (IsXmlSpace(c) || c == ',') {
      ++i;
      continue;
    }
    std::size_t j = i;
    if (s[j] == '+' || s[j] == '-') ++j;
    // The sign is left out of the parsed range because from_chars refuses a leading plus; it is
    // put back when the value is stored.
    const std::size_t body = j;
    std::size_t digits = 0;
    while (j < s.size() && is_digit(s[j])) ++j, ++digits;
    if (j < s.size() && s[j] == '.') {
      ++j;
      while (j < s.size() && is_digit(s[j])) ++j, ++digits;
    }
    if (digits == 0) {
      // Not a number: skip this token.
      while (i < s.size() && !IsXmlSpace(s[i]) && s[i] != ',') ++i;
      continue;
    }
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
      // The exponent is taken only when a digit follows the "e" and its optional sign. "2e3" reads
      // as 2000, while in "2em" the number ends at 2 and "em" is then skipped as a token that
      // starts no number.
      std::size_t k = j + 1;
      if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
      if (k < s.size() && is_digit(s[k])) {
        while (k < s.size() && is_digit(s[k])) ++k;
        j = k;
      }
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data() + body, s.data() + j, v);
    if (ec == std::errc() && end == s.data() + j && std::isfinite(v)) {
      out.push_back(s[i] == '-' ? -v : v);
    }
    // A value that does not fit a finite double is dropped, but the scan still moves past its
    // text.
    i = j;
  }
  return out;
}

// Writes to out only on success, so a caller has to test the result before using a variable it
// left uninitialised.
bool ParsesAsNumber(std::string_view token, double* out = nullptr) {
  auto v = platform::ParseDouble(token);
  if (!v.ok()) return false;
  if (out) *out = *v;
  return true;
}

}  // namespace

const std::string& attrOf(const AttrMap& attrs, std::string_view key) {
  auto it = attrs.find(std::string(key));
  return it == attrs.end() ? kEmpty : it->second;
}

const std::string& svgNode::attr(std::string_view key) const { return attrOf(Attrs, key); }

// Builds the tree with a stack of the currently open elements instead of recursion. A tokenizer
// error is passed on with context, and input without any element is an error as well. If two
// attributes share a local name after lowering, the later one replaces the earlier.
Result<svgNode> parseSVGTree(std::string_view svg) {
  platform::XmlTokenizer tokenizer(svg, {.max_depth = kMaxSVGNestingDepth});
  svgNode root;
  bool have_root = false;
  std::vector<svgNode*> stack;
  platform::XmlToken tok;
  for (;;) {
    auto got = tokenizer.Next(tok);
    if (!got.ok()) return got.error().Wrap("failed parsing SVG XML");
    if (!*got) break;
    if (tok.kind == platform::XmlTokenKind::kStartElement) {
      svgNode node;
      node.Name = ToLowerAscii(TrimSpaceView(tok.local));
      for (auto& a : tok.attributes) {
        std::string key = ToLowerAscii(TrimSpaceView(a.local));
        if (key.empty()) continue;
        node.Attrs[std::move(key)] = std::move(a.value);
      }
      if (stack.empty()) {
        root = std::move(node);
        have_root = true;
        stack.push_back(&root);
      } else {
        stack.back()->Children.push_back(std::move(node));
        // Growing Children may move the siblings already in it, but those are closed and no longer
        // on the stack. The stack points only at open ancestors, whose own containers do not grow
        // until they are popped, so its pointers stay valid.
        stack.push_back(&stack.back()->Children.back());
      }
    } else if (tok.kind == platform::XmlTokenKind::kEndElement) {
      if (!stack.empty()) stack.pop_back();
    }
  }
  if (!have_root) return platform::MakeError("empty SVG document");
  return root;
}

// The offset goes after the use's own transform, and parseTransform applies the last function
// first, so the content is shifted before it is transformed. With transform "scale(2)" and x "10"
// the result is "scale(2) translate(10 0)", which moves the content by 20. The result is empty
// when none of the three attributes is set.
std::string combineUseTransform(const AttrMap& useAttrs) {
  std::string out = TrimSpace(attrOf(useAttrs, "transform"));
  const std::string x = TrimSpace(attrOf(useAttrs, "x"));
  const std::string y = TrimSpace(attrOf(useAttrs, "y"));
  if (!x.empty() || !y.empty()) {
    if (!out.empty()) out += ' ';
    out += "translate(" + (x.empty() ? std::string("0") : x) + " " +
           (y.empty() ? std::string("0") : y) + ")";
  }
  return out;
}

namespace {

// The element a use refers to, unless it is missing or already being expanded (a cycle).
const svgNode* UseTarget(const svgNode& use, const std::unordered_map<std::string, const svgNode*>& index,
                         const UseChain* chain, std::string* id) {
  // Accepts only references within the document: "#" followed by at least one character. The id is
  // filled in before the look-up, so it may be set even when the result is null; callers go by the
  // pointer.
  std::string ref = TrimSpace(use.attr("href"));
  if (ref.empty()) ref = TrimSpace(use.attr("xlink:href"));
  if (ref.size() < 2 || ref[0] != '#') return nullptr;
  *id = ref.substr(1);
  auto it = index.find(*id);
  return it != index.end() && !UseChain::Contains(chain, *id) ? it->second : nullptr;
}

// How many elements the expansion would make, counted without copying anything and saturating
// past the bound, so that nested references are refused in time that grows with the document,
// not with the bound. Without cycles it counts what the expansion makes (a count cut short by
// depth leaves the expansion to say so); a cycle is counted once per element, as if first met
// outside the cycle.
std::size_t CountExpandedNodes(const svgNode& root, const std::unordered_map<std::string, const svgNode*>& index) {
  constexpr std::size_t kOver = kMaxExpandedSVGNodes + 1;
  // Remembering the total per source element is what keeps this fast. Ten nested groups, each
  // holding ten uses of the next, would expand to more than 10^10 copies, yet they have only about
  // 110 elements to count.
  std::unordered_map<const svgNode*, std::size_t> memo;
  auto count = [&](auto& self, const svgNode& n, const std::shared_ptr<const UseChain>& chain,
                   std::size_t depth) -> std::size_t {
    // Returns before anything is remembered, so the zero is not stored as this element's own
    // count. The elements above it do store totals that were cut short by it.
    if (depth > kMaxExpandedSVGDepth) return 0;
    if (auto it = memo.find(&n); it != memo.end()) return it->second;
    std::size_t total = 1;
    const std::vector<svgNode>* kids = &n.Children;
    const svgNode* single = nullptr;
    std::shared_ptr<const UseChain> inner = chain;
    if (n.Name == "use") {
      std::string id;
      const svgNode* target = UseTarget(n, index, chain.get(), &id);
      kids = nullptr;
      // An unresolved use has neither children nor target to follow and counts as one element, the
      // same as the single node the expansion makes for it.
      if (target != nullptr) {
        inner = std::make_shared<const UseChain>(UseChain{id, chain});
        if (target->Name == "symbol") kids = &target->Children;
        else single = target;
      }
    }
    // Both terms are at most kOver, so the sum cannot overflow, and capping it keeps "too many"
    // recognisable all the way up.
    if (single != nullptr) total = std::min(kOver, total + self(self, *single, inner, depth + 1));
    if (kids != nullptr) {
      for (const svgNode& c : *kids) {
        if (total >= kOver) break;
        total = std::min(kOver, total + self(self, c, inner, depth + 1));
      }
    }
    memo.emplace(&n, total);
    return total;
  };
  return count(count, root, nullptr, 1);
}

}  // namespace

// Copies the tree into a new one with an explicit task stack. A resolved use becomes a "g" that
// holds the copy, and any other element is copied as it is. The input must stay unchanged
// meanwhile, since the index, the tasks and the inherited attributes all point into it.
Result<svgNode> expandSVGUseReferences(const svgNode& root) {
  const auto index = IndexSVGNodesByID(root);
  // Refuses before anything is copied, so a small document with heavily nested references costs
  // neither the memory nor the time of expanding it up to the limit.
  if (CountExpandedNodes(root, index) > kMaxExpandedSVGNodes) {
    return platform::MakeError("SVG has more than " + std::to_string(kMaxExpandedSVGNodes) +
                               " elements with use references expanded");
  }
  struct Task {
    const svgNode* src;
    svgNode* dst;
    std::shared_ptr<const UseChain> chain;
    std::size_t depth;
    const AttrMap* inherit;  // attributes of the use that placed this copy, if any
  };
  svgNode out;
  std::vector<Task> tasks{{&root, &out, nullptr, 1, nullptr}};
  std::size_t nodes = 0, bytes = 0;
  while (!tasks.empty()) {
    Task t = std::move(tasks.back());
    tasks.pop_back();
    // This reports what the counting pass leaves silent: there, elements beyond the depth limit
    // simply count as zero.
    if (t.depth > kMaxExpandedSVGDepth) {
      return platform::MakeError("SVG nesting (with use references expanded) is deeper than " +
                                 std::to_string(kMaxExpandedSVGDepth) + " levels");
    }
    // Checked again during the copy because the count can be too low when depth cut it short or
    // references form a cycle.
    if (++nodes > kMaxExpandedSVGNodes) {
      return platform::MakeError("SVG has more than " + std::to_string(kMaxExpandedSVGNodes) +
                                 " elements with use references expanded");
    }
    // Added up before the attributes are copied, so the limit stops the copy that would exceed it.
    // A large path referenced many times has few elements and would pass the element limit.
    bytes += AttrBytes(t.src->Attrs);
    if (bytes > kMaxExpandedSVGAttrBytes) {
      return platform::MakeError("SVG with use references expanded exceeds " +
                                 std::to_string(kMaxExpandedSVGAttrBytes >> 20) +
                                 " MiB of attributes");
    }
    const svgNode& src = *t.src;
    svgNode& dst = *t.dst;
    // Children to copy into dst, pushed last-first so they are expanded in order.
    const std::vector<svgNode>* kids = &src.Children;
    const svgNode* single = nullptr;
    // Children take over this element's chain unless it is a resolved use, which adds its own id
    // for the copies below it.
    std::shared_ptr<const UseChain> chain = t.chain;
    const AttrMap* kid_inherit = nullptr;

    bool expanded = false;
    if (src.Name == "use") {
      std::string id;
      const svgNode* target = UseTarget(src, index, t.chain.get(), &id);
      if (target != nullptr) {
        expanded = true;
        dst.Name = "g";
        dst.Attrs = src.Attrs;
        // The reference is used up and x and y move into the transform; left in place, the offset
        // would be stated twice on the group.
        for (const char* k : {"href", "xlink:href", "x", "y"}) dst.Attrs.erase(k);
        dst.Attrs[std::string(kUseRefAttr)] = id;
        const std::string transform = combineUseTransform(src.Attrs);
        if (transform.empty()) {
          dst.Attrs.erase("transform");
        } else {
          dst.Attrs["transform"] = transform;
        }
        chain = std::make_shared<const UseChain>(UseChain{id, t.chain});
        kid_inherit = &src.Attrs;
        // A symbol's children hang directly under the group. Copying the symbol itself would hide
        // them, because isDefinitionNodeName counts "symbol" as a definition and the walkers draw
        // nothing below one.
        if (target->Name == "symbol") {
          kids = &target->Children;
        } else {
          kids = nullptr;
          single = target;
        }
      }
    }
    if (!expanded) {
      dst.Name = src.Name;
      dst.Attrs = src.Attrs;
      if (src.Name == "use") kids = nullptr;  // an unresolved use draws nothing
    }
    // Has to come after dst.Attrs is assigned, since that assignment would wipe out the inherited
    // values.
    if (t.inherit != nullptr) InheritUsePresentationAttrs(dst.Attrs, *t.inherit);

    // Size the child list once, so the pointers handed to tasks stay valid.
    if (single != nullptr) {
      dst.Children.resize(1);
      tasks.push_back({single, &dst.Children[0], chain, t.depth + 1, kid_inherit});
    } else if (kids != nullptr) {
      dst.Children.resize(kids->size());
      // The stack returns the last push first, so counting down makes the copies come out in
      // document order.
      for (std::size_t i = kids->size(); i-- > 0;) {
        tasks.push_back({&(*kids)[i], &dst.Children[i], chain, t.depth + 1, kid_inherit});
      }
    }
  }
  return out;
}

namespace {

// The element's viewBox when it is four numbers with a positive width and height.
std::optional<svgViewport> ViewBoxOf(const svgNode& node) {
  // Parsing lowered the attribute name, hence "viewbox". A list such as "0 0 100" or one with a
  // unit in it is treated as no viewBox at all.
  const auto tokens = splitNumberList(node.attr("viewbox"));
  if (tokens.size() != 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    if (!ParsesAsNumber(tokens[i], &v[i])) return std::nullopt;
  }
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes;
  // viewBoxTransform divides by both.
  if (!(v[2] > 0) || !(v[3] > 0)) return std::nullopt;
  return svgViewport{v[0], v[1], v[2], v[3]};
}

}  // namespace

// A valid viewBox wins over width and height. Without one, both sizes must be positive, and the
// viewport then starts at 0,0 in the units parseLength yields.
Result<svgViewport> parseSVGViewport(const svgNode& root) {
  if (auto vb = ViewBoxOf(root)) return *vb;
  const double w = parseLength(root.attr("width"), 0);
  const double h = parseLength(root.attr("height"), 0);
  if (!(w > 0) || !(h > 0)) return platform::MakeError("SVG has no valid viewBox or width/height");
  return svgViewport{0, 0, w, h};
}

// Anything malformed gives a default rule as a whole, so a valid alignment followed by an unknown
// second word is not half applied. A leading "defer" is dropped and has no effect.
AspectRule parseAspectRule(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsXmlSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsXmlSpace(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  if (!words.empty() && words.front() == "defer") words.erase(words.begin());
  if (words.empty() || words.size() > 2) return {};
  AspectRule rule;
  const std::string_view align = words[0];
  if (align == "none") {
    rule.none = true;
  } else {
    // xMinYMin .. xMaxYMax, written exactly so (the names are case-sensitive).
    if (align.size() != 8 || align[0] != 'x' || align[4] != 'Y') return {};
    // The numbers 0, 1 and 2 are half steps that viewBoxTransform divides by 2, so "xMidYMax" puts
    // half of the spare width and all of the spare height before the content.
    const auto axis = [](std::string_view w) { return w == "Min" ? 0 : w == "Mid" ? 1 : w == "Max" ? 2 : -1; };
    const int ax = axis(align.substr(1, 3)), ay = axis(align.substr(5, 3));
    if (ax < 0 || ay < 0) return {};
    rule.alignX = ax;
    rule.alignY = ay;
  }
  if (words.size() == 2) {
    if (words[1] == "slice") {
      rule.slice = true;
    } else if (words[1] != "meet") {
      return {};
    }
  }
  if (rule.none) rule.slice = false;
  return rule;
}

// Maps the viewBox onto the rectangle at x,y. Without "none", both axes share one scale: the
// smaller to fit, the larger to cover. A 100 by 50 box in a 200 by 200 area gives scales 2 and 4;
// fitting takes 2, leaves 100 of height, and a middle alignment moves the content down by 50. With
// slice the scale is 4 and the spare width is -200, so the middle alignment shifts it by -100. The
// viewBox sizes must not be zero.
Affine viewBoxTransform(const svgViewport& vb, const AspectRule& rule, double x, double y,
                        double width, double height) {
  double sx = width / vb.Width, sy = height / vb.Height;
  if (!rule.none) sx = sy = rule.slice ? std::max(sx, sy) : std::min(sx, sy);
  double tx = x - vb.MinX * sx, ty = y - vb.MinY * sy;
  if (!rule.none) {
    tx += (width - vb.Width * sx) * rule.alignX / 2;
    ty += (height - vb.Height * sy) * rule.alignY / 2;
  }
  return Affine::Translate(tx, ty) * Affine::Scale(sx, sy);
}

std::optional<svgNestedViewport> readNestedViewport(const svgNode& node) {
  double v[4];  // width, height, x, y
  const char* keys[] = {"width", "height", "x", "y"};
  for (int i = 0; i < 4; ++i) {
    const std::string_view text = TrimSpaceView(node.attr(keys[i]));
    // Width and height are required, while a missing x or y counts as 0.
    if (text.empty() && i < 2) return std::nullopt;
    // A percentage refers to the surrounding viewport, which is not known here, and parseLength
    // would take "50%" as plain 50.
    if (!text.empty() && text.back() == '%') return std::nullopt;
    v[i] = parseLength(text, 0);
  }
  // Starts with a plain shift to x,y, which stands when there is no usable viewBox or the size is
  // not positive. A size that cannot be read becomes 0 and still returns a viewport.
  svgNestedViewport vp{v[2], v[3], v[0], v[1], Affine::Translate(v[2], v[3]), true};
  if (auto vb = ViewBoxOf(node); vb && vp.Width > 0 && vp.Height > 0) {
    vp.Content = viewBoxTransform(*vb, parseAspectRule(node.attr("preserveaspectratio")), vp.X,
                                  vp.Y, vp.Width, vp.Height);
  }
  // The inline style is asked first, then the attribute. With neither set the viewport clips.
  std::string overflow = TrimSpace(attrOf(parseStyle(node.attr("style")), "overflow"));
  if (overflow.empty()) overflow = TrimSpace(node.attr("overflow"));
  overflow = ToLowerAscii(overflow);
  vp.Clips = overflow != "visible" && overflow != "auto";
  return vp;
}

Result<svgDocument> openSVGDocument(std::string_view svg) {
  auto tree = parseSVGTree(svg);
  if (!tree.ok()) return tree.error();
  auto root = expandSVGUseReferences(*tree);
  if (!root.ok()) return root.error();
  if (root->Name != "svg") return platform::MakeError("invalid SVG: missing root <svg> element");
  // Runs after the expansion because only then does a copy sit below the use whose paint it
  // inherits.
  markUnpaintedShapes(*root);
  auto vp = parseSVGViewport(*root);
  if (!vp.ok()) return vp.error();
  // One part in 2500 of the shorter side: 500 by 250 gives 0.1. Below a shorter side of 25 the
  // floor of 0.01 takes over.
  const double tolerance = std::max(0.01, std::min(vp->Width, vp->Height) / 2500);
  return svgDocument{std::move(*root), *vp, tolerance};
}

// A later declaration of the same property replaces an earlier one, and pieces without a colon are
// skipped. The split is at the first colon, so a value may contain further ones. Names are
// lowered; values keep their case.
std::map<std::string, std::string> parseStyle(std::string_view style) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= style.size()) {
    std::size_t end = style.find(';', start);
    if (end == std::string_view::npos) end = style.size();
    const std::string_view piece = style.substr(start, end - start);
    const std::size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      std::string name = ToLowerAscii(TrimSpaceView(piece.substr(0, colon)));
      if (!name.empty()) out[std::move(name)] = TrimSpace(piece.substr(colon + 1));
    }
    start = end + 1;
  }
  return out;
}

// Looks at this element alone; the walkers give it effect below by leaving out the whole subtree.
// The attribute or the style is enough by itself, and an opacity hides only at zero or less, so a
// faint element still counts as shown.
bool isNodeHidden(const AttrMap& attrs) {
  auto is = [](std::string_view v, std::string_view want) {
    return ToLowerAscii(TrimSpaceView(v)) == want;
  };
  if (is(attrOf(attrs, "display"), "none")) return true;
  if (is(attrOf(attrs, "visibility"), "hidden")) return true;
  const auto style = parseStyle(attrOf(attrs, "style"));
  auto prop = [&](const char* name) -> std::string_view {
    auto it = style.find(name);
    return it == style.end() ? std::string_view() : std::string_view(it->second);
  };
  if (is(prop("display"), "none") || is(prop("visibility"), "hidden")) return true;
  double opacity;
  if (ParsesAsNumber(TrimSpaceView(prop("opacity")), &opacity) && opacity <= 0) return true;
  if (ParsesAsNumber(TrimSpaceView(attrOf(attrs, "opacity")), &opacity) && opacity <= 0) {
    return true;
  }
  return false;
}

bool isDefinitionNodeName(std::string_view name) {
  const std::string n = ToLowerAscii(TrimSpaceView(name));
  for (std::string_view d : kDefinitionNames) {
    if (n == d) return true;
  }
  return false;
}

// Asks the attribute before the style, and markUnpaintedShapes depends on this: it writes "none"
// into the attributes and leaves the style alone, so a style of "fill:transparent" read first
// would undo the mark. Colours are not judged here; both values must literally be "none" on this
// element.
bool explicitlyInvisibleGeometry(const AttrMap& attrs) {
  const auto style = parseStyle(attrOf(attrs, "style"));
  auto value = [&](const char* name) {
    std::string v = TrimSpace(attrOf(attrs, name));
    if (v.empty()) {
      auto it = style.find(name);
      if (it != style.end()) v = TrimSpace(it->second);
    }
    return ToLowerAscii(v);
  };
  return value("stroke") == "none" && value("fill") == "none";
}

// Only the five separators split: a sign, a second decimal point or an exponent's sign does
// not start a new number, so "10-5" and "1.5.5" stay single tokens that fail to parse.
std::vector<std::string> splitNumberList(std::string_view text) {
  std::vector<std::string> out;
  auto sep = [](char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && sep(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !sep(text[i])) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// Tokens that do not parse are dropped and the rest close up: "1 x 3" gives 1 and 3. Callers that
// care about positions cannot tell this from a two-number list.
std::vector<double> parseNumberArgs(std::string_view text) {
  std::vector<double> out;
  for (const auto& token : splitNumberList(text)) {
    double v;
    if (ParsesAsNumber(token, &v)) out.push_back(v);
  }
  return out;
}

// Returns the fallback for text that does not fit the pattern as a whole: "12." lacks a digit
// after the point, "+5" starts with a plus, and "1e3" has a digit in its unit. Negative lengths
// pass, so callers test the sign themselves.
double parseLength(std::string_view text, double fallback) {
  const std::string_view t = TrimSpaceView(text);
  if (t.empty()) return fallback;
  // -?\d*\.?\d+ followed by a unit of letters or "%".
  std::size_t i = 0;
  if (t[i] == '-') ++i;
  const std::size_t num_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i < t.size() && t[i] == '.') {
    ++i;
    const std::size_t frac = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == frac) return fallback;
  } else if (i == num_start) {
    return fallback;
  }
  const std::string_view number = t.substr(0, i);
  const std::string_view unit_text = t.substr(i);
  for (char c : unit_text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && c != '%') return fallback;
  }
  double v;
  if (!ParsesAsNumber(number, &v)) return fallback;
  const std::string unit = ToLowerAscii(unit_text);
  // Absolute units become user units at about 96 per inch: "10mm" gives 37.8 and "12pt" gives 16.
  // Any other unit, "px" and "%" included, leaves the number as it is.
  if (unit == "mm") return v * 3.78;
  if (unit == "cm") return v * 37.8;
  if (unit == "in") return v * 96;
  if (unit == "pt") return v * 1.3333333333333333;
  return v;
}

// Functions are multiplied on the right, so the last one listed acts first: "translate(10 0)
// scale(2)" takes x = 1 to 2 and then to 12. Unknown names, empty argument lists and a matrix
// without exactly six numbers are passed over, and text without any function gives the identity.
Affine parseTransform(std::string_view text) {
  Affine m;
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::size_t p = 0;
  while (p < text.size()) {
    if (!is_letter(text[p])) {
      ++p;
      continue;
    }
    std::size_t q = p;
    while (q < text.size() && is_letter(text[q])) ++q;
    std::size_t k = q;
    while (k < text.size() && IsXmlSpace(text[k])) ++k;
    if (k >= text.size() || text[k] != '(') {
      p = q;  // no shorter run of these letters can match either
      continue;
    }
    const std::size_t close = text.find(')', k + 1);
    // An unclosed bracket ends the reading; the functions already multiplied in are kept.
    if (close == std::string_view::npos) break;
    const std::string name = ToLowerAscii(text.substr(p, q - p));
    const auto n = ScanTransformNumbers(text.substr(k + 1, close - k - 1));
    p = close + 1;
    if (n.empty()) continue;
    constexpr double kRad = std::numbers::pi / 180;
    if (name == "matrix") {
      if (n.size() == 6) m = m * Affine{n[0], n[1], n[2], n[3], n[4], n[5]};
    } else if (name == "translate") {
      m = m * Affine::Translate(n[0], n.size() > 1 ? n[1] : 0);
    } else if (name == "scale") {
      // A single factor scales both axes, whereas a single translate argument leaves y at 0.
      m = m * Affine::Scale(n[0], n.size() > 1 ? n[1] : n[0]);
    } else if (name == "rotate") {
      const Affine r = Affine::Rotate(n[0] * kRad);
      if (n.size() >= 3) {
        // Read from the right: bring the centre to the origin, turn, and move it back. With fewer
        // than three numbers the turn is about the origin.
        m = m * (Affine::Translate(n[1], n[2]) * r * Affine::Translate(-n[1], -n[2]));
      } else {
        m = m * r;
      }
    } else if (name == "skewx") {
      m = m * Affine::SkewX(n[0] * kRad);
    } else if (name == "skewy") {
      m = m * Affine::SkewY(n[0] * kRad);
    }
  }
  return m;
}

// For x 1, y 2, width 3 and height 4 this gives "M1 2 H4 V6 H1 Z". A size that is missing,
// unreadable or not positive gives an empty text.
std::string rectPath(const AttrMap& attrs) {
  const double x = parseLength(attrOf(attrs, "x"), 0), y = parseLength(attrOf(attrs, "y"), 0);
  const double w = parseLength(attrOf(attrs, "width"), 0);
  const double h = parseLength(attrOf(attrs, "height"), 0);
  if (!(w > 0) || !(h > 0)) return {};
  PathText p;
  p.Cmd("M").Num(x).Num(y).Raw(" ").Cmd("H").Num(x + w).Raw(" ").Cmd("V").Num(y + h);
  p.Raw(" ").Cmd("H").Num(x).Raw(" Z");
  return p.Take();
}

namespace {
// Two half arcs from (cx + rx, cy) through (cx - rx, cy) and back.
std::string EllipseText(double cx, double cy, double rx, double ry) {
  // Two arcs are needed because an SVG arc that ends where it starts draws nothing. Centre 5,5
  // with both radii 2 gives "M7 5 A2 2 0 1 0 3 5 A2 2 0 1 0 7 5 Z".
  PathText p;
  p.Cmd("M").Num(cx + rx).Num(cy);
  for (double end_x : {cx - rx, cx + rx}) {
    p.Raw(" ").Cmd("A").Num(rx).Num(ry).Raw(" 0 1 0 ").Num(end_x).Num(cy);
  }
  p.Raw(" Z");
  return p.Take();
}
}  // namespace

std::string circlePath(const AttrMap& attrs) {
  const double r = parseLength(attrOf(attrs, "r"), 0);
  if (!(r > 0)) return {};
  return EllipseText(parseLength(attrOf(attrs, "cx"), 0), parseLength(attrOf(attrs, "cy"), 0), r, r);
}

std::string ellipsePath(const AttrMap& attrs) {
  const double rx = parseLength(attrOf(attrs, "rx"), 0);
  const double ry = parseLength(attrOf(attrs, "ry"), 0);
  if (!(rx > 0) || !(ry > 0)) return {};
  return EllipseText(parseLength(attrOf(attrs, "cx"), 0), parseLength(attrOf(attrs, "cy"), 0), rx,
                     ry);
}

// Missing ends count as 0 and length is not checked, so a line whose two ends coincide still
// yields text.
std::string linePath(const AttrMap& attrs) {
  PathText p;
  p.Cmd("M").Num(parseLength(attrOf(attrs, "x1"), 0)).Num(parseLength(attrOf(attrs, "y1"), 0));
  p.Raw(" ").Cmd("L").Num(parseLength(attrOf(attrs, "x2"), 0)).Num(parseLength(attrOf(attrs, "y2"), 0));
  return p.Take();
}

// Needs at least four tokens, that is two points. Pairs are formed by position and a bad pair is
// skipped whole, so x and y never swap roles: "0,0 10,0 x,5 10,10" gives "M0 0 L10 0 L10 10". An
// odd last token is ignored.
std::string pointsPath(std::string_view points, bool closed) {
  const auto tokens = splitNumberList(points);
  if (tokens.size() < 4) return {};
  PathText p;
  bool any = false;
  for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
    double x, y;
    if (!ParsesAsNumber(tokens[i], &x) || !ParsesAsNumber(tokens[i + 1], &y)) continue;
    if (any) p.Raw(" ");
    // Depends on whether a point was written, not on the index, so the path still opens with "M"
    // when the first pair is bad.
    p.Cmd(any ? "L" : "M").Num(x).Num(y);
    any = true;
  }
  if (closed && any) p.Raw(" Z");
  return p.Take();
}

// Has says that the element is a shape to draw, not that there is text: a rect of zero width
// returns an empty text with Has true. Callers therefore check the text as well.
NodePathData nodePathData(const svgNode& node) {
  if (explicitlyInvisibleGeometry(node.Attrs)) return {};
  const std::string& n = node.Name;
  if (n == "path") {
    std::string d = TrimSpace(node.attr("d"));
    // Taken before d is moved into the result.
    const bool has = !d.empty();
    return {std::move(d), has};
  }
  if (n == "rect") return {rectPath(node.Attrs), true};
  if (n == "circle") return {circlePath(node.Attrs), true};
  if (n == "ellipse") return {ellipsePath(node.Attrs), true};
  if (n == "line") return {linePath(node.Attrs), true};
  if (n == "polyline") return {pointsPath(node.attr("points"), false), true};
  if (n == "polygon") return {pointsPath(node.attr("points"), true), true};
  return {};
}

// Stops at the first shape whose path text compiles to something. Being a definition is handed
// down with each stack entry, since a shape deep inside "defs" is drawn no more than a direct
// child is.
bool svgNodeHasRenderablePathGeometry(const svgNode& node, bool insideDefinition,
                                      bool insideHidden) {
  if (insideHidden) return false;
  struct Item {
    const svgNode* node;
    bool inside_definition;
  };
  std::vector<Item> stack{{&node, insideDefinition}};
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    if (isNodeHidden(it.node->Attrs)) continue;
    const bool definition = it.inside_definition || isDefinitionNodeName(it.node->Name);
    if (!definition) {
      const NodePathData pd = nodePathData(*it.node);
      if (pd.Has) {
        auto compiled = platform::CompilePathData(pd.D);
        // Text that fails to compile or compiles to nothing does not end the search; another
        // element may still qualify.
        if (compiled.ok() && !compiled->empty()) return true;
      }
    }
    const auto& kids = it.node->Children;
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back({&*k, definition});
  }
  return false;
}

// Separates "nothing to draw" from "cannot be read": blank text, another root element or no usable
// shape give false, while broken XML and exceeded limits come back as errors.
Result<bool> svgTrueVectorPathSupport(std::string_view svg) {
  if (IsBlank(svg)) return false;
  auto tree = parseSVGTree(svg);
  if (!tree.ok()) return tree.error();
  if (tree->Name != "svg") return false;
  auto expanded = expandSVGUseReferences(*tree);
  if (!expanded.ok()) return expanded.error();
  return svgNodeHasRenderablePathGeometry(*expanded, false, false);
}

// Folds errors into false; a caller that needs the reason has to use svgTrueVectorPathSupport.
bool svgSupportsTrueVectorPathModes(std::string_view svg) {
  const Result<bool> r = svgTrueVectorPathSupport(svg);
  return r.ok() && *r;
}

}  // namespace quorvel::gcode::v2
