/*
 * Turns a bitmap into laser scan-line G-code. Settings become a RasterConfig,
 * ProcessRasterImageInto checks it and derives a cell grid from size and DPI, and the prepared
 * luminance then goes either straight to the grey-level writer or, as a burn mask, to the on/off
 * writer. Both writers take the rows from the top in alternating directions, split each into runs
 * and send every run through one ScanWriter as travel, approach, burn and run-out. ScanWriter does
 * not check its write pointer, so the bounds from RasterLineBounds must cover whatever its line
 * methods can write.
 */
#include "internal/gcode/raster.h"

#include <utility>
#include <optional>
#include <algorithm>
#include <cmath>
#include <string>

#include "internal/gcode/gcode_text.h"
#include "internal/gcode/hugepages.h"
#include "internal/gcode/power.h"
#include "internal/platform/log.h"

namespace quorvel::gcode {

namespace {

int PercentToS(int percent) {
  // The product is formed in double, and the cast drops the fraction, so a share that is not whole
  // goes down.
  return static_cast<int>(static_cast<double>(percent) * kFullPowerS / 100);
}

std::string FixedText(double v, int decimals) {
  std::string s;
  platform::AppendFixed(s, v, decimals);
  return s;
}

// Runs of one grey-level row, held in flat reusable buffers: run i covers powers
// [offsets[i], offsets[i + 1]).
struct PhotoRow {
  // Inclusive pixel columns in scan order: on a right-to-left row a run's start is at or right of
  // its end.
  std::vector<int> starts, ends;
  // The leading 0 plus one entry per closed run makes this one longer than starts, so offsets[i +
  // 1] exists for the last run too.
  std::vector<std::size_t> offsets{0};
  std::vector<int> powers;
  // Pixels of the row at or above the cutoff, which get no power entry.
  std::int64_t background = 0;

  // Clearing keeps the vectors' capacity, so one PhotoRow serves a whole image without allocating
  // per row. The offsets go back to a single 0, not to empty, because the first run begins there.
  void Clear() {
    starts.clear();
    ends.clear();
    offsets.assign(1, 0);
    powers.clear();
    background = 0;
  }
  std::size_t Count() const { return starts.size(); }
};

// Splits a row into runs of pixels below the cutoff, in scan order. With left to right, minS 0,
// maxS and sRange 1000, step 0 and cutoff 0.995, the row 1, 0.25, 0.5, 1, 0.75 gives starts 1 and
// 4, ends 2 and 4, offsets 0, 2, 3, powers 750, 500, 250 and a background of 2.
void ScanPhotoRow(const double* row, int width, bool ltr, int minS, int maxS, int sRange,
                  int step, double cutoff, PhotoRow& out) {
  out.Clear();
  bool open = false;
  for (int i = 0; i < width; ++i) {
    const int x = ltr ? i : width - 1 - i;
    const double v = row[x];
    if (v >= cutoff) {
      if (open) {
        out.offsets.push_back(out.powers.size());
        open = false;
      }
      ++out.background;
      continue;
    }
    // Darker means stronger: luminance 0 gives maxS, and the power falls by sRange over the way to
    // 1.
    int power = maxS - static_cast<int>(v * sRange);
    power = std::clamp(power, minS, maxS);
    if (step >= 1) {
      // Rounds to the nearest multiple of step: with step 50, 774 becomes 750 and 775 becomes 800.
      // Rounding can leave the range, so it is clamped again: with maxS 980, a power of 980 rounds
      // to 1000 and comes back to 980.
      power = step * ((power + step / 2) / step);
      power = std::clamp(power, minS, maxS);
    }
    if (!open) {
      out.starts.push_back(x);
      out.ends.push_back(x);
      open = true;
    } else {
      out.ends.back() = x;
    }
    out.powers.push_back(power);
  }
  // A run that reaches the row's end meets no background pixel to close it; without this its end
  // offset would be absent.
  if (open) out.offsets.push_back(out.powers.size());
}

// Each power is compared with the first one, not with its neighbour, so a slow ramp is not taken
// for constant: with step 10, 100, 108, 116 fails at 116. A difference of exactly step still
// passes.
bool ConstantPower(const int* p, std::size_t n, int step) {
  if (n <= 1) return true;
  for (std::size_t i = 1; i < n; ++i) {
    if (std::abs(p[i] - p[0]) > step) return false;
  }
  return true;
}

// Longest "%.4f" text of a coordinate within [lo, hi].
std::size_t CoordTextBound(double lo, double hi) {
  // The added 1 allows for rounding up to one more digit: 999.99999 prints as 1000.0000.
  const double m = std::max(std::fabs(lo), std::fabs(hi)) + 1;
  const std::size_t digits = m < 10 ? 1 : static_cast<std::size_t>(std::floor(std::log10(m))) + 1;
  // For coordinates from 0 to 400, m is 401 and the bound 3 + 7 = 10, while -400.0000 takes 9
  // characters.
  return std::min<std::size_t>(digits, 320) + 7;  // sign, point, four decimals, slack
}

// Shared line writer of both raster writers: travel, approach, burn lines and run-out.
// Lines are formatted into a row buffer sized for the row's worst case, then appended once.
class ScanWriter {
 public:
  // Keeps references only, so the text and the config must outlive the writer.
  ScanWriter(std::string& out, const RasterConfig& cfg) : out_(out), cfg_(cfg) {}

