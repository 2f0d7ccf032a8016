// The library's own paths side by side: the literal k-d tree search against the exact fast search
// (tie-free and tie-heavy data), the leave-p-out classifier, the grid API by thread count, and the
// fast search on data scaled toward the subnormals against the same data at scale 1.
// Ratios between rows of one run are the result; absolute times on a shared machine are not.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "../tests/support/literal_tree.h"
#include "frame/points.h"
#include "mirtolan.h"
#include "neighbours/exact_search.h"
#include "neighbours/kd_tree.h"

namespace {

std::vector<double> data(int n, int d, int grid) {
  std::mt19937_64 gen(42);
  std::vector<double> x(static_cast<std::size_t>(n) * d);
  for (double& v : x) {
    v = grid > 0 ? static_cast<double>(gen() % static_cast<std::uint64_t>(grid))
                 : static_cast<double>(gen() >> 11) * 0x1.0p-53;
  }
  return x;
}

// args: n, d, m, grid (0 = uniform doubles, g = integers 0 .. g - 1)
void Literal(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
  const int m = static_cast<int>(state.range(2));
  const std::vector<double> x = data(n, d, static_cast<int>(state.range(3)));
  for (auto _ : state) {
    mirtolan::make_points pts(x.data(), nullptr, n, d);
    mirtolan::literal::KD_tree tree(d, n, 0, pts.points);
    tree.search_neighbors_KD(pts.points, m);
    benchmark::DoNotOptimize(tree.neighbor_lists[0].neighbors[0]);
  }
}

void Fast(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
  const int m = static_cast<int>(state.range(2));
  const std::vector<double> x = data(n, d, static_cast<int>(state.range(3)));
  for (auto _ : state) {
    mirtolan::make_points pts(x.data(), nullptr, n, d);
    mirtolan::Exact_search search(pts.points, n, d, m);
    benchmark::DoNotOptimize(search.neighbor_lists[0].neighbors[0]);
    state.counters["replayed"] = search.replayed;
  }
}

#define SEARCH_ARGS              \
  ->Args({20000, 2, 10, 0})      \
      ->Args({20000, 5, 10, 0})  \
      ->Args({20000, 3, 10, 10}) \
      ->Args({20000, 3, 110, 0}) \
      ->Unit(benchmark::kMillisecond)
BENCHMARK(Literal) SEARCH_ARGS;
BENCHMARK(Fast) SEARCH_ARGS;

// Leave-p-out classifier (search + closed form), args: n, k, p; d = 3.
void NP_binaire(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
  const int p = static_cast<int>(state.range(2));
  const std::vector<double> x = data(n, 3, 0);
  std::vector<double> y = data(n, 1, 2);
  std::vector<double> errors(static_cast<std::size_t>(n));
  for (auto _ : state) {
    double risk = 0.0;
    mirtolan_knn_NP_binaire(x.data(), y.data(), n, 3, k, p, &risk, errors.data());
    benchmark::DoNotOptimize(risk);
  }
}
BENCHMARK(NP_binaire)->Args({20000, 11, 1})->Args({20000, 11, 100})->Unit(benchmark::kMillisecond);

// Grid API, regression k = 1 .. 50, p = 100, by thread count; n = 10^4, d = 5.
void Grid_regression(benchmark::State& state) {
  const int n = 10000, d = 5, threads = static_cast<int>(state.range(0));
  const std::vector<double> x = data(n, d, 0);
  const std::vector<double> y = data(n, 1, 0);
  std::vector<int> ks;
  for (int k = 1; k <= 50; ++k) ks.push_back(k);
  const int ps[] = {100};
  std::vector<double> risks(ks.size());
  for (auto _ : state) {
    mirtolan_lpo_grid(MIRTOLAN_GRID_NP_REGRESSION, x.data(), y.data(), n, d, ks.data(),
                      static_cast<int>(ks.size()), ps, 1, risks.data(), nullptr, 0, n, threads);
    benchmark::DoNotOptimize(risks[0]);
  }
}
BENCHMARK(Grid_regression)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The neighbour export and the grid's by-number lists on tie-free data times 10^e, args: n, d, m,
// e. Scale 1e-150 puts the squared distances near the bottom of the normal range and 1e-160 into
// the subnormals, where the prune cannot rely on a relative margin: each row against e = 0.
void Index_scaled(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
  const int m = static_cast<int>(state.range(2));
  std::vector<double> x = data(n, d, 0);
  const double scale = std::pow(10.0, static_cast<double>(state.range(3)));
  for (double& v : x) v *= scale;
  std::vector<int> idx(static_cast<std::size_t>(n) * m);
  std::vector<double> dist(idx.size());
  for (auto _ : state) {
    mirtolan_knn_index(x.data(), n, d, m, idx.data(), dist.data());
    benchmark::DoNotOptimize(idx[0]);
  }
}

void By_number_scaled(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
  const int m = static_cast<int>(state.range(2));
  std::vector<double> x = data(n, d, 0);
  const double scale = std::pow(10.0, static_cast<double>(state.range(3)));
  for (double& v : x) v *= scale;
  for (auto _ : state) {
    mirtolan::make_points pts(x.data(), nullptr, n, d);
    mirtolan::Exact_search search(pts.points, n, d, m, 1, mirtolan::Tie_order::by_number);
    benchmark::DoNotOptimize(search.neighbor_lists[0].neighbors[0]);
  }
}

#define SCALED_ARGS                \
  ->Args({20000, 2, 10, 0})        \
      ->Args({20000, 2, 10, -150}) \
      ->Args({20000, 2, 10, -160}) \
      ->Args({20000, 5, 10, 0})    \
      ->Args({20000, 5, 10, -150}) \
      ->Unit(benchmark::kMillisecond)
BENCHMARK(Index_scaled) SCALED_ARGS;
BENCHMARK(By_number_scaled) SCALED_ARGS;

}  // namespace
