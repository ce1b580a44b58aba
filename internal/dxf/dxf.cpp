#include "internal/dxf/dxf.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

#include <fmt/format.h>

#include "internal/dxf/reader.h"
#include "internal/platform/numbers.h"
#include "internal/platform/svgwrite.h"

namespace quorvel::dxf {

namespace {

// Kinds of entity that are not drawn, with how many of each: one warning names them all
// ("unsupported entity types skipped: ELLIPSE x1, TEXT x2"), in name order.
using Skipped = std::map<std::string, std::size_t>;

std::string SkippedWarning(const Skipped& skipped) {
  std::string text = "unsupported entity types skipped: ";
  bool first = true;
  for (const auto& [kind, n] : skipped) {
    text += fmt::format("{}{} x{}", first ? "" : ", ", kind, n);
    first = false;
  }
  return text;
}

// The kind as a warning shows it: a file may hold any bytes there.
std::string ShownKind(std::string_view kind) {
  constexpr std::size_t kMost = 32;
  std::string shown;
  for (const char c : kind.substr(0, kMost)) shown += (c >= 0x21 && c <= 0x7e) ? c : '?';
  return shown.empty() ? std::string("(unnamed)") : shown;
}

void F6(std::string& out, double v) { platform::AppendFixed(out, v, 6); }

struct Flip {
  double maxY;
  double operator()(double y) const { return maxY - y + 1; }
};

std::string Attr(const char* name, double v) {
  std::string s = " ";
  s += name;
  s += "=\"";
  F6(s, v);
  return s + "\"";
}

std::string ConvertLine(const Entity& e, Flip flip) {
  return "<line" + Attr("x1", e.start.x) + Attr("y1", flip(e.start.y)) + Attr("x2", e.end.x) +
         Attr("y2", flip(e.end.y)) + "/>";
}

std::string ConvertCircle(const Entity& e, Flip flip) {
  return "<circle" + Attr("cx", e.center.x) + Attr("cy", flip(e.center.y)) +
         Attr("r", e.radius) + "/>";
}

std::string ConvertArc(const Entity& e, Flip flip) {
  const double rad = std::numbers::pi / 180;
  const double sx = e.center.x + e.radius * std::cos(e.startAngle * rad);
  const double sy = e.center.y + e.radius * std::sin(e.startAngle * rad);
  const double ex = e.center.x + e.radius * std::cos(e.endAngle * rad);
  const double ey = e.center.y + e.radius * std::sin(e.endAngle * rad);
  double extent = e.endAngle - e.startAngle;
  if (extent < 0) extent += 360;
  std::string d = "M ";
  F6(d, sx);
  d += ',';
  F6(d, flip(sy));
  d += " A ";
  F6(d, e.radius);
  d += ',';
  F6(d, e.radius);
  d += extent > 180 ? " 0 1,0 " : " 0 0,0 ";
  F6(d, ex);
  d += ',';
  F6(d, flip(ey));
  return "<path d=\"" + d + "\"/>";
}

// Path data through the vertices; bulge(i) is the bulge from vertex i to the next.
template <typename XY, typename Bulge>
std::string PolylinePath(size_t n, bool closed, XY xy, Bulge bulge, double minY, double maxY) {
  if (n == 0) return {};
  const Flip flip{maxY};
  double x, y;
  xy(0, x, y);
  std::string d = "M ";
  F6(d, x);
  d += ',';
  F6(d, flip(y));
  const size_t segments = closed ? n : n - 1;
  for (size_t i = 0; i < segments; ++i) {
    double x1, y1, x2, y2;
    xy(i, x1, y1);
    xy((i + 1) % n, x2, y2);
    const double b = bulge(i);
    if (b == 0) {
      d += " L ";
      F6(d, x2);
      d += ',';
      F6(d, flip(y2));
    } else {
      d += BulgeToSVGArc(x1, y1, x2, y2, b, minY, maxY);
    }
  }
  if (closed) d += " Z";
  return "<path d=\"" + d + "\"/>";
}

std::string ConvertLwPolyline(const Entity& e, double minY, double maxY) {
  return PolylinePath(
      e.points.size(), e.closed,
      [&](size_t i, double& x, double& y) { x = e.points[i].x, y = e.points[i].y; },
      [&](size_t i) { return i < e.bulges.size() ? e.bulges[i] : 0.0; }, minY, maxY);
}

std::string ConvertPolyline(const Entity& e, double minY, double maxY) {
  return PolylinePath(
      e.vertices.size(), (e.flags & 1) != 0,
      [&](size_t i, double& x, double& y) { x = e.vertices[i].x, y = e.vertices[i].y; },
      [&](size_t i) { return e.vertices[i].bulge; }, minY, maxY);
}

std::string EntityToSVG(const Entity& e, double minY, double maxY, Skipped& skipped) {
  const Flip flip{maxY};
  if (e.kind == "LWPOLYLINE") return ConvertLwPolyline(e, minY, maxY);
  if (e.kind == "LINE") return ConvertLine(e, flip);
  if (e.kind == "ARC") return ConvertArc(e, flip);
  if (e.kind == "CIRCLE") return ConvertCircle(e, flip);
  if (e.kind == "POLYLINE") return ConvertPolyline(e, minY, maxY);
  ++skipped[ShownKind(e.kind)];
  return {};
}

struct LayerGroup {
  std::string name;
  int color = 7;
  std::vector<const Entity*> entities;
};

}  // namespace

std::string BulgeToSVGArc(double x1, double y1, double x2, double y2, double bulge, double minY,
                          double maxY) {
  const double theta = 4 * std::atan(std::fabs(bulge));
  const double chord = std::hypot(x2 - x1, y2 - y1);
  const double half = std::sin(theta / 2);
  if (chord < 1e-10 || std::fabs(half) < 1e-10) return {};
  const double r = chord / (2 * half);
  std::string s = " A ";
  F6(s, r);
  s += ',';
  F6(s, r);
  s += std::fabs(bulge) > 1 ? " 0 1," : " 0 0,";
  s += bulge > 0 ? "0 " : "1 ";
  F6(s, x2);
  s += ',';
  F6(s, Flip{maxY}(y2));
  return s;
}

std::string ColorToHex(int color) {
  if (color == 0 || color == 7 || color < 0 || color > 255) return "#000000";
  const auto& row = ColorIndexTable()[static_cast<size_t>(color)];
  return fmt::format("#{:02x}{:02x}{:02x}", row[0], row[1], row[2]);
}

std::string SanitizeID(std::string_view name) {
  std::string id;
  bool first = true;
  size_t i = 0;
  while (i < name.size()) {
    const auto c = static_cast<unsigned char>(name[i]);
    // One code point: its UTF-8 length, or one byte for a byte that does not start one.
    size_t len = 1;
    if (c >= 0xC0 && c < 0xE0) len = 2;
    else if (c >= 0xE0 && c < 0xF0) len = 3;
    else if (c >= 0xF0 && c < 0xF8) len = 4;
    for (size_t k = 1; k < len; ++k) {
      if (i + k >= name.size() || (static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    const bool letter = len == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    const bool keep = first ? (letter || c == '_')
                            : (letter || (len == 1 && ((c >= '0' && c <= '9') || c == '-' ||
                                                       c == '.' || c == '_')));
    id += keep ? static_cast<char>(c) : '_';
    first = false;
    i += len;
  }
  return id.empty() ? "layer_default" : id;
}

platform::Result<ConvertResult> ConvertToSVG(std::span<const uint8_t> data) {
  auto drawing =
      ReadDXF(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (!drawing) return drawing.error().Wrap("failed to parse DXF file");
  const std::vector<Entity>& entities = drawing->entities;
  if (entities.empty()) return platform::MakeError("DXF file contains no entities");

  std::map<std::string, LayerGroup> groups;  // sorted by name in byte order
  for (const Entity& e : entities) {
    const Layer layer = e.layer ? *e.layer : Layer{"0", 7};
    auto [it, created] = groups.try_emplace(layer.name);
    if (created) it->second = LayerGroup{layer.name, layer.color, {}};
    it->second.entities.push_back(&e);
  }

  double minX = std::numeric_limits<double>::max(), minY = minX;
  double maxX = -minX, maxY = -minX;
  bool any = false;
  // Only what is drawn places the drawing: an entity that is left out does not widen it.
  for (const Entity& e : entities) {
    if (!e.hasBox || !Drawn(e.kind)) continue;
    any = true;
    minX = std::min(minX, e.boxMin.x);
    minY = std::min(minY, e.boxMin.y);
    maxX = std::max(maxX, e.boxMax.x);
    maxY = std::max(maxY, e.boxMax.y);
  }
  // A drawing with no position at all is placed at the origin.
  if (!any) minX = minY = maxX = maxY = 0;
  if (minY >= maxY) maxY = minY + 1;
  if (minX >= maxX) maxX = minX + 1;
  const double width = maxX - minX + 2, height = maxY - minY + 2;
  if (!std::isfinite(width) || !std::isfinite(height)) {
    return platform::MakeError("DXF drawing is too large: its coordinates are out of range");
  }

  Skipped skipped;
  std::string body;
  for (const auto& [name, group] : groups) {
    body += "  <g id=\"" + SanitizeID(group.name) + "\" stroke=\"" + ColorToHex(group.color) +
            "\" fill=\"none\" stroke-width=\"0.5\">\n";
    for (const Entity* e : group.entities) {
      const std::string element = EntityToSVG(*e, minY, maxY, skipped);
      if (!element.empty()) body += "    " + element + "\n";
    }
    body += "  </g>\n";
  }

  ConvertResult result;
  std::string& svg = result.SVGMarkup;
  platform::AppendSvgRootStart(svg, minX - 1, 0, width, height, 6);
  svg += body;
  svg += "</svg>";
  result.Width = width;
  result.Height = height;
  if (!skipped.empty()) result.Warnings = std::vector<std::string>{SkippedWarning(skipped)};
  return result;
}

}  // namespace quorvel::dxf
