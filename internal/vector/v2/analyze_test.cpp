/*
 * Runs small SVG texts through analyzeSVG and checks the resulting Document field by field, and
 * then its JSON forms. Most tests are tables: each case wraps a body in a root element, analyses
 * it and hands the Document to its own check. Warnings are compared in their sorted order, not in
 * the order the analysis meets them. The JSON tests compare whole texts, so key order and number
 * format count as well.
 */
#include "internal/vector/v2/analyze.h"

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "internal/platform/json.h"
#include "internal/vector/v2/document_json.h"

namespace quorvel::vector::v2 {
namespace {

// Both namespaces are declared here, so a body may use plain or xlink references. `rootAttrs` is
// pasted straight after the last declaration and must begin with a space.
std::string Svg(const std::string& body, const std::string& rootAttrs = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"" + rootAttrs +
         ">" + body + "</svg>";
}

// A refused text is reported as a failure and yields an empty Document, so the calling test goes
// on. Checks that index into a list can therefore meet an empty one.
Document Analyze(const std::string& svg) {
  platform::Result<Document> doc = analyzeSVG(svg);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().message());
  return doc.ok() ? *doc : Document{};
}

// Keeps duplicates and order, so a comparison also pins how often a warning is given.
std::vector<std::string> Codes(const Document& d) {
  std::vector<std::string> out;
  for (const Warning& w : d.warnings) out.push_back(w.code);
  return out;
}

// Each text must fail with its exact message or its fixed parts. The range cases start from finite
// input: scaling a side of 8 by 1e300 gives 8e300, whose square is past the largest double, and
// the line from -1e308 to 1e308 has a length of 2e308, which is past it too.
TEST(VectorAnalysis, Refusals) {
  std::string deep;
  // With the root this makes 1002 nested elements, over the limit of 1000, so the tokenizer
  // refuses the text before a tree exists.
  for (int i = 0; i < 1001; ++i) deep += "<g>";
  for (int i = 0; i < 1001; ++i) deep += "</g>";
  // Each level doubles the copies: 2^18 nodes would be made; the expansion stops at the budget.
  std::string fan = "<defs><path id=\"l0\" d=\"M0 0 H1 V1 Z\"/>";
  // The budget is shared by the whole document, and the groups inside defs are expanded as well.
  // Levels 1 to 14 already cost 131008 copies and level 15 alone would add 131068, so the limit is
  // passed before the last `use` is reached. The nesting stays below 40 levels, so only the copy
  // limit can be the cause.
  for (int i = 1; i <= 18; ++i) {
    fan += "<g id=\"l" + std::to_string(i) + "\"><use href=\"#l" + std::to_string(i - 1) + "\"/><use href=\"#l" +
           std::to_string(i - 1) + "\"/></g>";
  }
  fan += "</defs><use href=\"#l18\"/>";
  struct Case {
    const char* name;
    std::string svg;
    std::string want;  // the error text, or its beginning when it ends with "..."
  } cases[] = {
      {"blank", " \n\t ", "svg: vector v2: svg markup is empty"},
      {"no svg root", "<g/>", "svg: vector v2: missing root <svg> element"},
      {"unclosed tag", "<svg><g></svg>", "vector v2: parse svg xml: ..."},
      {"nesting", Svg(deep), "vector v2: parse svg xml: ...elements nested deeper than 1000 levels"},
      {"use budget", Svg(fan), "svg: vector v2: use expansion exceeds the limit of 200000 copied nodes"},
      {"infinite transform", Svg("<g transform=\"scale(1e999)\"><path d=\"M0 0 H1\"/></g>"),
       "svg[1]/g[1].transform: vector v2: number is not finite"},
      {"overflowing stroke width", Svg("<path stroke-width=\"1e400\" d=\"M0 0 H1\"/>"),
       "svg[1]/path[1].stroke-width: vector v2: number is not finite"},
      {"overflowing circle", Svg("<circle r=\"1e309\"/>"), "svg[1]/circle[1].r: vector v2: number is not finite"},
      {"overflowing root width", Svg("", " width=\"1e999\""), "svg[1].width: vector v2: number is not finite"},
      {"overflowing points", Svg("<polygon points=\"0 0 1e999 1 2 2\"/>"),
       "svg[1]/polygon[1].points: vector v2: number is not finite"},
      // Finite corners whose span and area are not.
      {"area past the range", Svg("<g transform=\"scale(1e300)\"><rect x=\"1\" y=\"1\" width=\"8\" height=\"8\"/></g>"),
       "svg[1]/g[1]/rect[1]: vector v2: coordinate out of range: the shape's size or area is not finite"},
      {"span past the range", Svg("<path d=\"M-1e308 0 H1e308\" stroke=\"red\"/>"),
       "svg[1]/path[1]: vector v2: coordinate out of range: ..."},
  };
  for (const Case& c : cases) {
    platform::Result<Document> doc = analyzeSVG(c.svg);
    // The error is read next, which needs a failed result, so the test stops here if the text was
    // accepted.
    ASSERT_FALSE(doc.ok()) << c.name;
    const std::string& got = doc.error().message();
    // Three forms of expected text: ending in dots compares the beginning, dots in the middle
    // compare the beginning and look for the rest anywhere, and no dots means an exact match.
    if (c.want.size() > 3 && c.want.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - 3))) << c.name << ": " << got;
    } else if (c.want.find("...") != std::string::npos) {
      const std::size_t dots = c.want.find("...");
      EXPECT_TRUE(got.starts_with(c.want.substr(0, dots))) << c.name << ": " << got;
      EXPECT_NE(got.find(c.want.substr(dots + 3)), std::string::npos) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
  // Exactly at the nesting limit the document is read.
  std::string limit;
  // The root, 998 groups and the path make exactly 1000 levels.
  for (int i = 0; i < 998; ++i) limit += "<g>";
  limit += "<path d=\"M0 0 H1\" stroke=\"red\"/>";
  for (int i = 0; i < 998; ++i) limit += "</g>";
  EXPECT_EQ(Analyze(Svg(limit)).elements.size(), 1u);
}

