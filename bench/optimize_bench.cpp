// Path optimisation of a traced-photo-like list: a million short pieces forming closed blobs
// and open strokes, shuffled and half of them reversed, as a tracer's output at its worst.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "bench/usage.h"
#include "internal/gcode/v2/nearest_ends.h"
#include "internal/gcode/v2/optimize.h"

namespace {

using quorvel::gcode::v2::Segment;

std::vector<Segment> TracedPhoto(std::size_t target) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Segment> out;
  out.reserve(target + 256);
  auto piece = [&](double x1, double y1, double x2, double y2) {
    Segment s;
    s.Kind = "engrave";
    s.Motion = "line";
    s.StartX = x1, s.StartY = y1, s.EndX = x2, s.EndY = y2;
    s.Laser = {true, 8000, 3000};
    if (u(rng) < 0.5) std::swap(s.StartX, s.EndX), std::swap(s.StartY, s.EndY);
    out.push_back(s);
  };
  while (out.size() < target) {
    const double cx = u(rng) * 400, cy = u(rng) * 400;
    const int n = 16 + static_cast<int>(u(rng) * 200);
    if (u(rng) < 0.7) {
      // A closed blob: a wobbly circle.
      const double r = 0.5 + u(rng) * 6;
      const double w = u(rng) * 0.3, k = 2 + std::floor(u(rng) * 6);
      double px = 0, py = 0;
      for (int i = 0; i <= n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        const double rr = r * (1 + w * std::sin(k * a));
        const double x = cx + rr * std::cos(a), y = cy + rr * std::sin(a);
        if (i > 0) piece(px, py, x, y);
        px = x, py = y;
      }
    } else {
      // An open stroke: a random walk of short steps.
      double x = cx, y = cy, dir = u(rng) * 2 * std::numbers::pi;
      for (int i = 0; i < n; ++i) {
        dir += (u(rng) - 0.5) * 0.6;
        const double nx = x + 0.2 * std::cos(dir), ny = y + 0.2 * std::sin(dir);
        piece(x, y, nx, ny);
        x = nx, y = ny;
      }
    }
  }
  out.resize(target);
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

// Rows of small closed shapes of random sizes (a sheet of tags or stickers): the largest-first
// order of unrelated outlines sends the head back and forth across the sheet.
std::vector<Segment> RowsOfShapes(std::size_t shapes) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Segment> out;
  const std::size_t per_row = 250;
  for (std::size_t k = 0; k < shapes; ++k) {
    const double cx = 3 + static_cast<double>(k % per_row) * 5, cy = 3 + static_cast<double>(k / per_row) * 5;
    const double r = 0.8 + u(rng) * 1.5;
    const int n = 16;
    for (int i = 0; i < n; ++i) {
      const double a0 = 2 * std::numbers::pi * i / n, a1 = 2 * std::numbers::pi * (i + 1) / n;
      Segment s;
      s.Kind = "engrave";
      s.Motion = "line";
      s.StartX = cx + r * std::cos(a0), s.StartY = cy + r * std::sin(a0);
      s.EndX = cx + r * std::cos(a1), s.EndY = cy + r * std::sin(a1);
      s.Laser = {true, 8000, 3000};
      out.push_back(s);
    }
  }
  return out;
}

// Laser-off travel of a list, and of the same burned pieces visited in a plain nearest-first
// order (a ring entered anywhere and left where it was entered, an open piece at either end):
// the yardstick for the order of the optimiser.
struct Travel {
  double own_m = 0, nearest_m = 0;
};

