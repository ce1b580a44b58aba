#include "internal/dxf/reader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

#include <fmt/format.h>

#include "internal/platform/ascii.h"
#include "internal/platform/numbers.h"

namespace quorvel::dxf {

namespace {

using platform::Error;
using platform::MakeError;
using platform::Result;

struct Pair {
  int code;
  std::string_view value;
  size_t line;  // line number of the group code, from 1
};

std::string Quote(std::string_view s) {
  std::string out = "\"";
  out.append(s.substr(0, 40));
  if (s.size() > 40) out += "...";
  return out + "\"";
}

// Group-code pairs read at most, and vertices and entities drawn at most: more than the engine
// would trace, refused before the drawing is built.
constexpr size_t kMaxPairs = 8'000'000;
constexpr size_t kMaxDrawnPoints = 2'000'000;

std::string TooLarge() {
  return fmt::format("the drawing is too large to import (more than {} million values or {} "
                     "million points)",
                     kMaxPairs / 1'000'000, kMaxDrawnPoints / 1'000'000);
}

Result<std::vector<Pair>> SplitPairs(std::string_view text) {
  std::vector<Pair> pairs;
  size_t pos = 0, line = 1;
  auto nextLine = [&](std::string_view& out) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    out = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  std::string_view codeText, value;
  while (nextLine(codeText)) {
    const size_t codeLine = line++;
    const std::string_view trimmed = platform::TrimAsciiSpace(codeText);
    if (trimmed.empty() && pos >= text.size()) break;  // trailing blank line
    auto code = platform::ParseInt64(trimmed);
    if (!code || *code < -5 || *code > 1071) {
      return MakeError(fmt::format("line {}: invalid group code {}", codeLine, Quote(trimmed)));
    }
    if (!nextLine(value)) {
      return MakeError(fmt::format("line {}: group code {} has no value", codeLine, *code));
    }
    ++line;
    if (pairs.size() >= kMaxPairs) return MakeError(TooLarge());
    pairs.push_back({static_cast<int>(*code), platform::TrimAsciiSpace(value), codeLine});
  }
  return pairs;
}

// The pairs of one object: its type (group 0) and the pairs up to the next group 0.
struct Object {
  std::string_view type;
  size_t line = 0;
  std::vector<Pair> pairs;
};

Result<double> Number(const Pair& p) {
  auto v = platform::ParseDouble(p.value);
  if (!v) {
    return MakeError(fmt::format("line {}: invalid number {} for group code {}", p.line + 1,
                                 Quote(p.value), p.code));
  }
  return *v;
}

Result<int> Integer(const Pair& p) {
  auto v = platform::ParseInt64(p.value);
  if (!v) {
    // Some writers put integers as reals; a whole real is accepted.
    auto d = platform::ParseDouble(p.value);
    if (d && std::trunc(*d) == *d && std::fabs(*d) < 2147483647.0) return static_cast<int>(*d);
    return MakeError(fmt::format("line {}: invalid integer {} for group code {}", p.line + 1,
                                 Quote(p.value), p.code));
  }
  return static_cast<int>(std::clamp<int64_t>(*v, INT32_MIN, INT32_MAX));
}

void Widen(Entity& e, double x, double y) {
  if (!e.hasBox) {
    e.boxMin = e.boxMax = {x, y};
    e.hasBox = true;
    return;
  }
  e.boxMin.x = std::min(e.boxMin.x, x);
  e.boxMin.y = std::min(e.boxMin.y, y);
  e.boxMax.x = std::max(e.boxMax.x, x);
  e.boxMax.y = std::max(e.boxMax.y, y);
}

// Widens the box with an arc of a circle: its end points and the quarter points of the
// circle that the sweep (radians, counter-clockwise when positive) passes.
void WidenArc(Entity& e, double cx, double cy, double r, double start, double sweep) {
  Widen(e, cx + r * std::cos(start), cy + r * std::sin(start));
  Widen(e, cx + r * std::cos(start + sweep), cy + r * std::sin(start + sweep));
  const double quarter = std::numbers::pi / 2;
  const double lo = std::min(start, start + sweep), hi = std::max(start, start + sweep);
  if (!(std::fabs(lo) < 1e9 && std::fabs(hi) < 1e9) || hi - lo > 8 * quarter) return;
  static constexpr double kDx[4] = {1, 0, -1, 0}, kDy[4] = {0, 1, 0, -1};
  for (auto k = static_cast<long long>(std::ceil(lo / quarter)); k * quarter <= hi; ++k) {
    const auto q = static_cast<size_t>(((k % 4) + 4) % 4);
    Widen(e, cx + r * kDx[q], cy + r * kDy[q]);
  }
}

// Widens the box with the bulge arc from (x1, y1) to (x2, y2), as the converter draws it.
void WidenBulge(Entity& e, double x1, double y1, double x2, double y2, double bulge) {
  const double chord = std::hypot(x2 - x1, y2 - y1);
  const double theta = 4 * std::atan(bulge);  // signed: positive is counter-clockwise
  if (bulge == 0 || chord < 1e-10 || std::fabs(std::sin(theta / 2)) < 1e-10) return;
  // The centre lies off the chord's midpoint along its left normal.
  const double ux = (x2 - x1) / chord, uy = (y2 - y1) / chord;
  const double h = chord / 2 * (1 - bulge * bulge) / (2 * bulge);
  const double cx = (x1 + x2) / 2 - uy * h, cy = (y1 + y2) / 2 + ux * h;
  const double r = std::hypot(x1 - cx, y1 - cy);
  WidenArc(e, cx, cy, r, std::atan2(y1 - cy, x1 - cx), theta);
}

// Widens a polyline's box with the arcs of its bulged segments (the vertices are in already).
template <typename XY, typename Bulge>
void WidenBulges(Entity& e, size_t n, bool closed, XY xy, Bulge bulge) {
  const size_t segments = n == 0 ? 0 : closed ? n : n - 1;
  for (size_t i = 0; i < segments; ++i) {
    const double b = bulge(i);
    if (b == 0) continue;
    const auto [x1, y1] = xy(i);
    const auto [x2, y2] = xy((i + 1) % n);
    WidenBulge(e, x1, y1, x2, y2, b);
  }
}

}  // namespace

bool Drawn(std::string_view kind) {
  return kind == "LINE" || kind == "CIRCLE" || kind == "ARC" || kind == "LWPOLYLINE" ||
         kind == "POLYLINE";
}

namespace {

// Reads one entity's own pairs. Kinds that are not drawn are read leniently: only their
// position is taken, and values that do not parse are passed over.
Result<Entity> ReadEntity(const Object& o, const std::map<std::string, int>& layers) {
  Entity e;
  e.kind = std::string(o.type);
  const bool drawn = Drawn(o.type);
  double extrusionZ = 1;
  double textHeight = 0;
  std::map<int, double> coords;  // first value of each coordinate code, for other kinds
  for (const Pair& p : o.pairs) {
    if (p.code == 8) {
      Layer layer{std::string(p.value), 7};
      auto it = layers.find(layer.name);
      if (it != layers.end()) layer.color = it->second;
      e.layer = std::move(layer);
      continue;
    }
    const bool isCoord = (p.code >= 10 && p.code <= 51) || p.code == 42 || p.code == 230 ||
                         p.code == 70;
    if (!isCoord) continue;
    if (!drawn) {
      auto v = platform::ParseDouble(p.value);
      if (!v) continue;
      if (p.code == 230) extrusionZ = *v;
      else if (p.code == 40) textHeight = *v;
      else if (!coords.count(p.code)) coords[p.code] = *v;
      continue;
    }
    if (p.code == 70) {
      auto flags = Integer(p);
      if (!flags) return flags.error();
      e.flags = *flags;
      continue;
    }
    auto v = Number(p);
    if (!v) return v.error();
    switch (p.code) {
      case 10:
        if (e.kind == "LWPOLYLINE") {
          e.points.push_back({*v, 0});
          e.bulges.push_back(0);
        } else {
          e.start.x = e.center.x = *v;
        }
        break;
      case 20:
        if (e.kind == "LWPOLYLINE") {
          if (!e.points.empty()) e.points.back().y = *v;
        } else {
          e.start.y = e.center.y = *v;
        }
        break;
      case 11: e.end.x = *v; break;
      case 21: e.end.y = *v; break;
      case 40: e.radius = *v; break;
      case 42:
        // A bulge belongs to the vertex written before it.
        if (e.kind == "LWPOLYLINE" && !e.bulges.empty()) e.bulges.back() = *v;
        break;
      case 50: e.startAngle = *v; break;
      case 51: e.endAngle = *v; break;
      case 230: extrusionZ = *v; break;
      default: break;
    }
  }
  e.closed = (e.flags & 1) != 0;

  // Entities drawn with the extrusion direction (0, 0, -1) are mirrored in x.
  const bool mirrored = extrusionZ < 0;
  if (mirrored && e.kind != "LINE") {
    e.center.x = -e.center.x;
    for (Point& p : e.points) p.x = -p.x;
    for (double& b : e.bulges) b = -b;
    const double start = e.startAngle;
    e.startAngle = 180 - e.endAngle;
    e.endAngle = 180 - start;
  }

  if (e.kind == "LINE") {
    Widen(e, e.start.x, e.start.y);
    Widen(e, e.end.x, e.end.y);
  } else if (e.kind == "CIRCLE") {
    const double r = std::fabs(e.radius);
    Widen(e, e.center.x - r, e.center.y - r);
    Widen(e, e.center.x + r, e.center.y + r);
  } else if (e.kind == "ARC") {
    // Only the part of the circle the arc sweeps, as it is drawn.
    double extent = std::fmod(e.endAngle - e.startAngle, 360.0);
    if (extent < 0) extent += 360;
    const double rad = std::numbers::pi / 180;
    WidenArc(e, e.center.x, e.center.y, std::fabs(e.radius), e.startAngle * rad, extent * rad);
  } else if (e.kind == "LWPOLYLINE") {
    for (const Point& p : e.points) Widen(e, p.x, p.y);
    WidenBulges(
        e, e.points.size(), e.closed,
        [&](size_t i) { return std::pair{e.points[i].x, e.points[i].y}; },
        [&](size_t i) { return i < e.bulges.size() ? e.bulges[i] : 0.0; });
  } else if (!drawn) {
    for (int c = 10; c <= 18; ++c) {
      auto x = coords.find(c), y = coords.find(c + 10);
      if (x != coords.end() && y != coords.end()) Widen(e, x->second, y->second);
    }
    if ((e.kind == "TEXT" || e.kind == "MTEXT") && e.hasBox) {
      auto x = coords.find(10), y = coords.find(20);
      if (x != coords.end() && y != coords.end()) Widen(e, x->second, y->second + textHeight);
    }
  }
  return e;
}

Result<Vertex> ReadVertex(const Object& o, int& flags, bool mirrored) {
  Vertex v;
  flags = 0;
  for (const Pair& p : o.pairs) {
    if (p.code != 10 && p.code != 20 && p.code != 42 && p.code != 70) continue;
    if (p.code == 70) {
      auto f = Integer(p);
      if (!f) return f.error();
      flags = *f;
      continue;
    }
    auto n = Number(p);
    if (!n) return n.error();
    if (p.code == 10) v.x = *n;
    if (p.code == 20) v.y = *n;
    if (p.code == 42) v.bulge = *n;
  }
  if (mirrored) {
    v.x = -v.x;
    v.bulge = -v.bulge;
  }
  return v;
}

bool ExtrusionMirrored(const Object& o) {
  for (const Pair& p : o.pairs) {
    if (p.code == 230) {
      auto v = platform::ParseDouble(p.value);
      return v && *v < 0;
    }
  }
  return false;
}

}  // namespace

Result<Drawing> ReadDXF(std::string_view text) {
  if (text.substr(0, 18) == "AutoCAD Binary DXF") {
    return MakeError("binary DXF files are not supported; save the drawing as ASCII DXF");
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto pairs = SplitPairs(text);
  if (!pairs) return pairs.error();

  // Group the pairs into objects, noting the section of each.
  struct Placed {
    std::string section;
    Object object;
  };
  std::vector<Placed> objects;
  std::string section;
  for (size_t i = 0; i < pairs->size(); ++i) {
    const Pair& p = (*pairs)[i];
    if (p.code != 0) {
      if (!objects.empty()) objects.back().object.pairs.push_back(p);
      continue;
    }
    if (p.value == "SECTION") {
      section.clear();
      if (i + 1 < pairs->size() && (*pairs)[i + 1].code == 2) section = (*pairs)[i + 1].value;
    } else if (p.value == "ENDSEC") {
      section.clear();
    } else if (p.value == "EOF") {
      break;
    }
    objects.push_back({section, Object{p.value, p.line, {}}});
  }

  // Layer colours from the LAYER table (a negative colour marks a layer that is off).
  std::map<std::string, int> layers;
  for (const Placed& pl : objects) {
    if (pl.section != "TABLES" || pl.object.type != "LAYER") continue;
    std::string name;
    int color = 7;
    for (const Pair& p : pl.object.pairs) {
      if (p.code == 2) name = std::string(p.value);
      if (p.code == 62) {
        auto c = platform::ParseInt64(p.value);
        if (c) color = static_cast<int>(std::min<int64_t>(std::llabs(*c), 1000));
      }
    }
    layers[name] = color;
  }

  Drawing drawing;
  size_t points = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    const Placed& pl = objects[i];
    if (pl.section != "ENTITIES") continue;
    const std::string_view type = pl.object.type;
    if (type == "SECTION" || type == "ENDSEC" || type == "SEQEND") continue;
    auto entity = ReadEntity(pl.object, layers);
    if (!entity) return entity.error();
    if (type == "POLYLINE") {
      // The vertices follow as VERTEX entities up to SEQEND.
      const bool mirrored = ExtrusionMirrored(pl.object);
      while (i + 1 < objects.size() && objects[i + 1].object.type == "VERTEX") {
        ++i;
        int flags = 0;
        auto v = ReadVertex(objects[i].object, flags, mirrored);
        if (!v) return v.error();
        // Spline frame points and polyface records are not on the outline.
        if ((flags & 16) || ((flags & 128) && !(flags & 64))) continue;
        entity->vertices.push_back(*v);
        Widen(*entity, v->x, v->y);
      }
      const Entity& pl = *entity;
      WidenBulges(
          *entity, pl.vertices.size(), (pl.flags & 1) != 0,
          [&](size_t k) { return std::pair{pl.vertices[k].x, pl.vertices[k].y}; },
          [&](size_t k) { return pl.vertices[k].bulge; });
    } else if (type == "INSERT") {
      // Attributes of a block reference belong to it.
      while (i + 1 < objects.size() && objects[i + 1].object.type == "ATTRIB") ++i;
    }
    points += 1 + entity->points.size() + entity->vertices.size();
    if (points > kMaxDrawnPoints) return MakeError(TooLarge());
    drawing.entities.push_back(std::move(*entity));
  }
  return drawing;
}

}  // namespace quorvel::dxf
