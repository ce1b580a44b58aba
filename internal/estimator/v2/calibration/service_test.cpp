/*
 * Plays a whole calibration against a scripted machine, then checks the fit, the solver, the
 * confidence rules and the text forms on their own. ModelTimes builds the benchmark jobs the way
 * the service does and prices them with a known Model; ScriptedRuntime returns those times as
 * timestamps in lifecycle events, and Service::Run has to get the Model's numbers back. The
 * runtime also records its calls and the programs it receives, so tests can check the order of
 * steps and where a run stops. Times are computed stamps, not waits, so a benchmark of many
 * seconds costs no test time.
 */
#include "internal/estimator/v2/calibration/service.h"

#include <cmath>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace quorvel::estimator::v2::calibration {
namespace {

using machineprofiles::MachineProfile;
using namespace std::chrono_literals;

// Leaves the estimator record at its default, so tests start uncalibrated unless they fill it in.
// The dialect here is only the profile's claim: ScriptedRuntime has its own, and the two must
// agree when elapsed times from ModelTimes are meant to fit exactly.
MachineProfile Profile(std::string dialect = "grbl") {
  MachineProfile p;
  p.id = "shop";
  p.workArea = {400, 400, 5};
  p.controller = {"gcode", std::move(dialect), {0, 1000}, 6000, "current_position", false};
  return p;
}

// A machine whose run times follow a known timing model exactly.
struct Model {
  double travelScale = 1.25;
  double engraveScale = 0.9;
  // Both penalties are in seconds, while the calibration record holds milliseconds: 0.02 here
  // comes back as 20 and 0.005 as 5.
  double toggle = 0.02;
  double turn = 0.005;
};

// Stands in for the connected controller. A test sets the public fields before Run and reads
// `calls` and `streamed` afterwards; the defaults describe a run that succeeds.
class ScriptedRuntime : public Runtime {
 public:
  std::string dialect = "grbl";
  // Keys are the GRBL setting numbers without the "$". The two rates differ on purpose of the
  // check on the observed maximum feed, which has to come out as the larger, 6000.
  platform::Result<std::map<std::string, double>> settings =
      std::map<std::string, double>{{"110", 5000}, {"111", 6000}, {"30", 1000.7}};
  // ModelTimes builds its jobs from this same state and position. Change one without the other and
  // the scripted times may belong to different programs than the ones streamed.
  platform::Result<MachineStatus> status = MachineStatus{"Idle", 100, 100};
  // Elapsed time per benchmark id; unlisted ids take 1 s.
  std::map<std::string, double> elapsed;
  // Seconds from the "completed" event's own stamp to the controller time it carries.
  double lag = 0.05;
  bool reportCompleted = true;
  bool confirm = true;
  // Sends a default TimePoint as the controller time, which the service has to take as "not
  // reported" rather than as a real instant.
  bool zeroControllerTime = false;
  bool failedAttemptFirst = false;  // report a start of an attempt that did not finish
  // When set, the stream fails with this message after the call is recorded and before any
  // lifecycle event.
  std::optional<std::string> streamError;
  bool fromThread = false;  // report the events from a thread of the runtime's own

  // One entry per call in order, with the timeout in milliseconds or the benchmark id appended, so
  // a single comparison covers sequence and arguments.
  std::vector<std::string> calls;
  // Complete programs in the order received; index 1 is outline-trace in a full run.
  std::vector<std::string> streamed;

  machineprofiles::ControllerDialect ControllerDialect() override {
    calls.push_back("dialect");
    return dialect;
  }
  // Recording the timeout shows that the service passes on its constructor argument: the default
  // of two seconds appears as "settings:2000".
  platform::Result<std::map<std::string, double>> QueryGRBLSettings(
      std::chrono::milliseconds timeout) override {
    calls.push_back("settings:" + std::to_string(timeout.count()));
    return settings;
  }
  platform::Result<MachineStatus> QueryStatus() override {
    calls.push_back("status");
    return status;
  }
  platform::Status StreamGCode(const std::string& gcode, const StreamOptions& options) override {
    if (fromThread) {
      platform::Status status;
      std::thread worker([&] { status = Stream(gcode, options); });
      // Joining before the return keeps the captured references valid and makes the worker's
      // writes visible here. The events still arrive on another thread, but none can come after
      // StreamGCode has returned.
      worker.join();
      return status;
    }
    return Stream(gcode, options);
  }

