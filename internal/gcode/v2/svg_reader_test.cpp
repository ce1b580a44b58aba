/*
 * Exercises the SVG reader stage by stage: text becomes an element tree, uses are expanded into
 * groups, a viewport is read, and shapes, lengths, number lists and transforms turn into path text
 * or maps. Expansion and viewport cases are built by parsing a small document first, so they also
 * depend on the parser, while the attribute, shape and list cases call their function directly.
 * Most tests are tables whose rows are named or print their input, so a failure tells which row
 * broke. The expected strings and messages are exact or substring matches, so a change of wording
 * or number format in the reader shows up here.
 */
#include "internal/gcode/v2/svg_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorvel::gcode::v2 {
namespace {

using testing::HasSubstr;

// Uses at(), so a tree with fewer children than expected throws and fails the test instead of
// reading past the end. The reference points into the parent, which must outlive it.
const svgNode& Child(const svgNode& n, std::size_t i) { return n.Children.at(i); }

TEST(ParseSVGTree, NamesAttributesAndStructure) {
  auto tree = parseSVGTree(
      "<?xml version='1.0'?><svg:SVG xmlns:svg='x' viewBox='0 0 1 1'><!-- c -->"
      "<svg:Rect  ID=' a ' xlink:href='#p' VALUE='  keep  '/>text<clipPath/></svg:SVG>");
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  EXPECT_EQ(tree->Name, "svg");
  EXPECT_EQ(tree->attr("viewbox"), "0 0 1 1");
  // The XML comment and the bare text leave no nodes, so only the rect and the clipPath count.
  // ASSERT stops here because the Child calls below index into this list.
  ASSERT_EQ(tree->Children.size(), 2u);
  const svgNode& rect = Child(*tree, 0);
  EXPECT_EQ(rect.Name, "rect");
  // Only names are folded to lower case and stripped of their prefix. Values keep their case and
  // outer spaces, so trimming is left to the code that reads them.
  EXPECT_EQ(rect.attr("id"), " a ");
  EXPECT_EQ(rect.attr("href"), "#p");
  EXPECT_EQ(rect.attr("value"), "  keep  ");
  EXPECT_EQ(rect.attr("missing"), "");
  EXPECT_EQ(Child(*tree, 1).Name, "clippath");
}

TEST(ParseSVGTree, LaterTopLevelElementIsTheRoot) {
  // Two elements side by side are not well-formed XML, yet the reader accepts them and keeps the
  // last one.
  auto tree = parseSVGTree("<g/><svg/>");
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(tree->Name, "svg");
}

TEST(ParseSVGTree, Errors) {
  struct Case {
    const char* name;
    std::string doc;
    const char* want;
  };
  std::string deep;
  // The <= gives 513 open elements, one past the limit. None of them is closed, so the expected
  // message also shows that the depth limit is reported ahead of the missing end tags.
  for (std::size_t i = 0; i <= kMaxSVGNestingDepth; ++i) deep += "<g>";
  const Case cases[] = {
      {"no element", "  <!-- nothing -->  ", "empty SVG document"},
      {"mismatched", "<svg><g></svg>", "failed parsing SVG XML: line 1"},
      {"unknown entity", "<svg>&nbsp;</svg>", "failed parsing SVG XML: "},
      {"an encoding not read", "<?xml version='1.0' encoding='Shift_JIS'?><svg/>", "unsupported encoding"},
      {"too deep", deep, "nested deeper than 512"},
  };
  for (const auto& c : cases) {
    auto got = parseSVGTree(c.doc);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_THAT(got.error().message(), HasSubstr(c.want)) << c.name;
  }
}

// Parses and expands in one step for tests that expect success. It uses EXPECT because gtest's
// ASSERT macros work only in functions returning void. A failed expansion yields an empty node, on
// which a later Child call throws.
svgNode MustExpand(std::string_view doc) {
  auto tree = parseSVGTree(doc);
  EXPECT_TRUE(tree.ok()) << tree.error().message();
  auto out = expandSVGUseReferences(*tree);
  EXPECT_TRUE(out.ok()) << out.error().message();
  return out.ok() ? *out : svgNode{};
}

TEST(ExpandSVGUseReferences, PlacesTargetInGroupWithCombinedTransform) {
  const svgNode root = MustExpand(
      "<svg><rect id='r' width='1' height='1'/>"
      "<use href='#r' x='10' y='' transform='scale(2)' fill=' red ' style='' id='u'/></svg>");
  const svgNode& g = Child(root, 1);
  EXPECT_EQ(g.Name, "g");
  EXPECT_EQ(g.attr(kUseRefAttr), "r");
  // The empty y reads as 0, and the use's own transform comes first. The point (1, 1) is therefore
  // moved to (11, 1) and then doubled to (22, 2), as checked below.
  EXPECT_EQ(g.attr("transform"), "scale(2) translate(10 0)");
  // Once x, y and href have been folded into the transform and the reference attribute they must
  // go, or the offset could be applied a second time.
  EXPECT_EQ(g.Attrs.count("x"), 0u);
  EXPECT_EQ(g.Attrs.count("href"), 0u);
  ASSERT_EQ(g.Children.size(), 1u);
  EXPECT_EQ(Child(g, 0).Name, "rect");
  EXPECT_EQ(Child(g, 0).attr("fill"), "red");  // inherited, trimmed
  const Affine m = parseTransform(g.attr("transform"));
  EXPECT_DOUBLE_EQ(m.MapX(1, 1), 22);
  EXPECT_DOUBLE_EQ(m.MapY(1, 1), 2);
}

TEST(ExpandSVGUseReferences, SymbolChildrenUnscaledAndOwnValuesKept) {
  const svgNode root = MustExpand(
      "<svg><symbol id='s' viewBox='0 0 1 1' width='100'><circle r='1' fill='blue'/>"
      "<rect/></symbol><use xlink:href='#s' fill='red'/></svg>");
  const svgNode& g = Child(root, 1);
  // The symbol itself leaves no node: its two children sit directly in the group. Its viewBox and
  // width add no scaling, and since this use has no offset or transform of its own, the group gets
  // no transform attribute.
  ASSERT_EQ(g.Children.size(), 2u);
  EXPECT_EQ(Child(g, 0).Name, "circle");
  // A value from the use only fills a gap: the circle keeps its blue, while the rect, which has no
  // fill, takes red.
  EXPECT_EQ(Child(g, 0).attr("fill"), "blue");
  EXPECT_EQ(Child(g, 1).attr("fill"), "red");
  EXPECT_EQ(g.Attrs.count("transform"), 0u);
}

TEST(ExpandSVGUseReferences, CyclesAndBadReferencesDrawNothing) {
  const svgNode root = MustExpand(
      "<svg><g id='a'><use href='#a'/></g><use href='#missing'/><use href='#'/>"
      "<use href='other.svg#a'/></svg>");
  // The self-referencing use expands one level: a copy of g whose inner use stays empty.
  const svgNode& g = Child(root, 0);
  // The path down is g 'a', the group made from its use, the copy of 'a', and in that copy the
  // inner use. That last one would refer to 'a' again while 'a' is being expanded, so it stays a
  // childless use.
  const svgNode& expanded = Child(g, 0);
  EXPECT_EQ(expanded.Name, "g");
  ASSERT_EQ(expanded.Children.size(), 1u);
  const svgNode& copy_of_a = Child(expanded, 0);
  ASSERT_EQ(copy_of_a.Children.size(), 1u);
  EXPECT_EQ(Child(copy_of_a, 0).Name, "use");
  EXPECT_TRUE(Child(copy_of_a, 0).Children.empty());
  // Children 1 to 3 are the missing id, the bare "#" and the reference to another file. Each keeps
  // the name "use" and gains no children, and the document as a whole still expands without an
  // error.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(Child(root, i).Name, "use") << i;
    EXPECT_TRUE(Child(root, i).Children.empty()) << i;
  }
}

