/*
 * Turns the content operators of one PDF page into SVG path elements in page millimetres and
 * decides whether the page can be used. Translate and Rotate place the page first; after that
 * HandleOperator takes one operator at a time, updating state_, extending path_ or passing a
 * finished path to FlushPath. FlushPath writes an element, widens bbox_ and counts what the import
 * cannot honour, such as clips and opacity. Forms run through the same operators by way of
 * runContent_, with state, path and resources swapped around the call. Once the last operator is
 * in, Validate turns the counters into refusals or warnings and AssembleSVG wraps the elements in
 * a view fitted to bbox_.
 */
#include "internal/pdf/converter.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/platform/numbers.h"
#include "internal/platform/svgwrite.h"

namespace quorvel::pdf {

namespace {

// Deepest q nesting kept; deeper saves are counted but not stored.
constexpr size_t kMaxStateDepth = 4096;
// Segments of one path under construction.
constexpr size_t kMaxPathSegments = 4'000'000;
// Forms drawn inside forms, at most (a form that draws itself stops here).
constexpr int kMaxFormDepth = 12;
// Forms drawn on one page at most, so that forms drawing each other several times cannot
// multiply without end.
constexpr int64_t kMaxFormRuns = 20'000;
// Pattern-filled paths named one by one in the warnings; the rest are counted.
constexpr size_t kMaxNamedPatternFills = 8;

// Anything that is not a number reads as 0, so a malformed operand neither stops the page nor
// needs a check by the caller.
double Num(QPDFObjectHandle h) { return h.isNumber() ? h.getNumericValue() : 0; }

// The clamp to one million either way keeps the cast to int in range; a non-integer, including a
// real such as 1.0, gives 0.
int Int(QPDFObjectHandle h) {
  if (!h.isInteger()) return 0;
  const long long v = h.getIntValue();
  return static_cast<int>(std::clamp<long long>(v, -1'000'000, 1'000'000));
}

double Clamp01(double v) {
  if (!(v >= 0)) return 0;  // NaN included
  return v > 1 ? 1 : v;
}

// The fraction is cut off, not rounded: 0.5 gives 127 and only a full 1 gives 255. The clamp keeps
// the result within 0 to 255, which the two-digit hex output relies on.
int Channel(double v) { return static_cast<int>(Clamp01(v) * 255); }

Color Gray(double g) { return {Channel(g), Channel(g), Channel(g)}; }
Color RGB(double r, double g, double b) { return {Channel(r), Channel(g), Channel(b)}; }
// Each ink darkens its opposite channel and black darkens all three. Full magenta and yellow
// without black give (255, 0, 0); with k at 0.5 the same colour becomes (127, 0, 0). Clamping
// comes first because two factors below zero would multiply to a positive value.
Color CMYK(double c, double m, double y, double k) {
  c = Clamp01(c), m = Clamp01(m), y = Clamp01(y), k = Clamp01(k);
  return {static_cast<int>((1 - c) * (1 - k) * 255), static_cast<int>((1 - m) * (1 - k) * 255),
          static_cast<int>((1 - y) * (1 - k) * 255)};
}

std::vector<double> Dashes(QPDFObjectHandle array) {
  std::vector<double> out;
  if (!array.isArray()) return out;
  const int n = array.getArrayNItems();
  // At most 1024 entries are kept, which bounds the stroke-dasharray text repeated on every path
  // stroked with this state.
  for (int i = 0; i < n && i < 1024; ++i) out.push_back(Num(array.getArrayItem(i)));
  return out;
}

// The category is passed with its slash and the name without, as PlainName returns it. A missing
// or wrongly typed level gives a null object, so callers only test the type of what they get back.
QPDFObjectHandle Lookup(QPDFObjectHandle resources, const char* category,
                        const std::string& name) {
  if (!resources.isDictionary()) return QPDFObjectHandle::newNull();
  QPDFObjectHandle sub = resources.getKey(category);
  if (!sub.isDictionary()) return QPDFObjectHandle::newNull();
  return sub.getKey("/" + name);
}

SpaceKind DeviceKind(const std::string& name) {
  if (name == "DeviceGray") return SpaceKind::kGray;
  if (name == "DeviceRGB") return SpaceKind::kRGB;
  if (name == "DeviceCMYK") return SpaceKind::kCMYK;
  if (name == "Pattern") return SpaceKind::kPattern;
  return SpaceKind::kOther;
}

// Two components, or more than four, match no device space and leave the choice to the operand
// count in SetColorInSpace.
SpaceKind KindOfComponents(int n) {
  switch (n) {
    case 1: return SpaceKind::kGray;
    case 3: return SpaceKind::kRGB;
    case 4: return SpaceKind::kCMYK;
    default: return SpaceKind::kOther;
  }
}

// "%.4f"; false for a value that cannot be written.
bool Fixed4(std::string& out, double v) { return platform::AppendFixed(out, v, 4); }

}  // namespace

std::string PlainName(QPDFObjectHandle h) {
  if (!h.isName()) return {};
  std::string n = h.getName();
  if (!n.empty() && n[0] == '/') n.erase(0, 1);
  return n;
}

std::string Color::Hex() const { return fmt::format("#{:02x}{:02x}{:02x}", R, G, B); }

void PathBuilder::MoveTo(double x, double y) {
  segments_.push_back({'M', {x, y}});
  currentX_ = startX_ = x;
  currentY_ = startY_ = y;
  empty_ = false;
}

void PathBuilder::LineTo(double x, double y) {
  segments_.push_back({'L', {x, y}});
  currentX_ = x;
  currentY_ = y;
  empty_ = false;
}

void PathBuilder::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  segments_.push_back({'C', {x1, y1, x2, y2, x3, y3}});
  currentX_ = x3;
  currentY_ = y3;
  empty_ = false;
}

