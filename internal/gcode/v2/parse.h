// Reading first-generation G-code text (the raster engine's vocabulary) back into segments.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/program.h"

namespace quorvel::gcode::v2 {

// Straight moves of G0/G1 lines with the laser state in force (M3/M4 with S, M5, S on moves);
// a move burns when the laser is on with power above 0. Motion is empty (a straight line).
// Arcs, units, relative mode and dwells are not interpreted; unknown lines are ignored.
// Large texts are read in parts on several threads; the result is the same.
std::vector<Segment> parseProgramSegments(std::string_view gcode);

// True when the text reads as exactly these segments, every field the same bits, without
// making the list (a job of one object compares its text with the job's list this way).
bool parseMatchesSegments(std::string_view gcode, const std::vector<Segment>& segments);

// How a text is read in parts, made while it was compared (planIfTextsMatch).
struct TextReadPlan;

// A text read back a part at a time, never whole. The text is cut into parts of about
// partBytes bytes, each read from the state the text before it leaves; a part's segments begin
// at its first change of kind (engrave to travel or back) and run to the first change of kind
// in a later part, so no two neighbours that could be joined into one move fall into
// different parts. The parts one after another are parseProgramSegments of the whole text.
// Holds a view of the text: the text must outlive the reader.
class SegmentTextReader {
 public:
  explicit SegmentTextReader(std::string_view gcode);
  SegmentTextReader(std::string_view gcode, std::size_t partBytes);
  // The text's own parts are the parts read; it must outlive the reader.
  explicit SegmentTextReader(TextParts gcode);
  // Reads the text with a plan made of it before (planIfTextsMatch), its parts joined to
  // about partBytes bytes: the text is not planned again. A plan of another text is not used.
  SegmentTextReader(std::string_view gcode, const TextReadPlan& plan, std::size_t partBytes);
  ~SegmentTextReader();
  SegmentTextReader(SegmentTextReader&&) noexcept;
  SegmentTextReader& operator=(SegmentTextReader&&) noexcept;

  std::size_t PartCount() const;
  // Safe to call from several threads at once.
  std::vector<Segment> ReadPart(std::size_t k) const;

 private:
  struct Parts;
  std::unique_ptr<const Parts> parts_;
};

// True when both texts read as the same segments, every field the same bits, without making
// either list.
bool parsedTextsMatch(std::string_view a, std::string_view b);
bool parsedTextsMatch(std::string_view a, const TextParts& b);

// When `a` reads as the same segments as `b`, every field the same bits: the plan of reading
// `a` in parts of about partBytes bytes, made on the way, for a SegmentTextReader of `a` to
// reuse; else null. When b's parts are made from `a` cut at the same lines (a program's join,
// made with the same partBytes), each part is compared with its counterpart alone and b needs
// no plan: one reading of each.
std::shared_ptr<const TextReadPlan> planIfTextsMatch(std::string_view a, const TextParts& b,
                                                     std::size_t partBytes);

namespace parse_detail {
// The parallel reading with parts of about partBytes bytes (1: every line its own part).
std::vector<Segment> parseProgramSegmentsInParts(std::string_view gcode, std::size_t partBytes);
bool parseMatchesSegmentsInParts(std::string_view gcode, const std::vector<Segment>& segments,
                                 std::size_t partBytes);
bool parsedTextsMatchInParts(std::string_view a, std::string_view b, std::size_t partBytes);
}  // namespace parse_detail

}  // namespace quorvel::gcode::v2