TEST(ExpandSVGUseReferences, BoundsExponentialGrowth) {
  // Each level uses the previous one twice: 2^30 copies of the rect if unbounded.
  std::string doc = "<svg><defs><rect id='l0' width='1' height='1'/>";
  // Nesting grows by only two levels per step, the g and the group made from a use, so about 60 in
  // all. The depth limit of 1024 is never near and the element limit has to be the one that stops
  // the growth.
  for (int i = 1; i <= 30; ++i) {
    doc += "<g id='l" + std::to_string(i) + "'><use href='#l" + std::to_string(i - 1) +
           "'/><use href='#l" + std::to_string(i - 1) + "'/></g>";
  }
  doc += "</defs><use href='#l30'/></svg>";
  auto tree = parseSVGTree(doc);
  ASSERT_TRUE(tree.ok());
  auto out = expandSVGUseReferences(*tree);
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error().message(), HasSubstr("more than 500000 elements"));
}

TEST(ExpandSVGUseReferences, BoundIsExactlyTheElementsMade) {
  // svg + defs + g + 998 rects, 498 uses each making g and its 998 rects, and `loose` rects of
  // the root: 1001 + 498 * 1000 + loose elements in all.
  const auto doc = [](int loose) {
    std::string d = "<svg><defs><g id='a'>";
    for (int i = 0; i < 998; ++i) d += "<rect/>";
    d += "</g></defs>";
    for (int i = 0; i < 498; ++i) d += "<use href='#a'/>";
    for (int i = 0; i < loose; ++i) d += "<rect/>";
    return d + "</svg>";
  };
  // With 999 loose rects the total is 1001 + 498000 + 999 = 500000, which is still accepted; one
  // more makes 500001 and is refused. Counting the replaced uses, or forgetting the groups, would
  // shift this edge.
  for (const auto& [loose, refused] : {std::pair{999, false}, std::pair{1000, true}}) {
    auto tree = parseSVGTree(doc(loose));
    ASSERT_TRUE(tree.ok());
    auto out = expandSVGUseReferences(*tree);
    EXPECT_EQ(!out.ok(), refused) << loose;
    if (!out.ok()) {
      EXPECT_THAT(out.error().message(), HasSubstr("more than 500000 elements"));
    }
  }
}

