#include "internal/gcode/v2/parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "internal/gcode/convert.h"
#include "internal/gcode/v2/dialect.h"
#include "internal/gcode/v2/emit.h"
#include "internal/gcode/v2/line_reader.h"
#include "internal/gcode/v2/optimize.h"
#include "internal/platform/numbers.h"
#include "internal/platform/test_support.h"
#include "internal/gcode/v2/testing/segments.h"

namespace quorvel::gcode::v2 {
namespace {

using testutil::Burn;
using testutil::Move;

TEST(ParseProgramSegments, RasterVocabulary) {
  const auto segs = parseProgramSegments(
      "; header\nG21\nM3 S5000\nG1 X10 Y0 F1500.6\nG1 X10 Y0\nM5\nG0 X0 Y0 ; back\n"
      "(note)\nM3\nG1 X1 Y1\nM4 S200\nG1 X2 S0\nG01 Y3 S700\nG2 X9 Y9 I1 J0\nG1 X2.5\n");
  ASSERT_EQ(segs.size(), 6u);
  EXPECT_EQ(segs[0], (Segment{"engrave", "", "", 0, 0, 10, 0, 0, 0, {true, 5000, 1501}}));
  EXPECT_EQ(segs[1], (Segment{"travel", "", "", 10, 0, 0, 0, 0, 0, {false, 0, 1501}}));
  // M3 without S after M5 stays off: the power was reset.
  EXPECT_EQ(segs[2].Kind, "travel");
  // S0 on a move switches off for that move.
  EXPECT_EQ(segs[3], (Segment{"travel", "", "", 1, 1, 2, 1, 0, 0, {false, 0, 1501}}));
  EXPECT_EQ(segs[4], (Segment{"engrave", "", "", 2, 1, 2, 3, 0, 0, {true, 700, 1501}}));
  // Arc lines are not interpreted: the next move starts where the last straight one ended.
  EXPECT_EQ(segs[5].StartX, 2);
  EXPECT_EQ(segs[5].StartY, 3);
  EXPECT_EQ(segs[5].EndX, 2.5);
}

// The engine's own output reads back into the same burns and travels.
TEST(ParseProgramSegments, ParseBackOfEmittedPrograms) {
  const std::vector<Segment> segs{Burn(1, 1, 5, 1, 4000, 2000), Burn(5, 1, 5, 4.5, 9000, 2000),
                                  Move(5, 4.5, 8, 8), Burn(8, 8, 12.125, 8, 9000, 3000)};
  for (const char* dialect : {"grbl", "smoothie", "marlin", "generic"}) {
    SCOPED_TRACE(dialect);
    const DialectPolicy policy = policyForDialect(dialect);
    const auto text = emitSegmentsProgram(segs, {}, policy);
    ASSERT_TRUE(text.ok());
    std::vector<Segment> burns;
    for (const Segment& s : parseProgramSegments(*text)) {
      if (s.Kind == "engrave") burns.push_back(s);
    }
    ASSERT_EQ(burns.size(), 3u);
    const std::size_t idx[] = {0, 1, 3};
    for (std::size_t i = 0; i < 3; ++i) {
      const Segment& want = segs[idx[i]];
      EXPECT_EQ(burns[i].StartX, want.StartX);
      EXPECT_EQ(burns[i].StartY, want.StartY);
      EXPECT_EQ(burns[i].EndX, want.EndX);
      EXPECT_EQ(burns[i].EndY, want.EndY);
      EXPECT_EQ(burns[i].Laser.FeedRate, want.Laser.FeedRate);
      EXPECT_DOUBLE_EQ(burns[i].Laser.PowerS,
                       std::stod(*formatSValue(policy.SDecimals,
                                               *scalePowerToOutput(want.Laser.PowerS, policy))));
    }
  }
}

// Programs whose state crosses part boundaries in every way a state variable can.
const char* const kTrickyPrograms[] = {
    // Laser on without S keeps the power from before; M5 resets it.
    "M3 S500\nG1 X1 Y1\nM5\nM3\nG1 X2\nM4 S300\nM3\nG1 X3\n",
    // S on motion lines switches for that move and after; negative and zero S are off.
    "G1 X1 Y0 S10\nG1 X2\nG1 X3 S0\nG1 X4\nG1 X5 S-3\nG1 X6 S7.25\n",
    // Lines that leave one axis unchanged, so a part starts without knowing its position.
    "G0 X5\nG1 Y3 S100\nG1 X5\nG1 Y3\nG1 X7\nG1 X7 Y3\nG1 Y4\nG1 X0 Y0\n",
    // Only X is ever written: no part ever learns its Y.
    "M3 S9\nG1 X1\nG1 X2\nG1 X2\nG1 X1e-10\nG1 X0\n",
    // Feed: rounding half away from zero, words that do not read, later lines keep it.
    "G1 F1500.5 X1 Y1\nG1 X2\nG1 F1e999 X3\nG1 F-2.5 X4\nG1 Fx X5\nG1 X6\n",
    // Comments, blank lines, parentheses, CRLF, case, two-digit forms, ignored commands.
    ("; header\r\n\r\n(note) G1 X9\r\n  g01 x1 y2 s3 ; G1 X8\r\nG2 X7 Y7\r\nG1X5\r\n\t\r\n"
     "M03 S4\nG00 X0 Y0\nG1 X1 Y1 X9 Sa S8\nG1 Y3;X7\n"),
    // Zero-length moves within the point tolerance, last line without a line feed.
    "G1 X1 Y1 S5\nG1 X1.0000000001 Y1\nG1 X1 Y1.0000000001\nG1 X1.1\nG1 Y2",
    "", "\n\n", "M5", "G1 X1\n\n\nG1 Y1\n",
};

// Cuts at line boundaries, down to one part per line, give the one-thread result.
TEST(ParseProgramSegments, PartsReadTheSameAsOneRead) {
  const platform::ScopedEnv threads("QUORVEL_THREADS", "3");  // enough to share parts, quick to start
  for (const char* program : kTrickyPrograms) {
    SCOPED_TRACE(program);
    const std::vector<Segment> whole = parseProgramSegments(program);
    for (const std::size_t part : {1, 2, 3, 4, 5, 7, 9, 12, 16, 25, 40}) {
      SCOPED_TRACE(part);
      EXPECT_EQ(parse_detail::parseProgramSegmentsInParts(program, part), whole);
    }
  }
}

// A text compared with a list reads as parseProgramSegments reads it, in one piece or in
// parts: the same list matches, a list one segment shorter or longer does not, and neither
// does one that differs only in the sign of a zero (which prints differently).
TEST(ParseMatchesSegments, ComparesAsTheTextReads) {
  const platform::ScopedEnv threads("QUORVEL_THREADS", "3");
  for (const char* program : kTrickyPrograms) {
    SCOPED_TRACE(program);
    const std::vector<Segment> whole = parseProgramSegments(program);
    std::vector<Segment> longer = whole;
    longer.push_back(Move(0, 0, 1, 1));
    for (const std::size_t part : {1, 3, 7, 1 << 20}) {
      SCOPED_TRACE(part);
      EXPECT_TRUE(parse_detail::parseMatchesSegmentsInParts(program, whole, part));
      EXPECT_FALSE(parse_detail::parseMatchesSegmentsInParts(program, longer, part));
      if (!whole.empty()) {
        const std::vector<Segment> shorter(whole.begin(), whole.end() - 1);
        EXPECT_FALSE(parse_detail::parseMatchesSegmentsInParts(program, shorter, part));
      }
    }
  }
  const std::vector<Segment> zero = parseProgramSegments("G1 X5 Y5\nM3 S10\nG1 X1 Y0\n");
  for (const std::size_t part : {1, 1 << 20}) {
    EXPECT_TRUE(parse_detail::parseMatchesSegmentsInParts("G1 X5 Y5\nM3 S10\nG1 X1 Y0\n", zero, part));
    EXPECT_FALSE(parse_detail::parseMatchesSegmentsInParts("G1 X5 Y5\nM3 S10\nG1 X1 Y-0\n", zero, part));
  }
  EXPECT_TRUE(parseMatchesSegments("", {}));
}

// Rows of one power in several moves (joined into one by the raster optimiser), a run of one
// kind longer than many parts, power changes inside a run and travels between runs.
constexpr const char* kRasterRows =
    "G1 X0 Y0 F3000\nM3 S100\nG1 X1\nG1 X2\nG1 X3\nM5\nG1 X4\nG1 X5\nG1 X6\nG1 X7\nG1 X8\n"
    "G1 X9\nM3 S100\nG1 X10\nG1 X11 S200\nG1 X12\nG1 X13\nM5\nG1 Y1\nG1 X0\nM3 S50\nG1 X-1\n"
    "G1 X-2\nG1 X-3 Y1.5\nG1 X-4 Y2\nS0\nG1 X-5\nM3 S50\nG1 X-6 Y2\n";

// A text handed out in parts of about partBytes (cut at lines), a part asked with a limit
// cut short after `headLines` lines: the reader must not depend on where parts or heads end.
TextParts MadeParts(const std::string& text, std::size_t partBytes, std::size_t headLines) {
  auto parts = std::make_shared<std::vector<std::string>>();
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at + partBytes - 1);
    nl = nl == std::string::npos ? text.size() : nl + 1;
    parts->push_back(text.substr(at, nl - at));
    at = nl;
  }
  TextParts out;
  out.Count = parts->size();
  out.Bytes = text.size();
  out.Append = [parts, headLines](std::size_t k, std::string& to, std::size_t limit) {
    const std::string& part = (*parts)[k];
    std::size_t end = 0;
    for (std::size_t n = 0; n < headLines && end < part.size(); ++n) {
      const std::size_t nl = part.find('\n', end);
      end = nl == std::string::npos ? part.size() : nl + 1;
    }
    const bool whole = limit == static_cast<std::size_t>(-1) || end >= part.size();
    to += whole ? part : part.substr(0, end);
    return whole;
  };
  return out;
}

