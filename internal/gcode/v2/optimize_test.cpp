#include "internal/gcode/v2/optimize.h"

#include <array>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <random>

#include "internal/gcode/v2/nearest_ends.h"
#include "internal/gcode/v2/testing/replay.h"
#include "internal/gcode/v2/testing/segments.h"

namespace quorvel::gcode::v2 {
namespace {

Segment Engrave(double x1, double y1, double x2, double y2, double power = 5000,
                std::int64_t feed = 1000) {
  return testutil::Burn(x1, y1, x2, y2, power, feed);
}

Segment Travel(double x1, double y1, double x2, double y2, std::int64_t feed = 3000) {
  return MakeTravel(x1, y1, x2, y2, feed);
}

std::vector<Segment> Square(double x, double y, double size) {
  return {Engrave(x, y, x + size, y), Engrave(x + size, y, x + size, y + size),
          Engrave(x + size, y + size, x, y + size), Engrave(x, y + size, x, y)};
}

std::vector<Segment> Outline(const std::vector<Segment>& in) {
  return optimizeSegmentsByMode(in, "vector-outline-true", 3000, false);
}

std::size_t Count(const std::vector<Segment>& v, std::string_view kind) {
  return std::count_if(v.begin(), v.end(), [&](const Segment& s) { return s.Kind == kind; });
}

// Every travel is laser-off, and pieces follow each other without gaps.
void ExpectContinuousAndSafe(const std::vector<Segment>& out, const char* name) {
  double x = 0, y = 0;
  for (const Segment& s : out) {
    EXPECT_NEAR(s.StartX, x, 1e-9) << name;
    EXPECT_NEAR(s.StartY, y, 1e-9) << name;
    if (s.Kind == "travel") {
      EXPECT_FALSE(s.Laser.LaserOn) << name;
      EXPECT_EQ(s.Laser.PowerS, 0) << name;
    }
    x = s.EndX, y = s.EndY;
  }
}

TEST(OptimizeVectorSegments, HandCheckedCases) {
  struct Case {
    const char* name;
    std::vector<Segment> in;
    std::size_t engraves;
    std::size_t travels;
  };
  const Case cases[] = {
      {"same line both ways engraved once", {Engrave(1, 1, 5, 1), Engrave(5, 1, 1, 1)}, 1, 1},
      {"0.02 mm piece dropped, 0.04 kept", {Engrave(1, 1, 1.02, 1), Engrave(3, 3, 3.04, 3)}, 1, 1},
      {"0.15 gap chains into one run, bridged laser-off", {Engrave(1, 0, 2, 0), Engrave(2.15, 0, 2.15, 1)}, 2, 2},
      {"gap inside a simplified run stays laser-off",
       {Engrave(1, 0, 2, 0), Engrave(2.1, 0, 2.1, 1), Engrave(2.1, 1, 3, 1)}, 3, 2},
      {"0.25 gap leaves two runs", {Engrave(1, 0, 2, 0), Engrave(2.25, 0, 2.25, 1)}, 2, 2},
      {"run at the origin needs no travel", {Engrave(0, 0, 3, 0)}, 1, 0},
      {"different power never merges", {Engrave(1, 0, 2, 0, 5000), Engrave(2, 0, 3, 0, 6000)}, 2, 1},
      {"different power is not chained: a run of 3 keeps its powers",
       {Engrave(1, 0, 2, 0, 5000), Engrave(2, 0, 3, 0.01, 6000), Engrave(3, 0.01, 4, 0, 5000)}, 3, 1},
      {"same edge at another power is kept", {Engrave(1, 1, 5, 1, 5000), Engrave(5, 1, 1, 1, 6000)}, 2, 1},
      {"different feed never merges", {Engrave(1, 0, 2, 0, 5000, 100), Engrave(2, 0, 3, 0, 5000, 200)}, 2, 1},
      {"old travels dropped", {Travel(0, 0, 9, 9), Engrave(1, 0, 2, 0)}, 1, 1},
  };
  for (const auto& c : cases) {
    const auto out = Outline(c.in);
    EXPECT_EQ(Count(out, "engrave"), c.engraves) << c.name;
    EXPECT_EQ(Count(out, "travel"), c.travels) << c.name;
    ExpectContinuousAndSafe(out, c.name);
    for (const Segment& s : out) {
      if (s.Kind == "travel") {
        EXPECT_EQ(s.Motion, "") << c.name;
      }
    }
  }
}

// Chaining joins pieces across gaps of up to 0.2 mm; simplifying and closing such runs must
// never turn a gap into a burn: every burn stays within the input's burns.
TEST(OptimizeVectorSegments, GapsInsideRunsNeverBurn) {
  struct Case {
    const char* name;
    std::vector<Segment> in;
  };
  const Case cases[] = {
      {"0.15 gap in a straight run of four",
       {Engrave(1, 0, 2, 0), Engrave(2, 0, 3, 0.01), Engrave(3.15, 0.01, 4, 0), Engrave(4, 0, 5, 0)}},
      {"0.15 gap at a corner of a run of three",
       {Engrave(1, 0, 3, 0), Engrave(3, 0, 3, 2), Engrave(3.15, 2.1, 5, 2.1)}},
      {"square closing 0.15 short", {Engrave(2, 2, 6, 2), Engrave(6, 2, 6, 6), Engrave(6, 6, 2, 6),
                                     Engrave(2, 6, 2, 2.15)}},
      {"nearly straight polyline with a gap",
       {Engrave(1, 0, 1.5, 0.04), Engrave(1.5, 0.04, 2, 0), Engrave(2, 0, 2.5, 0.04),
        Engrave(2.65, 0.04, 3.2, 0), Engrave(3.2, 0, 3.7, 0.04)}},
  };
  for (const auto& c : cases) {
    for (const bool arcs : {false, true}) {
      const auto out = optimizeSegmentsByMode(c.in, "vector-outline-true", 3000, arcs);
      for (const std::string& f : testutil::CheckBurnsContained(
               testutil::MovesOfSegments(out), testutil::BurnsOfSegments(c.in), 0.051)) {
        ADD_FAILURE() << c.name << ": " << f;
      }
    }
  }
}

TEST(OptimizeVectorSegments, LargestOutlineFirstThenNearest) {
  auto in = Square(20, 20, 10);
  const auto big = Square(0, 0, 50);
  in.insert(in.end(), big.begin(), big.end());
  auto out = Outline(in);
  ASSERT_EQ(out.size(), 8u + 1);  // the big square starts at the origin: no first travel
  EXPECT_EQ(out[0].StartX, 0);
  EXPECT_EQ(out[0].EndX, 50);

  // Equal squares: the one with its centroid nearer the origin first.
  in = Square(30, 30, 5);
  const auto near = Square(10, 10, 5);
  in.insert(in.end(), near.begin(), near.end());
  out = Outline(in);
  ASSERT_EQ(out[0].Kind, "travel");
  EXPECT_EQ(out[0].EndX, 10);
  EXPECT_EQ(out[0].EndY, 10);
}

// Closed outlines are cut nearest first, except that an outline is never cut before one that
// holds it.
TEST(OptimizeVectorSegments, ClosedOutlinesNearestFirstAfterTheirHolders) {
  struct Case {
    const char* name;
    std::vector<std::vector<Segment>> squares;
    std::vector<double> first_x;  // the X where each square's cut begins, in cutting order
  };
  const std::vector<Case> cases = {
      // Largest first would go to 100, back to 10, then to 0.
      {"a row of unrelated squares", {Square(100, 0, 30), Square(10, 0, 20), Square(0, 0, 5)}, {0, 10, 100}},
      {"a square inside a frame far away comes after the frame",
       {Square(50, 0, 100), Square(60, 10, 5), Square(1, 1, 3)}, {1, 50, 60}},
      {"nested three deep", {Square(12, 12, 2), Square(0, 0, 40), Square(10, 10, 10)}, {0, 10, 12}},
      {"a box that covers without holding", 
       // An L-shaped ring whose box covers a square outside its arms.
       {{Engrave(0, 0, 40, 0), Engrave(40, 0, 40, 5), Engrave(40, 5, 5, 5), Engrave(5, 5, 5, 40),
         Engrave(5, 40, 0, 40), Engrave(0, 40, 0, 0)},
        Square(30, 30, 4)},
       {0, 30}},
  };
  for (const Case& c : cases) {
    std::vector<Segment> in;
    for (const auto& sq : c.squares) in.insert(in.end(), sq.begin(), sq.end());
    const auto out = Outline(in);
    std::vector<double> starts;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i].Kind == "engrave" && (i == 0 || out[i - 1].Kind == "travel")) starts.push_back(out[i].StartX);
    }
    EXPECT_EQ(starts, c.first_x) << c.name;
  }
}

