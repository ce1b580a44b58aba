// The cutting order of the vector road's operations: nearest start from the head, except that a
// contour and the contours holding it keep their order in the drawing and a hatch goes before
// the outlines that follow it; what burns stays the same.
#include "internal/vector/v2/order.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/vector/v2/analyze.h"
#include "internal/vector/v2/service.h"

namespace quorvel::vector::v2 {
namespace {

OperationSegment Burn(Point a, Point b) { return OperationSegment{kEngraveWord, {}, kLineWord, a, b, 0, 0}; }

// A square ring from (x, y), counter-clockwise.
Operation Square(std::string id, double x, double y, double side) {
  Operation op;
  op.id = std::move(id);
  op.kind = "outline";
  const Point p[4] = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
  for (int i = 0; i < 4; ++i) op.segments.push_back(Burn(p[i], p[(i + 1) % 4]));
  return op;
}

Operation Stroke(std::string id, Point a, Point b) {
  Operation op;
  op.id = std::move(id);
  op.kind = "stroke";
  op.segments = {Burn(a, b)};
  return op;
}

// Two hatch rows of a box, the second run backwards, with the travel between them.
Operation Hatch(std::string id, double x, double y, double w) {
  Operation op;
  op.id = std::move(id);
  op.kind = "fill";
  op.segments = {Burn({x, y}, {x + w, y}), OperationSegment{kTravelWord, {}, kLineWord, {x + w, y}, {x + w, y + 1}, 0, 0},
                 Burn({x + w, y + 1}, {x, y + 1})};
  return op;
}

std::vector<std::string> Ids(const std::vector<Operation>& ops) {
  std::vector<std::string> out;
  for (const Operation& op : ops) out.push_back(op.id);
  return out;
}

// Laser-off distance from the origin through the operations as listed.
double Travel(const std::vector<Operation>& ops) {
  double d = 0;
  Point cur{0, 0};
  for (const Operation& op : ops) {
    for (const OperationSegment& s : op.segments) {
      d += std::hypot(s.start.x - cur.x, s.start.y - cur.y);
      if (s.kind == kTravelWord) d += std::hypot(s.end.x - s.start.x, s.end.y - s.start.y);
      cur = s.end;
    }
  }
  return d;
}

// Every burned piece, undirected and sorted: what the machine burns, whatever the order.
std::vector<std::tuple<double, double, double, double>> Burns(const std::vector<Operation>& ops) {
  std::vector<std::tuple<double, double, double, double>> out;
  for (const Operation& op : ops) {
    for (const OperationSegment& s : op.segments) {
      if (s.kind != kEngraveWord) continue;
      auto a = std::tuple(s.start.x, s.start.y), b = std::tuple(s.end.x, s.end.y);
      if (b < a) std::swap(a, b);
      out.emplace_back(std::get<0>(a), std::get<1>(a), std::get<0>(b), std::get<1>(b));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(OrderOperations, NearestStartWithinTheRulesOfNestingAndLeaders) {
  struct Case {
    const char* name;
    std::vector<Operation> ops;
    std::vector<std::uint32_t> leaders;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"apart: nearest first", {Square("a", 30, 0, 2), Square("b", 10, 0, 2), Square("c", 20, 0, 2)}, {},
       {"b", "c", "a"}},
      {"a hole listed first is cut first though its holder starts nearer",
       {Square("hole", 50, 50, 2), Square("outer", 0, 0, 100)}, {}, {"hole", "outer"}},
      {"a holder listed first is cut first; the shape outside goes between",
       {Square("outer", 0, 0, 100), Square("inner", 50, 50, 2), Square("outside", -5, -5, 1)}, {},
       {"outer", "outside", "inner"}},
      {"an open stroke inside a ring keeps its place after it",
       {Square("ring", 10, 10, 20), Stroke("line", {15, 15}, {16, 16}), Stroke("near", {1, 0}, {2, 0})}, {},
       {"near", "ring", "line"}},
      {"the hatch before the outline it leads", {Hatch("fill-1", 40, 40, 10), Square("edge", 0, 0, 3)},
       {kNoLeader, 0}, {"fill-1", "edge"}},
      {"no leader: the outline nearer first", {Hatch("fill-1", 40, 40, 10), Square("edge", 0, 0, 3)}, {},
       {"edge", "fill-1"}},
  };
  for (const Case& c : cases) {
    std::vector<Operation> ops = c.ops;
    orderOperations(ops, OrderRules{c.leaders});
    EXPECT_EQ(Ids(ops), c.expected) << c.name;
    EXPECT_EQ(Burns(ops), Burns(c.ops)) << c.name;
  }
}

TEST(OrderOperations, EntersRingsAtTheNearestVertexAndStrokesAtTheNearerEnd) {
  std::vector<Operation> ops = {Square("ring", 10, 10, 4), Stroke("line", {30, 0}, {20, 0}), Hatch("fill", 52, 0, 8),
                                Operation{"empty", "stroke", 0, 0, 1, false, {}}};
  const std::vector<Operation> before = ops;
  orderOperations(ops);
  ASSERT_EQ(Ids(ops), (std::vector<std::string>{"ring", "line", "fill", "empty"}));
  // The ring starts and ends at its corner nearest the origin, the same way round.
  EXPECT_EQ(ops[0].segments.front().start, (Point{10, 10}));
  EXPECT_EQ(ops[0].segments.front().end, (Point{14, 10}));
  EXPECT_EQ(ops[0].segments.back().end, (Point{10, 10}));
  // From there the stroke's end at x = 20 is nearer: it is drawn backwards.
  EXPECT_EQ(ops[1].segments.front().start, (Point{20, 0}));
  // A hatch is never turned round, though its last row ends nearer.
  EXPECT_EQ(ops[2].segments, before[2].segments);
  EXPECT_EQ(Burns(ops), Burns(before));

  // A ring turned to start elsewhere still closes where it started.
  std::vector<Operation> far = {Square("ring", 10, 10, 4)};
  far[0].segments.erase(far[0].segments.begin());  // no longer closed: starts where it starts
  const std::vector<Operation> open = far;
  orderOperations(far);
  EXPECT_EQ(far[0].segments, open[0].segments);
}

// Shuffled rows of shapes with a hole each, the hole listed first for every other shape:
// the order that keeps every hole with its holder travels about as far as one that does not.
TEST(OrderOperations, ShuffledDrawingTravelsAboutAsFarAsPlainNearestStart) {
  std::vector<Operation> ops;
  for (int row = 0; row < 30; ++row) {
    for (int col = 0; col < 30; ++col) {
      Operation outer = Square(fmt::format("o{}-{}", row, col), col * 5.0, row * 5.0, 4);
      Operation hole = Square(fmt::format("h{}-{}", row, col), col * 5.0 + 1, row * 5.0 + 1, 2);
      if ((row + col) % 2 == 0) std::swap(outer, hole);
      ops.push_back(std::move(outer));
      ops.push_back(std::move(hole));
    }
  }
  std::mt19937 rng(7);
  std::vector<std::size_t> pairs(ops.size() / 2);
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = i;
  std::shuffle(pairs.begin(), pairs.end(), rng);
  std::vector<Operation> shuffled;
  for (const std::size_t p : pairs) {
    shuffled.push_back(ops[2 * p]);
    shuffled.push_back(ops[2 * p + 1]);
  }
  std::vector<Operation> ruled = shuffled, plain = shuffled;
  orderOperations(ruled);
  orderOperations(plain, OrderRules{{}, false});
  EXPECT_LT(Travel(ruled), 1.5 * Travel(plain));
  EXPECT_LT(Travel(ruled), Travel(shuffled) / 10);
  // Every pair still goes in the drawing's order.
  std::vector<std::size_t> at(ruled.size());
  for (std::size_t i = 0; i < ruled.size(); ++i) {
    const auto it = std::find_if(shuffled.begin(), shuffled.end(), [&](const Operation& o) { return o.id == ruled[i].id; });
    at[static_cast<std::size_t>(it - shuffled.begin())] = i;
  }
  for (std::size_t p = 0; p < at.size(); p += 2) EXPECT_LT(at[p], at[p + 1]) << shuffled[p].id;
  EXPECT_EQ(Burns(ruled), Burns(shuffled));
}

// Through the service: the shape nearer the head goes first, each hatch before its outline.
TEST(OrderOperations, FillOutlineCutsEachHatchBeforeItsOutlineNearestShapeFirst) {
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\" viewBox=\"0 0 100 100\">"
      "<rect x=\"80\" y=\"80\" width=\"10\" height=\"10\" fill=\"#000\"/>"
      "<rect x=\"2\" y=\"2\" width=\"10\" height=\"10\" fill=\"#000\"/></svg>";
  platform::Result<Document> doc = analyzeSVG(svg);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  GenerateRequest r;
  r.document = *doc;
  r.mode = std::string(kModeFillOutline);
  r.general.previewQuality = "low";
  FillOutlineSettings settings;
  settings.fill.fillSpacingMm = 1;
  settings.outline.enabled = true;
  settings.outline.enabledSet = true;
  r.fillOutline = settings;
  platform::Result<GenerateResult> out = Service().Generate(r);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(Ids(out->operations),
            (std::vector<std::string>{"fill-2", "fill-outline-edge-2-1", "fill-1", "fill-outline-edge-1-1"}));
}

}  // namespace
}  // namespace quorvel::vector::v2