// The first control point is the current point, so this depends on every other path method keeping
// currentX_ and currentY_ up to date.
void PathBuilder::CurveToV(double x2, double y2, double x3, double y3) {
  CurveTo(currentX_, currentY_, x2, y2, x3, y3);
}

// The end point also serves as the second control point.
void PathBuilder::CurveToY(double x1, double y1, double x3, double y3) {
  CurveTo(x1, y1, x3, y3, x3, y3);
}

// The current point goes back to where the subpath began, so a v curve straight after a close
// starts from there. empty_ is left alone: closing adds no point of its own.
void PathBuilder::Close() {
  segments_.push_back({'Z', {}});
  currentX_ = startX_;
  currentY_ = startY_;
}

// Adds a complete closed subpath: 1 2 10 5 gives corners (1,2), (11,2), (11,7) and (1,7). A
// negative width or height just runs the other way, and the current point ends at the x, y corner.
void PathBuilder::Rectangle(double x, double y, double w, double h) {
  segments_.push_back({'M', {x, y}});
  segments_.push_back({'L', {x + w, y}});
  segments_.push_back({'L', {x + w, y + h}});
  segments_.push_back({'L', {x, y + h}});
  segments_.push_back({'Z', {}});
  currentX_ = startX_ = x;
  currentY_ = startY_ = y;
  empty_ = false;
}

void PathBuilder::Reset() {
  segments_.clear();
  currentX_ = currentY_ = startX_ = startY_ = 0;
  empty_ = true;
}

// The first point replaces the zero defaults. Without that step every box would stretch to the
// origin.
void BoundingBox::Expand(double x, double y) {
  if (!initialised) {
    minX = maxX = x;
    minY = maxY = y;
    initialised = true;
    return;
  }
  minX = std::min(minX, x);
  maxX = std::max(maxX, x);
  minY = std::min(minY, y);
  maxY = std::max(maxY, y);
}

Converter::Converter(QPDFObjectHandle resources, double pageHeight)
    : pageHeight_(pageHeight), resources_(std::move(resources)) {}

// The shift is multiplied in on the left and Rotate multiplies on the right, so the shift acts
// first whichever of the two is called first. Both belong before the page content, because a cm
// operator also multiplies on the left.
void Converter::Translate(double x, double y) {
  state_.CTM = Matrix{1, 0, 0, 1, -x, -y}.Multiply(state_.CTM);
}

// Negative turns wrap round, so -1 is treated as 3. On a 612 by 792 page one turn sends the
// lower-left corner (0,0) to (0,612), the upper-left corner of a page 792 wide and 612 high.
// pageHeight_ is not swapped here, so the constructor has to be given the height of the turned
// page.
void Converter::Rotate(int quarterTurns, double width, double height) {
  // Page space to the turned page's space (y up), applied after everything else.
  Matrix turn;
  switch (((quarterTurns % 4) + 4) % 4) {
    case 1: turn = {0, -1, 1, 0, 0, width}; break;
    case 2: turn = {-1, 0, 0, -1, width, height}; break;
    case 3: turn = {0, 1, -1, 0, height, 0}; break;
    default: return;
  }
  state_.CTM = state_.CTM.Multiply(turn);
}

// PDF measures up from the bottom and SVG down from the top, hence the flip, done in points before
// scaling. With a page height of 792, the point (72,72) under an identity matrix lands at 25.4 mm
// across and 254 mm down.
void Converter::TransformPt(double x, double y, double& X, double& Y) const {
  state_.CTM.Transform(x, y, X, Y);
  X = X * kPtToMm;
  Y = (pageHeight_ - Y) * kPtToMm;
}

