// Line-stroke, fill-outline and preserve-appearance generation.
#include <cmath>

#include <gtest/gtest.h>

#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/testing/replay.h"
#include "internal/gcode/v2/testing/rs274.h"
#include "internal/vector/v2/analyze.h"
#include "internal/vector/v2/bridge.h"
#include "internal/vector/v2/fill_outline.h"
#include "internal/vector/v2/preserve_appearance.h"
#include "internal/vector/v2/service.h"
#include "internal/vector/v2/stroke.h"

namespace quorvel::vector::v2 {
namespace {

namespace gv2 = gcode::v2;

// Wraps the body in a 40 by 40 drawing whose viewBox is also 40 by 40, so drawn coordinates come
// back unscaled: a rectangle from 2 to 12 is expected at 2 to 12 in the operations. If analysis
// fails, the failure is recorded and an empty Document is returned, so the calling test keeps
// running.
Document Analyzed(const std::string& body) {
  platform::Result<Document> d =
      analyzeSVG("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\" viewBox=\"0 0 40 40\">" + body +
                 "</svg>");
  EXPECT_TRUE(d.ok()) << d.error().message();
  return d.ok() ? *d : Document{};
}

// Leaves everything but mode, document and preview quality at its default, so a test sets just the
// settings it is about. The body goes through Analyzed, so an unreadable drawing fails here first.
GenerateRequest Request(std::string mode, const std::string& body) {
  GenerateRequest r;
  r.document = Analyzed(body);
  r.mode = std::move(mode);
  r.general.previewQuality = "low";
  return r;
}

// Records a failed run without stopping the test and hands back an empty result; the id and code
// lists built from it are then empty too.
GenerateResult Generated(const GenerateRequest& r) {
  platform::Result<GenerateResult> out = Service().Generate(r);
  EXPECT_TRUE(out.ok()) << out.error().message();
  return out.ok() ? *out : GenerateResult{};
}

// Joins id and kind as "fill-1:fill" in operation order, so comparing the list checks naming,
// kind, count and cutting order at once.
std::vector<std::string> Ids(const GenerateResult& r) {
  std::vector<std::string> out;
  for (const Operation& op : r.operations) out.push_back(op.id + ":" + op.kind);
  return out;
}

// Keeps repeats and order. The tests rely on this where one code is expected twice, once per
// element or once per phase.
std::vector<std::string> Codes(const GenerateResult& r) {
  std::vector<std::string> out;
  for (const Warning& w : r.warnings) out.push_back(w.code);
  return out;
}

bool HasCode(const GenerateResult& r, std::string_view code) {
  for (const Warning& w : r.warnings) {
    if (w.code == code) return true;
  }
  return false;
}

// Takes both ends of each segment whatever its kind, so travel moves count as well as burns. Just
// the end points are measured, and an operation without segments gives back emptyBounds()
// unchanged.
Bounds SegmentBounds(const Operation& op) {
  Bounds b = emptyBounds();
  for (const OperationSegment& s : op.segments) {
    for (const Point& p : {s.start, s.end}) {
      b.minX = std::min(b.minX, p.x);
      b.minY = std::min(b.minY, p.y);
      b.maxX = std::max(b.maxX, p.x);
      b.maxY = std::max(b.maxY, p.y);
    }
  }
  return b;
}

// The tolerance absorbs floating point rounding and nothing more, so it suits straight-edged
// shapes; a flattened circle needs a wider one.
void ExpectBounds(const Bounds& b, double minX, double minY, double maxX, double maxY) {
  EXPECT_NEAR(b.minX, minX, 1e-9);
  EXPECT_NEAR(b.minY, minY, 1e-9);
  EXPECT_NEAR(b.maxX, maxX, 1e-9);
  EXPECT_NEAR(b.maxY, maxY, 1e-9);
}

// Without a fill attribute SVG paints a shape black, so this rectangle is filled and has no
// stroke. Its corners are (2,2) and (12,12), the figures the bounds checks start from.
const char* kRect = "<rect x=\"2\" y=\"2\" width=\"10\" height=\"10\"/>";
// Three points, never returning to the start: an open path of two pieces, with a stroke and no
// fill.
const char* kOpenStroked = "<polyline points=\"0,0 10,0 10,10\" fill=\"none\" stroke=\"black\" stroke-width=\"0.2\"/>";

// Closed subpaths become outlines if the element is filled or visibly stroked; open ones become
// strokes and need a visible stroke. Width 0 and opacity 0 both count as no stroke.
TEST(VectorLineStroke, ElementsAndSubpaths) {
  struct Case {
    const char* name;
    std::string body;
    // The two numbers in an id are the element and the subpath, both counted from one. An element
    // that yields nothing still uses up its number: the unpainted circle ahead of kRect makes the
    // rectangle line-stroke-2-1.
    std::vector<std::string> ops;
    // Segment count per operation, in the same order as ops. A closed polyline whose last point
    // repeats its first has 3, not 4, since no zero-length closing piece is added.
    std::vector<std::size_t> segments;
  } cases[] = {
      {"filled rectangle", kRect, {"line-stroke-1-1:outline"}, {4}},
      {"open stroked path", kOpenStroked, {"line-stroke-1-1:stroke"}, {2}},
      {"open path without stroke", "<polyline points=\"0,0 10,0 10,10\" fill=\"none\"/>", {}, {}},
      {"stroke width 0", "<polyline points=\"0,0 10,0\" fill=\"none\" stroke=\"black\" stroke-width=\"0\"/>", {}, {}},
      {"stroke opacity 0",
       "<polyline points=\"0,0 10,0\" fill=\"none\" stroke=\"black\" stroke-opacity=\"0\" stroke-width=\"1\"/>", {}, {}},
      {"filled with an open subpath",
       "<path d=\"M0 0 H10 V10 H0 Z M20 20 L30 20\"/>", {"line-stroke-1-1:outline"}, {4}},
      {"stroked with an open subpath", "<path d=\"M0 0 H10 V10 H0 Z M20 20 L30 20\" stroke=\"red\"/>",
       {"line-stroke-1-1:outline", "line-stroke-1-2:stroke"}, {4, 1}},
      {"polyline ending on its start", "<polyline points=\"0,0 10,0 10,10 0,0\" stroke=\"red\" fill=\"none\"/>",
       {"line-stroke-1-1:outline"}, {3}},
      {"second element", std::string("<circle r=\"1\" fill=\"none\"/>") + kRect, {"line-stroke-2-1:outline"}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GenerateResult r = Generated(Request("line-stroke", c.body));
    EXPECT_EQ(Ids(r), c.ops);
    // Bounded by both lists, so a wrong number of operations is reported by the id comparison
    // above and does not read past the shorter one.
    for (std::size_t i = 0; i < r.operations.size() && i < c.segments.size(); ++i) {
      EXPECT_EQ(r.operations[i].segments.size(), c.segments[i]);
      for (const OperationSegment& s : r.operations[i].segments) {
        EXPECT_EQ(s.kind, "engrave");
        EXPECT_EQ(s.role, "");
      }
    }
    // A drawing with nothing to cut is still a successful run; the warning is what tells the user
    // why the result is empty.
    if (c.ops.empty()) {
      EXPECT_TRUE(HasCode(r, "line-stroke-no-toolpaths"));
    }
  }
  // The open path ends where it was drawn: no closing segment.
  const GenerateResult open = Generated(Request("line-stroke", kOpenStroked));
  EXPECT_EQ(open.operations[0].segments.back().end, (Point{10, 10}));
}

// Unusable settings are replaced or warned about, but they do not stop generation: each case still
// has to yield its one operation.
TEST(VectorLineStroke, Settings) {
  struct Case {
    const char* name;
    // Positional order is curve tolerance, minimum segment length, kerf width, start point
    // strategy, path sorting mode, then the join flag. The two names are matched with blanks
    // trimmed and case ignored, as " Natural " shows.
    LineStrokeSettings settings;
    // Compared in order. With several unsupported choices the join warning comes first, then
    // sorting, then start point, which is not the order of the fields.
    std::vector<std::string> codes;
  } cases[] = {
      {"defaults", LineStrokeSettings{}, {}},
      {"kerf clamped", LineStrokeSettings{0.05, 0.01, 0.8, "", "", false}, {"line-stroke-kerf-width-clamped"}},
      {"natural in blanks, the order saved designs carry", LineStrokeSettings{0.05, 0.01, 0, " Natural ", "Preserve-Order", false}, {}},
      {"the order the road cuts in", LineStrokeSettings{0.05, 0.01, 0, "natural", " Nearest-Start", false}, {}},
      {"other choices", LineStrokeSettings{0.05, 0.01, 0, "nearest", "shortest", true},
       {"line-stroke-join-nearby-unsupported", "line-stroke-path-sorting-unsupported",
        "line-stroke-start-point-strategy-unsupported"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenerateRequest req = Request("line-stroke", kRect);
    req.lineStroke = c.settings;
    const GenerateResult r = Generated(req);
    EXPECT_EQ(Codes(r), c.codes);
    ASSERT_EQ(r.operations.size(), 1u);
    // What is resolved names the order the road cuts in, whatever was asked for.
    EXPECT_EQ(resolveLineStrokeSettings(c.settings).settings.pathSortingMode, "nearest-start");
  }
  EXPECT_EQ(resolveLineStrokeSettings(std::nullopt).settings.pathSortingMode, "nearest-start");
  // A curve tolerance of 0 and a minimum length of -1 are unusable and fall back to 0.05 and 0.01
  // without a warning; only the kerf of 0.8, cut to 0.5, is reported.
  const ResolvedLineStrokeSettings clamped = resolveLineStrokeSettings(LineStrokeSettings{0, -1, 0.8, "", "", false});
  EXPECT_EQ(clamped.warnings[0].message, "Line / Stroke kerf width 0.800 mm exceeds the maximum (0.500 mm) and was clamped.");
  EXPECT_EQ(clamped.settings.kerfWidthMm, 0.5);
  EXPECT_EQ(clamped.settings.curveToleranceMm, 0.05);
  EXPECT_EQ(clamped.settings.minimumSegmentLengthMm, 0.01);
  // A minimum of 0 is a real choice, meaning that short pieces are kept, so it must survive
  // resolving; only the negative value above turned into 0.01.
  EXPECT_EQ(resolveLineStrokeSettings(LineStrokeSettings{0, 0, -1, "", "", false}).settings.minimumSegmentLengthMm, 0);

  // Clamped to 0.5: the rectangle's outline moves out by 0.25; "nearest" changes nothing.
  GenerateRequest kerf = Request("line-stroke", kRect);
  kerf.lineStroke = LineStrokeSettings{0.05, 0.01, 0.8, "nearest", "", false};
  ExpectBounds(SegmentBounds(Generated(kerf).operations[0]), 1.75, 1.75, 12.25, 12.25);

  GenerateRequest general = Request("line-stroke", kRect);
  // Feed 0 becomes the default 5000, passes -2 becomes 1, and power 150 is capped at 100.
  general.general.feedRateMmMin = 0;
  general.general.passes = -2;
  general.general.powerPercent = 150;
  const Operation op = Generated(general).operations[0];
  EXPECT_EQ(op.feedRateMmMin, 5000);
  EXPECT_EQ(op.passes, 1);
  EXPECT_EQ(op.powerPercent, 100);
  // Unlike a feed of 0, a general power of 0 is kept as asked and not replaced by a default.
  general.general.powerPercent = 0;
  EXPECT_EQ(Generated(general).operations[0].powerPercent, 0);
}

// The dash value is trimmed and compared without case, so " NONE " means no dashes. Any other
// pattern here is ignored with a warning, and the shape is cut as a solid line.
TEST(VectorLineStroke, DashWarningPerElement) {
  struct Case {
    const char* dash;
    bool warned;
  } cases[] = {{"none", false}, {" NONE ", false}, {"4 2", true}, {"4,2", true}};
  for (const Case& c : cases) {
    const std::string body = std::string("<rect width=\"5\" height=\"5\" stroke=\"red\" stroke-dasharray=\"") + c.dash +
                             "\"/><rect x=\"10\" width=\"5\" height=\"5\" stroke=\"red\" stroke-dasharray=\"" + c.dash +
                             "\"/>";
    const GenerateResult r = Generated(Request("line-stroke", body));
    // Two dashed rectangles give two warnings: the code is not collapsed to one per drawing.
    const std::vector<std::string> twice{"line-stroke-dasharray-ignored", "line-stroke-dasharray-ignored"};
    EXPECT_EQ(Codes(r), c.warned ? twice : std::vector<std::string>{}) << c.dash;
    EXPECT_EQ(r.operations.size(), 2u);
  }
}

// Merging moves the end of a piece and leaves no gap. With a minimum of 0.5, the points 0, 0.2 and
// 5 give a single segment from 0 to 5, and a tail from 5 to 5.2 stretches the last segment to 5.2.
TEST(VectorLineStroke, ShortPiecesAreMergedNotDropped) {
  using Segs = std::vector<OperationSegment>;
  // Builds the full expected segment, so the comparison also covers kind, the empty role and the
  // line shape, not just the end points.
  auto line = [](Point a, Point b) { return OperationSegment{"engrave", "", "line", a, b, 0, 0}; };
  struct Case {
    const char* name;
    std::vector<Point> points;
    bool closed;
    // At 0 a piece of 0.2 is kept, yet points 0.0000001 apart still count as one. A path that is
    // shorter than the minimum as a whole is kept as one segment.
    double minimum;
    // A closed list gets a final segment back to its start, except with two points, where that
    // would burn the same line again: (0,0) and (5,0) give one segment.
    Segs expected;
  } cases[] = {
      {"short first piece joins the next", {{0, 0}, {0.2, 0}, {5, 0}}, false, 0.5, {line({0, 0}, {5, 0})}},
      {"short tail joins the last", {{0, 0}, {5, 0}, {5.2, 0}}, false, 0.5, {line({0, 0}, {5.2, 0})}},
      {"minimum 0 keeps everything", {{0, 0}, {0.2, 0}, {5, 0}}, false, 0, {line({0, 0}, {0.2, 0}), line({0.2, 0}, {5, 0})}},
      {"coincident points", {{0, 0}, {0, 0.0000001}, {5, 0}}, false, 0, {line({0, 0}, {5, 0})}},
      {"closed square", {{0, 0}, {5, 0}, {5, 5}, {0, 5}}, true, 0.01,
       {line({0, 0}, {5, 0}), line({5, 0}, {5, 5}), line({5, 5}, {0, 5}), line({0, 5}, {0, 0})}},
      {"closed, two points", {{0, 0}, {5, 0}}, true, 0.01, {line({0, 0}, {5, 0})}},
      {"path shorter than the minimum", {{0, 0}, {0.1, 0}}, false, 0.5, {line({0, 0}, {0.1, 0})}},
      {"one point", {{0, 0}}, false, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(buildLineStrokeSegments(c.points, c.closed, c.minimum), c.expected) << c.name;

  // A small circle flattened into chords shorter than the minimum still burns all the way round.
  GenerateRequest req = Request("line-stroke", "<circle cx=\"5\" cy=\"5\" r=\"0.3\"/>");
  // On a radius of 0.3, a chord straying 0.0005 from the curve is about 0.035 long, far below the
  // 0.2 minimum. Roughly six have to be merged for each segment; dropping short ones would leave
  // nothing.
  req.lineStroke = LineStrokeSettings{0.0005, 0.2, 0, "", "", false};
  const GenerateResult r = Generated(req);
  ASSERT_EQ(r.operations.size(), 1u);
  const Segs& s = r.operations[0].segments;
  // Fewer than three segments could not enclose an area, so the checks below would have no ring to
  // look at.
  ASSERT_GE(s.size(), 3u);
  // Exact equality is meant: each piece has to start on the very point where the one before it
  // ended, and the last has to meet the first, or the ring has a gap.
  for (std::size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i].start, s[i - 1].end);
  EXPECT_EQ(s.back().end, s.front().start);
  const Bounds b = SegmentBounds(r.operations[0]);
  // A merged chord of 0.2 on a radius of 0.3 dips inside the arc by about 0.2 * 0.2 / (8 * 0.3),
  // or 0.017, which the tolerance of 0.02 allows for.
  for (const auto& [got, want] : {std::pair{b.minX, 4.7}, {b.minY, 4.7}, {b.maxX, 5.3}, {b.maxY, 5.3}}) {
    EXPECT_NEAR(got, want, 0.02);  // chords merged up to the minimum length cut the curve a little
  }
}

// Offsetting moves an outer contour out and a hole inward by half the kerf. What closes up on the
// way is left out, and the rest still has to land on the shifted line.
TEST(VectorLineStroke, KerfLeavesOutWhatItClosesAndMovesTheRest) {
  // The slot is 0.3 wide: a 0.5 kerf leaves nothing of it to cut, which the warning names; the
  // plate around it is still moved out.
  GenerateRequest req =
      Request("line-stroke", "<path id=\"plate\" fill-rule=\"evenodd\" d=\"M0 0 H20 V20 H0 Z M5 5 H5.3 V15 H5 Z\"/>");
  // Half of 0.5 comes off each side of the slot: 0.3 - 0.5 is below zero, so no contour is left.
  // The plate grows from 0..20 to -0.25..20.25.
  req.lineStroke = LineStrokeSettings{0.05, 0.01, 0.5, "", "", false};
  const GenerateResult r = Generated(req);
  EXPECT_EQ(Ids(r), (std::vector<std::string>{"line-stroke-1-1:outline"}));
  ExpectBounds(SegmentBounds(r.operations[0]), -0.25, -0.25, 20.25, 20.25);
  ASSERT_EQ(Codes(r), std::vector<std::string>{"line-stroke-kerf-contour-vanished"});
  // The warning carries the id from the drawing, while its message gives the contour number and
  // the operation id that the contour would have had.
  EXPECT_EQ(r.warnings[0].elementId, "plate");
  EXPECT_EQ(r.warnings[0].message,
            "Line / Stroke left out closed contour 2 (line-stroke-1-2): it is narrower than the kerf and vanishes when "
            "offset by half of it, so it is not cut.");

  // A notch narrower than the kerf is closed; the rest of the contour is moved out, not left
  // on its drawn line.
  req.document = Analyzed("<path d=\"M0 0 H10 V10 H5.1 V7 H4.9 V10 H0 Z\"/>");
  // Only the document was replaced, so the 0.5 kerf still applies. The notch runs from x 4.9 to
  // 5.1, 0.2 wide, and closes when both walls move by 0.25.
  const GenerateResult notch = Generated(req);
  ASSERT_EQ(notch.operations.size(), 1u);
  ExpectBounds(SegmentBounds(notch.operations[0]), -0.25, -0.25, 10.25, 10.25);
  // The notch lies inside the square, so the bounds above cannot show it. A segment starting
  // strictly inside 0..10 in both directions, such as at the old notch floor (4.9, 7), would mean
  // it is still being cut.
  for (const OperationSegment& s : notch.operations[0].segments) {
    EXPECT_FALSE(s.start.y < 10 && s.start.y > 0 && s.start.x > 0 && s.start.x < 10) << s.start.x << "," << s.start.y;
  }
  // Closing a notch is not reported; the warning is for a contour that disappears as a whole.
  EXPECT_TRUE(notch.warnings.empty());

  // A waist narrower than the kerf, moved inward: both halves are cut, in one operation.
  compiledSubpath dumbbell;
  // Two squares of 4 by 4 joined by a waist 0.3 high, from y 1.85 to 2.15. Moving each edge in by
  // 0.2 needs 0.4, so the waist goes and the squares shrink to x 0.2..3.8 and 6.2..9.8.
  dumbbell.points = {{0, 0}, {4, 0}, {4, 1.85}, {6, 1.85}, {6, 0}, {10, 0}, {10, 4}, {6, 4}, {6, 2.15}, {4, 2.15}, {4, 4}, {0, 4}};
  dumbbell.closed = true;
  strokeOperationConfig inward;
  inward.idPrefix = "line-stroke";
  inward.kerfWidth = 0.4;
  // This is what turns the offset inward; the outer contours of the other cases move outward.
  inward.likelyHole = true;
  // The geometry comes from the subpath, not from the element passed with it, which is still the
  // notched square.
  const StrokeSubpathOperation halves = buildStrokeSubpathOperation(0, dumbbell, req.document.elements[0], inward);
  // Stops here if nothing was built, because the lines below dereference the operation.
  ASSERT_TRUE(halves.operation);
  int travels = 0;
  for (const OperationSegment& s : halves.operation->segments) travels += s.kind == kTravelWord ? 1 : 0;
  // One travel move joins the two separate halves. None would mean burning across the lost waist
  // or losing a half.
  EXPECT_EQ(travels, 1);
  ExpectBounds(SegmentBounds(*halves.operation), 0.2, 0.2, 9.8, 3.8);

  // A hole that fits is moved into itself.
  req.document = Analyzed("<path fill-rule=\"evenodd\" d=\"M0 0 H20 V20 H0 Z M5 5 H15 V15 H5 Z\"/>");
  const GenerateResult fits = Generated(req);
  // The hole is the second contour, so it is the second operation. It shrinks from 5..15 to
  // 5.25..14.75, which keeps the cut out of the surrounding material.
  ExpectBounds(SegmentBounds(fits.operations[1]), 5.25, 5.25, 14.75, 14.75);
  EXPECT_TRUE(fits.warnings.empty());

  // Two distinct points closed: no contour to offset, but the line is kept.
  compiledSubpath two;
  two.points = {{0, 0}, {5, 0}};
  two.closed = true;
  strokeOperationConfig config;
  config.idPrefix = "line-stroke";
  config.kerfWidth = 0.5;
  const StrokeSubpathOperation built = buildStrokeSubpathOperation(0, two, req.document.elements[0], config);
  // The flag says that the kerf was asked for but could not be applied. The operation is built all
  // the same, on the drawn line.
  EXPECT_TRUE(built.kerfSkipped);
  ASSERT_TRUE(built.operation);
  EXPECT_EQ(built.operation->segments.size(), 1u);
  // With no kerf requested nothing was skipped, so the same two points must leave the flag unset.
  config.kerfWidth = 0;
  EXPECT_FALSE(buildStrokeSubpathOperation(0, two, req.document.elements[0], config).kerfSkipped);
}

// Closed contours are hatched first and then outlined; open stroked subpaths follow. The circle
// with a stroke and no fill is hatched too, so in this mode a stroke alone is enough to fill a
// closed shape.
TEST(VectorFillOutline, OperationsInOrder) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> ops;
    // An open subpath beside a closed one cannot bound a hatch, so it draws a warning and is still
    // burned as a stroke.
    std::vector<std::string> codes;
  } cases[] = {
      {"filled rectangle", kRect, {"fill-1:fill", "fill-outline-edge-1-1:outline"}, {}},
      {"stroked circle without fill", "<circle cx=\"10\" cy=\"10\" r=\"5\" fill=\"none\" stroke=\"red\"/>",
       {"fill-1:fill", "fill-outline-edge-1-1:outline"}, {}},
      {"open stroked polyline", kOpenStroked, {"fill-outline-stroke-1-1:stroke"}, {}},
      {"closed and open subpaths", "<path d=\"M0 0 H10 V10 H0 Z M20 20 L30 20\" stroke=\"red\"/>",
       {"fill-1:fill", "fill-outline-edge-1-1:outline", "fill-outline-stroke-1-2:stroke"},
       {"fill-outline-open-subpaths-ignored-for-fill"}},
      {"dashed stroke", "<polyline points=\"0,0 10,0\" fill=\"none\" stroke=\"red\" stroke-dasharray=\"1\"/>",
       {"fill-outline-stroke-1-1:stroke"}, {"fill-outline-dasharray-ignored"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GenerateResult r = Generated(Request("fill-outline", c.body));
    EXPECT_EQ(Ids(r), c.ops);
    EXPECT_EQ(Codes(r), c.codes);
    for (const Operation& op : r.operations) {
      for (const OperationSegment& s : op.segments) {
        // Roles are checked on burning segments; moves of other kinds are passed over.
        if (s.kind != "engrave") continue;
        EXPECT_EQ(s.role, op.kind == "fill" ? "hatch" : op.kind == "outline" ? "edge" : "");
      }
    }
  }
  // The outline runs along the drawn edge.
  ExpectBounds(SegmentBounds(Generated(Request("fill-outline", kRect)).operations[1]), 2, 2, 12, 12);
}

// An outline record that holds nothing but zeros is read as not given and gets the defaults,
// outline on. It stays off if another value is filled in or the last flag marks the false as
// deliberate.
TEST(VectorFillOutline, OutlineRecord) {
  const OutlineSettings zeros{false, 0, 0, 0, 0, 0, 0, false};
  struct Case {
    const char* name;
    OutlineSettings outline;
    std::vector<std::string> ops;
    // Stays 0 in the cases where no outline is expected, and is not compared there.
    std::int64_t outlinePower;
  } cases[] = {
      {"disabled with values", OutlineSettings{false, 50, 1000, 1, 0, 0.05, 0.01}, {"fill-1:fill"}, 0},
      {"all zeros means defaults", zeros, {"fill-1:fill", "fill-outline-edge-1-1:outline"}, 100},
      {"explicitly disabled", OutlineSettings{false, 0, 0, 0, 0, 0, 0, true}, {"fill-1:fill"}, 0},
      {"power 0 in a real record", OutlineSettings{true, 0, 1000, 2, 0, 0, 0}, {"fill-1:fill", "fill-outline-edge-1-1:outline"},
       100},
      {"own power", OutlineSettings{true, 30, 1000, 2, 0, 0, 0}, {"fill-1:fill", "fill-outline-edge-1-1:outline"}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenerateRequest req = Request("fill-outline", kRect);
    // 60 differs from the outline's default of 100 and from its own 30, so the checks show that
    // the outline does not inherit the general power while the fill does.
    req.general.powerPercent = 60;
    req.fillOutline = FillOutlineSettings{FillSettings{}, c.outline};
    const GenerateResult r = Generated(req);
    EXPECT_EQ(Ids(r), c.ops);
    EXPECT_EQ(r.operations[0].powerPercent, 60);
    // Some cases switch the outline off and leave the fill as the one operation.
    if (r.operations.size() > 1) {
      EXPECT_EQ(r.operations[1].powerPercent, c.outlinePower);
    }
  }

  // From the page's JSON: {enabled: false} alone turns the outline off, {} keeps the defaults.
  for (const auto& [text, enabled] : {std::pair{R"({"enabled": false})", false}, std::pair{"{}", true}}) {
    OutlineSettings decoded;
    // An all-zero record with enabled false reads as defaults, so the decoder has to leave a trace
    // of an explicit false for the outline to stay off.
    ASSERT_TRUE(DecodeJson(platform::Json::parse(text), decoded, "outline").ok());
    EXPECT_EQ(resolveOutlineSettings(decoded).settings.enabled, enabled) << text;
  }

  const ResolvedOutlineSettings clamped = resolveOutlineSettings(OutlineSettings{true, 0, 0, 0, 0.7, 0, 0});
  ASSERT_EQ(clamped.warnings.size(), 1u);
  EXPECT_EQ(clamped.warnings[0].code, "fill-outline-kerf-width-clamped");
  EXPECT_EQ(clamped.warnings[0].message,
            "Fill + Outline kerf width 0.700 mm exceeds the maximum (0.500 mm) and was clamped.");
  EXPECT_EQ(clamped.settings.feedRateMmMin, 5000);
  // Here a minimum length of 0 falls back to 0.01, whereas the line-stroke settings keep a 0 as
  // given.
  EXPECT_EQ(clamped.settings.minimumSegmentLengthMm, 0.01);
}

TEST(VectorFillOutline, KerfFollowsHolesAndLeavesOutWhatVanishes) {
  GenerateRequest req = Request("fill-outline", "<path fill-rule=\"evenodd\" d=\"M0 0 H20 V20 H0 Z M5 5 H15 V15 H5 Z\"/>");
  req.fillOutline = FillOutlineSettings{FillSettings{}, OutlineSettings{true, 100, 5000, 1, 0.2, 0.05, 0.01}};
  GenerateResult r = Generated(req);
  ASSERT_EQ(Ids(r), (std::vector<std::string>{"fill-1:fill", "fill-outline-edge-1-1:outline",
                                               "fill-outline-edge-1-2:outline"}));
  ExpectBounds(SegmentBounds(r.operations[1]), -0.1, -0.1, 20.1, 20.1);
  ExpectBounds(SegmentBounds(r.operations[2]), 5.1, 5.1, 14.9, 14.9);

  // A 0.15 mm slot with a 0.2 kerf: its outline is left out and named.
  req.document = Analyzed("<path fill-rule=\"evenodd\" d=\"M0 0 H20 V20 H0 Z M5 5 H5.15 V15 H5 Z\"/>");
  r = Generated(req);
  // The hatch and the outer edge remain; the lost slot takes only its own outline with it.
  ASSERT_EQ(Ids(r), (std::vector<std::string>{"fill-1:fill", "fill-outline-edge-1-1:outline"}));
  EXPECT_EQ(Codes(r), std::vector<std::string>{"fill-outline-boundary-kerf-contour-vanished"});

  // A path that cannot be rebuilt for the hatch still goes on to its stroke, which reports too.
  GenerateRequest broken = Request("fill-outline", kRect);
  Element& e = broken.document.elements[0];
  // The closing Q has no coordinates, so the path cannot be read back. It is written into a
  // document that has already been analyzed, so analyzeSVG does not see it.
  e.geometry.pathData = "M0 0 L10 0 L10 10 Z Q";
  e.stroke = Paint{true, "red", 1};
  e.strokeStyle.width = 1;
  const GenerateResult b = Generated(broken);
  // The same code comes twice, first from the hatch phase and then from the outline phase, as the
  // second message says. Neither yields a path, hence the final warning.
  EXPECT_EQ(Codes(b), (std::vector<std::string>{"fill-outline-path-rebuild-failed", "fill-outline-path-rebuild-failed",
                                                "fill-outline-no-toolpaths"}));
  EXPECT_EQ(b.warnings[1].message, "Fill + Outline could not rebuild this normalized path for outline generation.");
}

// Here the paint decides: a shape is hatched only if it is filled, and followed only if it is
// stroked. That differs from fill-outline, which also hatches a closed shape that has just a
// stroke.
TEST(VectorPreserveAppearance, PaintDecidesThePhases) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> ops;
    // The thick stroke warning goes by the width after transforms: 0.6 at scale 2 is 1.2 and
    // warns, while 1.5 at scale 0.5 is 0.75 and does not. A width of exactly 1 is still accepted.
    std::vector<std::string> codes;
  } cases[] = {
      {"filled and stroked", "<rect width=\"10\" height=\"10\" stroke=\"red\" stroke-width=\"0.5\"/>",
       {"fill-1:fill", "preserve-appearance-stroke-1-1:outline"}, {}},
      {"filled only", "<rect width=\"10\" height=\"10\"/>", {"fill-1:fill"}, {}},
      {"stroked only", "<rect width=\"10\" height=\"10\" fill=\"none\" stroke=\"red\"/>",
       {"preserve-appearance-stroke-1-1:outline"}, {}},
      {"open fill without stroke", "<polyline points=\"0,0 10,0 10,10\"/>", {},
       {"open-fill-not-modeled", "preserve-appearance-open-fill-unsupported", "preserve-appearance-no-toolpaths"}},
      {"open fill with stroke", "<polyline points=\"0,0 10,0 10,10\" stroke=\"red\"/>",
       {"preserve-appearance-stroke-1-1:stroke"}, {"preserve-appearance-open-fill-unsupported"}},
      {"stroke width 1", "<rect width=\"10\" height=\"10\" fill=\"none\" stroke=\"red\" stroke-width=\"1\"/>",
       {"preserve-appearance-stroke-1-1:outline"}, {}},
      {"stroke width 1.5", "<rect width=\"10\" height=\"10\" fill=\"none\" stroke=\"red\" stroke-width=\"1.5\"/>",
       {"preserve-appearance-stroke-1-1:outline"}, {"preserve-appearance-thick-stroke-centreline"}},
      {"thin stroke drawn twice as large",
       "<g transform=\"scale(2)\"><rect width=\"5\" height=\"5\" fill=\"none\" stroke=\"red\" stroke-width=\"0.6\"/></g>",
       {"preserve-appearance-stroke-1-1:outline"}, {"preserve-appearance-thick-stroke-centreline"}},
      {"thick stroke drawn at half size",
       "<g transform=\"scale(0.5)\"><rect width=\"20\" height=\"20\" fill=\"none\" stroke=\"red\" stroke-width=\"1.5\"/></g>",
       {"preserve-appearance-stroke-1-1:outline"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenerateRequest req = Request("preserve-appearance", c.body);
    req.general.powerPercent = 70;
    const GenerateResult r = Generated(req);
    EXPECT_EQ(Ids(r), c.ops);
    EXPECT_EQ(Codes(r), c.codes);
    // Both phases take the general power, unlike the outline of fill-outline, which has a power of
    // its own.
    for (const Operation& op : r.operations) EXPECT_EQ(op.powerPercent, 70);
  }
}

TEST(VectorPreserveAppearance, Settings) {
  GenerateRequest req = Request("preserve-appearance", "<rect width=\"10\" height=\"10\" fill=\"none\" stroke=\"red\"/>");
  // The stroke part is a line-stroke record and resolves by the same rules, so its kerf of 0.6 is
  // cut to 0.5 and the warning keeps its line-stroke code.
  PreserveAppearanceSettings kerf{FillSettings{}, LineStrokeSettings{0.05, 0.01, 0.6, "", "", false}, true};
  req.preserveAppearance = kerf;
  GenerateResult r = Generated(req);
  EXPECT_EQ(Codes(r), std::vector<std::string>{"line-stroke-kerf-width-clamped"});
  ExpectBounds(SegmentBounds(r.operations[0]), -0.25, -0.25, 10.25, 10.25);

  // No fill or stroke is sent. The missing fill then draws a warning about holes, although the
  // FillSettings{} used above drew none, so a part left out of the JSON is not the same as a
  // default-built one.
  platform::Json sent = platform::Json::parse(R"({"preserveVisualPaint": false})");
  PreserveAppearanceSettings decoded;
  ASSERT_TRUE(DecodeJson(sent, decoded, "preserveAppearance").ok());
  const ResolvedPreserveAppearanceSettings resolved = resolvePreserveAppearanceSettings(decoded);
  std::vector<std::string> codes;
  for (const Warning& w : resolved.warnings) codes.push_back(w.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"fill-preserve-holes-required", "preserve-appearance-visual-paint-required"}));
  EXPECT_EQ(resolved.stroke.curveToleranceMm, 0.05);
  // The missing stroke resolves its curve tolerance to 0.05, but its minimum length stays 0 and so
  // keeps short pieces.
  EXPECT_EQ(resolved.stroke.minimumSegmentLengthMm, 0);
  EXPECT_EQ(resolved.stroke.kerfWidthMm, 0);
  // Leaving out the whole record is different again: it takes the defaults and warns about
  // nothing.
  EXPECT_TRUE(resolvePreserveAppearanceSettings(std::nullopt).warnings.empty());
}

TEST(VectorModes, ElementTooLargeToFillIsSkippedByName) {
  // A 10 mm square beside a 200 m tall bar: the bar needs two million hatch rows. It alone is
  // skipped, named in the warning, and the square is still generated.
  platform::Result<Document> doc = analyzeSVG(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200000mm\" height=\"200000mm\" "
      "viewBox=\"0 0 200000 200000\"><rect id=\"square\" width=\"10\" height=\"10\"/>"
      "<rect id=\"bar\" x=\"20\" width=\"1\" height=\"200000\"/></svg>");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  struct Case {
    const char* mode;
    const char* code;
  };
  const Case cases[] = {
      {"fill", "fill-element-too-large"},
      {"fill-outline", "fill-outline-element-too-large"},
      {"preserve-appearance", "preserve-appearance-element-too-large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    GenerateRequest req;
    req.document = *doc;
    req.mode = c.mode;
    req.general.previewQuality = "low";
    const std::vector<GenerateRequest> one{req};
    // The single and the batch entry points are held to the same result, so the size limit cannot
    // apply in one and be missed in the other.
    for (const platform::Result<GenerateResult>& out : {Service().Generate(req), generateBatch(one)}) {
      ASSERT_TRUE(out.ok()) << out.error().message();
      // Without this, a run that produced nothing would pass the size checks below, because their
      // loop would not execute.
      ASSERT_FALSE(out->operations.empty());
      for (const Operation& op : out->operations) {
        // An operation holding the bar would be 200000 tall, and one spanning both shapes would be
        // at least 21 wide, so staying within 10 by 10 shows that the bar was left out.
        const Bounds b = SegmentBounds(op);
        EXPECT_LE(b.maxX - b.minX, 10 + 1e-9) << op.id;
        EXPECT_LE(b.maxY - b.minY, 10 + 1e-9) << op.id;
      }
      int named = 0;
      for (const Warning& w : out->warnings) {
        if (w.code != c.code) continue;
        ++named;
        EXPECT_EQ(w.elementId, "bar");
        EXPECT_NE(w.message.find("more than 1000000 hatch rows"), std::string::npos) << w.message;
      }
      // Exactly one warning for the bar, even in modes that handle an element in more than one
      // phase.
      EXPECT_EQ(named, 1);
    }
  }
}

// The drawing holds a ring with a hole, a stroked circle and an open polyline, so hatches,
// outlines and open strokes all come up across the modes.
TEST(VectorModes, ProgramsBurnExactlyTheOperations) {
  // One drawing in every mode and dialect: every laser-on move of the program is one of the
  // operations' engrave segments, and rs274 reads the program without complaint.
  const std::string body =
      "<path fill-rule=\"evenodd\" d=\"M2 2 H22 V22 H2 Z M7 7 H17 V17 H7 Z\" stroke=\"black\" stroke-width=\"0.3\"/>"
      "<circle cx=\"30\" cy=\"30\" r=\"4\" fill=\"none\" stroke=\"black\"/>"
      "<polyline points=\"26,2 36,2 36,12\" fill=\"none\" stroke=\"black\"/>";
  for (const char* mode : {"line-stroke", "fill", "fill-outline", "preserve-appearance"}) {
    for (const char* dialect : {"grbl", "smoothie", "marlin", "generic"}) {
      SCOPED_TRACE(std::string(mode) + " " + dialect);
      GenerateRequest req = Request(mode, body);
      req.controllerDialect = dialect;
      // Settings for all four modes are filled in whichever one runs, with the same fill and a
      // kerf of 0.2 throughout, which keeps the combinations comparable.
      req.lineStroke = LineStrokeSettings{0.05, 0.01, 0.2, "", "", false};
      req.fill = FillSettings{};
      req.fill->fillSpacingMm = 0.5;
      FillSettings fill = *req.fill;
      req.fillOutline = FillOutlineSettings{fill, OutlineSettings{true, 80, 3000, 1, 0.2, 0.05, 0.01}};
      req.preserveAppearance = PreserveAppearanceSettings{fill, *req.lineStroke, true};
      const GenerateResult r = Generated(req);
      ASSERT_FALSE(r.operations.empty());
      // The operations are flattened with normalized general settings, not the raw request, to get
      // the list of segments that the program text is compared with.
      const platform::Result<std::vector<gv2::Segment>> flat =
          FlattenOperationSegments(r.operations, normalizeGeneralSettings(req.general));
      ASSERT_TRUE(flat.ok());
      // Each mismatch comes back as a line of text and is reported on its own, so one run shows
      // them all together with the mode and dialect.
      for (const std::string& f :
           gv2::testutil::CheckBurnsMatchSegments(r.gcode->combined, *flat, gv2::policyForDialect(dialect))) {
        ADD_FAILURE() << f;
      }
      // This step depends on the rs274 interpreter being present and is left out for marlin. The
      // burn comparison above runs for every dialect regardless.
      if (gv2::testutil::HaveRs274() && std::string(dialect) != "marlin") {
        EXPECT_EQ(gv2::testutil::RunRs274(r.gcode->combined, std::string("vmodes-") + mode + "-" + dialect).messages, "");
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::vector::v2
