/*
 * Checks the job-time estimate against times worked out by hand. Small programs of straight moves
 * and arcs go through the estimator with or without a machine profile, and the resulting seconds,
 * distances and counts are compared. Several routes must agree on the same numbers: the single
 * call, the two public steps of building motions and then timing them, and segment lists or G-code
 * text fed in pieces. A move's time is mm / (mm/min) * 60 times its scale, to which penalties and
 * dwells are added. The tests share the three builder helpers but no data.
 */
#include "internal/estimator/v2/estimator.h"

#include <cmath>

#include <gtest/gtest.h>

namespace quorvel::estimator::v2 {
namespace {

// The laser is on for the kind "engrave" and off for any other. A feed of 0 gives a segment
// without a usable feed. i and j are the arc centre's offset from the start point; with the
// default empty motion they play no part and the length is the chord.
Segment Move(const char* kind, double x0, double y0, double x1, double y1, std::int64_t feed,
             const char* motion = "", double i = 0, double j = 0) {
  Segment s;
  s.Kind = kind;
  s.Motion = motion;
  s.StartX = x0;
  s.StartY = y0;
  s.EndX = x1;
  s.EndY = y1;
  s.ArcI = i;
  s.ArcJ = j;
  // The view compares characters; comparing two plain pointers would compare addresses.
  s.Laser.LaserOn = std::string_view(kind) == "engrave";
  s.Laser.FeedRate = feed;
  return s;
}

// Sets no controllerDialect. The estimator treats such a program as one that burns with M4 and
// counts no laser switches, so a test that wants them counted has to set the dialect itself.
Program ProgramOf(std::vector<Segment> segments, std::string gcode = {}) {
  Program p;
  p.Segments = std::move(segments);
  p.CombinedGCode = std::move(gcode);
  return p;
}

// The blanks around the id matter: FeedCap expects them back unchanged, so the estimator must not
// trim the id. A maxFeed of 0 means no cap.
MachineProfile ProfileWithMaxFeed(double maxFeed) {
  MachineProfile p;
  p.id = " shop ";
  p.controller.maxFeedRateMMMin = maxFeed;
  return p;
}

// 100 mm at 6000 mm/min takes 1 s. The second move has no feed and there is no cap to fall back
// on, so it is left out of both the time and the move count.
TEST(Estimator, WithoutProfile) {
  const Program program = ProgramOf({Move("travel", 0, 0, 100, 0, 6000),
                                     Move("travel", 100, 0, 200, 0, 0)});
  const EstimateResult r = EstimateProgram(nullptr, program);
  EXPECT_DOUBLE_EQ(r.seconds, 1.0);
  EXPECT_EQ(r.breakdown.travelMoveCount, 1);
  EXPECT_EQ(r.breakdown.feedCappedMoveCount, 0);
  EXPECT_TRUE(r.machineProfileId.empty());
  EXPECT_FALSE(ToJson(r).contains("machineProfileId"));
}

// With a cap, a move without a feed is timed at the cap instead of being left out, and it counts
// as capped. So 200 mm at 20000 mm/min takes 0.6 s for the first two moves, while the third keeps
// its own 10000 and takes 1.2 s.
TEST(Estimator, FeedCap) {
  const Program program = ProgramOf({Move("travel", 0, 0, 200, 0, 30000),
                                     Move("engrave", 200, 0, 400, 0, 0),
                                     Move("travel", 400, 0, 600, 0, 10000)});
  MachineProfile profile = ProfileWithMaxFeed(20000);
  EstimateResult r = EstimateProgram(&profile, program);
  EXPECT_EQ(r.breakdown.feedCappedMoveCount, 2);
  EXPECT_DOUBLE_EQ(r.breakdown.travelMotionSeconds, 0.6 + 1.2);
  EXPECT_DOUBLE_EQ(r.breakdown.engraveMotionSeconds, 0.6);
  EXPECT_EQ(r.machineProfileId, " shop ");

  // The observed maximum applies although the controller entry still says 20000: 200 mm at 15000
  // mm/min takes 0.8 s, and the move at 10000 stays at 1.2 s.
  profile.estimator.observedController = machineprofiles::ObservedControllerConfig{};
  profile.estimator.observedController->maxFeedRateMMMin = 15000;
  r = EstimateProgram(&profile, program);
  EXPECT_DOUBLE_EQ(r.breakdown.travelMotionSeconds, 0.8 + 1.2);
  EXPECT_DOUBLE_EQ(r.breakdown.engraveMotionSeconds, 0.8);
}

// Penalties are given in milliseconds and resolved to seconds. The two sources treat odd values
// differently: a negative penalty from the calibration becomes 0, while a negative one from the
// overrides is kept.
TEST(Estimator, TimingModelFromCalibrationAndOverrides) {
  MachineProfile p = ProfileWithMaxFeed(0);
  struct Case {
    const char* name;
    std::optional<machineprofiles::CalibrationConfig> calibration;
    std::optional<machineprofiles::AdvancedTimingConfig> timing;
    TimingModel want;
  };
  // Resolves to a travel scale of 1, a toggle penalty of 0 and a turn penalty of 8 ms = 0.008 s.
  machineprofiles::CalibrationConfig zeroScale;
  zeroScale.travelScale = 0;
  zeroScale.engraveScale = 0.9;
  zeroScale.laserTogglePenaltyMs = -5;
  zeroScale.scanTurnPenaltyMs = 8;
  machineprofiles::CalibrationConfig calibrated;
  calibrated.travelScale = 1.1;
  calibrated.laserTogglePenaltyMs = 20;
  // The travel scale 1.2 replaces the calibrated 1.1, and -10 ms replaces the calibrated 20 ms,
  // giving -0.01 s.
  machineprofiles::AdvancedTimingConfig overrides;
  overrides.travelScale = 1.2;
  overrides.engraveScale = 0;  // not above 0: ignored
  overrides.laserTogglePenaltyMs = -10;
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt, {0, 1, 1, 0, 0}},
      {"zero scale counts as 1", zeroScale, std::nullopt, {0, 1, 0.9, 0, 0.008}},
      {"overrides win", calibrated, overrides, {0, 1.2, 1, -0.01, 0}},
  };
  // The profile keeps the last case's settings after the loop, and the burn timed further down
  // relies on them. A case added at the end would change that result.
  for (const Case& c : cases) {
    p.estimator.calibration = c.calibration;
    p.estimator.advancedTiming = c.timing;
    const TimingModel m = ResolveEffectiveTimingModel(&p);
    EXPECT_EQ(m.maxFeedMmMin, c.want.maxFeedMmMin) << c.name;
    EXPECT_DOUBLE_EQ(m.travelScale, c.want.travelScale) << c.name;
    EXPECT_DOUBLE_EQ(m.engraveScale, c.want.engraveScale) << c.name;
    EXPECT_DOUBLE_EQ(m.laserTogglePenaltySeconds, c.want.laserTogglePenaltySeconds) << c.name;
    EXPECT_DOUBLE_EQ(m.scanTurnPenaltySeconds, c.want.scanTurnPenaltySeconds) << c.name;
  }
  // A negative override penalty lowers the estimate per toggle (of a controller switching the
  // laser with M3/M5).
  Program burn = ProgramOf({Move("engrave", 0, 0, 60, 0, 3600)});
  // Without this the switches would not count and the penalty would have no effect.
  burn.StringSettings["controllerDialect"] = "marlin";
  // 60 mm at 3600 mm/min is 1 s. Switching on and off makes two toggles of -0.01 s, so 0.98 s is
  // expected; the first term is zero because nothing travels.
  EXPECT_DOUBLE_EQ(EstimateProgram(&p, burn).seconds, 1.1 * 0 + 1.0 - 2 * 0.01);
}

