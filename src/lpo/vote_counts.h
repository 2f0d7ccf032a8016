// The two subset counts of the weighted vote (sums above and equal to a threshold) for one row of
// signed weights, with the results and the row order of kNN_pondere_Weights, at a lower cost.
#ifndef MIRTOLAN_LPO_VOTE_COUNTS_H
#define MIRTOLAN_LPO_VOTE_COUNTS_H

#include <cstdint>
#include <vector>

#include "frame/progress.h"
#include "tables/knn_pondere_weights.h"

namespace mirtolan {

// kNN_pondere_Weights sorts the row in place at every step of its recursion, negates and restores
// runs of non-positive entries, and re-derives each binomial coefficient through exp. Vote_counts
// runs the same recursion with the same comparisons and the same floating-point operations on the
// same operands in the same order (so its counts are the ones that arithmetic gives, bit for bit),
// but:
//  - it sorts the row once per count. The literal recursion only ever leaves a sorted prefix either
//    ascending or, after counting a run of non-positive entries on their negations, reversed; which
//    one is tracked instead of being rescanned, and the reversal is written back at the end;
//  - the negated run is counted on a scratch copy, in the order the literal sort would give it;
//  - the binomial coefficients come from a table of the very values Binom returns;
//  - sub-counts are memoised by their exact arguments (length, size, threshold bits, kind), which
//    is exact because within one count every sub-count of a given length reads the same sorted
//    prefix (see vote_counts.cpp).
class Vote_counts {
 public:
  // Rows of up to max_len entries, subsets of up to max_size entries.
  Vote_counts(int max_len, int max_size);

  // G = number of kk-subsets of row[0 .. nn-1] whose sum is above t, E = number equal to t, as
  // kNN_pondere_Weights(nn, kk, {row}, t).NumComb_GeneralWeightsGreaterThan(0) followed by
  // NumComb_GeneralWeightsEqual(0) give them; row[0 .. nn-1] is left as those two calls leave it
  // (the same values in the same positions, up to the placement of equal values). kk >= 1.
  void greater_and_equal(double* row, int nn, int kk, double t, std::uint64_t& G, std::uint64_t& E);

 private:
  std::uint64_t binom(int a, int b) const;
  std::uint64_t general_compare(int nn, int kk, double t, bool strict);
  std::uint64_t general_equal(int nn, int kk, double t);
  std::uint64_t positive_compare(const double* w, int nn, int kk, double t, bool strict);
  std::uint64_t positive_equal(const double* w, int nn, int kk, double t);
  long double state_sum(int nn) const;
  const double* negated_run(int nn);
  void top_sort(int nn);

  struct Entry {
    std::uint64_t key_hi = 0;  // threshold bits
    std::uint64_t key_lo = 0;  // kind, length, size
    std::uint32_t stamp = 0;   // generation the entry belongs to (0 = never)
    std::uint64_t count = 0;
    int rev_out = 0;
  };
  bool lookup(std::uint32_t kind, int nn, int kk, double t, std::uint64_t& count, int& rev);
  // On every new sub-count (a pass over its prefix at least): a check for cancellation every
  // 1024 of them, so that the thread-local look-up of poll() costs nothing measurable.
  void tick() {
    if (--until_poll_ == 0) {
      until_poll_ = 1024;
      poll();
    }
  }
  unsigned until_poll_ = 1;
  void store(std::uint32_t kind, int nn, int kk, double t, std::uint64_t count, int rev);

  int max_size_;
  kNN_pondere_Weights table_;         // the shared log-factorial table, for Binom
  std::vector<std::uint64_t> binom_;  // (max_len + 1) x (max_size + 1) values of Binom, or empty
  double* row_ = nullptr;             // the row, physically ascending on the counted prefix
  int top_ = 0;                       // length of the top-level count
  int rev_ = 0;                       // the literal row has [0, rev_) reversed
  std::vector<double> scratch_;       // the negated run, ascending
  int scratch_len_ = -1;              // length of the run held in scratch_, -1 none
  std::vector<Entry> memo_;
  std::uint32_t stamp_ = 0;
};

}  // namespace mirtolan

#endif
