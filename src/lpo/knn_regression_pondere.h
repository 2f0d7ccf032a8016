// Exact leave-p-out risk of weighted kNN regression under squared loss: observation i is predicted
// by sum of w[i][j] * y_j over its k nearest training observations j (weights used as given, not
// normalised).
#ifndef MIRTOLAN_LPO_KNN_REGRESSION_PONDERE_H
#define MIRTOLAN_LPO_KNN_REGRESSION_PONDERE_H

#include <memory>

#include "frame/points.h"
#include "neighbours/exact_search.h"
#include "tables/hypergeometrique.h"

namespace mirtolan {

// The tables of the weighted regression that are the same for every observation, for one (k, p),
// and the per-observation value built on them; shared by the estimator and the grid call.
class Weighted_regression_terms {
 public:
  Weighted_regression_terms(const HyperGeometrique& hg, int n, int k, int p);
  Weighted_regression_terms(const Weighted_regression_terms&) = delete;
  Weighted_regression_terms& operator=(const Weighted_regression_terms&) = delete;

  // The expected squared loss of the observation of `rec` (its first k + p - 1 neighbours used),
  // weight_row indexed by neighbour number. yv and terms: scratch of k + p - 1 doubles each.
  double value(const Point_Neighbors& rec, const double* weight_row, double* yv,
               double* terms) const;

 private:
  int k_, p_;
  std::unique_ptr<double[]> pi_, rho_, c_eq_, c_lt_;
};

// errors_out[i]: the expected squared loss of observation i over the test sets of size p that
// contain it; risk: their mean. The lists are streamed (for_each_literal), never stored; the risk
// sums the values in observation order afterwards. Requires n >= 2, k >= 1, p >= 1, k + p <= n,
// finite responses and weights; the caller validates. errors_out is written at the end.
class kNN_regression_pondere {
 public:
  // w: the caller's n x n matrix, row-major; row i, indexed by the neighbour's number, weighs the
  // votes for observation i (read in place).
  kNN_regression_pondere(point* points, const double* w, int n, int d, int k, int p,
                         double* errors_out);
  kNN_regression_pondere(const kNN_regression_pondere&) = delete;
  kNN_regression_pondere& operator=(const kNN_regression_pondere&) = delete;

  double risk = 0.0;
};

}  // namespace mirtolan

#endif
