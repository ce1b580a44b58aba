// Preview drawing shared by both outputs: arc flattening, bounds, the power colour ramp, the
// SVG text and the assembly of the visualisation result.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "internal/gcode/hugepages.h"
#include "internal/gcode/v2/preview.h"
#include "internal/gcode/v2/preview_moves.h"
#include "internal/platform/files.h"
#include "internal/platform/numbers.h"

namespace quorvel::gcode::v2 {

using preview_detail::MoveView;
using preview_detail::MoveKind;
using preview_detail::MoveShape;
using preview_detail::Moves;

namespace {

// Arc pieces cut inside the circle, so the box can fall short of the true arc by about
// chord²/(8r): at radius 5 that is 0.16/40 = 0.004 mm.
constexpr double kBoundsChord = 0.4;  // mm
// Shared by the line count and the SVG writer. Both must use the same step, or the limit would be
// checked against a different number of lines than is written.
constexpr double kSVGChord = 0.18;
constexpr std::string_view kSVGHeadStart = "<svg xmlns=\"http://www.w3.org/2000/svg\"";
constexpr int kPictureSVGSide = 1600;  // raster behind an SVG too large for line elements

// Falls back to a plain zero when the number cannot be formatted, so an attribute is not left
// empty.
void AppendFixed4(std::string& out, double v) {
  if (!platform::AppendFixed(out, v, 4)) out += "0.0000";
}

// Width and height of the bounds, 1 where not above 0.
double Extent(double lo, double hi) {
  // The comparison is also false for NaN, so callers can divide by the result.
  const double d = hi - lo;
  return d > 0 ? d : 1;
}

// The view box starts at Y 0 and not at MinY, because the body is written with Y already flipped
// into 0..height. X keeps its own origin.
void AppendHead(std::string& out, const PreviewBounds& b) {
  out += kSVGHeadStart;
  out += " viewBox=\"";
  AppendFixed4(out, b.MinX);
  out += " 0 ";
  AppendFixed4(out, Extent(b.MinX, b.MaxX));
  out += ' ';
  AppendFixed4(out, Extent(b.MinY, b.MaxY));
  out += "\" width=\"800\" height=\"800\">\n";
}

// Fits the bounds into a square without distortion and centres them. For 10 x 2.5 mm at side 800
// the scale is min(80, 320) = 80, which leaves margins of 0 and (800 - 200) / 2 = 300 pixels.
PreviewRaster SquareRaster(const PreviewBounds& b, int side) {
  const double w = Extent(b.MinX, b.MaxX);
  const double h = Extent(b.MinY, b.MaxY);
  PreviewRaster r;
  r.Width = side;
  r.Height = side;
  r.MinX = b.MinX;
  r.MinY = b.MinY;
  r.BoundsH = h;
  r.Scale = std::min(side / w, side / h);
  r.MarginX = (side - w * r.Scale) / 2;
  r.MarginY = (side - h * r.Scale) / 2;
  return r;
}

}  // namespace

namespace preview_detail {

// Makes room for n more moves at the worst case of two coordinate codes a move, plus one rank for
// each block begun. Escapes and extras are not reserved and grow as they come.
void Moves::Stretch::Reserve(std::size_t n) {
  words_.reserve(words_.size() + n);
  coords_.reserve(coords_.size() + 2 * n);
  ranks_.reserve(ranks_.size() + n / kBlock + 1);
  // Touched once from start to end: huge pages spare most of the page faults.
  gcode::AdviseHugePages(words_.data() + words_.size(), (words_.capacity() - words_.size()) * sizeof(std::uint32_t));
  gcode::AdviseHugePages(coords_.data() + coords_.size(), (coords_.capacity() - coords_.size()) * sizeof(std::int32_t));
}

// Gives back the pages behind the unused ends of the three arrays. Sizes and capacities stay as
// they are, so the contents in use are untouched.
void Moves::Stretch::ReleaseSpare() {
  gcode::ReleasePages(words_.data() + words_.size(), (words_.capacity() - words_.size()) * sizeof(std::uint32_t));
  gcode::ReleasePages(coords_.data() + coords_.size(), (coords_.capacity() - coords_.size()) * sizeof(std::int32_t));
  gcode::ReleasePages(ranks_.data() + ranks_.size(), (ranks_.capacity() - ranks_.size()) * sizeof(Rank));
}

// Counts the escaped moves before move k, which is also the index of k's own entry if it escaped.
// The block's rank holds the count up to the block's start, and the bit mask adds those inside it:
// for the sixth move of a block the mask is 0b11111, the five moves before it.
std::size_t Moves::Stretch::EscapeRank(std::size_t k) const {
  const std::size_t block = k / kBlock;
  // One past the last move lies in no block when the count is a multiple of kBlock; all escapes
  // come before it.
  if (block >= ranks_.size()) return escapes_.size();
  const std::uint64_t before = (std::uint64_t{1} << (k % kBlock)) - 1;
  return ranks_[block].Escapes + static_cast<std::size_t>(std::popcount(ranks_[block].EscapedMoves & before));
}

// Finds the side-table positions and the pen position just before move k. It starts from the rank
// of k's block and replays the words up to k, so the cost is bounded by a block and not by the
// list.
Moves::Cursor Moves::Stretch::Seek(std::size_t k) const {
  if (ranks_.empty()) return Cursor{0, 0, 0, tail_.X, tail_.Y};
  // When k is one past a full last block there is no rank for it, so that last block is replayed
  // whole.
  const std::size_t block = std::min(k / kBlock, ranks_.size() - 1);
  const Rank& r = ranks_[block];
  Cursor c{r.Coords, r.Extras, r.Escapes, r.X, r.Y};
  for (std::size_t j = block * kBlock; j < k; ++j) {
    const std::uint32_t w = words_[j];
    // Counted ahead of the escape branch, which leaves the loop body early; an escaped move can
    // have an extra too.
    if (HasExtra(w)) ++c.Extra;
    if (w & kEscaped) {
      // An escape holds the full end point, so the coordinate index must not advance here.
      const Escape& e = escapes_[c.Escape++];
      c.X = e.EndX;
      c.Y = e.EndY;
      continue;
    }
    // An axis that did not change has no code and keeps its value. X is stored before Y, so these
    // two lines cannot be swapped.
    if (!(w & kSameX)) c.X = Coord(coords_[c.Coord++]);
    if (!(w & kSameY)) c.Y = Coord(coords_[c.Coord++]);
  }
  return c;
}

// The first entry of the pending list at or after move i.
template <typename List>
auto PendingOf(List& pending, std::size_t i) {
  // The list is sorted by move index. The result may be a later move's entry or the end, so
  // callers dereference it only for a word marked kPending.
  return std::lower_bound(pending.begin(), pending.end(), i,
                          [](const auto& entry, std::size_t move) { return entry.first < move; });
}

// Looks in the three places a power can be, in the same order as SetBurn writes them. While
// kPending is set, the power bits left in the word are stale and must not be read.
double Moves::Stretch::Power(std::size_t i) const {
  const std::uint32_t w = words_[i];
  if (w & kEscaped) return escapes_[EscapeRank(i)].Power;
  if (w & kPending) return PendingOf(pending_, i)->second;
  return PowerOf(w);
}

// Changes the power and kind of a stored move in place; shape and coordinates stay. A power that
// has no code in the word is parked in the pending list until SettlePending runs.
void Moves::Stretch::SetBurn(std::size_t i, double power, MoveKind kind) {
  std::uint32_t& w = words_[i];
  // Done before the branches, because the kind stays in the word whichever way the power is
  // stored.
  w = (w & ~kKindMask) | static_cast<std::uint32_t>(kind);
  if (w & kEscaped) {
    escapes_[EscapeRank(i)].Power = power;
    return;
  }
  // A pending move stays pending even if the new power would have a code; only its entry changes.
  if (w & kPending) {
    PendingOf(pending_, i)->second = power;
    return;
  }
  std::uint32_t code = 0;
  // The old bits are cleared first, or the two codes would be merged.
  if (PowerCode(power, code)) {
    w = (w & ~kPowerBits) | code;
    return;
  }
  // The move escapes once the stretch is settled: an escape entry here would shift the
  // entries of every later move, for each such move.
  w |= kPending;
  // Calls in ascending move order append at the end. One out of order is inserted at its place,
  // which keeps the list sorted for PendingOf and SettlePending.
  if (pending_.empty() || pending_.back().first < i) {
    pending_.emplace_back(i, power);
  } else {
    pending_.emplace(PendingOf(pending_, i), i, power);
  }
}

// Turns the pending moves into escapes in a single pass that rebuilds the coordinates, the escapes
// and the ranks' counts together. A pending move with two coordinate codes loses both and gains
// one escape entry, so every later index shifts; that is why the ranks must be rewritten as well.
// Extras are not touched.
void Moves::Stretch::SettlePending() {
  if (pending_.empty()) return;
  std::vector<std::int32_t, gcode::MappedAllocator<std::int32_t>> coords;
  coords.reserve(coords_.size());
  std::vector<Escape> escapes;
  escapes.reserve(escapes_.size() + pending_.size());
  // Advances beside k, which relies on the list being sorted and holding one entry for each word
  // marked kPending.
  auto pending = pending_.begin();
  std::size_t oldEscape = 0, oldCoord = 0;
  double x = 0, y = 0;
  for (std::size_t k = 0; k < words_.size(); ++k) {
    Rank& rank = ranks_[k / kBlock];
    // At a block's start the rank takes the sizes of the new arrays, not the old. Its position is
    // unaffected by the rebuild and restarts the decoding.
    if (k % kBlock == 0) {
      rank.Coords = static_cast<std::uint32_t>(coords.size());
      rank.Escapes = static_cast<std::uint32_t>(escapes.size());
      rank.EscapedMoves = 0;
      x = rank.X;
      y = rank.Y;
    }
    std::uint32_t& w = words_[k];
    // Moves that had escaped earlier are carried over, and their bit is set again because the mask
    // was cleared at the block's start.
    if (w & kEscaped) {
      escapes.push_back(escapes_[oldEscape++]);
      x = escapes.back().EndX;
      y = escapes.back().EndY;
      rank.EscapedMoves |= std::uint64_t{1} << (k % kBlock);
      continue;
    }
    // Between 0 and 2 codes belong to this move. Y is the last of them: at oldCoord + 1 when X has
    // a code too, at oldCoord when it has none.
    const std::size_t codes = (w & kSameX ? 0 : 1) + (w & kSameY ? 0 : 1);
    if (!(w & kSameX)) x = Coord(coords_[oldCoord]);
    if (!(w & kSameY)) y = Coord(coords_[oldCoord + codes - 1]);
    if (w & kPending) {
      // The end point is stored decoded, since the move's codes are dropped and later moves that
      // repeat an axis take the value from here.
      escapes.push_back(Escape{x, y, pending->second});
      ++pending;
      // Clears the pending mark, the power bits and the same-axis flags, whose values now live in
      // the escape. The flags that are kept still describe the move.
      w = (w & (kKindMask | kShapeMask | kOwnStart)) | kEscaped;
      rank.EscapedMoves |= std::uint64_t{1} << (k % kBlock);
    } else {
      coords.insert(coords.end(), coords_.begin() + static_cast<std::ptrdiff_t>(oldCoord),
                    coords_.begin() + static_cast<std::ptrdiff_t>(oldCoord + codes));
    }
    // The old index passes the dropped codes too; without that the next move would read this one's
    // coordinates.
    oldCoord += codes;
  }
  coords_ = std::move(coords);
  escapes_ = std::move(escapes);
  pending_.clear();
  pending_.shrink_to_fit();
}

// Room is made in the last stretch, the one that Add fills, so an empty stretch is put in first if
// there is none.
void Moves::Reserve(std::size_t n) {
  if (stretches_.empty()) Append(Stretch());
  stretches_.back().Reserve(n);
}

void Moves::Add(const MoveView& m) {
  if (stretches_.empty()) Append(Stretch());
  stretches_.back().Add(m);
  ++size_;
}

// Takes over a finished stretch and settles it before it is stored. Its start is the number of
// moves so far, so it must be recorded before size_ grows: stretches of 3 and 4 moves start at 0
// and 3.
void Moves::Append(Stretch&& stretch) {
  // An empty stretch is accepted only as the first, where Reserve and Add need one to write into.
  if (stretch.words_.empty() && !stretches_.empty()) return;
  stretch.SettlePending();
  starts_.push_back(size_);
  size_ += stretch.words_.size();
  stretches_.push_back(std::move(stretch));
}

// Counts the entries in use, not the reserved capacity; pending powers are left out.
std::size_t Moves::StoredBytes() const {
  std::size_t bytes = 0;
  for (const Stretch& st : stretches_) {
    bytes += st.words_.size() * sizeof(std::uint32_t) + st.coords_.size() * sizeof(std::int32_t) +
             st.ranks_.size() * sizeof(Rank) + st.extras_.size() * sizeof(Extra) +
             st.escapes_.size() * sizeof(Escape);
  }
  return bytes;
}

// Equality by value and not by storage form. Start points are not compared on their own; the
// own-start flag and the side entry are. A NaN power makes a list unequal even to itself.
bool Moves::operator==(const Moves& other) const {
  if (size_ != other.size_) return false;
  // Every move as stored, with the entry of its side table if it has one; moves that escaped
  // in one list and not in the other are alike when their values are.
  struct Stored {
    MoveView View;
    std::uint32_t Word;
    Extra Entry;
  };
  std::vector<Stored> mine;
  mine.reserve(size_);
  // The first list is copied out because both walks work by callback and cannot be advanced in
  // step.
  ForEachStoredIn(0, size_, [&](const MoveView& v, std::uint32_t w, const Extra* e) {
    mine.push_back(Stored{v, w, e ? *e : Extra{}});
  });
  // Leaves out the bits that only say how a move is stored, such as kEscaped and the same-axis
  // flags.
  constexpr std::uint32_t kCompared = kKindMask | kShapeMask | kOwnStart;
  std::size_t i = 0;
  bool same = true;
  other.ForEachStoredIn(0, size_, [&](const MoveView& v, std::uint32_t w, const Extra* e) {
    // Stays in range because the sizes were found equal above.
    const Stored& a = mine[i++];
    if (a.View.EndX != v.EndX || a.View.EndY != v.EndY || a.View.Power != v.Power ||
        (a.Word & kCompared) != (w & kCompared) || !(a.Entry == (e ? *e : Extra{}))) {
      same = false;
    }
  });
  return same;
}

// Translates the segments' words into kinds and shapes. An unknown kind becomes kOther, which the
// SVG skips, and an unknown motion becomes a line.
Moves MovesFromSegments(const std::vector<Segment>& segments) {
  Moves moves;
  moves.Reserve(segments.size());
  for (const Segment& s : segments) {
    MoveView m;
    m.StartX = s.StartX;
    m.StartY = s.StartY;
    m.EndX = s.EndX;
    m.EndY = s.EndY;
    m.Power = s.Laser.PowerS;
    m.Kind = s.Kind == kEngraveWord  ? MoveKind::kEngrave
             : s.Kind == kTravelWord ? MoveKind::kTravel
                                     : MoveKind::kOther;
    m.Shape = s.Motion == kArcCwWord    ? MoveShape::kArcCw
              : s.Motion == kArcCcwWord ? MoveShape::kArcCcw
                                          : MoveShape::kLine;
    // Centre offsets are taken from arcs alone; whatever a straight segment carries there is
    // dropped.
    if (m.Shape != MoveShape::kLine) {
      m.I = s.ArcI;
      m.J = s.ArcJ;
    }
    moves.Add(m);
  }
  return moves;
}

// Replaces out with at least two points, the first and last being the move's own ends. An arc is
// cut into equal angles: a full circle of radius 5 at chord 0.5 needs ceil(62.83) = 63 pieces, so
// 64 points.
void MovePolyline(const MoveView& move, double chord, std::vector<PreviewPoint>& out) {
  out.clear();
  const PreviewPoint start{move.StartX, move.StartY};
  const PreviewPoint end{move.EndX, move.EndY};
  auto straight = [&] {
    out.push_back(start);
    out.push_back(end);
  };
  if (move.Shape == MoveShape::kLine) return straight();
  if (std::abs(move.I) <= 1e-9 && std::abs(move.J) <= 1e-9) return straight();
  // Written as a negation so that NaN falls back as well as zero and negative chords.
  if (!(chord > 0)) chord = 0.5;
  const double cx = move.StartX + move.I;
  const double cy = move.StartY + move.J;
  const double r = std::hypot(move.StartX - cx, move.StartY - cy);
  // The two radii may differ by 0.2 or 5 % of the first, whichever is larger. At radius 5 that
  // allows 0.25, so an end 15 from the centre gives a straight line.
  const double r2 = std::hypot(move.EndX - cx, move.EndY - cy);
  // An end far off the circle is a broken arc: drawn as the chord the machine may take.
  if (r <= 1e-6 || std::abs(r - r2) > std::max(0.2, 0.05 * r)) return straight();
  const double a0 = std::atan2(move.StartY - cy, move.StartX - cx);
  // The sweep carries its direction in its sign, hence the absolute value in the piece count
  // below.
  const double sweep = ArcSweep(a0, std::atan2(move.EndY - cy, move.EndX - cx), move.Shape == MoveShape::kArcCw);
  // Limited while still a double, so a huge count is cut before the cast to int: radius 500 at
  // chord 0.18 would need 17454 pieces for a full circle and gets 600.
  const double pieces = std::clamp(std::ceil(std::abs(sweep) * r / chord), 1.0, 600.0);
  const int n = static_cast<int>(pieces);
  out.reserve(static_cast<std::size_t>(n) + 1);
  out.push_back(start);
  for (int k = 1; k < n; ++k) {
    const double a = a0 + sweep * k / n;
    out.push_back(PreviewPoint{cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  // The given end is used instead of a computed one, so the next move joins on even when the end
  // lies slightly off the circle.
  out.push_back(end);
}

// Widens the box by the arc's flattened points. Without a start of its own the arc begins at
// tail_, so tail_ must still hold the end of the previous move when this is called.
void Moves::Stretch::TakeArc(const MoveView& m, bool ownStart) {
  MoveView read = m;
  if (!ownStart) {
    read.StartX = tail_.X;
    read.StartY = tail_.Y;
  }
  std::vector<PreviewPoint> points;
  MovePolyline(read, kBoundsChord, points);
  for (const PreviewPoint& p : points) box_.Take(p.X, p.Y);
}

// Every move's start and end, an arc's points as drawn with the bounds' chord: the box the
// moves kept as they were added.
PreviewBounds MovesBounds(const Moves& moves) {
  const Moves::Box box = moves.Points();
  // A box that took no point has its minimum above its maximum and becomes the unit square.
  if (box.MinX > box.MaxX || box.MinY > box.MaxY) return PreviewBounds{0, 0, 1, 1};
  return PreviewBounds{box.MinX, box.MinY, box.MaxX, box.MaxY};
}

// Only engraving moves count. The result is above 0 even without any power, so it can serve as a
// divisor.
double MovesMaxPower(const Moves& moves) {
  double best = 0;
  moves.ForEach([&](const MoveView& m) {
    if (m.Kind == MoveKind::kEngrave && m.Power > best) best = m.Power;
  });
  return best > 0 ? best : 1;
}

// Counts the lines MovesSVG would write, without building the text. The callback cannot stop a
// walk, so the list is taken in runs and the limit is checked between them; a long program ends
// the count at most one run late.
bool MovesSVGLinesAtMost(const Moves& moves, std::size_t limit) {
  constexpr std::size_t kRun = 1 << 16;
  std::size_t count = 0;
  std::vector<PreviewPoint> points;
  for (std::size_t begin = 0; begin < moves.size() && count <= limit; begin += kRun) {
    moves.ForEachIn(begin, begin + kRun, [&](const MoveView& m) {
      if (m.Kind == MoveKind::kOther) return;
      if (m.Shape == MoveShape::kLine) {
        ++count;
        return;
      }
      MovePolyline(m, kSVGChord, points);
      count += points.size() - 1;
    });
  }
  return count <= limit;
}

// Walks the whole list once for each kind. SVG paints in document order, so writing travels first
// leaves the engraving on top.
std::string MovesSVG(const Moves& moves, const PreviewBounds& bounds, double maxPower) {
  const double w = Extent(bounds.MinX, bounds.MaxX);
  const double h = Extent(bounds.MinY, bounds.MaxY);
  const double l = std::max(w, h);
  std::string travelWidth, engraveWidth;
  // Stroke widths follow the longer side, so drawings of different size look alike: 10 mm gives
  // 0.0100 and 0.0200.
  AppendFixed4(travelWidth, 0.001 * l);
  AppendFixed4(engraveWidth, 0.002 * l);

  std::string out;
  AppendHead(out, bounds);
  std::vector<PreviewPoint> points;
  auto write = [&](MoveKind kind) {
    const bool engrave = kind == MoveKind::kEngrave;
    moves.ForEach([&](const MoveView& m) {
      if (m.Kind != kind) return;
      MovePolyline(m, kSVGChord, points);
      const std::string stroke = engrave ? colorForPowerSVG(m.Power, maxPower) : "#9ca3af";
      for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        out += engrave ? "<line class=\"engrave\" x1=\"" : "<line class=\"travel\" x1=\"";
        AppendFixed4(out, points[i].X);
        out += "\" y1=\"";
        // Machine Y grows upwards and SVG Y downwards: MinY lands on h and the top of the bounds
        // on 0.
        AppendFixed4(out, h - (points[i].Y - bounds.MinY));
        out += "\" x2=\"";
        AppendFixed4(out, points[i + 1].X);
        out += "\" y2=\"";
        AppendFixed4(out, h - (points[i + 1].Y - bounds.MinY));
        out += "\" stroke=\"";
        out += stroke;
        out += "\" stroke-width=\"";
        out += engrave ? engraveWidth : travelWidth;
        out += engrave ? "\" stroke-opacity=\"1.00\"/>\n" : "\" stroke-opacity=\"0.70\"/>\n";
      }
    });
  };
  write(MoveKind::kTravel);
  write(MoveKind::kEngrave);
  out += "</svg>";
  return out;
}

// Wraps a drawn picture in the same view box as the line form, so both cover the same area.
std::string PictureSVG(const PreviewBounds& bounds, const PreviewRaster& raster,
                       std::string_view pngDataUrl) {
  std::string out;
  AppendHead(out, bounds);
  // The picture's pixel grid mapped back into view-box units (same Y flip as the lines).
  out += "<image x=\"";
  // The picture's margins reach outside the bounds, so its corner is shifted back by them. With
  // scale 80 and a top margin of 300 pixels, y is -3.75 and the 800 pixels are 10 units high.
  AppendFixed4(out, bounds.MinX - raster.MarginX / raster.Scale);
  out += "\" y=\"";
  AppendFixed4(out, -raster.MarginY / raster.Scale);
  out += "\" width=\"";
  AppendFixed4(out, raster.Width / raster.Scale);
  out += "\" height=\"";
  AppendFixed4(out, raster.Height / raster.Scale);
  out += "\" preserveAspectRatio=\"none\" href=\"";
  out += pngDataUrl;
  out += "\"/>\n</svg>";
  return out;
}

// The SVG text, switching to the picture form past the line limit. `png` is the picture
// already drawn for the result (with its raster), or empty.
platform::Result<std::string> BoundedSVG(const Moves& moves, const PreviewBounds& bounds,
                                         double maxPower, const PreviewRaster* raster,
                                         const std::string& png) {
  // Counted first, so the text of an oversized program is never built.
  if (MovesSVGLinesAtMost(moves, kMaxPreviewSVGLines)) return MovesSVG(moves, bounds, maxPower);
  if (raster != nullptr && !png.empty()) return PictureSVG(bounds, *raster, png);
  const PreviewRaster own = SquareRaster(bounds, kPictureSVGSide);
  auto picture = MovesPNG(moves, own, maxPower);
  if (!picture.ok()) return picture.error();
  return PictureSVG(bounds, own, *picture);
}

// Draws the picture first, if the quality asks for one, so that the SVG can embed it instead of
// drawing another. A maximum power not above 0 is replaced by the highest engraving power found in
// the moves.
platform::Result<VisualisationResult> VisualiseMoves(const Moves& moves, std::string_view quality,
                                                     double maxPower) {
  VisualisationResult result;
  if (moves.empty()) {
    result.SVG = emptyPreviewSVG();
    result.ExactSVG = result.SVG;
    return result;
  }
  const int side = previewPictureSide(quality);
  const PreviewBounds bounds = MovesBounds(moves);
  if (!(maxPower > 0)) maxPower = MovesMaxPower(moves);
  PreviewRaster raster;
  if (side > 0) {
    raster = SquareRaster(bounds, side);
    auto png = MovesPNG(moves, raster, maxPower);
    if (!png.ok()) return png.error().Wrap("preview");
    result.PNGBase64 = std::move(*png);
  }
  // Without a picture the raster is passed as null, and BoundedSVG draws its own if the line limit
  // is passed.
  auto svg = BoundedSVG(moves, bounds, maxPower, side > 0 ? &raster : nullptr, result.PNGBase64);
  if (!svg.ok()) return svg.error().Wrap("preview");
  result.SVG = std::move(*svg);
  result.ExactSVG = result.SVG;
  // Counts moves of every kind, not SVG lines, and is held to what an int can carry.
  result.PathCount = static_cast<int>(std::min<std::size_t>(moves.size(), INT32_MAX));
  return result;
}

}  // namespace preview_detail

// Names match exactly, case and spaces included; an unknown one gets the medium size. 0 means that
// no picture is drawn.
int previewPictureSide(std::string_view quality) {
  if (quality == "low" || quality.empty()) return 800;
  if (quality == "medium") return 1600;
  if (quality == "high") return 2400;
  if (quality == "ultra") return 3200;
  if (quality == kQualityFileOnly) return 0;
  return 1600;
}

std::string emptyPreviewSVG() {
  return std::string(kSVGHeadStart) +
         " viewBox=\"0 0 800 800\" width=\"800\" height=\"800\"></svg>";
}

// Two straight ramps that meet at (250, 204, 21) at half power, with fractions cut off. A quarter
// of the maximum gives u = 0.5 and (142, 200, 57). Powers outside 0..maximum take the colour of
// the nearer end.
PowerRGB colorForPowerRGB(double power, double maxPower) {
  const double m = maxPower > 0 ? maxPower : 1;
  double f = power / m;
  f = f > 0 ? std::min(f, 1.0) : 0;  // NaN counts as no power
  if (f < 0.5) {
    const double u = 2 * f;
    return PowerRGB{static_cast<int>(34 + 216 * u), static_cast<int>(197 + 7 * u),
                    static_cast<int>(94 - 73 * u)};
  }
  const double u = 2 * (f - 0.5);
  return PowerRGB{static_cast<int>(250 - 11 * u), static_cast<int>(204 - 136 * u),
                  static_cast<int>(21 + 47 * u)};
}

std::string colorForPowerSVG(double power, double maxPower) {
  const PowerRGB c = colorForPowerRGB(power, maxPower);
  return "rgb(" + std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B) +
         ")";
}

// The ramp stays within 0..255, so the narrowing casts lose nothing.
image::Rgba8 colorForPowerRGBA(double power, double maxPower) {
  const PowerRGB c = colorForPowerRGB(power, maxPower);
  return image::Rgba8{static_cast<std::uint8_t>(c.R), static_cast<std::uint8_t>(c.G),
                      static_cast<std::uint8_t>(c.B), 255};
}

// Goes through a list of one move, so the segment is read by the same rules as a whole program.
std::vector<PreviewPoint> segmentPolyline(const Segment& segment, double chord) {
  std::vector<PreviewPoint> points;
  preview_detail::MovesFromSegments({segment}).ForEach(
      [&](const preview_detail::MoveView& m) { preview_detail::MovePolyline(m, chord, points); });
  return points;
}

PreviewBounds computeBounds(const std::vector<Segment>& segments) {
  return preview_detail::MovesBounds(preview_detail::MovesFromSegments(segments));
}

// Hands over no picture, so a program past the line limit gets one drawn just for this text.
std::string buildSegmentsSVG(const std::vector<Segment>& segments, const PreviewBounds& bounds,
                             double maxPower) {
  const Moves moves = preview_detail::MovesFromSegments(segments);
  auto svg = preview_detail::BoundedSVG(moves, bounds, maxPower, nullptr, {});
  // Only an out-of-memory picture can fail; the view box alone is still a valid preview.
  if (!svg.ok()) {
    std::string out;
    AppendHead(out, bounds);
    return out + "</svg>";
  }
  return std::move(*svg);
}

platform::Result<std::string> renderSegmentsPNG(const std::vector<Segment>& segments,
                                                const PreviewRaster& raster, double maxPower) {
  return preview_detail::MovesPNG(preview_detail::MovesFromSegments(segments), raster, maxPower);
}

platform::Result<VisualisationResult> generateSegmentsVisualisation(
    const std::vector<Segment>& segments, std::string_view quality, double maxPower) {
  return preview_detail::VisualiseMoves(preview_detail::MovesFromSegments(segments), quality,
                                        maxPower);
}

// A maximum of 0 lets the strongest engraving set the top of the colour ramp.
platform::Result<VisualisationResult> GenerateSegmentsVisualisationWithPNG(
    const std::vector<Segment>& segments, std::string_view quality) {
  return generateSegmentsVisualisation(segments, quality, 0);
}

// The file-only quality skips the separate picture; a failed drawing returns before anything is
// written.
platform::Status GenerateSegmentsVisualisation(const std::vector<Segment>& segments,
                                               const std::string& path) {
  auto result = generateSegmentsVisualisation(segments, kQualityFileOnly, 0);
  if (!result.ok()) return result.error();
  return platform::WriteFileAtomic(path, result->SVG, platform::kFileMode);
}

platform::Result<VisualisationResult> GenerateGCodeVisualisationWithPNGForDialect(
    std::string_view gcode, std::string_view quality, std::string_view dialect,
    std::int64_t controllerMaxS) {
  return GenerateGCodeVisualisationWithPNGForDialect(gcode, quality, dialect, controllerMaxS,
                                                     TextReadBehind{});
}

}  // namespace quorvel::gcode::v2