TEST(OptimizeVectorSegments, OrientsRunsTowardsTheHead) {
  // An open polyline whose end is nearer the origin is drawn from its end.
  auto out = Outline({Engrave(10, 10, 5, 5), Engrave(5, 5, 1, 3)});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].EndX, 1);
  EXPECT_EQ(out[0].EndY, 3);
  EXPECT_EQ(out[2].EndX, 10);

  // A closed square whose corner nearest (0, 0) is the end of its second side: start there,
  // drawn the other way round.
  const std::vector<Segment> sq{Engrave(12, 1, 12, 11), Engrave(12, 11, 2, 11),
                                Engrave(2, 11, 2, 1), Engrave(2, 1, 12, 1)};
  const std::vector<Segment> oriented = orientClosedRunForNearestStart(sq, {0, 0});
  ASSERT_EQ(oriented.size(), 4u);
  EXPECT_EQ(oriented[0].StartX, 2);
  EXPECT_EQ(oriented[0].StartY, 1);
  EXPECT_EQ(oriented[0].EndX, 2);
  EXPECT_EQ(oriented[0].EndY, 11);  // reversed direction
  EXPECT_EQ(oriented[3].EndX, 2);
  EXPECT_EQ(oriented[3].EndY, 1);
}

TEST(OptimizeVectorSegments, SimplifiesNearlyStraightPolyline) {
  std::vector<Segment> in;
  for (int i = 0; i < 100; ++i) {
    const double y0 = (i % 2) * 0.04, y1 = ((i + 1) % 2) * 0.04;
    in.push_back(Engrave(1 + i * 0.5, y0, 1.5 + i * 0.5, y1));
  }
  const auto out = Outline(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].Kind, "engrave");
  EXPECT_EQ(out[1].StartX, 1);
  EXPECT_EQ(out[1].EndX, 51);
}

