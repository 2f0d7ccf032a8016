#include "tables/knn_pondere_weights.h"

#include <cmath>
#include <memory>

#include "tables/subset_steps.h"

namespace mirtolan {

namespace {

using subset_steps::full_sum;
using subset_steps::passes;
using subset_steps::sort_step;

// ln(i!) as a running sum: each term is the double-precision log of i, each addition is done and
// stored in extended precision. The content depends on nothing, so one copy serves every object.
std::unique_ptr<long double[]> build_log_fact() {
  std::unique_ptr<long double[]> t(new long double[kLogFactSize]);
  t[0] = 0.0L;
  for (int i = 1; i < kLogFactSize; ++i) {
    t[i] = t[i - 1] + static_cast<long double>(std::log(static_cast<double>(i)));
  }
  return t;
}

// The empty subset (k = 0) has sum 0. A count over it is 1 or 0; sizes below 0 count nothing.
std::uint64_t empty_compare(int k, double t, bool greater, bool strict) {
  if (k < 0) return 0;
  const bool above = strict ? 0.0 > t : 0.0 >= t;
  const bool below = strict ? 0.0 < t : 0.0 <= t;
  return (greater ? above : below) ? 1 : 0;
}

}  // namespace

const long double* shared_log_fact() {
  // A function-local static is initialised exactly once, even with concurrent first callers, and
  // is only read afterwards.
  static const std::unique_ptr<long double[]> table = build_log_fact();
  return table.get();
}

kNN_pondere_Weights::kNN_pondere_Weights(int n_, int k_, double** weights_, double threshold_)
    : n(n_), k(k_), weights(weights_), threshold(threshold_), log_fact(shared_log_fact()) {}

std::uint64_t kNN_pondere_Weights::Binom(int nn, int kk) const {
  if (nn <= 0 || kk < 0 || kk > nn) return 0;
  if (kk == 0 || kk == nn) return 1;
  if (nn >= kLogFactSize) return 0;  // outside the table; the callers never ask for it
  const double x = static_cast<double>(log_fact[nn] - log_fact[kk] - log_fact[nn - kk]);
  const double v = std::round(std::exp(x));
  // 2^64 and above cannot be held; no caller comes near (callers stay below kMaxExactBinom).
  if (!(v < 18446744073709551616.0)) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

// Non-negative entries, sums equal to t. Cut: a negative threshold cannot be reached.
std::uint64_t kNN_pondere_Weights::positive_equal(double* w, int nn, int kk, double t) const {
  if (kk <= 0) return (kk == 0 && 0.0 == t) ? 1 : 0;
  if (nn < kk) return 0;
  if (t < 0) return 0;
  if (kk == 1) {
    std::uint64_t c = 0;
    for (int j = 0; j < nn; ++j) c += (w[j] == t) ? 1 : 0;
    return c;
  }
  if (kk == nn) return full_sum(w, nn) == static_cast<long double>(t) ? 1 : 0;
  sort_step(w, nn);
  // Subsets with the largest entry first, then those without it.
  const double rest = t - w[nn - 1];
  const std::uint64_t include = rest >= 0 ? positive_equal(w, nn - 1, kk - 1, rest) : 0;
  const std::uint64_t exclude = positive_equal(w, nn - 1, kk, t);
  return include + exclude;
}

// Non-negative entries, sums above (or at least, below, at most) t. After sorting, a subset whose
// highest position lies below the prefix cut cannot pass; the others are counted by their highest
// position i, which is taken, with kk - 1 more chosen among positions 0 .. i-1.
std::uint64_t kNN_pondere_Weights::positive_compare(double* w, int nn, int kk, double t,
                                                    bool greater, bool strict) const {
  if (kk <= 0) return empty_compare(kk, t, greater, strict);
  if (!greater) return Binom(nn, kk) - positive_compare(w, nn, kk, t, true, !strict);
  sort_step(w, nn);
  if (kk == 1) {
    std::uint64_t c = 0;
    for (int j = 0; j < nn; ++j) c += (strict ? w[j] > t : w[j] >= t) ? 1 : 0;
    return c;
  }
  if (kk == nn) return passes(full_sum(w, nn), t, strict) ? 1 : 0;
  int cut = nn;
  if (strict ? t < 0 : t <= 0) {
    cut = -1;
  } else {
    double prefix = 0.0;
    for (int i = 0; i < nn; ++i) {
      prefix += w[i];
      if (strict ? prefix > t : prefix >= t) {
        cut = i;
        break;
      }
    }
  }
  if (cut < kk) return Binom(nn, kk);
  if (cut >= nn) return 0;
  std::uint64_t total = 0;
  for (int i = cut; i < nn; ++i) total += positive_compare(w, i, kk - 1, t - w[i], true, strict);
  return total;
}

std::uint64_t kNN_pondere_Weights::general_equal(double* w, int nn, int kk, double t) const {
  if (kk <= 0) return (kk == 0 && 0.0 == t) ? 1 : 0;
  if (nn < kk) return 0;
  if (kk == 1) {
    std::uint64_t c = 0;
    for (int j = 0; j < nn; ++j) c += (w[j] == t) ? 1 : 0;
    return c;
  }
  if (kk == nn) return full_sum(w, nn) == static_cast<long double>(t) ? 1 : 0;
  sort_step(w, nn);
  if (w[0] >= 0) return positive_equal(w, nn, kk, t);
  if (w[nn - 1] <= 0) {
    // All non-positive: count on the negated entries, then restore them (now descending).
    for (int i = 0; i < nn; ++i) w[i] = -w[i];
    const std::uint64_t c = positive_equal(w, nn, kk, -t);
    for (int i = 0; i < nn; ++i) w[i] = -w[i];
    return c;
  }
  // Mixed signs: subsets without the largest entry first, then those with it.
  const double largest = w[nn - 1];
  const std::uint64_t exclude = general_equal(w, nn - 1, kk, t);
  const std::uint64_t include = general_equal(w, nn - 1, kk - 1, t - largest);
  return exclude + include;
}

std::uint64_t kNN_pondere_Weights::general_compare(double* w, int nn, int kk, double t,
                                                   bool greater, bool strict) const {
  if (kk <= 0) return empty_compare(kk, t, greater, strict);
  if (!greater) return Binom(nn, kk) - general_compare(w, nn, kk, t, true, !strict);
  // Single entries and the whole range are decided before sorting, so the full-range sum is taken
  // in the row's current order.
  if (kk == 1) {
    std::uint64_t c = 0;
    for (int j = 0; j < nn; ++j) c += (strict ? w[j] > t : w[j] >= t) ? 1 : 0;
    return c;
  }
  if (kk == nn) return passes(full_sum(w, nn), t, strict) ? 1 : 0;
  sort_step(w, nn);
  if (w[0] >= 0) return positive_compare(w, nn, kk, t, true, strict);
  if (w[nn - 1] <= 0) {
    // s(S) > t is -s(S) < -t, the complement of -s(S) >= -t (and likewise for >=).
    for (int i = 0; i < nn; ++i) w[i] = -w[i];
    const std::uint64_t c = Binom(nn, kk) - positive_compare(w, nn, kk, -t, true, !strict);
    for (int i = 0; i < nn; ++i) w[i] = -w[i];
    return c;
  }
  // Mixed signs: subsets with the largest entry first, then those without it.
  const std::uint64_t take = general_compare(w, nn - 1, kk - 1, t - w[nn - 1], true, strict);
  const std::uint64_t leave = general_compare(w, nn - 1, kk, t, true, strict);
  return take + leave;
}

std::uint64_t kNN_pondere_Weights::NumComb_GeneralWeightsGreaterThan(int row) {
  return general_compare(weights[row], n, k, threshold, true, true);
}
std::uint64_t kNN_pondere_Weights::NumComb_GeneralWeightsEqual(int row) {
  return general_equal(weights[row], n, k, threshold);
}

}  // namespace mirtolan
