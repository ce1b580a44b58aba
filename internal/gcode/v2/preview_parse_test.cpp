#include <gtest/gtest.h>

#include <bit>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/preview.h"
#include "internal/gcode/v2/preview_moves.h"
#include "internal/platform/test_support.h"
#include "internal/gcode/v2/testing/segments.h"

namespace quorvel::gcode::v2 {
namespace {

using testutil::Lines;

Segment Read(std::string_view kind, std::string_view motion, double x0, double y0, double x1,
             double y1, double s, std::int64_t feed, double i = 0, double j = 0) {
  Segment seg;
  seg.Kind = std::string(kind);
  seg.Motion = std::string(motion);
  seg.StartX = x0;
  seg.StartY = y0;
  seg.EndX = x1;
  seg.EndY = y1;
  seg.ArcI = i;
  seg.ArcJ = j;
  seg.Laser = LaserState{kind == "engrave", s, feed};
  return seg;
}

std::vector<Segment> MustParse(const std::string& text) {
  auto r = parsePreviewSegments(text);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : std::vector<Segment>{};
}

TEST(PreviewParse, ModalStateAcrossLines) {
  const std::string text = Lines({
      "; header comment",
      "(paren comment)",
      "G21",
      "G90",
      "g1 x5 f1500.9",          // lower case; fractional feed cut; laser off -> travel
      "M3 S400",
      "G1 Y5",                  // from (5,0): engrave at S400
      "G0 X0",                  // a rapid with the laser on burns too
      "M3",                     // keeps S400
      "G1 X1 Y1 ; G20 in a comment is not read",
      "G1 X1 Y1 F900 S700",     // no move, but F and S take effect
      "G1 X2 (note) Y2",        // parentheses inside a line stay, the Y word is still read
      "M4 S0",
      "G1 X3",                  // S0 -> travel
      "M3 S300",
      "M5",
      "G1 X4",                  // M5 sets S to 0
      "G2 X14 Y2 I5",           // arc-cw with J absent
      "G02 X20 I3",             // only G0/G1 have the two-digit form
      "M03 S999",               // ignored
      "N10 G1 X30",             // a line number hides the command
      "G1X30",                  // words must be separated
      "G4 P1",
      "S12",
      "$H",
      "G1 X5 Ybad Y6",          // an unreadable word is passed over
  });
  const std::vector<Segment> want = {
      Read("travel", "line", 0, 0, 5, 0, 0, 1500),
      Read("engrave", "line", 5, 0, 5, 5, 400, 1500),
      Read("engrave", "line", 5, 5, 0, 5, 400, 1500),
      Read("engrave", "line", 0, 5, 1, 1, 400, 1500),
      Read("engrave", "line", 1, 1, 2, 2, 700, 900),
      Read("travel", "line", 2, 2, 3, 2, 0, 900),
      Read("travel", "line", 3, 2, 4, 2, 0, 900),
      Read("travel", "arc-cw", 4, 2, 14, 2, 0, 900, 5, 0),
      Read("travel", "line", 14, 2, 5, 6, 0, 900),
  };
  EXPECT_EQ(MustParse(text), want);
}

TEST(PreviewParse, EmptyAndCommentOnlyTexts) {
  for (const char* text : {"", "\n\n", "; only\n(comments)\r\n", "   \t\r\n"}) {
    EXPECT_TRUE(MustParse(text).empty()) << text;
  }
}

TEST(PreviewParse, InchAndRelativeProgramsRefused) {
  const struct {
    const char* text;
    std::string_view want;
  } cases[] = {
      {"G20\n", kPreviewInchesError},
      {"G21\nG1 X5 Y5\nG1 X10\ng20\n", kPreviewInchesError},  // even after moves
      {"G91\nG1 X5\n", kPreviewRelativeError},
      {"G1 X5\n  G91  \r\nG1 X1\n", kPreviewRelativeError},
      {"G91 ; relative\n", kPreviewRelativeError},
  };
  for (const auto& c : cases) {
    auto r = PreviewSegmentsFromGCode(c.text, "grbl", 0);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.want) << c.text;
  }
  // The same words inside comments or behind a line number are not commands.
  EXPECT_TRUE(parsePreviewSegments("; G20\n(G91)\nN1 G20\nG1 X1 ; G91\n").ok());
}

TEST(PreviewParse, FullPowerPerDialect) {
  const struct {
    const char* dialect;
    std::int64_t maxS;
    double want;
  } cases[] = {
      {"grbl", 0, 1000},    {"grbl", 750, 750},   {"", 0, 1000},        {"ruida", 0, 1000},
      {"smoothie", 0, 1},   {"Smoothieware", 0, 1}, {"marlin", 0, 255}, {"generic", 0, 1000},
      // The preview measures against the maximum emission used: the controller's S maximum
      // replaces the firmware default, except on Smoothieware, whose S is always 0 to 1.
      {"marlin", 1000, 1000}, {"grbl", -5, 1000}, {"smoothie", 1000, 1},
  };
  for (const auto& c : cases) {
    auto r = PreviewSegmentsFromGCode("G1 X1\n", c.dialect, c.maxS);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->FullPowerS, c.want) << c.dialect << " " << c.maxS;
    EXPECT_EQ(previewParseConfigForDialect(c.dialect, c.maxS).OutputSMax, c.want);
  }
}

