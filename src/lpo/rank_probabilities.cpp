#include "lpo/rank_probabilities.h"

namespace mirtolan {

void rank_probabilities(const HyperGeometrique& hg, int n, int k, int p, double* out) {
  // The hypergeometric term times k/q, with k * (1/q) formed in double and the product in
  // extended precision.
  for (int j = 0; j < p; ++j) {
    const int q = k + j;
    const double kq = static_cast<double>(k) * (1.0 / static_cast<double>(q));
    out[j] = static_cast<double>(hg.calcule(q, n - q - 1, p - 1, q - k) * kq);
  }
}

double rank_weighted_sum(const double* err, const double* rank_prob, int p) {
  double sum = 0.0;
  for (int j = 0; j < p; ++j) sum = sum + err[j] * rank_prob[j];
  return sum;
}

void rank_weighted_sums4(const double* const err[4], const double* const rank_prob[4], int p,
                         double out[4]) {
  const double *e0 = err[0], *e1 = err[1], *e2 = err[2], *e3 = err[3];
  const double *r0 = rank_prob[0], *r1 = rank_prob[1], *r2 = rank_prob[2], *r3 = rank_prob[3];
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int j = 0; j < p; ++j) {
    s0 = s0 + e0[j] * r0[j];
    s1 = s1 + e1[j] * r1[j];
    s2 = s2 + e2[j] * r2[j];
    s3 = s3 + e3[j] * r3[j];
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

}  // namespace mirtolan