  platform::Status Stream(const std::string& gcode, const StreamOptions& options) {
    // The id is read from the program's first line: it starts after a 24-character prefix and ends
    // at the newline. If that header changes length, the ids stop matching the keys of `elapsed`
    // and the benchmarks silently fall back to 1 s.
    const std::string id = gcode.substr(24, gcode.find('\n') - 24);
    calls.push_back("stream:" + id);
    streamed.push_back(gcode);
    if (streamError) return platform::MakeError(*streamError);
    // The count check comes first because operator[] would insert an unlisted id with 0 seconds
    // instead of giving the 1 s default.
    const double seconds = elapsed.count(id) ? elapsed[id] : 1.0;
    const TimePoint start = platform::FromUnixMillis(1'700'000'000'000);
    // The extra start lies 30 s before the real one, so timing from the first "started" event
    // would make each benchmark 30 s too long.
    if (failedAttemptFirst) options.OnLifecycle({"started", start - 30s, {}, false});
    options.OnLifecycle({"started", start, {}, false});
    // The stream itself succeeds here; only the completion event is absent, which the service must
    // treat as a failure of its own.
    if (!reportCompleted) return platform::Status::Ok();
    const auto at = [&](double s) {
      // Rounds to whole nanoseconds, far finer than the 1e-6 s tolerance of the timing checks.
      return start + std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(s * 1e9)));
    };
    // With 1 s and a lag of 0.05, the event is stamped at 0.95 s and the controller time is 1.0 s:
    // the service should report 1.0 s elapsed and 0.05 s lag. Without a controller time it has
    // only the stamp, so 0.95 s and no lag.
    options.OnLifecycle({"completed", at(seconds - lag), zeroControllerTime ? TimePoint{} : at(seconds),
                         confirm});
    return platform::Status::Ok();
  }
};

// Elapsed times that the model gives for the jobs the service will build.
std::map<std::string, double> ModelTimes(const MachineProfile& profile, double observedMaxFeed,
                                         const Model& m) {
  MachineProfile copy = profile;
  // The stored estimator data is dropped and only an observed feed limit put back, to match the
  // service, whose estimates must not depend on an earlier calibration.
  copy.estimator = {};
  copy.estimator.observedController = machineprofiles::ObservedControllerConfig{};
  copy.estimator.observedController->maxFeedRateMMMin = observedMaxFeed;
  // The power maximum is fixed at 1000 and the dialect is the profile's. The dialect matters to
  // the times, since a GRBL program has no laser toggles to charge for and a Marlin one has.
  auto jobs = BuildBenchmarkJobs(profile.controller.dialect, 1000, {"Idle", 100, 100}, copy);
  EXPECT_TRUE(jobs.ok());
  std::map<std::string, double> times;
  for (const auto& job : *jobs) {
    const auto& b = job.estimate.breakdown;
    // Dwell is added unscaled because it is commanded time: the fit takes it off the measured time
    // before solving. Scaling it here would leave an error that the four fitted values could not
    // explain.
    times[job.id] = m.travelScale * b.travelMotionSeconds + m.engraveScale * b.engraveMotionSeconds +
                    m.toggle * static_cast<double>(b.laserToggleCount) +
                    m.turn * static_cast<double>(b.scanTurnCount) + b.dwellSeconds;
  }
  return times;
}

