#include "internal/gcode/v2/emit.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "internal/gcode/v2/modal.h"
#include "internal/gcode/v2/text.h"
#include "internal/platform/log.h"
#include "internal/platform/numbers.h"

namespace quorvel::gcode::v2 {

namespace {

bool Near(double a, double b) { return std::abs(a - b) <= kPointEpsilon; }

// Same bits, so -0.0 and 0.0 differ: both print differently.
bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Segment lists that write the same text: every field equal bit for bit.
bool SameSegments(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Segment& x = a[i];
    const Segment& y = b[i];
    if (x.Kind != y.Kind || x.Role != y.Role || x.Motion != y.Motion ||
        !SameBits(x.StartX, y.StartX) || !SameBits(x.StartY, y.StartY) ||
        !SameBits(x.EndX, y.EndX) || !SameBits(x.EndY, y.EndY) ||
        !SameBits(x.ArcI, y.ArcI) || !SameBits(x.ArcJ, y.ArcJ) ||
        x.Laser.LaserOn != y.Laser.LaserOn || !SameBits(x.Laser.PowerS, y.Laser.PowerS) ||
        x.Laser.FeedRate != y.Laser.FeedRate) {
      return false;
    }
  }
  return true;
}

bool SegmentIsFinite(const Segment& s) {
  return std::isfinite(s.StartX) && std::isfinite(s.StartY) && std::isfinite(s.EndX) &&
         std::isfinite(s.EndY) && std::isfinite(s.ArcI) && std::isfinite(s.ArcJ) &&
         std::isfinite(s.Laser.PowerS);
}

// Emission state of one segment program.
class SegmentWriter {
 public:
  SegmentWriter(const DialectPolicy& policy, std::int64_t rapid)
      : policy_(policy), rapid_(rapid) {
    laserOnWord_ = policy.LaserOnCommand.empty() ? "M3" : policy.LaserOnCommand;
  }

  void Header() {
    Write("G21");
    Write("G90");
    if (!policy_.PowerOnMotionLines) Write("G94");
    Write("M5");
  }

  // Writes one segment; cutFeed is its burning feed default. The first written segment always
  // gets a travel to its start, since the head may be anywhere when the program begins.
  bool Segment(const v2::Segment& seg, std::int64_t cutFeed) {
    const bool first = !started_;
    started_ = true;
    const auto sText = outputSText(seg.Laser.PowerS, policy_);
    if (!sText.ok()) return false;
    const std::string& s = *sText;  // empty: writes as zero
    const bool burning = IsBurning(seg);
    const std::int64_t burnFeed = seg.Laser.FeedRate < 1 ? cutFeed : seg.Laser.FeedRate;
    const std::int64_t idleFeed = seg.Laser.FeedRate < 1 ? rapid_ : seg.Laser.FeedRate;
    if (policy_.PowerOnMotionLines) {
      if (burning && !s.empty()) {
        if (!(laserOn_ && lastCmd_ == laserOnWord_)) {
          Write(laserOnWord_);
          laserOn_ = true;
          lastCmd_ = laserOnWord_;
        }
        return Travel(seg.StartX, seg.StartY, "0", first) && Move(seg, burnFeed, s);
      }
      if (burning) return Travel(seg.StartX, seg.StartY, "0", first) && Move(seg, rapid_, "0");
      return Travel(seg.StartX, seg.StartY, "0", first) && Move(seg, idleFeed, "0");
    }
    // M3/M5 dialects: the laser goes off before any travel to a new start.
    if (first || !Near(x_, seg.StartX) || !Near(y_, seg.StartY)) {
      if (laserOn_) Off();
      if (!Travel(seg.StartX, seg.StartY, std::nullopt, first)) return false;
    }
    if (burning && !s.empty()) {
      if (!(laserOn_ && lastCmd_ == laserOnWord_ && lastS_ == s)) {
        Write(laserOnWord_ + " S" + s);
        laserOn_ = true;
        lastCmd_ = laserOnWord_;
        lastS_ = s;
      }
      return Move(seg, burnFeed, std::nullopt);
    }
    if (laserOn_) Off();
    if (burning) return Travel(seg.EndX, seg.EndY, std::nullopt, false);
    return Move(seg, idleFeed, std::nullopt);
  }

  bool Finish() {
    if (laserOn_) Off();
    return Travel(0, 0, std::nullopt, false);
  }

  std::string Take() { return std::move(out_); }

 private:
  void Write(std::string_view line) {
    out_.append(line);
    out_ += '\n';
  }

  void Off() {
    Write("M5");
    laserOn_ = false;
    lastCmd_ = "M5";
    lastS_.clear();
  }

  void FeedWord(std::string& line, std::int64_t feed) {
    if (feedWritten_ && feed == lastFeed_) return;
    line += fmt::format(" F{}", feed);
    feedWritten_ = true;
    lastFeed_ = feed;
  }

  bool Tail(std::string& line, const std::optional<std::string_view>& s) {
    if (policy_.PowerOnMotionLines && s) {
      line += " S";
      line += *s;
    }
    Write(line);
    return true;
  }

  bool Travel(double x, double y, std::optional<std::string_view> s, bool force) {
    if (!force && Near(x_, x) && Near(y_, y)) return true;
    std::string line = "G1";
    FeedWord(line, rapid_);
    line += " X";
    if (!appendCoord(line, x)) return false;
    line += " Y";
    if (!appendCoord(line, y)) return false;
    x_ = x;
    y_ = y;
    return Tail(line, s);
  }