  // Makes room for a row of `runs` runs and up to `burnLines` burn lines.
  void BeginRow(std::size_t runs, std::size_t burnLines, std::size_t perRun, std::size_t perBurn) {
    // perRun and perBurn must come from bounds that fit this config and grid; the line methods
    // write on without looking at the buffer's end.
    const std::size_t need = runs * perRun + burnLines * perBurn + 64;
    if (buf_.size() < need) buf_.resize(need);
    // Set after the resize, which may move the buffer. Each row starts over at the front, and the
    // buffer keeps the largest size needed so far.
    p_ = buf_.data();
  }
  // Appends just the part written since BeginRow, not the buffer's full length.
  void EndRow() { out_.append(buf_.data(), static_cast<std::size_t>(p_ - buf_.data())); }

  // Y is written only for a row's first travel, since later moves of the row stay on the same
  // line; y is ignored otherwise.
  void Travel(double x, double y, bool firstOfRow) {
    p_ = PutText(p_, "G1 ", 3);
    Feed(cfg_.RapidFeed);
    *p_++ = 'X';
    p_ = PutFixed4(p_, x);
    if (firstOfRow) {
      p_ = PutText(p_, " Y", 2);
      p_ = PutFixed4(p_, y);
    }
    p_ = PutText(p_, " S0\n", 4);
  }
  // Besides reaching the burn start with the laser off, this sets the cutting feed. Burn and
  // RunOut write no feed of their own, so an approach has to come before them.
  void Approach(double x) {
    p_ = PutText(p_, "G1 ", 3);
    Feed(cfg_.CutFeed);
    *p_++ = 'X';
    p_ = PutFixed4(p_, x);
    p_ = PutText(p_, " S0\n", 4);
  }
  // s must not be negative: the unsigned cast would turn it into a huge number.
  void Burn(double x, int s) {
    p_ = PutText(p_, "G1 X", 4);
    p_ = PutFixed4(p_, x);
    p_ = PutText(p_, " S", 2);
    p_ = PutUInt(p_, static_cast<std::uint64_t>(s));
    *p_++ = '\n';
  }
  void RunOut(double x) {
    p_ = PutText(p_, "G1 X", 4);
    p_ = PutFixed4(p_, x);
    p_ = PutText(p_, " S0\n", 4);
  }

 private:
  // A G-code feed stays in force until changed, so it is written only when it differs from the
  // last one. The memory lasts across rows because a program uses one writer; with equal rapid and
  // cutting feeds, F appears once.
  void Feed(int f) {
    if (feed_ == f) return;
    *p_++ = 'F';
    p_ = PutUInt(p_, static_cast<std::uint64_t>(f));
    *p_++ = ' ';
    feed_ = f;
  }