// A small job emitted by the engine in each dialect reads back as the same moves.
TEST(PreviewParse, ReadsEachDialectsEmission) {
  const std::vector<Segment> job = {
      testutil::Move(0, 0, 5, 5, 3000),
      testutil::Burn(5, 5, 15, 5, 5000, 1200),
      testutil::Arc(15, 5, 15, 15, 0, 5, false, 10000, 1200),
      testutil::Move(15, 15, 2, 2, 3000),
      testutil::Burn(2, 2, 2, 8, 2500, 800),
  };
  const struct {
    const char* dialect;
    double half, full, quarter;
    bool arcs;
  } cases[] = {
      {"grbl", 500, 1000, 250, true},
      {"smoothie", 0.5, 1, 0.25, true},
      {"marlin", 128, 255, 64, false},
      {"generic", 500, 1000, 250, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect);
    auto text = emitSegmentsProgram(job, {}, policyForDialect(c.dialect));
    ASSERT_TRUE(text.ok()) << text.error().message();
    auto read = PreviewSegmentsFromGCode(*text, c.dialect, 0);
    ASSERT_TRUE(read.ok()) << read.error().message();
    const std::vector<Segment> want = {
        Read("travel", "line", 0, 0, 5, 5, 0, 3000),
        Read("engrave", "line", 5, 5, 15, 5, c.half, 1200),
        c.arcs ? Read("engrave", "arc-ccw", 15, 5, 15, 15, c.full, 1200, 0, 5)
               : Read("engrave", "line", 15, 5, 15, 15, c.full, 1200),
        Read("travel", "line", 15, 15, 2, 2, 0, 3000),
        Read("engrave", "line", 2, 2, 2, 8, c.quarter, 800),
        Read("travel", "line", 2, 8, 0, 0, 0, 12000),
    };
    EXPECT_EQ(read->Segments, want) << *text;
    EXPECT_EQ(read->FullPowerS, c.full);
  }
}

TEST(PreviewParse, BuildSegmentFromOneLine) {
  PreviewParseState state;
  state.LaserCommand = "M3";
  state.S = 100;
  const std::vector<std::string_view> words = {"G2", "X10", "Y0", "I5", "F600"};
  auto seg = buildPreviewSegment(words, "G2", state);
  ASSERT_TRUE(seg.has_value());
  EXPECT_EQ(*seg, Read("engrave", "arc-cw", 0, 0, 10, 0, 100, 600, 5, 0));
  EXPECT_EQ(state.X, 10);
  EXPECT_EQ(state.Feed, 600);
  // Back at the same point: nothing drawn, the S word still applies.
  const std::vector<std::string_view> again = {"G1", "X10.0000000001", "S50"};
  EXPECT_FALSE(buildPreviewSegment(again, "G1", state).has_value());
  EXPECT_EQ(state.S, 50);
}

