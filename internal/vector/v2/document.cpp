#include "internal/vector/v2/document.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

namespace quorvel::vector::v2 {

Bounds emptyBounds() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return Bounds{inf, inf, -inf, -inf};
}

bool isEmptyBounds(const Bounds& b) { return b.minX > b.maxX || b.minY > b.maxY; }

Bounds includePoint(const Bounds& b, const Point& p) {
  if (isEmptyBounds(b)) return Bounds{p.x, p.y, p.x, p.y};
  return Bounds{std::min(b.minX, p.x), std::min(b.minY, p.y), std::max(b.maxX, p.x), std::max(b.maxY, p.y)};
}

Bounds unionBounds(const Bounds& a, const Bounds& b) {
  if (isEmptyBounds(a)) return b;
  if (isEmptyBounds(b)) return a;
  return Bounds{std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX),
                std::max(a.maxY, b.maxY)};
}

void sortWarnings(std::vector<Warning>& warnings) {
  std::stable_sort(warnings.begin(), warnings.end(), [](const Warning& l, const Warning& r) {
    return std::tie(l.code, l.elementPath, l.elementId, l.message) <
           std::tie(r.code, r.elementPath, r.elementId, r.message);
  });
}

namespace {

struct WarningText {
  std::string_view code;
  std::string_view severity;
  std::string_view message;
};

constexpr WarningText kWarningTexts[] = {
    {"unsupported-style-cascade", "warning",
     "Vector V2 analysis supports direct attributes and inline style only. <style> blocks are not resolved."},
    {"unsupported-class-style", "warning",
     "Vector V2 analysis does not resolve CSS class styling during SVG normalization."},
    {"use-missing-reference", "warning", "Vector V2 ignored a <use> element without an href reference."},
    {"use-external-reference-unsupported", "warning",
     "Vector V2 only expands same-document <use> references. External references are ignored."},
    {"use-unresolved-reference", "warning", "Vector V2 could not resolve <use> reference %q."},
    {"use-recursive-reference", "warning", "Vector V2 ignored recursive <use> reference %q."},
    {"symbol-viewport-not-modeled", "warning",
     "Vector V2 expands <symbol> children but does not model symbol-specific viewport semantics yet."},
    {"unsupported-inline-style", "warning",
     "Vector V2 ignored unsupported inline style properties while normalizing this element."},
    {"clip-path-not-applied", "warning",
     "Vector V2 detected clip-path usage but does not apply clip geometry during normalization yet."},
    // Drawing the canvas changes that is not burned: the element burns as its plain shapes.
    {"mask-not-applied", "warning",
     "This element is drawn through a mask, which is not applied: the whole element burns as if unmasked."},
    {"filter-not-applied", "warning",
     "This element is drawn through a filter, which is not applied: it burns as its plain shapes, even where "
     "the filter hides or changes them."},
    {"marker-not-applied", "warning",
     "The markers of this line (arrow heads, dots) are not burned; only the line itself burns."},
    {"unsupported-text-element", "warning",
     "Vector V2 does not normalize text elements yet. Convert text to paths before generation."},
    {"unsupported-image-element", "warning", "Vector V2 does not normalize image elements in SVG analysis."},
    {"unsupported-foreign-object", "warning",
     "Vector V2 does not normalize foreignObject content in SVG analysis."},
    {"degenerate-geometry-skipped", "info",
     "Vector V2 skipped visible geometry that resolves to an empty or zero-area result."},
    {"open-fill-not-modeled", "warning",
     "Vector V2 does not model fill-only open geometry during normalization. Convert it to a closed contour or "
     "add a stroke."},
    {"invalid-path-data", "warning", "Vector V2 could not compile this SVG geometry into a normalized path."},
    {"compound-hole-ambiguous", "warning",
     "Vector V2 detected nested compound geometry with ambiguous nonzero winding semantics."},
    // Sizes that the analysis reads as plain user units, so the user knows why a size is off.
    {"length-unit-not-modeled", "warning",
     "Vector V2 does not resolve percent, em or ex lengths; the number was used as millimetres."},
    {"nested-viewport-not-modeled", "warning",
     "Vector V2 does not apply the viewport of a nested <svg> element; its content is placed unscaled."},
};

const WarningText* FindWarning(std::string_view code) {
  for (const WarningText& w : kWarningTexts) {
    if (w.code == code) return &w;
  }
  return nullptr;
}

}  // namespace

std::string_view warningSeverity(std::string_view code) {
  const WarningText* w = FindWarning(code);
  return w ? w->severity : std::string_view("warning");
}

std::string_view warningMessage(std::string_view code) {
  const WarningText* w = FindWarning(code);
  return w ? w->message : std::string_view();
}

Warning makeWarning(std::string_view code, std::string message, std::string elementId, std::string elementPath) {
  Warning w;
  w.code = std::string(code);
  w.severity = std::string(warningSeverity(code));
  w.message = message.empty() ? std::string(warningMessage(code)) : std::move(message);
  w.elementId = std::move(elementId);
  w.elementPath = std::move(elementPath);
  return w;
}

std::string ValidationError::Error() const {
  if (Field.empty()) return Err;
  return Field + ": " + Err;
}

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quorvel::vector::v2
