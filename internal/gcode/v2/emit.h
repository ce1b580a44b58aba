// Emission: a Program as G-code text in the controller's dialect, once per object and once for
// the whole job. Every travel is written with the laser off.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/program.h"
#include "internal/platform/error.h"

namespace quorvel::gcode::v2 {

inline constexpr std::int64_t kDefaultRapidFeed = 12000;  // mm/min
inline constexpr std::int64_t kDefaultCutFeed = 5000;     // mm/min

// How a text is read in parts, made while it was compared (parse.h: planIfTextsMatch).
struct TextReadPlan;

// How the job's list of a program that holds none is read (a one-object raster job built to
// stream, see BuildOptions): the program's CombinedGCode read back a part at a time
// (SegmentTextReader) with each part optimised by OptimisePart.
struct TextList {
  std::function<std::vector<Segment>(std::vector<Segment>)> OptimisePart;
  // Set when the job's text is left unmade too: it is the join of the object's text (the one
  // SegmentsInProgram), made from it a part at a time by this, and CombinedGCode stays empty.
  std::function<TextParts(std::string_view objectText, std::size_t partBytes)> JoinedParts;
  // Set with JoinedParts when the object's text was found to read as exactly the joined text's
  // segments: the plan of reading the object's text that the comparison made. Emission then
  // reads the object's text itself with it, and the join is not made again.
  std::shared_ptr<const TextReadPlan> ObjectTextPlan;
};

struct EmitResult {
  std::vector<EmittedImage> Images;  // objects that gave text, in program order
  std::string CombinedGCode;         // the whole job (empty when it went to a TextSink)
};

// One object's text: its own, or the whole job's when that is the same (IsCombined).
const std::string& EmittedText(const EmitResult& result, const EmittedImage& image);

// The dialect comes from the program's text settings; the integer setting controllerMaxS (the
// controller's real S maximum, passed by the caller) applies as policyWithControllerMaxS says.
// Fails with "program has no images", "no valid image programs were emitted", or when a
// segment holds a non-finite number.
//
// A program whose list is read from its text (`list`) is emitted a part at a time: `observe`,
// when given, sees the parts of that list in order, once each (nothing else holds them), on
// the calling thread.
//
// With `combined`, the whole job's text is handed to it in order instead of being kept in
// CombinedGCode (which stays empty; so does EmittedText of an IsCombined image): a program read
// from its text a part at a time as it is written, any other at once. A failure of `combined`
// stops emission with its error.
using SegmentPartObserver = std::function<void(std::span<const Segment>)>;
using TextSink = std::function<platform::Status(std::string_view)>;
platform::Result<EmitResult> EmitProgram(const Program& program, const TextList* list,
                                         const SegmentPartObserver& observe = {},
                                         const TextSink& combined = {});
// A program that holds its lists.
inline platform::Result<EmitResult> EmitProgram(const Program& program) {
  return EmitProgram(program, nullptr);
}

// A segment list as a complete program (set-up, moves, laser off, return to the origin);
// empty text for an empty list. Fails on non-finite coordinates or power. With the integer
// setting airAssist 1 the air goes on after the set-up and off after the return.
platform::Result<std::string> emitSegmentsProgram(const std::vector<Segment>& segments,
                                                  const IntSettingsMap& intSettings,
                                                  const DialectPolicy& policy);

// The same text, written in parts of partSegments segments on several threads (a size of the
// whole list or more writes it in one piece). emitSegmentsProgram picks the size itself.
platform::Result<std::string> emitSegmentsProgramInParts(const std::vector<Segment>& segments,
                                                         const IntSettingsMap& intSettings,
                                                         const DialectPolicy& policy,
                                                         std::size_t partSegments);

namespace emit_detail {
// The whole job's text of a program whose list is read from its text, read in parts of about
// partBytes bytes (EmitProgram picks the size itself).
platform::Result<std::string> emitTextSegmentsInParts(const Program& program, const TextList& list,
                                                      std::size_t partBytes,
                                                      const SegmentPartObserver& observe,
                                                      const TextSink& sink = {});
}  // namespace emit_detail

}  // namespace quorvel::gcode::v2