TEST(OptimizeVectorSegments, OnlyTinyPiecesGiveMergedInput) {
  const std::vector<Segment> in{Engrave(0, 0, 0.01, 0), Travel(0.01, 0, 1, 0), Travel(1, 0, 2, 0)};
  const auto out = Outline(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].Kind, "travel");
  EXPECT_EQ(out[1].StartX, 0.01);
  EXPECT_EQ(out[1].EndX, 2);
}

TEST(OptimizeVectorSegments, ReversedArcsKeepTheirCircle) {
  // A half circle arc (centre (5, 0)) chained after a line that meets its end.
  Segment arc = Engrave(0, 0, 10, 0);
  arc.Motion = "arc-cw";
  arc.ArcI = 5, arc.ArcJ = 0;
  const auto out = Outline({Engrave(20, 0, 10, 0), arc});
  const auto it = std::find_if(out.begin(), out.end(), [](const Segment& s) {
    return s.Motion == "arc-cw" || s.Motion == "arc-ccw";
  });
  ASSERT_NE(it, out.end());
  const double cx = it->StartX + it->ArcI, cy = it->StartY + it->ArcJ;
  EXPECT_NEAR(cx, 5, 1e-12);
  EXPECT_NEAR(cy, 0, 1e-12);
  if (it->StartX == 10) {
    EXPECT_EQ(it->Motion, "arc-ccw");
  }
  ExpectContinuousAndSafe(out, "arc");
}

