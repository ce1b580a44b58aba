// The job runner: a planned job built into its program in the form that suits it, emitted once,
// and what is asked of the job as a whole before and after it is built: the memory its objects
// will take, so that a job too large is refused before anything of it is loaded; whether each
// object's burns stay on the machine's work area, so that a job that would fire the laser past
// the bed is refused naming the object instead of answering success; and the passes, each
// object's burns repeated as many times as the job asks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/hooks.h"
#include "internal/gcode/v2/program.h"
#include "internal/platform/error.h"

namespace quorvel::gcode::v2 {

// Bytes per engraving cell at the job's peak (engraving grid, program texts, segments, preview,
// estimate), measured with bench/job_memory_bench.cpp on a photograph (grey levels about 110,
// dithering about 195 at 200 to 300 mm and 254 DPI) with a margin: a picture whose every cell
// changes power or starts a run is the worst case, and the content is not known before the
// objects are loaded.
inline constexpr double kGreyLevelBytesPerCell = 160;
inline constexpr double kBitmapBytesPerCell = 240;

// What the memory estimate needs of an object before it is loaded.
struct ObjectShape {
  double WidthMM = 0;
  double HeightMM = 0;
  bool Drawing = false;             // SVG markup rather than a picture
  std::string_view ModeOverride;    // as the object asks, or empty
  const IntSettingsMap* IntOverrides = nullptr;
};

// One object's share of the job's peak, and the resolution it is engraved at.
struct ObjectMemoryNeed {
  double Bytes = 0;
  int Dpi = 0;
};

// Each object's estimated peak in bytes, in the order given, the objects built in the mode the
// plan asks of them. Drawings built as true vectors count nothing here (their size is bounded
// by the SVG reader's own limits); every other object counts its grid, once per pass.
std::vector<ObjectMemoryNeed> EstimateObjectPeakBytes(std::span<const ObjectShape> objects,
                                                      const IntSettingsMap& ints,
                                                      const StringSettingsMap& strings);

// Burns may pass the work area's edges by this much (mm): emitted coordinates are rounded.
inline constexpr double kWorkAreaToleranceMM = 0.05;

// Box of the burning moves of `segments`, arcs by their true extent; empty when none burns.
struct BurnBox {
  bool empty = true;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  void Add(double x, double y);
  void Add(const BurnBox& other);
};
BurnBox BurnBoxOf(std::span<const Segment> segments);
inline BurnBox BurnBoxOf(const std::vector<Segment>& segments) {
  return BurnBoxOf(std::span<const Segment>(segments));
}

// Fails naming `object` when `box` leaves the work area of width x height mm (origin at its
// bottom-left corner).
platform::Status CheckBurnBoxInWorkArea(const BurnBox& box, std::string_view object, double widthMM,
                                        double heightMM);

// Fails naming the first object whose burns leave the work area of width x height mm (origin
// at its bottom-left corner). Objects built as G-code text are placed by their rectangle;
// only when that rectangle leaves the area is the text read back for its burns, since white
// margins past the edge burn nothing. `list_box` is the box of the program's list when the
// program holds none (TextList): the object that shares it is checked on it.
platform::Status CheckBurnsInWorkArea(const Program& program, const std::vector<ImageInput>& inputs,
                                      double widthMM, double heightMM,
                                      const BurnBox* list_box = nullptr);

// Repeats every object's segments `passes` times, one pass after the other with a laser-off
// travel back to the object's start, and rebuilds the job's list from the objects' lists so
// that each object is finished before the next begins. Nothing changes for one pass.
void RepeatObjectPasses(Program& program, int passes);

// How a job is run.
struct JobOptions {
  int Passes = 1;
  // The objects' own lists are read after emission (their previews), so the job's list is held.
  bool ObjectLists = false;
  // The machine's work area in mm; none (0) checks nothing.
  double WorkAreaWidthMM = 0;
  double WorkAreaHeightMM = 0;
};

// A job built from its plan in whichever form suits it: segment lists per object and for the
// job, the objects' texts, or, for a one-object raster job of one pass whose text reads as the
// job's list, that list left unmade and read from the text as it is emitted (a photograph's
// list takes hundreds of megabytes). Emitted once; what is asked after reads what it keeps.
class JobRunner {
 public:
  // The plan's program with its passes repeated. Fails with BuildProgram's errors (under
  // "failed to build v2 program"), or naming the object whose burns leave the work area. The
  // texts emission will not read give their memory back here.
  static platform::Result<JobRunner> Build(const Plan& plan, const std::vector<ImageInput>& inputs,
                                           const JobOptions& options,
                                           const EngineHooks& hooks = DefaultEngineHooks());

  const Program& program() const { return program_; }
  // The job's list is left unmade: Emit's observer sees it, a part at a time.
  bool ListLeftUnmade() const { return list_.has_value(); }
  // The objects' lists, for objects whose list the program holds.
  const std::vector<Segment>& ObjectSegments(const ProgramImage& image) const {
    return v2::ObjectSegments(program_, image);
  }

  // EmitProgram once (its errors under "failed to emit v2 gcode"): `observe` sees the parts of a
  // list left unmade, `combined` takes the whole job's text. A list left unmade is checked on
  // the work area as it is read: the error names the object. Afterwards the texts the program
  // was built from are gone.
  platform::Result<EmitResult> Emit(const SegmentPartObserver& observe = {},
                                    const TextSink& combined = {});

 private:
  platform::Status CheckWorkArea(const BurnBox* listBox) const;

  Program program_;
  std::optional<TextList> list_;
  JobOptions options_;
  std::vector<ImageInput> placed_;  // the objects' places and names, for the work-area check
};

}  // namespace quorvel::gcode::v2
