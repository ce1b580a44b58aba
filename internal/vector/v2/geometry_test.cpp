#include "internal/vector/v2/geometry.h"

#include <gtest/gtest.h>

namespace quorvel::vector::v2 {
namespace {

svgNode Node(std::string name, std::vector<std::pair<std::string, std::string>> attrs) {
  svgNode n;
  n.Name = std::move(name);
  for (auto& [k, v] : attrs) n.Attrs.add(k, v);
  return n;
}

TEST(VectorGeometry, ShapePathTexts) {
  struct Case {
    const char* name;
    svgNode node;
    const char* want;
  } cases[] = {
      {"rect", Node("rect", {{"x", "10"}, {"y", "20"}, {"width", "30"}, {"height", "40"}}), "M10 20 H40 V60 H10 Z"},
      {"rect rx alone", Node("rect", {{"width", "30"}, {"height", "40"}, {"rx", "5"}}),
       "M5 0 H25 A5 5 0 0 1 30 5 V35 A5 5 0 0 1 25 40 H5 A5 5 0 0 1 0 35 V5 A5 5 0 0 1 5 0 Z"},
      {"rect radius limited", Node("rect", {{"width", "30"}, {"height", "40"}, {"rx", "50"}}),
       "M15 0 H15 A15 20 0 0 1 30 20 V20 A15 20 0 0 1 15 40 H15 A15 20 0 0 1 0 20 V20 A15 20 0 0 1 15 0 Z"},
      {"rect negative ry", Node("rect", {{"width", "3"}, {"height", "4"}, {"rx", "-1"}, {"ry", "-1"}}),
       "M0 0 H3 V4 H0 Z"},
      {"rect no width", Node("rect", {{"height", "4"}}), ""},
      {"rect in mm", Node("rect", {{"width", "1mm"}, {"height", "1e-5"}}), "M0 0 H3.779527559055118 V1e-05 H0 Z"},
      {"circle", Node("circle", {{"cx", "5"}, {"cy", "5"}, {"r", "2"}}), "M7 5 A2 2 0 1 0 3 5 A2 2 0 1 0 7 5 Z"},
      {"circle r 0", Node("circle", {{"r", "0"}}), ""},
      {"ellipse", Node("ellipse", {{"rx", "3"}, {"ry", "1"}}), "M3 0 A3 1 0 1 0 -3 0 A3 1 0 1 0 3 0 Z"},
      {"ellipse ry -1", Node("ellipse", {{"rx", "3"}, {"ry", "-1"}}), ""},
      {"line", Node("line", {{"x1", "0"}, {"y1", "0"}, {"x2", "2000000"}, {"y2", "0.5"}}), "M0 0 L2e+06 0.5"},
      {"line same ends", Node("line", {{"x1", "1"}, {"x2", "1"}}), ""},
      {"polygon", Node("polygon", {{"points", "0,0 10,0 10,10 x 5"}}), "M0 0 L10 0 L10 10 Z"},
      {"polyline odd token", Node("polyline", {{"points", "0 0 1 1 2"}}), "M0 0 L1 1"},
      {"polyline too short", Node("polyline", {{"points", "0 0 1"}}), ""},
      {"path trimmed", Node("path", {{"d", "  M0 0 L1 1 "}}), "M0 0 L1 1"},
      {"unknown", Node("g", {{"d", "M0 0"}}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonicalPathDataForNode(c.node).pathData, c.want) << c.name;
  }
  EXPECT_EQ(canonicalPathDataForNode(cases[15].node).sourcePathData, "M0 0 L1 1");
  EXPECT_EQ(canonicalPathDataForNode(cases[0].node).sourcePathData, "");
}

struct SubpathWant {
  bool closed;
  std::int64_t points;
  double area;
  const char* winding;
};

TEST(VectorGeometry, SubpathsOfPathData) {
  struct Case {
    const char* name;
    svgNode node;
    bool degenerate;
    std::vector<SubpathWant> subpaths;
  } cases[] = {
      {"ccw triangle", Node("polygon", {{"points", "0,0 10,0 10,10"}}), false, {{true, 3, 50, "ccw"}}},
      {"cw triangle", Node("polygon", {{"points", "10,10 10,0 0,0"}}), false, {{true, 3, -50, "cw"}}},
      {"closed by coincidence", Node("polyline", {{"points", "0,0 10,0 10,10 0,0"}}), false, {{true, 4, 50, "ccw"}}},
      {"drawing after close", Node("path", {{"d", "M0 0 L10 0 L10 10 Z L20 20"}}), false,
       {{true, 3, 50, "ccw"}, {false, 2, 0, "unknown"}}},
      {"no move-to", Node("path", {{"d", "L10 10"}}), true, {}},
      // Full precision: a thousandth of a unit is a real segment.
      {"tiny segment", Node("path", {{"d", "M0 0 L0.001 0"}}), false, {{false, 2, 0, "unknown"}}},
      {"zero area", Node("path", {{"d", "M0 0 L10 0 L20 0 Z"}}), true, {}},
      {"single point", Node("path", {{"d", "M5 5"}}), true, {}},
      {"invalid data", Node("path", {{"d", "M0 0 L"}}), true, {}},
      // The circle's arcs sweep clockwise once Y points up.
      {"circle", Node("circle", {{"r", "10"}}), false, {{true, -1, 0, "cw"}}},
  };
  for (const Case& c : cases) {
    const NormalizedGeometry g = normalizeGeometry(c.node, "nonzero", "svg[1]/x[1]", "e", Affine{});
    ASSERT_FALSE(g.error) << c.name;
    EXPECT_EQ(g.geometry.degenerate, c.degenerate) << c.name;
    ASSERT_EQ(g.geometry.subpaths.size(), c.subpaths.size()) << c.name;
    for (std::size_t i = 0; i < c.subpaths.size(); ++i) {
      const GeometrySubpath& s = g.geometry.subpaths[i];
      EXPECT_EQ(s.closed, c.subpaths[i].closed) << c.name;
      if (c.subpaths[i].points >= 0) { EXPECT_EQ(s.pointCount, c.subpaths[i].points) << c.name; }
      if (c.subpaths[i].area != 0 || !s.closed) { EXPECT_NEAR(s.signedArea, c.subpaths[i].area, 1e-9) << c.name; }
      EXPECT_EQ(s.winding, c.subpaths[i].winding) << c.name;
    }
  }
}

TEST(VectorGeometry, FlagsCountsAndWarnings) {
  const NormalizedGeometry mixed =
      normalizeGeometry(Node("path", {{"d", "M0 0 H10 V10 Z M20 0 L30 5"}}), "nonzero", "p", "id", Affine{});
  EXPECT_FALSE(mixed.geometry.closed);
  EXPECT_TRUE(mixed.geometry.supportsFill);
  EXPECT_TRUE(mixed.geometry.supportsStroke);
  EXPECT_EQ(mixed.geometry.closedSubpathCount, 1);
  EXPECT_EQ(mixed.geometry.openSubpathCount, 1);
  EXPECT_EQ(mixed.geometry.bounds, (Bounds{0, 0, 30, 10}));
  EXPECT_EQ(mixed.geometry.subpaths[1].index, 1);

  const NormalizedGeometry bad = normalizeGeometry(Node("path", {{"d", "M0 0 Q"}}), "nonzero", "p", "id", Affine{});
  ASSERT_EQ(bad.warnings.size(), 1u);
  EXPECT_EQ(bad.warnings[0].code, "invalid-path-data");
  EXPECT_EQ(bad.warnings[0].elementId, "id");
  EXPECT_EQ(bad.warnings[0].elementPath, "p");
  EXPECT_EQ(bad.geometry.bounds, Bounds{});

  // The transform applies to commands and points; curves are flattened within 0.25.
  const NormalizedGeometry moved = normalizeGeometry(Node("circle", {{"r", "10"}}), "nonzero", "p", "", Affine{2, 0, 0, 2, 100, 0});
  EXPECT_NEAR(moved.geometry.bounds.minX, 80, 0.3);
  EXPECT_NEAR(moved.geometry.bounds.maxX, 120, 1e-9);
  EXPECT_EQ(moved.geometry.subpaths[0].commands[0].points[0], (Point{120, 0}));

  const NormalizedGeometry huge =
      normalizeGeometry(Node("path", {{"d", "M0 0 L1e300 1 L0 1 Z"}}), "nonzero", "svg[1]/path[1]", "", Affine{1e10, 0, 0, 1e10, 0, 0});
  ASSERT_TRUE(huge.error);
  EXPECT_EQ(huge.error->Error(), "svg[1]/path[1]: vector v2: transformed coordinates are not finite");

  const NormalizedGeometry overflow =
      normalizeGeometry(Node("rect", {{"width", "1e999"}, {"height", "1"}}), "nonzero", "svg[1]/rect[1]", "", Affine{});
  ASSERT_TRUE(overflow.error);
  EXPECT_EQ(overflow.error->Error(), "svg[1]/rect[1].width: vector v2: number is not finite");

  CompileGuard small{10};
  const NormalizedGeometry capped =
      normalizeGeometry(Node("circle", {{"r", "100"}}), "nonzero", "p", "", Affine{}, &small);
  ASSERT_TRUE(capped.error);
  EXPECT_NE(capped.error->Error().find("5000000 flattened points"), std::string::npos);
}

TEST(VectorGeometry, LikelyHoles) {
  const char* outerCcw = "M0 0 H10 V10 H0 Z";
  const char* innerCw = "M3 3 V7 H7 V3 Z";
  const char* innerCcw = "M3 3 H7 V7 H3 Z";
  struct Case {
    const char* name;
    std::string d;
    const char* rule;
    std::vector<bool> holes;
    std::size_t ambiguous;
  } cases[] = {
      {"opposite nonzero", std::string(outerCcw) + innerCw, "nonzero", {false, true}, 0},
      {"same nonzero", std::string(outerCcw) + innerCcw, "nonzero", {false, false}, 0},
      {"same evenodd", std::string(outerCcw) + innerCcw, "evenodd", {false, true}, 0},
      {"opposite evenodd", std::string(outerCcw) + innerCw, "evenodd", {false, true}, 0},
      {"three nested nonzero", std::string(outerCcw) + "M2 2 V8 H8 V2 Z M4 4 H6 V6 H4 Z", "nonzero",
       {false, true, false}, 1},
      {"side by side", "M0 0 H1 V1 H0 Z M5 0 H6 V1 H5 Z", "nonzero", {false, false}, 0},
  };
  for (const Case& c : cases) {
    const NormalizedGeometry g = normalizeGeometry(Node("path", {{"d", c.d}}), c.rule, "p", "", Affine{});
    ASSERT_EQ(g.geometry.subpaths.size(), c.holes.size()) << c.name;
    std::int64_t count = 0;
    for (std::size_t i = 0; i < c.holes.size(); ++i) {
      EXPECT_EQ(g.geometry.subpaths[i].likelyHole, c.holes[i]) << c.name << " " << i;
      count += c.holes[i];
    }
    EXPECT_EQ(g.geometry.likelyHoleCount, count) << c.name;
    EXPECT_TRUE(g.geometry.compound) << c.name;
    EXPECT_EQ(g.warnings.size(), c.ambiguous) << c.name;
    if (c.ambiguous) { EXPECT_EQ(g.warnings[0].code, "compound-hole-ambiguous"); }
  }
}

}  // namespace
}  // namespace quorvel::vector::v2
