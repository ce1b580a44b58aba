// The raster engine's entry points: one bitmap object becomes one G-code program in the
// engine's neutral text (millimetres, absolute, S 0..10000, travels as G1 at the travel feed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gcode/power.h"
#include "internal/image/bitmap.h"
#include "internal/platform/error.h"

namespace quorvel::gcode {

using IntSettings = std::map<std::string, std::int64_t, std::less<>>;
using StringSettings = std::map<std::string, std::string, std::less<>>;

// Engine defaults shared by every generator.
inline constexpr int kDefaultRapidFeed = 12000;
inline constexpr int kDefaultCutFeed = 5000;
inline constexpr int kDefaultHatchStep = 20;

// Converts one bitmap placed at (offsetX, offsetY) (its lower-left corner, millimetres) with
// size widthMM x heightMM into a complete program. Writes "calculatedSpacing" into
// intSettings; stringSettings may be null. Fails (with the reason) when the object cannot be
// converted, e.g. invalid dimensions or a raster grid past the size limit.
platform::Result<std::string> ConvertToGCode(const image::Bitmap& img, IntSettings& intSettings,
                                             const StringSettings* stringSettings,
                                             double widthMM, double heightMM, double offsetX,
                                             double offsetY);

// The complete framing program of an object whose burns `body` holds (raster-engine text, S
// on any scale): the frame at the job's framing power and feed ("framingPower" and
// "framingFeedRate", else the object's power and cut feed). ConvertToGCode writes it in
// place of the engraving when "framingEnabled" is 1; objects the engine builds itself
// frame their burns the same way.
std::string FramingProgram(std::string_view body, const IntSettings& intSettings);

// Joins per-object programs from ConvertToGCode into one program.
std::string CombineGCode(const std::vector<std::string>& programs, const IntSettings& intSettings);
// The same, with programs longer than partBytes read in parts on several threads.
std::string CombineGCodeInParts(const std::vector<std::string>& programs,
                                const IntSettings& intSettings, std::size_t partBytes);

// The joined program of a single program (CombineGCode({program})), made a part at a time and
// never whole: part k holds the kept lines of the program's lines in one stretch of about
// partBytes bytes, part 0 opening with the job's set-up and the last closing with its return.
// The parts one after another are the joined text. Holds a view of the program: it must
// outlive this.
class CombinedProgramParts {
 public:
  CombinedProgramParts(std::string_view program, const IntSettings& intSettings,
                       std::size_t partBytes);
  std::size_t PartCount() const;
  // Appends part k to `out`. Once `limit` bytes are appended it stops at the next line and
  // returns false (the part's first lines only); true when the whole part was appended. Safe
  // to call from several threads at once.
  bool AppendPart(std::size_t k, std::string& out,
                  std::size_t limit = static_cast<std::size_t>(-1)) const;
  // Part k as it lies in the program when joining keeps each of its lines as it is (a
  // middle part of a program written by the engine), so that it need not be copied; else
  // empty.
  std::optional<std::string_view> VerbatimPart(std::size_t k) const;

 private:
  std::string_view text_;
  std::vector<std::size_t> cuts_;       // where the parts start in the program, and its end
  std::vector<std::size_t> firstLine_;  // each part's first line number, and the line count
  std::vector<char> plain_;             // each part's lines all kept as they stand (0 or 1)
  std::int64_t rapid_;
};

// One of "vector-fill", "vector-outline", "raster-grayscale", "raster-threshold",
// "raster-dither".
std::string normalizeProcessingType(std::string_view processingType, std::string_view rasterMode);

// "floyd-steinberg", "bayer", "atkinson" or empty text.
std::string normalizeDitherAlgorithmString(std::string_view name);

// Dark pixel: alpha at least half and luma byte at most threshold (straight colour).
inline bool IsDarkPixel(image::Rgba8 c, int threshold) {
  return c.a >= 128 && image::LumaByte(c) <= threshold;
}

// Number of dark pixels over the whole bitmap.
std::int64_t countDarkPixels(const image::Bitmap& img, int threshold);

}  // namespace quorvel::gcode