// Parts read one after another are the whole text's list for any part size, and each part
// optimised on its own gives the list optimised whole: no run that the raster optimiser joins
// is split between parts. Parts made on request read the same.
TEST(SegmentTextReader, PartsOneAfterAnotherAreTheWholeList) {
  const platform::ScopedEnv threads("QUORVEL_THREADS", "3");
  std::vector<const char*> programs(std::begin(kTrickyPrograms), std::end(kTrickyPrograms));
  programs.push_back(kRasterRows);
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    const std::vector<Segment> whole = parseProgramSegments(program);
    const std::vector<Segment> optimised = optimizeSegmentsByMode(whole, kModeRasterGrayscale, 3000, false);
    for (const std::size_t part : {1, 2, 3, 5, 7, 12, 16, 40, 1 << 20}) {
      SCOPED_TRACE(part);
      const SegmentTextReader reader(program, part);
      std::vector<Segment> read, joined;
      for (std::size_t k = 0; k < reader.PartCount(); ++k) {
        const std::vector<Segment> got = reader.ReadPart(k);
        read.insert(read.end(), got.begin(), got.end());
        const std::vector<Segment> o = optimizeSegmentsByMode(got, kModeRasterGrayscale, 3000, false);
        joined.insert(joined.end(), o.begin(), o.end());
      }
      EXPECT_EQ(read, whole);
      EXPECT_EQ(joined, optimised);
      // Parts made on request (the joined text of a job) read as the text's own parts.
      for (const std::size_t headLines : {1, 3, 1 << 20}) {
        SCOPED_TRACE(testing::Message() << "made, head lines " << headLines);
        const SegmentTextReader made(MadeParts(program, part, headLines));
        ASSERT_EQ(made.PartCount(), reader.PartCount());
        for (std::size_t k = 0; k < made.PartCount(); ++k) EXPECT_EQ(made.ReadPart(k), reader.ReadPart(k)) << k;
        EXPECT_TRUE(parsedTextsMatch(program, MadeParts(program, part, headLines)));
      }
    }
  }
}