TEST(OptimizeSegmentsByMode, RasterAndFillModes) {
  // Raster: collinear travels in one direction merge, doubling back does not.
  auto out = optimizeSegmentsByMode({Travel(0, 0, 1, 0), Travel(1, 0, 2, 0), Travel(2, 0, 1, 0)},
                                    "raster-dither", 3000, false);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].EndX, 2);

  // Fill: touching pieces of one row join; row and edge pieces never do; travels are lines.
  Segment a = Engrave(0, 1, 2, 1), b = Engrave(2, 1, 4, 1), e = Engrave(4, 1, 6, 1);
  a.Role = b.Role = "hatch";
  e.Role = "edge";
  out = optimizeSegmentsByMode({a, b, e}, "vector-fill-true", 3000, false);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Kind, "travel");
  EXPECT_EQ(out[0].Motion, "line");
  EXPECT_EQ(out[1].EndX, 4);
  EXPECT_EQ(out[2].Role, "edge");

  // Normalisation: zero power becomes travel; zero-length pieces vanish.
  out = normalizeSegments({Engrave(0, 0, 1, 0, 0), Engrave(1, 1, 1, 1)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Kind, "travel");
  EXPECT_FALSE(out[0].Laser.LaserOn);
}

TEST(QuantizedPointKey, RoundsHalfAwayFromZero) {
  EXPECT_EQ(quantizedPointKey(-0.375, 0.625, 0.25), (PointKey{-2, 3, true}));
  EXPECT_EQ(quantizedPointKey(0.125, -0.125, 0.25), (PointKey{1, -1, true}));
  EXPECT_EQ(quantizedPointKey(1, 1, -5), (PointKey{100, 100, true}));
  EXPECT_FALSE(quantizedPointKey(1e300, 0, 0.01).Valid);
}

TEST(QuantizedPointKey, RoundsEveryValueAsTheLibraryDoes) {
  // Around halves, where one ulp decides, at the edge of exact fractions (2^52), far out, and
  // not a number: the key's own rounding agrees with std::round on each.
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                                4503599627370495.5, -4503599627370495.5, 4503599627370496.0, 9007199254740993.0,
                                -9.1e18, 9.3e18, std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (double half = 0.5; half < 1e7; half = half * 3 + 1) {
    for (double v : {half, std::nextafter(half, 0.0), std::nextafter(half, 1e9)}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  for (const double v : values) {
    const PointKey k = quantizedPointKey(v, -v, 1);
    const double r = std::round(v);
    if (!(std::abs(r) < 9.2e18)) {
      EXPECT_FALSE(k.Valid) << v;
      continue;
    }
    ASSERT_TRUE(k.Valid) << v;
    EXPECT_EQ(k.X, static_cast<std::int64_t>(r)) << std::setprecision(17) << v;
    EXPECT_EQ(k.Y, static_cast<std::int64_t>(std::round(-v))) << std::setprecision(17) << v;
  }
}

// ----- Randomised comparison with the plain quadratic forms ---------------------------------

// Chaining exactly as the step-by-step form: scan all remaining pieces for every attachment.
std::vector<Run> ReferenceConnectedPaths(std::vector<Segment> remaining, double distance) {
  std::vector<Run> runs;
  while (!remaining.empty()) {
    Run run{remaining.front()};
    remaining.erase(remaining.begin());
    for (;;) {
      Attachment a =
          findAttachForTail(remaining, {run.back().EndX, run.back().EndY}, distance, run.front());
      if (a.Found) {
        run.push_back(a.Seg);
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(a.Index));
        continue;
      }
      a = findAttachForHead(remaining, {run.front().StartX, run.front().StartY}, distance,
                            run.front());
      if (!a.Found) break;
      run.insert(run.begin(), a.Seg);
      remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(a.Index));
    }
    runs.push_back(mergeCollinearSegments(run));
  }
  return runs;
}

