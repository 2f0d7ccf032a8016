// Exact counts of the k-subsets of one weight row whose sum is above, at least, below, at most or
// equal to a threshold, by a pruned recursion (no subset is enumerated one by one), and binomial
// coefficients from a table of log-factorials.
#ifndef MIRTOLAN_TABLES_KNN_PONDERE_WEIGHTS_H
#define MIRTOLAN_TABLES_KNN_PONDERE_WEIGHTS_H

#include <cstdint>

namespace mirtolan {

// Entries of the log-factorial table: ln(i!) for i = 0 .. kLogFactSize - 1.
constexpr int kLogFactSize = 100000;

// Largest binomial coefficient that Binom returns exactly (and so the largest count of subsets the
// classifier may ask for). Binom goes through exp(ln n! - ln k! - ln (n-k)!) in double precision;
// every coefficient up to this bound rounds to its exact integer value (checked exhaustively by the
// tests), and it leaves a wide margin below the first coefficient that does not.
constexpr std::uint64_t kMaxExactBinom = std::uint64_t{1} << 40;

// The table ln(0!) .. ln(99999!), built once on first use (thread-safe) and shared read-only.
const long double* shared_log_fact();

class kNN_pondere_Weights {
 public:
  kNN_pondere_Weights() = default;
  // Stores the four values; the table is the shared one, so construction costs nothing.
  kNN_pondere_Weights(int n, int k, double** weights, double threshold);

  // C(n, k) from the table, rounded to the nearest integer. 0 when n <= 0, k < 0 or k > n (so also
  // for n = k = 0), 1 when k = 0 or k = n. Exact up to kMaxExactBinom; n must be below 100,000
  // (larger n give 0).
  std::uint64_t Binom(int n, int k) const;

  // Counts over the k-subsets of positions 0 .. n-1 of weights[row] (entries of any sign): those
  // whose sum is above threshold, and those equal to it. They reorder those n entries in place
  // (same multiset; usually ascending) and never touch position n or beyond. n, k and threshold
  // are the same after a count as before. (The other comparisons, and the family that needs
  // non-negative entries, are reached the same way by the tests' oracle in
  // tests/support/literal_counts.h.)
  std::uint64_t NumComb_GeneralWeightsGreaterThan(int row);
  std::uint64_t NumComb_GeneralWeightsEqual(int row);

  int n = 0;
  int k = 0;
  double** weights = nullptr;  // borrowed
  double threshold = 0.0;
  const long double* log_fact = nullptr;  // the shared table; null for an empty object

 protected:
  // The recursions take (n, k, t) as arguments, so the members are never changed. The positive
  // family needs non-negative entries; greater = false counts sums below (or at most) t.
  std::uint64_t positive_equal(double* w, int n, int k, double t) const;
  std::uint64_t positive_compare(double* w, int n, int k, double t, bool greater,
                                 bool strict) const;
  std::uint64_t general_equal(double* w, int n, int k, double t) const;
  std::uint64_t general_compare(double* w, int n, int k, double t, bool greater, bool strict) const;
};

}  // namespace mirtolan

#endif
