// What small SVGs burn, as boxes and areas: nothing outside a design's visible rectangle in any
// mode, a nested svg placed by its view box and aspect rule, and shapes whose lobes cancel in
// signed area burned like any other.
#include "internal/vector/v2/viewport.h"

#include <chrono>
#include <cmath>
#include <span>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/gcode/v2/testing/replay.h"
#include "internal/image/load.h"
#include "internal/platform/process.h"
#include "internal/vector/v2/analyze.h"
#include "internal/vector/v2/document_json.h"
#include "internal/vector/v2/geometry.h"
#include "internal/vector/v2/service.h"

namespace quorvel::vector::v2 {
namespace {

constexpr const char* kSvgNs = "http://www.w3.org/2000/svg";

// The page's wrapping of a design whose root has no size of its own (so its view box is shown
// stretched onto the object): machine millimetres with Y up, the object's rectangle a viewport.
struct Placed {
  double ox, oy, w, h;
  double rotation = 0;
};
std::string Wrapped(const std::string& content, double vbX, double vbY, double vbW, double vbH, const Placed& p) {
  const double W = std::max(p.ox + p.w, 1.0), H = std::max(p.oy + p.h, 1.0);
  std::string turn = p.rotation != 0 ? fmt::format(" rotate({})", -p.rotation) : "";
  return fmt::format(
      "<svg xmlns=\"{}\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\">"
      "<g transform=\"translate({} {}){} scale(1 -1) translate({} {})\"><svg width=\"{}\" height=\"{}\">"
      "<g transform=\"scale({} {}) translate({} {})\">{}</g></svg></g></svg>",
      kSvgNs, W, H, W, H, p.ox + p.w / 2, p.oy + p.h / 2, turn, -p.w / 2, -p.h / 2, p.w, p.h, p.w / vbW,
      p.h / vbH, -vbX, -vbY, content);
}

std::string Plain(const std::string& rootAttrs, const std::string& content) {
  return fmt::format("<svg xmlns=\"{}\" {}>{}</svg>", kSvgNs, rootAttrs, content);
}

struct Burned {
  Bounds box = emptyBounds();
  double length = 0;
  std::vector<gcode::v2::testutil::ReplayMove> moves;
};

GenerateResult Generate(const std::string& svg, std::string_view mode) {
  platform::Result<Document> doc = analyzeSVG(svg);
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  GenerateRequest r;
  if (doc.ok()) r.document = *doc;
  r.mode = std::string(mode);
  r.general.previewQuality = "low";
  if (mode == kModePreserveAppearance) {
    PreserveAppearanceSettings pa;
    pa.preserveVisualPaint = true;
    r.preserveAppearance = pa;
  }
  platform::Result<GenerateResult> out = Service().Generate(r);
  EXPECT_TRUE(out.ok()) << out.error().message();
  return out.ok() ? *out : GenerateResult{};
}

Burned BurnsOf(const GenerateResult& r) {
  Burned b;
  if (!r.gcode) return b;
  const auto replay = gcode::v2::testutil::ReplayLaser(r.gcode->combined);
  EXPECT_TRUE(replay.Errors.empty());
  for (const auto& m : replay.Moves) {
    if (!m.Burn) continue;
    b.moves.push_back(m);
    b.box = includePoint(includePoint(b.box, Point{m.StartX, m.StartY}), Point{m.EndX, m.EndY});
    b.length += std::hypot(m.EndX - m.StartX, m.EndY - m.StartY);
  }
  return b;
}

bool HasWarning(const GenerateResult& r, std::string_view code) {
  for (const Warning& w : r.warnings) {
    if (w.code == code) return true;
  }
  return false;
}

// Default hatch pitch: a fill's burned length times it is the area it covers.
constexpr double kPitch = 0.1;

struct BurnCase {
  const char* name;
  std::string svg;
  std::string_view mode;
  Bounds want;      // the burn box
  double area;      // mm² of fill, or 0 to check `length` instead
  double length;    // mm of outline or stroke
  bool clipped;     // an info warning names what was cut off
};

void ExpectBurns(const BurnCase& c) {
  SCOPED_TRACE(c.name);
  const GenerateResult r = Generate(c.svg, c.mode);
  const Burned b = BurnsOf(r);
  ASSERT_FALSE(isEmptyBounds(b.box));
  // Hatch rows start half a pitch inside the edges; outlines lie on them.
  const double slack = c.area > 0 ? kPitch : 1e-3;
  EXPECT_GE(b.box.minX, c.want.minX - 1e-6);
  EXPECT_GE(b.box.minY, c.want.minY - 1e-6);
  EXPECT_LE(b.box.maxX, c.want.maxX + 1e-6);
  EXPECT_LE(b.box.maxY, c.want.maxY + 1e-6);
  EXPECT_NEAR(b.box.minX, c.want.minX, slack);
  EXPECT_NEAR(b.box.minY, c.want.minY, slack);
  EXPECT_NEAR(b.box.maxX, c.want.maxX, slack);
  EXPECT_NEAR(b.box.maxY, c.want.maxY, slack);
  if (c.area > 0) {
    EXPECT_NEAR(b.length * kPitch, c.area, c.area * 0.02);
  } else {
    EXPECT_NEAR(b.length, c.length, 1e-3);
  }
  EXPECT_EQ(HasWarning(r, "viewport-clipped"), c.clipped);
}

// A 0..100 view box placed at 60 x 60 mm from (100, 20): design units are 0.6 mm and Y flips,
// so design (x, y) burns at (100 + 0.6 x, 80 - 0.6 y).
const Placed kAt100{100, 20, 60, 60};
const std::string kSquaresOutside =
    "<rect x=\"-50\" y=\"40\" width=\"40\" height=\"20\"/><rect x=\"110\" y=\"40\" width=\"40\" height=\"20\"/>"
    "<rect x=\"40\" y=\"40\" width=\"20\" height=\"20\" stroke=\"black\"/>";

TEST(ViewportClip, NothingBurnsOutsideTheObjectsBox) {
  const std::string stroke = "<path d=\"M-10 50 H110\" fill=\"none\" stroke=\"black\"/>";
  const std::string big = "<rect x=\"-100\" y=\"-100\" width=\"300\" height=\"300\"/>";
  const BurnCase cases[] = {
      {"squares outside, fill", Wrapped(kSquaresOutside, 0, 0, 100, 100, kAt100), kModeFill,
       {124, 44, 136, 56}, 144, 0, true},
      {"squares outside, outline", Wrapped(kSquaresOutside, 0, 0, 100, 100, kAt100), kModeLineStroke,
       {124, 44, 136, 56}, 0, 48, true},
      {"squares outside, fill and outline", Wrapped(kSquaresOutside, 0, 0, 100, 100, kAt100), kModeFillOutline,
       {124, 44, 136, 56}, 144 + 48 * kPitch, 0, true},
      {"icon path reaching past its 16-unit box",
       Wrapped("<path d=\"M-1 -1 H8 V8 H-1 Z\"/>", 0, 0, 16, 16, {10, 10, 16, 16}), kModeFill, {10, 18, 18, 26},
       64, 0, true},
      {"stroke across the box", Wrapped(stroke, 0, 0, 100, 100, kAt100), kModeLineStroke, {100, 50, 160, 50}, 0,
       60, true},
      {"stroke across the box, fill and outline", Wrapped(stroke, 0, 0, 100, 100, kAt100), kModeFillOutline,
       {100, 50, 160, 50}, 0, 60, true},
      {"paint far past the box, preserve appearance",
       Wrapped("<rect x=\"-100\" y=\"-100\" width=\"300\" height=\"300\" stroke=\"black\"/>", 0, 0, 100, 100,
               kAt100),
       kModePreserveAppearance, {100, 20, 160, 80}, 3600, 0, true},
      {"view box not at the origin", Wrapped(big, 50, 50, 100, 100, kAt100), kModeFill, {100, 20, 160, 80}, 3600,
       0, true},
  };
  for (const BurnCase& c : cases) ExpectBurns(c);
}

// A turned object shows its own rectangle turned, not the box around it.
TEST(ViewportClip, TurnedObjectBurnsInsideItsTurnedRectangle) {
  const std::string svg =
      Wrapped("<rect x=\"-100\" y=\"-100\" width=\"300\" height=\"300\"/>", 0, 0, 100, 100, {100, 20, 60, 60, 45});
  const Burned b = BurnsOf(Generate(svg, kModeFill));
  const double reach = 30 * std::sqrt(2.0);  // centre to corner
  for (const auto& m : b.moves) {
    for (const auto& [x, y] : {std::pair{m.StartX, m.StartY}, std::pair{m.EndX, m.EndY}}) {
      EXPECT_LE(std::fabs(x - 130) + std::fabs(y - 50), reach + 1e-6) << x << ", " << y;
    }
  }
  EXPECT_NEAR(b.length * kPitch, 3600, 3600 * 0.02);
}

// The page sends the clip inside the document it analysed; a document read back from its JSON
// keeps it.
TEST(ViewportClip, AnalysisRecordsTheViewportOnEveryElementUnderIt) {
  const platform::Result<Document> d = analyzeSVG(Plain(
      "viewBox=\"0 0 100 100\"",
      "<rect width=\"5\" height=\"5\"/><svg x=\"10\" y=\"20\" width=\"30\" height=\"40\"><rect width=\"5\" "
      "height=\"5\"/><svg width=\"100\" height=\"10\"><rect width=\"5\" height=\"5\"/></svg></svg>"
      "<svg width=\"30\" height=\"40\" overflow=\"visible\"><rect width=\"5\" height=\"5\"/></svg>"
      "<svg width=\"50%\" height=\"40\"><rect width=\"5\" height=\"5\"/></svg>"));
  ASSERT_TRUE(d.ok()) << d.error().message();
  ASSERT_EQ(d->elements.size(), 5u);
  const auto box = [](const Element& e) {
    Bounds b = emptyBounds();
    for (const Point& p : *e.viewportClip) b = includePoint(b, p);
    return b;
  };
  EXPECT_FALSE(d->elements[0].viewportClip) << "the root's own viewport is not applied";
  ASSERT_TRUE(d->elements[1].viewportClip);
  EXPECT_EQ(box(d->elements[1]), (Bounds{10, 20, 40, 60}));
  EXPECT_EQ(d->elements[1].resolvedTransform, Affine::Translate(10, 20));
  ASSERT_TRUE(d->elements[2].viewportClip);
  EXPECT_EQ(box(d->elements[2]), (Bounds{10, 20, 40, 30})) << "nested viewports intersect";
  EXPECT_FALSE(d->elements[3].viewportClip) << "overflow visible shows everything";
  EXPECT_FALSE(d->elements[4].viewportClip) << "a percentage size is not modelled";
  int notModeled = 0;
  for (const Warning& w : d->warnings) notModeled += w.code == "nested-viewport-not-modeled";
  EXPECT_EQ(notModeled, 1);

  Document back;
  ASSERT_TRUE(DecodeJson(ToJson(*d), back, "document").ok());
  EXPECT_EQ(back.elements[2].viewportClip, d->elements[2].viewportClip);
  EXPECT_FALSE(back.elements[0].viewportClip);
}

// A nested svg of 20 x 10 around a 10 x 10 view box with a full square: where the square burns
// under each aspect rule (document units are millimetres here).
TEST(ViewportAspect, NestedViewBoxFollowsItsAspectRule) {
  struct Case {
    const char* name;
    const char* rule;  // nullptr: no attribute
    Bounds want;
  };
  const Case cases[] = {
      {"default is centred meet", nullptr, {5, 0, 15, 10}},
      {"xMinYMin meet", "xMinYMin meet", {0, 0, 10, 10}},
      {"xMaxYMax", "xMaxYMax", {10, 0, 20, 10}},
      {"none stretches", "none", {0, 0, 20, 10}},
      {"slice fills and clips", "xMidYMid slice", {0, 0, 20, 10}},
      {"slice aligned to the top", "xMinYMin slice", {0, 0, 20, 10}},
      {"unknown text is the default", "xmidymid", {5, 0, 15, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rule = c.rule ? fmt::format(" preserveAspectRatio=\"{}\"", c.rule) : "";
    const std::string svg =
        Plain("viewBox=\"0 0 40 40\"",
              fmt::format("<svg width=\"20\" height=\"10\" viewBox=\"0 0 10 10\"{}><rect width=\"10\" "
                          "height=\"10\"/></svg>",
                          rule));
    const Burned b = BurnsOf(Generate(svg, kModeLineStroke));
    ASSERT_FALSE(isEmptyBounds(b.box));
    EXPECT_NEAR(b.box.minX, c.want.minX, 1e-6);
    EXPECT_NEAR(b.box.minY, c.want.minY, 1e-6);
    EXPECT_NEAR(b.box.maxX, c.want.maxX, 1e-6);
    EXPECT_NEAR(b.box.maxY, c.want.maxY, 1e-6);
  }
}

TEST(ViewportAspect, RuleText) {
  struct Case {
    const char* text;
    AspectRule want;
  };
  const Case cases[] = {
      {"", {false, 1, 1, false}},
      {"none", {true, 1, 1, false}},
      {"none slice", {true, 1, 1, false}},
      {"  xMaxYMin   slice ", {false, 2, 0, true}},
      {"defer xMinYMax meet", {false, 0, 2, false}},
      {"xMidYMid cover", {false, 1, 1, false}},
      {"XMINYMIN", {false, 1, 1, false}},
  };
  for (const Case& c : cases) {
    const AspectRule r = parseAspectRule(c.text);
    EXPECT_EQ(r.none, c.want.none) << c.text;
    EXPECT_EQ(r.alignX, c.want.alignX) << c.text;
    EXPECT_EQ(r.alignY, c.want.alignY) << c.text;
    EXPECT_EQ(r.slice, c.want.slice) << c.text;
  }
}

// What rsvg-convert shows of such documents is what the fill burns: the replayed hatch rows,
// one pixel row each at 10 pixels per millimetre, against the rendering's painted pixels.
TEST(BurnsOracle, FillBurnsWhatTheRenderingShows) {
  struct Case {
    const char* name;
    std::string svg;
    int widthMm, heightMm;  // the document's size
  };
  const std::string turned = Wrapped("<rect x=\"-50\" y=\"-50\" width=\"200\" height=\"200\"/>", 0, 0, 100, 100,
                                     {8, 8, 20, 20, 30});
  const Case cases[] = {
      {"squares outside the view box",
       Wrapped("<rect x=\"-50\" y=\"40\" width=\"40\" height=\"20\"/><rect x=\"110\" y=\"40\" width=\"40\" "
               "height=\"20\"/><circle cx=\"50\" cy=\"50\" r=\"20\"/>",
               0, 0, 100, 100, {10, 5, 30, 30}),
       40, 35},
      {"icon path past its box", Wrapped("<path d=\"M-1 -1 H8 V8 H-1 Z\"/>", 0, 0, 16, 16, {4, 4, 32, 32}), 36, 36},
      {"turned object", turned, 28, 28},
      {"nested slice", Plain("width=\"40\" height=\"20\" viewBox=\"0 0 40 20\"",
                             "<svg width=\"40\" height=\"20\" viewBox=\"0 0 10 10\" preserveAspectRatio=\"xMidYMid "
                             "slice\"><circle cx=\"5\" cy=\"5\" r=\"5\"/></svg>"),
       40, 20},
      {"nested meet at the right", Plain("width=\"40\" height=\"20\" viewBox=\"0 0 40 20\"",
                                         "<svg x=\"2\" width=\"36\" height=\"20\" viewBox=\"0 0 10 10\" "
                                         "preserveAspectRatio=\"xMaxYMid\"><circle cx=\"5\" cy=\"5\" r=\"6\"/></svg>"),
       40, 20},
  };
  constexpr int kScale = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = c.widthMm * kScale, h = c.heightMm * kScale;
    platform::RunOptions options;
    options.input = c.svg;
    options.timeout = std::chrono::seconds(30);
    const platform::Result<platform::RunResult> run = platform::RunProcess(
        {"rsvg-convert", "-w", std::to_string(w), "-h", std::to_string(h), "-f", "png"}, options);
    ASSERT_TRUE(run.ok() && run->exit_code == 0);
    const platform::Result<image::Bitmap> png = image::DecodePng(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(run->out.data()), run->out.size()));
    ASSERT_TRUE(png.ok());
    std::vector<bool> burned(static_cast<std::size_t>(w) * h, false);
    for (const auto& m : BurnsOf(Generate(c.svg, kModeFill)).moves) {
      const int row = static_cast<int>(std::floor(std::min(m.StartY, m.EndY) * kScale));
      if (row < 0 || row >= h) continue;
      const double x0 = std::min(m.StartX, m.EndX) * kScale, x1 = std::max(m.StartX, m.EndX) * kScale;
      for (int x = std::max(0, static_cast<int>(std::ceil(x0 - 0.5))); x < w && x + 0.5 <= x1; ++x) {
        burned[static_cast<std::size_t>(row) * w + x] = true;
      }
    }
    int both = 0, either = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool painted = png->At(x, y).a >= 128;
        const bool burn = burned[static_cast<std::size_t>(y) * w + x];
        both += painted && burn;
        either += painted || burn;
      }
    }
    ASSERT_GT(either, 0);
    EXPECT_GE(static_cast<double>(both) / either, 0.97) << both << " of " << either;
  }
}

