// The PNG preview: a small rasteriser without anti-aliasing (one-pixel travels, square-brush
// burns, later pixels replace earlier ones), drawn in bands of rows on several threads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "internal/gcode/v2/preview.h"
#include "internal/gcode/v2/preview_moves.h"
#include "internal/image/png_write.h"
#include "internal/platform/base64.h"
#include "internal/platform/parallel.h"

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

// Raw pixel access for the inner loops, writing only rows [RowLo, RowHi): one band of the
// picture, so that bands can be drawn on their own threads.
struct Canvas {
  std::uint8_t* pixels;
  int width;
  int height;
  int RowLo;
  int RowHi;

  explicit Canvas(image::Bitmap& b)
      : pixels(b.Row(b.bounds().minY)), width(b.width()), height(b.height()), RowLo(0),
        RowHi(b.height()) {}

  void Put(int x, int y, std::uint32_t packed) const {
    std::memcpy(pixels + (static_cast<std::size_t>(y) * width + x) * 4, &packed, 4);
  }
  void Plot(int x, int y, std::uint32_t packed) const {
    if (x >= 0 && x < width && y >= RowLo && y < RowHi) Put(x, y, packed);
  }
  // Columns x0..x1 of rows y0..y1, clipped.
  void Fill(int x0, int x1, int y0, int y1, std::uint32_t packed) const {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width - 1);
    y0 = std::max(y0, RowLo);
    y1 = std::min(y1, RowHi - 1);
    for (int row = y0; row <= y1; ++row) {
      std::uint8_t* p = pixels + (static_cast<std::size_t>(row) * width + x0) * 4;
      for (int col = x0; col <= x1; ++col, p += 4) std::memcpy(p, &packed, 4);
    }
  }
  // Square of side 2h+1 around (x, y), clipped.
  void Square(int x, int y, int h, std::uint32_t packed) const {
    Fill(x - h, x + h, y - h, y + h, packed);
  }
  // Whether rows lo..hi reach this band.
  bool Reaches(int lo, int hi) const { return hi >= RowLo && lo < RowHi; }
};

// Rows from Lo to Hi; empty until a row is taken.
struct RowSpan {
  int Lo = std::numeric_limits<int>::max();
  int Hi = std::numeric_limits<int>::min();
  void Take(const RowSpan& o) {
    Lo = std::min(Lo, o.Lo);
    Hi = std::max(Hi, o.Hi);
  }
};

std::uint32_t Pack(image::Rgba8 c) {
  const std::uint8_t bytes[4] = {c.r, c.g, c.b, c.a};
  std::uint32_t packed;
  std::memcpy(&packed, bytes, 4);
  return packed;
}

