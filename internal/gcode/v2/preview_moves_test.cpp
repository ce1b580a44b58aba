#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "internal/gcode/v2/preview_moves.h"

namespace quorvel::gcode::v2::preview_detail {
namespace {

bool Same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Bit for bit, as the list must give every value back.
void ExpectSameMove(const MoveView& got, const MoveView& want) {
  EXPECT_TRUE(Same(got.StartX, want.StartX)) << got.StartX << " " << want.StartX;
  EXPECT_TRUE(Same(got.StartY, want.StartY)) << got.StartY << " " << want.StartY;
  EXPECT_TRUE(Same(got.EndX, want.EndX)) << got.EndX << " " << want.EndX;
  EXPECT_TRUE(Same(got.EndY, want.EndY)) << got.EndY << " " << want.EndY;
  EXPECT_TRUE(Same(got.Power, want.Power)) << got.Power << " " << want.Power;
  EXPECT_TRUE(Same(got.I, want.I)) << got.I << " " << want.I;
  EXPECT_TRUE(Same(got.J, want.J)) << got.J << " " << want.J;
  EXPECT_EQ(got.Kind, want.Kind);
  EXPECT_EQ(got.Shape, want.Shape);
}

std::vector<MoveView> Read(const Moves& moves, std::size_t begin = 0, std::size_t end = SIZE_MAX) {
  std::vector<MoveView> out;
  moves.ForEachIn(begin, end, [&](const MoveView& m) { out.push_back(m); });
  return out;
}

MoveView Line(double x0, double y0, double x1, double y1, double power,
              MoveKind kind = MoveKind::kEngrave) {
  MoveView m;
  m.StartX = x0;
  m.StartY = y0;
  m.EndX = x1;
  m.EndY = y1;
  m.Power = power;
  m.Kind = kind;
  return m;
}

// A chain of moves, each from the end of the one before unless `jump`.
struct Chain {
  std::vector<MoveView> moves;
  void To(double x, double y, double power, bool jump = false) {
    const double x0 = moves.empty() || jump ? x - 1 : moves.back().EndX;
    const double y0 = moves.empty() || jump ? y + 1 : moves.back().EndY;
    moves.push_back(Line(x0, y0, x, y, power, power > 0 ? MoveKind::kEngrave : MoveKind::kTravel));
  }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values a program writes (which the list keeps in its compact form) and values it must keep
// in full: all come back bit for bit, as ends, starts and powers.
TEST(PreviewMoves, EveryValueComesBackBitForBit) {
  const double coords[] = {0, -0.0, 1, -1, 0.1, 0.0001, -0.0001, 123.4567, -98.7654, 299.9999,
                           1999.5, 214748.3647, -214748.3647,
                           // escape: too fine, too large, not a short decimal, not finite
                           0.00005, 123.45678, 214748.3648, -214748.3648, 1e12, -1e12, 1.0 / 3,
                           0.1 + 0.2, 5e-324, 1e-300, kInf, -kInf, kNaN};
  const double powers[] = {0, 1, 255, 1000, 10000, 0.5, 0.001, 12.345, 16777.215, 16777215,
                           // escape
                           -0.0, 0.0235, 16777216, 1e12, 1.0 / 3, -1, 1e-300, kInf, kNaN};
  Chain chain;
  for (const double x : coords) {
    for (const double y : {0.0, -0.0, 12.5, 1.0 / 3}) chain.To(x, y, 100);
    chain.To(x, x, 0, true);  // the next start kept for itself: x as a start
  }
  for (const double p : powers) chain.To(10, 20, p);
  MoveView arc = Line(10, 20, 30.25, -1.0 / 7, 1.0 / 9);
  arc.Shape = MoveShape::kArcCcw;
  arc.I = -0.0;
  arc.J = 1e-310;
  chain.moves.push_back(arc);

  Moves moves;
  for (const MoveView& m : chain.moves) moves.Add(m);
  const std::vector<MoveView> got = Read(moves);
  ASSERT_EQ(got.size(), chain.moves.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectSameMove(got[i], chain.moves[i]);
  }
}

// The value a program's text "%.4f" of v reads as.
double AsWritten(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", v);
  return std::strtod(text, nullptr);
}

// Values read from a raster program's text take the compact form: a burn along a row keeps
// its X and its power, about 8 bytes.
TEST(PreviewMoves, RasterRowsTakeEightBytesAMove) {
  Moves moves;
  Chain chain;
  for (int i = 0; i < 10000; ++i) {
    chain.To(AsWritten(i * 0.0847), AsWritten(123.4567 - (i / 100) * 0.1), (i * 37) % 1001);
  }
  for (const MoveView& m : chain.moves) moves.Add(m);
  EXPECT_LT(moves.StoredBytes(), 8.75 * 10000);
  ASSERT_EQ(Read(moves).size(), chain.moves.size());
  for (std::size_t i = 0; i < chain.moves.size(); ++i) ExpectSameMove(Read(moves, i, i + 1)[0], chain.moves[i]);
}

// Moves of many stretches, with escapes, own starts and arcs on both sides of block edges:
// a range read from any start gives the same moves as the whole read.
TEST(PreviewMoves, RangesFromEveryStartReadAsTheWhole) {
  Chain chain;
  for (int i = 0; i < 300; ++i) {
    const bool escape = i % 64 == 0 || i % 64 == 63 || i % 64 == 1 || i % 37 == 5;
    const bool jump = i % 64 == 62 || i % 64 == 0 || i % 29 == 3;
    // X and Y each repeat now and then, across block edges too.
    chain.To((i / 3) * 0.25 + (escape ? 1e-9 : 0), (i / 2 % 7) * 0.5, i % 5 == 0 ? 1.0 / 3 : i % 4, jump);
    if (i % 41 == 40) {
      chain.moves.back().Shape = MoveShape::kArcCw;
      chain.moves.back().I = 0.5;
      chain.moves.back().J = -0.25;
    }
  }
  // Stretch lengths that cut blocks anywhere, an empty one among them.
  const std::size_t lengths[] = {70, 1, 0, 129, 64, 36};
  Moves moves;
  std::size_t at = 0;
  Moves::Tail tail;
  for (const std::size_t n : lengths) {
    Moves::Stretch st(tail);
    for (std::size_t k = 0; k < n; ++k, ++at) {
      st.Add(chain.moves[at]);
      tail = Moves::Tail{true, chain.moves[at].EndX, chain.moves[at].EndY};
    }
    moves.Append(std::move(st));
  }
  ASSERT_EQ(at, chain.moves.size());
  Moves whole;
  for (const MoveView& m : chain.moves) whole.Add(m);
  EXPECT_TRUE(moves == whole);

  const std::vector<MoveView> all = Read(moves);
  ASSERT_EQ(all.size(), chain.moves.size());
  for (std::size_t i = 0; i < all.size(); ++i) ExpectSameMove(all[i], chain.moves[i]);
  for (std::size_t begin = 0; begin <= all.size(); ++begin) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{65}, SIZE_MAX - begin}) {
      SCOPED_TRACE(testing::Message() << begin << " +" << count);
      const std::vector<MoveView> part = Read(moves, begin, begin + count);
      ASSERT_EQ(part.size(), std::min(count, all.size() - begin));
      for (std::size_t k = 0; k < part.size(); ++k) ExpectSameMove(part[k], all[begin + k]);
    }
  }
}