// Two texts match when they read as the same segments, whatever else their lines hold.
TEST(ParsedTextsMatch, ComparesAsTheTextsRead) {
  const platform::ScopedEnv threads("QUORVEL_THREADS", "3");
  const std::string rows = kRasterRows;
  const struct {
    const char* name;
    std::string a, b;
    bool same;
  } cases[] = {
      {"the same text", rows, rows, true},
      {"other lines that draw nothing", rows, "G21\nG90\n; rows\nM5\nG4 P0.1\n" + rows + "M5\n\n", true},
      {"one coordinate differs", rows, rows.substr(0, rows.size() - 4) + "2.5\n", false},
      {"one move more", rows, rows + "G1 X9\n", false},
      {"one move fewer", rows, rows.substr(0, rows.rfind("G1 X-6")), false},
      {"a zero of the other sign", "G1 X5 Y5\nM3 S10\nG1 X1 Y0\n", "G1 X5 Y5\nM3 S10\nG1 X1 Y-0\n", false},
      {"both empty", "", "M5\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t part : {1, 3, 7, 40, 1 << 20}) {
      SCOPED_TRACE(part);
      EXPECT_EQ(parse_detail::parsedTextsMatchInParts(c.a, c.b, part), c.same);
      EXPECT_EQ(parse_detail::parsedTextsMatchInParts(c.b, c.a, part), c.same);
    }
    EXPECT_EQ(parsedTextsMatch(c.a, c.b), c.same);
    for (const std::size_t part : {1, 7, 1 << 20}) {
      EXPECT_EQ(parsedTextsMatch(c.a, MadeParts(c.b, part, 1)), c.same) << "made parts " << part;
      EXPECT_EQ(parsedTextsMatch(c.b, MadeParts(c.a, part, 1)), c.same) << "made parts " << part;
    }
  }
}

