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

// The estimator's errors and risk (kNN_regression_pondere) bit for bit, with the lists streamed
// (for_each_literal) instead of stored; the risk sums the values in observation order afterwards.
// w: the caller's n x n matrix, row-major, row i as the estimator's weights[i] (read in place).
// Writes errors_out and then *risk_out at the end.
void knn_regression_pondere_streamed(point* points, const double* w, int n, int d, int k, int p,
                                     double* risk_out, double* errors_out);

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
  Exact_search* lists = nullptr;
  HyperGeometrique* hypergeometric = nullptr;
  int k = 0;
  int p = 0;
  double** weights = nullptr;
  double risk = 0.0;
  double* errors = nullptr;

 private:
  int n_ = 0;
  std::unique_ptr<Exact_search> lists_;
  std::unique_ptr<double[]> errors_;
  std::unique_ptr<HyperGeometrique> hypergeometric_;
};

}  // namespace mirtolan

#endif