// The times contain no noise, so the fit must return the Model's values and leave almost no error;
// any difference between the jobs built here and in the service would show up as a residual.
TEST(CalibrationService, FitRecoversTheMachinesTiming) {
  ScriptedRuntime runtime;
  MachineProfile profile = Profile();
  profile.controller.powerScale.maxS = 255;  // the controller's own "$30" wins
  runtime.elapsed = ModelTimes(profile, 6000, Model{});
  auto result = Service().Run(&runtime, profile, {});
  ASSERT_TRUE(result.ok()) << result.error().message();

  const auto& c = result->calibration;
  EXPECT_NEAR(c.travelScale, 1.25, 1e-6);
  EXPECT_NEAR(c.engraveScale, 0.9, 1e-6);
  // GRBL's programs burn with M4: the power changes on the fly and no switch of the laser
  // costs a stop, so there is no toggle penalty to fit.
  EXPECT_EQ(c.laserTogglePenaltyMs, 0);
  EXPECT_NEAR(c.scanTurnPenaltyMs, 5, 1e-4);
  EXPECT_NEAR(c.fitMeanAbsoluteErrorSeconds, 0, 1e-6);
  EXPECT_TRUE(c.cornerModel.empty());  // no junction deviation or accelerations reported
  EXPECT_EQ(c.modelVersion, "estimator-v2-calibration-v1");
  EXPECT_EQ(c.benchmarkVersion, "benchmark-suite-v2");
  EXPECT_EQ(c.measurementMethod, "wall_clock_laser_on");
  EXPECT_EQ(c.confidence, "high");
  EXPECT_EQ(c.observedDialect, "grbl");
  EXPECT_EQ(c.completionSignal, "grbl_status_idle");
  EXPECT_EQ(c.measurementCount, 6);
  // All six benchmarks have the same lag, so mean and maximum coincide.
  EXPECT_NEAR(c.meanCompletionLagSeconds, 0.05, 1e-9);
  EXPECT_NEAR(c.maxCompletionLagSeconds, 0.05, 1e-9);
  // The text is sorted as strings, which puts "110" and "111" ahead of "30".
  EXPECT_EQ(c.controllerSettingsHash, "110=5000.000000|111=6000.000000|30=1000.700000");
  // The stamp comes from the real clock, so only its shape can be checked, with either Z or a
  // numeric offset.
  EXPECT_TRUE(std::regex_match(c.calibratedAt,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << c.calibratedAt;

  ASSERT_TRUE(result->observedController.has_value());
  EXPECT_EQ(result->observedController->maxFeedRateMMMin, 6000);
  EXPECT_EQ(result->observedController->dialect, "grbl");
  EXPECT_EQ(result->startedProfileId, "shop");

  ASSERT_EQ(result->benchmarks.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& m = result->benchmarks[i];
    EXPECT_EQ(m.id, kBenchmarkIDs[i]);
    EXPECT_NEAR(m.elapsedSeconds, runtime.elapsed[m.id], 1e-6);
    EXPECT_NEAR(m.absoluteErrorSeconds, 0, 1e-6);
    EXPECT_EQ(m.confidence, "high");
    EXPECT_GT(m.estimatedSeconds, 0);
  }
  // The order carries meaning: the dialect decides whether settings are queried at all, and the
  // position must be known before the jobs can be laid out. The streams follow the order of
  // kBenchmarkIDs.
  EXPECT_EQ(runtime.calls,
            (std::vector<std::string>{"dialect", "settings:2000", "status", "stream:travel-loop",
                                      "stream:outline-trace", "stream:toggle-bursts",
                                      "stream:hatch-fill", "stream:fill-outline",
                                      "stream:mixed-trace"}));
  // The controller's measured S maximum ($30) sets the power scale of the programs: 65 % of
  // 1000 is S650 (grbl writes power on the M3/M4 line).
  EXPECT_NE(runtime.streamed[1].find("S650"), std::string::npos) << runtime.streamed[1];
}

// A controller that switches the laser with M3 and M5 stops for each switch: the fit finds the
// toggle penalty with the others.
TEST(CalibrationService, FitFindsTheTogglePenaltyOfAnM3Controller) {
  ScriptedRuntime runtime;
  runtime.dialect = "marlin";
  const MachineProfile profile = Profile("marlin");
  // The feed limit is 0 because Marlin is not asked for settings, so the service has no observed
  // maximum either.
  runtime.elapsed = ModelTimes(profile, 0, Model{});
  auto result = Service().Run(&runtime, profile, {});
  ASSERT_TRUE(result.ok()) << result.error().message();
  const auto& c = result->calibration;
  EXPECT_NEAR(c.travelScale, 1.25, 1e-6);
  EXPECT_NEAR(c.engraveScale, 0.9, 1e-6);
  EXPECT_NEAR(c.laserTogglePenaltyMs, 20, 1e-4);
  EXPECT_NEAR(c.scanTurnPenaltyMs, 5, 1e-4);
}

// Each of these faults must be found before the first program is streamed, so that nothing moves
// or burns on a run that cannot finish.
TEST(CalibrationService, EarlyFailures) {
  struct Case {
    const char* name;
    std::string mode;
    bool noRuntime;
    bool statusFails;
    double width;
    const char* error;
  };
  const Case cases[] = {
      {"no runtime", "", true, false, 400, "calibration runtime is required"},
      {"capital mode", "LASER_ON", false, false, 400, "unsupported calibration mode \"LASER_ON\""},
      {"position query", "laser_on", false, true, 400,
       "query controller position for calibration: port closed"},
      {"layout", "", false, false, 0, "machine profile work area is not configured"},
  };
  for (const Case& c : cases) {
    ScriptedRuntime runtime;
    if (c.statusFails) runtime.status = platform::MakeError("port closed");
    MachineProfile p = Profile();
    p.workArea.widthMM = c.width;
    auto result = Service().Run(c.noRuntime ? nullptr : &runtime, p, {c.mode});
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().message(), c.error) << c.name;
    EXPECT_TRUE(runtime.streamed.empty()) << c.name;
    // The mode is compared with its case and rejected before the runtime is asked anything, even
    // its dialect.
    if (c.mode == "LASER_ON") {
      EXPECT_TRUE(runtime.calls.empty());
    }
  }
}

// A stream that returns Ok is not enough: the service also needs a completion event, and one
// marked as confirmed. The error names the benchmark that failed.
TEST(CalibrationService, StreamFailuresStopTheRun) {
  struct Case {
    const char* name;
    void (*setup)(ScriptedRuntime&);
    const char* error;
  };
  const Case cases[] = {
      {"no completion", [](ScriptedRuntime& r) { r.reportCompleted = false; },
       "run benchmark travel-loop: benchmark travel-loop did not report a stream completion event"},
      {"unconfirmed", [](ScriptedRuntime& r) { r.confirm = false; },
       "run benchmark travel-loop: benchmark travel-loop completed without a confirmed controller "
       "completion signal"},
      {"stream error", [](ScriptedRuntime& r) { r.streamError = "alarm 2"; },
       "run benchmark travel-loop: alarm 2"},
  };
  for (const Case& c : cases) {
    ScriptedRuntime runtime;
    c.setup(runtime);
    auto result = Service().Run(&runtime, Profile(), {});
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().message(), c.error) << c.name;
    // Exactly one program was sent, so the run ends at the first failed benchmark and does not go
    // on to the next.
    EXPECT_EQ(runtime.streamed.size(), 1u) << c.name;
  }
}

