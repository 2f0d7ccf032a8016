// Exact leave-p-out risk of kNN regression (mean of the k nearest training responses) under squared
// loss, in closed form.
#ifndef MIRTOLAN_LPO_KNN_REGRESSION_H
#define MIRTOLAN_LPO_KNN_REGRESSION_H

#include <memory>
#include <vector>

#include "frame/points.h"
#include "neighbours/exact_search.h"
#include "tables/hypergeometrique.h"

namespace mirtolan {

// The tables of the unweighted regression that are the same for every observation, for one
// (k, p), and the per-observation value built on them; shared by the estimator and the grid call.
// y[0 .. L - 1] are the responses of the observation's first L = k + p - 1 neighbours in rank
// order, Y its own response.
class Regression_terms {
 public:
  Regression_terms(const HyperGeometrique& hg, int n, int k, int p);
  Regression_terms(const Regression_terms&) = delete;
  Regression_terms& operator=(const Regression_terms&) = delete;

  // The estimator's value: the pair sum in double over every pair of ranks, O(L^2) per rank of
  // the k-th training neighbour. terms: scratch of L doubles.
  double value(const double* y, double Y, double* terms) const;
  // The grid's value, O(L): the pair sum in extended precision from the prefix sums of
  // prefix_sums(y, ...) (any length >= L). Agrees with value() to about 1e-12 relative, not bit
  // for bit; the other terms are formed as value() forms them.
  double value_from_prefix(const double* y, const long double* P1, const long double* P2,
                           double Y) const;
  // value_from_prefix of four tables at once, out[t] from t[t]: each value makes exactly the
  // operations of value_from_prefix in the same order (bit for bit its result); the four sets of
  // running sums are independent, so their additions overlap.
  static void values_from_prefix4(const Regression_terms* const t[4], const double* y,
                                  const long double* P1, const long double* P2, double Y,
                                  double out[4]);

 private:
  // S1 = sum pi_r y_r^2 and S3 = sum pi_r y_r, in double, in rank order.
  void weighted_sums(const double* y, double& S1, double& S3) const;
  double combine(double Y, double S1, double S2, double S3) const;

  int k_, p_;
  std::vector<long double> hyp_;  // Hyp(q, n-1-q, p-1, q-k) for q = k .. L, at q - k
  std::vector<double> pi_;        // the inclusion weights, rank r at r - 1
  // Pair coefficients of the prefix form: alpha_q = (Hyp_q / q)(k - 1)/(q - 1) and beta_q =
  // (Hyp_q / q)(k - 1)(k - 2)/((q - 1)(q - 2)), at q - k.
  std::vector<long double> alpha_, beta_;
};

// P1[j] = sum of y_r over r <= j and P2[j] = sum of y_r y_s over r < s <= j (ranks from 1, y_r at
// y[r - 1]), j = 0 .. m, in extended precision.
void prefix_sums(const double* y, int m, long double* P1, long double* P2);

// errors_out[i]: the expected squared prediction error of observation i over the test sets of size
// p that contain it; risk: their mean. The lists are streamed (for_each_literal), never stored:
// each observation's value is formed from its list as it comes, and the risk sums the values in
// observation order afterwards. Requires n >= 2, k >= 1, p >= 1, k + p <= n, finite responses;
// the caller validates. errors_out is written at the end, after every allocation.
class kNN_regression {
 public:
  kNN_regression(point* points, int n, int d, int k, int p, double* errors_out);
  kNN_regression(const kNN_regression&) = delete;
  kNN_regression& operator=(const kNN_regression&) = delete;

  double risk = 0.0;
};

}  // namespace mirtolan

#endif
