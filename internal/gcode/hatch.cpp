#include "internal/gcode/hatch.h"

#include "internal/gcode/gcode_text.h"
#include "internal/gcode/outline.h"

namespace quorvel::gcode {

std::vector<scanline> findHatchScanlines(const image::Bitmap& img, int threshold, int step) {
  std::vector<scanline> lines;
  const int w = img.width(), h = img.height();
  if (step < 1) step = 1;
  for (std::int64_t y = 0; y < h; y += step) {
    const std::uint8_t* row = img.Row(img.bounds().minY + static_cast<int>(y));
    auto dark = [&](int x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      return IsDarkPixel(image::Rgba8{p[0], p[1], p[2], p[3]}, threshold);
    };
    scanline sl{static_cast<int>(y), {}};
    int x = 0;
    while (x < w) {
      if (!dark(x)) {
        ++x;
        continue;
      }
      const int s = x;
      while (x < w && dark(x)) ++x;
      sl.segments.push_back(segment{s, x});
    }
    if (!sl.segments.empty()) lines.push_back(std::move(sl));
  }
  return lines;
}

std::string traceShapeBorderPath(const image::Bitmap& img, const IntSettings& ints, int threshold,
                                 double widthMM, double heightMM, double offsetX, double offsetY) {
  auto get = [&](std::string_view k) -> const std::int64_t* {
    auto it = ints.find(k);
    return it == ints.end() ? nullptr : &it->second;
  };
  const std::int64_t travel = get("rapidFeedRate") ? *get("rapidFeedRate") : kDefaultRapidFeed;
  const std::int64_t burn = get("cutFeedRate") ? *get("cutFeedRate") : kDefaultCutFeed;
  const int power = computePathPower(ints);
  std::int64_t step = 1;
  if (get("calculatedSpacing") && *get("calculatedSpacing") > 0) {
    step = *get("calculatedSpacing");
  } else if (get("lineSpacing") && *get("lineSpacing") > 0) {
    step = *get("lineSpacing");
  }
  if (step > img.height()) step = std::max(img.height(), 1);

  std::string out = "M5\n";
  const int w = img.width(), h = img.height();
  if (w <= 0 || h <= 0) return out;
  const double sx = widthMM / w, sy = heightMM / h;
  const auto lines = findHatchScanlines(img, threshold, static_cast<int>(step));
  auto move = [&](std::int64_t feed, int col, double y) {
    out += "G1 F";
    AppendInt(out, feed);
    out += " X";
    AppendFixedFast(out, offsetX + col * sx, 3);
    out += " Y";
    AppendFixedFast(out, y, 3);
    out += '\n';
  };
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const scanline& sl = lines[k];
    const double y = offsetY + (h - sl.y - 1) * sy;
    const std::size_t n = sl.segments.size();
    for (std::size_t i = 0; i < n; ++i) {
      const bool ltr = k % 2 == 0;
      const segment& s = sl.segments[ltr ? i : n - 1 - i];
      move(travel, ltr ? s.startX : s.endX, y);
      out += "M3 S";
      AppendInt(out, power);
      out += '\n';
      move(burn, ltr ? s.endX : s.startX, y);
      out += "M5\n";
    }
  }
  return out;
}

}  // namespace quorvel::gcode