TEST(CalibrationService, TimingOfEachStream) {
  // Completion without a controller time: elapsed to the completion stamp, no lag.
  ScriptedRuntime plain;
  plain.elapsed = ModelTimes(Profile(), 6000, Model{});
  plain.zeroControllerTime = true;
  auto result = Service().Run(&plain, Profile(), {});
  ASSERT_TRUE(result.ok()) << result.error().message();
  // The 0.05 s lag cannot be seen without a controller time, so the elapsed time ends at the
  // earlier completion stamp.
  EXPECT_NEAR(result->benchmarks[0].elapsedSeconds, plain.elapsed["travel-loop"] - 0.05, 1e-6);
  EXPECT_EQ(result->benchmarks[0].completionLagSeconds, 0);

  // Events from another thread of the runtime.
  ScriptedRuntime threaded;
  threaded.elapsed = plain.elapsed;
  threaded.fromThread = true;
  result = Service().Run(&threaded, Profile(), {});
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_NEAR(result->benchmarks[5].elapsedSeconds, plain.elapsed["mixed-trace"], 1e-6);

  // A retried stream is timed from the attempt that completed.
  ScriptedRuntime retried;
  retried.elapsed = plain.elapsed;
  retried.failedAttemptFirst = true;
  result = Service().Run(&retried, Profile(), {});
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_NEAR(result->benchmarks[0].elapsedSeconds, plain.elapsed["travel-loop"], 1e-6);
}

