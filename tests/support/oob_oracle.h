// The ordinary bootstrap by enumeration: every vector of draw counts (c_0 .. c_{n-1}) summing to n,
// weighted by its multinomial probability n! / (prod c_j!) / n^n, and for every observation it
// leaves out, the literal vote of its k nearest draws. Small enough to trust by reading; meant for
// n <= 9 (C(2n - 1, n) count vectors).
#ifndef MIRTOLAN_TESTS_SUPPORT_OOB_ORACLE_H
#define MIRTOLAN_TESTS_SUPPORT_OOB_ORACLE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace mirtolan_test {

struct OobExpected {
  // Per k: Err(1), err, gamma, .632, .632+ (estimates[a * 5 + ...]) and the relative overfitting
  // rate R; per observation and k: E[loss_i | i not drawn] at i * nk + a.
  std::vector<double> estimates, rel, errors;
};

// Observation i's others ordered by (squared distance, number): exact on integer coordinates.
inline std::vector<int> oracle_order(const std::vector<double>& x, int n, int d, int i) {
  std::vector<std::pair<double, int>> v;
  for (int j = 0; j < n; ++j) {
    if (j == i) continue;
    double s = 0.0;
    for (int c = 0; c < d; ++c) {
      const double t =
          x[static_cast<std::size_t>(i * d + c)] - x[static_cast<std::size_t>(j * d + c)];
      s += t * t;
    }
    v.push_back({s, j});
  }
  std::sort(v.begin(), v.end());
  std::vector<int> order;
  for (const auto& p : v) order.push_back(p.second);
  return order;
}

// Loss of observation i from votes: classifier counts by class (1 - [y_i in T] / |T|), adding
// 1 / |T| to q[c] for each c of the tie set T; regression the squared error of the mean of the
// votes.
struct OracleVote {
  std::vector<double> counts;  // classifier
  double sum = 0.0;            // regression
  int votes = 0;
};

inline double oracle_loss(const OracleVote& v, bool classifier, double yi, std::vector<double>* q,
                          double* prediction) {
  if (!classifier) {
    const double m = v.sum / v.votes;
    if (prediction) *prediction = m;
    return (yi - m) * (yi - m);
  }
  const double top = *std::max_element(v.counts.begin(), v.counts.end());
  int size = 0;
  for (std::size_t c = 0; c < v.counts.size(); ++c)
    if (v.counts[c] == top) ++size;
  if (q)
    for (std::size_t c = 0; c < v.counts.size(); ++c)
      if (v.counts[c] == top) (*q)[c] += 1.0 / size;
  return v.counts[static_cast<std::size_t>(yi)] == top ? 1.0 - 1.0 / size : 1.0;
}

inline OobExpected oob_oracle(bool classifier, const std::vector<double>& x,
                              const std::vector<double>& y, int n, int d,
                              const std::vector<int>& ks) {
  const std::size_t nk = ks.size();
  int classes = 1;
  if (classifier)
    for (double v : y) classes = std::max(classes, static_cast<int>(v) + 1);
  std::vector<double> p(static_cast<std::size_t>(classes), 0.0);
  if (classifier)
    for (double v : y) p[static_cast<std::size_t>(v)] += 1.0 / n;
  std::vector<std::vector<int>> order;
  for (int i = 0; i < n; ++i) order.push_back(oracle_order(x, n, d, i));

  OobExpected out;
  out.errors.assign(static_cast<std::size_t>(n) * nk, 0.0);
  // Every count vector, with its probability.
  std::vector<int> c(static_cast<std::size_t>(n), 0);
  std::vector<double> logfact(static_cast<std::size_t>(n) + 1, 0.0);
  for (int j = 1; j <= n; ++j) logfact[static_cast<std::size_t>(j)] = logfact[j - 1] + std::log(j);
  auto visit = [&]() {
    double lw = logfact[static_cast<std::size_t>(n)] - n * std::log(static_cast<double>(n));
    for (int j = 0; j < n; ++j) lw -= logfact[static_cast<std::size_t>(c[j])];
    const double w = std::exp(lw);
    for (int i = 0; i < n; ++i) {
      if (c[static_cast<std::size_t>(i)] != 0) continue;
      for (std::size_t a = 0; a < nk; ++a) {
        const int k = ks[a];
        OracleVote v;
        v.counts.assign(static_cast<std::size_t>(classes), 0.0);
        for (int j : order[static_cast<std::size_t>(i)]) {
          const int take = std::min(c[static_cast<std::size_t>(j)], k - v.votes);
          if (classifier) v.counts[static_cast<std::size_t>(y[j])] += take;
          v.sum += take * y[static_cast<std::size_t>(j)];
          v.votes += take;
          if (v.votes == k) break;
        }
        out.errors[static_cast<std::size_t>(i) * nk + a] +=
            w * oracle_loss(v, classifier, y[static_cast<std::size_t>(i)], nullptr, nullptr);
      }
    }
  };
  // Compositions of n into n parts, recursively.
  auto rec = [&](auto&& self, int pos, int left) -> void {
    if (pos == n - 1) {
      c[static_cast<std::size_t>(pos)] = left;
      visit();
      return;
    }
    for (int v = 0; v <= left; ++v) {
      c[static_cast<std::size_t>(pos)] = v;
      self(self, pos + 1, left - v);
    }
  };
  rec(rec, 0, n);
  const double p0 = std::pow(1.0 - 1.0 / n, n);
  for (double& e : out.errors) e /= p0;

  for (std::size_t a = 0; a < nk; ++a) {
    const int k = ks[a];
    double e1 = 0.0, err = 0.0;
    std::vector<double> q(static_cast<std::size_t>(classes), 0.0);
    std::vector<double> pred(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      e1 += out.errors[static_cast<std::size_t>(i) * nk + a];
      OracleVote v;
      v.counts.assign(static_cast<std::size_t>(classes), 0.0);
      auto add = [&](int j) {
        if (classifier) v.counts[static_cast<std::size_t>(y[static_cast<std::size_t>(j)])] += 1;
        v.sum += y[static_cast<std::size_t>(j)];
        v.votes += 1;
      };
      add(i);
      for (int t = 0; t < k - 1; ++t)
        add(order[static_cast<std::size_t>(i)][static_cast<std::size_t>(t)]);
      err += oracle_loss(v, classifier, y[static_cast<std::size_t>(i)], &q,
                         &pred[static_cast<std::size_t>(i)]);
    }
    e1 /= n;
    err /= n;
    double gamma = 0.0;
    if (classifier) {
      for (int cl = 0; cl < classes; ++cl)
        gamma += p[static_cast<std::size_t>(cl)] * (1.0 - q[static_cast<std::size_t>(cl)] / n);
    } else {
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          gamma += (y[static_cast<std::size_t>(i)] - pred[static_cast<std::size_t>(j)]) *
                   (y[static_cast<std::size_t>(i)] - pred[static_cast<std::size_t>(j)]);
      gamma /= static_cast<double>(n) * n;
    }
    const double e1p = std::min(e1, gamma);
    const double R = (e1p > err && gamma > err) ? (e1p - err) / (gamma - err) : 0.0;
    const double w = 0.632 / (1.0 - 0.368 * R);
    out.estimates.insert(out.estimates.end(),
                         {e1, err, gamma, 0.368 * err + 0.632 * e1, (1.0 - w) * err + w * e1p});
    out.rel.push_back(R);
  }
  return out;
}

}  // namespace mirtolan_test

#endif