// The whole outline optimiser with quadratic chaining and a linear scan for the open runs.
std::vector<Segment> ReferenceOutline(const std::vector<Segment>& in, std::int64_t feed) {
  const auto normalized = normalizeSegments(in);
  std::vector<Segment> engrave;
  for (const auto& s : normalized) {
    if (s.Kind == "engrave") engrave.push_back(s);
  }
  engrave = dedupeUndirectedEdges(engrave, 0.01);
  std::erase_if(engrave, [](const Segment& s) {
    const double dx = s.EndX - s.StartX, dy = s.EndY - s.StartY;
    return dx * dx + dy * dy < 9e-4;
  });
  const auto runs = ReferenceConnectedPaths(engrave, 0.2);
  if (runs.empty()) return mergeCollinearSegments(normalized);
  std::vector<Run> closed, open;
  for (const Run& r : runs) {
    const Run m = mergeCollinearSegments(r);
    const double dx = m.front().StartX - m.back().EndX, dy = m.front().StartY - m.back().EndY;
    const bool is_closed = m.size() >= 2 && dx * dx + dy * dy <= 0.04000000000000001;
    Run s = mergeCollinearSegments(simplifyRun(m, is_closed, 0.05));
    if (!s.empty()) (is_closed ? closed : open).push_back(s);
  }
  std::stable_sort(closed.begin(), closed.end(), [](const Run& a, const Run& b) {
    const double aa = std::abs(pathSignedArea(a)), ab = std::abs(pathSignedArea(b));
    if (std::abs(aa - ab) > 1e-9) return aa > ab;
    const Point ca = pathCentroid(a), cb = pathCentroid(b);
    return ca.X * ca.X + ca.Y * ca.Y < cb.X * cb.X + cb.Y * cb.Y;
  });
  std::vector<Segment> out;
  Point cur{0, 0};
  auto emit = [&](const Run& r) {
    for (const Segment& s : r) {
      if (std::abs(s.StartX - cur.X) > 1e-9 || std::abs(s.StartY - cur.Y) > 1e-9) {
        Segment t = MakeTravel(cur.X, cur.Y, s.StartX, s.StartY, feed);
        t.Motion.clear();
        out.push_back(t);
      }
      out.push_back(s);
      cur = {s.EndX, s.EndY};
    }
  };
  // Closed runs: the nearest one whose holders (earlier runs whose box covers its box and whose
  // ring holds its first point) are all cut; equal distances go in the sorted order.
  auto box = [](const Run& r) {
    std::array<double, 4> b{r[0].StartX, r[0].StartY, r[0].StartX, r[0].StartY};
    for (const Segment& s : r) {
      b[0] = std::min({b[0], s.StartX, s.EndX}), b[1] = std::min({b[1], s.StartY, s.EndY});
      b[2] = std::max({b[2], s.StartX, s.EndX}), b[3] = std::max({b[3], s.StartY, s.EndY});
    }
    return b;
  };
  auto holds = [&](const Run& outer, const Run& inner) {
    const auto bo = box(outer), bi = box(inner);
    if (!(bo[0] <= bi[0] && bo[1] <= bi[1] && bo[2] >= bi[2] && bo[3] >= bi[3])) return false;
    const double qx = inner[0].StartX, qy = inner[0].StartY;
    std::vector<std::array<double, 4>> edges;
    for (std::size_t i = 0; i < outer.size(); ++i) {
      const Segment& a = outer[i];
      const Segment& b = outer[(i + 1) % outer.size()];
      edges.push_back({a.StartX, a.StartY, a.EndX, a.EndY});
      if (std::abs(a.EndX - b.StartX) > 1e-9 || std::abs(a.EndY - b.StartY) > 1e-9) {
        edges.push_back({a.EndX, a.EndY, b.StartX, b.StartY});
      }
    }
    bool in = false;
    for (const auto& e : edges) {
      if ((e[1] > qy) != (e[3] > qy) && qx < (e[2] - e[0]) * (qy - e[1]) / (e[3] - e[1]) + e[0]) in = !in;
    }
    return in;
  };
  std::vector<bool> done(closed.size(), false);
  for (std::size_t left = closed.size(); left > 0; --left) {
    std::size_t best_i = closed.size();
    double best = 0;
    for (std::size_t j = 0; j < closed.size(); ++j) {
      if (done[j]) continue;
      bool free = true;
      for (std::size_t i = 0; i < j && free; ++i) free = done[i] || !holds(closed[i], closed[j]);
      if (!free) continue;
      for (const Segment& s : closed[j]) {
        for (const double d : {std::pow(s.StartX - cur.X, 2) + std::pow(s.StartY - cur.Y, 2),
                               std::pow(s.EndX - cur.X, 2) + std::pow(s.EndY - cur.Y, 2)}) {
          if (best_i == closed.size() || d < best) best = d, best_i = j;
        }
      }
    }
    done[best_i] = true;
    emit(orientClosedRunForNearestStart(closed[best_i], cur));
  }
  while (!open.empty()) {
    std::size_t best_i = 0;
    bool best_end = false, found = false;
    double best = 0;
    for (std::size_t i = 0; i < open.size(); ++i) {
      const Run& r = open[i];
      const double ds = std::pow(r.front().StartX - cur.X, 2) + std::pow(r.front().StartY - cur.Y, 2);
      const double de = std::pow(r.back().EndX - cur.X, 2) + std::pow(r.back().EndY - cur.Y, 2);
      if (!found || ds < best) found = true, best = ds, best_i = i, best_end = false;
      if (de < best) best = de, best_i = i, best_end = true;
    }
    Run r = open[best_i];
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(best_i));
    if (best_end) {
      Run rev;
      for (auto it = r.rbegin(); it != r.rend(); ++it) rev.push_back(reverseSegment(*it));
      r = rev;
    }
    emit(r);
  }
  return mergeCollinearSegments(out);
}

