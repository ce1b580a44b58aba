// Drawings written by ezdxf, converted, drawn by librsvg and held against ezdxf's own geometry.
#include <png.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "internal/dxf/dxf.h"

namespace quorvel::dxf {
namespace {

const char* kPython = "/usr/bin/python3";

bool Have(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the drawing and, for every drawn entity, points along it in drawing units.
const char* kScript = R"PY(
import sys, ezdxf
from ezdxf import path
out = sys.argv[1]
doc = ezdxf.new("R2010")
doc.layers.add("Red", color=1)
doc.layers.add("Blue", color=5)
msp = doc.modelspace()
msp.add_line((0, 0), (60, 10), dxfattribs={"layer": "Red"})
msp.add_circle((20, 30), 8, dxfattribs={"layer": "Blue"})
msp.add_arc((50, 35), 10, 30, 250)
msp.add_arc((70, 10), 6, 200, 20)
msp.add_lwpolyline([(5, 45, 0, 0, 0.6), (25, 50, 0, 0, -1.5), (40, 45), (35, 55)],
                   format="xyseb", close=True, dxfattribs={"layer": "Red"})
p = msp.add_polyline2d([(60, 45), (75, 45), (75, 55)], close=False)
p.vertices[0].dxf.bulge = 0.4
m = msp.add_arc((0, 0), 5, 0, 120)
m.dxf.extrusion = (0, 0, -1)
m.dxf.center = (-80, 20)  # OCS: the world centre is (80, 20)
msp.add_text("skipped", dxfattribs={"insert": (0, 60), "height": 3})
# Not drawn, so it places nothing, its far axis vector included.
msp.add_ellipse((40, 20), major_axis=(-300, -200), ratio=0.5)
doc.saveas(out + "/d.dxf")
with open(out + "/points.txt", "w") as f:
    for e in msp:
        if e.dxftype() in ("TEXT", "ELLIPSE"):
            continue
        pts = list(path.make_path(e).flattening(0.01, segments=64))
        # Points every 0.05 units along each flattened segment.
        for a, b in zip(pts, pts[1:]):
            n = max(1, int(a.distance(b) / 0.05))
            for i in range(n + 1):
                v = a.lerp(b, i / n)
                f.write("%r %r\n" % (v.x, v.y))
)PY";

struct Rgb {
  std::string pixels;
  int width = 0, height = 0;
};

Rgb ReadPng(const std::string& data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Rgb out;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return out;
  image.format = PNG_FORMAT_RGB;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return {};
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  return out;
}

TEST(DxfEzdxf, GeometryAgreesWithEzdxf) {
  if (!Have(std::string(kPython) + " -c 'import ezdxf'")) GTEST_SKIP() << "python3-ezdxf missing";
  if (!Have("command -v rsvg-convert")) GTEST_SKIP() << "rsvg-convert missing";
  std::string base = QUORVEL_TEST_TMP;
  std::system(("mkdir -p '" + base + "'").c_str());
  std::string tmpl = base + "/dxfXXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  { std::ofstream(dir + "/make.py") << kScript; }
  ASSERT_EQ(std::system((std::string(kPython) + " '" + dir + "/make.py' '" + dir + "'").c_str()), 0);

  const std::string dxf = ReadFile(dir + "/d.dxf");
  auto r = ConvertToSVG({reinterpret_cast<const uint8_t*>(dxf.data()), dxf.size()});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r->Warnings.has_value());
  // One warning names both kinds left out.
  EXPECT_EQ(*r->Warnings, std::vector<std::string>{"unsupported entity types skipped: ELLIPSE x1, TEXT x1"});

  // Bounds and view box as the converter set them.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r->SVGMarkup, m, std::regex("viewBox=\"([-0-9.]+) 0.000000 ")));
  const double vbX = std::stod(m[1]);
  std::vector<std::pair<double, double>> points;
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  {
    std::istringstream in(ReadFile(dir + "/points.txt"));
    double x, y;
    while (in >> x >> y) {
      points.push_back({x, y});
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
  ASSERT_GT(points.size(), 1000u);
  // The view box is the drawn geometry's box (arcs by their sweep, bulges by their arcs) and
  // a margin of one unit.
  EXPECT_NEAR(vbX, minX - 1, 0.01);
  EXPECT_NEAR(r->Width, maxX - minX + 2, 0.01);
  EXPECT_NEAR(r->Height, maxY - minY + 2, 0.01);

  // Draw at 8 pixels a unit with thin strokes.
  const double scale = 8;
  std::string svg = std::regex_replace(r->SVGMarkup, std::regex("stroke-width=\"0.5\""),
                                       "stroke-width=\"0.25\"");
  { std::ofstream(dir + "/d.svg") << svg; }
  const int widthPx = static_cast<int>(std::lround(r->Width * scale));
  ASSERT_EQ(std::system(("rsvg-convert -b white -w " + std::to_string(widthPx) + " -o '" + dir +
                         "/d.png' '" + dir + "/d.svg'").c_str()), 0);
  const Rgb png = ReadPng(ReadFile(dir + "/d.png"));
  ASSERT_GT(png.width, 0);
  auto inked = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= png.width || y >= png.height) return false;
    const char* p = &png.pixels[3 * (static_cast<size_t>(y) * png.width + x)];
    return static_cast<uint8_t>(p[0]) < 160 || static_cast<uint8_t>(p[1]) < 160 ||
           static_cast<uint8_t>(p[2]) < 160;
  };
  // Where ezdxf's points fall on the drawing.
  std::vector<char> near(static_cast<size_t>(png.width) * png.height, 0);
  int missing = 0;
  for (auto [x, y] : points) {
    const int px = static_cast<int>(std::floor((x - vbX) * scale));
    const int py = static_cast<int>(std::floor((maxY - y + 1) * scale));
    bool found = false;
    for (int dy = -3; dy <= 3; ++dy) {
      for (int dx = -3; dx <= 3; ++dx) {
        found = found || inked(px + dx, py + dy);
        const int nx = px + dx, ny = py + dy;
        if (nx >= 0 && ny >= 0 && nx < png.width && ny < png.height) {
          near[static_cast<size_t>(ny) * png.width + nx] = 1;
        }
      }
    }
    missing += !found;
  }
  EXPECT_EQ(missing, 0) << "points of ezdxf's geometry with no ink near them";
  // And no ink away from ezdxf's geometry.
  int stray = 0, ink = 0;
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) {
      if (!inked(x, y)) continue;
      ++ink;
      stray += !near[static_cast<size_t>(y) * png.width + x];
    }
  }
  EXPECT_GT(ink, 500);
  EXPECT_EQ(stray, 0) << "inked pixels away from ezdxf's geometry";
}

}  // namespace
}  // namespace quorvel::dxf
