// Small designs burned on both roads, the vector road (the page's wrapped document) and the job
// road (the design with its object box): each burns the same box and area, and where a road
// does not draw what the canvas draws, its result says so for the element.
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/gcode/v2/assemble.h"
#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/plan.h"
#include "internal/gcode/v2/testing/replay.h"
#include "internal/vector/v2/analyze.h"
#include "internal/vector/v2/service.h"

namespace quorvel::vector::v2 {
namespace {

constexpr const char* kSvgNs = "http://www.w3.org/2000/svg";
// Every design is a 0..100 view box placed at 60 x 60 mm from (100, 20): design (x, y) burns
// at (100 + 0.6 x, 80 - 0.6 y).
constexpr double kOx = 100, kOy = 20, kSize = 60, kPitch = 0.1;

// The page's wrapping of a design: machine millimetres with Y up, the object a viewport.
std::string Wrapped(const std::string& content, const std::string& prolog = "") {
  const double W = kOx + kSize, H = kOy + kSize;
  return prolog + fmt::format(
      "<svg xmlns=\"{}\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\">"
      "<g transform=\"translate({} {}) scale(1 -1) translate({} {})\"><svg width=\"{}\" height=\"{}\">"
      "<g transform=\"scale({} {})\">{}</g></svg></g></svg>",
      kSvgNs, W, H, W, H, kOx + kSize / 2, kOy + kSize / 2, -kSize / 2, -kSize / 2, kSize, kSize, kSize / 100,
      kSize / 100, content);
}

std::string Design(const std::string& content, const std::string& prolog = "") {
  return prolog + fmt::format("<svg xmlns=\"{}\" viewBox=\"0 0 100 100\">{}</svg>", kSvgNs, content);
}

struct Burned {
  Bounds box = emptyBounds();
  double length = 0;
  std::vector<std::string> said;  // warning codes, or the job road's notes
  std::string error;
};

void AddBurns(std::string_view gcode, Burned& b) {
  const auto replay = gcode::v2::testutil::ReplayLaser(gcode);
  EXPECT_TRUE(replay.Errors.empty());
  for (const auto& m : replay.Moves) {
    if (!m.Burn) continue;
    b.box = includePoint(includePoint(b.box, Point{m.StartX, m.StartY}), Point{m.EndX, m.EndY});
    b.length += std::hypot(m.EndX - m.StartX, m.EndY - m.StartY);
  }
}

Burned VectorRoad(const std::string& content, std::string_view mode, const std::string& prolog = "") {
  Burned b;
  platform::Result<Document> doc = analyzeSVG(Wrapped(content, prolog));
  if (!doc.ok()) {
    b.error = doc.error().message();
    return b;
  }
  GenerateRequest r;
  r.document = *doc;
  r.mode = std::string(mode);
  r.general.previewQuality = "low";
  platform::Result<GenerateResult> out = Service().Generate(r);
  if (!out.ok()) {
    b.error = out.error().message();
    return b;
  }
  for (const Warning& w : doc->warnings) b.said.push_back(w.code + " " + w.elementId);
  for (const Warning& w : out->warnings) b.said.push_back(w.code + " " + w.elementId);
  if (out->gcode) AddBurns(out->gcode->combined, b);
  return b;
}

Burned JobRoad(const std::string& content, std::string_view mode, const std::string& prolog = "") {
  Burned b;
  std::vector<gcode::v2::ImageInput> inputs{
      gcode::v2::NewSVGImageInputWithModeOverride(0, Design(content, prolog), mode, kSize, kSize, kOx, kOy)};
  const gcode::v2::IntSettingsMap ints{{"cutFeedRate", 3000}, {"laserPower", 60}, {"vectorFillPitchMicrons", 100}};
  const gcode::v2::PlanOutcome plan = gcode::v2::BuildPlanWithOptions(inputs, ints, {}, false);
  if (!plan.ok()) {
    b.error = plan.Error->message();
    return b;
  }
  for (const auto& w : plan.Plan.Warnings) b.said.push_back("mode changed: " + w.Reason);
  auto program = gcode::v2::BuildProgram(plan.Plan);
  if (!program.ok()) {
    b.error = program.error().message();
    return b;
  }
  for (const auto& note : program->Notes) b.said.push_back(note.Text);
  auto emitted = gcode::v2::EmitProgram(*program);
  if (!emitted.ok()) {
    b.error = emitted.error().message();
    return b;
  }
  AddBurns(emitted->CombinedGCode, b);
  return b;
}

bool Says(const Burned& b, std::string_view what) {
  for (const std::string& s : b.said) {
    if (s.find(what) != std::string::npos) return true;
  }
  return false;
}

struct RoadCase {
  const char* name;
  std::string content;
  bool fill;         // fill modes (area), else line modes (length)
  Bounds want;       // burn box, mm
  double amount;     // mm² of fill or mm of line
  const char* vectorSays;  // a warning code and element id the vector road gives, or null
  const char* jobSays;     // a piece of a note the job road gives, or null
  std::string prolog = "";  // before the root element: a declaration, a DOCTYPE
};

// Design (x, y, w, h) as the box it burns in.
Bounds Box(double x, double y, double w, double h) {
  return Bounds{kOx + 0.6 * x, kOy + kSize - 0.6 * (y + h), kOx + 0.6 * (x + w), kOy + kSize - 0.6 * y};
}

void ExpectRoad(const RoadCase& c, const Burned& b, const char* says) {
  ASSERT_TRUE(b.error.empty()) << b.error;
  ASSERT_FALSE(isEmptyBounds(b.box));
  const double slack = c.fill ? kPitch : 1e-3;
  EXPECT_NEAR(b.box.minX, c.want.minX, slack);
  EXPECT_NEAR(b.box.minY, c.want.minY, slack);
  EXPECT_NEAR(b.box.maxX, c.want.maxX, slack);
  EXPECT_NEAR(b.box.maxY, c.want.maxY, slack);
  const double amount = c.fill ? b.length * kPitch : b.length;
  EXPECT_NEAR(amount, c.amount, c.amount * 0.02);
  std::string all;
  for (const std::string& s : b.said) all += "\n  " + s;
  if (says != nullptr) {
    EXPECT_TRUE(Says(b, says)) << "wanted " << says << " in:" << all;
  } else {
    EXPECT_FALSE(Says(b, "faint") || Says(b, "mask") || Says(b, "filter") || Says(b, "marker") ||
                 Says(b, "opacity"))
        << all;
  }
}

void RunOnBothRoads(const RoadCase& c) {
  SCOPED_TRACE(c.name);
  {
    SCOPED_TRACE("vector road");
    ExpectRoad(c, VectorRoad(c.content, c.fill ? kModeFill : kModeLineStroke, c.prolog), c.vectorSays);
  }
  {
    SCOPED_TRACE("job road");
    ExpectRoad(c, JobRoad(c.content, c.fill ? "vector-fill-true" : "vector-outline-true", c.prolog), c.jobSays);
  }
}

const std::string kSquare = "<rect id=\"sq\" x=\"10\" y=\"10\" width=\"80\" height=\"80\"";
const Bounds kSquareBox = Box(10, 10, 80, 80);
constexpr double kSquareArea = 48 * 48;
// A small opaque square beside what should not burn, so that each road has something to burn.
const std::string kDot = "<rect x=\"45\" y=\"45\" width=\"10\" height=\"10\"/>";

TEST(BothRoads, DrawingTheRoadsDoNotApplyIsNamed) {
  const RoadCase cases[] = {
      {"mask", "<mask id=\"m\"><rect width=\"50\" height=\"100\" fill=\"#fff\"/></mask>" + kSquare + " mask=\"url(#m)\"/>",
       true, kSquareBox, kSquareArea, "mask-not-applied sq", "element \"sq\" is drawn through a mask"},
      {"mask on the group", "<g mask=\"url(#m)\">" + kSquare + "/></g>", true, kSquareBox, kSquareArea,
       "mask-not-applied sq", "element \"sq\" is drawn through a mask"},
      {"hiding filter",
       "<filter id=\"f\"><feFlood flood-opacity=\"0\"/></filter>" + kSquare + " style=\"filter:url(#f)\"/>", true,
       kSquareBox, kSquareArea, "filter-not-applied sq", "element \"sq\" is drawn through a filter"},
      {"filter none", kSquare + " filter=\"none\"/>", true, kSquareBox, kSquareArea, nullptr, nullptr},
      {"marker",
       "<marker id=\"a\"><path d=\"M0 0 L5 5\"/></marker><path id=\"ln\" d=\"M10 50 H90\" fill=\"none\" "
       "stroke=\"black\" marker-end=\"url(#a)\"/>",
       false, Box(10, 50, 80, 0), 48, "marker-not-applied ln", "markers of element \"ln\""},
      {"marker inherited, no id",
       "<g marker-start=\"url(#a)\"><line x1=\"10\" y1=\"50\" x2=\"90\" y2=\"50\" stroke=\"black\"/></g>", false,
       Box(10, 50, 80, 0), 48, "marker-not-applied", "markers of element svg[1]/g[1]/line[1]"},
  };
  for (const RoadCase& c : cases) RunOnBothRoads(c);
}

// A colour's own alpha is its opacity: faint paint burns with a warning on both roads, and a
// transparent colour is no paint at all.
TEST(BothRoads, ColoursOwnAlphaCountsAsOpacity) {
  const RoadCase cases[] = {
      {"rgba", kSquare + " fill=\"rgba(0,0,0,0.1)\"/>", true, kSquareBox, kSquareArea, "faint-paint-burned-full sq",
       "element \"sq\" is drawn at 10% opacity"},
      {"hsla", kSquare + " style=\"fill:hsla(0,0%,0%,0.1)\"/>", true, kSquareBox, kSquareArea,
       "faint-paint-burned-full sq", "element \"sq\" is drawn at 10% opacity"},
      {"eight hex digits", kSquare + " fill=\"#0000001a\"/>", true, kSquareBox, kSquareArea,
       "faint-paint-burned-full sq", "element \"sq\" is drawn at 10% opacity"},
      {"alpha times opacity", kSquare + " fill=\"rgba(0,0,0,0.5)\" opacity=\"0.5\"/>", true, kSquareBox, kSquareArea,
       "faint-paint-burned-full sq", "element \"sq\" is drawn at 25% opacity"},
      {"opaque rgba", kSquare + " fill=\"rgba(0,0,0,1)\"/>", true, kSquareBox, kSquareArea, nullptr, nullptr},
      {"transparent burns nothing", kSquare + " fill=\"transparent\"/>" + kDot, true, Box(45, 45, 10, 10), 36,
       nullptr, nullptr},
      {"transparent inherited", "<g fill=\"transparent\">" + kSquare + "/></g>" + kDot, true, Box(45, 45, 10, 10),
       36, nullptr, nullptr},
      {"transparent stroke", "<path d=\"M10 20 H90\" fill=\"none\" stroke=\"transparent\"/>"
                             "<path d=\"M10 50 H90\" fill=\"none\" stroke=\"black\"/>",
       false, Box(10, 50, 80, 0), 48, nullptr, nullptr},
      // What the canvas shows at 14% burns at full power on the job road too, and says so.
      {"faint square", kSquare + " opacity=\"0.14\"/>", true, kSquareBox, kSquareArea, "faint-paint-burned-full sq",
       "element \"sq\" is drawn at 14% opacity"},
      {"faint group", "<g opacity=\"0.5\"><g style=\"opacity:0.5\">" + kSquare + "/></g></g>", true, kSquareBox,
       kSquareArea, "faint-paint-burned-full sq", "element \"sq\" is drawn at 25% opacity"},
  };
  for (const RoadCase& c : cases) RunOnBothRoads(c);
}

// Documents as editors write them, and geometry far past the view box: each burns what the
// canvas shows of it.
TEST(BothRoads, DocumentsBurnWhatTheCanvasShows) {
  const RoadCase cases[] = {
      {"styles from DTD entities", "<path id=\"ln\" style=\"&st0;\" d=\"M10 50 H90\"/>", false, Box(10, 50, 80, 0), 48,
       nullptr, nullptr,
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
       "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n"
       "<!ENTITY st0 \"fill:none;stroke:#000000;\">\n]>\n"},
      {"a Latin-1 document", "<rect id=\"caf\xE9\" x=\"10\" y=\"10\" width=\"80\" height=\"80\" opacity=\"0.3\"/>", true, kSquareBox, kSquareArea,
       "faint-paint-burned-full caf\xC3\xA9", "element \"caf\xC3\xA9\" is drawn at 30% opacity",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"},
      // A point nine million units away: only what lies in the view box counts toward the
      // bounds, and that is what burns.
      {"far-reaching triangle", "<polygon points=\"10,10 90,10 50,9000000\"/>", true, Box(10, 10, 80, 90), 48 * 54,
       nullptr, nullptr},
  };
  for (const RoadCase& c : cases) RunOnBothRoads(c);
}

// A true-vector object whose design leaves nothing to trace inside its view box burns nothing
// and says why; it is never rasterised in its place.
TEST(BothRoads, NothingToTraceIsSaid) {
  const std::string outside = Design("<rect x=\"200\" y=\"200\" width=\"10\" height=\"10\"/>");
  std::vector<gcode::v2::ImageInput> inputs{
      gcode::v2::NewSVGImageInputWithModeOverride(0, outside, "vector-outline-true", kSize, kSize, kOx, kOy),
      gcode::v2::NewSVGImageInputWithModeOverride(1, Design(kSquare + "/>"), "vector-outline-true", kSize, kSize, 0, 0)};
  inputs[0].SourceImageName = "Logo";
  const gcode::v2::PlanOutcome plan = gcode::v2::BuildPlanWithOptions(inputs, {}, {}, false);
  ASSERT_TRUE(plan.ok());
  auto program = gcode::v2::BuildProgram(plan.Plan);
  ASSERT_TRUE(program.ok()) << program.error().message();
  ASSERT_EQ(program->Images.size(), 1u);
  EXPECT_EQ(program->Images[0].SourceIndex, 1);
  ASSERT_EQ(program->Notes.size(), 1u);
  EXPECT_EQ(program->Notes[0].SourceIndex, 0);
  EXPECT_EQ(program->Notes[0].Text, "nothing of it burns in vector-outline-true: no usable vector segments produced from SVG");
  // Alone, the object fails the job with its name and cause.
  inputs.pop_back();
  const gcode::v2::PlanOutcome alone = gcode::v2::BuildPlanWithOptions(inputs, {}, {}, false);
  auto failed = gcode::v2::BuildProgram(alone.Plan);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "object \"Logo\": nothing of it burns in vector-outline-true: no usable vector segments produced from SVG");
}

}  // namespace
}  // namespace quorvel::vector::v2
