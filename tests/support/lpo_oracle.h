// Independent oracle for leave-p-out risks: enumerates every test set of size p, trains on the
// complement, and averages a caller-given loss. Neighbours are ranked by brute-force distance with
// the observation number as secondary key, so it agrees with the library only on tie-free data.
#ifndef MIRTOLAN_TESTS_SUPPORT_LPO_ORACLE_H
#define MIRTOLAN_TESTS_SUPPORT_LPO_ORACLE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace mirtolan_test {

// order[i] = every other observation, nearest first (ties by number).
inline std::vector<std::vector<int>> brute_order(const std::vector<double>& x, int n, int d) {
  std::vector<std::vector<int>> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::vector<std::pair<double, int>> all;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      double s = 0.0;
      for (int c = 0; c < d; ++c) {
        const double diff =
            x[static_cast<std::size_t>(i * d + c)] - x[static_cast<std::size_t>(j * d + c)];
        s += diff * diff;
      }
      all.emplace_back(std::sqrt(s), j);
    }
    std::sort(all.begin(), all.end());
    for (const auto& e : all) order[static_cast<std::size_t>(i)].push_back(e.second);
  }
  return order;
}

// Calls f(in_test) for every subset of {0 .. n-1} of size p, in_test[j] != 0 for members.
template <class F>
void for_each_test_set(int n, int p, F&& f) {
  std::vector<int> pick(static_cast<std::size_t>(p));
  for (int j = 0; j < p; ++j) pick[static_cast<std::size_t>(j)] = j;
  std::vector<char> in_test(static_cast<std::size_t>(n));
  while (true) {
    std::fill(in_test.begin(), in_test.end(), 0);
    for (int v : pick) in_test[static_cast<std::size_t>(v)] = 1;
    f(in_test);
    int j = p - 1;
    while (j >= 0 && pick[static_cast<std::size_t>(j)] == n - p + j) --j;
    if (j < 0) return;
    ++pick[static_cast<std::size_t>(j)];
    for (int t = j + 1; t < p; ++t)
      pick[static_cast<std::size_t>(t)] = pick[static_cast<std::size_t>(t - 1)] + 1;
  }
}

// Per-observation leave-p-out values: for each observation i, the mean over the test sets that
// contain i of loss(i, training), where `training` lists i's training observations nearest first.
// The risk is the mean of the returned values (every test set holds p observations).
template <class Loss>
std::vector<double> lpo_per_observation(const std::vector<std::vector<int>>& order, int n, int p,
                                        Loss&& loss) {
  std::vector<long double> sum(static_cast<std::size_t>(n), 0.0L);
  std::vector<long double> count(static_cast<std::size_t>(n), 0.0L);
  std::vector<int> training;
  for_each_test_set(n, p, [&](const std::vector<char>& in_test) {
    for (int i = 0; i < n; ++i) {
      if (!in_test[static_cast<std::size_t>(i)]) continue;
      training.clear();
      for (int j : order[static_cast<std::size_t>(i)])
        if (!in_test[static_cast<std::size_t>(j)]) training.push_back(j);
      sum[static_cast<std::size_t>(i)] += static_cast<long double>(loss(i, training));
      count[static_cast<std::size_t>(i)] += 1.0L;
    }
  });
  std::vector<double> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    out[static_cast<std::size_t>(i)] =
        static_cast<double>(sum[static_cast<std::size_t>(i)] / count[static_cast<std::size_t>(i)]);
  return out;
}

inline double mean(const std::vector<double>& v) {
  long double s = 0.0L;
  for (double e : v) s += e;
  return static_cast<double>(s / static_cast<long double>(v.size()));
}

}  // namespace mirtolan_test

#endif