// A text given as these parts, one after another.
TextParts ListedParts(std::vector<std::string> list) {
  auto parts = std::make_shared<const std::vector<std::string>>(std::move(list));
  TextParts out;
  out.Count = parts->size();
  out.Append = [parts](std::size_t k, std::string& to, std::size_t) {
    to += (*parts)[k];
    return true;
  };
  return out;
}

std::vector<std::vector<Segment>> AllParts(const SegmentTextReader& reader) {
  std::vector<std::vector<Segment>> parts;
  for (std::size_t k = 0; k < reader.PartCount(); ++k) parts.push_back(reader.ReadPart(k));
  return parts;
}

// The plan a comparison makes of a text reads it exactly as a plan made afresh: the same
// parts for every part size, and joined to larger parts, still the whole list, its runs whole.
// It is made only when the texts read the same, the other text cut alike or not.
TEST(PlanIfTextsMatch, TheComparisonsPlanReadsAsAFreshOne) {
  const platform::ScopedEnv threads("QUORVEL_THREADS", "3");
  const gcode::IntSettings ints{{"rapidFeedRate", 3000}};
  const std::string rowsHome = std::string(kRasterRows) + "M5\nG1 F3000 X0 Y0\n";
  std::vector<std::string> programs(std::begin(kTrickyPrograms), std::end(kTrickyPrograms));
  programs.push_back(kRasterRows);
  programs.push_back(rowsHome);
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    const std::vector<Segment> whole = parseProgramSegments(program);
    const std::vector<Segment> optimised = optimizeSegmentsByMode(whole, kModeRasterGrayscale, 3000, false);
    for (const std::size_t part : {1, 2, 3, 5, 7, 12, 16, 40, 1 << 20}) {
      SCOPED_TRACE(part);
      const std::shared_ptr<const TextReadPlan> plan =
          planIfTextsMatch(program, MadeParts(program, part, 1), part);
      ASSERT_TRUE(plan);
      const SegmentTextReader fresh(program, part);
      EXPECT_EQ(AllParts(SegmentTextReader(program, *plan, part)), AllParts(fresh));
      for (const std::size_t larger : {part * 3, part * 10, std::size_t{1} << 30}) {
        std::vector<Segment> read, joined;
        for (const std::vector<Segment>& got : AllParts(SegmentTextReader(program, *plan, larger))) {
          read.insert(read.end(), got.begin(), got.end());
          const std::vector<Segment> o = optimizeSegmentsByMode(got, kModeRasterGrayscale, 3000, false);
          joined.insert(joined.end(), o.begin(), o.end());
        }
        EXPECT_EQ(read, whole) << "parts joined to " << larger;
        EXPECT_EQ(joined, optimised) << "parts joined to " << larger;
      }
      // A plan of another text is not used.
      EXPECT_EQ(AllParts(SegmentTextReader(program + "G1 X99 Y99\n", *plan, part)),
                AllParts(SegmentTextReader(program + "G1 X99 Y99\n", part)));
      // The job's join of the program, made from it at the same cuts.
      const gcode::CombinedProgramParts join(program, ints, part);
      TextParts joinParts;
      joinParts.Count = join.PartCount();
      joinParts.Append = [&join](std::size_t k, std::string& out, std::size_t limit) {
        return join.AppendPart(k, out, limit);
      };
      const bool same = parsedTextsMatch(program, joinParts);
      EXPECT_EQ(static_cast<bool>(planIfTextsMatch(program, joinParts, part)), same);
      if (program == rowsHome) {
        ASSERT_TRUE(same);
        EXPECT_EQ(AllParts(SegmentTextReader(program, *planIfTextsMatch(program, joinParts, part), part)),
                  AllParts(fresh));
      }
    }
  }
}