TEST(CalibrationService, DialectsAndSettings) {
  // Marlin: no settings query, its own completion signal.
  ScriptedRuntime marlin;
  marlin.dialect = "marlin";
  // The profile says "grbl" while the controller reports "marlin"; the controller's answer wins.
  // No times are scripted, so each benchmark takes 1 s, which is enough for a run whose fitted
  // values are not checked.
  auto result = Service().Run(&marlin, Profile(), {});
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(marlin.calls[1], "status");
  EXPECT_EQ(machineprofiles::ToJson(*result->observedController).size(), 2u);  // time, dialect
  EXPECT_EQ(result->calibration.completionSignal, "marlin_m400");
  EXPECT_EQ(result->benchmarks[3].completionSignal, "marlin_m400");

  // Smoothie: low confidence whatever the errors.
  ScriptedRuntime smoothie;
  smoothie.dialect = "smoothie";
  smoothie.elapsed = ModelTimes(Profile(), 6000, Model{});
  result = Service().Run(&smoothie, Profile(), {});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->calibration.confidence, "low");
  EXPECT_EQ(result->benchmarks[0].confidence, "low");

  // Unknown dialect from the controller: the profile's; a failed settings query is no failure,
  // and without "$30" the profile's S maximum is used.
  ScriptedRuntime unknown;
  unknown.dialect = "";
  unknown.settings = platform::MakeError("timeout");
  MachineProfile p = Profile();
  p.controller.powerScale.maxS = 255;
  result = Service().Run(&unknown, p, {});
  ASSERT_TRUE(result.ok()) << result.error().message();
  // Falling back to the profile's "grbl" also brings back the settings query, which is tried and
  // allowed to fail.
  EXPECT_EQ(unknown.calls[1], "settings:2000");
  EXPECT_EQ(result->calibration.observedDialect, "grbl");
  EXPECT_TRUE(result->observedController->settings.empty());
  EXPECT_TRUE(result->calibration.controllerSettingsHash.empty());
  // 0.65 × 255 is 165.75, written as S166.
  EXPECT_NE(unknown.streamed[1].find("S166"), std::string::npos);  // 65 % of 255
}

// Runs the same machine with and without an old calibration in the profile. If the stored scale or
// penalty leaked into the estimates, the features and with them the fitted predictions could
// differ between the two runs.
TEST(CalibrationService, EstimatesIgnoreStoredCalibration) {
  MachineProfile calibrated = Profile();
  calibrated.estimator.calibration = machineprofiles::CalibrationConfig{};
  calibrated.estimator.calibration->travelScale = 3;
  calibrated.estimator.advancedTiming = machineprofiles::AdvancedTimingConfig{};
  calibrated.estimator.advancedTiming->laserTogglePenaltyMs = 500;
  ScriptedRuntime a, b;
  auto plain = Service().Run(&a, Profile(), {});
  auto withOld = Service().Run(&b, calibrated, {});
  ASSERT_TRUE(plain.ok() && withOld.ok());
  // Comparing the JSON covers the estimate, the fit features and the errors of a benchmark at
  // once.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(ToJson(plain->benchmarks[i]), ToJson(withOld->benchmarks[i]));
  }
}

