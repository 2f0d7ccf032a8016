// The grid API's own cost beyond its neighbour search (n = 10^5, d = 5, k = 1 .. 50,
// p in {1, 10, 100}, one thread): the classifier and the regression grid beside the search alone,
// which streams the same lists (m = 149, ties by observation number) through for_each_nearest and
// does nothing with them; then each grid for one p at a time beside the search to that depth.
// Grid / search within one run is the result; absolute times on a shared machine are not.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "frame/points.h"
#include "mirtolan.h"
#include "neighbours/exact_search.h"

namespace {

constexpr int kN = 100000, kD = 5;

struct Data {
  std::vector<double> x, labels, responses;
  std::vector<int> ks, ps{1, 10, 100};
  int m = 0;
  Data() {
    std::mt19937_64 gen(20261223u);
    x.resize(static_cast<std::size_t>(kN) * kD);
    for (double& v : x) v = static_cast<double>(gen() >> 11) * 0x1.0p-53;
    std::normal_distribution<double> noise(0.0, 1.0);
    labels.resize(static_cast<std::size_t>(kN));
    responses.resize(static_cast<std::size_t>(kN));
    for (int i = 0; i < kN; ++i) {
      const double* xi = &x[static_cast<std::size_t>(i) * kD];
      // Labels that depend on the position, so neighbours' labels agree more often than chance.
      const double f = xi[0] + 0.5 * xi[1] - 0.75 + 0.3 * noise(gen);
      labels[static_cast<std::size_t>(i)] = f > 0.0 ? 1.0 : 0.0;
      responses[static_cast<std::size_t>(i)] = 3.0 * xi[0] - xi[2] + noise(gen);
    }
    for (int k = 1; k <= 50; ++k) ks.push_back(k);
    m = 50 + 100 - 1;
  }
};

const Data& data() {
  static const Data dt;
  return dt;
}

void run_grid(benchmark::State& state, int rule, const std::vector<double>& y) {
  const Data& dt = data();
  std::vector<double> risks(dt.ks.size() * dt.ps.size());
  for (auto _ : state) {
    mirtolan_lpo_grid(rule, dt.x.data(), y.data(), kN, kD, dt.ks.data(),
                      static_cast<int>(dt.ks.size()), dt.ps.data(), static_cast<int>(dt.ps.size()),
                      risks.data(), nullptr, 0, kN, 1);
    benchmark::DoNotOptimize(risks[0]);
  }
}

void Grid_classifier(benchmark::State& state) {
  run_grid(state, MIRTOLAN_GRID_NP_BINAIRE, data().labels);
}

void Grid_regression(benchmark::State& state) {
  run_grid(state, MIRTOLAN_GRID_NP_REGRESSION, data().responses);
}

void Search_alone(benchmark::State& state) {
  const Data& dt = data();
  for (auto _ : state) {
    mirtolan::make_points pts(dt.x.data(), dt.labels.data(), kN, kD);
    int seen = 0;
    mirtolan::for_each_nearest(
        pts.points, kN, kD, dt.m, 1, 0, kN, []() {},
        [&seen](int, int, const mirtolan::Near* nb) {
          benchmark::DoNotOptimize(nb[0].idx);
          ++seen;
        });
    benchmark::DoNotOptimize(seen);
  }
}

// One p at a time (the argument): each grid over k = 1 .. 50 beside the search to its own depth,
// 50 + p - 1, run right after it so the two share the machine's state.
void Search_for_p(benchmark::State& state) {
  const Data& dt = data();
  const int m = 50 + static_cast<int>(state.range(0)) - 1;
  for (auto _ : state) {
    mirtolan::make_points pts(dt.x.data(), dt.labels.data(), kN, kD);
    int seen = 0;
    mirtolan::for_each_nearest(
        pts.points, kN, kD, m, 1, 0, kN, []() {},
        [&seen](int, int, const mirtolan::Near* nb) {
          benchmark::DoNotOptimize(nb[0].idx);
          ++seen;
        });
    benchmark::DoNotOptimize(seen);
  }
}

void run_grid_for_p(benchmark::State& state, int rule, const std::vector<double>& y) {
  const Data& dt = data();
  const int p = static_cast<int>(state.range(0));
  std::vector<double> risks(dt.ks.size());
  for (auto _ : state) {
    mirtolan_lpo_grid(rule, dt.x.data(), y.data(), kN, kD, dt.ks.data(),
                      static_cast<int>(dt.ks.size()), &p, 1, risks.data(), nullptr, 0, kN, 1);
    benchmark::DoNotOptimize(risks[0]);
  }
}

void Grid_classifier_for_p(benchmark::State& state) {
  run_grid_for_p(state, MIRTOLAN_GRID_NP_BINAIRE, data().labels);
}

void Grid_regression_for_p(benchmark::State& state) {
  run_grid_for_p(state, MIRTOLAN_GRID_NP_REGRESSION, data().responses);
}

#define ARGS ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
BENCHMARK(Search_alone) ARGS;
BENCHMARK(Grid_classifier) ARGS;
BENCHMARK(Grid_regression) ARGS;
BENCHMARK(Search_alone) ARGS;
BENCHMARK(Search_for_p)->Arg(1) ARGS;
BENCHMARK(Grid_classifier_for_p)->Arg(1) ARGS;
BENCHMARK(Grid_regression_for_p)->Arg(1) ARGS;
BENCHMARK(Search_for_p)->Arg(10) ARGS;
BENCHMARK(Grid_classifier_for_p)->Arg(10) ARGS;
BENCHMARK(Grid_regression_for_p)->Arg(10) ARGS;
BENCHMARK(Search_for_p)->Arg(100) ARGS;
BENCHMARK(Grid_classifier_for_p)->Arg(100) ARGS;
BENCHMARK(Grid_regression_for_p)->Arg(100) ARGS;

}  // namespace