// A figure-eight and a bow tie fill both lobes under either rule; an outline that runs back on
// itself fills nothing, but draws its line when stroked.
TEST(SelfCrossingShapes, BurnWhatTheyFillOrDraw) {
  const std::string eight = "<path d=\"M0 0 H10 V20 H20 V10 H0 Z\"%s/>";
  const std::string bowTie = "<path d=\"M0 0 L10 10 L10 0 L0 10 Z\"%s/>";
  const auto doc = [](const std::string& path, const char* attrs) {
    std::string body = path;
    body.replace(body.find("%s"), 2, attrs);
    return Plain("viewBox=\"0 0 40 40\"", body);
  };
  const BurnCase cases[] = {
      {"figure-eight, nonzero", doc(eight, ""), kModeFill, {0, 0, 20, 20}, 200, 0, false},
      {"figure-eight, evenodd", doc(eight, " fill-rule=\"evenodd\""), kModeFill, {0, 0, 20, 20}, 200, 0, false},
      {"figure-eight outline", doc(eight, ""), kModeLineStroke, {0, 0, 20, 20}, 0, 80, false},
      {"figure-eight, preserve appearance", doc(eight, ""), kModePreserveAppearance, {0, 0, 20, 20}, 200, 0, false},
      {"bow tie", doc(bowTie, ""), kModeFill, {0, 0, 10, 10}, 50, 0, false},
      {"bow tie, fill and outline", doc(bowTie, ""), kModeFillOutline, {0, 0, 10, 10},
       50 + (20 + 20 * std::sqrt(2.0)) * kPitch, 0, false},
      {"retraced line, stroked", doc("<path d=\"M0 0 L10 0 L20 0 Z\"%s/>", " fill=\"none\" stroke=\"black\""),
       kModeLineStroke, {0, 0, 20, 0}, 0, 40, false},
  };
  for (const BurnCase& c : cases) ExpectBurns(c);

  // Filled only, the retraced line shows nothing and is skipped as empty.
  const GenerateResult empty = Generate(doc("<path d=\"M0 0 L10 0 L20 0 Z\"%s/>", ""), kModeFill);
  EXPECT_FALSE(empty.gcode && !empty.gcode->combined.empty() && !BurnsOf(empty).moves.empty());
  EXPECT_TRUE(HasWarning(empty, "fill-no-toolpaths"));
}

