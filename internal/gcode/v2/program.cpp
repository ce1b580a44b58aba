/*
 * Interns segment words and builds the plain values the engine passes on: segments, object inputs,
 * labels and error texts. A word given as text goes through IdOf once and is then a two-byte
 * number; view() turns it back, from the built-in list or, for later numbers, through OtherView
 * and the process-wide table. That table is the one piece of shared mutable state here; the other
 * functions work on their arguments alone. MakeEngrave starts from MakeTravel, so both lay out the
 * geometry alike.
 */
#include "internal/gcode/v2/program.h"

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <ostream>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "internal/gcode/v2/text.h"

namespace quorvel::gcode::v2 {

namespace {

constexpr const auto& kBuiltinWords = kBuiltinSegmentWords;

// Any other word gets the next free number for the life of the process. Reads are lock-free:
// a number is published only after its text is in place, and texts are never freed.
struct WordTable {
  // One slot for each value of a 16-bit number, so a number below this always survives the cast in
  // IdOf.
  static constexpr std::size_t kCapacity = 65536;
  std::array<std::atomic<const std::string*>, kCapacity> texts{};
  std::mutex mutex;
  std::unordered_map<std::string, std::uint16_t> ids;  // guarded by mutex
  // Starts at 8, since 0 to 7 are the built-in words; their slots in texts stay null because
  // view() answers them itself.
  std::size_t next = kBuiltinWords.size();             // guarded by mutex
};

WordTable& Words() {
  static WordTable* table = new WordTable;  // never destroyed: segments may outlive statics
  return *table;
}

}  // namespace

// Built-in words are matched first and without the lock: "travel" gives 2, the same number Builtin
// computes for kTravelWord, so words made at run time compare equal to the constants.
std::uint16_t SegmentWord::IdOf(std::string_view text) {
  for (std::size_t i = 0; i < kBuiltinWords.size(); ++i) {
    if (kBuiltinWords[i] == text) return static_cast<std::uint16_t>(i);
  }
  WordTable& table = Words();
  // Held from the look-up to the insert: otherwise two threads could give one new text two
  // numbers, and equality by number would fail.
  std::lock_guard lock(table.mutex);
  if (const auto it = table.ids.find(std::string(text)); it != table.ids.end()) return it->second;
  // Tested before the cast: 65535 is the last number given out, and 65536 would wrap to 0, the
  // empty word.
  if (table.next >= WordTable::kCapacity) {
    // Only a program that makes up tens of thousands of distinct words gets here.
    fmt::print(stderr, "segment word table is full\n");
    std::abort();
  }
  const auto id = static_cast<std::uint16_t>(table.next++);
  const std::string* stored = new std::string(text);
  table.texts[id].store(stored, std::memory_order_release);
  table.ids.emplace(*stored, id);
  return id;
}

// Reached for numbers from 8 up, which come from IdOf after it stored the text, so the slot is
// filled. The acquire pairs with the release store there.
std::string_view SegmentWord::OtherView() const {
  return *Words().texts[id_].load(std::memory_order_acquire);
}

std::ostream& operator<<(std::ostream& out, SegmentWord word) { return out << word.view(); }

// Segment lists are copied and moved as plain memory.
static_assert(std::is_trivially_copyable_v<Segment>);

bool IsTrueVectorMode(std::string_view mode) {
  return mode == kModeVectorFillTrue || mode == kModeVectorOutlineTrue;
}

namespace {
// Unlike ==, a NaN equals itself here when its bits match.
bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
}  // namespace

// Lists the fields by hand: a field added to Segment or LaserState must be added here too, while
// the defaulted operator== picks it up by itself.
bool SameSegmentBits(const Segment& x, const Segment& y) {
  return x.Kind == y.Kind && x.Role == y.Role && x.Motion == y.Motion &&
         SameBits(x.StartX, y.StartX) && SameBits(x.StartY, y.StartY) &&
         SameBits(x.EndX, y.EndX) && SameBits(x.EndY, y.EndY) && SameBits(x.ArcI, y.ArcI) &&
         SameBits(x.ArcJ, y.ArcJ) && x.Laser.LaserOn == y.Laser.LaserOn &&
         SameBits(x.Laser.PowerS, y.Laser.PowerS) && x.Laser.FeedRate == y.Laser.FeedRate;
}


// The limit is inclusive, and a NaN coordinate makes the result false.
bool IsZeroLength(const Segment& s) {
  return std::abs(s.EndX - s.StartX) <= kPointEpsilon &&
         std::abs(s.EndY - s.StartY) <= kPointEpsilon;
}

// Role stays empty and the arc offsets, LaserOn and PowerS keep their defaults, which is what
// makes this a dark straight move.
Segment MakeTravel(double fromX, double fromY, double toX, double toY, std::int64_t feed) {
  Segment s;
  s.Kind = kTravelWord;  // the engine's own words: no look-up of their texts
  s.Motion = kLineWord;
  s.StartX = fromX;
  s.StartY = fromY;
  s.EndX = toX;
  s.EndY = toY;
  s.Laser.FeedRate = feed;
  return s;
}

Segment MakeEngrave(double fromX, double fromY, double toX, double toY, double powerS,
                    std::int64_t feed, std::string_view role) {
  Segment s = MakeTravel(fromX, fromY, toX, toY, feed);
  s.Kind = kEngraveWord;
  s.Role = role;
  // Replaces the whole laser state, so feed is given again. powerS is stored unclamped: 5000 means
  // 50 percent, and 0 leaves LaserOn true though IsBurning says false.
  s.Laser = LaserState{true, powerS, feed};
  return s;
}

ImageInput NewImageInputWithModeOverride(int index, std::shared_ptr<const image::Bitmap> image,
                                         std::string_view modeOverride, double widthMM,
                                         double heightMM, double offsetX, double offsetY) {
  ImageInput in;
  in.Index = index;
  in.Image = std::move(image);
  in.WidthMM = widthMM;
  in.HeightMM = heightMM;
  in.OffsetX = offsetX;
  in.OffsetY = offsetY;
  in.SourceType = std::string(kSourceTypeRaster);
  in.ProcessingModeOverride = TrimSpace(modeOverride);
  return in;
}

ImageInput NewSVGImageInputWithModeOverride(int index, std::string_view svgMarkup,
                                            std::string_view modeOverride, double widthMM,
                                            double heightMM, double offsetX, double offsetY) {
  ImageInput in;
  in.Index = index;
  in.WidthMM = widthMM;
  in.HeightMM = heightMM;
  in.OffsetX = offsetX;
  in.OffsetY = offsetY;
  // Image is left null; the object is carried by its markup.
  in.SVGMarkup = TrimSpace(svgMarkup);
  in.SourceType = std::string(kSourceTypeSVGVector);
  in.ProcessingModeOverride = TrimSpace(modeOverride);
  return in;
}

std::string StrictVectorModeError::Error() const { return StrictVectorModeErrorText(this); }

// A name of blanks only counts as none: index 2 then gives "image 2".
std::string objectLabel(int index, std::string_view name) {
  const std::string_view n = TrimSpaceView(name);
  return n.empty() ? fmt::format("image {}", index) : fmt::format("object \"{}\"", n);
}

std::string StrictVectorModeErrorText(const StrictVectorModeError* err) {
  if (err == nullptr || err->Violations.empty()) return "strict vector mode blocked generation";
  return fmt::format("strict vector mode blocked generation for {} image compatibility issue(s)",
                     err->Violations.size());
}

// Returns a reference into one of the arguments, so both must outlive its use, and image must
// belong to program.
const std::vector<Segment>& ObjectSegments(const Program& program, const ProgramImage& image) {
  return image.SegmentsInProgram ? program.Segments : image.Segments;
}

}  // namespace quorvel::gcode::v2