// Random pieces on a coarse lattice so that ties in distance are common; unshuffled, each chain's
// pieces stay one after another, as editors and tracers store them.
std::vector<Segment> RandomPieces(std::mt19937& rng, int n, double step, int span, bool shuffled = true) {
  std::uniform_int_distribution<int> coord(0, span);
  std::uniform_int_distribution<int> small(-2, 2);
  std::uniform_int_distribution<int> pick(0, 9);
  std::vector<Segment> out;
  double x = 0, y = 0;
  for (int i = 0; i < n; ++i) {
    if (pick(rng) < 3 || i == 0) x = coord(rng) * step, y = coord(rng) * step;  // jump
    const double nx = x + small(rng) * step, ny = y + small(rng) * step;
    // Three powers, two of them within 1e-9 of each other: those pieces may share a run.
    const int power = pick(rng);
    Segment s = Engrave(x, y, nx, ny, power == 0 ? 6000 : (power == 1 ? 5000 + 1e-10 : 5000));
    if (pick(rng) < 4) std::swap(s.StartX, s.EndX), std::swap(s.StartY, s.EndY);
    out.push_back(s);
    // Sometimes leave a small gap inside a chain.
    x = nx + (pick(rng) == 0 ? step / 2 : 0), y = ny;
  }
  if (shuffled) std::shuffle(out.begin(), out.end(), rng);
  return out;
}

TEST(IndexedOptimisation, MatchesQuadraticReference) {
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 400; ++trial) {
    const double step = trial % 3 == 0 ? 0.1 : (trial % 3 == 1 ? 0.15 : 1.0);
    const auto in = RandomPieces(rng, 5 + trial % 60, step, 12, trial % 4 != 3);
    const auto want_runs = ReferenceConnectedPaths(in, 0.2);
    const auto got_runs = buildConnectedPaths(in, 0.2);
    ASSERT_EQ(got_runs, want_runs) << "trial " << trial;
    const auto want = ReferenceOutline(in, 3000);
    const auto got = Outline(in);
    ASSERT_EQ(got, want) << "trial " << trial;
    ExpectContinuousAndSafe(got, "random");
  }
}