// Device names are settled without a look at the resources. Other names go through /ColorSpace,
// where a plain name is followed one step and an array is judged by its first entry. Families not
// handled here, and a DeviceN with several inks, come back as kOther.
SpaceKind Converter::ResolveSpace(const std::string& name) const {
  SpaceKind kind = DeviceKind(name);
  if (kind != SpaceKind::kOther) return kind;
  QPDFObjectHandle space = Lookup(resources_, "/ColorSpace", name);
  if (space.isName()) return DeviceKind(PlainName(space));
  if (!space.isArray() || space.getArrayNItems() < 1) return SpaceKind::kOther;
  const std::string family = PlainName(space.getArrayItem(0));
  if (family == "CalGray") return SpaceKind::kGray;
  if (family == "CalRGB") return SpaceKind::kRGB;
  if (family == "Pattern") return SpaceKind::kPattern;
  if (family == "Separation") return SpaceKind::kInk;
  if (family == "DeviceN" && space.getArrayNItems() >= 2) {
    QPDFObjectHandle names = space.getArrayItem(1);
    if (names.isArray() && names.getArrayNItems() == 1) return SpaceKind::kInk;
  }
  if (family == "ICCBased" && space.getArrayNItems() >= 2) {
    // An ICC profile is used by its number of components (an ICC CMYK colour is CMYK).
    QPDFObjectHandle profile = space.getArrayItem(1);
    if (profile.isStream()) {
      QPDFObjectHandle n = profile.getDict().getKey("/N");
      if (n.isInteger()) return KindOfComponents(static_cast<int>(n.getIntValue()));
    }
  }
  return SpaceKind::kOther;
}

void Converter::SetColorInSpace(bool fill, std::vector<QPDFObjectHandle>& ops) {
  const SpaceKind kind = fill ? state_.FillKind : state_.StrokeKind;
  Color& color = fill ? state_.FillColor : state_.StrokeColor;
  const size_t n = ops.size();
  if (fill) state_.FillPattern.clear();
  if (kind == SpaceKind::kPattern) {
    // The colour stays as the operands read (a lone pattern name reads as black); the fill
    // is marked so that its painting is reported.
    if (fill && n >= 1 && ops[n - 1].isName()) state_.FillPattern = PlainName(ops[n - 1]);
  }
  if (kind == SpaceKind::kInk && n >= 1) {
    // A spot colour's tint is the amount of its ink: full tint is black.
    color = Gray(1 - Clamp01(Num(ops[0])));
  } else if (kind == SpaceKind::kRGB && n >= 3) {
    color = RGB(Num(ops[0]), Num(ops[1]), Num(ops[2]));
  } else if (kind == SpaceKind::kGray && n >= 1) {
    color = Gray(Num(ops[0]));
  } else if (kind == SpaceKind::kCMYK && n >= 4) {
    color = CMYK(Num(ops[0]), Num(ops[1]), Num(ops[2]), Num(ops[3]));
  } else if (n >= 3) {
    // Spaces with no branch of their own are read by operand count, so three numbers in an
    // unresolved space are taken as red, green and blue.
    color = RGB(Num(ops[0]), Num(ops[1]), Num(ops[2]));
  } else if (n >= 1) {
    color = Gray(Num(ops[0]));
  }
}

