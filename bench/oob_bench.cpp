// mirtolan_bootstrap632 beside the neighbour search it needs, in one run: read the ratio of rows
// with equal arguments. BM_Bootstrap632_* runs the export for two classes, more classes
// (BM_Bootstrap632_classes, its fourth argument) or regression, with ks = 1 .. kmax (ladder = 1)
// or the single k = kmax; BM_KnnIndex_depth runs knn_index for the number of neighbours the
// export searches (the largest depth of its laws, or k - 1 if larger). Uniform coordinates in
// d = 5, uniform labels or responses in [-1, 1), fixed seeds, one thread. With many classes
// nearly every (observation, rank) is a state of its own and the states' losses are the cost:
// compare the rows of BM_Bootstrap632_classes built before and after a change to them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bootstrap/ordinary_bootstrap.h"
#include "mirtolan.h"

namespace {

constexpr int kD = 5;

struct Data {
  std::vector<double> x, labels, responses;
};

const Data& data(int n) {
  static std::vector<std::pair<int, Data>> cache;
  for (const auto& c : cache)
    if (c.first == n) return c.second;
  std::mt19937_64 gen(20261223u + static_cast<std::uint64_t>(n));
  auto uniform = [&gen] { return static_cast<double>(gen() >> 11) * 0x1.0p-53; };
  Data v;
  v.x.resize(static_cast<std::size_t>(n) * kD);
  for (double& c : v.x) c = uniform();
  v.labels.resize(static_cast<std::size_t>(n));
  v.responses.resize(static_cast<std::size_t>(n));
  for (double& c : v.labels) c = static_cast<double>(gen() & 1u);
  for (double& c : v.responses) c = 2.0 * uniform() - 1.0;
  cache.push_back({n, std::move(v)});
  return cache.back().second;
}

std::vector<int> ks_of(const benchmark::State& state) {
  const int kmax = static_cast<int>(state.range(1));
  std::vector<int> ks;
  if (state.range(2) != 0) {
    for (int k = 1; k <= kmax; ++k) ks.push_back(k);
  } else {
    ks.push_back(kmax);
  }
  return ks;
}

void run_export(benchmark::State& state, int rule, int classes = 2) {
  const int n = static_cast<int>(state.range(0));
  const Data& v = data(n);
  const std::vector<int> ks = ks_of(state);
  std::vector<double> est(ks.size() * 5);
  std::vector<double> many;  // labels 0 .. classes - 1, uniform, their own seed
  if (classes > 2) {
    std::mt19937_64 gen(7u * static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(classes));
    for (int i = 0; i < n; ++i)
      many.push_back(static_cast<double>(gen() % static_cast<std::uint64_t>(classes)));
  }
  const double* y = rule == MIRTOLAN_OOB_REGRESSION ? v.responses.data()
                    : classes > 2                   ? many.data()
                                                    : v.labels.data();
  for (auto _ : state) {
    const int st = mirtolan_bootstrap632(rule, v.x.data(), y, n, kD, ks.data(),
                                         static_cast<int>(ks.size()), est.data(), nullptr, 1);
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(est.data());
  }
  state.counters["err632plus"] = est.back();
}

void BM_Bootstrap632_classifier(benchmark::State& state) {
  run_export(state, MIRTOLAN_OOB_CLASSIFIER);
}
void BM_Bootstrap632_classes(benchmark::State& state) {
  run_export(state, MIRTOLAN_OOB_CLASSIFIER, static_cast<int>(state.range(3)));
}
void BM_Bootstrap632_regression(benchmark::State& state) {
  run_export(state, MIRTOLAN_OOB_REGRESSION);
}

void BM_KnnIndex_depth(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Data& v = data(n);
  const std::vector<int> ks = ks_of(state);
  const int kmax = *std::max_element(ks.begin(), ks.end());
  const mirtolan::Oob_logs logs(n, kmax);
  int m = 1;
  for (int k : ks) m = std::max({m, mirtolan::oob_depth(logs, n, k), k - 1});
  m = std::min(m, n - 1);
  std::vector<int> idx(static_cast<std::size_t>(n) * m);
  std::vector<double> dist(static_cast<std::size_t>(n) * m);
  for (auto _ : state) {
    const int st = mirtolan_knn_index(v.x.data(), n, kD, m, idx.data(), dist.data());
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(idx.data());
  }
  state.counters["neighbours"] = m;
}

// {n, kmax, ladder}
#define OOB_ROWS(b)                                                                         \
  BENCHMARK(b)->Args({100000, 5, 0})->Args({100000, 30, 1})->Unit(benchmark::kMillisecond); \
  BENCHMARK(b)->Args({1000000, 30, 1})->Iterations(1)->Unit(benchmark::kMillisecond)
OOB_ROWS(BM_Bootstrap632_classifier);
OOB_ROWS(BM_Bootstrap632_regression);
OOB_ROWS(BM_KnnIndex_depth);
// Three or more classes, {n, kmax, ladder, classes}: sizes far below the others'.
BENCHMARK(BM_Bootstrap632_classes)
    ->Args({150, 40, 1, 3})
    ->Args({300, 30, 1, 10})
    ->Args({2000, 10, 1, 10})
    ->Args({10000, 30, 1, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
