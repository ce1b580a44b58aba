// The calibrated estimate against the time GRBL's own motion takes: the calibration runs its
// benchmarks on a controller whose run times come from the firmware's planner (the test double
// of the simulated GRBL), and each kind of job is then estimated with the calibrated profile and
// run through the same motion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "internal/estimator/v2/calibration/service.h"
#include "internal/gcode/v2/assemble.h"
#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/plan.h"
#include "internal/image/bitmap.h"
#include "internal/serial/testing/grbl_motion.h"

namespace quorvel::estimator::v2::calibration {
namespace {

namespace gv2 = gcode::v2;
using machineprofiles::MachineProfile;

// Acceleration is the one number that varies between runs, set alike for X and Y. The values are
// texts because the simulated firmware takes them so.
std::map<std::string, std::string> FirmwareSettings(double accel, bool withJunction) {
  std::map<std::string, std::string> s = {{"12", "0.002"},   {"30", "1000"},   {"32", "1"},
                                          {"110", "12000"},  {"111", "12000"}, {"112", "500"},
                                          {"120", std::to_string(accel)},      {"121", std::to_string(accel)}};
  // The key is erased rather than set to zero, so the calibration finds no junction deviation at
  // all and has no corner model to work with.
  s["11"] = "0.010";
  if (!withJunction) s.erase("11");  // a controller that reports no junction deviation
  return s;
}

// A GRBL controller whose jobs take the time its planner gives them, reported at once.
class FirmwareRuntime : public Runtime {
 public:
  // Two maps, because what the machine does and what it tells can differ: `firmware` sets how long
  // a job takes, `reported` is what the settings query answers.
  FirmwareRuntime(std::map<std::string, std::string> firmware, std::map<std::string, std::string> reported)
      : firmware_(std::move(firmware)), reported_(std::move(reported)) {}

  machineprofiles::ControllerDialect ControllerDialect() override { return "grbl"; }
  platform::Result<std::map<std::string, double>> QueryGRBLSettings(std::chrono::milliseconds) override {
    std::map<std::string, double> out;
    // stod throws on text that is not a number, so the reported map must hold numeric values only.
    for (const auto& [k, v] : reported_) out[k] = std::stod(v);
    return out;
  }
  // From (0, 0) in a 400 x 400 area the room is on the positive side of both axes, so the
  // benchmarks run towards positive X and Y.
  platform::Result<MachineStatus> QueryStatus() override { return MachineStatus{"Idle", 0, 0}; }
  platform::Status StreamGCode(const std::string& gcode, const StreamOptions& options) override {
    const double seconds = serial::testing::GrblMotionTime(gcode, firmware_).seconds;
    // A fixed, non-zero start: the calibration takes a default time point to mean that no start
    // was reported.
    const TimePoint start = platform::FromUnixMillis(1'700'000'000'000);
    // Planner time is rounded to whole nanoseconds, so 2.5 s becomes 2,500,000,000 ns. No real
    // time passes while a job runs.
    const TimePoint end = start + std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
    options.OnLifecycle({"started", start, {}, false});
    // The same time stands for the last command and the end of motion, which makes the completion
    // lag 0. Confirmation must be true, or the calibration rejects the measurement.
    options.OnLifecycle({"completed", end, end, true});
    return platform::Status::Ok();
  }