TEST(ExpandSVGUseReferences, BoundsDepthOfChains) {
  // A chain of uses, each target nested 400 deep: depth grows past the bound.
  std::string doc = "<svg>";
  for (int k = 0; k < 4; ++k) {
    doc += "<g id='c" + std::to_string(k) + "'>";
    // The text itself nests only about 400 deep, below the parser's 512, so parsing succeeds.
    // Expanded, c0 is 401 levels, c1 is 401 + 1 + 401 = 803 and c2 is 401 + 1 + 803 = 1205, which
    // passes 1024.
    for (int i = 0; i < 400; ++i) doc += "<g>";
    if (k > 0) doc += "<use href='#c" + std::to_string(k - 1) + "'/>";
    for (int i = 0; i < 400; ++i) doc += "</g>";
    doc += "</g>";
  }
  doc += "</svg>";
  auto tree = parseSVGTree(doc);
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  auto out = expandSVGUseReferences(*tree);
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error().message(), HasSubstr("deeper than 1024"));
}

TEST(ParseSVGViewport, ViewBoxThenSize) {
  struct Case {
    const char* name;
    const char* doc;
    double x, y, w, h;
  };
  // A usable viewBox wins over width and height, as the ignored width of 5 shows. One with a zero
  // side or fewer than four numbers is dropped whole, and the origin then becomes 0, 0. At 3.78
  // units per millimetre, 2mm reads as 7.56.
  const Case cases[] = {
      {"viewBox", "<svg viewBox='-1,2 30 40' width='5'/>", -1, 2, 30, 40},
      {"zero width viewBox falls back", "<svg viewBox='0 0 0 10' width='2mm' height='3'/>", 0, 0,
       7.56, 3},
      {"viewBox with three numbers", "<svg viewBox='0 0 10' width='4' height='5'/>", 0, 0, 4, 5},
  };
  for (const auto& c : cases) {
    auto tree = parseSVGTree(c.doc);
    ASSERT_TRUE(tree.ok());
    auto vp = parseSVGViewport(*tree);
    ASSERT_TRUE(vp.ok()) << c.name;
    EXPECT_DOUBLE_EQ(vp->MinX, c.x) << c.name;
    EXPECT_DOUBLE_EQ(vp->MinY, c.y) << c.name;
    EXPECT_DOUBLE_EQ(vp->Width, c.w) << c.name;
    EXPECT_DOUBLE_EQ(vp->Height, c.h) << c.name;
  }
  // The fallback needs both sides: a width alone is an error, and the height is not guessed from
  // it.
  auto tree = parseSVGTree("<svg width='10'/>");
  ASSERT_TRUE(tree.ok());
  auto vp = parseSVGViewport(*tree);
  ASSERT_FALSE(vp.ok());
  EXPECT_EQ(vp.error().message(), "SVG has no valid viewBox or width/height");
}

