// Job-time estimator: a linear model without acceleration. Each move runs at its own feed
// (capped at the machine's maximum), travel and engraving have their own scale factors, and
// every laser switch, raster scan reversal and G4 dwell adds a fixed time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/program.h"
#include "internal/machineprofiles/profile.h"
#include "internal/platform/json.h"

namespace quorvel::estimator::v2 {

using gcode::v2::Program;
using gcode::v2::Segment;
using machineprofiles::MachineProfile;
using platform::Json;

// One timed move.
struct ExecutionMotion {
  gcode::v2::SegmentKind kind;
  gcode::v2::SegmentRole role;
  gcode::v2::SegmentMotion motion;
  double startX = 0;
  double startY = 0;
  double endX = 0;
  double endY = 0;
  double distanceMM = 0;          // path length
  std::int64_t feedRateMmMin = 0;  // as the segment gives it; below 1 is not substituted
};

struct ExecutionProgram {
  std::vector<ExecutionMotion> motions;
  double dwellSeconds = 0;
};

struct EstimateBreakdown {
  double travelDistanceMm = 0;
  double engraveDistanceMm = 0;
  double travelMotionSeconds = 0;   // after the travel scale
  double engraveMotionSeconds = 0;  // after the engrave scale
  double dwellSeconds = 0;
  std::int64_t travelMoveCount = 0;
  std::int64_t engraveMoveCount = 0;
  std::int64_t laserToggleCount = 0;
  std::int64_t scanTurnCount = 0;
  std::int64_t segmentCount = 0;
  std::int64_t feedCappedMoveCount = 0;
  // What the controller's planner adds for corners and its short look-ahead (calibrated
  // models of GRBL only; 0 and left out of JSON otherwise).
  double cornerSeconds = 0;
};

struct EstimateResult {
  double seconds = 0;
  EstimateBreakdown breakdown;
  std::string machineProfileId;  // empty without a profile
};

// A GRBL controller's motion settings, for the time its planner adds at corners.
struct CornerModel {
  double junctionDeviationMm = 0;  // $11
  double arcToleranceMm = 0;       // $12
  double accelerationXMmS2 = 0;    // $120
  double accelerationYMmS2 = 0;    // $121
};

// The corner model of a controller's "$" settings, or nothing when one of $11, $120 and $121 is
// missing or not above 0 ($12 defaults to GRBL's 0.002 mm).
std::optional<CornerModel> CornerModelFromSettings(const std::map<std::string, double>& settings);

// The calibration's marker that its fit took the corner time apart.
inline constexpr std::string_view kCornerModelGrbl = "grbl-junction-deviation";

// The five numbers of the model, and the corner model of a calibration fitted with it.
struct TimingModel {
  double maxFeedMmMin = 0;  // 0 = no cap
  double travelScale = 1;
  double engraveScale = 1;
  double laserTogglePenaltySeconds = 0;
  double scanTurnPenaltySeconds = 0;
  std::optional<CornerModel> corner{};
};

// Estimates the program on the machine `profile` describes, or on no particular machine when
// it is null. Never fails: moves that cannot be timed are left out.
EstimateResult EstimateProgram(const MachineProfile* profile, const Program& program);

// Times the program as emission writes it (the job's emitted text in `emittedGCode`): the head
// starts at the origin, every segment that starts away from the head is reached by a travel at
// the rapid feed, a feed below 1 is the one emission writes (the cut feed for burns, the rapid
// feed otherwise), the head travels back to the origin at the end, and only the dwells of the
// emitted text count.
EstimateResult EstimateEmittedProgram(const MachineProfile* profile, const Program& program,
                                      std::string_view emittedGCode);

// EstimateEmittedProgram fed the program's list a part at a time, in order, for a program
// whose list is never held whole: Finish gives what EstimateEmittedProgram gives for the
// parts one after another.
class EmittedProgramTimer {
 public:
  EmittedProgramTimer(const MachineProfile* profile, const Program& program);
  ~EmittedProgramTimer();
  EmittedProgramTimer(const EmittedProgramTimer&) = delete;
  EmittedProgramTimer& operator=(const EmittedProgramTimer&) = delete;

  void Add(std::span<const Segment> segments);
  // The emitted text a piece at a time, in order, cut anywhere: its dwells count.
  void AddText(std::string_view piece);
  // With the dwells of the pieces added, or of the whole emitted text.
  EstimateResult Finish();
  EstimateResult Finish(std::string_view emittedGCode);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The timed moves of the program's segments (zero-length ones left out) and the dwell of its
// combined G-code text.
ExecutionProgram BuildExecutionProgram(const Program& program);

EstimateResult EstimateExecutionProgram(const std::vector<ExecutionMotion>& motions,
                                        const MachineProfile* profile, double dwellSeconds);

TimingModel ResolveEffectiveTimingModel(const MachineProfile* profile);

// The estimate of EstimateProgram with `corner` added to the profile's timing model: its
// breakdown's cornerSeconds is what the calibration fit takes apart.
EstimateResult EstimateProgramWithCorners(const MachineProfile* profile, const Program& program,
                                          const CornerModel& corner);

// Whether the controller takes a new power on the fly within a continuous move (GRBL in laser
// mode, $32=1, or any program that runs the laser with M4): then a switch of the laser is no
// stop. `dialect` is the program's.
bool PowerOnTheFly(const MachineProfile* profile, std::string_view dialect);

// Path length in millimetres: arcs along the circle, everything else as the chord.
double SegmentDistance(const Segment& segment);

// An arc's sweep in radians, made positive in the arc's direction ("arc-cw" or "arc-ccw").
double NormalizeArcSweep(double sweep, std::string_view motion);

// Sum of the G4/G04 dwells (P, else S, in seconds) of a G-code text.
double SumDwellSeconds(std::string_view text);

// The same sum, of a text handed over in pieces, in order, cut anywhere (a line cut between
// two pieces counts once, whole): Total() equals SumDwellSeconds of the pieces joined.
class DwellCounter {
 public:
  void Add(std::string_view piece);
  double Total();

 private:
  double total_ = 0;
  std::string carry_;  // the unfinished last line
  std::string scratch_;
};

// The value of the first readable `letter` word in `text`.
std::optional<double> ParseFloatParam(std::string_view text, char letter);

Json ToJson(const ExecutionMotion& motion);
Json ToJson(const EstimateBreakdown& breakdown);
Json ToJson(const EstimateResult& result);

}  // namespace quorvel::estimator::v2