 private:
  std::map<std::string, std::string> firmware_, reported_;
};

// The uncalibrated machine. Its maximum feed of 12000 and S maximum of 1000 agree with settings
// 110, 111 and 30 of FirmwareSettings, so profile and controller describe the same machine.
MachineProfile Machine() {
  MachineProfile p;
  p.id = "diode";
  p.workArea = {400, 400, 5};
  p.controller = {"gcode", "grbl", {0, 1000}, 12000, "current_position", false};
  return p;
}

// The profile as the caller stores a calibration: the fit and the observed controller.
MachineProfile Calibrated(const std::map<std::string, std::string>& firmware,
                          const std::map<std::string, std::string>& reported) {
  FirmwareRuntime runtime(firmware, reported);
  MachineProfile p = Machine();
  // The empty request selects the default mode, laser on.
  auto result = Service().Run(&runtime, p, {});
  EXPECT_TRUE(result.ok()) << result.error().message();
  // EXPECT_TRUE does not leave the function, so this return keeps a failed result from being
  // dereferenced below.
  if (!result.ok()) return p;
  p.estimator.calibration = result->calibration;
  p.estimator.observedController = result->observedController;
  return p;
}

// A synthetic grey picture with smooth ramps, hard edges and blank patches. Placed at 16 x 11 mm
// and 254 dpi (10 dots per mm), its 160 x 110 pixels fall one to a dot.
std::shared_ptr<const image::Bitmap> Photo() {
  auto bmp = *image::Bitmap::Create(160, 110);
  for (int y = 0; y < 110; ++y) {
    for (int x = 0; x < 160; ++x) {
      const double dx = x - 80, dy = y - 55;
      // The grey rises from 40 at the left edge to 240 at the right, with a wave of up to 30
      // either way down the rows. Near the right edge 240 + 30 would be 270, hence the clamp
      // before the narrowing to a byte.
      double v = 40 + 200.0 * x / 159 + 30 * std::sin(dy / 6.0);
      // Inverts a disk of radius 30 around the centre (900 is 30 squared), which puts a sharp tone
      // step into the rows that cross it.
      if (dx * dx + dy * dy < 900) v = 255 - v;
      // Integer division makes tiles of 20 pixels; those whose column and row add up to 0, 5 or 10
      // become white. This comes after the inversion, so a white tile also cuts into the disk.
      if ((x / 20 + y / 20) % 5 == 0) v = 255;
      const auto g = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      bmp.Set(x, y, {g, g, g, 255});
    }
  }
  return std::make_shared<const image::Bitmap>(std::move(bmp));
}

// Black shapes on white: a disk, a bar and a slanted band, so rows have several runs and the
// traced outlines have straight and staircase edges.
std::shared_ptr<const image::Bitmap> Shapes() {
  auto bmp = *image::Bitmap::Create(200, 150);
  for (int y = 0; y < 150; ++y) {
    for (int x = 0; x < 200; ++x) {
      const double dx = x - 55, dy = y - 60;
      // In row y = 30 the disk covers x from 29 to 81 and the bar x from 111 to 184, two separate
      // runs. The band is centred on x = 120 + 0.8 * (y - 70), so at y = 130 it lies around x =
      // 168.
      const bool dark = dx * dx + dy * dy < 40 * 40 || (x > 110 && x < 185 && y > 20 && y < 50) ||
                        (std::abs((x - 120) - (y - 70) * 0.8) < 10 && y > 70 && y < 140);
      const std::uint8_t g = dark ? 0 : 255;
      bmp.Set(x, y, {g, g, g, 255});
    }
  }
  return std::make_shared<const image::Bitmap>(std::move(bmp));
}

// The view box equals the 40 x 30 mm placement, so one unit is one millimetre. The star has a fill
// and a stroke, the frame a stroke alone, so both the fill and the outline mode find work in it.
constexpr const char* kStarAndFrame =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 40 30' width='40' height='30'>"
    "<path d='M20 2 L24 12 L35 12 L26 18 L30 28 L20 22 L10 28 L14 18 L5 12 L16 12 Z' fill='black' stroke='black'/>"
    "<rect x='1' y='1' width='38' height='28' fill='none' stroke='black'/></svg>";

// Curves for the arc-fitting job. The end points of the last arc are 36 apart, more than twice its
// radius of 15, so by the SVG rules the radius grows to 18 and the arc is a half circle.
constexpr const char* kCircles =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 40 30' width='40' height='30'>"
    "<circle cx='10' cy='10' r='8' fill='none' stroke='black'/>"
    "<circle cx='28' cy='12' r='4' fill='none' stroke='black'/>"
    "<circle cx='20' cy='22' r='6' fill='none' stroke='black'/>"
    "<path d='M2 28 A 15 15 0 0 1 38 28' fill='none' stroke='black'/></svg>";

// A fine zigzag: two thousand segments of a few tenths of a millimetre.
std::string Zigzag() {
  std::string d = "M1 15";
  for (int i = 1; i <= 2000; ++i) {
    // x ends at 1 + 2000 * 0.019 = 39 and y stays between 6.85 and 23.15, inside the view box. The
    // alternating 0.15 moves y by 0.3 at each step on top of the slow wave, so the path keeps
    // making sharp corners.
    const double x = 1 + i * 0.019, y = 15 + 8 * std::sin(i * 0.05) + (i % 2 ? 0.15 : -0.15);
    d += " L" + std::to_string(x) + " " + std::to_string(y);
  }
  return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 40 30' width='40' height='30'><path d='" + d +
         "' fill='none' stroke='black'/></svg>";
}

struct JobKind {
  const char* name;
  std::vector<gv2::ImageInput> inputs;
  gv2::IntSettingsMap ints;
};

std::vector<JobKind> JobKinds() {
  const auto photo = Photo();
  const auto shapes = Shapes();
  const gv2::IntSettingsMap raster{{"rapidFeedRate", 12000}, {"cutFeedRate", 6000}, {"laserPower", 100},
                                   {"dpi", 254}, {"controllerMaxS", 1000}};
  const gv2::IntSettingsMap vector{{"rapidFeedRate", 12000}, {"cutFeedRate", 1800}, {"laserPower", 80},
                                   {"dpi", 254}, {"controllerMaxS", 1000}, {"vectorFillPitchMicrons", 150}};
  // A copy, so that arc fitting is switched on for the circles job alone and the other vector jobs
  // keep straight segments.
  gv2::IntSettingsMap arcs = vector;
  arcs["arcFittingEnabled"] = 1;
  const auto bitmap = [](const std::shared_ptr<const image::Bitmap>& b, const char* mode, double w, double h) {
    return gv2::NewImageInputWithModeOverride(1, b, mode, w, h, 10, 10);
  };
  // x can be chosen for the mixed job: its photo starts at 10 and is 16 wide, so it ends at 26,
  // and the star goes to 40 where the two do not overlap.
  const auto svg = [](const std::string& markup, const char* mode, double x = 10) {
    return gv2::NewSVGImageInputWithModeOverride(2, markup, mode, 40, 30, x, 10);
  };
  return {
      {"grey raster", {bitmap(photo, "raster-grayscale", 16, 11)}, raster},
      {"dithered raster", {bitmap(photo, "raster-dither", 16, 11)}, raster},
      {"threshold raster", {bitmap(shapes, "raster-threshold", 20, 15)}, raster},
      {"outline", {svg(kStarAndFrame, "vector-outline-true")}, vector},
      {"outline with arcs", {svg(kCircles, "vector-outline-true")}, arcs},
      {"true-vector fill", {svg(kStarAndFrame, "vector-fill-true")}, vector},
      {"bitmap hatch", {bitmap(shapes, "vector-fill-legacy", 20, 15)}, vector},
      {"bitmap trace", {bitmap(shapes, "vector-outline-legacy", 20, 15)}, vector},
      {"many short segments", {svg(Zigzag(), "vector-outline-true")}, vector},
      {"mixed job", {bitmap(photo, "raster-grayscale", 16, 11), svg(kStarAndFrame, "vector-outline-true", 40)}, raster},
  };
}

// Program and text of one job belong together: the estimate takes both, while the firmware's time
// is computed from the text alone.
struct Built {
  gv2::Program program;
  std::string text;
};

Built Build(const JobKind& kind) {
  const auto plan = gv2::BuildPlanWithOptions(kind.inputs, kind.ints, {{"controllerDialect", "grbl"}}, false);
  EXPECT_TRUE(plan.ok()) << kind.name;
  auto program = gv2::BuildProgram(plan.Plan);
  // The message is read only on failure, since a successful result has no error to ask for.
  EXPECT_TRUE(program.ok()) << kind.name << ": " << (program.ok() ? "" : program.error().message());
  auto emitted = gv2::EmitProgram(*program);
  EXPECT_TRUE(emitted.ok()) << kind.name;
  // The program is moved out last, because EmitProgram has to read it first.
  return {std::move(*program), emitted->CombinedGCode};
}

// Calibrated on the firmware's own motion at each acceleration, every kind of job is estimated
// within 10 % of the time that motion takes. The estimate of an uncalibrated profile is the
// linear model, and stays so.
TEST(CalibratedEstimate, WithinTenPercentOfTheFirmwaresMotion) {
  const std::vector<JobKind> kinds = JobKinds();
  std::vector<Built> jobs;
  // Built once for all accelerations, as nothing in the plan depends on them; the runs below
  // therefore time identical G-code.
  for (const JobKind& k : kinds) jobs.push_back(Build(k));
  for (double accel : {500.0, 1000.0, 3000.0}) {
    SCOPED_TRACE("acceleration " + std::to_string(accel));
    const auto firmware = FirmwareSettings(accel, true);
    const MachineProfile withCorners = Calibrated(firmware, firmware);
    EXPECT_EQ(withCorners.estimator.calibration->cornerModel, kCornerModelGrbl);
    // The same machine calibrated without knowing its junction deviation: the linear terms alone.
    const MachineProfile linearOnly = Calibrated(firmware, FirmwareSettings(accel, false));
    EXPECT_TRUE(linearOnly.estimator.calibration->cornerModel.empty());
    const MachineProfile uncalibrated = Machine();
    // The printed figures are for the reader of the test log and decide nothing.
    std::printf("acceleration %.0f mm/s2: toggle %.1f ms, turn %.1f ms, travel x%.3f, engrave x%.3f\n", accel,
                withCorners.estimator.calibration->laserTogglePenaltyMs,
                withCorners.estimator.calibration->scanTurnPenaltyMs, withCorners.estimator.calibration->travelScale,
                withCorners.estimator.calibration->engraveScale);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      SCOPED_TRACE(kinds[i].name);
      const double firmwareSeconds = serial::testing::GrblMotionTime(jobs[i].text, firmware).seconds;
      const auto estimate = [&](const MachineProfile& p) {
        return EstimateEmittedProgram(&p, jobs[i].program, jobs[i].text);
      };
      const EstimateResult calibrated = estimate(withCorners);
      const EstimateResult plain = estimate(uncalibrated);
      EXPECT_EQ(plain.breakdown.cornerSeconds, 0);
      // Compared without a tolerance: an uncalibrated estimate has motion and dwell time only,
      // with no laser toggle or scan turn penalty mixed in.
      EXPECT_EQ(plain.seconds, plain.breakdown.travelMotionSeconds + plain.breakdown.engraveMotionSeconds +
                                   plain.breakdown.dwellSeconds);
      // Signed relative error: 11 s estimated for a 10 s run gives +0.10.
      const double error = calibrated.seconds / firmwareSeconds - 1;
      const double linearError = estimate(linearOnly).seconds / firmwareSeconds - 1;
      std::printf("  %-20s firmware %8.2f s  uncalibrated %+6.1f %%  linear fit %+6.1f %%  with corners %+6.1f %%\n",
                  kinds[i].name, firmwareSeconds, 100 * (plain.seconds / firmwareSeconds - 1), 100 * linearError,
                  100 * error);
      // Only the fit with corners has to meet the limit, in both directions: a 10 s run allows
      // estimates from 9 to 11 s. The linear fit's error is printed for comparison.
      EXPECT_LE(std::fabs(error), 0.10) << calibrated.seconds << " s estimated, " << firmwareSeconds << " s run";
    }
  }
}

}  // namespace
}  // namespace quorvel::estimator::v2::calibration