TEST(CalibrationFit, LimitsAndErrors) {
  // Sets only what the fit reads; the corner time stays 0 unless a test adds it later.
  auto measurement = [](std::string id, double elapsed, double travel, double engrave,
                        std::int64_t toggles, std::int64_t turns, double dwell = 0) {
    BenchmarkMeasurement m;
    m.id = std::move(id);
    m.elapsedSeconds = elapsed;
    m.travelSeconds = travel;
    m.engraveSeconds = engrave;
    m.laserToggleCount = toggles;
    m.scanTurnCount = turns;
    m.dwellSeconds = dwell;
    return m;
  };
  // Engraving makes the job shorter: the fitted engrave scale is negative and limited.
  std::vector<BenchmarkMeasurement> ms = {
      measurement("a", 2, 2, 0, 0, 0), measurement("b", 1, 2, 1, 0, 0),
      measurement("c", 2.5, 2, 0, 1, 0), measurement("d", 2.25, 2, 0, 0, 1, 0.25)};
  // Four rows determine the four unknowns: "a" gives a travel scale of 1, "b" needs 2 + e = 1 and
  // so e = -1, "c" gives a toggle penalty of 0.5 s, and "d" leaves 0 for turns after its 0.25 s
  // dwell. The engrave scale is then raised to 0.01 and the others stay as solved, so "b" is
  // predicted at 2 + 0.01 = 2.01 s against 1 s measured. Only "b" has an error, hence a bias of
  // 1.01 / 4.
  auto fit = FitCalibration(ms);
  ASSERT_TRUE(fit.ok()) << fit.error().message();
  EXPECT_NEAR(fit->travelScale, 1, 1e-9);
  EXPECT_EQ(fit->engraveScale, 0.01);
  EXPECT_NEAR(fit->benchmarks["b"].predictedSeconds, 2.01, 1e-9);
  EXPECT_NEAR(fit->benchmarks["b"].signedErrorS, 1.01, 1e-9);
  EXPECT_NEAR(fit->maxAbsoluteErrorSeconds, 1.01, 1e-9);
  EXPECT_NEAR(fit->biasSeconds, 1.01 / 4, 1e-9);

  struct Case {
    const char* name;
    std::vector<BenchmarkMeasurement> list;
    const char* error;
  };
  // In the cases with one bad measurement, the rest come from the valid set above, so the message
  // can only stem from that one. In the singular case travel equals engraving in each row: the two
  // columns are identical, and no unique split between their scales exists.
  const Case cases[] = {
      {"too few", {ms[0], ms[1], ms[2]}, "need at least 4 benchmark measurements"},
      {"no id", {measurement("", 1, 1, 0, 0, 0), ms[1], ms[2], ms[3]},
       "benchmark measurement id is required"},
      {"duplicate", {ms[0], ms[0], ms[2], ms[3]}, "duplicate benchmark measurement id \"a\""},
      {"zero elapsed", {measurement("x", 0, 1, 0, 0, 0), ms[1], ms[2], ms[3]},
       "benchmark x has non-positive elapsed time"},
      {"negative dwell", {measurement("x", 1, 1, 0, 0, 0, -1), ms[1], ms[2], ms[3]},
       "benchmark x has negative dwell time"},
      {"dwell too long", {measurement("x", 1, 1, 0, 0, 0, 2), ms[1], ms[2], ms[3]},
       "benchmark x elapsed time is shorter than dwell time"},
      {"negative motion", {measurement("x", 1, -1, 0, 0, 0), ms[1], ms[2], ms[3]},
       "benchmark x has negative motion timing features"},
      {"negative count", {measurement("x", 1, 1, 0, -1, 0), ms[1], ms[2], ms[3]},
       "benchmark x has negative discrete timing features"},
      {"no features", {measurement("x", 1, 0, 0, 0, 0), ms[1], ms[2], ms[3]},
       "benchmark x does not contribute any fit features"},
      {"singular: travel and engraving always alike",
       {measurement("p", 1, 1, 1, 0, 1), measurement("q", 2, 2, 2, 0, 0),
        measurement("r", 3, 3, 3, 0, 1), measurement("s", 4, 4, 4, 0, 0)},
       "calibration fit matrix is singular"},
  };
  for (const Case& c : cases) {
    auto result = FitCalibration(c.list);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().message(), c.error) << c.name;
  }

  // A feature no benchmark has (no toggle on a controller that takes power on the fly) is left
  // out: its penalty is 0 and the others are fitted exactly.
  const std::vector<BenchmarkMeasurement> noToggles = {
      measurement("a", 2, 2, 0, 0, 0), measurement("b", 2.9, 2, 1, 0, 0),
      measurement("c", 3.05, 2, 0, 0, 3), measurement("d", 1.45, 1, 0, 0, 1, 0.1)};
  // "a" gives travel 1, "b" gives engraving 2.9 - 2 = 0.9, and "c" gives (3.05 - 2) / 3 = 0.35 s
  // per turn. "d" agrees: 1 + 0.35 + 0.1 dwell = 1.45. Keeping the all-zero toggle column would
  // make the matrix singular.
  auto partial = FitCalibration(noToggles);
  ASSERT_TRUE(partial.ok()) << partial.error().message();
  EXPECT_NEAR(partial->travelScale, 1, 1e-9);
  EXPECT_NEAR(partial->engraveScale, 0.9, 1e-9);
  EXPECT_EQ(partial->laserTogglePenaltySeconds, 0);
  EXPECT_NEAR(partial->scanTurnPenaltySeconds, 0.35, 1e-9);
  EXPECT_NEAR(partial->meanAbsoluteErrorSeconds, 0, 1e-9);

  // The corner time measured apart is taken off each target and added to its prediction; it
  // holds the reversals' stops, so turns are not fitted on top.
  std::vector<BenchmarkMeasurement> withCorners = {
      measurement("a", 2.5, 2, 0, 0, 0), measurement("b", 2.9, 2, 1, 0, 0),
      measurement("c", 2.6, 2, 0, 0, 3), measurement("d", 1.1, 1, 0, 0, 1, 0.1)};
  withCorners[0].cornerSeconds = 0.5;
  withCorners[2].cornerSeconds = 0.6;
  // Without the corner time the targets of "a" and "c" are 2.5 - 0.5 = 2 and 2.6 - 0.6 = 2, both
  // explained by travel alone. Corner time on just two measurements is enough to leave turns out
  // for the whole set, "d" included. The prediction of "a" gets its 0.5 s back: 2 + 0.5 = 2.5.
  auto cornered = FitCalibration(withCorners);
  ASSERT_TRUE(cornered.ok()) << cornered.error().message();
  EXPECT_NEAR(cornered->travelScale, 1, 1e-9);
  EXPECT_NEAR(cornered->engraveScale, 0.9, 1e-9);
  EXPECT_EQ(cornered->scanTurnPenaltySeconds, 0);
  EXPECT_NEAR(cornered->benchmarks["a"].predictedSeconds, 2.5, 1e-9);
  EXPECT_NEAR(cornered->meanAbsoluteErrorSeconds, 0, 1e-9);
}