// Swapping empties the caller's operand stack for every operator, known or not, so leftovers never
// reach the next one. An operator with too few operands is ignored and the state stays as it was.
void Converter::HandleOperator(std::vector<QPDFObjectHandle>& stack, const std::string& op) {
  std::vector<QPDFObjectHandle> all;
  all.swap(stack);
  // Operators with a fixed number of operands take the ones written just before them.
  auto take = [&](size_t count, QPDFObjectHandle* out) {
    // Extra operands in front are skipped: with 9 1 2 before m, the point is (1,2).
    if (all.size() < count) return false;
    std::copy(all.end() - static_cast<std::ptrdiff_t>(count), all.end(), out);
    return true;
  };
  QPDFObjectHandle o[6];
  auto nums = [&](size_t count, double* v) {
    if (!take(count, o)) return false;
    for (size_t i = 0; i < count; ++i) v[i] = Num(o[i]);
    return true;
  };
  double v[6];
  // Guards each operator that adds points. Past the segment limit it sets tooLarge_ and the path
  // stops growing; the caller learns of it through tooLarge(). The operand check runs first, so an
  // operator lacking operands is not counted in vectorOps.
  auto pathOp = [&]() {
    ++stats_.vectorOps;
    if (path_.segments().size() > kMaxPathSegments) {
      tooLarge_ = true;
      return false;
    }
    return true;
  };

  if (op == "q") {
    // A save beyond the depth limit is only counted, which bounds memory while keeping q and Q
    // paired.
    if (stateStack_.size() < kMaxStateDepth) stateStack_.push_back(state_);
    else ++droppedSaves_;
  } else if (op == "Q") {
    // Uncounted saves are the innermost ones, so they are used up before the stack is popped.
    // Popping first would restore an outer state too early.
    if (droppedSaves_ > 0) {
      --droppedSaves_;
    } else if (!stateStack_.empty()) {
      state_ = std::move(stateStack_.back());
      stateStack_.pop_back();
    }
  } else if (op == "cm") {
    // The new matrix goes on the left because points are row vectors, so the latest cm acts first.
    // After a scale by 2 and then a shift by 10, x = 1 becomes 11 and then 22.
    if (nums(6, v)) state_.CTM = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}.Multiply(state_.CTM);
  } else if (op == "w") {
    if (nums(1, v)) state_.LineWidth = v[0];
  } else if (op == "J") {
    if (take(1, o)) state_.LineCap = Int(o[0]);
  } else if (op == "j") {
    if (take(1, o)) state_.LineJoin = Int(o[0]);
  } else if (op == "M") {
    if (nums(1, v)) state_.MiterLimit = v[0];
  } else if (op == "d") {
    if (take(2, o)) {
      state_.DashArray = Dashes(o[0]);
      state_.DashPhase = Num(o[1]);
    }
  } else if (op == "gs") {
    if (take(1, o)) ApplyExtGState(PlainName(o[0]));
  } else if (op == "m") {
    if (nums(2, v) && pathOp()) path_.MoveTo(v[0], v[1]);
  } else if (op == "l") {
    if (nums(2, v) && pathOp()) path_.LineTo(v[0], v[1]);
  } else if (op == "c") {
    if (nums(6, v) && pathOp()) path_.CurveTo(v[0], v[1], v[2], v[3], v[4], v[5]);
  } else if (op == "v") {
    if (nums(4, v) && pathOp()) path_.CurveToV(v[0], v[1], v[2], v[3]);
  } else if (op == "y") {
    if (nums(4, v) && pathOp()) path_.CurveToY(v[0], v[1], v[2], v[3]);
  } else if (op == "re") {
    if (nums(4, v) && pathOp()) path_.Rectangle(v[0], v[1], v[2], v[3]);
  } else if (op == "h") {
    path_.Close();
  } else if (op == "W" || op == "W*") {
    pendingClip_ = true;
  } else if (op == "n") {
    // With neither stroke nor fill, FlushPath only takes over the clip and leaves the path in
    // place, which is why the reset follows here.
    if (pendingClip_) FlushPath(false, false, false);
    path_.Reset();
  } else if (op == "S") {
    FlushPath(true, false, false);
  } else if (op == "s") {
    path_.Close();
    FlushPath(true, false, false);
  } else if (op == "f" || op == "F") {
    FlushPath(false, true, false);
  } else if (op == "f*") {
    FlushPath(false, true, true);
  } else if (op == "B") {
    FlushPath(true, true, false);
  } else if (op == "B*") {
    FlushPath(true, true, true);
  } else if (op == "b") {
    path_.Close();
    FlushPath(true, true, false);
  } else if (op == "b*") {
    path_.Close();
    FlushPath(true, true, true);
  } else if (op == "g" || op == "G") {
    // A device colour sets the space and kind along with the colour, so that a later sc reads its
    // operands the same way. Dropping the pattern mark keeps the next fill from being reported as
    // a pattern.
    if (nums(1, v)) {
      const bool fill = op == "g";
      (fill ? state_.FillColor : state_.StrokeColor) = Gray(v[0]);
      if (fill) state_.FillPattern.clear();
      (fill ? state_.FillSpace : state_.StrokeSpace) = "DeviceGray";
      (fill ? state_.FillKind : state_.StrokeKind) = SpaceKind::kGray;
    }
  } else if (op == "rg" || op == "RG") {
    if (nums(3, v)) {
      const bool fill = op == "rg";
      (fill ? state_.FillColor : state_.StrokeColor) = RGB(v[0], v[1], v[2]);
      if (fill) state_.FillPattern.clear();
      (fill ? state_.FillSpace : state_.StrokeSpace) = "DeviceRGB";
      (fill ? state_.FillKind : state_.StrokeKind) = SpaceKind::kRGB;
    }
  } else if (op == "k" || op == "K") {
    if (nums(4, v)) {
      const bool fill = op == "k";
      (fill ? state_.FillColor : state_.StrokeColor) = CMYK(v[0], v[1], v[2], v[3]);
      if (fill) state_.FillPattern.clear();
      (fill ? state_.FillSpace : state_.StrokeSpace) = "DeviceCMYK";
      (fill ? state_.FillKind : state_.StrokeKind) = SpaceKind::kCMYK;
    }
  } else if (op == "cs" || op == "CS") {
    // The kind is resolved once, against the resources in force now, and stored with the state, so
    // q and Q carry it along and sc needs no lookup.
    if (take(1, o)) {
      const bool fill = op == "cs";
      const std::string name = PlainName(o[0]);
      (fill ? state_.FillSpace : state_.StrokeSpace) = name;
      (fill ? state_.FillKind : state_.StrokeKind) = ResolveSpace(name);
      if (fill) state_.FillPattern.clear();
    }
  } else if (op == "sc" || op == "scn") {
    SetColorInSpace(true, all);
  } else if (op == "SC" || op == "SCN") {
    SetColorInSpace(false, all);
  } else if (op == "Do") {
    if (take(1, o)) HandleXObject(PlainName(o[0]));
  } else if (op == "sh") {
    ++stats_.shadingOps;
  } else if (op == "BT") {
    ++stats_.textOps;
  } else if (op == "EI") {
    ++inlineImages_;
  }
  // Everything else (text state and showing, marked content, ...) draws nothing here. W and W*
  // leave the path for the painting or n operator after them, which then sets the clip.
}

