/*
 * Turns a bitmap into a complete G-code program, or into a program that only frames where the
 * engraving would go. Settings outside their range fall back to defaults, the processing type is
 * reduced to one of five names, and the darkness threshold is raised until the image has something
 * to burn. The chosen fill, outline or raster generator then appends its moves between a fixed
 * opening and a laser-off return to the origin. With framing on, the engraving goes to a separate
 * buffer that serves as input for the frame. The caller's integer settings are updated along the
 * way.
 */
#include "internal/gcode/convert.h"

#include <array>
#include <cmath>

#include "internal/gcode/framing.h"
#include "internal/gcode/gcode_text.h"
#include "internal/gcode/hatch.h"
#include "internal/gcode/outline.h"
#include "internal/gcode/raster.h"
#include "internal/gcode/raster_prep.h"
#include "internal/platform/log.h"

namespace quorvel::gcode {

namespace {

// Returns null for a missing key, so callers can tell absent from zero. The pointer refers to the
// map's own entry and must not outlive it.
const std::int64_t* Find(const IntSettings& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// A value outside lo to hi is replaced by the fallback, not clamped: a rapid feed of 25000 with a
// limit of 20000 gives the default feed.
std::int64_t IntOr(const IntSettings& m, std::string_view key, std::int64_t lo, std::int64_t hi,
                   std::int64_t fallback) {
  const std::int64_t* v = Find(m, key);
  return v && *v >= lo && *v <= hi ? *v : fallback;
}

bool IsDitherMode(std::string_view m) {
  return m == "bayer" || m == "detail" || m == "dither" || m == "atkinson" || m == "floyd-steinberg";
}

// Hatch row step in pixel rows (at least 1).
std::int64_t HatchStep(const IntSettings& ints, double heightMM, int heightPx) {
  // Custom spacing is taken directly as a number of pixel rows and bypasses the dpi calculation; a
  // missing or non-positive value gives the default step.
  const std::int64_t* custom = Find(ints, "useCustomLineSpacing");
  if (custom && *custom == 1) {
    const std::int64_t* ls = Find(ints, "lineSpacing");
    return ls && *ls >= 1 ? *ls : kDefaultHatchStep;
  }
  // Below 300 dpi the step is widened by the square root of 300/d. With the default 254 dpi, a 50
  // mm image of 500 rows has 0.1 mm rows: 0.1 / 0.1 * 1.087 rounds up to 2 rows. The height in
  // pixels must not be zero.
  const std::int64_t* dv = Find(ints, "dpi");
  const double d = dv && *dv >= 1 ? static_cast<double>(*dv) : 254.0;
  const double f = d < 300 ? std::sqrt(300.0 / d) : 1.0;
  const double step = std::ceil((25.4 / d) / (heightMM / heightPx) * f);
  // A step past the image height scans the top row only, like any larger step.
  if (!(step >= 1)) return 1;
  // The comparison is made on the double, before the cast, since converting a value too large for
  // the integer type is undefined.
  if (step > heightPx) return std::max<std::int64_t>(heightPx, 1);
  return static_cast<std::int64_t>(step);
}

// Dark-pixel counts for every threshold, from one pass over the image.
std::array<std::int64_t, 256> DarkCountsByThreshold(const image::Bitmap& img) {
  std::array<std::int64_t, 256> hist{};
  const image::Bounds& b = img.bounds();
  for (int y = b.minY; y < b.maxY; ++y) {
    const std::uint8_t* row = img.Row(y);
    for (int x = 0; x < img.width(); ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      // Pixels with alpha under 128 are left out altogether, so a mostly transparent pixel is not
      // dark at any threshold, whatever its colour.
      if (p[3] >= 128) ++hist[image::LumaByte(image::Rgba8{p[0], p[1], p[2], p[3]})];
    }
  }
  // Running sums turn the histogram into "luma at or below t". Pixels of luma 10, 10 and 40 give 2
  // at threshold 10 and 3 at 40.
  for (int t = 1; t < 256; ++t) hist[t] += hist[t - 1];
  return hist;
}

std::string BoolText(bool b) { return b ? "true" : "false"; }

std::string Fixed3(double v) {
  std::string s;
  platform::AppendFixed(s, v, 3);
  return s;
}

}  // namespace

// The type takes precedence; the mode is consulted only for plain "raster" or an unrecognised
// type. An empty type is an outline even when the mode says "dither", while an unknown type with
// that mode becomes "raster-dither".
std::string normalizeProcessingType(std::string_view processingType, std::string_view rasterMode) {
  const std::string p = LowerTrim(processingType);
  const std::string m = LowerTrim(rasterMode);
  if (p.empty() || p == "outline" || p == "vector-outline" || p == "vector-outline-true" ||
      p == "vector-outline-legacy") {
    return "vector-outline";
  }
  if (p == "shape" || p == "vector-fill" || p == "vector-fill-true" || p == "vector-fill-legacy") {
    return "vector-fill";
  }
  if (p == "raster-photo" || p == "raster-grayscale") return "raster-grayscale";
  if (p == "raster-threshold") return "raster-threshold";
  if (p == "raster-detail" || p == "raster-dither") return "raster-dither";
  if (p == "raster") {
    if (IsDitherMode(m)) return "raster-dither";
    if (m == "threshold") return "raster-threshold";
    return "raster-grayscale";
  }
  if (IsDitherMode(m)) return "raster-dither";
  if (m == "photo" || m == "grayscale") return "raster-grayscale";
  if (m == "threshold") return "raster-threshold";
  return "vector-outline";
}

// An unknown name gives an empty string rather than a default, which lets the caller try another
// source. The mode "dither" names no algorithm and so gives empty too.
std::string normalizeDitherAlgorithmString(std::string_view name) {
  const std::string n = LowerTrim(name);
  if (n == "fs" || n == "floyd" || n == "detail" || n == "floyd-steinberg") return "floyd-steinberg";
  if (n == "bayer" || n == "ordered" || n == "ordered-bayer") return "bayer";
  if (n == "atkinson") return "atkinson";
  return "";
}

// A negative threshold is answered before the table is indexed, and one above 255 counts the same
// as 255: all pixels that are opaque enough.
std::int64_t countDarkPixels(const image::Bitmap& img, int threshold) {
  if (threshold < 0) return 0;
  return DarkCountsByThreshold(img)[std::min(threshold, 255)];
}

std::string FramingProgram(std::string_view body, const IntSettings& ints) {
  const int rapid = static_cast<int>(IntOr(ints, "rapidFeedRate", 1, 20000, kDefaultRapidFeed));
  // Framing values are job-wide: "framingPower" / "framingFeedRate" when the caller keeps
  // them apart from the object's own power and feed, else the job's power and cut feed.
  const int framePower = static_cast<int>(
      IntOr(ints, "framingPower", 0, 100, IntOr(ints, "laserPower", 0, 100, 5)));
  // The inner fallback is evaluated by the same rule: a framing feed of 0 is out of range, so the
  // cut feed is used, and 3000 if that is missing or out of range too.
  const int frameFeed = static_cast<int>(
      IntOr(ints, "framingFeedRate", 1, 1'000'000, IntOr(ints, "cutFeedRate", 1, 1'000'000, 3000)));
  std::string out = "G21\nG90\nG94\nM5\n";
  out += GenerateFramingFromJobGCode(body, framePower, frameFeed, rapid, 0);
  AppendReturnToOrigin(out, rapid);
  return out;
}

// Accepts null for strs and never changes the caller's strings, but writes "calculatedSpacing"
// into ints. Bad sizes and empty images are refused before that write, so ints is untouched on
// those errors.
platform::Result<std::string> ConvertToGCode(const image::Bitmap& img, IntSettings& ints,
                                             const StringSettings* strs, double widthMM,
                                             double heightMM, double offsetX, double offsetY) {
  const bool framing = Find(ints, "framingEnabled") && *Find(ints, "framingEnabled") == 1;
  // Infinity would pass the later test for sizes above zero, so non-finite values are refused
  // first.
  if (!std::isfinite(widthMM) || !std::isfinite(heightMM) || !std::isfinite(offsetX) ||
      !std::isfinite(offsetY)) {
    return platform::MakeError("raster engine: object size or position is not a finite number");
  }
  platform::Logf(platform::kTagGCode, "framing={} bounds: offset=({}, {}) size=({} x {})",
                 BoolText(framing), Fixed3(offsetX), Fixed3(offsetY), Fixed3(widthMM),
                 Fixed3(heightMM));
  if (!(widthMM > 0) || !(heightMM > 0)) {
    std::string msg = "invalid dimensions: ";
    platform::AppendFixed(msg, widthMM, 2);
    msg += "x";
    platform::AppendFixed(msg, heightMM, 2);
    msg += "mm";
    return platform::MakeError(msg);
  }
  // Must come before the hatch step, which divides by the image height.
  if (img.empty()) return platform::MakeError("raster engine: the image has no pixels");

  const int rapid = static_cast<int>(IntOr(ints, "rapidFeedRate", 1, 20000, kDefaultRapidFeed));
  int threshold = static_cast<int>(IntOr(ints, "lineThreshold", 0, 255, 230));

  // Stored before the framing copy is made below, so the generators see it in either mode.
  ints["calculatedSpacing"] = HatchStep(ints, heightMM, img.height());

  std::string out = "G21\nG90\nG94\nM5\n";

  const auto darkCounts = DarkCountsByThreshold(img);
  {
    // Steps up by 10 until some pixel is dark enough. If the darkest luma is 235, 230 becomes 240;
    // if nothing is found at 230, 240 or 250, the next step passes 255 and 128 is used.
    int t = threshold;
    while (t <= 255 && darkCounts[t] == 0) t += 10;
    threshold = t <= 255 ? t : 128;
  }

  StringSettings copy = strs ? *strs : StringSettings{};
  // Looks at the working copy at the time of the call, so later edits to the copy show in later
  // calls.
  auto textOf = [&](std::string_view key) {
    auto it = copy.find(key);
    return it == copy.end() ? std::string() : it->second;
  };
  const std::string type = normalizeProcessingType(textOf("imageProcessingType"), textOf("rasterMode"));
  copy["imageProcessingType"] = type;

  // Framing draws around the engraving, so the engraving is generated into its own buffer,
  // at full power: the frame must find the burn positions even when the framing power is 0
  // (a dry run).
  std::string body;
  // One reference lets the generators append without knowing about framing; when framing, the
  // opening already placed in the other buffer is not returned.
  std::string& target = framing ? body : out;
  IntSettings framingInts;
  if (framing) {
    framingInts = ints;
    framingInts["laserPower"] = 100;
    framingInts["useDynamicPower"] = 0;
  }
  const IntSettings& genInts = framing ? framingInts : ints;
  if (type == "vector-fill" || type == "vector-outline") {
    copy.erase("rasterMode");
    copy.erase("ditherAlgorithm");
    // Dynamic power is forced off for vector work in a copy, leaving the caller's setting as it
    // was.
    IntSettings intCopy = genInts;
    intCopy["useDynamicPower"] = 0;
    if (type == "vector-fill") {
      target += traceShapeBorderPath(img, intCopy, threshold, widthMM, heightMM, offsetX, offsetY);
    } else {
      target += TraceSimpleOutlinePath(img, intCopy, threshold, widthMM, heightMM, offsetX, offsetY);
    }
  } else {
    if (type == "raster-dither") {
      // Must be read before the next line overwrites the mode, because older-style settings may
      // name the algorithm there: mode "atkinson" without a dither algorithm still selects
      // Atkinson.
      const std::string previousMode = textOf("rasterMode");
      copy["rasterMode"] = "dither";
      std::string algo = normalizeDitherAlgorithmString(textOf("ditherAlgorithm"));
      if (algo.empty()) algo = normalizeDitherAlgorithmString(previousMode);
      if (algo.empty()) algo = "floyd-steinberg";
      copy["ditherAlgorithm"] = algo;
    } else {
      // Just grayscale and threshold remain at this point, since the vector and dither types were
      // handled above.
      copy["rasterMode"] = type == "raster-grayscale" ? "grayscale" : "threshold";
      copy.erase("ditherAlgorithm");
    }
    // The darkness threshold cuts the threshold mode only; grey levels and dithering keep a
    // neutral exposure so that a white background never burns.
    const std::uint8_t exposure =
        type == "raster-threshold" ? static_cast<std::uint8_t>(threshold) : std::uint8_t{128};
    auto res = ProcessRasterImageInto(
        img, RasterConfigFromSettings(genInts, &copy, exposure, widthMM, heightMM, offsetX, offsetY),
        target);
    // The generator appends straight into the target, so on failure any text already written is
    // dropped with the local buffers.
    if (!res) return res.error();
  }

  // Passes the caller's settings, not the framing copy, whose power of 100 would otherwise become
  // the frame's power when no framing power is set.
  if (framing) return FramingProgram(body, ints);
  // The laser is switched off before the return move, so the trip to the origin leaves no mark.
  out += "M5\n";
  AppendReturnToOrigin(out, rapid);
  return out;
}

}  // namespace quorvel::gcode