  std::string& out_;
  const RasterConfig& cfg_;
  std::vector<char> buf_;
  char* p_ = nullptr;
  // Matches no feed the settings accept, so the first move writes its F word.
  int feed_ = -1;
};

// Whether the next run of a row starts its approach before this run's run-out would end (the
// gap between them is shorter than run-out plus approach): then the head goes on, laser off
// at the burning feed, from this burn straight to the next instead of travelling back and
// approaching again, which would reverse it twice over the gap. xs are the coordinates of
// computeRasterSegmentCoords (approach start, burn start, burn end, run-out end).
bool RunsJoin(const std::array<double, 4>& xs, const std::array<double, 4>& next, bool leftToRight) {
  // With 2 mm overscan and a burn ending at 10, the run-out ends at 12 left to right. A next burn
  // at 13 approaches from 11 and joins; one at 14 approaches from exactly 12 and does not.
  return leftToRight ? next[0] < xs[3] : next[0] > xs[3];
}

// Upper bound of the text of one run's fixed lines (travel, approach, run-out) and of one
// burn line, for reserving the output once.
struct LineBounds {
  std::size_t perRun, perBurn;
};

LineBounds RasterLineBounds(const RasterConfig& cfg, int width, int height, double p) {
  // Overscan needs no allowance here, because computeRasterSegmentCoords clips the approach and
  // run-out to the image's left and right edges.
  const std::size_t xl = CoordTextBound(cfg.OffsetX, cfg.OffsetX + width * p);
  const std::size_t yl = CoordTextBound(cfg.OffsetY, cfg.OffsetY + height * p);
  // F, up to ten digits of an int and a space.
  const std::size_t feed = 12;
  // The sums follow the text of Travel, Approach and RunOut, then of Burn; a change to those lines
  // has to be carried over here.
  return LineBounds{(4 + feed + xl + 2 + yl + 4) + (4 + feed + xl + 4) + (4 + xl + 4),
                    4 + xl + 2 + 12 + 1};
}

}  // namespace

bool isConstantPowerNew(const std::vector<int>& powers, int powerStep) {
  return ConstantPower(powers.data(), powers.size(), powerStep);
}

std::vector<photoSegment> findPhotoSegments(const double* row, int width, bool leftToRight,
                                            int minS, int maxS, int sRange, int powerStep,
                                            double cutoff, std::int64_t* backgroundCount) {
  PhotoRow pr;
  // The same scan as the grey-level writer uses, with each run's powers then copied into a vector
  // of its own.
  ScanPhotoRow(row, width, leftToRight, minS, maxS, sRange, powerStep, cutoff, pr);
  std::vector<photoSegment> segs;
  for (std::size_t i = 0; i < pr.Count(); ++i) {
    segs.push_back(photoSegment{pr.starts[i], pr.ends[i],
                                std::vector<int>(pr.powers.begin() + static_cast<std::ptrdiff_t>(pr.offsets[i]),
                                                 pr.powers.begin() + static_cast<std::ptrdiff_t>(pr.offsets[i + 1]))});
  }
  // The count is optional; null skips it.
  if (backgroundCount) *backgroundCount = pr.background;
  return segs;
}

// The row is searched from the left in either case. Mask 0, 1, 1, 0, 1 gives (1,2), (4,4); right
// to left, reversing the list and swapping the ends turns that into (4,4), (2,1).
std::vector<ditheredSeg> findDitheredSegmentsNew(const std::uint8_t* row, int width,
                                                 bool leftToRight) {
  std::vector<ditheredSeg> segs;
  int x = 0;
  while (x < width) {
    if (!row[x]) {
      ++x;
      continue;
    }
    const int s = x;
    while (x < width && row[x]) ++x;
    segs.push_back(ditheredSeg{s, x - 1});
  }
  if (!leftToRight) {
    std::reverse(segs.begin(), segs.end());
    for (auto& s : segs) std::swap(s.start, s.end);
  }
  return segs;
}

// Pixel i spans i * p to (i + 1) * p, so a burn goes from the outer edge of its first pixel to
// that of its last. With p 0.1, width 100, offset 0 and overscan 2, pixels 10 to 19 give 0, 1, 2,
// 4 left to right (the approach is clipped at 0), and 19 to 10 give 4, 2, 1, 0 the other way.
std::array<double, 4> computeRasterSegmentCoords(int start, int end, bool leftToRight, int width,
                                                 double p, const RasterConfig& cfg) {
  // A negative overscan would put the approach start inside the burn, so it counts as none.
  const double o = cfg.OverscanMM < 0 ? 0 : cfg.OverscanMM;
  const double left = cfg.OffsetX, right = cfg.OffsetX + width * p;
  if (leftToRight) {
    const double bs = cfg.OffsetX + start * p, be = cfg.OffsetX + (end + 1) * p;
    return {std::max(left, bs - o), bs, be, std::min(right, be + o)};
  }
  const double bs = cfg.OffsetX + (start + 1) * p, be = cfg.OffsetX + end * p;
  return {std::min(right, bs + o), bs, be, std::max(left, be - o)};
}

namespace {

// generatePhotoModeGCodeNew for a grid whose values below the background cutoff (`subject`)
// and their runs along the rows are counted.
RasterCounters WritePhotoMode(const LumaGrid& grid, const RasterConfig& cfg, std::size_t runs,
                              std::size_t subject, std::string& out) {
  RasterCounters c;
  // An empty grid adds nothing to out, not even the header.
  if (grid.empty()) return c;
  const int w = grid.width, h = grid.height;
  const double p = 25.4 / cfg.DPI;
  // The power pair is ordered: std::clamp needs its floor at most its ceiling.
  const int a = PercentToS(std::min(cfg.MinPower, cfg.MaxPower));
  const int b = PercentToS(std::max(cfg.MinPower, cfg.MaxPower));
  const int range = b - a;

  // Reserve an upper bound once (one burn line per subject pixel), so the text never moves
  // while it grows; pages past the final size are never touched.
  const LineBounds lb = RasterLineBounds(cfg, w, h, p);
  // runs and subject matter for this reservation only; each row's buffer is sized from its own
  // scan.
  ReserveLarge(out, 512 + runs * lb.perRun + subject * lb.perBurn);
  PhotoRow pr;

  out += "; Raster Photo Mode: " + std::to_string(w) + "x" + std::to_string(h) + " @ " +
         std::to_string(cfg.DPI) + "DPI\n";
  out += "; Line spacing: " + FixedText(p, 4) + "mm, Power: S" + std::to_string(a) + "-S" +
         std::to_string(b) + "\n";
  out += "; Overscan: " + FixedText(cfg.OverscanMM, 3) + "mm\n";
  out += "; Exposure=" + std::to_string(cfg.Exposure) + ", Contrast=" + std::to_string(cfg.Contrast) +
         ", Gamma=" + FixedText(cfg.Gamma, 2) + ", BG_Cutoff=" + FixedText(cfg.BackgroundCutoff, 3) +
         "\n";
  // The output stays enabled until the closing M5, and the S word of each move decides whether it
  // burns.
  out += "M4 S0\n";

  ScanWriter wr(out, cfg);
  double powerSum = 0;
  // minPower starts at 0, which no positive power could lower, so the first burned pixel has to
  // set it.
  bool anyPower = false;
  for (int r = 0; r < h; ++r) {
    // The direction follows the row number, not the rows written: if row 1 is blank, rows 0 and 2
    // both run left to right.
    const bool ltr = r % 2 == 0;
    ScanPhotoRow(grid.Row(r), w, ltr, a, b, range, cfg.PowerStep, cfg.BackgroundCutoff, pr);
    c.background += pr.background;
    if (pr.Count() == 0) continue;
    wr.BeginRow(pr.Count(), pr.powers.size(), lb.perRun, lb.perBurn);
    // Image rows count downwards while Y grows upwards: of three rows, the first lies at 2p and
    // the last at the offset.
    const double y = cfg.OffsetY + (h - r - 1) * p;
    bool joined = false;  // this run is reached straight from the last one's burn
    for (std::size_t i = 0; i < pr.Count(); ++i) {
      const int start = pr.starts[i], end = pr.ends[i];
      const int* pw = pr.powers.data() + pr.offsets[i];
      const std::size_t n = pr.offsets[i + 1] - pr.offsets[i];
      const auto xs = computeRasterSegmentCoords(start, end, ltr, w, p, cfg);
      // joined starts false in each row, so a row's first run always travels and writes its Y.
      if (!joined) wr.Travel(xs[0], y, i == 0);
      // After a joined run this move crosses the gap with the laser off.
      wr.Approach(xs[1]);
      if (!ConstantPower(pw, n, cfg.PowerStep)) {
        for (std::size_t k = 0; k < n; ++k) {
          // A line's S holds up to its end point, so equal neighbours share one line, written at
          // the last of them. Starting at pixel 4 left to right, powers 500, 500, 700 give S500 to
          // 6p and S700 to 7p, plus the offset.
          if (k + 1 < n && pw[k + 1] == pw[k]) continue;
          const double edge = ltr ? cfg.OffsetX + (start + static_cast<double>(k) + 1) * p
                                  : cfg.OffsetX + (start - static_cast<double>(k)) * p;
          wr.Burn(edge, pw[k]);
        }
      } else {
        // Powers within PowerStep of the first are burned as one line at that first power.
        wr.Burn(xs[2], pw[0]);
      }
      // The last run has no successor and never joins, so each written row ends with a run-out.
      joined = i + 1 < pr.Count() &&
               RunsJoin(xs, computeRasterSegmentCoords(pr.starts[i + 1], pr.ends[i + 1], ltr, w, p, cfg), ltr);
      if (!joined) wr.RunOut(xs[3]);
      ++c.segments;
      c.burned += static_cast<std::int64_t>(n);
      for (std::size_t k = 0; k < n; ++k) {
        powerSum += pw[k];
        if (!anyPower || pw[k] < c.minPower) c.minPower = pw[k];
        if (!anyPower || pw[k] > c.maxPower) c.maxPower = pw[k];
        anyPower = true;
      }
    }
    wr.EndRow();
  }
  out += "M5\n";
  // With nothing burned the mean stays 0 instead of dividing by zero.
  if (c.burned > 0) c.meanPower = powerSum / static_cast<double>(c.burned);
  return c;
}

}  // namespace

RasterCounters generatePhotoModeGCodeNew(const LumaGrid& grid, const RasterConfig& cfg,
                                         std::string& out) {
  // Callers with only a grid need these counts made here; ProcessRasterImageInto already has them
  // from PrepareGrid and calls WritePhotoMode directly.
  std::size_t runs = 0, subject = 0;
  for (int r = 0; r < grid.height; ++r) {
    const double* row = grid.Row(r);
    // Reset for each row, so a run cannot continue from one row into the next.
    bool open = false;
    for (int x = 0; x < grid.width; ++x) {
      const bool s = row[x] < cfg.BackgroundCutoff;
      subject += s ? 1 : 0;
      runs += s && !open ? 1 : 0;
      open = s;
    }
  }
  return WritePhotoMode(grid, cfg, runs, subject, out);
}

RasterCounters generateDitheredModeGCodeNew(const BurnMask& mask, const LumaGrid&,
                                            const RasterConfig& cfg, std::string& out) {
  RasterCounters c;
  if (mask.height == 0) return c;
  const int w = mask.width, h = mask.height;
  const double p = 25.4 / cfg.DPI;
  // A mask pixel is either burned or not, so one power serves the whole program and MinPower plays
  // no part.
  const int s = PercentToS(cfg.MaxPower);

  std::size_t runs = 0;
  for (int r = 0; r < h; ++r) {
    const std::uint8_t* row = mask.Row(r);
    // Counts run starts: set pixels in the first column or with a clear left neighbour. The column
    // test comes first so that row[-1] is never read.
    for (int x = 0; x < w; ++x) runs += row[x] && (x == 0 || !row[x - 1]) ? 1 : 0;
  }
  const LineBounds lb = RasterLineBounds(cfg, w, h, p);
  // At constant power a run needs one burn line, however long it is.
  ReserveLarge(out, 512 + runs * (lb.perRun + lb.perBurn));

  const std::string title = cfg.Mode == "threshold"
                                ? std::string("Raster Threshold Mode")
                                : "Raster Dither Mode (" + normalizeDitherAlgorithm(cfg.DitherAlgorithm) + ")";
  out += "; " + title + ": " + std::to_string(w) + "x" + std::to_string(h) + " @ " +
         std::to_string(cfg.DPI) + "DPI\n";
  out += "; Line spacing: " + FixedText(p, 4) + "mm, Power: S" + std::to_string(s) + "\n";
  out += "; Overscan: " + FixedText(cfg.OverscanMM, 3) + "mm\n";
  out += "M4 S0\n";

  ScanWriter wr(out, cfg);
  for (int r = 0; r < h; ++r) {
    const bool ltr = r % 2 == 0;
    const std::uint8_t* row = mask.Row(r);
    // Counted before the skip below, so blank rows add to the background too.
    for (int x = 0; x < w; ++x) c.background += row[x] ? 0 : 1;
    const auto segs = findDitheredSegmentsNew(row, w, ltr);
    if (segs.empty()) continue;
    wr.BeginRow(segs.size(), segs.size(), lb.perRun, lb.perBurn);
    const double y = cfg.OffsetY + (h - r - 1) * p;
    bool joined = false;  // this run is reached straight from the last one's burn
    for (std::size_t i = 0; i < segs.size(); ++i) {
      const auto xs = computeRasterSegmentCoords(segs[i].start, segs[i].end, ltr, w, p, cfg);
      if (!joined) wr.Travel(xs[0], y, i == 0);
      wr.Approach(xs[1]);
      wr.Burn(xs[2], s);
      joined = i + 1 < segs.size() &&
               RunsJoin(xs, computeRasterSegmentCoords(segs[i + 1].start, segs[i + 1].end, ltr, w, p, cfg), ltr);
      if (!joined) wr.RunOut(xs[3]);
      ++c.segments;
      // On right-to-left rows the end is the smaller column, hence the absolute value: 9 to 4 is 6
      // pixels.
      c.burned += std::abs(segs[i].end - segs[i].start) + 1;
    }
    wr.EndRow();
  }
  out += "M5\n";
  if (c.burned > 0) {
    c.minPower = c.maxPower = s;
    c.meanPower = s;
  }
  return c;
}

platform::Result<RasterResult> ProcessRasterImageInto(const image::Bitmap& img, RasterConfig cfg,
                                                      std::string& out) {
  // A DPI outside 50 to 2000 is replaced, not clamped; 254 gives a pitch of 0.1 mm. cfg is a copy,
  // so the caller's settings keep their values.
  if (cfg.DPI < 50 || cfg.DPI > 2000) cfg.DPI = 254;
  // Written as negated comparisons so that NaN, which fails every comparison, is rejected as well.
  // The error returns all come before anything is appended to out.
  if (!(cfg.WidthMM > 0) || !(cfg.HeightMM > 0) || !std::isfinite(cfg.WidthMM) ||
      !std::isfinite(cfg.HeightMM)) {
    return platform::MakeError("invalid dimensions: " + FixedText(cfg.WidthMM, 2) + "x" +
                               FixedText(cfg.HeightMM, 2) + "mm");
  }
  if (!(cfg.Gamma > 0)) cfg.Gamma = 1;
  if (!(cfg.BackgroundCutoff >= 0.5)) cfg.BackgroundCutoff = 0.995;
  if (img.empty()) return platform::MakeError("raster: the image has no pixels");

  const double p = 25.4 / cfg.DPI;
  // 50 mm at 254 DPI makes 500 cells; an object smaller than half a cell still gets one.
  const double wd = std::max(1.0, std::round(cfg.WidthMM / p));
  const double hd = std::max(1.0, std::round(cfg.HeightMM / p));
  // Compared in double, before the casts to int, so that huge sizes cannot overflow the product.
  if (wd * hd > static_cast<double>(kMaxRasterCells)) {
    return platform::MakeError(
        "raster: a " + FixedText(cfg.WidthMM, 2) + " x " + FixedText(cfg.HeightMM, 2) + " mm object at " +
        std::to_string(cfg.DPI) + " DPI needs " + FixedText(wd, 0) + " x " + FixedText(hd, 0) +
        " cells, more than the limit of " + std::to_string(kMaxRasterCells) +
        " cells; lower the DPI or the object size");
  }
  const int w = static_cast<int>(wd), h = static_cast<int>(hd);

  // Luminance, levels (with the statistics before and after) and the mode's tone steps.
  const raster_detail::PreparedGrid prepared = raster_detail::PrepareGrid(img, w, h, cfg);
  const LumaGrid& grid = prepared.grid;
  const RasterStats& stats = prepared.stats;

  RasterCounters counters;
  if (cfg.Mode == "dither" || cfg.Mode == "threshold") {
    // The threshold cuts where the bitmap trace and hatch cut: at the pixel's grey level as
    // stored, not at its linear light after the tone steps.
    const BurnMask mask = cfg.Mode == "dither" ? applyDitheringNew(grid, cfg)
                                               : DarkPixelMask(img, w, h, cfg.Exposure, cfg.Invert);
    counters = generateDitheredModeGCodeNew(mask, grid, cfg, out);
  } else {
    // Any mode other than dither and threshold is written as grey levels. The counts were taken
    // with the same cutoff after the last tone step, so they describe this grid.
    counters = WritePhotoMode(grid, cfg, prepared.runs, prepared.subject, out);
  }

  RasterResult res;
  res.ProcessedRows = res.HeightPx = h;
  res.WidthPx = w;
  res.TotalSegments = counters.segments;
  // The luminance figures are copied first; the burn figures from the writer then replace their
  // fields.
  res.Stats = stats;
  res.Stats.BurnedPixels = counters.burned;
  res.Stats.SkippedPixels = counters.background;
  res.Stats.MinPowerUsed = counters.minPower;
  res.Stats.MaxPowerUsed = counters.maxPower;
  res.Stats.MeanPowerUsed = counters.meanPower;
  // Widened before multiplying, so the product is not formed in int.
  res.Stats.TotalPixels = static_cast<std::int64_t>(w) * h;
  if (res.Stats.TotalPixels > 0) {
    res.Stats.BurnedPercent = static_cast<double>(counters.burned) * 100 / static_cast<double>(res.Stats.TotalPixels);
    res.Stats.SkippedPercent = static_cast<double>(counters.background) * 100 / static_cast<double>(res.Stats.TotalPixels);
  }
  // This only warns; the program is already written and is still returned.
  if (counters.segments > 500000) {
    platform::Logf(platform::kTagWarn,
                   "Raster processing produced {} segments (threshold {}). Consider reducing DPI or "
                   "switching to grayscale mode. Image: {}x{}px, DPI: {}, Mode: {}",
                   counters.segments, 500000, w, h, cfg.DPI, cfg.Mode);
  }
  return res;
}

platform::Result<RasterResult> ProcessRasterImage(const image::Bitmap& img, RasterConfig cfg) {
  std::string text;
  auto res = ProcessRasterImageInto(img, std::move(cfg), text);
  // GCode is filled only on success; on failure the error is passed on and the local text dropped.
  if (res) res->GCode = std::move(text);
  return res;
}

RasterConfig RasterConfigFromSettings(const IntSettings& ints, const StringSettings* strs,
                                      std::uint8_t threshold, double widthMM, double heightMM,
                                      double offsetX, double offsetY) {
  RasterConfig cfg = DefaultRasterConfig();
  cfg.WidthMM = widthMM;
  cfg.HeightMM = heightMM;
  cfg.OffsetX = offsetX;
  cfg.OffsetY = offsetY;
  cfg.Exposure = threshold;
  // Gives a pointer into the settings map, or null when the key is absent; inRange treats null as
  // out of range, so the default stays.
  auto get = [&](std::string_view key) -> const std::int64_t* {
    auto it = ints.find(key);
    return it == ints.end() ? nullptr : &it->second;
  };
  auto inRange = [](const std::int64_t* v, std::int64_t lo, std::int64_t hi) {
    return v && *v >= lo && *v <= hi;
  };
  // Feeds and DPI above the int range cannot be real settings; they keep the defaults.
  if (inRange(get("rapidFeedRate"), 1, 1'000'000)) cfg.RapidFeed = static_cast<int>(*get("rapidFeedRate"));
  if (inRange(get("cutFeedRate"), 1, 1'000'000)) cfg.CutFeed = static_cast<int>(*get("cutFeedRate"));
  const auto percent = [&](std::string_view key) -> std::optional<int> {
    const std::optional<PowerPercent> p = PowerSetting(ints, key);
    if (!p) return std::nullopt;
    return static_cast<int>(p->percent());
  };
  // Sets the ceiling too, so with dynamic power and no maxLaserPower the ceiling is laserPower.
  if (const auto p = percent("laserPower")) cfg.LaserPower = cfg.MaxPower = *p;
  // Only a coarse check: a DPI of 30 is stored here and becomes 254 in ProcessRasterImageInto.
  if (inRange(get("dpi"), 1, 1'000'000)) cfg.DPI = static_cast<int>(*get("dpi"));
  const std::int64_t* dyn = get("useDynamicPower");
  if (dyn && *dyn == 1) {
    if (const auto p = percent("minLaserPower")) cfg.MinPower = *p;
    if (const auto p = percent("maxLaserPower")) cfg.MaxPower = *p;
    // A minimum above the maximum is the same range given the other way round.
    if (cfg.MinPower > cfg.MaxPower) std::swap(cfg.MinPower, cfg.MaxPower);
  } else {
    // Without dynamic power both ends are equal, which the grey-level step at the end takes as the
    // sign of a single power setting.
    cfg.MinPower = cfg.MaxPower = cfg.LaserPower;
  }

  if (strs) {
    if (auto it = strs->find("imageProcessingType"); it != strs->end()) {
      const std::string v = LowerTrim(it->second);
      if (v == "raster" || v == "raster-photo" || v == "raster-grayscale") cfg.Mode = "grayscale";
      else if (v == "raster-detail" || v == "raster-dither") cfg.Mode = "dither";
      else if (v == "raster-threshold") cfg.Mode = "threshold";
    }
    // Read after imageProcessingType, so a recognised rasterMode wins; an unknown value leaves the
    // mode as it was.
    if (auto it = strs->find("rasterMode"); it != strs->end()) {
      const std::string v = LowerTrim(it->second);
      if (v == "fs" || v == "floyd" || v == "floyd-steinberg") {
        cfg.Mode = "dither";
        cfg.DitherAlgorithm = "floyd-steinberg";
      } else if (v == "bayer" || v == "ordered" || v == "ordered-bayer") {
        cfg.Mode = "dither";
        cfg.DitherAlgorithm = "bayer";
      } else if (v == "atkinson") {
        cfg.Mode = "dither";
        cfg.DitherAlgorithm = "atkinson";
      } else if (v == "detail" || v == "dither") {
        cfg.Mode = "dither";
      } else if (v == "photo" || v == "grayscale") {
        cfg.Mode = "grayscale";
      } else if (v == "threshold") {
        cfg.Mode = "threshold";
      }
    }
    // Read last, so it overrides the algorithm named by rasterMode: bayer there and atkinson here
    // gives atkinson. The mode itself is not changed.
    if (auto it = strs->find("ditherAlgorithm"); it != strs->end()) {
      cfg.DitherAlgorithm = normalizeDitherAlgorithm(it->second);
    }
  }
  if (cfg.Mode == "dither") cfg.DitherAlgorithm = normalizeDitherAlgorithm(cfg.DitherAlgorithm);
  if (cfg.Mode == "threshold" || cfg.Mode == "dither") cfg.AutoLevels = false;
  // A single power setting is the ceiling of the grey levels; the floor is the default
  // minimum (or the ceiling itself when that is lower).
  if (cfg.Mode == "grayscale" && cfg.MinPower == cfg.MaxPower) {
    cfg.MinPower = std::min(DefaultRasterConfig().MinPower, cfg.MaxPower);
  }
  return cfg;
}

platform::Result<std::string> RasterFillPathNew(const image::Bitmap& img, const IntSettings& ints,
                                                const StringSettings* strs, std::uint8_t threshold,
                                                double widthMM, double heightMM, double offsetX,
                                                double offsetY) {
  auto res = ProcessRasterImage(
      img, RasterConfigFromSettings(ints, strs, threshold, widthMM, heightMM, offsetX, offsetY));
  // The reason for a failure goes to the caller unchanged; otherwise the text is moved out and the
  // statistics are dropped.
  if (!res) return res.error();
  return std::move(res->GCode);
}

}  // namespace quorvel::gcode