// Changes only the entries the dictionary holds; everything else keeps its current value. An
// unknown name does nothing.
void Converter::ApplyExtGState(const std::string& name) {
  QPDFObjectHandle gs = Lookup(resources_, "/ExtGState", name);
  if (!gs.isDictionary()) return;
  if (gs.hasKey("/LW")) state_.LineWidth = Num(gs.getKey("/LW"));
  if (gs.hasKey("/LC")) state_.LineCap = Int(gs.getKey("/LC"));
  if (gs.hasKey("/LJ")) state_.LineJoin = Int(gs.getKey("/LJ"));
  if (gs.hasKey("/ML")) state_.MiterLimit = Num(gs.getKey("/ML"));
  if (gs.hasKey("/ca") && gs.getKey("/ca").isNumber()) state_.FillAlpha = Clamp01(Num(gs.getKey("/ca")));
  if (gs.hasKey("/CA") && gs.getKey("/CA").isNumber()) state_.StrokeAlpha = Clamp01(Num(gs.getKey("/CA")));
  // The name None switches a mask off and any other value switches it on. Without the key, a mask
  // set earlier stays in force.
  if (gs.hasKey("/SMask")) {
    QPDFObjectHandle mask = gs.getKey("/SMask");
    state_.SoftMask = !(mask.isName() && PlainName(mask) == "None");
  }
  QPDFObjectHandle dash = gs.getKey("/D");
  if (dash.isArray() && dash.getArrayNItems() > 1) {
    state_.DashArray = Dashes(dash.getArrayItem(0));
    state_.DashPhase = Num(dash.getArrayItem(1));
  }
}

// formOps counts every form asked for and formsDrawn_ those that ran to the end; Validate reports
// the difference as skipped.
void Converter::HandleXObject(const std::string& name) {
  QPDFObjectHandle x = Lookup(resources_, "/XObject", name);
  if (!x.isStream()) return;
  const std::string subtype = PlainName(x.getDict().getKey("/Subtype"));
  if (subtype == "Form") {
    ++stats_.formOps;
    if (DrawForm(x)) ++formsDrawn_;
  } else if (subtype == "Image") {
    ++stats_.imageOps;
    HandleImageXObject(x);
  }
}

// Returns false without drawing when there is no runner or a limit is reached. A form that draws
// itself runs 12 levels deep and the thirteenth call is refused. formRuns_ is never lowered, so
// its limit covers the whole life of the converter, while formDepth_ falls again as forms end.
bool Converter::DrawForm(QPDFObjectHandle form) {
  if (!runContent_ || formDepth_ >= kMaxFormDepth || formRuns_ >= kMaxFormRuns) return false;
  ++formRuns_;
  // The form draws in a state of its own: its matrix on top of the current one, its own
  // resources (or those of the content that draws it), and nothing it saves or sets leaks out.
  const GraphicsState saved = state_;
  const size_t depth = stateStack_.size();
  const int64_t dropped = droppedSaves_;
  QPDFObjectHandle outer = resources_;
  QPDFObjectHandle dict = form.getDict();
  QPDFObjectHandle m = dict.getKey("/Matrix");
  if (m.isArray() && m.getArrayNItems() == 6) {
    double v[6];
    for (int i = 0; i < 6; ++i) v[i] = Num(m.getArrayItem(i));
    state_.CTM = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}.Multiply(state_.CTM);
  }
  QPDFObjectHandle own = dict.getKey("/Resources");
  if (own.isDictionary()) resources_ = own;
  PathBuilder outerPath = std::move(path_);
  // A moved-from builder keeps its old current point and empty_ flag, so the reset is what really
  // gives the form a fresh path.
  path_.Reset();
  ++formDepth_;
  // The form's operators come back into this same converter, so its elements, counters and bounds
  // add to the page's and are kept even when the run fails.
  const bool ok = runContent_(form);
  --formDepth_;
  path_ = std::move(outerPath);
  resources_ = outer;
  state_ = saved;
  // Discards saves the form left open; the min ensures that resize never adds default states.
  stateStack_.resize(std::min(stateStack_.size(), depth));
  droppedSaves_ = dropped;
  return ok;
}

