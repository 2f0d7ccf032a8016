// Leave-p-out risks of one rule over a grid of k and p, from one neighbour search.
#ifndef MIRTOLAN_GRID_LPO_GRID_H
#define MIRTOLAN_GRID_LPO_GRID_H

#include <cstdint>
#include <vector>

#include "frame/points.h"
#include "neighbours/exact_search.h"

namespace mirtolan {

enum class Grid_rule { classifier, regression };

// What the tolerance entry point changes in a grid call: lengths (null: every cell sums all its
// p ranks) are the ranks each cell keeps, cell by cell (certified_length; the search goes only as
// deep as they reach), and `exact` sums each cell's values exactly (Grid_values::reduce_exact,
// the normalised sums into `sums` when not null) instead of in observation order.
struct Grid_extras {
  const int* lengths = nullptr;
  bool exact = false;
  std::int64_t* sums = nullptr;
  // A search tree already built over the call's coordinates (mirtolan_index), or null.
  const Bucket_tree* tree = nullptr;
};

// The lists hold the M = max(k + p - 1) nearest other observations, equidistant ones ranked by
// observation number, so the list for every (k, p) of the grid is a prefix of them.
// risks[a * np + b] is (1/n) times the sum, over the observations begin .. end - 1, of their
// leave-p-out value for k = ks[a], p = ps[b]; errors (if not null) receives those values at
// ((i - begin) * nk + a) * np + b. Classifier values come from the estimator's own
// per-observation code (kNN_non_pondere's). Regression uses the estimator's tables with prefix
// sums of the responses in extended precision: O(L) per observation and grid cell. Results do not
// depend on `threads`.
void lpo_grid(Grid_rule rule, point* pts, int n, int d, const int* ks, int nk, const int* ps,
              int np, int begin, int end, int threads, double* risks, double* errors,
              const Grid_extras& extras = Grid_extras());

enum class Weighted_grid_rule {
  matrix_classifier,
  power_classifier,
  matrix_regression,
  matrix_classifier_exact,  // the classifiers with exact vote counts (Exact_weighted_vote)
  power_classifier_exact,
};

// The same for the weighted rules, with the per-observation computation of their estimators
// (kNN_pondere, kNN_regression_pondere): values bit-identical to theirs when the lists are the
// same. w: the caller's n x n matrix, row-major (matrix rules; only read); exponent: the power
// already truncated toward zero (power rule). The classifier's counts for one k run once per
// observation up to the largest p, each p summing a prefix of them. The _exact classifiers count
// once per observation and k for every rank at once, exactly (Exact_weighted_vote): their values
// are the export's wherever no vote sum lies within rounding of zero.
void lpo_grid_weighted(Weighted_grid_rule rule, point* pts, const double* w, int exponent, int n,
                       int d, const int* ks, int nk, const int* ps, int np, int begin, int end,
                       int threads, double* risks, double* errors);

}  // namespace mirtolan

#endif
