// EBootstrap, the literal evaluation (EpsilonBootstrap, kept as the oracle) beside the fast one
// the export uses, in one run: read the ratio of the two rows of equal arguments. n = 30 and 60
// with k = 3 are the figures quoted in the header; n = 50, k = 3 is the Monte Carlo comparison of
// bench/peers.py; the wider grid shows how the costs grow. Random coordinates and labels from a
// fixed seed. The literal rows stop at n = 60 (n = 120 takes minutes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../tests/support/epsilon_bootstrap.h"
#include "mirtolan.h"

namespace {

struct Data {
  std::vector<double> x, y;
};

Data make_data(int n, int d) {
  std::mt19937_64 gen(20240601u + static_cast<std::uint64_t>(n));
  Data v;
  v.x.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(d));
  v.y.resize(static_cast<std::size_t>(n));
  for (double& c : v.x) c = static_cast<double>(gen() >> 11) * 0x1.0p-53;
  for (double& c : v.y) c = static_cast<double>(gen() & 1u);
  return v;
}

// The export: the fast evaluation.
void BM_EBootstrap_fast(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  const int d = 2;
  const Data v = make_data(n, d);
  std::vector<double> errors(static_cast<std::size_t>(n));
  double risk = 0.0;
  for (auto _ : state) {
    const int st = mirtolan_EBootstrap(v.x.data(), v.y.data(), n, d, k, 0.0, &risk, errors.data());
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(risk);
  }
  state.counters["risk"] = risk;
}

// The literal evaluation, on the same data.
void BM_EBootstrap_literal(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  int k = static_cast<int>(state.range(1));
  int d = 2;
  double epsilon = 0.0;
  const Data v = make_data(n, d);
  std::vector<double> errors(static_cast<std::size_t>(n));
  double risk = 0.0;
  for (auto _ : state) {
    mirtolan::EpsilonBootstrap b(v.x.data(), v.y.data(), &n, &d, &k, &epsilon, &risk,
                                 errors.data());
    benchmark::DoNotOptimize(risk);
  }
  state.counters["risk"] = risk;
}

void common_args(benchmark::internal::Benchmark* b) {
  b->Args({15, 3})->Args({30, 3})->Args({50, 3})->Args({60, 3});
  b->Args({30, 1})->Args({30, 9})->Args({60, 9})->Args({30, 15})->Args({60, 30});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_EBootstrap_literal)->Apply(common_args);
BENCHMARK(BM_EBootstrap_fast)->Apply(common_args);
BENCHMARK(BM_EBootstrap_fast)
    ->Args({120, 3})
    ->Args({250, 3})
    ->Args({500, 3})
    ->Args({120, 60})
    ->Unit(benchmark::kMillisecond);

}  // namespace