// Overlapping and nested squares and blobs: the nesting found through the indexes is the one
// a scan of every pair finds.
TEST(IndexedOptimisation, NestedOutlinesMatchTheQuadraticReference) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(0, 1);
  for (int trial = 0; trial < 60; ++trial) {
    std::vector<Segment> in;
    const int n = 2 + trial % 25;
    for (int k = 0; k < n; ++k) {
      const double cx = u(rng) * 60, cy = u(rng) * 60, r = 0.5 + u(rng) * (trial % 2 ? 30 : 5);
      const int sides = 3 + static_cast<int>(u(rng) * 40);
      for (int i = 0; i < sides; ++i) {
        const double a0 = 2 * M_PI * i / sides, a1 = 2 * M_PI * (i + 1) / sides;
        in.push_back(Engrave(cx + r * std::cos(a0), cy + r * std::sin(a0), cx + r * std::cos(a1),
                             cy + r * std::sin(a1)));
      }
    }
    std::shuffle(in.begin(), in.end(), rng);
    ASSERT_EQ(Outline(in), ReferenceOutline(in, 3000)) << "trial " << trial;
  }
}

// Small clusters spread over a wide sheet: the grid's cells grow with the sheet (and on a very
// sparse one are hashed), and every end within the chaining distance is still found.
TEST(IndexedOptimisation, MatchesQuadraticReferenceOnWideSheets) {
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> u(0, 1);
  for (const double sheet : {300.0, 600.0, 1e6}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<Segment> in;
      for (int cluster = 0; cluster < 6; ++cluster) {
        const double ox = std::floor(u(rng) * sheet), oy = std::floor(u(rng) * sheet);
        for (Segment s : RandomPieces(rng, 8 + trial, trial % 2 == 0 ? 0.1 : 0.15, 12)) {
          s.StartX += ox, s.EndX += ox, s.StartY += oy, s.EndY += oy;
          in.push_back(s);
        }
      }
      std::shuffle(in.begin(), in.end(), rng);
      ASSERT_EQ(buildConnectedPaths(in, 0.2), ReferenceConnectedPaths(in, 0.2))
          << sheet << " trial " << trial;
      ASSERT_EQ(Outline(in), ReferenceOutline(in, 3000)) << sheet << " trial " << trial;
    }
  }
}

// Far from the origin the grid's cell arithmetic rounds: searches that leave out the cells
// out of reach must still find every end within the chaining distance.
TEST(IndexedOptimisation, MatchesQuadraticReferenceFarFromTheOrigin) {
  std::mt19937 rng(777);
  for (const double offset : {-3.7e5, 1e7, 2.5e9}) {
    for (int trial = 0; trial < 40; ++trial) {
      auto in = RandomPieces(rng, 10 + trial, trial % 2 == 0 ? 0.1 : 0.15, 12);
      for (Segment& s : in) s.StartX += offset, s.EndX += offset, s.StartY -= offset, s.EndY -= offset;
      ASSERT_EQ(buildConnectedPaths(in, 0.2), ReferenceConnectedPaths(in, 0.2))
          << offset << " trial " << trial;
      ASSERT_EQ(Outline(in), ReferenceOutline(in, 3000)) << offset << " trial " << trial;
    }
  }
}

