// Speed of the shared platform layers on large inputs: JSON writing and parsing, base64,
// SHA-256 and content sniffing.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/usage.h"
#include "internal/platform/base64.h"
#include "internal/platform/json.h"
#include "internal/platform/mime.h"
#include "internal/platform/sha256.h"

namespace quorvel::platform {
namespace {

Json LargeArray() {
  Json points = Json::array();
  for (int i = 0; i < 100000; ++i) {
    points.push_back(Json{{"x", i * 0.1}, {"y", i * 0.25 + 1e-3}, {"on", i % 2 == 0}});
  }
  return points;
}

std::string Bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
  return bytes;
}

void BM_DumpJsonCompact(benchmark::State& state) {
  const Json points = LargeArray();
  std::size_t bytes = 0;
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) {
    auto text = DumpJson(points);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  usage.Report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DumpJsonCompact)->Unit(benchmark::kMillisecond);

void BM_DumpJsonIndented(benchmark::State& state) {
  const Json points = LargeArray();
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) benchmark::DoNotOptimize(DumpJson(points, kJsonFileIndent));
  usage.Report(state);
}
BENCHMARK(BM_DumpJsonIndented)->Unit(benchmark::kMillisecond);

void BM_ParseJson(benchmark::State& state) {
  const std::string text = *DumpJson(LargeArray());
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) benchmark::DoNotOptimize(ParseJson(text));
  usage.Report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);

void BM_Base64Encode10MB(benchmark::State& state) {
  const std::string bytes = Bytes(10 << 20);
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) benchmark::DoNotOptimize(Base64Encode(bytes));
  usage.Report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64Encode10MB)->Unit(benchmark::kMillisecond);

void BM_Base64Decode10MB(benchmark::State& state) {
  const std::string text = Base64Encode(Bytes(10 << 20));
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) benchmark::DoNotOptimize(Base64Decode(text));
  usage.Report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode10MB)->Unit(benchmark::kMillisecond);

void BM_Sha256_10MB(benchmark::State& state) {
  const std::string bytes = Bytes(10 << 20);
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) benchmark::DoNotOptimize(Sha256Hex(bytes));
  usage.Report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Sha256_10MB)->Unit(benchmark::kMillisecond);

void BM_SniffText(benchmark::State& state) {
  const std::string text(4096, 'a');
  const quorvel::bench::UsageCounters usage;
  for (auto _ : state) benchmark::DoNotOptimize(SniffContentType(text));
  usage.Report(state);
}
BENCHMARK(BM_SniffText);

}  // namespace
}  // namespace quorvel::platform
