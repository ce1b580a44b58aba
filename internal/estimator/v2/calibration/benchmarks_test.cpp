/*
 * Checks the calibration benchmarks from placement to text: where the area lies, which feeds are
 * used, how the moves join and how far the emitted G-code drives the head. Profile supplies a GRBL
 * machine whose size and maximum feed vary by case. PathLength measures the emitted text on its
 * own, so the job test compares two separate readings of one program: the estimate's distances and
 * the path in the G-code.
 */
#include "internal/estimator/v2/calibration/benchmarks.h"

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

namespace quorvel::estimator::v2::calibration {
namespace {

// The power scale tops out at 1000, which is the S maximum the feed tests expect when the caller
// passes 0. A width or height of 0 makes the work area count as not configured.
machineprofiles::MachineProfile Profile(double width, double height, double maxFeed = 6000) {
  machineprofiles::MachineProfile p;
  p.id = "bench";
  p.workArea = {width, height, 5};
  p.controller = {"gcode", "grbl", {0, 1000}, maxFeed, "current_position", false};
  return p;
}

TEST(BenchmarkLayout, ChoosesTheSideWithRoom) {
  struct Case {
    double width, height, x, y;
    double dx, dy;
    const char* error;
  };
  // At x = 390 of 400 there are 390 mm on the negative side and 10 on the positive, so dx is -1.
  // At x = 12 of 20 the sides have 12 and 8 mm, both under the 18 needed, so it fails. Exactly 18
  // mm is enough, as the row at x = 0 shows.
  const Case cases[] = {
      {400, 400, 10, 10, 1, 1, nullptr},
      {400, 400, 390, 395, -1, -1, nullptr},
      {400, 400, 200, 200, 1, 1, nullptr},  // a tie goes positive
      {20, 400, 12, 200, 0, 0, "not enough X travel near current position for calibration benchmark"},
      {18, 400, 9, 200, 0, 0, "not enough X travel near current position for calibration benchmark"},
      {18, 400, 0, 200, 1, 1, nullptr},
      {400, 15, 10, 6, 0, 0, "not enough Y travel near current position for calibration benchmark"},
      {0, 400, 10, 10, 0, 0, "machine profile work area is not configured"},
  };
  for (const Case& c : cases) {
    auto layout = ResolveBenchmarkLayout({"Idle", c.x, c.y}, Profile(c.width, c.height));
    if (c.error != nullptr) {
      ASSERT_FALSE(layout.ok()) << c.x;
      EXPECT_EQ(layout.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(layout.ok()) << layout.error().message();
    EXPECT_EQ(layout->dx, c.dx) << c.x;
    EXPECT_EQ(layout->dy, c.dy) << c.y;
  }
}

TEST(BenchmarkFeeds, DerivedFromTheMaximumFeed) {
  struct Case {
    double controllerMax;
    double observedMax;
    std::int64_t rapid, cut;
  };
  // The first row is 60 % and 32 % of 6000. For 30000 the same shares would be 18000 and 9600, so
  // the upper limits 12000 and 5000 apply; for 2000 they would be 1200 and 640, so the lower
  // limits 2500 and 800 do. A maximum of 0 gives the feeds of 12000, and an observed 6000
  // overrides the profile's 30000.
  const Case cases[] = {
      {6000, 0, 3600, 1920},  {30000, 0, 12000, 5000}, {2000, 0, 2500, 800},
      {0, 0, 7200, 3840},     {30000, 6000, 3600, 1920},
  };
  for (const Case& c : cases) {
    auto p = Profile(400, 400, c.controllerMax);
    if (c.observedMax > 0) {
      p.estimator.observedController = machineprofiles::ObservedControllerConfig{};
      p.estimator.observedController->maxFeedRateMMMin = c.observedMax;
    }
    const BenchmarkFeeds f = ResolveBenchmarkFeeds(0, p);
    EXPECT_EQ(f.rapidFeed, c.rapid) << c.controllerMax;
    EXPECT_EQ(f.cutFeed, c.cut) << c.controllerMax;
    EXPECT_EQ(f.controllerMaxS, 1000);
    EXPECT_EQ(f.powerS, 6500);
  }
  EXPECT_EQ(ResolveBenchmarkFeeds(255, Profile(400, 400)).controllerMaxS, 255);
}

TEST(BenchmarkPrograms, MoveListsStayInTheAreaAndJoin) {
  // Segment counts in the order of kBenchmarkIDs; adding, removing or reordering a benchmark must
  // change this list too.
  const std::size_t counts[] = {20, 11, 21, 16, 19, 8};
  const BenchmarkFeeds feeds = ResolveBenchmarkFeeds(0, Profile(400, 400));
  // Both axes are mirrored, so the area runs from x = 390 - 18 = 372 to 390 and from y = 395 - 10
  // = 385 to 395.
  const BenchmarkLayout layout{390, 395, -1, -1};
  for (std::size_t b = 0; b < std::size(kBenchmarkIDs); ++b) {
    const auto program = BuildBenchmarkProgram(kBenchmarkIDs[b], feeds, "grbl", layout);
    SCOPED_TRACE(std::string(kBenchmarkIDs[b]));
    ASSERT_EQ(program.Segments.size(), counts[b]);
    ASSERT_EQ(program.Images.size(), 1u);
    EXPECT_EQ(program.Images[0].Segments, program.Segments);
    EXPECT_EQ(program.Images[0].EffectiveMode, "vector-outline-true");
    double x = 390, y = 395;
    for (const auto& s : program.Segments) {
      EXPECT_EQ(s.StartX, x);
      EXPECT_EQ(s.StartY, y);
      EXPECT_TRUE(s.EndX >= 372 && s.EndX <= 390 && s.EndY >= 385 && s.EndY <= 395);
      EXPECT_TRUE(s.Motion.empty());
      if (s.Kind == "engrave") {
        EXPECT_EQ(s.Laser.PowerS, 6500);
        EXPECT_EQ(s.Laser.FeedRate, feeds.cutFeed);
        EXPECT_FALSE(s.Role.empty());
      } else {
        EXPECT_EQ(s.Laser.PowerS, 0);
        EXPECT_EQ(s.Laser.FeedRate, feeds.rapidFeed);
      }
      x = s.EndX;
      y = s.EndY;
    }
    // The head must end where it began: a calibration builds its jobs from one position reading
    // and streams them one after another.
    EXPECT_EQ(x, 390);
    EXPECT_EQ(y, 395);
  }
  // The hatch passes all lie on v = 7 and the last one ends at u = 0.
  const auto hatch = BuildBenchmarkProgram("hatch-fill", feeds, "grbl", {0, 0, 1, 1});
  // With this layout machine coordinates equal (u, v). Segment 15 is the last of the 16, the way
  // back from the hatch to the start.
  EXPECT_EQ(hatch.Segments[14].EndX, 0);
  EXPECT_EQ(hatch.Segments[15].StartX, 0);
  EXPECT_EQ(hatch.Segments[15].StartY, 7);
}

// Length of the moves the G-code makes from the head position, reading G0/G1 X and Y words.
double PathLength(const std::string& gcode, double x, double y) {
  std::istringstream in(gcode);
  std::string line;
  double length = 0;
  while (std::getline(in, line)) {
    // rfind with position 0 matches at the start of the line only, so a G1 inside a comment is not
    // counted.
    if (line.rfind("G1", 0) != 0 && line.rfind("G0", 0) != 0) continue;
    const auto nx = ParseFloatParam(line, 'X');
    const auto ny = ParseFloatParam(line, 'Y');
    // A missing word keeps that axis where it was. Coordinates are taken as absolute: from (120,
    // 80), X123 Y84 adds 5 mm.
    const double tx = nx.value_or(x);
    const double ty = ny.value_or(y);
    length += std::hypot(tx - x, ty - y);
    x = tx;
    y = ty;
  }
  return length;
}

TEST(BenchmarkJobs, EmittedProgramsMakeTheEstimatedMoves) {
  for (const char* dialect : {"grbl", "marlin", "smoothie", "generic"}) {
    auto jobs = BuildBenchmarkJobs(dialect, 0, {"Idle", 120, 80}, Profile(400, 400));
    ASSERT_TRUE(jobs.ok()) << jobs.error().message();
    ASSERT_EQ(jobs->size(), 6u);
    for (std::size_t i = 0; i < jobs->size(); ++i) {
      const BenchmarkJob& job = (*jobs)[i];
      SCOPED_TRACE(std::string(dialect) + " " + job.id);
      EXPECT_EQ(job.id, kBenchmarkIDs[i]);
      EXPECT_EQ(job.gcode.rfind("; calibration-benchmark:" + job.id + "\n", 0), 0u);
      // The cast is needed because isspace is undefined for negative char values.
      EXPECT_FALSE(std::isspace(static_cast<unsigned char>(job.gcode.back())));
      const auto& b = job.estimate.breakdown;
      EXPECT_NEAR(PathLength(job.gcode, 120, 80), b.travelDistanceMm + b.engraveDistanceMm, 1e-3);
      EXPECT_GT(job.estimate.seconds, 0);
      EXPECT_EQ(job.estimate.machineProfileId, "bench");
    }
  }
}

TEST(BenchmarkJobs, LayoutFailureBeforeAnyProgram) {
  auto jobs = BuildBenchmarkJobs("grbl", 0, {"Idle", 5, 5}, Profile(0, 400));
  ASSERT_FALSE(jobs.ok());
  EXPECT_EQ(jobs.error().message(), "machine profile work area is not configured");
}

}  // namespace
}  // namespace quorvel::estimator::v2::calibration