// Programs whose state crosses part boundaries in every way a state variable can.
const char* const kTrickyPrograms[] = {
    // Laser mode and S: M3 without S keeps S, M5 resets it, S on moves, M4, zero and negative S.
    "M3 S500\nG1 X1 Y1\nM5\nM3\nG1 X2\nM4 S300\nG1 X3\nG1 X4 S0\nG1 X5 S-2\nM3\nG0 X6 S7.5\n",
    // Lines that leave one axis unchanged, so a part starts without knowing its position.
    "G0 X5\nG1 Y3 S100\nG1 X5\nG1 Y3\nG1 X7\nG1 X7 Y3\nG1 Y4\nG1 X0 Y0\n",
    // Only X is ever written: no part ever learns its Y.
    "M3 S9\nG1 X1\nG1 X2\nG1 X2\nG1 X1e-10\nG1 X0\n",
    // Moves that draw nothing but shift the position within the tolerance, so the next move
    // keeps its own start; arcs with and without I and J.
    "M3 S5\nG1 X1 Y1\nG1 X1.0000000001\nG1 X2\nG1 Y1.0000000001\nG2 X3 Y3 I1 J1\nG3 X4 Y3 J2\n"
    "G02 X5 Y5\nG2 X3 Y3 I1 J1\nG1 X9 Y9\n",
    // Feed, comments, blank lines, parentheses, CRLF, case, ignored commands, no final line feed.
    "; header\r\n\r\n(note) G1 X9\r\n  g01 x1 y2 s3 f99.9 ; G20\r\nG1X5\r\n\t\r\n"
    "M03 S4\nG00 X0 Y0\nG1 X1 Y1 X9 Sa S8\nG1 Y3;X7\nN1 G91\nG1 X2 (c) Y2 F1e999\nG1 Y4",
    "", "\n\n", "M5", "G1 X1\n\n\nG1 Y1\n",
    // Long runs of moves in parts that never set the laser: S on every line with the laser
    // never on, and runs after M3, M5 and M4 with S set once or on every line.
    "G0 X0 Y0\nG1 X1 Y1 S10\nG1 X2 Y2 S20\nG1 X3 Y3 S30\nG1 X4 Y4 S40\nG1 X5 Y5 S50\n"
    "G1 X6 Y6 S60\nG1 X7 Y7 S70\nG1 X8 Y8 S80\nG1 X9 Y9 S90\n",
    "M3 S5\nG1 X1 Y1\nG1 X2 Y2\nG1 X3 Y3\nG1 X4 Y4\nM5\nG1 X5 Y5 S9\nG1 X6 Y6 S9\nG1 X7 Y7 S8\n"
    "G1 X8 Y8 S7\nM4\nG1 X9 Y9\nG1 X10 Y10 S0\nG1 X11 Y11 S3\nG1 X12 Y12\nG1 X13 Y13\n",
    // Zeros of both signs at the edges of the bounds, arcs from the end before them.
    "G0 X-0 Y0\nG1 X0 Y-0 S5\nG1 X-0 Y-3\nG1 X0 Y-3\nG2 X-0 Y-6 I0 J-1.5\nG1 X-0 Y0\nG3 X0 Y-0 I-1 J0\n",
};

using DrawnMove = std::tuple<double, double, double, double, double, double, double,
                             preview_detail::MoveKind, preview_detail::MoveShape>;

std::vector<DrawnMove> Drawn(const preview_detail::Moves& moves) {
  std::vector<DrawnMove> out;
  moves.ForEach([&](const preview_detail::MoveView& m) {
    out.emplace_back(m.StartX, m.StartY, m.EndX, m.EndY, m.Power, m.I, m.J, m.Kind, m.Shape);
  });
  return out;
}

// The bounds as every move reads back: its start and end, an arc's points as drawn with the
// bounds' chord (0.4 mm); min and max keep the first of equal values.
std::vector<std::uint64_t> DecodedBounds(const preview_detail::Moves& moves) {
  double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
  std::vector<PreviewPoint> points;
  moves.ForEach([&](const preview_detail::MoveView& m) {
    preview_detail::MovePolyline(m, 0.4, points);
    for (const PreviewPoint& p : points) {
      minX = std::min(minX, p.X);
      maxX = std::max(maxX, p.X);
      minY = std::min(minY, p.Y);
      maxY = std::max(maxY, p.Y);
    }
  });
  const PreviewBounds b = minX > maxX || minY > maxY ? PreviewBounds{0, 0, 1, 1} : PreviewBounds{minX, minY, maxX, maxY};
  return {std::bit_cast<std::uint64_t>(b.MinX), std::bit_cast<std::uint64_t>(b.MinY),
          std::bit_cast<std::uint64_t>(b.MaxX), std::bit_cast<std::uint64_t>(b.MaxY)};
}