TEST(OpenSVGDocument, ExpandedRootViewportAndTolerance) {
  struct Case {
    const char* doc;
    double width, height, tolerance;
  };
  // The tolerance follows the shorter side and never drops below 0.01.
  const Case cases[] = {
      {"<svg viewBox='0 0 5000 100'><use href='#a'/><rect id='a' width='1' height='1'/></svg>",
       5000, 100, 0.04},
      {"<svg width='10' height='20'><use href='#a'/><rect id='a' width='1' height='1'/></svg>",
       10, 20, 0.01},
  };
  // In both documents the use stands before its target, so ids have to be collected from the whole
  // tree before any use is replaced.
  for (const Case& c : cases) {
    auto doc = openSVGDocument(c.doc);
    ASSERT_TRUE(doc.ok()) << c.doc << ": " << doc.error().message();
    EXPECT_EQ(doc->Root.Name, "svg");
    ASSERT_EQ(doc->Root.Children.size(), 2u) << c.doc;
    EXPECT_EQ(Child(doc->Root, 0).Name, "g") << "use expanded: " << c.doc;
    EXPECT_EQ(Child(doc->Root, 0).attr(kUseRefAttr), "a");
    EXPECT_DOUBLE_EQ(doc->Viewport.Width, c.width);
    EXPECT_DOUBLE_EQ(doc->Viewport.Height, c.height);
    EXPECT_DOUBLE_EQ(doc->Tolerance, c.tolerance) << c.doc;
  }
}

TEST(OpenSVGDocument, Errors) {
  struct Case {
    const char* doc;
    const char* message;
  };
  // The g document has no size either, yet the expected message is about the root, so the root's
  // name is checked before the viewport is read.
  const Case cases[] = {
      {"", "empty SVG document"},
      {"<svg viewBox='0 0 1 1'><g></svg>", "failed parsing SVG XML"},
      {"<g><rect width='5' height='5'/></g>", "invalid SVG: missing root <svg> element"},
      {"<svg width='10'><rect width='5' height='5'/></svg>",
       "SVG has no valid viewBox or width/height"},
  };
  for (const Case& c : cases) {
    auto doc = openSVGDocument(c.doc);
    ASSERT_FALSE(doc.ok()) << c.doc;
    EXPECT_THAT(doc.error().message(), HasSubstr(c.message)) << c.doc;
  }
}