  bool Move(const v2::Segment& seg, std::int64_t feed, std::optional<std::string_view> s) {
    if (Near(x_, seg.EndX) && Near(y_, seg.EndY)) return true;
    if (feed < 1) feed = rapid_;
    const bool arc = policy_.SupportsArcs &&
                     (seg.Motion == kMotionArcCw || seg.Motion == kMotionArcCcw) &&
                     (std::abs(seg.ArcI) > 1e-9 || std::abs(seg.ArcJ) > 1e-9);
    std::string line = arc ? (seg.Motion == kMotionArcCw ? "G2" : "G3") : "G1";
    FeedWord(line, feed);
    line += " X";
    if (!appendCoord(line, seg.EndX)) return false;
    line += " Y";
    if (!appendCoord(line, seg.EndY)) return false;
    if (arc) {
      line += " I";
      if (!appendCoord(line, seg.ArcI)) return false;
      line += " J";
      if (!appendCoord(line, seg.ArcJ)) return false;
    }
    x_ = seg.EndX;
    y_ = seg.EndY;
    return Tail(line, s);
  }

  const DialectPolicy& policy_;
  const std::int64_t rapid_;
  std::string laserOnWord_;
  std::string out_;
  double x_ = 0;
  double y_ = 0;
  bool started_ = false;
  bool feedWritten_ = false;
  std::int64_t lastFeed_ = 0;
  bool laserOn_ = false;
  std::string lastCmd_ = "M5";
  std::string lastS_;  // S text of the last laser-on line
};

}  // namespace

namespace {

// The program text, or the fault without the component prefix (the callers add it).
platform::Result<std::string> EmitSegments(const std::vector<Segment>& segments,
                                           const IntSettingsMap& intSettings,
                                           const DialectPolicy& policy) {
  if (segments.empty()) return std::string();
  std::int64_t rapid = intSetting(intSettings, "rapidFeedRate");
  if (rapid < 1) rapid = kDefaultRapidFeed;
  std::int64_t cut = intSetting(intSettings, "cutFeedRate");
  if (cut < 1) cut = kDefaultCutFeed;

  SegmentWriter writer(policy, rapid);
  writer.Header();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& seg = segments[i];
    if (!SegmentIsFinite(seg)) {
      return platform::MakeError(fmt::format("segment {} holds a non-finite number", i + 1));
    }
    if (IsZeroLength(seg)) continue;
    if (!writer.Segment(seg, cut)) {
      return platform::MakeError(fmt::format("segment {} cannot be written", i + 1));
    }
  }
  if (!writer.Finish()) return platform::MakeError("final move cannot be written");
  return writer.Take();
}

}  // namespace

platform::Result<std::string> emitSegmentsProgram(const std::vector<Segment>& segments,
                                                  const IntSettingsMap& intSettings,
                                                  const DialectPolicy& policy) {
  auto text = EmitSegments(segments, intSettings, policy);
  if (!text.ok()) return text.error().Wrap("emit");
  return text;
}

platform::Result<EmitResult> EmitProgram(const Program& program) {
  if (program.Images.empty()) return platform::MakeError("program has no images");
  const DialectPolicy policy = policyForProgram(program.StringSettings, program.LaserSettings);

  std::string smax;
  if (!platform::AppendFixed(smax, policy.OutputSMax, 0)) smax = "0";
  platform::Logf(platform::kTagGCode,
                 "EmitProgram: dialect={} OutputSMax={} useDynamicPower={} minPower={} maxPower={}",
                 policy.Dialect, smax, intSetting(program.LaserSettings, "useDynamicPower"),
                 intSetting(program.LaserSettings, "minLaserPower"),
                 intSetting(program.LaserSettings, "maxLaserPower"));

  EmitResult result;
  // A single object's list often is the combined list itself: its text is then written once.
  std::optional<std::string> combinedText;
  for (const ProgramImage& image : program.Images) {
    std::string text;
    if (!image.Segments.empty()) {
      auto emitted = EmitSegments(image.Segments, program.LaserSettings, policy);
      if (!emitted.ok()) {
        return emitted.error().Wrap(fmt::format("emit: image {}", image.SourceIndex));
      }
      text = std::move(*emitted);
      if (!combinedText && SameSegments(image.Segments, program.Segments)) combinedText = text;
    } else if (!IsBlank(image.RawGCode)) {
      text = modalizeProgram(image.RawGCode, policy);
    }
    if (IsBlank(text)) continue;
    result.Images.push_back(EmittedImage{image.SourceIndex, std::move(text)});
  }
  if (result.Images.empty()) return platform::MakeError("no valid image programs were emitted");

  if (combinedText) {
    result.CombinedGCode = std::move(*combinedText);
  } else if (!program.Segments.empty()) {
    auto combined = EmitSegments(program.Segments, program.LaserSettings, policy);
    if (!combined.ok()) return combined.error().Wrap("emit: combined program");
    result.CombinedGCode = std::move(*combined);
  } else {
    result.CombinedGCode = modalizeProgram(program.CombinedGCode, policy);
  }
  return result;
}

}  // namespace quorvel::gcode::v2
