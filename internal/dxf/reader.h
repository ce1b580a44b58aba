// A reader for ASCII DXF drawings: the entities of the ENTITIES section with their layers
// (name and colour from the LAYER table) and bounding boxes. Binary DXF is refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.h"

namespace quorvel::dxf {

struct Point {
  double x = 0, y = 0;
};

struct Layer {
  std::string name;
  int color = 7;  // AutoCAD Color Index
};

struct Vertex {
  double x = 0, y = 0, bulge = 0;
};

struct Entity {
  std::string kind;              // LINE, CIRCLE, ARC, LWPOLYLINE, POLYLINE, TEXT, ...
  std::optional<Layer> layer;    // absent when the entity names none
  bool hasBox = false;           // whether the entity has a position at all
  Point boxMin, boxMax;

  Point start, end;              // LINE
  Point center;                  // CIRCLE, ARC
  double radius = 0;
  double startAngle = 0, endAngle = 0;  // ARC, degrees, counter-clockwise

  std::vector<Point> points;     // LWPOLYLINE
  std::vector<double> bulges;    // LWPOLYLINE: one per vertex
  bool closed = false;           // LWPOLYLINE

  std::vector<Vertex> vertices;  // POLYLINE
  int flags = 0;                 // POLYLINE: bit 0 closed
};

struct Drawing {
  std::vector<Entity> entities;  // in file order
};

// Whether the converter draws entities of this kind.
bool Drawn(std::string_view kind);

// Parses an ASCII DXF document; errors name the line.
platform::Result<Drawing> ReadDXF(std::string_view text);

// The AutoCAD Color Index: colour number to red, green, blue.
const std::array<std::array<uint8_t, 3>, 256>& ColorIndexTable();

}  // namespace quorvel::dxf
