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

class kNN_regression_pondere {
 public:
  kNN_regression_pondere() = default;
  // weights: n rows of n doubles, indexed by the neighbour's number; borrowed and only read.
  kNN_regression_pondere(point* points, double** weights, int n, int d, int k, int p,
                         double* errors_out);
  kNN_regression_pondere(const kNN_regression_pondere&) = delete;
  kNN_regression_pondere& operator=(const kNN_regression_pondere&) = delete;

  void calcul_Risque();

  // The neighbour lists: the literal k-d tree search's lists bit for bit (Exact_search).
  Exact_search* tree = nullptr;
  HyperGeometrique* hypergeometric = nullptr;
  int k = 0;
  int p = 0;
  double** weights = nullptr;
  double risk = 0.0;
  double* errors = nullptr;

 private:
  int n_ = 0;
  std::unique_ptr<Exact_search> tree_;
  std::unique_ptr<double[]> errors_;
  std::unique_ptr<HyperGeometrique> hypergeometric_;
};

}  // namespace mirtolan

#endif
