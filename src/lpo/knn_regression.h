// Exact leave-p-out risk of kNN regression (mean of the k nearest training responses) under
// squared loss, in closed form.
#ifndef MIRTOLAN_LPO_KNN_REGRESSION_H
#define MIRTOLAN_LPO_KNN_REGRESSION_H

#include <memory>

#include "frame/points.h"
#include "neighbours/exact_search.h"
#include "tables/hypergeometrique.h"

namespace mirtolan {

// errors[i]: the expected squared prediction error of observation i over the test sets of size p
// that contain it; risk: their mean. Requires n >= 2, k >= 1, p >= 1, k + p <= n, finite
// responses; the caller validates.
class kNN_regression {
 public:
  kNN_regression() = default;
  kNN_regression(point* points, int n, int d, int k, int p, double* errors_out);
  kNN_regression(const kNN_regression&) = delete;
  kNN_regression& operator=(const kNN_regression&) = delete;

  void calcul_risque();

  // The neighbour lists: the literal k-d tree search's lists bit for bit (Exact_search).
  Exact_search* lists = nullptr;
  HyperGeometrique* hypergeometric = nullptr;
  int k = 0;
  int p = 0;
  double risk = 0.0;
  double* errors = nullptr;

 private:
  int n_ = 0;  // number of observations
  std::unique_ptr<Exact_search> lists_;
  std::unique_ptr<HyperGeometrique> hypergeometric_;
  std::unique_ptr<double[]> errors_;
};

}  // namespace mirtolan

#endif
