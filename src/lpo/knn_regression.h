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
// (k, p), and the estimator's per-observation value built on them. y[0 .. L - 1] are the
// responses of the observation's first L = k + p - 1 neighbours in rank order, Y its own response.
class Regression_terms {
 public:
  Regression_terms(const HyperGeometrique& hg, int n, int k, int p);
  Regression_terms(const Regression_terms&) = delete;
  Regression_terms& operator=(const Regression_terms&) = delete;

  // The estimator's value: the pair sum in double over every pair of ranks, O(L^2) per rank of
  // the k-th training neighbour. terms: scratch of L doubles.
  double value(const double* y, double Y, double* terms) const;

 private:
  // S1 = sum pi_r y_r^2 and S3 = sum pi_r y_r, in double, in rank order.
  void weighted_sums(const double* y, double& S1, double& S3) const;
  double combine(double Y, double S1, double S2, double S3) const;

  int k_, p_;
  std::vector<long double> hyp_;  // Hyp(q, n-1-q, p-1, q-k) for q = k .. L, at q - k
  std::vector<double> pi_;        // the inclusion weights, rank r at r - 1
};

// The grid's form of the same value, O(p) per observation and (k, p). The value is the expected
// square of the mean of the k training neighbours' responses taken relative to Y,
//   e = sum_r a_r u_r + b_r z_r,  u_r = (y_r - Y)^2,  z_r = (y_r - Y) * sum_{s < r} (y_s - Y),
// with a_r = pi_r / k (pi_r: rank r's inclusion weight, as in Regression_terms) and b_r = 2 w_r /
// k, w_r the weight of every pair of ranks s < r (the pair weight depends only on the larger rank).
// Below rank k, a_r and b_r do not depend on r: those ranks enter as a U + b Z, U and Z the sums
// of u and z over them, and only the ranks from there to L have weights of their own. The weights
// are the same for every observation: tabulated once per (k, p) in extended precision, each
// rounded once to double. The observation's part, u, z and the sums U, Z, is formed once for
// every (k, p) of a grid by centred_terms.
//
// Accuracy: with s = max_{r <= L} (y_r - Y)^2, u_r >= 0, a_r >= 0, sum_r a_r = 1 / k and
// sum_r |b_r z_r| <= (1 - 1 / k) s, so the terms' magnitudes add up to at most s, and the value is
// within about (L / 2 + 8) * 2^-53 * s of the exact expectation of the squared error (each lane
// adds at most about L / 2 terms; the rest is the rounding of the weights, of y_r - Y, of u_r, z_r
// and of U, Z, summed in extended precision). Taking the responses relative to Y removes the
// cancellation of Y^2 against 2 Y sum pi_r y_r that the estimator's value suffers when the
// responses share a large offset; against the estimator the difference is therefore at most its
// own rounding, about L * 2^-53 * (Y^2 + max_r y_r^2) times a small constant.
//
// The weighted sums run in two lanes over pairs of ranks 2j, 2j + 1 (what a two-wide vector
// reads), each lane summing its terms in rank order, and
// e = ((A_even + A_odd) + (B_even + B_odd)) + (a U + b Z), A the sums of a_r u_r and B of b_r z_r.
// A value depends on its (k, p) and its observation's list only: the same bits alone or four
// observations at once, whatever the grid's other cells and the search depth.
class Centred_regression {
 public:
  Centred_regression(const HyperGeometrique& hg, int n, int k, int p);
  Centred_regression(const Centred_regression&) = delete;
  Centred_regression& operator=(const Centred_regression&) = delete;

  int length() const { return L_; }
  // The first rank of the table (ranks from 0): k - 1 rounded down to even.
  int start() const { return start_; }
  // uz, heads: centred_terms of the observation's list, for at least L ranks.
  double value(const double* uz, const double* heads) const;
  // value() of four observations at once, out[i] from uz[i] and heads[i], each bit for bit its
  // value(): every weight is read once for the four.
  void values_of_four(const double* const uz[4], const double* const heads[4], double out[4]) const;

 private:
  // The pairs from j0 on added to partial (the lanes of A, then of B), and the rest of value().
  double finish(const double* uz, const double* heads, int j0, double partial[4]) const;

  int L_, start_;
  double head_a_ = 0.0, head_b_ = 0.0;  // a_r and b_r of the ranks before start_
  // Rank pairs from start_: a_{2j}, a_{2j+1}, b_{2j}, b_{2j+1} at 4 (j - start_ / 2) (an odd L's
  // missing rank holds zeros and is never read).
  std::vector<double> ab_;
};

// The observation's part of Centred_regression::value for its first m ranks (from 0; y[r] is
// rank r's response, Y the observation's own). uz, in the tables' pair layout: u_{2j}, u_{2j+1},
// z_{2j}, z_{2j+1} at uz[4j], centred_terms_size(m) doubles, the entries of an odd m's missing
// rank zero. heads[r], heads[r + 1] for every even r < m: the sums U and Z of u_s and z_s over the
// ranks s < r, m + 1 doubles. The running sums behind z, U and Z are kept in extended precision,
// each entry rounded once.
void centred_terms(const double* y, int m, double Y, double* uz, double* heads);
inline int centred_terms_size(int m) { return 4 * ((m + 1) / 2); }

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
