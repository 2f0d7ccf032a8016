// knn_index against nanoflann (Debian's libnanoflann-dev, header only), k = 10, on the same
// uniform data in one run: nanoflann builds its tree and answers k + 1 neighbours (the query
// itself included) for every point, visiting the queries in its own tree order, with the leaf
// size given as an argument so that the best one can be picked; knn_index builds, searches and
// writes its n x k lists. Threaded rows share the queries among std::threads in the same order.
// Ratios between rows of one run are the result; absolute times on a shared machine are not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <nanoflann.hpp>
#include <random>
#include <thread>
#include <vector>

#include "mirtolan.h"
#include "peer_rows.h"

namespace {

constexpr int kK = 10;

std::vector<double> uniform(int n, int d) {
  std::mt19937_64 gen(42);
  std::vector<double> x(static_cast<std::size_t>(n) * static_cast<std::size_t>(d));
  for (double& v : x) v = static_cast<double>(gen() >> 11) * 0x1.0p-53;
  return x;
}

using Flann = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Rows>, Rows,
                                                  -1, std::uint32_t>;

// args: n, d, leaf size, threads
void Nanoflann(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
  const std::size_t leaf = static_cast<std::size_t>(state.range(2));
  const int threads = static_cast<int>(state.range(3));
  const std::vector<double> x = uniform(n, d);
  const Rows rows{x.data(), static_cast<std::size_t>(n), static_cast<std::size_t>(d)};
  const std::size_t m = kK + 1;
  std::vector<std::uint32_t> idx(static_cast<std::size_t>(n) * m);
  std::vector<double> dist(idx.size());
  for (auto _ : state) {
    Flann tree(d, rows, nanoflann::KDTreeSingleIndexAdaptorParams(leaf));
    const std::vector<std::uint32_t>& order = tree.vAcc;  // the points in tree order
    auto work = [&](int t) {
      const std::size_t begin = static_cast<std::size_t>(n) * t / threads;
      const std::size_t end = static_cast<std::size_t>(n) * (t + 1) / threads;
      for (std::size_t r = begin; r < end; ++r) {
        const std::size_t i = order[r];
        tree.knnSearch(&x[i * d], m, &idx[i * m], &dist[i * m]);
      }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& t : pool) t.join();
    benchmark::DoNotOptimize(idx[0]);
  }
}

// args: n, d, threads (0 = the one-thread export mirtolan_knn_index)
void Knn_index(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  const std::vector<double> x = uniform(n, d);
  std::vector<int> idx(static_cast<std::size_t>(n) * kK);
  std::vector<double> dist(idx.size());
  for (auto _ : state) {
    const int status =
        threads == 0
            ? mirtolan_knn_index(x.data(), n, d, kK, idx.data(), dist.data())
            : mirtolan_knn_index_threaded(x.data(), n, d, kK, idx.data(), dist.data(), threads);
    if (status != MIRTOLAN_OK) state.SkipWithError(mirtolan_last_error());
    benchmark::DoNotOptimize(idx[0]);
  }
}

void Shapes_one_thread(benchmark::internal::Benchmark* b, bool flann) {
  const int shapes[][2] = {{1000000, 2}, {1000000, 3}, {1000000, 5}, {100000, 8}};
  for (const auto& s : shapes) {
    if (flann) {
      for (int leaf : {5, 10, 20, 40}) b->Args({s[0], s[1], leaf, 1});
    } else {
      b->Args({s[0], s[1], 0});
    }
  }
}

BENCHMARK(Knn_index)
    ->Apply([](benchmark::internal::Benchmark* b) { Shapes_one_thread(b, false); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Nanoflann)
    ->Apply([](benchmark::internal::Benchmark* b) { Shapes_one_thread(b, true); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Threads: n = 10^6, d = 3, one and more threads of the threaded form, and nanoflann's queries
// shared the same way at its best leaf size for this shape.
BENCHMARK(Knn_index)
    ->ArgsProduct({{1000000}, {3}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Name("Knn_index_threads");
BENCHMARK(Nanoflann)
    ->ArgsProduct({{1000000}, {3}, {10}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Name("Nanoflann_threads");

}  // namespace