// The cases cover each way size and view box can complete one another. 10mm is 10 * 96 / 25.4 =
// 37.795... units. A view box of three numbers is dropped as a whole, and with no height given
// there is nothing to derive it from, so the height and the box stay zero.
TEST(VectorAnalysis, SizeAndViewBox) {
  struct Case {
    const char* attrs;
    double width, height;
    ViewBox viewBox;
  } cases[] = {
      {" viewBox=\"0 0 100 50\"", 100, 50, {0, 0, 100, 50}},
      {" width=\"100\" height=\"50\"", 100, 50, {0, 0, 100, 50}},
      {" width=\"10mm\" height=\"5\"", 37.79527559055118, 5, {0, 0, 37.79527559055118, 5}},
      {" width=\"20\" viewBox=\"1 2 3\"", 20, 0, {0, 0, 0, 0}},
      {" width=\"20\" height=\"30\" viewBox=\"-5 -5 10 10\"", 20, 30, {-5, -5, 10, 10}},
  };
  for (const Case& c : cases) {
    const Document d = Analyze(Svg("", c.attrs));
    // The comparison is exact, so a change in how units are multiplied can fail here by the last
    // digit alone.
    EXPECT_EQ(d.width, c.width) << c.attrs;
    EXPECT_EQ(d.height, c.height) << c.attrs;
    EXPECT_EQ(d.viewBox, c.viewBox) << c.attrs;
  }
}

