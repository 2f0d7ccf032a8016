// knn_index against nanoflann (a peer k-d tree, here only as a yardstick) on tie-heavy data: an
// integer grid (n = 10^5, d = 3, coordinates 0 .. 9) and Gaussian blobs rounded to 0.1
// (n = 10^5, d = 5), k = 10 and 50, single thread. nanoflann builds its tree and asks for k + 1
// neighbours of every point (itself included), the queries in its own tree order, at three leaf
// sizes (the comparison takes the fastest). The knn_index row includes writing the caller's
// arrays, which nanoflann's row does too (two arrays of the same shapes). Ratios between rows of
// one run are the result (bench/run-peers.sh prints them):
//     build-bench/bench/ties_bench --benchmark_filter='Ties'
// Also: the whole knn_index call at n = 10^6, d = 5, k = 10 (uniform), for the peak resident size
// beyond input and output (the difference of the two rows' "Maximum resident set size"):
//     /usr/bin/time -v build-bench/bench/ties_bench --benchmark_filter='Index_large/0'
//     /usr/bin/time -v build-bench/bench/ties_bench --benchmark_filter='Index_large/1'
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nanoflann.hpp>
#include <random>
#include <vector>

#include "mirtolan.h"
#include "peer_rows.h"

namespace {

// kind 0: integers 0 .. 9; kind 1: ten Gaussian blobs (centres uniform in [0, 10]^d, unit
// spread) rounded to 0.1; kind 2: uniform doubles in [0, 1).
std::vector<double> data(int n, int d, int kind) {
  std::mt19937_64 gen(7);
  std::vector<double> x(static_cast<std::size_t>(n) * static_cast<std::size_t>(d));
  if (kind == 0) {
    for (double& v : x) v = static_cast<double>(gen() % 10u);
  } else if (kind == 1) {
    std::uniform_real_distribution<double> centre(0.0, 10.0);
    std::normal_distribution<double> spread(0.0, 1.0);
    std::vector<double> c(static_cast<std::size_t>(10 * d));
    for (double& v : c) v = centre(gen);
    for (int i = 0; i < n; ++i) {
      const std::size_t b = static_cast<std::size_t>(gen() % 10u);
      for (int j = 0; j < d; ++j) {
        const double v =
            c[b * static_cast<std::size_t>(d) + static_cast<std::size_t>(j)] + spread(gen);
        x[static_cast<std::size_t>(i) * static_cast<std::size_t>(d) + static_cast<std::size_t>(j)] =
            std::round(v * 10.0) / 10.0;
      }
    }
  } else {
    for (double& v : x) v = static_cast<double>(gen() >> 11) * 0x1.0p-53;
  }
  return x;
}

using Flann_tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Rows>,
                                                       Rows, -1, std::size_t>;

// args: n, d, k, kind
void Ties_knn_index(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
  const int k = static_cast<int>(state.range(2));
  const std::vector<double> x = data(n, d, static_cast<int>(state.range(3)));
  std::vector<int> idx(static_cast<std::size_t>(n) * static_cast<std::size_t>(k));
  std::vector<double> dist(idx.size());
  for (auto _ : state) {
    mirtolan_knn_index(x.data(), n, d, k, idx.data(), dist.data());
    benchmark::DoNotOptimize(idx[0]);
  }
}

// args: n, d, k, kind, leaf size
void Ties_nanoflann(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
  const std::size_t k = static_cast<std::size_t>(state.range(2));
  const std::vector<double> x = data(n, d, static_cast<int>(state.range(3)));
  const Rows cloud{x.data(), static_cast<std::size_t>(n), static_cast<std::size_t>(d)};
  std::vector<std::size_t> idx(static_cast<std::size_t>(n) * k);
  std::vector<double> dist(idx.size());
  std::vector<std::size_t> found(k + 1);
  std::vector<double> sq(k + 1);
  for (auto _ : state) {
    Flann_tree tree(
        d, cloud,
        nanoflann::KDTreeSingleIndexAdaptorParams(static_cast<std::size_t>(state.range(4))));
    for (std::size_t i : tree.vAcc) {
      const double* q = &x[i * static_cast<std::size_t>(d)];
      const std::size_t got = tree.knnSearch(q, k + 1, found.data(), sq.data());
      std::size_t j = 0;
      for (std::size_t r = 0; r < got && j < k; ++r) {
        if (found[r] == i) continue;
        idx[i * k + j] = found[r] + 1;
        dist[i * k + j] = std::sqrt(sq[r]);
        ++j;
      }
    }
    benchmark::DoNotOptimize(idx[0]);
  }
}

#define TIE_ARGS                 \
  ->Args({100000, 3, 10, 0})     \
      ->Args({100000, 3, 50, 0}) \
      ->Args({100000, 5, 10, 1}) \
      ->Args({100000, 5, 50, 1}) \
      ->Unit(benchmark::kMillisecond)
BENCHMARK(Ties_knn_index) TIE_ARGS;
BENCHMARK(Ties_nanoflann)
    ->Args({100000, 3, 10, 0, 8})
    ->Args({100000, 3, 10, 0, 16})
    ->Args({100000, 3, 10, 0, 32})
    ->Args({100000, 3, 50, 0, 16})
    ->Args({100000, 3, 50, 0, 32})
    ->Args({100000, 3, 50, 0, 64})
    ->Args({100000, 5, 10, 1, 8})
    ->Args({100000, 5, 10, 1, 16})
    ->Args({100000, 5, 10, 1, 32})
    ->Args({100000, 5, 50, 1, 16})
    ->Args({100000, 5, 50, 1, 32})
    ->Args({100000, 5, 50, 1, 64})
    ->Unit(benchmark::kMillisecond);

// arg 1: the call; arg 0: the same input and outputs, written without the call (the baseline
// of the peak resident size).
void Index_large(benchmark::State& state) {
  const int n = 1000000, d = 5, k = 10;
  const std::vector<double> x = data(n, d, 2);
  std::vector<int> idx(static_cast<std::size_t>(n) * k);
  std::vector<double> dist(idx.size());
  for (auto _ : state) {
    if (state.range(0) == 1) {
      mirtolan_knn_index(x.data(), n, d, k, idx.data(), dist.data());
    } else {
      for (std::size_t e = 0; e < idx.size(); ++e) {
        idx[e] = static_cast<int>(e);
        dist[e] = 1.0;
      }
    }
    benchmark::DoNotOptimize(idx.data());
    benchmark::DoNotOptimize(dist.data());
  }
}
BENCHMARK(Index_large)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