TEST(CalibrationFit, Solve4x4PivotsAndSolves) {
  // The first pivot is 0 in row 0, so rows must be swapped.
  auto x = Solve4x4({{{0, 1, 0, 0}, {2, 0, 0, 0}, {0, 0, 4, 1}, {0, 0, 1, 3}}}, {3, 4, 9, 7});
  // Rows 0 and 1 give x1 = 3 and 2·x0 = 4. The lower block, 4a + b = 9 and a + 3b = 7, has
  // determinant 11, which gives a = 20/11 and b = 19/11; it checks that elimination works beyond a
  // plain swap.
  ASSERT_TRUE(x.ok());
  EXPECT_NEAR((*x)[0], 2, 1e-12);
  EXPECT_NEAR((*x)[1], 3, 1e-12);
  EXPECT_NEAR((*x)[2], 20.0 / 11, 1e-12);
  EXPECT_NEAR((*x)[3], 19.0 / 11, 1e-12);
}

TEST(CalibrationConfidence, Thresholds) {
  // The largest error and the measured confidence sit on different measurements, so the summary
  // has to look through the whole list for each.
  auto withErrors = [](double largest, const char* confidence = "high") {
    std::vector<BenchmarkMeasurement> ms(2);
    ms[0].absoluteErrorSeconds = largest;
    ms[1].confidence = confidence;
    return ms;
  };
  struct Case {
    const char* dialect;
    double mean, largest;
    const char* measured;
    const char* want;
  };
  // The worst finding decides. A largest error of 0.95 or a mean of 0.4 is enough alone for "low",
  // and a largest of 0.5 with a small mean gives "medium". A mean above the largest error cannot
  // come from real data; it is there to test the mean's limit by itself. Small errors do not lift
  // a measurement's own "medium" or "low".
  const Case cases[] = {
      {"grbl", 0.2, 0.4, "high", "medium"},  {"grbl", 0.1, 0.95, "high", "low"},
      {"grbl", 0.4, 0.1, "high", "low"},     {"grbl", 0.1, 0.1, "high", "high"},
      {"grbl", 0.1, 0.1, "medium", "medium"}, {"grbl", 0.1, 0.1, "low", "low"},
      {"smoothie", 0.0, 0.0, "high", "low"}, {"marlin", 0.1, 0.5, "high", "medium"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SummarizeConfidence(c.dialect, withErrors(c.largest, c.measured), c.mean), c.want)
        << c.dialect << " " << c.mean << " " << c.largest << " " << c.measured;
  }
}

