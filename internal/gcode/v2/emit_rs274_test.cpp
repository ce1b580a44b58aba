// Emitted programs checked by an interpreter we did not write (LinuxCNC's rs274) and by the
// laser-state replay: every dialect parses without error, no travel burns, and every burn is
// an engrave segment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/modal.h"
#include "internal/gcode/v2/testing/replay.h"
#include "internal/gcode/v2/testing/rs274.h"
#include "internal/gcode/v2/testing/segments.h"

namespace quorvel::gcode::v2 {
namespace {

using testutil::Arc;
using testutil::Burn;
using testutil::Move;
using testutil::RunRs274;
using testutil::Rs274Burns;
using testutil::Rs274Run;

// A named list of segments to emit. The name's first letter becomes part of the tag given to
// RunRs274 ("grbl-s" for the square), so a new job needs a first letter of its own for its tag to
// differ from the others.
struct Job {
  const char* name;
  std::vector<Segment> segs;
};

// Besides plain shapes the lists hold awkward input: a jump between two burns with no travel
// given, a burn at power 0, a zero-length burn, coordinates with more than the four decimals that
// get written, and a power of 1, which grbl scales to 0.1 and writes as S0.
std::vector<Job> Jobs() {
  return {
      {"square", {Burn(10, 10, 20, 10, 8000, 3000), Burn(20, 10, 20, 20, 8000, 3000),
                  Burn(20, 20, 10, 20, 8000, 3000), Burn(10, 20, 10, 10, 8000, 3000)}},
      {"gaps and powers", {Burn(0, 0, 5, 0, 2500), Burn(8, 1, 9.5, 1.25, 10000),
                           Move(9.5, 1.25, 30, 30), Burn(30, 30, 31, 31, 500),
                           Burn(31, 31, 32, 31, 0), Burn(32, 31, 33, 31, 6000)}},
      {"arcs", {Arc(5, 0, 15, 0, 5, 0, true, 9000, 2000), Arc(15, 0, 5, 0, -5, 0, false, 9000, 2000),
                Burn(5, 0, 5, 5, 9000, 2000)}},
      {"negative and tiny", {Burn(-3.33333, -1.25, -2.00001, 4.99999, 7777),
                             Burn(-2.00001, 4.99999, -2.00001, 4.99999, 7777),
                             Burn(-2.00001, 4.99999, 0.00004, 0.5, 1)}},
  };
}

TEST(EmitIndependentCheck, EveryDialectParsesAndBurnsOnlySegments) {
  const bool haveRs274 = testutil::HaveRs274();
  for (const char* dialect : {"grbl", "smoothie", "marlin", "generic"}) {
    for (const Job& job : Jobs()) {
      SCOPED_TRACE(std::string(dialect) + " " + job.name);
      const IntSettingsMap ints{{"cutFeedRate", 4000}, {"rapidFeedRate", 10000}};
      const DialectPolicy policy = policyForProgram({{"controllerDialect", dialect}}, ints);
      const auto text = emitSegmentsProgram(job.segs, ints, policy);
      ASSERT_TRUE(text.ok()) << text.error().message();
      for (const std::string& f : testutil::CheckBurnsMatchSegments(*text, job.segs, policy)) {
        ADD_FAILURE() << f << "\n" << *text;
      }
      // Without rs274 the replay check above still runs for each job. The skip is raised after the
      // loops so that it cannot cut them short.
      if (!haveRs274) continue;
      const Rs274Run run = RunRs274(*text, std::string(dialect) + "-" + job.name[0]);
      EXPECT_EQ(run.messages, "") << *text;
      EXPECT_NE(run.canon.find("PROGRAM_END"), std::string::npos) << *text;
      // rs274's own view of the burns agrees with the replay's.
      std::vector<std::pair<double, double>> ours;
      for (const auto& m : testutil::ReplayLaser(*text).Moves) {
        if (m.Burn) ours.emplace_back(m.EndX, m.EndY);
      }
      const auto theirs = Rs274Burns(run.canon);
      // The sizes must agree before the loop, which indexes both lists by i. The tolerance of 1e-4
      // is one unit of the last decimal written for a coordinate.
      ASSERT_EQ(theirs.size(), ours.size()) << run.canon;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(theirs[i].first, ours[i].first, 1e-4);
        EXPECT_NEAR(theirs[i].second, ours[i].second, 1e-4);
      }
    }
  }
  if (!haveRs274) GTEST_SKIP() << "rs274 (linuxcnc-uspace) is not installed; replay checks only";
}

TEST(EmitIndependentCheck, ModalRewriteParsesInEveryDialect) {
  if (!testutil::HaveRs274()) GTEST_SKIP() << "rs274 (linuxcnc-uspace) is not installed";
  // Laser on at S5000, a burn to X10, a move to X12 at S0, a travel to the next row, then a burn
  // to X5 at S3000: two burns, as counted below. The last G1 follows M5 and burns nothing.
  const std::string raster =
      "G21\nG90\nM4 S5000\nG1 X10 Y0 F1200\nG1 X12 Y0 S0\nG0 X0 Y1 F12000\nG1 X5 Y1 S3000\n"
      "M5\nG1 X0 Y0 F12000\n";
  for (const char* dialect : {"grbl", "smoothie", "marlin", "generic"}) {
    const std::string text = modalizeProgram(raster, policyForDialect(dialect));
    const Rs274Run run = RunRs274(text, std::string("modal-") + dialect);
    EXPECT_EQ(run.messages, "") << dialect << "\n" << text;
    EXPECT_EQ(Rs274Burns(run.canon).size(), 2u) << dialect << "\n" << run.canon;
  }
}

}  // namespace
}  // namespace quorvel::gcode::v2