Travel TravelOf(const std::vector<Segment>& segs) {
  namespace nn = quorvel::gcode::v2::nearest;
  using quorvel::gcode::v2::Point;
  Travel t;
  std::vector<std::vector<Point>> units;
  for (const Segment& s : segs) {
    if (s.Kind == "travel") {
      t.own_m += std::hypot(s.EndX - s.StartX, s.EndY - s.StartY) / 1000;
      units.emplace_back();
    } else {
      if (units.empty()) units.emplace_back();
      if (units.back().empty()) units.back().push_back({s.StartX, s.StartY});
      units.back().push_back({s.EndX, s.EndY});
    }
  }
  std::erase_if(units, [](const auto& u) { return u.empty(); });
  std::vector<nn::PointKdTree::Entry> entries;
  std::vector<bool> ring(units.size());
  for (std::uint32_t i = 0; i < units.size(); ++i) {
    const auto& u = units[i];
    ring[i] = u.size() > 2 && u.front() == u.back();
    if (ring[i]) {
      for (const Point& p : u) entries.push_back({p, i, 0});
    } else {
      entries.push_back({u.front(), i, 0});
      entries.push_back({u.back(), i, 1});
    }
  }
  nn::PointKdTree tree(entries, static_cast<std::uint32_t>(units.size()));
  Point cur{0, 0};
  for (std::size_t left = units.size(); left > 0; --left) {
    const nn::Candidate c = tree.Nearest(cur.X, cur.Y);
    tree.Remove(c.item);
    t.nearest_m += std::sqrt(c.d2) / 1000;
    const auto& u = units[c.item];
    if (!ring[c.item]) cur = c.rank == 0 ? u.back() : u.front();
    else {
      // Back where the ring was entered: the entry point is the nearest one.
      double best = std::numeric_limits<double>::infinity();
      Point at = cur;
      for (const Point& p : u) {
        const double d = (p.X - cur.X) * (p.X - cur.X) + (p.Y - cur.Y) * (p.Y - cur.Y);
        if (d < best) best = d, at = p;
      }
      cur = at;
    }
  }
  return t;
}

// A digest of every field of the output, shown as the run's label: a change to the optimiser
// that should leave its output alone can be checked on the full-size input.
std::uint64_t Digest(const std::vector<Segment>& segs) {
  std::uint64_t h = 1469598103934665603ULL;
  auto mix = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
  };
  for (const Segment& s : segs) {
    for (const auto& word : {s.Kind.view(), s.Role.view(), s.Motion.view()}) {
      mix(word.data(), word.size());
      mix("|", 1);
    }
    for (const double v : {s.StartX, s.StartY, s.EndX, s.EndY, s.ArcI, s.ArcJ, s.Laser.PowerS}) {
      mix(&v, sizeof v);
    }
    mix(&s.Laser.FeedRate, sizeof s.Laser.FeedRate);
    mix(&s.Laser.LaserOn, sizeof s.Laser.LaserOn);
  }
  return h;
}

void BM_OptimizeOutline(benchmark::State& state) {
  const auto segs = TracedPhoto(static_cast<std::size_t>(state.range(0)));
  const bool arcs = state.range(1) != 0;
  std::size_t out_size = 0;
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    // The outline optimiser reads its input in place (what optimizeSegmentsByMode hands it for
    // an outline mode), so no copy of the input is timed.
    auto out = quorvel::gcode::v2::optimizeVectorSegments(segs, 12000, arcs);
    out_size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  usage.Report(state);
  // One more run outside the measured ones for the digest.
  const std::uint64_t digest = Digest(quorvel::gcode::v2::optimizeVectorSegments(segs, 12000, arcs));
  char label[32];
  std::snprintf(label, sizeof label, "out %016llx", static_cast<unsigned long long>(digest));
  state.SetLabel(label);
  state.counters["segments_out"] = static_cast<double>(out_size);
}
// The order of closed outlines: laser-off travel against a plain nearest-first order of the
// same pieces, on the traced photo and on rows of small shapes (a second argument sets their
// number, so that the growth of the time with the drawing shows).
void BM_OutlineTravel(benchmark::State& state) {
  const auto shapes = static_cast<std::size_t>(state.range(1));
  const auto segs = state.range(0) == 0 ? TracedPhoto(1000000) : RowsOfShapes(shapes);
  std::vector<Segment> out;
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    out = quorvel::gcode::v2::optimizeVectorSegments(segs, 12000, false);
    benchmark::DoNotOptimize(out.data());
  }
  usage.Report(state);
  const Travel t = TravelOf(out);
  // The output's digest goes with the label, as for the outline benchmark above.
  const auto digest = static_cast<unsigned long long>(Digest(out));
  char label[64];
  if (state.range(0) == 0) {
    std::snprintf(label, sizeof label, "traced photo, out %016llx", digest);
  } else {
    std::snprintf(label, sizeof label, "%zu shapes in rows, out %016llx", shapes, digest);
  }
  state.SetLabel(label);
  state.counters["travel_m"] = t.own_m;
  state.counters["nearest_m"] = t.nearest_m;
  state.counters["ratio"] = t.own_m / t.nearest_m;
}
BENCHMARK(BM_OutlineTravel)
    ->Args({0, 0})
    ->Args({1, 50000})
    ->Args({1, 12500})
    ->Args({1, 25000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK(BM_OptimizeOutline)
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