TEST(CalibrationSettings, HashAndMetadata) {
  EXPECT_EQ(HashSettings({}), "");
  EXPECT_EQ(HashSettings({{"1", 25}, {"0", 10}}), "0=10.000000|1=25.000000");
  // As strings "100" < "11" < "110" < "30", unlike the numeric order. The value 0.0000005 prints
  // as 0.000000, so differences that small can vanish from the text.
  EXPECT_EQ(HashSettings({{"110", 600}, {"30", 100}, {"100", 80}, {"11", 0.0000005}}),
            "100=80.000000|11=0.000000|110=600.000000|30=100.000000");
  EXPECT_EQ(ToJson(GetEstimatorCalibrationMetadata()),
            (Json{{"modelVersion", "estimator-v2-calibration-v1"},
                  {"benchmarkVersion", "benchmark-suite-v2"}}));
}

TEST(CalibrationJson, OptionalKeysOfMeasurements) {
  BenchmarkMeasurement m;
  m.id = "travel-loop";
  m.elapsedSeconds = 2;
  Json json = ToJson(m);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // Predictions, errors, lag, completion signal, confidence and corner time are left out while
  // zero or empty. The estimate and the fit features are written even at 0, so a reader can tell a
  // benchmark without turns from one that was never fitted. The order compared is that of writing,
  // not alphabetical.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "elapsedSeconds", "estimatedSeconds",
                                            "travelSeconds", "engraveSeconds", "laserToggleCount",
                                            "scanTurnCount", "dwellSeconds"}));
  // An empty mode is written as no key at all, in line with its meaning of the default.
  EXPECT_EQ(ToJson(Request{}), Json::object());
  auto request = machineprofiles::FromJson<Request>(Json{{"mode", "laser_on"}});
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->mode, "laser_on");
}

}  // namespace
}  // namespace quorvel::estimator::v2::calibration
