#include "internal/vector/v2/bridge.h"

#include <gtest/gtest.h>

#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/testing/replay.h"

namespace quorvel::vector::v2 {
namespace {

namespace gv2 = gcode::v2;

OperationSegment Seg(std::string kind, Point a, Point b, std::string motion = "line", std::string role = "") {
  return OperationSegment{std::move(kind), std::move(role), std::move(motion), a, b, 0, 0};
}

Operation Op(std::vector<OperationSegment> segs, std::int64_t power = 0, std::int64_t passes = 1, std::int64_t feed = 0) {
  Operation op;
  op.id = "op";
  op.kind = "fill";
  op.powerPercent = power;
  op.passes = passes;
  op.feedRateMmMin = feed;
  op.segments = std::move(segs);
  return op;
}

GeneralLaserSettings General(std::int64_t power = 100, std::int64_t travel = 12000, std::int64_t feed = 5000) {
  GeneralLaserSettings g;
  g.powerPercent = power;
  g.travelFeedRateMmMin = travel;
  g.feedRateMmMin = feed;
  return g;
}

const std::vector<OperationSegment> kLoop{Seg("engrave", {0, 0}, {1, 0}), Seg("engrave", {1, 0}, {1, 1}),
                                          Seg("engrave", {1, 1}, {0, 1}), Seg("engrave", {0, 1}, {0, 0})};

TEST(VectorBridge, FlatteningTable) {
  struct Case {
    const char* name;
    std::vector<Operation> ops;
    GeneralLaserSettings general;
    std::size_t count;
    std::size_t index;  // the segment looked at
    std::string kind, role, motion;
    double powerS;
    std::int64_t feed;
    bool laser;
  } cases[] = {
      {"passes repeat in order", {Op(kLoop, 0, 3)}, General(), 12, 4, "engrave", "", "line", 10000, 5000, true},
      {"power above 100", {Op(kLoop, 150)}, General(), 4, 0, "engrave", "", "line", 10000, 5000, true},
      {"general power", {Op(kLoop, 0)}, General(55), 4, 0, "engrave", "", "line", 5500, 5000, true},
      {"negative general power", {Op(kLoop, 0)}, General(-5), 4, 0, "engrave", "", "line", 0, 5000, true},
      {"operation feed", {Op(kLoop, 0, 1, 800)}, General(), 4, 0, "engrave", "", "line", 10000, 800, true},
      {"general feed 0", {Op(kLoop, 0)}, General(100, 12000, 0), 4, 0, "engrave", "", "line", 10000, 5000, true},
      {"travel takes the travel feed", {Op({Seg("travel", {0, 0}, {5, 5})}, 0, 1, 800)}, General(100, 9000), 1, 0,
       "travel", "", "line", 10000, 9000, false},
      {"travel feed 0", {Op({Seg("travel", {0, 0}, {5, 5})})}, General(100, 0), 1, 0, "travel", "", "line", 10000,
       12000, false},
      {"empty motion and capitals", {Op({Seg("engrave", {0, 0}, {1, 0}, ""), Seg("engrave", {1, 0}, {2, 0}, "ARC-CW")})},
       General(), 2, 1, "engrave", "", "line", 10000, 5000, true},
      {"arc kept", {Op({Seg("engrave", {0, 0}, {2, 0}, "arc-ccw")})}, General(), 1, 0, "engrave", "", "arc-ccw", 10000,
       5000, true},
      {"empty kind burns", {Op({Seg("", {0, 0}, {1, 0})})}, General(), 1, 0, "engrave", "", "line", 10000, 5000, true},
      {"unknown role dropped", {Op({Seg("engrave", {0, 0}, {1, 0}, "line", "outline")})}, General(), 1, 0, "engrave",
       "", "line", 10000, 5000, true},
      {"hatch role kept", {Op({Seg("engrave", {0, 0}, {1, 0}, "line", "hatch")})}, General(), 1, 0, "engrave",
       "hatch", "line", 10000, 5000, true},
      // A gap between operations gets a laser-off travel of its own.
      {"gap between operations", {Op({Seg("engrave", {0, 0}, {1, 0})}), Op({Seg("engrave", {5, 5}, {6, 5})})},
       General(100, 7000), 3, 1, "travel", "", "line", 10000, 7000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Result<std::vector<gv2::Segment>> segs = FlattenOperationSegments(c.ops, c.general);
    ASSERT_TRUE(segs.ok()) << segs.error().message();
    ASSERT_EQ(segs->size(), c.count);
    const gv2::Segment& s = (*segs)[c.index];
    EXPECT_EQ(s.Kind.str(), c.kind);
    EXPECT_EQ(s.Role.str(), c.role);
    EXPECT_EQ(s.Motion.str(), c.motion);
    EXPECT_EQ(s.Laser.PowerS, c.laser ? c.powerS : s.Laser.PowerS);
    EXPECT_EQ(s.Laser.FeedRate, c.feed);
    EXPECT_EQ(s.Laser.LaserOn, c.laser);
  }
  platform::Result<std::vector<gv2::Segment>> none = FlattenOperationSegments({}, General());
  EXPECT_EQ(none.error().message(), "vector v2: no operations to bridge");
  platform::Result<std::vector<gv2::Segment>> empty = FlattenOperationSegments({Op({}), Op({})}, General());
  EXPECT_EQ(empty.error().message(), "vector v2: no operation segments to bridge");
  platform::Result<std::vector<gv2::Segment>> many = FlattenOperationSegments({Op(kLoop, 0, 1000)}, General());
  ASSERT_FALSE(many.ok());
  EXPECT_NE(many.error().message().find("at most 100"), std::string::npos);
}

TEST(VectorBridge, ProgramSegmentsAreBoundedWithPassesCounted) {
  // 250 000 segments: fine a few times over, past the bound at 100 passes, refused before
  // any engine segment is made.
  const std::vector<OperationSegment> spans(250'000, Seg("engrave", {0, 0}, {1, 0}));
  struct Case {
    const char* name;
    std::int64_t passes;
    bool refused;
  } cases[] = {{"one pass", 1, false}, {"four passes", 4, false}, {"a hundred passes", 100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Result<std::vector<gv2::Segment>> segs = FlattenOperationSegments({Op(spans, 0, c.passes)}, General());
    if (!c.refused) {
      ASSERT_TRUE(segs.ok()) << segs.error().message();
      continue;
    }
    ASSERT_FALSE(segs.ok());
    EXPECT_EQ(segs.error().message(),
              "vector v2: the program needs more than 10000000 segments (passes included); use a larger line "
              "spacing or fewer passes");
  }
}

TEST(VectorBridge, ProgramSettings) {
  const std::vector<gv2::Segment> one = *FlattenOperationSegments({Op(kLoop)}, General());
  GeneralLaserSettings g = General(150, 0, 0);
  g.passes = -1;
  g.minPowerPercent = 120;
  g.controllerMaxS = 0;
  platform::Result<gv2::Program> plain = BuildProgramFromSegments(one, " marlin ", g);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->StringSettings.at("controllerDialect"), "marlin");
  EXPECT_EQ(plain->LaserSettings, (gv2::IntSettingsMap{{"rapidFeedRate", 12000}, {"cutFeedRate", 5000},
                                                      {"laserPower", 100}, {"passes", 1}}));
  EXPECT_EQ(plain->Images.size(), 1u);
  EXPECT_EQ(&gv2::ObjectSegments(*plain, plain->Images[0]), &plain->Segments);  // one list, not a copy
  EXPECT_EQ(plain->Segments, one);
  g.useDynamicPower = true;
  g.controllerMaxS = 255;
  platform::Result<gv2::Program> dynamic = BuildProgramFromSegments(one, "  ", g);
  EXPECT_FALSE(dynamic->StringSettings.contains("controllerDialect"));
  EXPECT_EQ(dynamic->LaserSettings.at("useDynamicPower"), 1);
  EXPECT_EQ(dynamic->LaserSettings.at("minLaserPower"), 100);
  EXPECT_EQ(dynamic->LaserSettings.at("maxLaserPower"), 100);
  EXPECT_EQ(dynamic->LaserSettings.at("controllerMaxS"), 255);
  EXPECT_EQ(BuildProgramFromSegments({}, "", g).error().message(), "vector v2: no segments to bridge");
  g.airAssist = true;
  EXPECT_EQ(BuildProgramFromSegments(one, "grbl", g)->LaserSettings.at("airAssist"), 1);
}

// Separate burns, passes and operations in every dialect: the replayed program burns exactly
// the segments asked for, and every move between them is made with the laser off.
TEST(VectorBridge, NoBurnOutsideTheSegmentsInAnyDialect) {
  const std::vector<Operation> ops{
      Op({Seg("engrave", {0, 0.5}, {10, 0.5}, "line", "hatch"), Seg("engrave", {10, 1.5}, {0, 1.5}, "line", "hatch")},
         80, 2),
      Op({Seg("engrave", {20, 0}, {25, 0}), Seg("engrave", {25, 0}, {25, 5})}, 0),
  };
  for (const char* dialect : {"grbl", "smoothie", "marlin", "generic"}) {
    SCOPED_TRACE(dialect);
    platform::Result<gv2::EmitResult> emitted = EmitOperations(ops, dialect, General(60));
    ASSERT_TRUE(emitted.ok()) << emitted.error().message();
    std::vector<gv2::Segment> burns;
    for (const Operation& op : ops) {
      for (std::int64_t p = 0; p < op.passes; ++p) {
        for (const OperationSegment& s : op.segments) {
          burns.push_back(gv2::MakeEngrave(s.start.x, s.start.y, s.end.x, s.end.y, (op.powerPercent > 0 ? op.powerPercent : 60) * 100.0, 5000));
        }
      }
    }
    const gv2::DialectPolicy policy = gv2::policyForDialect(dialect);
    for (const std::string& f : gv2::testutil::CheckBurnsMatchSegments(emitted->CombinedGCode, burns, policy)) {
      ADD_FAILURE() << f << "\n" << emitted->CombinedGCode;
    }
  }
}

}  // namespace
}  // namespace quorvel::vector::v2