TEST(IsNodeHidden, Rules) {
  struct Case {
    const char* name;
    AttrMap attrs;
    bool hidden;
  };
  // Values are compared without regard to case or outer spaces, in attributes and in style alike.
  // Opacity hides at zero or below, but "0%" is not taken as a number and hides nothing.
  const Case cases[] = {
      {"plain", {}, false},
      {"display none", {{"display", " NONE "}}, true},
      {"visibility hidden", {{"visibility", "hidden"}}, true},
      {"style display", {{"style", "fill:red; DISPLAY : none"}}, true},
      {"style visibility", {{"style", "visibility:Hidden"}}, true},
      {"opacity zero", {{"opacity", "0"}}, true},
      {"style opacity negative", {{"style", "opacity:-1"}}, true},
      {"opacity percent hides nothing", {{"opacity", "0%"}}, false},
      {"opacity small", {{"opacity", "0.01"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isNodeHidden(c.attrs), c.hidden) << c.name;
}

TEST(ExplicitlyInvisibleGeometry, BothNoneRequired) {
  EXPECT_TRUE(explicitlyInvisibleGeometry({{"stroke", "none"}, {"style", "fill: None"}}));
  EXPECT_FALSE(explicitlyInvisibleGeometry({{"stroke", "none"}}));
  // The stroke attribute decides here although the style says none, so the geometry still counts
  // as visible.
  EXPECT_FALSE(explicitlyInvisibleGeometry({{"stroke", "red"}, {"style", "stroke:none;fill:none"}}));
}

TEST(ParseLength, UnitsAndFallbacks) {
  struct Case {
    const char* text;
    double want;
  };
  // The fallback of -7 is a value no valid row gives, so a rejected text can't pass for a parsed
  // one. Exponents, a leading plus, a trailing point and a space before the unit are all rejected.
  // A percentage keeps its bare number, and 3pt is 3 * 96 / 72 = 4.
  const Case cases[] = {
      {"1cm", 37.8}, {"1mm", 3.78}, {"5px", 5},  {"50%", 50},     {"1in", 96},
      {"3pt", 4},    {" -.5 ", -0.5}, {"1e2", -7}, {"+3", -7},     {"", -7},
      {"5.", -7},    {"1.2.3", -7},   {"2 mm", -7}, {"7EM", 7},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parseLength(c.text, -7), c.want) << c.text;
}

TEST(ParseTransform, FunctionsAndComposition) {
  struct Case {
    const char* name;
    const char* text;
    double x, y;  // image of (20, 10)
  };
  // All rows map the same point (20, 10). Rotating about (10, 10) turns the offset (10, 0) into
  // (0, 10), giving (10, 20). In "translate(5) scale(2)" the scale acts first: 20 becomes 40, then
  // 45; the other order would give 50. A function with an unknown name or a wrong number of
  // arguments is skipped and the rest of the list still applies.
  const Case cases[] = {
      {"identity for empty", "", 20, 10},
      {"rotate about a centre", "rotate(90 10 10)", 10, 20},
      {"rotate with two numbers ignores the second", "rotate(90, 5)", -10, 20},
      {"five-number matrix ignored", "matrix(1 0 0 1 5)", 20, 10},
      {"matrix", "matrix(2,0,0,3,1,1)", 41, 31},
      {"translate then scale: scale first", "translate(5) scale(2)", 45, 20},
      {"scale with one number", "scale(0.5)", 10, 5},
      {"numbers run together", "translate(10-5)", 30, 5},
      {"points run together", "translate(.5.5)", 20.5, 10.5},
      {"names case-insensitive", "SKEWX(45)", 30, 10},
      {"skewY", "skewY(45)", 20, 30},
      {"unknown names ignored", "translateX(5) foo(1) translate(1,1)", 21, 11},
      {"empty arguments ignored", "translate() scale(2)", 40, 20},
      {"space before parenthesis", "translate (1 2)", 21, 12},
  };
  for (const auto& c : cases) {
    const Affine m = parseTransform(c.text);
    // A tolerance is needed because the sine and cosine of 90 degrees, taken in radians, are not
    // exact.
    EXPECT_NEAR(m.MapX(20, 10), c.x, 1e-9) << c.name;
    EXPECT_NEAR(m.MapY(20, 10), c.y, 1e-9) << c.name;
  }
}

TEST(ShapePaths, Templates) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  // The circle is two half arcs, from cx + r = 7.5 to cx - r = 2.5 and back, since an SVG arc that
  // ends where it starts draws nothing. Points are taken two tokens at a time, so a bad token
  // drops its whole pair and the later pairs stay aligned: "x,5" vanishes and 6,7 is still read as
  // a point.
  const Case cases[] = {
      {"rect ignores radii", rectPath({{"x", "1"}, {"y", "2"}, {"width", "10"}, {"height", "5"}, {"rx", "2"}}),
       "M1 2 H11 V7 H1 Z"},
      {"rect of zero height", rectPath({{"width", "10"}, {"height", "0"}}), ""},
      {"circle", circlePath({{"cx", "5"}, {"cy", "5"}, {"r", "2.5"}}),
       "M7.5 5 A2.5 2.5 0 1 0 2.5 5 A2.5 2.5 0 1 0 7.5 5 Z"},
      {"circle without radius", circlePath({{"cx", "5"}}), ""},
      {"ellipse needs both radii", ellipsePath({{"rx", "5"}}), ""},
      {"ellipse", ellipsePath({{"rx", "3"}, {"ry", "1"}}), "M3 0 A3 1 0 1 0 -3 0 A3 1 0 1 0 3 0 Z"},
      {"line defaults to zero", linePath({{"x2", "0.0000001"}, {"y1", "1mm"}}), "M0 3.78 L1e-7 0"},
      {"points too few", pointsPath("1, 2, 3", false), ""},
      {"points skip bad pair", pointsPath("1,2 3,4 x,5 6,7", true), "M1 2 L3 4 L6 7 Z"},
      {"points odd last ignored", pointsPath("0 0 1 1 2", false), "M0 0 L1 1"},
      {"points with minus run together fail", pointsPath("0,0 10-5 7 1,1", false), "M0 0 L1 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(NodePathData, ByElement) {
  svgNode path{"path", {{"d", "  M0 0 L1 1 "}}, {}};
  EXPECT_EQ(nodePathData(path).D, "M0 0 L1 1");
  EXPECT_TRUE(nodePathData(path).Has);
  svgNode empty_path{"path", {{"d", "  "}}, {}};
  EXPECT_FALSE(nodePathData(empty_path).Has);
  // Has tells that the element is a shape that may be drawn, not that it has an outline: a rect
  // without a size gives Has with empty text. Callers must check D as well.
  svgNode bad_rect{"rect", {}, {}};
  EXPECT_TRUE(nodePathData(bad_rect).Has);
  EXPECT_EQ(nodePathData(bad_rect).D, "");
  svgNode invisible{"rect", {{"width", "1"}, {"height", "1"}, {"fill", "none"}, {"stroke", "none"}}, {}};
  EXPECT_FALSE(nodePathData(invisible).Has);
  svgNode group{"g", {}, {}};
  EXPECT_FALSE(nodePathData(group).Has);
}

TEST(SvgSupportsTrueVectorPathModes, Cases) {
  struct Case {
    const char* name;
    const char* doc;
    bool want;
  };
  // A shape counts only when its path data is accepted, and the walk goes on into children even
  // below a rejected path. A rect in defs counts once a use copies it outside. A hidden group
  // hides its whole subtree, so display:inline on the inner path does not bring it back.
  // Unreadable text answers false here rather than giving an error.
  const Case cases[] = {
      {"blank", "   ", false},
      {"not xml", "<svg>", false},
      {"root not svg", "<g><path d='M0 0L1 1'/></g>", false},
      {"empty d", "<svg><path d=''/></svg>", false},
      {"single move-to counts", "<svg><path d='M5 5'/></svg>", true},
      {"rejected d", "<svg><path d='L1 1'/></svg>", false},
      {"rejected d but child rect", "<svg><path d='L1'><rect width='1' height='1'/></path></svg>", true},
      {"only in defs", "<svg><defs><rect width='1' height='1'/></defs></svg>", false},
      {"used out of defs", "<svg><defs><rect id='r' width='1' height='1'/></defs><use href='#r'/></svg>", true},
      {"hidden group", "<svg><g style='display:none'><path style='display:inline' d='M0 0L1 1'/></g></svg>", false},
      {"degenerate shapes only", "<svg><rect width='0' height='4'/><circle r='0'/></svg>", false},
      {"polyline", "<svg><polyline points='0 0 1 1'/></svg>", true},
  };
  for (const auto& c : cases) EXPECT_EQ(svgSupportsTrueVectorPathModes(c.doc), c.want) << c.name;
}

TEST(ParseStyle, SplitsDeclarations) {
  const auto s = parseStyle(" Fill : red ; nothing; :x; stroke:a:b; fill:blue");
  // Only fill and stroke remain: "nothing" has no colon and ":x" has no name. The split is at the
  // first colon, so stroke keeps "a:b", and the later fill replaces the earlier one.
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s.at("fill"), "blue");
  EXPECT_EQ(s.at("stroke"), "a:b");
}

TEST(SplitNumberList, Separators) {
  EXPECT_THAT(splitNumberList(" 1,2\t3\n\r4  10-5 "), testing::ElementsAre("1", "2", "3", "4", "10-5"));
  // Tokens that don't parse are left out without leaving a gap, so the result can be shorter than
  // the list and positions may shift.
  EXPECT_THAT(parseNumberArgs("1 x 2e1 10-5 +3"), testing::ElementsAre(1, 20, 3));
}

// Numbers written together without a separator stay one token, and that token does not
// parse: a list such as "10-5" or "1.5.5" loses the value instead of being split.
TEST(ParseNumberArgs, RunTogetherNumbersAreOneBadToken) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
    std::vector<double> numbers;
  };
  // Number lists accept more than parseLength does: exponents, "5." and "+3" are read here. Words
  // such as inf and nan, hexadecimal, and values too large for a double are refused, so the
  // results stay finite.
  const Case cases[] = {
      {"10-5", {"10-5"}, {}},
      {"1.5.5 2", {"1.5.5", "2"}, {2}},
      {"1e2-3,4", {"1e2-3", "4"}, {4}},
      {"-1-2 -3", {"-1-2", "-3"}, {-3}},
      {"1e2 -.5 5. +3", {"1e2", "-.5", "5.", "+3"}, {100, -0.5, 5, 3}},
      {"inf nan 0x10 1e999 1e --1", {"inf", "nan", "0x10", "1e999", "1e", "--1"}, {}},
      {" ,\t\n\r ", {}, {}},
  };
  for (const auto& c : cases) {
    // Checking both steps shows where a value is lost: the splitter keeps the run-together token
    // whole, and the number parser then drops it.
    EXPECT_EQ(splitNumberList(c.text), c.tokens) << c.text;
    EXPECT_EQ(parseNumberArgs(c.text), c.numbers) << c.text;
  }
}

TEST(RunTogetherNumbers, DropPointsAndViewBoxValues) {
  // The tokens "10-5" and "1.5.5" form one pair and are dropped together, so 2,2 stays a point.
  // Split into separate numbers, they would have added extra points.
  EXPECT_EQ(pointsPath("0,0 10-5 1.5.5 2,2 3,3", false), "M0 0 L2 2 L3 3");
  // Four tokens are enough to start, though only one pair survives, so a lone move-to comes out.
  // Three numbers give empty text instead.
  EXPECT_EQ(pointsPath("0 0 1e2-3 4", false), "M0 0");
  // Only three of the four viewBox tokens parse, so the box is refused and the size comes from
  // width and height.
  auto tree = parseSVGTree("<svg viewBox='0 0 100-5 50' width='7' height='8'/>");
  ASSERT_TRUE(tree.ok());
  auto vp = parseSVGViewport(*tree);
  ASSERT_TRUE(vp.ok());
  EXPECT_EQ(vp->Width, 7);
  EXPECT_EQ(vp->Height, 8);
}

}  // namespace
}  // namespace quorvel::gcode::v2