TEST(VectorAnalysis, StyleAndClassification) {
  using Check = std::function<void(const Document&)>;
  struct Case {
    const char* name;
    std::string body;
    Check check;
  } cases[] = {
      {"inherited fill", "<g fill=\"red\"><rect width=\"1\" height=\"1\" fill=\"inherit\"/><rect width=\"1\" height=\"1\" fill=\"none\"/></g>",
       [](const Document& d) {
         // The list holds the drawn shapes and not their groups, so index 0 is the first rect. Its
         // "inherit" resolves to the group's red.
         EXPECT_EQ(d.elements[0].fill->color, "red");
         // "none" leaves the fill unset; it is not stored as a colour.
         EXPECT_FALSE(d.elements[1].fill);
         EXPECT_EQ(d.elements[1].ignoreReason, "no-visible-paint");
       }},
      {"inline style wins", "<rect width=\"1\" height=\"1\" style=\"fill:blue;fill: green\"/><rect width=\"1\" height=\"1\" fill=\"red\" style=\"fill:blue\"/>",
       [](const Document& d) {
         // Within one style text the later declaration wins, and a style beats the attribute of
         // the same name.
         EXPECT_EQ(d.elements[0].fill->color, "green");
         EXPECT_EQ(d.elements[1].fill->color, "blue");
       }},
      // The group's filter is not applied: the rect under it says so too.
      {"unsupported inline style on a group", "<g id=\"grp\" style=\"filter:blur(1px)\"><rect width=\"1\" height=\"1\"/></g>",
       [](const Document& d) {
         ASSERT_EQ(d.warnings.size(), 2u);
         // The rect's warning comes first because the codes are sorted, although the group is the
         // outer element.
         EXPECT_EQ(d.warnings[0].code, "filter-not-applied");
         EXPECT_EQ(d.warnings[0].elementPath, "svg[1]/g[1]/rect[1]");
         EXPECT_EQ(d.warnings[1].code, "unsupported-inline-style");
         EXPECT_EQ(d.warnings[1].elementId, "grp");
         EXPECT_EQ(d.warnings[1].elementPath, "svg[1]/g[1]");
         // There are two warnings but one unsupported item, so the count does not simply follow
         // the warnings.
         EXPECT_EQ(d.metadata.unsupportedCount, 1);
       }},
      {"opacity multiplies", "<g opacity=\"0.5\"><path opacity=\"0.5\" fill-opacity=\"0.5\" d=\"M0 0 H1 V1 Z\"/></g>",
       [](const Document& d) {
         // Group and path give 0.5 * 0.5 = 0.25, and the fill's own 0.5 makes 0.125. These are
         // powers of two, so exact comparison holds.
         EXPECT_EQ(d.elements[0].visibility.opacity, 0.25);
         EXPECT_EQ(d.elements[0].fill->opacity, 0.125);
       }},
      {"percent opacity", "<rect width=\"1\" height=\"1\" opacity=\"50%\"/><rect width=\"1\" height=\"1\" opacity=\"half\"/>",
       [](const Document& d) {
         EXPECT_EQ(d.elements[0].visibility.opacity, 0.5);
         EXPECT_TRUE(d.elements[0].renderable);
         // An opacity that cannot be read as a number hides the element; it does not fall back to
         // opaque.
         EXPECT_EQ(d.elements[1].ignoreReason, "hidden");
       }},
      {"hidden group", "<g visibility=\"hidden\"><path visibility=\"visible\" d=\"M0 0 H1 V1 Z\"/><text>t</text></g>",
       [](const Document& d) {
         // The group's "hidden" holds for the path although the path asks to be visible.
         EXPECT_EQ(d.elements[0].ignoreReason, "hidden");
         // For the text the unsupported reason takes precedence, yet it still counts as hidden
         // below, and being hidden it raises no warning.
         EXPECT_EQ(d.elements[1].ignoreReason, "unsupported-element");
         EXPECT_TRUE(d.warnings.empty());
         EXPECT_EQ(d.metadata.hiddenCount, 2);
       }},
      {"fill rule", "<g fill-rule=\"evenodd\"><path fill-rule=\"odd\" d=\"M0 0 H1 V1 Z\"/><path d=\"M0 0 H1 V1 Z\"/></g>",
       [](const Document& d) {
         // An unknown rule on the element gives "nonzero", not the group's value. Only an element
         // without a rule of its own inherits.
         EXPECT_EQ(d.elements[0].fillRule, "nonzero");
         EXPECT_EQ(d.elements[1].fillRule, "evenodd");
         EXPECT_TRUE(d.metadata.hasFillRuleOverrides);
       }},
      {"paint decisions",
       "<rect width=\"1\" height=\"1\" fill=\"none\" stroke=\"black\"/><polyline fill=\"red\" points=\"0 0 1 1 2 0\"/>"
       "<polyline fill=\"none\" points=\"0 0 1 1 2 0\"/>",
       [](const Document& d) {
         // A stroke alone is enough to draw a shape whose fill is "none".
         EXPECT_TRUE(d.elements[0].renderable);
         EXPECT_EQ(d.elements[1].ignoreReason, "open-fill-without-stroke");
         EXPECT_EQ(d.elements[2].ignoreReason, "no-visible-paint");
         // Only the filled polyline warns. The one with no paint at all is left out silently,
         // since nothing of it is lost.
         EXPECT_EQ(Codes(d), std::vector<std::string>{"open-fill-not-modeled"});
       }},
      {"stopped subtrees", "<defs><path d=\"M0 0 H1 V1 Z\"/></defs><clipPath><path d=\"M0 0 H1 V1 Z\"/></clipPath><symbol><path d=\"M0 0 H1 V1 Z\"/></symbol>",
       [](const Document& d) { EXPECT_TRUE(d.elements.empty()); }},
      {"source paths", "<rect width=\"1\" height=\"1\"/><circle r=\"1\"/><rect width=\"1\" height=\"1\"/><g><g/><g><path d=\"M0 0 H1\" stroke=\"red\"/></g></g>",
       [](const Document& d) {
         EXPECT_EQ(d.elements[0].sourcePath, "svg[1]/rect[1]");
         EXPECT_EQ(d.elements[1].sourcePath, "svg[1]/circle[1]");
         // Siblings are numbered per tag, so the circle in between does not raise the rect's
         // number.
         EXPECT_EQ(d.elements[2].sourcePath, "svg[1]/rect[2]");
         EXPECT_EQ(d.elements[3].sourcePath, "svg[1]/g[1]/g[2]/path[1]");
         // The index counts listed elements from 1 and passes over the groups, so the path after
         // three shapes is 4.
         EXPECT_EQ(d.elements[3].sourceIndex, 4);
       }},
      {"clip path", "<g clip-path=\"url(#c)\"><path id=\"p\" d=\"M0 0 H9 V9 Z\" clip-path=\"none\"/></g>",
       [](const Document& d) {
         // The path's own "none" does not cancel the clip set on its group.
         EXPECT_TRUE(d.elements[0].hasClipPath);
         EXPECT_TRUE(d.metadata.hasClipPaths);
         // The bounds are those of the unclipped path. The warning below goes with that, and it
         // names the path that is affected, not the group.
         EXPECT_EQ(d.elements[0].geometry.bounds, (Bounds{0, 0, 9, 9}));
         ASSERT_EQ(d.warnings.size(), 1u);
         EXPECT_EQ(d.warnings[0].code, "clip-path-not-applied");
         EXPECT_EQ(d.warnings[0].elementId, "p");
       }},
      {"text and tspan", "<text>a<tspan>b</tspan></text><foreignObject/>",
       [](const Document& d) {
         // The tspan is an element of its own beside its text, which is why the text count is 2.
         ASSERT_EQ(d.elements.size(), 3u);
         EXPECT_EQ(d.elements[1].name, "tspan");
         EXPECT_EQ(d.elements[1].unsupportedReasons, std::vector<std::string>{"unsupported-text"});
         EXPECT_EQ(d.metadata.textElementCount, 2);
         // The foreignObject is counted among the images.
         EXPECT_EQ(d.metadata.imageElementCount, 1);
         EXPECT_EQ(d.metadata.geometryElementCount, 0);
         EXPECT_EQ(d.metadata.unsupportedCount, 3);
         EXPECT_EQ(Codes(d), (std::vector<std::string>{"unsupported-foreign-object", "unsupported-text-element",
                                                        "unsupported-text-element"}));
       }},
      {"degenerate line", "<line x1=\"1\" y1=\"1\" x2=\"1\" y2=\"1\" stroke=\"red\"/>",
       [](const Document& d) {
         // Both ends are at 1,1, so the line has no length. Its bounds are reset to the default
         // value and do not keep that point.
         EXPECT_EQ(d.elements[0].ignoreReason, "degenerate-geometry");
         EXPECT_EQ(d.elements[0].geometry.bounds, Bounds{});
         EXPECT_EQ(Codes(d), std::vector<std::string>{"degenerate-geometry-skipped"});
       }},
      {"transforms compose", "<g transform=\"translate(10 0)\"><rect width=\"1\" height=\"1\" transform=\"scale(2)\"/></g>",
       [](const Document& d) {
         EXPECT_EQ(d.elements[0].transform, "scale(2)");
         // The rect is scaled first and then moved, so its corner 1,1 lands on 12,2. The other
         // order would give an offset of 20.
         EXPECT_EQ(d.elements[0].resolvedTransform, (TransformMatrix{2, 0, 0, 2, 10, 0}));
         EXPECT_EQ(d.elements[0].geometry.bounds, (Bounds{10, 0, 12, 2}));
         EXPECT_TRUE(d.metadata.hasTransforms);
       }},
      {"units drawn as user units", "<rect width=\"50%\" height=\"1\"/><svg x=\"5\"><rect width=\"1\" height=\"1\"/></svg>",
       [](const Document& d) {
         // The percent sign is ignored and 50% is drawn as 50 units, with a warning that points at
         // the rect.
         EXPECT_EQ(d.elements[0].geometry.bounds.maxX, 50);
         EXPECT_EQ(Codes(d), (std::vector<std::string>{"length-unit-not-modeled", "nested-viewport-not-modeled"}));
         EXPECT_EQ(d.warnings[0].elementPath, "svg[1]/rect[1]");
         EXPECT_EQ(d.warnings[1].elementPath, "svg[1]/svg[1]");
       }},
      {"style and class", "<style>.a{}</style><rect class=\"a\" width=\"1\" height=\"1\"/>",
       [](const Document& d) {
         // The analysis adds the style warning before the class one, so this also pins the
         // sorting.
         EXPECT_EQ(Codes(d), (std::vector<std::string>{"unsupported-class-style", "unsupported-style-cascade"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(Analyze(Svg(c.body)));
  }
}

TEST(VectorAnalysis, UseExpansion) {
  using Check = std::function<void(const Document&)>;
  struct Case {
    const char* name;
    std::string body;
    Check check;
  } cases[] = {
      {"x moves a circle", "<defs><circle id=\"a\" r=\"1\"/></defs><use href=\"#a\" x=\"10\"/>",
       [](const Document& d) {
         // The circle in defs is not drawn where it stands; only the copy made by the `use` is
         // listed.
         ASSERT_EQ(d.elements.size(), 1u);
         const Element& e = d.elements[0];
         // The `use` appears in the path as the group that replaced it. The defs element does not
         // use up a "g" number.
         EXPECT_EQ(e.sourcePath, "svg[1]/g[1]/circle[1]");
         EXPECT_TRUE(e.expandedFromUse);
         EXPECT_EQ(e.useReferenceId, "a");
         EXPECT_EQ(e.resolvedTransform, (TransformMatrix{1, 0, 0, 1, 10, 0}));
         EXPECT_TRUE(d.metadata.hasUseElements);
         EXPECT_TRUE(d.metadata.hasExpandedUseElements);
       }},
      {"translated before rotated", "<defs><path id=\"a\" d=\"M0 0 H1\" stroke=\"red\"/></defs><use href=\"#a\" x=\"10\" transform=\"rotate(90)\"/>",
       [](const Document& d) {
         // The path's start 0,0 first moves to 10,0 and then turns by 90 degrees to 0,10. Turning
         // first would leave it at 10,0.
         const Point origin = d.elements[0].geometry.subpaths[0].commands[0].points[0];
         // The cosine of 90 degrees does not come out as exactly zero in floating point, hence the
         // tolerance.
         EXPECT_NEAR(origin.x, 0, 1e-12);
         EXPECT_NEAR(origin.y, 10, 1e-12);
       }},
      {"recursive", "<g id=\"loop\"><rect width=\"1\" height=\"1\"/><use href=\"#loop\"/></g>",
       [](const Document& d) {
         // The `use` inside the group expands once, since no id is being followed yet. The copy's
         // inner `use` then meets "loop" in the chain and is dropped, leaving the original rect
         // and one copy.
         EXPECT_EQ(d.elements.size(), 2u);
         ASSERT_EQ(d.warnings.size(), 1u);
         EXPECT_EQ(d.warnings[0].code, "use-recursive-reference");
         EXPECT_EQ(d.warnings[0].message, "Vector V2 ignored recursive <use> reference \"#loop\".");
       }},
      {"xlink, external, unresolved, missing",
       "<defs><rect id=\"r\" width=\"1\" height=\"1\"/></defs><use xlink:href=\"#r\"/><use id=\"u2\" href=\"other.svg#r\"/>"
       "<use href=\"#nope\"/><use/>",
       [](const Document& d) {
         EXPECT_EQ(d.elements.size(), 1u);
         // Only the xlink reference draws something; each of the other three gives one warning,
         // listed by code.
         EXPECT_EQ(Codes(d), (std::vector<std::string>{"use-external-reference-unsupported", "use-missing-reference",
                                                        "use-unresolved-reference"}));
         EXPECT_EQ(d.warnings[0].elementId, "u2");
         EXPECT_EQ(d.warnings[2].message, "Vector V2 could not resolve <use> reference \"#nope\".");
       }},
      {"symbol children", "<symbol id=\"s\" viewBox=\"0 0 1 1\"><rect width=\"5\" height=\"5\"/><circle r=\"1\"/></symbol><use id=\"u\" href=\"#s\" width=\"100\"/>",
       [](const Document& d) {
         ASSERT_EQ(d.elements.size(), 2u);
         // Neither the symbol's view box nor the width on the `use` scales the content, so the
         // rect keeps its 5 units.
         EXPECT_EQ(d.elements[0].geometry.bounds, (Bounds{0, 0, 5, 5}));
         EXPECT_EQ(Codes(d), std::vector<std::string>{"symbol-viewport-not-modeled"});
         // The warning carries the id of the `use`, not of the symbol.
         EXPECT_EQ(d.warnings[0].elementId, "u");
       }},
      {"use inside defs and first id wins",
       "<defs><g id=\"b\"><use href=\"#a\"/></g></defs><rect id=\"a\" width=\"2\" height=\"2\"/><rect id=\"a\" width=\"9\" height=\"9\"/><use href=\"#b\" y=\"5\"/>",
       [](const Document& d) {
         ASSERT_EQ(d.elements.size(), 3u);
         // From the outside in: the group for the last `use`, the target "b", the group for the
         // `use` inside it, then the rect.
         EXPECT_EQ(d.elements[2].sourcePath, "svg[1]/g[1]/g[1]/g[1]/rect[1]");
         // A size of 2 shows that the first rect with the id was taken; the second would measure
         // 9. The outer y moves it down by 5.
         EXPECT_EQ(d.elements[2].geometry.bounds, (Bounds{0, 5, 2, 7}));
         // With nested references the innermost one is recorded, so this is "a" and not "b".
         EXPECT_EQ(d.elements[2].useReferenceId, "a");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(Analyze(Svg(c.body)));
  }
}

TEST(VectorAnalysis, DocumentJson) {
  const Document d = Analyze(Svg("<rect width=\"10\" height=\"10\"/>", " width=\"20\" height=\"20\""));
  platform::Result<std::string> text = platform::DumpJson(ToJson(d));
  ASSERT_TRUE(text.ok());
  // The source text is escaped by the JSON library itself, so the expectation follows its quoting.
  // The rect has 5 commands but 4 points, because the closing command carries none.
  const std::string want =
      R"({"sourceSvg":)" + platform::Json(d.sourceSvg).dump() +
      R"(,"width":20,"height":20,"viewBox":{"minX":0,"minY":0,"width":20,"height":20},"elements":[{"name":"rect",)"
      R"("sourcePath":"svg[1]/rect[1]","sourceIndex":1,"geometry":{"kind":"rect","rawTag":"rect","pathData":"M0 0 H10 V10 H0 Z",)"
      R"("closed":true,"openSubpathCount":0,"closedSubpathCount":1,"degenerate":false,"compound":false,"likelyHoleCount":0,)"
      R"("supportsFill":true,"supportsStroke":true,"bounds":{"minX":0,"minY":0,"maxX":10,"maxY":10},"subpaths":[{"index":0,)"
      R"("closed":true,"degenerate":false,"commandCount":5,"pointCount":4,"bounds":{"minX":0,"minY":0,"maxX":10,"maxY":10},)"
      R"("signedArea":100,"winding":"ccw","likelyHole":false,"commands":[{"kind":"move","points":[{"x":0,"y":0}]},)"
      R"({"kind":"line","points":[{"x":10,"y":0}]},{"kind":"line","points":[{"x":10,"y":10}]},)"
      R"({"kind":"line","points":[{"x":0,"y":10}]},{"kind":"close"}]}]},"fill":{"present":true,"color":"black","opacity":1},)"
      R"("strokeStyle":{"width":1,"miterLimit":4},"fillRule":"nonzero","visibility":{"display":true,"visible":true,"opacity":1,)"
      R"("hidden":false},"resolvedTransform":{"a":1,"b":0,"c":0,"d":1,"e":0,"f":0},"renderable":true,"ignored":false,)"
      R"("expandedFromUse":false,"hasClipPath":false}],"metadata":{"analyzerVersion":"vector-v2-normalized-svg-v1",)"
      R"("analysisComplete":true,"rootTag":"svg","elementCount":1,"geometryElementCount":1,"textElementCount":0,)"
      R"("imageElementCount":0,"hasUseElements":false,"supportsUseExpansion":true,"hasExpandedUseElements":false,)"
      R"("hasFillRuleOverrides":false,"renderableCount":1,"ignoredCount":0,"hiddenCount":0,"degenerateCount":0,)"
      R"("unsupportedCount":0,"hasTransforms":false,"hasClipPaths":false}})";
  EXPECT_EQ(*text, want);

  // What the page sends back reads as the same document.
  platform::Result<platform::Json> parsed = platform::ParseJson(*text);
  ASSERT_TRUE(parsed.ok());
  Document back;
  ASSERT_TRUE(DecodeJson(*parsed, back, "document").ok());
  // Reading the text back must give an equal Document, so a field that is written but not read, or
  // the other way round, shows up here.
  EXPECT_EQ(back, d);

  const Document empty = Analyze(Svg("<g/>"));
  const platform::Json j = ToJson(empty);
  // An empty element list is still written as an array, whereas empty warnings leave their key
  // out.
  EXPECT_TRUE(j["elements"].is_array() && j["elements"].empty());
  EXPECT_FALSE(j.contains("warnings"));
}

// The reply writes the element list as text of its own; it must be the tree's text to the byte.
TEST(VectorAnalysis, ReplyTextIsTheTreeText) {
  std::string many;
  // A long list for the case that needs several parts. Fractions such as .1 and 0.3 have no exact
  // binary form, so the number format is put to the test in each circle.
  for (int i = 0; i < 700; ++i) many += "<circle cx=\"" + std::to_string(i) + ".1\" cy=\"0.3\" r=\"0.5\" stroke=\"red\"/>";
  Document odd = Analyze(Svg("<path d=\"M0 0 L1e-9 3 L-2.5e22 4 Z\"/>"));
  // Covers a quote, a backslash, a tab, another control character, a valid two-byte character and
  // a byte that is not valid UTF-8. The space before "bad" is needed: its letters are hex digits
  // and would otherwise join the escape in front.
  odd.elements[0].id = "quote \" back \\ tab \t bell \x07 \xc3\xa9 bad \xff";
  odd.elements[0].unsupportedReasons = {"one", "tw\"o"};
  // Negative zero equals zero in a comparison, but its sign can show in the text.
  odd.elements[0].geometry.subpaths[0].signedArea = -0.0;
  // This is -(2^53 + 1), which a double cannot hold, so a writer that went through double would
  // change the last digit.
  odd.elements[0].geometry.subpaths[0].index = -9007199254740993;
  const struct Case {
    const char* name;
    Document doc;
  } cases[] = {
      {"no elements", Analyze(Svg("<g/>"))},
      {"every optional member",
       Analyze(Svg("<style>x</style><defs><symbol id=\"s\"><path d=\"M0 0 L5 5\"/></symbol></defs>"
                   "<g clip-path=\"url(#c)\" transform=\"rotate(30)\"><use id=\"u\" href=\"#s\" x=\"1\" "
                   "style=\"stroke:#00f;stroke-linecap:round;stroke-linejoin:bevel;stroke-dasharray:1 2;"
                   "stroke-dashoffset:0.5;stroke-miterlimit:0\"/></g><text id=\"t\">a</text>"
                   "<path d=\"M0 0 H4 V4 H0 Z M1 1 V3 H3 V1 Z\" fill-rule=\"evenodd\" opacity=\"0.5\"/>"))},
      {"several parts", Analyze(Svg(many))},
      {"odd texts and numbers", odd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Result<std::string> tree = platform::DumpJson(ToJson(c.doc));
    const platform::Result<std::string> reply = platform::DumpJson(ToReplyJson(c.doc));
    ASSERT_TRUE(tree.ok() && reply.ok());
    // Only agreement between the two writers is checked here, not what the text says.
    EXPECT_EQ(*reply, *tree);
  }
  // Makes sure the second case really contains an optional member; otherwise both texts could
  // agree by leaving it out.
  EXPECT_NE(platform::DumpJson(ToJson(cases[1].doc))->find("\"dashArray\":\"1 2\""), std::string::npos);

  // A number that cannot be written is refused with its place, as the tree's writer says it.
  Document broken = cases[2].doc;
  // JSON has no form for infinity. The value sits in the middle of the 700 elements, so the
  // reported index must be counted over the whole list and not within one part.
  broken.elements[300].geometry.subpaths[0].signedArea = std::numeric_limits<double>::infinity();
  const platform::Result<std::string> refused = platform::DumpJson(ToReplyJson(broken));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("elements[300].geometry.subpaths[0].signedArea"), std::string::npos)
      << refused.error().message();
}

}  // namespace
}  // namespace quorvel::vector::v2
