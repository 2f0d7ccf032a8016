// Weighted leave-p-out classifier at n = 1,000, d = 5, k = 5, p = 10 (the figure quoted in the
// header), power weights and a caller matrix side by side with the unweighted classifier on the
// same data, plus weighted regression. Random coordinates, labels and weights from a fixed seed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../tests/support/literal_weighted.h"
#include "frame/points.h"
#include "mirtolan.h"

namespace {

// Coordinates are stored by observation, so point i starts at x[i * d], and w is a flat n by n
// matrix. y holds 0/1 labels for the classifiers, yr continuous responses for the regression.
struct Data {
  int n, d;
  std::vector<double> x, y, w, yr;
  Data(int n_, int d_) : n(n_), d(d_) {
    // One generator fills x, y, yr and w in turn, so reordering or resizing a fill changes all
    // values drawn after it and the risks reported.
    std::mt19937_64 gen(20261222u + static_cast<std::uint64_t>(n));
    // The shift keeps the top 53 of 64 bits, as many as a double holds exactly, so the result lies
    // in [0, 1) and is at most 1 - 2^-53.
    auto u = [&] { return static_cast<double>(gen() >> 11) * 0x1.0p-53; };
    x.resize(static_cast<std::size_t>(n) * d);
    for (double& v : x) v = u();
    y.resize(static_cast<std::size_t>(n));
    for (double& v : y) v = static_cast<double>(gen() & 1u);
    yr.resize(static_cast<std::size_t>(n));
    for (double& v : yr) v = u();
    w.resize(static_cast<std::size_t>(n) * n);
    // The 0.1 offset keeps weights in [0.1, 1.1), so none is zero and a sum of weights stays
    // positive.
    for (double& v : w) v = 0.1 + u();
  }
};

const Data& data() {
  // Built once, on the first call, then shared read-only, so all rows work on identical inputs.
  static const Data dt(1000, 5);
  return dt;
}

template <class Call>
void run(benchmark::State& state, Call call) {
  // The data and the errors buffer are ready before the loop, so generating them is not timed.
  const Data& dt = data();
  std::vector<double> errors(static_cast<std::size_t>(dt.n));
  double risk = 0.0;
  for (auto _ : state) {
    const int st = call(dt, &risk, errors.data());
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(risk);
  }
  // Holds the risk of the last iteration; rows that pose the same problem can be compared by value
  // as well as by time.
  state.counters["risk"] = risk;
}

void BM_Puissance(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), p = static_cast<int>(state.range(1));
  run(state, [&](const Data& dt, double* r, double* e) {
    // The power 2.0 must match the one in BM_Puissance_literal, or the speed-up would compare
    // different problems.
    return mirtolan_knn_Puissance_binaire(dt.x.data(), dt.y.data(), 2.0, dt.n, dt.d, k, p, r, e);
  });
}

void BM_Pondere(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), p = static_cast<int>(state.range(1));
  run(state, [&](const Data& dt, double* r, double* e) {
    return mirtolan_knn_Pondere_binaire(dt.x.data(), dt.y.data(), dt.w.data(), dt.n, dt.d, k, p, r,
                                        e);
  });
}

void BM_Unweighted(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), p = static_cast<int>(state.range(1));
  run(state, [&](const Data& dt, double* r, double* e) {
    return mirtolan_knn_NP_binaire(dt.x.data(), dt.y.data(), dt.n, dt.d, k, p, r, e);
  });
}

void BM_P_regression(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), p = static_cast<int>(state.range(1));
  run(state, [&](const Data& dt, double* r, double* e) {
    return mirtolan_knn_P_regression(dt.x.data(), dt.yr.data(), dt.w.data(), dt.n, dt.d, k, p, r,
                                     e);
  });
}

// The same power-weighted and matrix-weighted calls through the literal estimators (literal k-d
// tree search and literal subset counts), for the speed-up of the accelerated exports.
void BM_Puissance_literal(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), p = static_cast<int>(state.range(1));
  run(state, [&](const Data& dt, double* r, double* e) {
    // Points are rebuilt in each timed call, because the export being compared also starts from
    // the raw arrays.
    mirtolan::make_points pts(dt.x.data(), dt.y.data(), dt.n, dt.d);
    // The constructor does the whole estimation: the risk is read straight after it.
    mirtolan::literal::kNN_pondere est(pts.points, dt.n, dt.d, k, p, 2.0, e);
    *r = est.risk;
    // There is no status to pass on here, but run expects an int from its callable.
    return 0;
  });
}

void BM_Pondere_literal(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), p = static_cast<int>(state.range(1));
  run(state, [&](const Data& dt, double* r, double* e) {
    mirtolan::make_points pts(dt.x.data(), dt.y.data(), dt.n, dt.d);
    // Declared before est, so the row pointers outlive the estimator that receives them.
    mirtolan::V_to_M rows(dt.w.data(), dt.n, dt.n);
    mirtolan::literal::kNN_pondere est(pts.points, dt.n, dt.d, k, p, rows.rows, e);
    *r = est.risk;
    return 0;
  });
}

void BM_P_regression_literal(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), p = static_cast<int>(state.range(1));
  run(state, [&](const Data& dt, double* r, double* e) {
    mirtolan::make_points pts(dt.x.data(), dt.yr.data(), dt.n, dt.d);
    mirtolan::V_to_M rows(dt.w.data(), dt.n, dt.n);
    // Here the weight rows come before n and d, unlike in kNN_pondere.
    mirtolan::literal::kNN_regression_pondere est(pts.points, rows.rows, dt.n, dt.d, k, p, e);
    *r = est.risk;
    return 0;
  });
}

// Args are k, p. The subset count C(k + p - 2, k - 1) spreads the cost widely: 1 for (5, 1), 715
// for (5, 10) and 24310 for (9, 10).
BENCHMARK(BM_Puissance_literal)
    ->Args({5, 10})
    ->Args({5, 1})
    ->Args({9, 10})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pondere_literal)->Args({5, 10})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_P_regression_literal)->Args({5, 10})->Unit(benchmark::kMillisecond);
// Keep these pairs equal to those of BM_Puissance_literal, so that each literal row has its
// counterpart.
BENCHMARK(BM_Puissance)->Args({5, 10})->Args({5, 1})->Args({9, 10})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pondere)->Args({5, 10})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unweighted)->Args({5, 10})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_P_regression)->Args({5, 10})->Unit(benchmark::kMillisecond);

}  // namespace
