#include "internal/image/svg_layers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "internal/platform/xml.h"

namespace quorvel::image {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// Groups deeper than this are not looked into for the runs (editors nest layers a few deep).
constexpr std::size_t kDeepestWrapper = 8;

struct Element {
  bool wrapper = false;        // a group or viewport drawn the same around any part of its content
  std::size_t start = 0;       // its start tag
  std::size_t content = kNone;  // just past its start tag
  std::size_t end_tag = kNone;  // its end tag
  std::vector<std::size_t> kids;  // its elements, while it is near the top
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Properties that draw a group as one picture (composited, filtered, masked or clipped whole):
// drawn around each layer instead, they would apply to each apart.
bool DrawsAsOne(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kWhole = {
      "opacity", "filter", "mask", "clip-path", "mix-blend-mode", "isolation", "enable-background"};
  const std::string lower = Lower(name);
  return std::find(kWhole.begin(), kWhole.end(), lower) != kWhole.end();
}

bool StyleDrawsAsOne(std::string_view style) {
  for (std::size_t at = 0; at <= style.size();) {
    std::size_t semi = style.find(';', at);
    if (semi == std::string_view::npos) semi = style.size();
    std::string_view decl = style.substr(at, semi - at);
    const std::size_t colon = decl.find(':');
    std::string_view name = decl.substr(0, colon);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
    if (DrawsAsOne(name)) return true;
    at = semi + 1;
  }
  return false;
}

// Whether a value holds "url(" in any case; values are long (path data), so not copied.
bool CallsUrl(std::string_view value) {
  for (std::size_t at = value.find('('); at != std::string_view::npos; at = value.find('(', at + 1)) {
    if (at >= 3 && Lower(value.substr(at - 3, 3)) == "url") return true;
  }
  return false;
}

// Whether an element's parts may be drawn apart: nothing in it points elsewhere. False ends the
// cutting of the whole document.
bool StandsAlone(const platform::XmlToken& t) {
  if (t.local.size() == 5 && Lower(t.local) == "style") return false;
  for (const platform::XmlAttribute& a : t.attributes) {
    if (a.local.size() == 4 && Lower(a.local) == "href") return false;
    if (CallsUrl(a.value)) return false;
  }
  return true;
}

bool IsWrapper(const platform::XmlToken& t) {
  if (!t.prefix.empty() || (t.local != "g" && t.local != "svg")) return false;
  for (const platform::XmlAttribute& a : t.attributes) {
    if (!a.prefix.empty()) continue;  // an editor's own, namespaces, xml:space
    if (DrawsAsOne(a.local)) return false;
    if (a.local == "style" && StyleDrawsAsOne(a.value)) return false;
  }
  return true;
}

// Text before the root that the cut layers would lose or misread: a document type (entities)
// or an encoding other than UTF-8 (the tokenizer's offsets are then into converted text).
bool PrologKeepsLayers(std::string_view prolog) {
  if (prolog.find("<!") != std::string_view::npos) return false;
  const std::string lower = Lower(prolog);
  const std::size_t enc = lower.find("encoding");
  return enc == std::string::npos || lower.find("utf-8", enc) != std::string::npos;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Attributes no part of a cut document can refer to or draw by: ids (nothing points at them
// without a reference, and references keep a document whole) and data attributes (the page's
// node tags). Each has a value of its own on every element, and the readers of the layers share
// one table of such values: leaving them out takes about two fifths off reading a traced drawing.
bool LeftOutName(std::string_view name) { return name == "id" || name.starts_with("data-"); }
bool LeftOut(const platform::XmlAttribute& a) { return a.prefix.empty() && LeftOutName(a.local); }

// Byte spans of a document to leave out of the layers, in order.
struct Span {
  std::size_t from, to;
};

// The left-out attributes of the start tag at `at` (as written: each with the white space before
// it), added to `spans`. A tag not as the tokenizer read it keeps all its attributes.
void LeftOutSpans(std::string_view doc, std::size_t at, std::vector<Span>& spans) {
  std::size_t i = at + 1;
  while (i < doc.size() && !IsXmlSpace(doc[i]) && doc[i] != '>' && doc[i] != '/') ++i;
  const std::size_t kept = spans.size();
  const auto keep_all = [&] { spans.resize(kept); };
  for (;;) {
    const std::size_t before = i;
    while (i < doc.size() && IsXmlSpace(doc[i])) ++i;
    if (i >= doc.size() || doc[i] == '>' || doc[i] == '/') break;
    if (i == before) return keep_all();  // attributes run together
    const std::size_t name_at = i;
    while (i < doc.size() && !IsXmlSpace(doc[i]) && doc[i] != '=' && doc[i] != '>') ++i;
    const std::string_view name = doc.substr(name_at, i - name_at);
    while (i < doc.size() && IsXmlSpace(doc[i])) ++i;
    if (i >= doc.size() || doc[i] != '=') return keep_all();
    ++i;
    while (i < doc.size() && IsXmlSpace(doc[i])) ++i;
    if (i >= doc.size() || (doc[i] != '"' && doc[i] != '\'')) return keep_all();
    const std::size_t close = doc.find(doc[i], i + 1);
    if (close == std::string_view::npos) return keep_all();
    i = close + 1;
    if (LeftOutName(name)) spans.push_back({before, i});
  }
}

}  // namespace

std::vector<std::string> SvgLayers(std::string_view document, std::size_t most) {
  if (most < 2 || document.size() < kLayeredDocumentBytes) return {};
  platform::XmlTokenizer tokens(document);
  platform::XmlToken t;
  std::vector<Element> near_top;  // the root first
  std::vector<std::size_t> open;  // for each open element its place in near_top, or kNone
  std::size_t content_of = kNone;  // the element whose content the next token begins
  std::vector<Span> left_out;
  for (;;) {
    auto more = tokens.Next(t);
    if (!more || !*more) {
      if (!more) return {};
      break;
    }
    if (content_of != kNone) near_top[content_of].content = t.offset;
    content_of = kNone;
    if (t.kind == platform::XmlTokenKind::kStartElement) {
      if (!StandsAlone(t)) return {};
      if (std::any_of(t.attributes.begin(), t.attributes.end(), LeftOut)) LeftOutSpans(document, t.offset, left_out);
      if (open.size() >= kDeepestWrapper || (!open.empty() && open.back() == kNone)) {
        open.push_back(kNone);
        continue;
      }
      if (!open.empty()) near_top[open.back()].kids.push_back(near_top.size());
      else if (!near_top.empty() || !PrologKeepsLayers(document.substr(0, t.offset))) return {};
      open.push_back(content_of = near_top.size());
      near_top.push_back({IsWrapper(t), t.offset, kNone, kNone, {}});
    } else if (t.kind == platform::XmlTokenKind::kEndElement) {
      if (open.empty()) return {};
      if (open.back() != kNone) near_top[open.back()].end_tag = t.offset;
      open.pop_back();
    }
  }
  if (near_top.empty()) return {};

  // The runs are taken where the content is: down through groups that hold most of it.
  auto bytes = [&](std::size_t i) {
    const Element& e = near_top[i];
    return e.end_tag - (e.content == kNone ? e.start : e.content);
  };
  std::vector<std::size_t> path{0};
  for (;;) {
    const Element& level = near_top[path.back()];
    if (!level.wrapper || level.content == kNone || level.end_tag == kNone) return {};
    const auto biggest = std::max_element(level.kids.begin(), level.kids.end(),
                                          [&](std::size_t a, std::size_t b) { return bytes(a) < bytes(b); });
    if (biggest == level.kids.end()) return {};
    const Element& inner = near_top[*biggest];
    const bool holds_most = level.kids.size() == 1 || 2 * bytes(*biggest) > bytes(path.back());
    if (!holds_most || !inner.wrapper || inner.kids.empty() || inner.content >= inner.end_tag) break;
    path.push_back(*biggest);
  }
  const Element& level = near_top[path.back()];
  if (level.kids.size() < 2) return {};
  for (std::size_t i : path) {
    const Element& e = near_top[i];
    if (document[e.start] != '<' || document.compare(e.end_tag, 2, "</") != 0) return {};
  }
  auto end_of = [&](const Element& e) {
    const std::size_t close = document.find('>', e.end_tag);
    return close == std::string_view::npos ? document.size() : close + 1;
  };
  // Appends the document's text from `from` to `to`, the left-out attributes in it left out.
  auto add = [&](std::string& out, std::size_t from, std::size_t to) {
    auto span = std::lower_bound(left_out.begin(), left_out.end(), from,
                                 [](const Span& s, std::size_t at) { return s.from < at; });
    for (; span != left_out.end() && span->to <= to; ++span) {
      out.append(document.substr(from, span->from - from));
      from = span->to;
    }
    out.append(document.substr(from, to - from));
  };

  // Runs of the level's elements of about equal length, cut where an element starts.
  const std::size_t count = std::min(most, level.kids.size());
  std::vector<std::size_t> cuts{level.content};
  for (std::size_t k = 1; k < level.kids.size() && cuts.size() < count; ++k) {
    const std::size_t at = near_top[level.kids[k]].start;
    if ((at - level.content) * count >= cuts.size() * bytes(path.back())) cuts.push_back(at);
  }
  cuts.push_back(level.end_tag);
  if (cuts.size() < 3) return {};

  std::vector<std::string> layers;
  const std::size_t last = cuts.size() - 2;
  for (std::size_t r = 0; r <= last; ++r) {
    std::string layer;
    // What comes before the level's content goes with the first run, what comes after with the
    // last, so that every part of the drawing is drawn once and in its order.
    for (std::size_t i = 0; i < path.size(); ++i) {
      const Element& e = near_top[path[i]];
      add(layer, e.start, e.content);
      if (i + 1 < path.size() && r == 0) add(layer, e.content, near_top[path[i + 1]].start);
    }
    add(layer, cuts[r], cuts[r + 1]);
    for (std::size_t i = path.size(); i-- > 0;) {
      const Element& e = near_top[path[i]];
      if (i + 1 < path.size() && r == last) add(layer, end_of(near_top[path[i + 1]]), e.end_tag);
      add(layer, e.end_tag, end_of(e));
    }
    layers.push_back(std::move(layer));
  }
  return layers;
}

}  // namespace quorvel::image
