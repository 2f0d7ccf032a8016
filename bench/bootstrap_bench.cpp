// EBootstrap at n = 30 and 60 with k = 3 (the figures quoted in the header), plus a wider grid of
// n and k to show how the cost grows. Random coordinates and labels from a fixed seed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mirtolan.h"

namespace {

void BM_EBootstrap(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  const int d = 2;
  std::mt19937_64 gen(20240601u + static_cast<std::uint64_t>(n));
  std::vector<double> x(static_cast<std::size_t>(n) * d), y(static_cast<std::size_t>(n));
  for (double& v : x) v = static_cast<double>(gen() >> 11) * 0x1.0p-53;
  for (double& v : y) v = static_cast<double>(gen() & 1u);
  std::vector<double> errors(static_cast<std::size_t>(n));
  double risk = 0.0;
  for (auto _ : state) {
    const int st = mirtolan_EBootstrap(x.data(), y.data(), n, d, k, 0.0, &risk, errors.data());
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(risk);
  }
  state.counters["risk"] = risk;
}

BENCHMARK(BM_EBootstrap)->Args({30, 3})->Args({60, 3})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EBootstrap)
    ->Args({15, 3})
    ->Args({120, 3})
    ->Args({30, 1})
    ->Args({30, 9})
    ->Args({60, 9})
    ->Args({30, 15})
    ->Args({60, 30})
    ->Unit(benchmark::kMillisecond);

}  // namespace