void Converter::AppendElement(std::string element) {
  // The 5 covers the four-space indent and line break that AssembleSVG puts around each element.
  // The size has to be read before the move below empties the string.
  outputBytes_ += element.size() + 5;
  svgElements_.push_back(std::move(element));
}

// The request is cleared first, so one W affects one path only. A path without points sets no
// clip.
void Converter::TakePendingClip(const BoundingBox& box, bool rectangle) {
  pendingClip_ = false;
  if (!box.initialised) return;
  if (!rectangle) {
    state_.ClipOther = true;
    return;
  }
  // Clips only ever narrow: X from 0 to 50 followed by 30 to 80 leaves 30 to 50. Rectangles that
  // do not meet leave a minimum above the maximum, and then any shape clearly counts as cut.
  if (state_.ClipRect) {
    state_.ClipMinX = std::max(state_.ClipMinX, box.minX);
    state_.ClipMinY = std::max(state_.ClipMinY, box.minY);
    state_.ClipMaxX = std::min(state_.ClipMaxX, box.maxX);
    state_.ClipMaxY = std::min(state_.ClipMaxY, box.maxY);
  } else {
    state_.ClipRect = true;
    state_.ClipMinX = box.minX, state_.ClipMinY = box.minY, state_.ClipMaxX = box.maxX, state_.ClipMaxY = box.maxY;
  }
}

// Only counts, for the warnings in Validate; the drawing is not altered. A shape may be counted
// both as clipped and as transparent, and an opacity matters only for the kind of painting
// actually done.
void Converter::NoteUnappliedDrawing(const BoundingBox& box, bool fill, bool stroke) {
  // A rectangle that holds the whole shape cuts nothing (producers clip to the page).
  constexpr double kSlack = 0.01;
  const bool cut = state_.ClipOther ||
                   (state_.ClipRect && box.initialised &&
                    (box.minX < state_.ClipMinX - kSlack || box.minY < state_.ClipMinY - kSlack ||
                     box.maxX > state_.ClipMaxX + kSlack || box.maxY > state_.ClipMaxY + kSlack));
  if (cut) ++clippedShapes_;
  if (state_.SoftMask || (fill && state_.FillAlpha < 1) || (stroke && state_.StrokeAlpha < 1)) ++transparentShapes_;
}

