#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "internal/gcode/v2/preview.h"
#include "internal/gcode/v2/preview_moves.h"
#include "internal/image/load.h"
#include "internal/platform/base64.h"
#include "internal/platform/test_support.h"

namespace quorvel::gcode::v2 {
namespace {

using preview_detail::MoveKind;
using preview_detail::Moves;
using preview_detail::MoveShape;
using preview_detail::MoveView;

constexpr int kSide = 48;
constexpr image::Rgba8 kTravel{207, 217, 233, 192};

image::Bitmap Decode(const std::string& url) {
  auto data = platform::ParseDataUrl(url);
  EXPECT_TRUE(data.ok());
  auto bmp = image::DecodePng(std::span(reinterpret_cast<const std::uint8_t*>(data->data.data()),
                                        data->data.size()));
  EXPECT_TRUE(bmp.ok()) << bmp.error().message();
  return bmp.ok() ? std::move(*bmp) : image::Bitmap{};
}

// A square picture of kSide pixels at `scale` pixels a millimetre, without margins: pixel
// (px, py) holds the point (px / scale, (kSide - py) / scale) and those up to a pixel on.
PreviewRaster Raster(double scale) {
  PreviewRaster r;
  r.Width = r.Height = kSide;
  r.BoundsH = kSide / scale;
  r.Scale = scale;
  return r;
}

// The middle of pixel p along one axis; pixel indices are cut toward zero.
double Middle(int p) { return p >= 0 ? p + 0.5 : p - 0.5; }

MoveView Line(const PreviewRaster& r, MoveKind kind, int x0, int y0, int x1, int y1,
              double power = 0) {
  MoveView m;
  m.StartX = Middle(x0) / r.Scale;
  m.StartY = (kSide - Middle(y0)) / r.Scale;
  m.EndX = Middle(x1) / r.Scale;
  m.EndY = (kSide - Middle(y1)) / r.Scale;
  m.Kind = kind;
  m.Power = power;
  return m;
}

struct PixelLine {
  int x0, y0, x1, y1;
};

// Level, upright, steep, shallow, reversed, single-point and partly outside lines: the
// picture must be the brush walked along each, travels first, later pixels on top.
TEST(PreviewPicture, LinesPaintTheWalkedBrush) {
  const std::vector<PixelLine> lines = {
      {3, 5, 40, 5},  {40, 9, 3, 9},    {7, 2, 7, 30},   {12, 30, 12, 4},   {2, 44, 45, 20},
      {30, 3, 33, 46}, {20, 20, 20, 20}, {-9, 15, 60, 15}, {44, -5, 44, 70}, {-20, -20, 60, 60},
  };
  for (double scale : {20.0, 30.0, 40.0}) {  // brushes of 3, 5 and 7 pixels
    const PreviewRaster r = Raster(scale);
    const int thickness = std::clamp(static_cast<int>(0.15 * scale), 2, 6);
    Moves moves;
    image::Bitmap want = image::Bitmap::Create(kSide, kSide).value();
    for (const PixelLine& l : lines) {
      moves.Add(Line(r, MoveKind::kTravel, l.y0, l.x0, l.y1, l.x1));  // transposed travels
      drawLine(want, l.y0, l.x0, l.y1, l.x1, kTravel);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const PixelLine& l = lines[i];
      const double power = 100.0 * static_cast<double>(i) / lines.size();
      moves.Add(Line(r, MoveKind::kEngrave, l.x0, l.y0, l.x1, l.y1, power));
      drawThickLine(want, l.x0, l.y0, l.x1, l.y1, thickness, colorForPowerRGBA(power, 100));
    }
    for (const auto& [bandRows, chunkMoves] : {std::pair<int, std::size_t>{0, 0}, {1, 0}, {4, 0},
                                               {kSide, 0}, {1, 1}, {4, 3}, {1, 7}}) {
      SCOPED_TRACE("scale " + std::to_string(scale) + ", bands of " + std::to_string(bandRows) +
                   ", runs of " + std::to_string(chunkMoves));
      auto url = preview_detail::MovesPNG(moves, r, 100, bandRows, chunkMoves);
      ASSERT_TRUE(url.ok());
      const image::Bitmap got = Decode(*url);
      ASSERT_EQ(got.width(), kSide);
      int wrong = 0;
      for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) wrong += !(got.At(x, y) == want.At(x, y));
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Arcs (whole, broken, tiny), moves leaving the picture and overlapping colours drawn in
// bands of every height, on one thread or several, with the moves looked at in runs of any
// length, give the picture of a single pass.
TEST(PreviewPicture, BandsDrawAsOnePass) {
  const PreviewRaster r = Raster(24);
  Moves moves;
  std::uint32_t seed = 7;
  auto next = [&](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(range));
  };
  for (int i = 0; i < 120; ++i) {
    const auto kind = i % 3 == 0 ? MoveKind::kTravel : MoveKind::kEngrave;
    moves.Add(Line(r, kind, next(70) - 10, next(70) - 10, next(70) - 10, next(70) - 10, next(100)));
  }
  const struct {
    double sx, sy, ex, ey, i, j;
    MoveShape shape;
  } arcs[] = {
      {1.0, 1.0, 1.0, 1.0, 0.5, 0.5, MoveShape::kArcCw},    // full circle
      {0.2, 1.0, 1.8, 1.0, 0.8, 0.0, MoveShape::kArcCcw},   // half circle through low rows
      {0.2, 1.0, 1.8, 1.0, 0.8, 0.0, MoveShape::kArcCw},    // the other half
      {0.5, 0.5, 1.9, 1.9, 0.1, 0.0, MoveShape::kArcCcw},   // end off the circle: a chord
      {1.2, 1.2, 1.2, 1.2, 0.0, 0.0, MoveShape::kArcCw},    // no radius
      {0.1, 1.9, 1.9, 1.9, 0.9, -0.3, MoveShape::kArcCcw},  // bulging below its ends
  };
  for (const auto& a : arcs) {
    MoveView m;
    m.StartX = a.sx, m.StartY = a.sy, m.EndX = a.ex, m.EndY = a.ey, m.I = a.i, m.J = a.j;
    m.Shape = a.shape;
    m.Kind = MoveKind::kEngrave;
    m.Power = 60;
    moves.Add(m);
  }
  std::string once;
  {
    platform::ScopedEnv serial("QUORVEL_THREADS", "1");
    once = preview_detail::MovesPNG(moves, r, 100, kSide).value();
  }
  const image::Bitmap picture = Decode(once);
  int painted = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) painted += picture.At(x, y).a != 0;
  }
  EXPECT_GT(painted, kSide * kSide / 4);
  for (const char* threads : {"1", "6"}) {
    platform::ScopedEnv env("QUORVEL_THREADS", threads);
    for (int bandRows : {0, 1, 2, 5, 13}) {
      for (std::size_t chunkMoves : {0, 1, 2, 7, 50}) {
        EXPECT_TRUE(preview_detail::MovesPNG(moves, r, 100, bandRows, chunkMoves).value() == once)
            << threads << " threads, bands of " << bandRows << ", runs of " << chunkMoves;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::gcode::v2