// Bresenham from (x0, y0) to (x1, y1), both included; visit(x, y) at every pixel until it
// returns false.
template <typename Visit>
void Walk(int x0, int y0, int x1, int y1, Visit&& visit) {
  const int dx = std::abs(x1 - x0);
  const int dy = std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1;
  const int sy = y0 < y1 ? 1 : -1;
  int e = dx - dy;
  for (;;) {
    if (!visit(x0, y0)) break;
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

// The pixels Walk visits, each widened to a square of side 2h+1 (h = 0: single pixels). A
// level or upright line is one rectangle, filled directly; any other line is walked, and
// the walk stops once it has left the band for good.
void Stroke(const Canvas& canvas, int x0, int y0, int x1, int y1, int h, std::uint32_t packed) {
  if (y0 == y1 || x0 == x1) {
    canvas.Fill(std::min(x0, x1) - h, std::max(x0, x1) + h, std::min(y0, y1) - h,
                std::max(y0, y1) + h, packed);
    return;
  }
  const bool down = y1 > y0;
  Walk(x0, y0, x1, y1, [&](int x, int y) {
    if (h == 0) {
      canvas.Plot(x, y, packed);
    } else {
      canvas.Square(x, y, h, packed);
    }
    return down ? y - h < canvas.RowHi : y + h >= canvas.RowLo;
  });
}

}  // namespace

void drawLine(image::Bitmap& picture, int x0, int y0, int x1, int y1, image::Rgba8 colour) {
  const Canvas canvas(picture);
  const std::uint32_t packed = Pack(colour);
  Walk(x0, y0, x1, y1, [&](int x, int y) {
    canvas.Plot(x, y, packed);
    return true;
  });
}

void drawThickLine(image::Bitmap& picture, int x0, int y0, int x1, int y1, int thickness,
                   image::Rgba8 colour) {
  const Canvas canvas(picture);
  const std::uint32_t packed = Pack(colour);
  const int h = HalfBrush(thickness);
  Walk(x0, y0, x1, y1, [&](int x, int y) {
    canvas.Square(x, y, h, packed);
    return true;
  });
}

namespace preview_detail {

platform::Result<std::string> MovesPNG(const Moves& moves, const PreviewRaster& raster,
                                       double maxPower, int bandRows, std::size_t chunkMoves) {
  auto created = image::Bitmap::Create(raster.Width, raster.Height);
  if (!created.ok()) return created.error();
  image::Bitmap& picture = *created;
  const double s = raster.Scale;
  const double offX = raster.MarginX;
  const double offY = raster.MarginY;
  auto column = [&](double x) { return PixelOf((x - raster.MinX) * s + offX); };
  auto row = [&](double y) { return PixelOf((raster.BoundsH - (y - raster.MinY)) * s + offY); };
  const int thickness = static_cast<int>(std::clamp(std::floor(0.15 * s), 2.0, 6.0));
  const int brush = HalfBrush(thickness);
  const std::uint32_t travel = Pack(kTravelColour);

  // The rows a move drawn with brush h can paint. An arc stays within its circle (or is
  // drawn as its chord): rows of both, with room for rounding.
  auto rowsOf = [&](const MoveView& m, int h) {
    const int ys = row(m.StartY), ye = row(m.EndY);
    if (m.Shape == MoveShape::kLine) return RowSpan{std::min(ys, ye) - h, std::max(ys, ye) + h};
    const double cy = m.StartY + m.J;
    const double r = std::hypot(m.I, m.J);
    const int top = row(cy + r), bottom = row(cy - r);
    return RowSpan{std::min({ys, ye, top}) - 2 - h, std::max({ys, ye, bottom}) + 2 + h};
  };

  // The moves in runs of consecutive moves, with the rows each run's travels and burns can
  // paint: a band passes over the runs that cannot reach it instead of testing every move
  // (a raster program's rows lie in order, so a band reaches only a few runs).
  if (chunkMoves == 0) chunkMoves = 4096;
  const std::size_t count = moves.size();
  const std::size_t chunks = (count + chunkMoves - 1) / chunkMoves;
  struct ChunkRows {
    RowSpan travels, burns;
  };
  std::vector<ChunkRows> chunkRows(chunks);
  platform::ParallelFor(chunks, [&](std::size_t c) {
    // Gathered on this thread's stack and stored once: neighbouring runs share a cache line,
    // and writing it per move from several threads made this pass seven times dearer.
    ChunkRows rows;
    moves.ForEachIn(c * chunkMoves, std::min(count, (c + 1) * chunkMoves), [&](const MoveView& m) {
      if (m.Kind == MoveKind::kTravel) rows.travels.Take(rowsOf(m, 0));
      if (m.Kind == MoveKind::kEngrave) rows.burns.Take(rowsOf(m, brush));
    });
    chunkRows[c] = rows;
  });

  // Every band draws, in the original order, each move that reaches it, and writes only its
  // own rows: each pixel ends as in one pass over the whole picture.
  const int height = picture.height();
  if (bandRows <= 0) {
    const int bands = static_cast<int>(std::min<unsigned>(2 * platform::WorkerCount(), 64));
    bandRows = (height + bands - 1) / bands;
  }
  bandRows = std::clamp(bandRows, 1, std::max(height, 1));
  const std::size_t bandCount = (static_cast<std::size_t>(height) + bandRows - 1) / bandRows;
  platform::ParallelFor(bandCount, [&](std::size_t band) {
    Canvas canvas(picture);
    canvas.RowLo = static_cast<int>(band) * bandRows;
    canvas.RowHi = std::min(height, canvas.RowLo + bandRows);
    std::vector<PreviewPoint> points;
    // Draws the pieces of one move that reach the band with brush h.
    auto draw = [&](const MoveView& m, double chord, int h, std::uint32_t packed) {
      const RowSpan rows = rowsOf(m, h);
      if (!canvas.Reaches(rows.Lo, rows.Hi)) return;
      if (m.Shape == MoveShape::kLine) {
        Stroke(canvas, column(m.StartX), row(m.StartY), column(m.EndX), row(m.EndY), h, packed);
        return;
      }
      MovePolyline(m, chord, points);
      for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        Stroke(canvas, column(points[i].X), row(points[i].Y), column(points[i + 1].X),
               row(points[i + 1].Y), h, packed);
      }
    };
    // Visits, in order, the moves of every run whose rows of `span` reach the band.
    auto forEachReaching = [&](RowSpan ChunkRows::*span, auto&& visit) {
      for (std::size_t c = 0; c < chunks; ++c) {
        const RowSpan& rows = chunkRows[c].*span;
        if (!canvas.Reaches(rows.Lo, rows.Hi)) continue;
        moves.ForEachIn(c * chunkMoves, std::min(count, (c + 1) * chunkMoves), visit);
      }
    };
    forEachReaching(&ChunkRows::travels, [&](const MoveView& m) {
      if (m.Kind == MoveKind::kTravel) draw(m, kTravelChord, 0, travel);
    });
    double lastPower = std::nan("");
    std::uint32_t burn = 0;
    forEachReaching(&ChunkRows::burns, [&](const MoveView& m) {
      if (m.Kind != MoveKind::kEngrave) return;
      if (!(m.Power == lastPower)) {  // raster rows repeat powers: skip the ramp
        burn = Pack(colorForPowerRGBA(m.Power, maxPower));
        lastPower = m.Power;
      }
      draw(m, kEngraveChord, brush, burn);
    });
  });

  auto png = image::EncodePng(picture);
  if (!png.ok()) return png.error();
  return platform::MakeDataUrl("image/png", *png);
}

}  // namespace preview_detail
}  // namespace quorvel::gcode::v2