std::vector<std::uint64_t> KeptBounds(const preview_detail::Moves& moves) {
  const PreviewBounds b = preview_detail::MovesBounds(moves);
  return {std::bit_cast<std::uint64_t>(b.MinX), std::bit_cast<std::uint64_t>(b.MinY),
          std::bit_cast<std::uint64_t>(b.MaxX), std::bit_cast<std::uint64_t>(b.MaxY)};
}

// Cuts at line boundaries, down to one part per line, give the one-thread result, and the
// bounds the list keeps as it is read are those of its moves as they read back.
TEST(PreviewParse, PartsReadTheSameAsOneRead) {
  const platform::ScopedEnv threads("QUORVEL_THREADS", "3");  // enough to share parts, quick to start
  for (const char* program : kTrickyPrograms) {
    SCOPED_TRACE(program);
    const auto whole = preview_detail::ParsePreviewMoves(program);
    ASSERT_TRUE(whole.ok());
    // The compact list as read through segments, to be sure the one-thread read is the reference.
    EXPECT_EQ(Drawn(*whole), Drawn(preview_detail::MovesFromSegments(MustParse(program))));
    EXPECT_EQ(KeptBounds(*whole), DecodedBounds(*whole));
    EXPECT_EQ(KeptBounds(preview_detail::MovesFromSegments(MustParse(program))), DecodedBounds(*whole));
    for (const std::size_t part : {1, 2, 3, 4, 5, 7, 9, 12, 16, 25, 40}) {
      SCOPED_TRACE(part);
      const auto parts = preview_detail::ParsePreviewMovesInParts(program, part);
      ASSERT_TRUE(parts.ok());
      EXPECT_TRUE(*parts == *whole);
      EXPECT_EQ(Drawn(*parts), Drawn(*whole));
      EXPECT_EQ(KeptBounds(*parts), DecodedBounds(*whole));
      // What the reader gives back it never reads again: overwritten at once, the moves stay.
      std::string text = program;
      const auto scribble = [&](std::string_view read) {
        ASSERT_TRUE(read.data() >= text.data() && read.data() + read.size() <= text.data() + text.size());
        std::fill_n(text.data() + (read.data() - text.data()), read.size(), 'G');
      };
      const auto behind = preview_detail::ParsePreviewMovesInParts(text, part, scribble);
      ASSERT_TRUE(behind.ok());
      EXPECT_EQ(Drawn(*behind), Drawn(*whole));
      EXPECT_EQ(text, std::string(text.size(), 'G'));  // all of it given back in the end
    }
  }
}

// A program with several refused lines reports the first, however it is cut.
TEST(PreviewParse, PartsReportTheFirstRefusedLine) {
  const platform::ScopedEnv threads("QUORVEL_THREADS", "3");
  const struct {
    const char* text;
    std::string_view want;
  } cases[] = {
      {"G1 X1\nG1 X2\nG91\nG1 X3\nG20\nG91\n", kPreviewRelativeError},
      {"G1 X1\ng20\nG1 X3\nG91\nG1 X4\n", kPreviewInchesError},
      {"G1 X1\nG1 X2\nG1 X3\nG1 X4\nG1 X5\nG20", kPreviewInchesError},
  };
  for (const auto& c : cases) {
    for (const std::size_t part : {1, 2, 5, 9, 100}) {
      const auto r = preview_detail::ParsePreviewMovesInParts(c.text, part);
      ASSERT_FALSE(r.ok()) << c.text << part;
      EXPECT_EQ(r.error().message(), c.want) << c.text << part;
    }
  }
}

}  // namespace
}  // namespace quorvel::gcode::v2
