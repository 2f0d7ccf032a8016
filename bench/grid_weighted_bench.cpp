// mirtolan_lpo_grid_weighted beside the loop over the export it replaces, on the same data in one
// run: n = 2,000, d = 5, k = 1 .. 10, p in {1, 5, 10}; power-weighted and matrix-weighted
// classifier and matrix-weighted regression; the grid on 1 and 4 threads. Fixed-seed uniform data.
//
// Exact vote counts, one thread: n = 1,000, d = 5, k = 5, p = 100, the classifiers' export, their
// grid rule (the export's counts) and their _EXACT grid rule. The ratios of interest are
// Export_k5_p100 / Grid_k5_p100 with exact = 1, for each weighting:
//   build-bench/bench/grid_weighted_bench --benchmark_filter=k5_p100
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mirtolan.h"

namespace {

struct Data {
  int n = 2000, d = 5;
  std::vector<double> x, y, yr, w;
  std::vector<int> ks{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, ps{1, 5, 10};
  Data() {
    std::mt19937_64 gen(20261222u);
    auto u = [&] { return static_cast<double>(gen() >> 11) * 0x1.0p-53; };
    x.resize(static_cast<std::size_t>(n) * d);
    for (double& v : x) v = u();
    y.resize(static_cast<std::size_t>(n));
    for (double& v : y) v = static_cast<double>(gen() & 1u);
    yr.resize(static_cast<std::size_t>(n));
    for (double& v : yr) v = u();
    w.resize(static_cast<std::size_t>(n) * n);
    for (double& v : w) v = 0.1 + u();
  }
};

const Data& data() {
  static const Data dt;
  return dt;
}

const int kRules[] = {MIRTOLAN_GRID_PUISSANCE_BINAIRE, MIRTOLAN_GRID_PONDERE_BINAIRE,
                      MIRTOLAN_GRID_P_REGRESSION};

void Loop_of_exports(benchmark::State& state) {
  const Data& dt = data();
  const int rule = kRules[state.range(0)];
  const double* y = rule == MIRTOLAN_GRID_P_REGRESSION ? dt.yr.data() : dt.y.data();
  std::vector<double> errors(static_cast<std::size_t>(dt.n));
  double risk = 0.0;
  for (auto _ : state) {
    for (int k : dt.ks) {
      for (int p : dt.ps) {
        if (rule == MIRTOLAN_GRID_PUISSANCE_BINAIRE)
          mirtolan_knn_Puissance_binaire(dt.x.data(), y, 2.0, dt.n, dt.d, k, p, &risk,
                                         errors.data());
        else if (rule == MIRTOLAN_GRID_PONDERE_BINAIRE)
          mirtolan_knn_Pondere_binaire(dt.x.data(), y, dt.w.data(), dt.n, dt.d, k, p, &risk,
                                       errors.data());
        else
          mirtolan_knn_P_regression(dt.x.data(), y, dt.w.data(), dt.n, dt.d, k, p, &risk,
                                    errors.data());
        benchmark::DoNotOptimize(risk);
      }
    }
  }
}

void Grid(benchmark::State& state) {
  const Data& dt = data();
  const int rule = kRules[state.range(0)];
  const double* y = rule == MIRTOLAN_GRID_P_REGRESSION ? dt.yr.data() : dt.y.data();
  std::vector<double> risks(dt.ks.size() * dt.ps.size());
  for (auto _ : state) {
    mirtolan_lpo_grid_weighted(rule, dt.x.data(), y, dt.w.data(), 2.0, dt.n, dt.d, dt.ks.data(),
                               static_cast<int>(dt.ks.size()), dt.ps.data(),
                               static_cast<int>(dt.ps.size()), risks.data(), nullptr, 0, dt.n,
                               static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(risks[0]);
  }
}

// Arg 0: 0 power classifier, 1 matrix classifier, 2 matrix regression.
BENCHMARK(Loop_of_exports)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Grid)
    ->Args({0, 1})
    ->Args({0, 4})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Args({2, 1})
    ->Args({2, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

struct Large {
  int n = 1000, d = 5, k = 5, p = 100;
  std::vector<double> x, y, w;
  Large() {
    std::mt19937_64 gen(20261223u);
    auto u = [&] { return static_cast<double>(gen() >> 11) * 0x1.0p-53; };
    x.resize(static_cast<std::size_t>(n) * d);
    for (double& v : x) v = u();
    y.resize(static_cast<std::size_t>(n));
    for (double& v : y) v = static_cast<double>(gen() & 1u);
    w.resize(static_cast<std::size_t>(n) * n);
    for (double& v : w) v = 0.1 + u();
  }
};

const Large& large() {
  static const Large dt;
  return dt;
}

// Arg 0: 0 power classifier (power 2), 1 matrix classifier.
void Export_k5_p100(benchmark::State& state) {
  const Large& dt = large();
  std::vector<double> errors(static_cast<std::size_t>(dt.n));
  double risk = 0.0;
  for (auto _ : state) {
    if (state.range(0) == 0)
      mirtolan_knn_Puissance_binaire(dt.x.data(), dt.y.data(), 2.0, dt.n, dt.d, dt.k, dt.p, &risk,
                                     errors.data());
    else
      mirtolan_knn_Pondere_binaire(dt.x.data(), dt.y.data(), dt.w.data(), dt.n, dt.d, dt.k, dt.p,
                                   &risk, errors.data());
    benchmark::DoNotOptimize(risk);
  }
}

// Args: weighting as above; 0 the grid rule with the export's counts, 1 its _EXACT twin.
void Grid_k5_p100(benchmark::State& state) {
  const Large& dt = large();
  const bool power = state.range(0) == 0;
  const int rule =
      state.range(1) == 0
          ? (power ? MIRTOLAN_GRID_PUISSANCE_BINAIRE : MIRTOLAN_GRID_PONDERE_BINAIRE)
          : (power ? MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT : MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT);
  double risk = 0.0;
  for (auto _ : state) {
    mirtolan_lpo_grid_weighted(rule, dt.x.data(), dt.y.data(), dt.w.data(), 2.0, dt.n, dt.d, &dt.k,
                               1, &dt.p, 1, &risk, nullptr, 0, dt.n, 1);
    benchmark::DoNotOptimize(risk);
  }
}

BENCHMARK(Export_k5_p100)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Grid_k5_p100)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
