// The grid API's unweighted classifier by thread count (n = 10^5, d = 3, k = 1 .. 15,
// p in {1, 10}, as the peers script's thread row), beside its parts: the exact search alone for
// the same m and thread count, and the fast tree's build alone. Ratios between rows of one run
// are the result; absolute times on a shared machine are not.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "frame/points.h"
#include "mirtolan.h"
#include "neighbours/exact_search.h"

namespace {

constexpr int kN = 100000, kD = 3, kM = 24;

struct Data {
  std::vector<double> x, y;
  std::vector<int> ks, ps{1, 10};
  Data() {
    std::mt19937_64 gen(20260101u);
    x.resize(static_cast<std::size_t>(kN) * kD);
    for (double& v : x) v = static_cast<double>(gen() >> 11) * 0x1.0p-53;
    y.resize(static_cast<std::size_t>(kN));
    for (double& v : y) v = static_cast<double>(gen() & 1u);
    for (int k = 1; k <= 15; ++k) ks.push_back(k);
  }
};

const Data& data() {
  static const Data dt;
  return dt;
}

void Grid_classifier(benchmark::State& state) {
  const Data& dt = data();
  const int threads = static_cast<int>(state.range(0));
  std::vector<double> risks(dt.ks.size() * dt.ps.size());
  for (auto _ : state) {
    mirtolan_lpo_grid(MIRTOLAN_GRID_NP_BINAIRE, dt.x.data(), dt.y.data(), kN, kD, dt.ks.data(),
                      static_cast<int>(dt.ks.size()), dt.ps.data(), static_cast<int>(dt.ps.size()),
                      risks.data(), nullptr, 0, kN, threads);
    benchmark::DoNotOptimize(risks[0]);
  }
}

void Search_by_number(benchmark::State& state) {
  const Data& dt = data();
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    mirtolan::make_points pts(dt.x.data(), dt.y.data(), kN, kD);
    mirtolan::Exact_search search(pts.points, kN, kD, kM, threads, mirtolan::Tie_order::by_number);
    benchmark::DoNotOptimize(search.neighbor_lists[0].neighbors[0]);
  }
}

void Tree_build(benchmark::State& state) {
  const Data& dt = data();
  const int threads = static_cast<int>(state.range(0));
  mirtolan::make_points pts(dt.x.data(), dt.y.data(), kN, kD);
  for (auto _ : state) {
    mirtolan::Bucket_tree tree(pts.points, kN, kD, threads);
    benchmark::DoNotOptimize(tree.tree_order().data());
  }
}

#define THREAD_ARGS ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(Grid_classifier) THREAD_ARGS;
BENCHMARK(Search_by_number) THREAD_ARGS;
BENCHMARK(Tree_build) THREAD_ARGS;

}  // namespace