// The arcs start at (10, 0), and an offset of (-10, 0) puts the centre at the origin with radius
// 10. Going to (0, 10) is a quarter circle counter-clockwise, 10 * pi / 2, and three quarters
// clockwise. An arc with a zero offset has no radius and falls back to the chord, as a line does.
TEST(Estimator, ArcLengths) {
  struct Case {
    const char* motion;
    double i, j;
    double x1, y1;
    double want;
  };
  const Case cases[] = {
      {"arc-ccw", -10, 0, 0, 10, 15.707963267948966},
      {"arc-cw", -10, 0, 0, 10, 47.12388980384689},
      {"arc-ccw", 0, 0, 0, 10, std::sqrt(200.0)},
      {"arc-cw", -10, 0, 10, 0, 2 * M_PI * 10},   // start equals end: full circle
      {"arc-ccw", -10, 0, 10, 0, 2 * M_PI * 10},
      {"line", -10, 0, 0, 10, std::sqrt(200.0)},
  };
  for (const Case& c : cases) {
    const Segment s = Move("engrave", 10, 0, c.x1, c.y1, 1000, c.motion, c.i, c.j);
    EXPECT_NEAR(SegmentDistance(s), c.want, 1e-12) << c.motion << " " << c.i;
  }
  EXPECT_DOUBLE_EQ(SegmentDistance(Move("engrave", 10, 0, 0, 10, 1000, "arc-ccw", -10, 0)),
                   15.707963267948966);
}

