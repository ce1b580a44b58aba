// The PNG preview: a small rasteriser without anti-aliasing (one-pixel travels, square-brush
// burns, later pixels replace earlier ones), encoded with libpng.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "internal/gcode/v2/preview.h"
#include "internal/gcode/v2/preview_moves.h"
#include "internal/image/png_write.h"
#include "internal/platform/base64.h"

namespace quorvel::gcode::v2 {

using preview_detail::MoveView;
using preview_detail::MoveKind;
using preview_detail::MoveShape;
using preview_detail::Moves;

namespace {

// Travel grey at alpha 192, stored unpremultiplied as the PNG file holds it.
constexpr image::Rgba8 kTravelColour{207, 217, 233, 192};
constexpr double kTravelChord = 0.18;  // mm
constexpr double kEngraveChord = 0.35;

// Raw pixel access for the inner loops.
struct Canvas {
  std::uint8_t* pixels;
  int width;
  int height;

  explicit Canvas(image::Bitmap& b)
      : pixels(b.Row(b.bounds().minY)), width(b.width()), height(b.height()) {}

  void Put(int x, int y, std::uint32_t packed) const {
    std::memcpy(pixels + (static_cast<std::size_t>(y) * width + x) * 4, &packed, 4);
  }
  void Plot(int x, int y, std::uint32_t packed) const {
    if (x >= 0 && x < width && y >= 0 && y < height) Put(x, y, packed);
  }
  // Square of side 2h+1 around (x, y), clipped.
  void Square(int x, int y, int h, std::uint32_t packed) const {
    const int x0 = std::max(x - h, 0), x1 = std::min(x + h, width - 1);
    const int y0 = std::max(y - h, 0), y1 = std::min(y + h, height - 1);
    for (int row = y0; row <= y1; ++row) {
      std::uint8_t* p = pixels + (static_cast<std::size_t>(row) * width + x0) * 4;
      for (int col = x0; col <= x1; ++col, p += 4) std::memcpy(p, &packed, 4);
    }
  }
};

std::uint32_t Pack(image::Rgba8 c) {
  const std::uint8_t bytes[4] = {c.r, c.g, c.b, c.a};
  std::uint32_t packed;
  std::memcpy(&packed, bytes, 4);
  return packed;
}

// Bresenham from (x0, y0) to (x1, y1), both included; visit(x, y) at every pixel.
template <typename Visit>
void Walk(int x0, int y0, int x1, int y1, Visit&& visit) {
  const int dx = std::abs(x1 - x0);
  const int dy = std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1;
  const int sy = y0 < y1 ? 1 : -1;
  int e = dx - dy;
  for (;;) {
    visit(x0, y0);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * e;
    if (e2 > -dy) {
      e -= dy;
      x0 += sx;
    }
    if (e2 < dx) {
      e += dx;
      y0 += sy;
    }
  }
}

int HalfBrush(int thickness) { return std::max(thickness / 2, 1); }

// Pixel index of a coordinate, cut toward zero; held well inside the int range so a wild
// value cannot overflow (such points lie far outside the picture anyway).
int PixelOf(double v) {
  constexpr double kLimit = 1 << 24;
  if (!(v > -kLimit)) return -(1 << 24);
  if (v > kLimit) return 1 << 24;
  return static_cast<int>(v);
}

}  // namespace

void drawLine(image::Bitmap& picture, int x0, int y0, int x1, int y1, image::Rgba8 colour) {
  const Canvas canvas(picture);
  const std::uint32_t packed = Pack(colour);
  Walk(x0, y0, x1, y1, [&](int x, int y) { canvas.Plot(x, y, packed); });
}

void drawThickLine(image::Bitmap& picture, int x0, int y0, int x1, int y1, int thickness,
                   image::Rgba8 colour) {
  const Canvas canvas(picture);
  const std::uint32_t packed = Pack(colour);
  const int h = HalfBrush(thickness);
  Walk(x0, y0, x1, y1, [&](int x, int y) { canvas.Square(x, y, h, packed); });
}

namespace preview_detail {

platform::Result<std::string> MovesPNG(const Moves& moves, const PreviewRaster& raster,
                                       double maxPower) {
  auto created = image::Bitmap::Create(raster.Width, raster.Height);
  if (!created.ok()) return created.error();
  image::Bitmap& picture = *created;
  const Canvas canvas(picture);
  const double s = raster.Scale;
  const double offX = raster.MarginX;
  const double offY = raster.MarginY;
  auto column = [&](double x) { return PixelOf((x - raster.MinX) * s + offX); };
  auto row = [&](double y) { return PixelOf((raster.BoundsH - (y - raster.MinY)) * s + offY); };

  std::vector<PreviewPoint> points;
  // Draws the pieces of one move with `stroke(x0, y0, x1, y1)`.
  auto pieces = [&](const MoveView& m, double chord, auto&& stroke) {
    if (m.Shape == MoveShape::kLine) {
      stroke(column(m.StartX), row(m.StartY), column(m.EndX), row(m.EndY));
      return;
    }
    MovePolyline(m, chord, points);
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      stroke(column(points[i].X), row(points[i].Y), column(points[i + 1].X),
             row(points[i + 1].Y));
    }
  };

  const std::uint32_t travel = Pack(kTravelColour);
  moves.ForEach([&](const MoveView& m) {
    if (m.Kind != MoveKind::kTravel) return;
    pieces(m, kTravelChord, [&](int x0, int y0, int x1, int y1) {
      Walk(x0, y0, x1, y1, [&](int x, int y) { canvas.Plot(x, y, travel); });
    });
  });

  const int thickness = static_cast<int>(std::clamp(std::floor(0.15 * s), 2.0, 6.0));
  const int h = HalfBrush(thickness);
  double lastPower = std::nan("");
  std::uint32_t burn = 0;
  moves.ForEach([&](const MoveView& m) {
    if (m.Kind != MoveKind::kEngrave) return;
    if (!(m.Power == lastPower)) {  // raster rows repeat powers: skip the ramp
      burn = Pack(colorForPowerRGBA(m.Power, maxPower));
      lastPower = m.Power;
    }
    pieces(m, kEngraveChord, [&](int x0, int y0, int x1, int y1) {
      Walk(x0, y0, x1, y1, [&](int x, int y) { canvas.Square(x, y, h, burn); });
    });
  });

  auto png = image::EncodePng(picture);
  if (!png.ok()) return png.error();
  return platform::MakeDataUrl("image/png", *png);
}

}  // namespace preview_detail
}  // namespace quorvel::gcode::v2
