// Long lists are written in parts on several threads: the text must be the one-piece text for
// any part size, and faults must name the same segment.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/optimize.h"
#include "internal/gcode/v2/parse.h"
#include "internal/platform/test_support.h"
#include "internal/gcode/v2/testing/segments.h"

namespace quorvel::gcode::v2 {
namespace {

using testutil::Arc;
using testutil::Burn;
using testutil::Move;

constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();
const char* const kDialects[] = {"grbl", "smoothie", "marlin", "generic"};

// A polyline burnt at one power, row after row, with a travel between rows.
std::vector<Segment> Rows(int rows, int perRow, double power) {
  std::vector<Segment> segs;
  for (int r = 0; r < rows; ++r) {
    const double y = r * 0.5;
    segs.push_back(Move(r == 0 ? 0 : perRow, y - 0.5, 0, y));
    for (int i = 0; i < perRow; ++i) segs.push_back(Burn(i, y, i + 1, y, power));
  }
  return segs;
}

struct ListCase {
  const char* name;
  std::vector<Segment> segs;
};

std::vector<ListCase> TrickyLists() {
  std::vector<ListCase> cases;
  cases.push_back({"one power polylines", Rows(4, 9, 10000)});

  std::vector<Segment> powers;
  const double levels[] = {10000, 6500.2, 6500.3, 0.4, 0, 1, 2500, 2500, 9999.5, 0.00001};
  for (int i = 0; i < 30; ++i) powers.push_back(Burn(i, 0, i + 1, 0, levels[i % 10], i % 4 * 700));
  cases.push_back({"power and feed changes, some written as zero", powers});

  std::vector<Segment> arcs;
  for (int i = 0; i < 12; ++i) {
    const double x = i * 2;
    arcs.push_back(Arc(x, 0, x + 2, 0, 1, 0, i % 2 == 0, 8000));
    arcs.push_back(Arc(x + 2, 0, x + 2, 0, 0, 0, false, 8000));  // zero length
    arcs.push_back(Arc(x + 2, 0, x + 2, 1, 1e-10, 0, true, 8000));  // offsets too small
  }
  cases.push_back({"arcs and zero-length arcs", arcs});

  std::vector<Segment> travels;
  for (int i = 0; i < 40; ++i) travels.push_back(Move(i, i % 3, i + 1, (i + 1) % 3, i % 5 == 0 ? 900 : 0));
  cases.push_back({"travels only", travels});

  // The laser is on, then a stretch of travels longer than a guess looks back, then burns:
  // a part starting in the stretch cannot see the earlier laser-on line.
  std::vector<Segment> longGap{Burn(0, 0, 1, 0, 5000)};
  for (int i = 0; i < 45; ++i) longGap.push_back(Move(1 + i, 0, 2 + i, 0));
  for (int i = 0; i < 5; ++i) longGap.push_back(Burn(46 + i, 0, 47 + i, 0, 5000));
  cases.push_back({"laser on across a long travel stretch", longGap});

  // Zero-length segments only before a burn: a part after them starts a fresh program.
  std::vector<Segment> zeros(40, Burn(3, 3, 3, 3, 10000));
  zeros.push_back(Burn(3, 3, 4, 3, 10000));
  zeros.push_back(Move(4, 3, 4, 3));
  zeros.push_back(Burn(4, 3, 5, 3, 10000));
  cases.push_back({"zero-length lead-in", zeros});

  // Points that differ by less than the point tolerance keep the earlier position.
  std::vector<Segment> near;
  double x = 0;
  for (int i = 0; i < 20; ++i) {
    near.push_back(Burn(x, 0, x + 4e-10, 1e-10, 3000));
    near.push_back(Burn(x + 4e-10, 1e-10, x + 1, 0, 3000));
    x += 1;
  }
  cases.push_back({"chains within the point tolerance", near});

  std::vector<Segment> signs{Burn(-0.0, 0, -1e-5, -0.0, 4000), Burn(-1e-5, -0.0, -2.5, 1e6, 4000),
                             Move(-2.5, 1e6, -1234567.891234, 0.00005),
                             Burn(-1234567.891234, 0.00005, 5e15, -3e-7, 4000)};
  cases.push_back({"signs, zero signs and wide coordinates", signs});
  return cases;
}

TEST(EmitInParts, SameTextForEveryPartSize) {
  const IntSettingsMap plain{{"cutFeedRate", 3000}, {"rapidFeedRate", 9000}};
  IntSettingsMap withAir = plain;
  withAir["airAssist"] = 1;
  for (const ListCase& c : TrickyLists()) {
    for (const char* dialect : kDialects) {
      for (const IntSettingsMap& ints : {plain, withAir}) {
        SCOPED_TRACE(std::string(c.name) + " / " + dialect + (ints.contains("airAssist") ? " / air" : ""));
        const DialectPolicy policy = policyForDialect(dialect);
        const auto whole = emitSegmentsProgramInParts(c.segs, ints, policy, kWhole);
        ASSERT_TRUE(whole.ok()) << whole.error().message();
        EXPECT_EQ(*emitSegmentsProgram(c.segs, ints, policy), *whole);
        for (std::size_t part : {1, 3, 7}) {
          const auto parts = emitSegmentsProgramInParts(c.segs, ints, policy, part);
          ASSERT_TRUE(parts.ok()) << parts.error().message();
          EXPECT_EQ(*parts, *whole) << "part size " << part;
        }
      }
    }
  }
}

TEST(EmitInParts, FaultsNameTheFirstBadSegment) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Segment> segs = Rows(3, 10, 7000);  // 33 segments
  segs[9].ArcJ = std::numeric_limits<double>::infinity();
  segs[20].EndX = nan;
  // A power whose S value is past the whole numbers the formatter knows cannot be written.
  DialectPolicy wide = policyForDialect("marlin");
  wide.OutputSMax = 1e19;
  std::vector<Segment> loud = Rows(3, 10, 7000);
  loud[25].Laser.PowerS = 9500;
  loud[28].EndY = nan;
  const struct {
    const char* name;
    const std::vector<Segment>* segs;
    DialectPolicy policy;
    std::string want;
  } cases[] = {
      {"non-finite", &segs, policyForDialect("grbl"), "emit: segment 10 holds a non-finite number"},
      {"unwritable power", &loud, wide, "emit: segment 26 cannot be written"},
  };
  for (const auto& c : cases) {
    for (std::size_t part : {kWhole, std::size_t{1}, std::size_t{4}, std::size_t{11}}) {
      const auto text = emitSegmentsProgramInParts(*c.segs, {}, c.policy, part);
      ASSERT_FALSE(text.ok()) << c.name << " part size " << part;
      EXPECT_EQ(text.error().message(), c.want) << c.name << " part size " << part;
    }
  }
}

// Coordinates are written with their own fast formatter: every value must read as the
// reference formatter writes it, around ties, signs, zeros and the fast path's limits.
TEST(EmitInParts, CoordinatesMatchTheReferenceFormat) {
  std::vector<double> values{0,        -0.0,      1e-5,       -1e-5,        0.00005,
                             0.00015,  0.03125,   -0.03125,   123.45675,    2.00005,
                             0.1 + 0.2, 1.0 / 3,  999999.99995, 999999.99994, 1e6,
                             -1e6,     1e6 + 0.5, 123456789.123456, 5e15, -5e15,
                             1e300,    4.9e-324,  12.5,       10};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> wide(-2e6, 2e6), narrow(-1, 1);
  for (int i = 0; i < 3000; ++i) {
    values.push_back(wide(rng));
    values.push_back(narrow(rng));
    values.push_back(static_cast<double>(static_cast<std::int64_t>(wide(rng) * 2e4)) / 2e4);
  }
  const DialectPolicy policy = policyForDialect("marlin");
  for (double v : values) {
    // From a point no value here lies on, so that both axes change.
    const auto text = emitSegmentsProgram({Move(7.77, 7.77, v, v)}, {}, policy);
    ASSERT_TRUE(text.ok()) << v;
    const std::string c = *formatCoord(v);
    const std::string want = "G1 X" + c + " Y" + c + "\n";
    EXPECT_NE(text->find(want), std::string::npos) << v << " " << *text;
  }
}

// A list read from its text a part at a time writes the text of the list held whole, for any
// part size and wave of parts, and every part is shown once, in order.
TEST(EmitTextSegments, WritesTheTextOfTheListHeldWhole) {
  const platform::ScopedEnv threads("QUORVEL_THREADS", "3");
  std::string rows = "G21\nG90\nM5\n";
  for (int r = 0; r < 12; ++r) {
    rows += fmt::format("G1 X0 Y{} F6000\nM3 S{}\n", r * 0.1, 100 + 37 * (r % 4));
    for (int i = 1; i <= 9; ++i) rows += fmt::format("G1 X{}{}\n", i, i % 4 == 0 ? " S0" : "");
    rows += "M5\nG1 X10\n";
  }
  rows += "G1 X0 Y0\n";
  const auto optimise = [](std::vector<Segment> segs) {
    return optimizeSegmentsByMode(std::move(segs), kModeRasterGrayscale, 6000, false);
  };
  for (const char* dialect : kDialects) {
    for (const std::int64_t air : {0, 1}) {
      for (const std::string& text : {rows, std::string("M5\n")}) {
        SCOPED_TRACE(fmt::format("{} air {} text of {} bytes", dialect, air, text.size()));
        Program program;
        program.CombinedGCode = text;
        program.StringSettings = {{"controllerDialect", dialect}};
        program.LaserSettings = {{"airAssist", air}, {"rapidFeedRate", 9000}, {"controllerMaxS", 1000}};
        const TextList list{optimise, {}, {}};
        const std::vector<Segment> held = optimise(parseProgramSegments(text));
        const DialectPolicy policy = policyForProgram(program.StringSettings, program.LaserSettings);
        const std::string want = *emitSegmentsProgram(held, program.LaserSettings, policy);
        for (const std::size_t part : {1, 5, 64, 700, 1 << 20}) {
          SCOPED_TRACE(part);
          std::vector<Segment> seen;
          const auto got = emit_detail::emitTextSegmentsInParts(
              program, list, part, [&](std::span<const Segment> p) { seen.insert(seen.end(), p.begin(), p.end()); });
          ASSERT_TRUE(got.ok()) << got.error().message();
          EXPECT_EQ(*got, want);
          EXPECT_EQ(seen, held);
          // Handed to a sink as it is written, nothing kept; an empty list sends nothing.
          std::string sent;
          const auto kept = emit_detail::emitTextSegmentsInParts(
              program, list, part, {}, [&](std::string_view piece) {
                EXPECT_FALSE(piece.empty());
                sent += piece;
                return platform::Status::Ok();
              });
          ASSERT_TRUE(kept.ok()) << kept.error().message();
          EXPECT_EQ(*kept, "");
          EXPECT_EQ(sent, want);
        }
      }
    }
  }
}

// With a sink the whole job's text goes there, written once, whichever road made it; a
// failing sink stops emission with its error.
TEST(EmitProgram, CombinedTextGoesToTheSink) {
  const platform::ScopedEnv threads("QUORVEL_THREADS", "3");
  std::string rows = "G21\nG90\nM5\n";
  for (int r = 0; r < 40; ++r) {
    rows += fmt::format("G1 X0 Y{} F6000\nM3 S{}\nG1 X5\nG1 X9 S0\nM5\n", r * 0.1, 100 + r);
  }
  const auto optimise = [](std::vector<Segment> segs) {
    return optimizeSegmentsByMode(std::move(segs), kModeRasterGrayscale, 6000, false);
  };
  for (const bool streamed : {true, false}) {
    SCOPED_TRACE(streamed ? "read from its text" : "list held whole");
    Program program;
    program.CombinedGCode = rows;
    program.StringSettings = {{"controllerDialect", "grbl"}};
    program.LaserSettings = {{"controllerMaxS", 1000}};
    ProgramImage image;
    image.SegmentsInProgram = true;
    program.Images.push_back(image);
    std::optional<TextList> list;
    if (streamed) {
      list = TextList{optimise, {}, {}};
    } else {
      program.Segments = optimise(parseProgramSegments(rows));
    }
    const TextList* const read = list ? &*list : nullptr;
    const auto plain = EmitProgram(program, read);
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    ASSERT_FALSE(plain->CombinedGCode.empty());
    std::string sent;
    const auto sunk = EmitProgram(program, read, {}, [&](std::string_view piece) {
      sent += piece;
      return platform::Status::Ok();
    });
    ASSERT_TRUE(sunk.ok()) << sunk.error().message();
    EXPECT_EQ(sent, plain->CombinedGCode);
    EXPECT_TRUE(sunk->CombinedGCode.empty());
    ASSERT_EQ(sunk->Images.size(), 1u);
    EXPECT_TRUE(sunk->Images[0].IsCombined);

    const auto failed = EmitProgram(program, read, {}, [](std::string_view) {
      return platform::Status(platform::MakeError("write kept program: no space left on device"));
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message().find("no space left on device"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvel::gcode::v2
