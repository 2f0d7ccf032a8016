// The certified depth of mirtolan_lpo_grid_tol (tol = 1e-15, one thread) against the full-depth
// grid and against one neighbour search at the depth the tolerance keeps:
//   Depth10k:  n = 10^4, d = 5, k = 1 .. 50, p = 1000: mirtolan_lpo_grid, then the tolerance;
//   Half100k:  n = 10^5, d = 5, k = 1 .. 50, p = n/2: the tolerance, then the search alone;
//   Half1M:    n = 10^6, d = 5, k = 1 .. 10, p = n/2: the same.
// The search alone streams the lists of every observation to its depth (for_each_nearest, as the
// grid's streamed classifier does) and reads nothing from them. Labels are random 0/1. Ratios
// between rows of one run are the result; absolute times on a shared machine are not.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "frame/points.h"
#include "mirtolan.h"
#include "neighbours/exact_search.h"

namespace {

constexpr int kD = 5;
constexpr double kTol = 1e-15;

struct Data {
  int n = 0;
  std::vector<double> x, y;
  std::vector<int> ks, ps;
  int depth = 0;  // the depth the tolerance keeps
  Data(int n_, int k_max, int p) : n(n_), ps{p} {
    std::mt19937_64 gen(20261223u + static_cast<std::uint64_t>(n));
    x.resize(static_cast<std::size_t>(n) * kD);
    for (double& v : x) v = static_cast<double>(gen() >> 11) * 0x1.0p-53;
    y.resize(static_cast<std::size_t>(n));
    for (double& v : y) v = static_cast<double>(gen() & 1u);
    for (int k = 1; k <= k_max; ++k) ks.push_back(k);
    std::vector<double> risks(ks.size());
    mirtolan_lpo_grid_tol(MIRTOLAN_GRID_NP_BINAIRE, x.data(), y.data(), n, kD, ks.data(),
                          static_cast<int>(ks.size()), ps.data(), 1, kTol, risks.data(), nullptr,
                          nullptr, &depth, 0, 1, 1);
  }
};

// Arguments: n, largest k, p.
const Data& data(const benchmark::State& state) {
  static std::map<int, Data> cache;
  const int n = static_cast<int>(state.range(0));
  auto it = cache.find(n);
  if (it == cache.end())
    it =
        cache
            .emplace(n, Data(n, static_cast<int>(state.range(1)), static_cast<int>(state.range(2))))
            .first;
  return it->second;
}

void Grid_full_depth(benchmark::State& state) {
  const Data& dt = data(state);
  std::vector<double> risks(dt.ks.size());
  for (auto _ : state) {
    const int st = mirtolan_lpo_grid(MIRTOLAN_GRID_NP_BINAIRE, dt.x.data(), dt.y.data(), dt.n, kD,
                                     dt.ks.data(), static_cast<int>(dt.ks.size()), dt.ps.data(), 1,
                                     risks.data(), nullptr, 0, dt.n, 1);
    if (st != MIRTOLAN_OK) state.SkipWithError(mirtolan_last_error());
    benchmark::DoNotOptimize(risks[0]);
  }
  state.counters["depth"] = dt.ks.back() + dt.ps[0] - 1;
}

void Grid_tol(benchmark::State& state) {
  const Data& dt = data(state);
  std::vector<double> risks(dt.ks.size());
  int depth = 0;
  for (auto _ : state) {
    const int st =
        mirtolan_lpo_grid_tol(MIRTOLAN_GRID_NP_BINAIRE, dt.x.data(), dt.y.data(), dt.n, kD,
                              dt.ks.data(), static_cast<int>(dt.ks.size()), dt.ps.data(), 1, kTol,
                              risks.data(), nullptr, nullptr, &depth, 0, dt.n, 1);
    if (st != MIRTOLAN_OK) state.SkipWithError(mirtolan_last_error());
    benchmark::DoNotOptimize(risks[0]);
  }
  state.counters["depth"] = depth;
}

void Search_at_depth(benchmark::State& state) {
  const Data& dt = data(state);
  for (auto _ : state) {
    mirtolan::make_points pts(dt.x.data(), dt.y.data(), dt.n, kD);
    mirtolan::for_each_nearest(
        pts.points, dt.n, kD, dt.depth, 1, 0, dt.n, [] {},
        [](int, int, const mirtolan::Near* nb) { benchmark::DoNotOptimize(nb[0].idx); });
  }
  state.counters["depth"] = dt.depth;
}

#define ONCE ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
BENCHMARK(Grid_full_depth)->Args({10000, 50, 1000}) ONCE;
BENCHMARK(Grid_tol)->Args({10000, 50, 1000}) ONCE;
BENCHMARK(Search_at_depth)->Args({10000, 50, 1000}) ONCE;
BENCHMARK(Grid_tol)->Args({100000, 50, 50000}) ONCE;
BENCHMARK(Search_at_depth)->Args({100000, 50, 50000}) ONCE;
BENCHMARK(Grid_tol)->Args({1000000, 10, 500000}) ONCE;
BENCHMARK(Search_at_depth)->Args({1000000, 10, 500000}) ONCE;

}  // namespace
