// Every count of kNN_pondere_Weights: the library keeps the two the weighted vote asks for (sums
// above and equal to the threshold, entries of any sign); the tests also check the other
// comparisons and the family for non-negative entries, which run the same recursions. Header-only;
// used by the tests alone.
#ifndef MIRTOLAN_TESTS_SUPPORT_LITERAL_COUNTS_H
#define MIRTOLAN_TESTS_SUPPORT_LITERAL_COUNTS_H

#include <cstdint>

#include "tables/knn_pondere_weights.h"

namespace mirtolan {
namespace literal {

class kNN_pondere_Weights : public mirtolan::kNN_pondere_Weights {
 public:
  using mirtolan::kNN_pondere_Weights::kNN_pondere_Weights;

  // Counts over the k-subsets of positions 0 .. n-1 of weights[row], with the row contract of the
  // library's two. The positive family needs non-negative entries.
  std::uint64_t NumComb_positiveWeightsEqual(int row) {
    return positive_equal(weights[row], n, k, threshold);
  }
  std::uint64_t NumComb_positiveWeightsGeneralComparison(int row, bool greater, bool strict) {
    return positive_compare(weights[row], n, k, threshold, greater, strict);
  }
  std::uint64_t NumComb_positiveWeightsGreaterThan(int row) {
    return NumComb_positiveWeightsGeneralComparison(row, true, true);
  }
  std::uint64_t NumComb_positiveWeightsGreaterThanOrEqual(int row) {
    return NumComb_positiveWeightsGeneralComparison(row, true, false);
  }
  std::uint64_t NumComb_positiveWeightsLowerThan(int row) {
    return NumComb_positiveWeightsGeneralComparison(row, false, true);
  }
  std::uint64_t NumComb_positiveWeightsLowerThanOrEqual(int row) {
    return NumComb_positiveWeightsGeneralComparison(row, false, false);
  }
  std::uint64_t NumComb_GeneralWeightsGeneralComparison(int row, bool greater, bool strict) {
    return general_compare(weights[row], n, k, threshold, greater, strict);
  }
  std::uint64_t NumComb_GeneralWeightsGreaterThanOrEqual(int row) {
    return NumComb_GeneralWeightsGeneralComparison(row, true, false);
  }
  std::uint64_t NumComb_GeneralWeightsLowerThan(int row) {
    return NumComb_GeneralWeightsGeneralComparison(row, false, true);
  }
  std::uint64_t NumComb_GeneralWeightsLowerThanOrEqual(int row) {
    return NumComb_GeneralWeightsGeneralComparison(row, false, false);
  }
};

}  // namespace literal
}  // namespace mirtolan

#endif