TEST(SelfCrossingShapes, FillsNothingOnlyWhenEdgesCancel) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    bool nonzero, evenOdd;  // fills nothing under the rule
  };
  const Case cases[] = {
      {"square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, false, false},
      {"figure-eight", {{0, 0}, {10, 0}, {10, 20}, {20, 20}, {20, 10}, {0, 10}}, false, false},
      {"out and back", {{0, 0}, {10, 0}, {20, 0}}, true, true},
      {"out and back in pieces", {{0, 0}, {7, 7}, {3, 3}, {10, 10}}, true, true},
      {"square run twice", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}}, false, true},
      {"vertical out and back", {{5, -3}, {5, 8}, {5, 1}}, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fillsNothing(c.points, "nonzero"), c.nonzero) << c.name;
    EXPECT_EQ(fillsNothing(c.points, "evenodd"), c.evenOdd) << c.name;
  }
}

// Paint the canvas shows faint (below one half, opacities multiplied down the tree) burns at
// full power in fill, fill-outline and preserve-appearance: the result says so and names the
// element.
TEST(FaintPaint, WarnsWhereFaintPaintBurnsAtFullPower) {
  struct Case {
    const char* name;
    std::string body;
    std::string_view mode;
    const char* named;  // the element warned about, or nullptr for none
    const char* percent;
  };
  const Case cases[] = {
      {"drop shadow at 14 %", "<rect id=\"shadow\" width=\"10\" height=\"10\" opacity=\"0.14\"/>",
       kModePreserveAppearance, "shadow", "14%"},
      {"faint fill, fill mode", "<rect id=\"r\" width=\"10\" height=\"10\" fill-opacity=\"0.3\"/>", kModeFill, "r",
       "30%"},
      {"group and fill opacity multiplied", "<g opacity=\"0.7\"><rect id=\"r\" width=\"10\" height=\"10\" "
       "fill-opacity=\"0.6\"/></g>", kModePreserveAppearance, "r", "42%"},
      {"faint stroke", "<path id=\"p\" d=\"M0 0 H10\" fill=\"none\" stroke=\"black\" stroke-opacity=\"0.2\"/>",
       kModePreserveAppearance, "p", "20%"},
      {"stroked shape filled by fill mode", "<rect id=\"r\" width=\"10\" height=\"10\" fill=\"none\" "
       "stroke=\"black\" stroke-opacity=\"0.25\"/>", kModeFill, "r", "25%"},
      {"faint fill, fill-outline mode", "<rect id=\"r\" width=\"10\" height=\"10\" fill-opacity=\"0.3\"/>",
       kModeFillOutline, "r", "30%"},
      {"faint stroke, fill-outline mode",
       "<path id=\"p\" d=\"M0 0 H10\" fill=\"none\" stroke=\"black\" stroke-opacity=\"0.2\"/>", kModeFillOutline,
       "p", "20%"},
      // The closed part's edge is traced as the opaque fill's boundary; the open part as its faint stroke.
      {"opaque fill, faint open stroke traced by fill-outline", "<path id=\"p\" d=\"M0 0 H10 V10 H0 Z M0 15 H10\" "
       "stroke=\"black\" stroke-opacity=\"0.2\"/>", kModeFillOutline, "p", "20%"},
      {"opaque, fill-outline mode", "<rect width=\"10\" height=\"10\" stroke=\"black\"/>", kModeFillOutline, nullptr,
       ""},
      {"half is not faint", "<rect width=\"10\" height=\"10\" opacity=\"0.5\"/>", kModePreserveAppearance, nullptr,
       ""},
      {"opaque", "<rect width=\"10\" height=\"10\"/>", kModeFill, nullptr, ""},
      {"faint but not burned: outside the view box",
       "<rect width=\"10\" height=\"10\"/><rect id=\"gone\" x=\"50\" width=\"10\" height=\"10\" opacity=\"0.1\"/>",
       kModeFill, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GenerateResult r = Generate(Wrapped(c.body, 0, 0, 40, 40, {0, 0, 40, 40}), c.mode);
    ASSERT_FALSE(BurnsOf(r).moves.empty());
    std::vector<const Warning*> faint;
    for (const Warning& w : r.warnings) {
      if (w.code == "faint-paint-burned-full") faint.push_back(&w);
    }
    if (c.named == nullptr) {
      EXPECT_TRUE(faint.empty());
      continue;
    }
    ASSERT_EQ(faint.size(), 1u);
    EXPECT_EQ(faint[0]->severity, "warning");
    EXPECT_EQ(faint[0]->elementId, c.named);
    EXPECT_NE(faint[0]->message.find(c.percent), std::string::npos) << faint[0]->message;
  }
}

}  // namespace
}  // namespace quorvel::vector::v2
