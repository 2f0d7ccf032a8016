#include "lpo/knn_regression.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "frame/progress.h"

namespace mirtolan {

using std::size_t;

// Q, the rank of the k-th nearest training observation of a test observation, has
// P(Q = q) = (k/q) Hyp(q, n-1-q, p-1, q-k) for q = k .. k+p-1, and given Q = q the other k - 1
// training neighbours are uniform over ranks 1 .. q-1. Rank r then enters the prediction with
// probability k pi_r (pi_r = a_r + b_r below), and ranks r < s together with k sum_q (Hyp_q/q)
// c(s,q). Expanding the square gives e_i = Y_i^2 - 2 Y_i S3 + S1/k + 2 S2/k.
Regression_terms::Regression_terms(const HyperGeometrique& hg, int n, int k, int p)
    : k_(k),
      p_(p),
      hyp_(static_cast<size_t>(p)),
      pi_(static_cast<size_t>(k + p - 1)),
      alpha_(static_cast<size_t>(p), 0.0L),
      beta_(static_cast<size_t>(p), 0.0L) {
  const int L = k + p - 1;
  for (int t = 0; t < p; ++t) {
    const int q = k + t;
    hyp_[static_cast<size_t>(t)] = hg.calcule(q, n - 1 - q, p - 1, t);
  }
  // Inclusion weights, the same for every observation. a_r uses the double rounding of Hyp; b_r
  // keeps its running sum in double, each term formed and added in extended precision.
  for (int r = 1; r <= L; ++r) {
    const double a =
        r >= k ? (1.0 / r) * static_cast<double>(hyp_[static_cast<size_t>(r - k)]) : 0.0;
    double b = 0.0;
    for (int q = (r + 1 > k ? r + 1 : k); q <= L; ++q) {
      const long double term = ((hyp_[static_cast<size_t>(q - k)] * (1.0 / q)) * (k - 1)) / (q - 1);
      b = static_cast<double>(b + term);
    }
    pi_[static_cast<size_t>(r - 1)] = a + b;
  }
  for (int q = k; q <= L; ++q) {
    const long double w = hyp_[static_cast<size_t>(q - k)] / q;
    if (k >= 2) alpha_[static_cast<size_t>(q - k)] = w * (k - 1) / (q - 1);
    if (k >= 3)
      beta_[static_cast<size_t>(q - k)] = w * (static_cast<long double>(k - 1) * (k - 2)) /
                                          (static_cast<long double>(q - 1) * (q - 2));
  }
}

void Regression_terms::weighted_sums(const double* y, double& S1, double& S3) const {
  const int L = k_ + p_ - 1;
  const double* pr = pi_.data();
  // Local sums: the outputs could alias y for the compiler, which would store them every step.
  double s1 = 0.0, s3 = 0.0;
  for (int r = 1; r <= L; ++r) {
    const double yr = y[r - 1];
    s1 = s1 + pr[r - 1] * (yr * yr);
    s3 = s3 + pr[r - 1] * yr;
  }
  S1 = s1;
  S3 = s3;
}

double Regression_terms::combine(double Y, double S1, double S2, double S3) const {
  const int k = k_;
  return (((1.0 / k) * S1 + Y * Y) + (2.0 / k) * S2) - (Y + Y) * S3;
}

double Regression_terms::value(const double* y, double Y, double* terms) const {
  const int k = k_;
  const int L = k_ + p_ - 1;
  double S1, S3;
  weighted_sums(y, S1, S3);
  // Pair sum: D_q in double (inner sum over s first), the sum over q as for b_r. Each term
  // y_s c(s, q) is formed once per (s, q) and the inner sums read them in the same order. Ranks
  // r >= q add y_r * 0.0 to D, which leaves D unchanged (D is never -0.0), so they are skipped.
  double S2 = 0.0;
  for (int q = k; q <= L; ++q) {
    double* T = terms;
    for (int s = 2; s <= q; ++s) {
      const double ys = y[s - 1];
      T[s - 1] = s == q ? ((k - 1) * ys) / (q - 1)
                        : ((k - 1) * ys * (k - 2)) / (static_cast<double>(q - 1) * (q - 2));
    }
    double D = 0.0;
    for (int r = 1; r < q; ++r) {
      double inner = 0.0;
      for (int s = r + 1; s <= q; ++s) inner = inner + T[s - 1];
      D = D + y[r - 1] * inner;
    }
    const long double term = (hyp_[static_cast<size_t>(q - k)] * (1.0 / q)) * D;
    S2 = static_cast<double>(S2 + term);
  }
  return combine(Y, S1, S2, S3);
}

double Regression_terms::value_from_prefix(const double* y, const long double* P1,
                                           const long double* P2, double Y) const {
  const int k = k_;
  const int L = k_ + p_ - 1;
  double S1, S3;
  weighted_sums(y, S1, S3);
  // S2 = sum_q alpha_q y_q P1(q - 1) + beta_q P2(q - 1).
  long double S2 = 0.0L;
  const long double* al = alpha_.data();
  const long double* be = beta_.data();
  for (int q = k; q <= L; ++q) {
    const long double yq = y[q - 1];
    S2 += al[q - k] * yq * P1[q - 1] + be[q - k] * P2[q - 1];
  }
  return combine(Y, S1, static_cast<double>(S2), S3);
}

void Regression_terms::values_from_prefix4(const Regression_terms* const t[4], const double* y,
                                           const long double* P1, const long double* P2, double Y,
                                           double out[4]) {
  int L[4], lo = 0;
  double s1[4] = {0.0, 0.0, 0.0, 0.0}, s3[4] = {0.0, 0.0, 0.0, 0.0};
  for (int c = 0; c < 4; ++c) {
    L[c] = t[c]->k_ + t[c]->p_ - 1;
    lo = c == 0 || L[c] < lo ? L[c] : lo;
  }
  // weighted_sums' loop: the ranks every table reads together, then each table's rest.
  const double *pr0 = t[0]->pi_.data(), *pr1 = t[1]->pi_.data(), *pr2 = t[2]->pi_.data(),
               *pr3 = t[3]->pi_.data();
  for (int r = 1; r <= lo; ++r) {
    const double yr = y[r - 1];
    const double y2 = yr * yr;
    s1[0] = s1[0] + pr0[r - 1] * y2;
    s3[0] = s3[0] + pr0[r - 1] * yr;
    s1[1] = s1[1] + pr1[r - 1] * y2;
    s3[1] = s3[1] + pr1[r - 1] * yr;
    s1[2] = s1[2] + pr2[r - 1] * y2;
    s3[2] = s3[2] + pr2[r - 1] * yr;
    s1[3] = s1[3] + pr3[r - 1] * y2;
    s3[3] = s3[3] + pr3[r - 1] * yr;
  }
  for (int c = 0; c < 4; ++c) {
    const double* pr = t[c]->pi_.data();
    for (int r = lo + 1; r <= L[c]; ++r) {
      const double yr = y[r - 1];
      s1[c] = s1[c] + pr[r - 1] * (yr * yr);
      s3[c] = s3[c] + pr[r - 1] * yr;
    }
  }
  // The pair sums, each in value_from_prefix's order.
  long double s2[4] = {0.0L, 0.0L, 0.0L, 0.0L};
  int kmax = t[0]->k_;
  for (int c = 1; c < 4; ++c) kmax = t[c]->k_ > kmax ? t[c]->k_ : kmax;
  for (int c = 0; c < 4; ++c) {
    const int k = t[c]->k_;
    const long double* al = t[c]->alpha_.data();
    const long double* be = t[c]->beta_.data();
    for (int q = k; q < kmax && q <= L[c]; ++q) {
      const long double yq = y[q - 1];
      s2[c] += al[q - k] * yq * P1[q - 1] + be[q - k] * P2[q - 1];
    }
  }
  const int k0 = t[0]->k_, k1 = t[1]->k_, k2 = t[2]->k_, k3 = t[3]->k_;
  const long double *a0 = t[0]->alpha_.data(), *a1 = t[1]->alpha_.data(), *a2 = t[2]->alpha_.data(),
                    *a3 = t[3]->alpha_.data();
  const long double *b0 = t[0]->beta_.data(), *b1 = t[1]->beta_.data(), *b2 = t[2]->beta_.data(),
                    *b3 = t[3]->beta_.data();
  for (int q = kmax; q <= lo; ++q) {
    const long double yq = y[q - 1];
    const long double p1 = P1[q - 1], p2 = P2[q - 1];
    s2[0] += a0[q - k0] * yq * p1 + b0[q - k0] * p2;
    s2[1] += a1[q - k1] * yq * p1 + b1[q - k1] * p2;
    s2[2] += a2[q - k2] * yq * p1 + b2[q - k2] * p2;
    s2[3] += a3[q - k3] * yq * p1 + b3[q - k3] * p2;
  }
  for (int c = 0; c < 4; ++c) {
    const int k = t[c]->k_;
    const long double* al = t[c]->alpha_.data();
    const long double* be = t[c]->beta_.data();
    for (int q = (kmax > lo + 1 ? kmax : lo + 1); q <= L[c]; ++q) {
      const long double yq = y[q - 1];
      s2[c] += al[q - k] * yq * P1[q - 1] + be[q - k] * P2[q - 1];
    }
    out[c] = t[c]->combine(Y, s1[c], static_cast<double>(s2[c]), s3[c]);
  }
}

void prefix_sums(const double* y, int m, long double* P1, long double* P2) {
  P1[0] = 0.0L;
  P2[0] = 0.0L;
  for (int r = 1; r <= m; ++r) {
    const long double yr = y[r - 1];
    P2[r] = P2[r - 1] + yr * P1[r - 1];
    P1[r] = P1[r - 1] + yr;
  }
}

kNN_regression::kNN_regression(point* points, int n, int d, int k, int p, double* errors_out) {
  const int L = k + p - 1;
  const size_t nn = static_cast<size_t>(n);
  std::unique_ptr<double[]> errors(new double[nn]);
  const HyperGeometrique hg(n);
  const Regression_terms terms_of(hg, n, k, p);
  std::vector<double> y(static_cast<size_t>(L));
  std::vector<double> terms(static_cast<size_t>(L));
  progress_total(n);
  for_each_literal(points, n, d, L, 1, [&](int, const Point_Neighbors& rec) {
    point* const* nb = rec.neighbors;
    for (int r = 1; r <= L; ++r) y[static_cast<size_t>(r - 1)] = nb[r - 1]->response;
    errors[static_cast<size_t>(rec.query - points)] =
        terms_of.value(y.data(), rec.query->response, terms.data());
    poll(1);
  });
  double total = 0.0;
  for (size_t i = 0; i < nn; ++i) total = total + errors[i];
  std::copy(errors.get(), errors.get() + nn, errors_out);
  risk = (1.0 / n) * total;
}

}  // namespace mirtolan