// The first pass over the segments measures the shape in page millimetres, the second writes the
// path data. A painted path is always reset at the end, including when it is left out, while a
// path used only as a clip is left for the n operator to reset.
void Converter::FlushPath(bool stroke, bool fill, bool evenOdd) {
  // A W with no path before its painting operator is dropped here; otherwise it would attach
  // itself to the next path.
  if (path_.empty()) {
    pendingClip_ = false;
    return;
  }
  // The shape's own box, and whether it is one upright rectangle (a clip that only bounds).
  BoundingBox own;
  bool rectangle = true;
  int moves = 0;
  std::vector<std::pair<double, double>> corners;
  for (const PathSegment& s : path_.segments()) {
    if (s.cmd == 'C') rectangle = false;
    if (s.cmd == 'M') ++moves;
    const int pairs = s.cmd == 'C' ? 3 : s.cmd == 'Z' ? 0 : 1;
    for (int i = 0; i < pairs; ++i) {
      double X, Y;
      TransformPt(s.coords[2 * i], s.coords[2 * i + 1], X, Y);
      // Curve control points are included, so the box can be larger than the curve itself but
      // never smaller.
      own.Expand(X, Y);
      corners.emplace_back(X, Y);
    }
  }
  if (moves != 1) rectangle = false;
  // The tolerance, in millimetres, absorbs rounding from the transform. Each point must lie on a
  // left or right edge and also on a top or bottom edge: a square turned by 45 degrees has its
  // points in the middle of the edges and fails.
  constexpr double kOnEdge = 1e-6;
  for (const auto& [X, Y] : corners) {
    const bool onX = std::abs(X - own.minX) <= kOnEdge || std::abs(X - own.maxX) <= kOnEdge;
    const bool onY = std::abs(Y - own.minY) <= kOnEdge || std::abs(Y - own.maxY) <= kOnEdge;
    if (!onX || !onY) rectangle = false;
  }
  if (!stroke && !fill) {
    // Only a clip: nothing is painted.
    if (pendingClip_) TakePendingClip(own, rectangle);
    return;
  }
  ++stats_.paintOps;
  // Must run before the new clip is taken, so that the shape is measured against the clip it was
  // drawn under.
  NoteUnappliedDrawing(own, fill, stroke);
  // The clip a W asked for starts after this painting.
  if (pendingClip_) TakePendingClip(own, rectangle);

  std::string d;
  bool finite = true;
  // Works on a copy, so a path that is left out does not stretch the view; bbox_ is replaced only
  // once every coordinate has been written.
  BoundingBox box = bbox_;
  for (const PathSegment& s : path_.segments()) {
    const int pairs = s.cmd == 'C' ? 3 : s.cmd == 'Z' ? 0 : 1;
    d += s.cmd;
    d += ' ';
    for (int i = 0; i < pairs; ++i) {
      double X, Y;
      TransformPt(s.coords[2 * i], s.coords[2 * i + 1], X, Y);
      finite = finite && Fixed4(d, X);
      d += ' ';
      finite = finite && Fixed4(d, Y);
      d += ' ';
      box.Expand(X, Y);
    }
  }
  while (!d.empty() && d.back() == ' ') d.pop_back();
  if (!finite) {
    // A path out of the range of numbers is left out rather than written wrongly.
    ++skippedOutOfRange_;
    path_.Reset();
    return;
  }
  if (d.empty()) {
    path_.Reset();
    return;
  }
  bbox_ = box;
  if (fill && !state_.FillPattern.empty()) {
    // The number is the one-based place this path is about to take in svgElements_, so it has to
    // be taken before AppendElement.
    patternFills_.emplace_back(static_cast<int64_t>(svgElements_.size()) + 1, state_.FillPattern);
  }

  std::string e = "<path d=\"" + d + "\"";
  if (fill) {
    e += " fill=\"" + state_.FillColor.Hex() + "\"";
    if (evenOdd) e += " fill-rule=\"evenodd\"";
  } else {
    e += " fill=\"none\"";
  }
  if (stroke) {
    e += " stroke=\"" + state_.StrokeColor.Hex() + "\"";
    const Matrix& m = state_.CTM;
    // SVG gets one width, so a matrix that stretches unevenly is averaged over its two axes.
    // Scales of 2 and 4 give 3, and a 1 point line becomes about 1.0583 mm.
    const double scale = (std::sqrt(m.a * m.a + m.b * m.b) + std::sqrt(m.c * m.c + m.d * m.d)) / 2;
    double width = state_.LineWidth * scale * kPtToMm;
    // Hairlines, including PDF's zero-width line, are raised to 0.1 mm so that they stay visible
    // strokes.
    if (width < 0.1) width = 0.1;
    std::string text;
    if (!Fixed4(text, width)) text = "0.1000";
    e += " stroke-width=\"" + text + "\"";
    // Cap and join 0, butt and miter, are the defaults in PDF and SVG alike and need no attribute;
    // unknown values are written as those defaults too.
    if (state_.LineCap == 1) e += " stroke-linecap=\"round\"";
    if (state_.LineCap == 2) e += " stroke-linecap=\"square\"";
    if (state_.LineJoin == 1) e += " stroke-linejoin=\"round\"";
    if (state_.LineJoin == 2) e += " stroke-linejoin=\"bevel\"";
    if (state_.MiterLimit > 0 && state_.MiterLimit != 10) {
      text.clear();
      if (Fixed4(text, state_.MiterLimit)) e += " stroke-miterlimit=\"" + text + "\"";
    }
    if (!state_.DashArray.empty()) {
      text.clear();
      bool ok = true;
      for (size_t i = 0; i < state_.DashArray.size(); ++i) {
        if (i > 0) text += ' ';
        ok = ok && Fixed4(text, state_.DashArray[i] * kPtToMm);
      }
      if (ok) e += " stroke-dasharray=\"" + text + "\"";
      text.clear();
      if (state_.DashPhase != 0 && Fixed4(text, state_.DashPhase * kPtToMm)) {
        e += " stroke-dashoffset=\"" + text + "\"";
      }
    }
  } else {
    e += " stroke=\"none\"";
  }
  e += "/>";
  AppendElement(std::move(e));
  path_.Reset();
}