// The ring index answers as a point index over the same points does, through rings cut into
// chunks (sizes around a chunk's), points on a coarse lattice (ties in distance and repeated
// points) and rings taken out and put back between the searches.
TEST(IndexedOptimisation, RingIndexMatchesPointIndex) {
  std::mt19937 rng(2718);
  std::uniform_int_distribution<int> lattice(0, 40);
  std::uniform_int_distribution<int> pick(0, 9);
  const std::array<int, 9> sizes{1, 2, 3, 15, 16, 17, 32, 33, 70};
  for (int trial = 0; trial < 120; ++trial) {
    const int rings = 1 + trial % 40 + (trial % 7 == 0 ? 150 : 0);
    const double step = trial % 2 == 0 ? 0.25 : 1.0;
    std::vector<std::vector<Point>> ring(rings);
    std::vector<nearest::PointKdTree::Entry> entries;
    for (int k = 0; k < rings; ++k) {
      const int n = sizes[static_cast<std::size_t>(pick(rng)) % sizes.size()];
      double x = lattice(rng) * step, y = lattice(rng) * step;
      for (int i = 0; i < n; ++i) {
        ring[k].push_back({x, y});
        entries.push_back({{x, y}, static_cast<std::uint32_t>(k), 0});
        x += (pick(rng) % 3 - 1) * step, y += (pick(rng) % 3 - 1) * step;
      }
    }
    nearest::PointKdTree points(entries, static_cast<std::uint32_t>(rings));
    nearest::RingKdTree rings_index(static_cast<std::uint32_t>(rings), [&](std::uint32_t k, auto&& add) {
      for (const Point& p : ring[k]) add(p);
    });
    std::vector<bool> present(rings, true);
    for (int step_no = 0; step_no < 200; ++step_no) {
      const auto k = static_cast<std::uint32_t>(std::uniform_int_distribution<int>(0, rings - 1)(rng));
      if (pick(rng) < 4) {
        present[k] = !present[k];
        if (present[k]) points.Insert(k), rings_index.Insert(k);
        else points.Remove(k), rings_index.Remove(k);
      }
      const double qx = pick(rng) < 5 ? lattice(rng) * step : lattice(rng) * 1.37 - 3,
                   qy = pick(rng) < 5 ? lattice(rng) * step : lattice(rng) * 0.91 + 2;
      const nearest::Candidate want = points.Nearest(qx, qy), got = rings_index.Nearest(qx, qy);
      ASSERT_EQ(got.found, want.found) << "trial " << trial << " step " << step_no;
      if (!want.found) continue;
      ASSERT_EQ(got.item, want.item) << "trial " << trial << " step " << step_no;
      ASSERT_EQ(got.d2, want.d2) << "trial " << trial << " step " << step_no;
      ASSERT_EQ(got.rank, want.rank) << "trial " << trial << " step " << step_no;
    }
  }
}

TEST(Rdp, KeepsFarthestPointsIteratively) {
  const std::vector<Point> pts{{0, 0}, {1, 0.51}, {2, 1}, {3, 0.5}, {4, 0}};
  EXPECT_THAT(rdp(pts, 0.05), testing::ElementsAre(Point{0, 0}, Point{2, 1}, Point{4, 0}));
  // A zigzag far above the tolerance keeps every point.
  std::vector<Point> zig;
  for (int i = 0; i < 2000; ++i) zig.push_back({static_cast<double>(i), (i % 2) * 1.0 + i * 1e-3});
  EXPECT_EQ(rdp(zig, 0.05).size(), zig.size());
  EXPECT_DOUBLE_EQ(pointLineDistance({5, 5}, {0, 0}, {1, 0}), std::hypot(4, 5));
  // Points on the chord go even when the tolerance is zero, negative or not a number.
  const std::vector<Point> line{{0, 0}, {1, 0}, {2, 0}, {2, 0}, {3, 0}};
  for (double tolerance : {0.0, -1.0, std::nan("")}) {
    EXPECT_THAT(rdp(line, tolerance), testing::ElementsAre(Point{0, 0}, Point{3, 0})) << tolerance;
  }
  EXPECT_THAT(rdp({{0, 0}, {1, 1e-12}, {2, 0}}, -1.0),
              testing::ElementsAre(Point{0, 0}, Point{1, 1e-12}, Point{2, 0}));
}

TEST(RotateClosedPoints, StartsAtLeftmostLowest) {
  const std::vector<Point> ring{{2, 0}, {2, 2}, {0, 2}, {0, 0}, {2, 0}};
  EXPECT_THAT(rotateClosedPoints(ring),
              testing::ElementsAre(Point{0, 0}, Point{2, 0}, Point{2, 2}, Point{0, 2}, Point{0, 0}));
}

}  // namespace
}  // namespace quorvel::gcode::v2
