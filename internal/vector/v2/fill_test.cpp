/*
 * Checks the hatch fill from single scan lines up to a whole document. Small helpers build
 * squares, settings and contours, and the tests feed them through row building, crossing
 * normalisation, boundary selection, settings resolution and operation building. Most expected
 * numbers follow from a 10 mm square hatched at 1 mm, whose rows lie at 0.5, 1.5 and so on up to
 * 9.5. The last test starts from SVG text, so it also covers which elements are hatched and which
 * only leave a warning.
 */
#include "internal/vector/v2/fill.h"

#include <cmath>

#include <gtest/gtest.h>

#include "internal/vector/v2/analyze.h"

namespace quorvel::vector::v2 {
namespace {

// With `ccw` false the same corners run the other way round, which flips the winding and makes an
// inner square a hole under the nonzero rule.
std::vector<Point> Square(double x, double y, double size, bool ccw = true) {
  std::vector<Point> p{{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
  if (!ccw) std::reverse(p.begin(), p.end());
  return p;
}

FillSettings Settings(double spacing, double angle = 0, double tol = 0.01) {
  FillSettings s;
  s.fillSpacingMm = spacing;
  s.fillAngleDegrees = angle;
  s.edgeClippingToleranceMm = tol;
  return s;
}

// Uses EXPECT because ASSERT macros need a function that returns void; after a failure the caller
// gets an empty list.
std::vector<fillRow> Rows(const std::vector<std::vector<Point>>& polys, const char* rule, const FillSettings& s) {
  platform::Result<std::vector<fillRow>> rows = buildFillRows(polys, rule, s);
  EXPECT_TRUE(rows.ok());
  return rows.ok() ? *rows : std::vector<fillRow>{};
}

// Every contour starts as not a hole, so tests that care about holes must run the classification
// themselves.
std::vector<fillContour> Contours(const std::vector<std::vector<Point>>& polys) {
  std::vector<fillContour> out;
  for (std::size_t i = 0; i < polys.size(); ++i) out.push_back(fillContour{static_cast<std::int64_t>(i), polys[i], contourBounds(polys[i]), false});
  return out;
}

// The row at 5.5 crosses an inner square from 3 to 7. With opposite directions the winding there
// is 1 - 1 = 0, leaving spans 0 to 3 and 7 to 10; with equal directions it is 2, so nonzero keeps
// one span while evenodd still leaves the gap.
TEST(VectorFill, RowsOfTheTenMillimetreSquare) {
  const auto outer = Square(0, 0, 10);
  struct Case {
    const char* name;
    std::vector<std::vector<Point>> polys;
    const char* rule;
    FillSettings settings;
    std::size_t rows;
    std::size_t spansOnMiddleRow;  // row through y = 5.5
  } cases[] = {
      {"nonzero", {outer}, "nonzero", Settings(1), 10, 1},
      {"evenodd", {outer}, "evenodd", Settings(1), 10, 1},
      {"opposite hole nonzero", {outer, Square(3, 3, 4, false)}, "nonzero", Settings(1), 10, 2},
      {"same-direction inner nonzero", {outer, Square(3, 3, 4)}, "nonzero", Settings(1), 10, 1},
      {"same-direction inner evenodd", {outer, Square(3, 3, 4)}, "evenodd", Settings(1), 10, 2},
      {"opposite inner evenodd", {outer, Square(3, 3, 4, false)}, "evenodd", Settings(1), 10, 2},
      {"side by side", {outer, Square(20, 0, 10)}, "nonzero", Settings(1), 10, 2},
      {"spacing 0 is 0.001", {outer}, "nonzero", Settings(0), 9990, 1},
      {"tolerance wider than the shape", {outer}, "nonzero", Settings(1, 0, 20), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<fillRow> rows = Rows(c.polys, c.rule, c.settings);
    // 9990 marks the finest spacing rather than an exact count: 10 mm at 0.001 mm is about 10000
    // rows, and anything within 20 of that passes.
    if (c.rows != 9990) {
      ASSERT_EQ(rows.size(), c.rows);
    } else {
      EXPECT_NEAR(static_cast<double>(rows.size()), 10000, 20);
    }
    if (c.rows == 10) {
      for (std::size_t r = 0; r < 10; ++r) {
        EXPECT_EQ(rows[r].Spans.front().Start, (Point{0, 0.5 + static_cast<double>(r)}));
      }
      EXPECT_EQ(rows[5].Spans.size(), c.spansOnMiddleRow);
      // Row 0 lies below the inner squares, so its last span ends at 10; only the side-by-side
      // case, known by its second square starting at x = 20, reaches 30.
      EXPECT_EQ(rows[0].Spans.back().End.x, c.spansOnMiddleRow == 2 && c.polys.size() == 2 && c.polys[1][0].x == 20 ? 30 : 10);
    }
  }
}

// Covers the hatch direction, the counting of crossings at vertices, the merging of close
// crossings and the row limit.
TEST(VectorFill, AnglesAndScanLineCrossings) {
  const auto square = Square(0, 0, 10);
  const std::vector<fillRow> d45 = Rows({square}, "nonzero", Settings(1, 45));
  ASSERT_FALSE(d45.empty());
  const fillSpan& s = d45[3].Spans[0];
  const double len = std::hypot(s.End.x - s.Start.x, s.End.y - s.Start.y);
  EXPECT_NEAR((s.End.x - s.Start.x) / len, std::sqrt(0.5), 1e-9);
  EXPECT_NEAR((s.End.y - s.Start.y) / len, std::sqrt(0.5), 1e-9);
  // Neighbouring rows are one spacing apart across the hatch direction.
  const Point a = d45[3].Spans[0].Start, b = d45[4].Spans[0].Start;
  // Projects the step between two row starts onto the normal of the 45 degree direction, since the
  // starts also shift along the hatch.
  EXPECT_NEAR(std::fabs(-(b.x - a.x) * std::sqrt(0.5) + (b.y - a.y) * std::sqrt(0.5)), 1, 1e-9);

  const std::vector<fillRow> d90 = Rows({square}, "nonzero", Settings(1, 90));
  ASSERT_EQ(d90.size(), 10u);
  // At 90 degrees the rows run toward higher y and are numbered from the right, so the first lies
  // half a spacing inside x = 10.
  EXPECT_NEAR(d90[0].Spans[0].Start.x, 9.5, 1e-9);
  EXPECT_LT(d90[0].Spans[0].Start.y, d90[0].Spans[0].End.y);

  // A vertex passed through upward counts once; a lowest vertex twice; a highest not at all.
  const std::vector<Point> zig{{0, 0}, {5, 5}, {0, 10}, {-5, 5}};
  // Each edge counts at its lower end and not at its upper one, so a vertex where two edges meet
  // in passing is neither missed nor doubled.
  EXPECT_EQ(contourIntersectionsForScanline(zig, 5).size(), 2u);  // through both side vertices
  EXPECT_EQ(contourIntersectionsForScanline(zig, 0).size(), 2u);
  EXPECT_EQ(contourIntersectionsForScanline(zig, 10).size(), 0u);

  const std::vector<fillIntersection> close{{1.0, 1}, {1.005, -1}};
  // The crossings are 0.005 apart, within the tolerance of 0.01, so they merge: +1 and -1 cancel
  // under nonzero, and a pair leaves the parity unchanged under evenodd.
  EXPECT_TRUE(normalizeFillIntersections(close, "evenodd", 0.01).empty());
  EXPECT_TRUE(normalizeFillIntersections(close, "nonzero", 0.01).empty());
  const std::vector<fillIntersection> same{{1.0, 1}, {1.005, 1}};
  const auto merged = normalizeFillIntersections(same, "nonzero", 0.01);
  ASSERT_EQ(merged.size(), 1u);
  // Equal directions add up to 2, and the merged crossing sits at the mean of 1.0 and 1.005.
  EXPECT_EQ(merged[0].WindingDelta, 2);
  EXPECT_DOUBLE_EQ(merged[0].X, 1.0025);

  // Far too many rows are refused with the limit named.
  platform::Result<std::vector<fillRow>> huge = buildFillRows({Square(0, 0, 4000)}, "nonzero", Settings(0.001));
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.error().message().find("1000000 hatch rows"), std::string::npos);
}

// A contour bounds the region only if filling changes across it. The inner square of equal
// direction goes from winding 1 to 2, which is filled on both sides under nonzero but an edge, and
// a hole, under evenodd.
TEST(VectorFill, BoundaryContoursAndHoles) {
  const auto outer = Square(0, 0, 10);
  struct Case {
    const char* name;
    std::vector<std::vector<Point>> polys;
    const char* rule;
    std::size_t boundaries;
    std::vector<bool> holes;
  } cases[] = {
      {"single", {outer}, "nonzero", 1, {false}},
      {"opposite nonzero", {outer, Square(3, 3, 4, false)}, "nonzero", 2, {false, true}},
      {"same nonzero", {outer, Square(3, 3, 4)}, "nonzero", 1, {false, false}},
      {"same evenodd", {outer, Square(3, 3, 4)}, "evenodd", 2, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<fillContour> contours = classifyLikelyHoleContours(Contours(c.polys), c.rule);
    EXPECT_EQ(selectFillBoundaryContours(contours, c.rule, 0.01).size(), c.boundaries);
    for (std::size_t i = 0; i < c.holes.size(); ++i) EXPECT_EQ(contours[i].LikelyHole, c.holes[i]);
  }
}

// Angles repeat every 180 degrees because a hatch line has no direction: -30 becomes 150 and 190
// becomes 10. A value within a hair of 180 snaps to 0.
TEST(VectorFill, SettingsAndAngles) {
  struct Angle {
    double in, out;
  } angles[] = {{-30, 150}, {180, 0}, {540, 0}, {190, 10}, {179.9999999, 0}, {0, 0}};
  for (const Angle& a : angles) EXPECT_NEAR(normalizeFillAngleDegrees(a.in), a.out, 1e-9) << a.in;

  const ResolvedFillSettings none = resolveFillSettings(std::nullopt);
  EXPECT_EQ(none.settings.fillSpacingMm, 0.1);
  EXPECT_TRUE(none.settings.bidirectional);
  EXPECT_TRUE(none.warnings.empty());

  platform::Result<platform::Json> json = platform::ParseJson(R"({"fillSpacingMm": 0.5})");
  FillSettings sent;
  ASSERT_TRUE(DecodeJson(*json, sent, "fill").ok());
  // A record that was sent is not topped up with the defaults: bidirectional, true without a
  // record, is false here, and the absent preserveHoles brings its warning.
  const ResolvedFillSettings only = resolveFillSettings(sent);
  EXPECT_EQ(only.settings.fillSpacingMm, 0.5);
  EXPECT_FALSE(only.settings.bidirectional);
  ASSERT_EQ(only.warnings.size(), 1u);
  EXPECT_EQ(only.warnings[0].code, "fill-preserve-holes-required");

  FillSettings all = DefaultFillSettings;
  all.crossHatch = true;
  all.secondAngleDegrees = std::nan("");
  all.overscanMm = 1;
  all.preserveHoles = false;
  all.mergeOverlappingFills = true;
  all.fillRule = "evenodd";
  all.minimumAreaMm2 = 2;
  std::vector<std::string> codes;
  for (const Warning& w : resolveFillSettings(all).warnings) codes.push_back(w.code);
  // The comparison covers the order of the warnings as well as their codes.
  EXPECT_EQ(codes, (std::vector<std::string>{"fill-crosshatch-unsupported", "fill-second-angle-unsupported",
                                              "fill-overscan-unsupported", "fill-preserve-holes-required",
                                              "fill-merge-overlaps-unsupported", "fill-rule-override-unsupported",
                                              "fill-minimum-area-unsupported"}));
  FillSettings right = DefaultFillSettings;
  // A second angle of 0 counts as unset, whereas the NaN above is reported.
  right.secondAngleDegrees = 0;
  EXPECT_TRUE(resolveFillSettings(right).warnings.empty());
}

// Ten rows give ten engraved lines with nine travels between them, hence 19 segments. Power is
// held to 0 to 100 and passes to at least 1.
TEST(VectorFill, SegmentsOfOneOperation) {
  const std::vector<fillRow> rows = Rows({Square(0, 0, 10)}, "nonzero", Settings(1));
  Element e;
  e.sourceIndex = 1;
  GeneralLaserSettings general;
  general.powerPercent = 150;
  general.passes = 0;
  Operation op;
  FillSettings s = Settings(1);
  ASSERT_TRUE(buildFillOperation(rows, s, e, general, op));
  EXPECT_EQ(op.id, "fill-1");
  EXPECT_EQ(op.powerPercent, 100);
  EXPECT_EQ(op.passes, 1);
  ASSERT_EQ(op.segments.size(), 19u);
  EXPECT_EQ(op.segments[0], (OperationSegment{"engrave", "hatch", "line", {0, 0.5}, {10, 0.5}}));
  EXPECT_EQ(op.segments[1], (OperationSegment{"travel", "", "line", {10, 0.5}, {10, 1.5}}));
  // In both directions every second row is reversed, so the travel is a 1 mm step up at x = 10;
  // one way, further down, it runs back to x = 0.
  EXPECT_EQ(op.segments[2], (OperationSegment{"engrave", "hatch", "line", {10, 1.5}, {0, 1.5}}));

  s.bidirectional = false;
  general.powerPercent = -5;
  ASSERT_TRUE(buildFillOperation(rows, s, e, general, op));
  EXPECT_EQ(op.powerPercent, 0);
  EXPECT_EQ(op.segments[1], (OperationSegment{"travel", "", "line", {10, 0.5}, {0, 1.5}}));
  EXPECT_EQ(op.segments[2].end, (Point{10, 1.5}));
  EXPECT_FALSE(buildFillOperation({}, s, e, general, op));
}

// The stroked rect is hatched although its fill is none; the hidden rect and the open polyline
// give neither an operation nor a warning.
TEST(VectorFill, ElementsOfADocument) {
  platform::Result<Document> doc = analyzeSVG(
      "<svg><rect width=\"10\" height=\"10\" fill=\"none\" stroke=\"black\"/>"
      "<path id=\"mixed\" d=\"M0 0 H10 V10 Z M20 0 L30 5\"/><rect width=\"5\" height=\"5\" visibility=\"hidden\"/>"
      "<polyline points=\"0 0 5 5 9 0\" stroke=\"red\"/></svg>");
  ASSERT_TRUE(doc.ok());
  GenerateRequest request;
  request.document = *doc;
  // Copying a good element keeps its other geometry fields valid, so it still qualifies for the
  // fill and fails only when its path is rebuilt.
  request.document.elements.push_back(doc->elements[0]);
  request.document.elements.back().geometry.pathData = "M0 0 L";  // the page sent broken data
  request.document.elements.back().sourceIndex = 5;
  platform::Result<FillOperations> ops = buildFillOperations(DefaultFillSettings, request, GeneralLaserSettings{});
  ASSERT_TRUE(ops.ok());
  ASSERT_EQ(ops->operations.size(), 2u);
  EXPECT_EQ(ops->operations[0].id, "fill-1");
  EXPECT_EQ(ops->operations[1].id, "fill-2");
  ASSERT_EQ(ops->warnings.size(), 2u);
  EXPECT_EQ(ops->warnings[0].code, "fill-open-subpaths-ignored");
  EXPECT_EQ(ops->warnings[0].elementId, "mixed");
  EXPECT_EQ(ops->warnings[1].code, "fill-path-rebuild-failed");
}

}  // namespace
}  // namespace quorvel::vector::v2