// Call once, after all content: every call appends its warnings again. A refused page returns its
// reasons before any content warning is added.
std::vector<std::string> Converter::Validate() {
  std::vector<std::string> reasons;
  // Only painted paths are drawable: a path built for clipping alone draws nothing.
  const bool vector = stats_.paintOps > 0;
  // One painted path or one painted image is enough to accept the page. Otherwise the text and
  // image counters choose the message, and a page with neither, for instance one holding only
  // forms that drew nothing, gets the general one.
  if (!vector && stats_.imagePaintOps == 0) {
    const bool text = stats_.textOps > 0, images = stats_.imageOps > 0 || inlineImages_ > 0;
    if (text && !images) {
      reasons.push_back("This PDF contains only text. Convert text to paths/outlines in your "
                        "design tool before exporting.");
    } else if (images && !text) {
      reasons.push_back("This PDF contains embedded images that could not be extracted. Try "
                        "exporting the images as PNG/JPEG and importing directly.");
    } else if (text && images) {
      reasons.push_back("This PDF contains text and images but no vector paths. Convert text "
                        "to outlines and export images separately.");
    } else {
      reasons.push_back("No vector content found in this PDF. The file may be empty or contain "
                        "only unsupported content.");
    }
    if (stats_.shadingOps > 0) {
      reasons.push_back(
          "This PDF contains gradient shading, which is not supported for laser engraving.");
    }
    return reasons;
  }
  if (stats_.textOps > 0) {
    warnings_.push_back(fmt::format(
        "{} text object(s) skipped \u2014 convert text to outlines for full import.",
        stats_.textOps));
  }
  // Pictures not imported for a reason of their own were each named already.
  if (stats_.imageOps - stats_.imagePaintOps - picturesNotImported_ > 0) {
    warnings_.push_back(fmt::format("{} embedded image(s) skipped \u2014 unsupported image format.",
                                    stats_.imageOps - stats_.imagePaintOps - picturesNotImported_));
  }
  if (inlineImages_ > 0) {
    warnings_.push_back(fmt::format("{} inline image(s) skipped \u2014 they are not imported and do not burn; "
                                    "export them as separate pictures.",
                                    inlineImages_));
  }
  if (clippedShapes_ > 0) {
    warnings_.push_back(fmt::format("Clips not applied: {} shape(s) drawn inside a clipping path burn unclipped, "
                                    "their whole area.",
                                    clippedShapes_));
  }
  if (transparentShapes_ > 0) {
    warnings_.push_back(fmt::format("Opacity not applied: {} shape(s) drawn partly transparent burn as if opaque, "
                                    "at full power.",
                                    transparentShapes_));
  }
  if (stats_.imagePaintOps > 0) {
    warnings_.push_back(
        fmt::format("{} embedded image(s) imported as raster.", stats_.imagePaintOps));
  }
  if (stats_.formOps - formsDrawn_ > 0) {
    warnings_.push_back(fmt::format(
        "{} form XObject(s) skipped \u2014 complex grouped content may be missing.",
        stats_.formOps - formsDrawn_));
  }
  for (size_t i = 0; i < patternFills_.size() && i < kMaxNamedPatternFills; ++i) {
    warnings_.push_back(fmt::format(
        "Path {} is filled with the pattern or gradient \"{}\", imported as solid black "
        "\u2014 it would burn its whole area; change its processing mode or the drawing.",
        patternFills_[i].first, patternFills_[i].second));
  }
  if (patternFills_.size() > kMaxNamedPatternFills) {
    warnings_.push_back(fmt::format("{} more path(s) filled with a pattern or gradient.",
                                    patternFills_.size() - kMaxNamedPatternFills));
  }
  if (stats_.shadingOps > 0) {
    warnings_.push_back(fmt::format("{} gradient shading(s) skipped.", stats_.shadingOps));
  }
  if (skippedOutOfRange_ > 0) {
    warnings_.push_back(fmt::format(
        "{} path(s) skipped \u2014 coordinates out of range.", skippedOutOfRange_));
  }
  return reasons;
}

// The page size is used only when nothing was placed; otherwise the view shrinks or grows to the
// drawing. viewWidth and viewHeight return the size actually written, in millimetres.
std::string Converter::AssembleSVG(double pageWidthMm, double pageHeightMm, double& viewWidth,
                                   double& viewHeight) const {
  double x = 0, y = 0;
  viewWidth = pageWidthMm;
  viewHeight = pageHeightMm;
  if (bbox_.initialised) {
    // Leaves 1 mm on each side, since bbox_ holds points without their stroke width. Bounds of 10
    // to 60 across and 20 to 50 down give a view starting at (9,19) that is 52 wide and 32 high.
    x = bbox_.minX - 1;
    y = bbox_.minY - 1;
    viewWidth = bbox_.maxX - bbox_.minX + 2;
    viewHeight = bbox_.maxY - bbox_.minY + 2;
  }
  std::string out;
  platform::AppendSvgRootStart(out, x, y, viewWidth, viewHeight, 4);
  out += "  <g id=\"pdf_page_1\" fill=\"none\" stroke=\"#000000\" stroke-width=\"0.5\">\n";
  size_t total = out.size();
  for (const std::string& e : svgElements_) total += e.size() + 5;
  // The spare 16 bytes hold the 13 characters of the closing tags, so the string is allocated once
  // for all elements.
  out.reserve(total + 16);
  for (const std::string& e : svgElements_) {
    out += "    ";
    out += e;
    out += '\n';
  }
  out += "  </g>\n</svg>";
  return out;
}

}  // namespace quorvel::pdf