TEST(PlanIfTextsMatch, DecidesAsTheComparison) {
  const platform::ScopedEnv threads("QUORVEL_THREADS", "3");
  const std::string rows = kRasterRows;
  const struct {
    const char* name;
    std::string a, b;
  } cases[] = {
      {"the same text", rows, rows},
      {"other lines that draw nothing", rows, "G21\nG90\n; rows\nM5\nG4 P0.1\n" + rows + "M5\n\n"},
      {"one coordinate differs", rows, rows.substr(0, rows.size() - 4) + "2.5\n"},
      {"one power differs", rows, rows.substr(0, rows.find("S200")) + "S201" + rows.substr(rows.find("S200") + 4)},
      {"one move more", rows, rows + "G1 X9\n"},
      {"one move fewer", rows, rows.substr(0, rows.rfind("G1 X-6"))},
      {"a zero of the other sign", "G1 X5 Y5\nM3 S10\nG1 X1 Y0\n", "G1 X5 Y5\nM3 S10\nG1 X1 Y-0\n"},
      {"both empty", "", "M5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool same = parsedTextsMatch(c.a, c.b);
    for (const std::size_t part : {1, 3, 7, 40, 1 << 20}) {
      SCOPED_TRACE(part);
      EXPECT_EQ(static_cast<bool>(planIfTextsMatch(c.a, MadeParts(c.b, part, 1), part)), same);
      EXPECT_EQ(static_cast<bool>(planIfTextsMatch(c.b, MadeParts(c.a, part, 1), part)), same);
      EXPECT_EQ(static_cast<bool>(planIfTextsMatch(c.a, MadeParts(c.b, 7, 1), part)), same);
    }
  }
  // Parts alike, each reading as its counterpart from the state the text's own part starts in,
  // but the other text's first part leaves a feed that its second part's move then takes.
  const std::string a = "G1 X1 Y1\nG1 X2 Y2\n";
  const TextParts feedBetween = ListedParts({"G1 X1 Y1\nG1 F500\n", "G1 X2 Y2\n"});
  ASSERT_FALSE(parsedTextsMatch(a, ListedParts({"G1 X1 Y1\nG1 F500\n", "G1 X2 Y2\n"})));
  EXPECT_FALSE(planIfTextsMatch(a, feedBetween, 9));
  EXPECT_TRUE(planIfTextsMatch(a, ListedParts({"G1 X1 Y1\nG4 P1\n", "G1 X2 Y2\n"}), 9));
}

TEST(ParseProgramSegments, StateCrossesParts) {
  // One part per line: every line starts from the state the lines before it left.
  const auto segs = parse_detail::parseProgramSegmentsInParts(
      "G1 F1000 X1 Y1 S300\nG1 X2\nM5\nG1 Y5\nM3\nG1 X0\nM3 S20\nG1 Y0\n", 1);
  ASSERT_EQ(segs.size(), 5u);
  EXPECT_EQ(segs[1], (Segment{"engrave", "", "", 1, 1, 2, 1, 0, 0, {true, 300, 1000}}));
  EXPECT_EQ(segs[2], (Segment{"travel", "", "", 2, 1, 2, 5, 0, 0, {false, 0, 1000}}));
  EXPECT_EQ(segs[3], (Segment{"travel", "", "", 2, 5, 0, 5, 0, 0, {false, 0, 1000}}));
  EXPECT_EQ(segs[4], (Segment{"engrave", "", "", 0, 5, 0, 0, 0, 0, {true, 20, 1000}}));
}

// Bitwise equality, so that -0 and 0 differ.
bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void ExpectReadsLikeParseDouble(const std::string& text) {
  SCOPED_TRACE(text);
  double got = 12345;
  const bool ok = ReadDecimal(text.data(), text.data() + text.size(), got);
  const auto want = platform::ParseDouble(text);
  ASSERT_EQ(ok, want.ok());
  if (ok) {
    EXPECT_TRUE(SameDouble(got, *want)) << got << " vs " << *want;
  }
}

TEST(ReadDecimal, GivesParseDoubleValues) {
  for (const char* text :
       {"0", "-0", "+5", "-+5", "+-5", "++5", "5.", ".5", "-.5", "+.5", "-5.", "1e3", "1E-3", "0x10",
        "inf", "-nan", "", "-", "+", ".", "1.2.3", "12a", "00012.50", "299.9", "-12.375", "0.1",
        "123456789012345", "1234567890123456", "0.12345678901234567890", "999999999999999.9",
        "1e400", " 5", "5 ", "4.35", "0.000000000000001", "9007199254740993"}) {
    ExpectReadsLikeParseDouble(text);
  }
  // Short decimals of every size with random digits.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string text = rng() % 4 == 0 ? "-" : "";
    const int intDigits = static_cast<int>(rng() % 9), fracDigits = static_cast<int>(rng() % 10);
    for (int d = 0; d < intDigits; ++d) text += static_cast<char>('0' + rng() % 10);
    if (fracDigits > 0) text += '.';
    for (int d = 0; d < fracDigits; ++d) text += static_cast<char>('0' + rng() % 10);
    ExpectReadsLikeParseDouble(text);
  }
}

}  // namespace
}  // namespace quorvel::gcode::v2