// A controller that switches the laser with M3/M5 waits for the head at every switch; one that
// takes power on the fly (GRBL's M4 programs, laser mode) does not. A reversal counts as a turn
// wherever the head comes back along its axis, straight or after a short step across.
TEST(Estimator, LaserTogglesAndScanTurns) {
  struct Case {
    const char* name;
    std::vector<Segment> moves;
    std::int64_t toggles;  // M3/M5 controller
    std::int64_t turns;
  };
  // The final switch-off counts too, so a lone run of burns makes 2 toggles and two separate runs
  // make 4. Turns also count on travels. The raster row end reverses only once, since its step
  // from (7, 0) to (6.95, 0.1) runs mainly along y, whereas the square's 10 mm sides are too long
  // to pass for a step across.
  const Case cases[] = {
      {"travel engrave engrave travel engrave",
       {Move("travel", 0, 0, 1, 0, 600), Move("engrave", 1, 0, 2, 0, 600),
        Move("engrave", 2, 0, 3, 0, 600), Move("travel", 3, 0, 4, 0, 600),
        Move("engrave", 4, 0, 5, 0, 600)},
       4, 0},
      {"travel only", {Move("travel", 0, 0, 1, 0, 600), Move("travel", 1, 0, 0, 0, 600)}, 0, 1},
      {"back and forth", {Move("engrave", 0, 0, 5, 0, 600), Move("engrave", 5, 0, 0, 0, 600)}, 2, 1},
      {"step across between",
       {Move("engrave", 0, 0, 5, 0, 600), Move("travel", 5, 0, 5, 1, 600),
        Move("engrave", 5, 1, 0, 1, 600)},
       4, 1},
      {"raster row end: run-out, step, run-in",
       {Move("engrave", 0, 0, 5, 0, 600), Move("travel", 5, 0, 7, 0, 600), Move("travel", 7, 0, 6.95, 0.1, 600),
        Move("travel", 6.95, 0.1, 5, 0.1, 600), Move("engrave", 5, 0.1, 0, 0.1, 600)},
       4, 1},
      {"square corners are no turns",
       {Move("engrave", 0, 0, 10, 0, 600), Move("engrave", 10, 0, 10, 10, 600),
        Move("engrave", 10, 10, 0, 10, 600), Move("engrave", 0, 10, 0, 0, 600)},
       2, 0},
      {"diagonal counts as x",
       {Move("engrave", 0, 0, 1, 1, 600), Move("engrave", 1, 1, 0, 2, 600)}, 2, 1},
      {"zero length and untimed moves are skipped",
       {Move("engrave", 0, 0, 5, 0, 600), Move("travel", 5, 0, 5, 0, 600),
        Move("travel", 5, 0, 6, 0, 0), Move("engrave", 6, 0, 0, 0, 600)},
       2, 1},
      {"vertical rows", {Move("engrave", 0, 0, 0, 5, 600), Move("engrave", 0, 5, 0, 0, 600)}, 2, 1},
  };
  // The dialect here is not GRBL, so setting 32 alone has to make power changes count as on the
  // fly. Setting keys are written without the "$".
  MachineProfile laserMode = ProfileWithMaxFeed(0);
  laserMode.controller.dialect = "marlin";
  laserMode.estimator.observedController = machineprofiles::ObservedControllerConfig{};
  laserMode.estimator.observedController->settings = {{"32", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program m3 = ProgramOf(c.moves);
    m3.StringSettings["controllerDialect"] = "marlin";
    const EstimateResult r = EstimateProgram(nullptr, m3);
    EXPECT_EQ(r.breakdown.laserToggleCount, c.toggles);
    EXPECT_EQ(r.breakdown.scanTurnCount, c.turns);
    // Holds only if segmentCount leaves out the skipped moves as well, which the zero-length case
    // exercises.
    EXPECT_EQ(r.breakdown.segmentCount, r.breakdown.travelMoveCount + r.breakdown.engraveMoveCount);
    // GRBL's programs burn with M4; a controller in laser mode changes power on the fly.
    for (const auto& [profile, program] : {std::pair{static_cast<const MachineProfile*>(nullptr), ProgramOf(c.moves)},
                                           std::pair{static_cast<const MachineProfile*>(&laserMode), m3}}) {
      const EstimateResult onTheFly = EstimateProgram(profile, program);
      EXPECT_EQ(onTheFly.breakdown.laserToggleCount, 0);
      // A turn depends on the motion alone, so its count must not change with the way the laser is
      // switched.
      EXPECT_EQ(onTheFly.breakdown.scanTurnCount, c.turns);
    }
  }
  // Motions without a program: the profile's dialect decides; without a profile every switch counts.
  const ExecutionProgram built = BuildExecutionProgram(ProgramOf(cases[0].moves));
  EXPECT_EQ(EstimateExecutionProgram(built.motions, nullptr, 0).breakdown.laserToggleCount, 4);
  // The dialect stays at the profile's default, which is enough for the switches not to count.
  const MachineProfile grbl = ProfileWithMaxFeed(0);
  EXPECT_EQ(EstimateExecutionProgram(built.motions, &grbl, 0).breakdown.laserToggleCount, 0);
}

// Fed a part at a time, the timer gives what the whole list gives, empty parts included, and
// an empty list is never timed back to the origin.
TEST(Estimator, EmittedProgramTimerInParts) {
  // Covers what emission has to fill in: a travel and an arc without a feed, a burn of zero
  // length, and a jump from (8, 1) to (9, 2) that needs a connecting travel. The burn at 900 lies
  // above the profile's cap of 700, the one at 600 below it.
  const std::vector<Segment> moves = {
      Move("travel", 0, 0, 3, 1, 0),    Move("engrave", 3, 1, 8, 1, 600), Move("engrave", 8, 1, 8, 1, 600),
      Move("engrave", 9, 2, 4, 2, 900), Move("travel", 4, 2, 4, 3, 0),    Move("engrave", 4, 3, 9, 3, 0, "arc-cw", 2.5, 0),
  };
  const MachineProfile profile = ProfileWithMaxFeed(700);
  for (const MachineProfile* p : {static_cast<const MachineProfile*>(nullptr), &profile}) {
    const Program program = ProgramOf(moves);
    const EstimateResult whole = EstimateEmittedProgram(p, program, "G4 P2\n");
    // Runs up to and including the size, so the first part is empty at one end and the last part
    // at the other.
    for (std::size_t cut = 0; cut <= moves.size(); ++cut) {
      SCOPED_TRACE(cut);
      // The timer's own program has no segments; the moves reach it only through Add. Head
      // position and laser state therefore have to carry over from one Add to the next.
      EmittedProgramTimer timer(p, ProgramOf({}));
      timer.Add(std::span<const Segment>(moves).first(cut));
      timer.Add({});
      timer.Add(std::span<const Segment>(moves).subspan(cut));
      const EstimateResult parts = timer.Finish("G4 P2\n");
      // Compared exactly, without a tolerance: timing the parts separately and adding subtotals
      // could round differently from one running sum.
      EXPECT_EQ(parts.seconds, whole.seconds);
      EXPECT_EQ(parts.breakdown.travelDistanceMm, whole.breakdown.travelDistanceMm);
      EXPECT_EQ(parts.breakdown.laserToggleCount, whole.breakdown.laserToggleCount);
      EXPECT_EQ(parts.machineProfileId, whole.machineProfileId);
    }
  }
  EmittedProgramTimer none(nullptr, ProgramOf({}));
  EXPECT_EQ(none.Finish("").breakdown.travelMoveCount, 0);
}

TEST(Estimator, HandComputedRasterRows) {
  // Three 30 mm rows at 1800 mm/min joined by 1 mm travels at 600 mm/min, with a
  // calibrated model: 1 s per row x 0.9, 0.1 s per step x 1.5, two turns, and no toggle (the
  // program burns with M4, power on the fly).
  std::vector<Segment> moves = {
      Move("engrave", 0, 0, 30, 0, 1800), Move("travel", 30, 0, 30, 1, 600),
      Move("engrave", 30, 1, 0, 1, 1800), Move("travel", 0, 1, 0, 2, 600),
      Move("engrave", 0, 2, 30, 2, 1800)};
  MachineProfile p = ProfileWithMaxFeed(24000);
  p.estimator.calibration = machineprofiles::CalibrationConfig{};
  p.estimator.calibration->travelScale = 1.5;
  p.estimator.calibration->engraveScale = 0.9;
  // Set to show that it adds nothing here. With M3/M5 the three separate rows would make six
  // toggles and 0.06 s more.
  p.estimator.calibration->laserTogglePenaltyMs = 10;
  p.estimator.calibration->scanTurnPenaltyMs = 50;
  const EstimateResult r = EstimateProgram(&p, ProgramOf(moves, "G4 P0.25\n"));
  EXPECT_EQ(r.breakdown.laserToggleCount, 0);
  EXPECT_EQ(r.breakdown.scanTurnCount, 2);
  EXPECT_DOUBLE_EQ(r.breakdown.engraveDistanceMm, 90);
  EXPECT_DOUBLE_EQ(r.breakdown.travelDistanceMm, 2);
  // 2.7 + 0.3 + 0.25 + 0.1 = 3.35 s; neither scale touches the dwell.
  EXPECT_NEAR(r.seconds, 3 * 0.9 + 2 * 0.15 + 0.25 + 2 * 0.05, 1e-12);

  // The same through the two public steps.
  const ExecutionProgram built = BuildExecutionProgram(ProgramOf(moves, "G4 P0.25\n"));
  ASSERT_EQ(built.motions.size(), 5u);
  EXPECT_EQ(built.dwellSeconds, 0.25);
  // The motions carry neither the dwell nor the dialect, so the dwell is passed by hand and the
  // profile decides about toggles. Its default dialect gives the same zero as the program did.
  const EstimateResult again = EstimateExecutionProgram(built.motions, &p, built.dwellSeconds);
  EXPECT_EQ(ToJson(again), ToJson(r));
}

// A calibration fitted with GRBL's corner time adds what its planner does: a move speeds up
// and brakes (10 mm at 10 mm/s with 100 mm/s² takes 1.1 s), a reversal stops dead. Without
// that calibration the estimate stays the linear model.
TEST(Estimator, CornerTimeOfACalibratedGrbl) {
  MachineProfile p = ProfileWithMaxFeed(6000);
  p.estimator.observedController = machineprofiles::ObservedControllerConfig{};
  // $12 is absent and takes its default; $11, $120 and $121 are required for a corner model.
  p.estimator.observedController->settings = {{"11", 0.01}, {"120", 100}, {"121", 100}, {"32", 1}};
  const Program once = ProgramOf({Move("engrave", 0, 0, 10, 0, 600)});
  const Program back = ProgramOf({Move("engrave", 0, 0, 10, 0, 600), Move("engrave", 10, 0, 0, 0, 600)});
  EXPECT_DOUBLE_EQ(EstimateProgram(&p, once).seconds, 1.0);  // observed settings alone change nothing
  p.estimator.calibration = machineprofiles::CalibrationConfig{};
  p.estimator.calibration->travelScale = p.estimator.calibration->engraveScale = 1;
  const EstimateResult linear = EstimateProgram(&p, once);
  EXPECT_DOUBLE_EQ(linear.seconds, 1.0);
  EXPECT_FALSE(ToJson(linear)["breakdown"].contains("cornerSeconds"));
  // The marker turns the corner time on; the observed settings then supply its numbers.
  p.estimator.calibration->cornerModel = std::string(kCornerModelGrbl);
  const EstimateResult r = EstimateProgram(&p, once);
  // At 100 mm/s² reaching 10 mm/s takes 0.1 s over 0.5 mm, and braking takes the same. The
  // remaining 9 mm take 0.9 s, so 1.1 s in all, 0.1 s above the linear time.
  EXPECT_NEAR(r.seconds, 1.1, 1e-9);
  EXPECT_NEAR(r.breakdown.cornerSeconds, 0.1, 1e-9);
  EXPECT_NEAR(ToJson(r)["breakdown"]["cornerSeconds"].get<double>(), 0.1, 1e-9);
  // The full stop at the reversal makes this two separate moves of 1.1 s.
  EXPECT_NEAR(EstimateProgram(&p, back).seconds, 2.2, 1e-9);
  // Without accelerations the settings give no corner model.
  p.estimator.observedController->settings.erase("120");
  EXPECT_DOUBLE_EQ(EstimateProgram(&p, once).seconds, 1.0);
}

TEST(Estimator, Dwell) {
  struct Case {
    const char* text;
    double want;
  };
  // G4 must be the first word once comments are removed, so "N10 G4" counts nothing while "(pause)
  // G4" and "G(x)4" do. P goes before S unless it is 0, an unreadable P word is passed over for
  // the next one, and a negative value adds nothing.
  const Case cases[] = {
      {"G4 P0.5", 0.5},
      {"g4 p2 ; wait two seconds", 2},
      {"G4 P0 S3", 3},
      {"(pause) G4 P1", 1},
      {"G04 P1.5\r", 1.5},
      {"G4P1", 1},
      {"G4 P1.2.3 P4", 4},
      {"G4.1 P1", 0},
      {"N10 G4 P1", 0},
      {"; G4 P1", 0},
      {"G1 X4 P5", 0},
      {"G4 (P9) P2", 2},
      {"G(x)4 P7", 7},
      {"G4 P-1", 0},
      {"G4 Px", 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(SumDwellSeconds(c.text), c.want) << c.text;
  EXPECT_DOUBLE_EQ(SumDwellSeconds("G1 X1\nG4 P0.5\n\nG4 S1\n"), 1.5);
}

// Dwells counted on pieces of the text, cut anywhere (inside a G4 line too), sum as the
// whole text does.
TEST(Estimator, DwellsOfPiecesSumAsTheWholeText) {
  // The last line has no line feed, so its 0.3 s counts only if Total takes in the unfinished
  // line.
  const std::string text = "G1 X1\nG4 P0.5\n\nG04 S1.25\r\ng4 p0.1 ; x\nG1 X2\nG4 P0.3";
  const double whole = SumDwellSeconds(text);
  EXPECT_DOUBLE_EQ(whole, 2.15);
  // The two cuts may coincide or sit at either end, which makes empty pieces part of the check.
  for (std::size_t a = 0; a <= text.size(); ++a) {
    for (std::size_t b = a; b <= text.size(); ++b) {
      DwellCounter counter;
      counter.Add(std::string_view(text).substr(0, a));
      counter.Add(std::string_view(text).substr(a, b - a));
      counter.Add(std::string_view(text).substr(b));
      EXPECT_EQ(counter.Total(), whole) << a << " " << b;
    }
  }
  DwellCounter bytes;
  // The view points at a loop variable that is gone after the step, so the counter has to hold its
  // own copy of an unfinished line.
  for (const char c : text) bytes.Add(std::string_view(&c, 1));
  EXPECT_EQ(bytes.Total(), whole);
}

}  // namespace
}  // namespace quorvel::estimator::v2