// Burns set after the fact, as a part read before its power was known gets them: a power that
// does not fit makes the move escape, later moves keep theirs, and powers read back at once.
TEST(PreviewMoves, BurnsSetLaterMayEscape) {
  Chain chain;
  for (int i = 0; i < 200; ++i) chain.To(i * 0.5, 1 + i / 50, i % 3 == 0 ? 0.1 + 0.2 : 7, i % 50 == 0);
  Moves::Stretch st;
  for (const MoveView& m : chain.moves) st.Add(m);
  // (move, power, kind), out of order and twice on some moves.
  const struct {
    std::size_t move;
    double power;
    MoveKind kind;
  } burns[] = {{0, 1.0 / 3, MoveKind::kEngrave},    {1, 500, MoveKind::kEngrave},
               {3, 0, MoveKind::kTravel},           {4, -0.0, MoveKind::kTravel},
               {64, 1e12, MoveKind::kEngrave},      {63, 0.0235, MoveKind::kEngrave},
               {5, 2.5, MoveKind::kOther},          {2, 1.0 / 7, MoveKind::kEngrave},
               {4, 9, MoveKind::kEngrave},          {64, 0.3, MoveKind::kEngrave},
               {150, 1.0 / 3, MoveKind::kEngrave},  {65, 0.1 + 0.2, MoveKind::kEngrave},
               {100, 1e-3 / 3, MoveKind::kEngrave}, {101, 1e-3 / 3, MoveKind::kEngrave}};
  for (const auto& b : burns) {
    st.SetBurn(b.move, b.power, b.kind);
    chain.moves[b.move].Power = b.power;
    chain.moves[b.move].Kind = b.kind;
    EXPECT_TRUE(Same(st.Power(b.move), b.power)) << b.move;
  }
  for (std::size_t i = 0; i < chain.moves.size(); ++i) EXPECT_TRUE(Same(st.Power(i), chain.moves[i].Power)) << i;
  Moves moves;
  moves.Append(std::move(st));
  Moves want;
  for (const MoveView& m : chain.moves) want.Add(m);
  EXPECT_TRUE(moves == want);
  for (std::size_t begin = 0; begin < chain.moves.size(); ++begin) {
    const std::vector<MoveView> part = Read(moves, begin);
    ASSERT_EQ(part.size(), chain.moves.size() - begin);
    for (std::size_t k = 0; k < part.size(); ++k) ExpectSameMove(part[k], chain.moves[begin + k]);
  }
}

}  // namespace
}  // namespace quorvel::gcode::v2::preview_detail
