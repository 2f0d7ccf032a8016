// The multi-class grid rule against the binary grid on the same points, the labels folded to two
// classes (class mod 2), over k = 1 .. 25 and p in {1, 10}, d = 5, one thread:
//   n = 10^4 with ten classes, and n = 10^5 with three classes;
// each with labels drawn at random (every neighbourhood mixes the classes: the hardest case for the
// memo) and with labels that follow the coordinates (ten or three slabs along the first
// coordinate: neighbourhoods hold one or two classes, as in most real data). Ratios between rows
// of one run are the result (bench/peers.py prints them); absolute times on a shared machine are
// not.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "mirtolan.h"

namespace {

constexpr int kD = 5;

struct Data {
  int n = 0;
  std::vector<double> x, classes, folded;
  std::vector<int> ks, ps{1, 10};
  Data(int n_, int c, bool slabs) : n(n_) {
    std::mt19937_64 gen(20261223u);
    x.resize(static_cast<std::size_t>(n) * kD);
    for (double& v : x) v = static_cast<double>(gen() >> 11) * 0x1.0p-53;
    classes.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const int cls = slabs ? static_cast<int>(x[static_cast<std::size_t>(i) * kD] * c)
                            : static_cast<int>(gen() % static_cast<std::uint64_t>(c));
      classes[static_cast<std::size_t>(i)] = cls;
    }
    folded.resize(classes.size());
    for (std::size_t i = 0; i < classes.size(); ++i)
      folded[i] = static_cast<double>(static_cast<int>(classes[i]) % 2);
    for (int k = 1; k <= 25; ++k) ks.push_back(k);
  }
};

// Arguments: n, classes, slabs (0: random labels).
const Data& data(int n, int c, bool slabs) {
  static std::map<std::pair<int, int>, Data> cache;
  const std::pair<int, int> key{n * 4 + (slabs ? 1 : 0), c};
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, Data(n, c, slabs)).first;
  return it->second;
}

void run(benchmark::State& state, int rule) {
  const Data& dt = data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                        state.range(2) != 0);
  const std::vector<double>& y = rule == MIRTOLAN_GRID_NP_MULTICLASS ? dt.classes : dt.folded;
  std::vector<double> risks(dt.ks.size() * dt.ps.size());
  for (auto _ : state) {
    const int st = mirtolan_lpo_grid(rule, dt.x.data(), y.data(), dt.n, kD, dt.ks.data(),
                                     static_cast<int>(dt.ks.size()), dt.ps.data(),
                                     static_cast<int>(dt.ps.size()), risks.data(), nullptr, 0,
                                     dt.n, 1);
    if (st != MIRTOLAN_OK) state.SkipWithError(mirtolan_last_error());
    benchmark::DoNotOptimize(risks[0]);
  }
}

void Grid_binary_folded(benchmark::State& state) { run(state, MIRTOLAN_GRID_NP_BINAIRE); }
void Grid_multiclass(benchmark::State& state) { run(state, MIRTOLAN_GRID_NP_MULTICLASS); }

#define CASES                                                                              \
  ->Args({10000, 10, 0})->Args({10000, 10, 1})->Args({100000, 3, 0})->Args({100000, 3, 1}) \
      ->Unit(benchmark::kMillisecond)                                                      \
      ->UseRealTime()
BENCHMARK(Grid_binary_folded) CASES;
BENCHMARK(Grid_multiclass) CASES;

}  // namespace
