#include "lpo/rank_probabilities.h"

#include <cstddef>
#include <vector>

namespace mirtolan {

void rank_probabilities(const HyperGeometrique& hg, int n, int k, int p, double* out) {
  rank_probabilities_head(hg, n, k, p, p, out);
}

void rank_probabilities_head(const HyperGeometrique& hg, int n, int k, int p, int count,
                             double* out) {
  // The hypergeometric term times k/q, with k * (1/q) formed in double and the product in
  // extended precision.
  for (int j = 0; j < count; ++j) {
    const int q = k + j;
    const double kq = static_cast<double>(k) * (1.0 / static_cast<double>(q));
    out[j] = static_cast<double>(hg.calcule(q, n - q - 1, p - 1, q - k) * kq);
  }
}

int certified_length(const HyperGeometrique& hg, int n, int k, int p, double tol) {
  if (!(tol > 0.0) || p <= 1) return p;
  std::vector<double> prob(static_cast<std::size_t>(p));
  rank_probabilities(hg, n, k, p, prob.data());
  const long double margin = 1.0L + 0x1p-30L;
  long double tail = 0.0L;
  int m = p;
  for (int j = p - 1; j >= 1; --j) {
    tail += prob[static_cast<std::size_t>(j)];
    if (tail * margin > tol) break;
    m = j;
  }
  return m;
}

double rank_weighted_sum(const double* err, const double* rank_prob, int p) {
  double sum = 0.0;
  for (int j = 0; j < p; ++j) sum = sum + err[j] * rank_prob[j];
  return sum;
}

void rank_weighted_sums4(const double* const err[4], const double* const rank_prob[4],
                         const int p[4], double out[4]) {
  const double *e0 = err[0], *e1 = err[1], *e2 = err[2], *e3 = err[3];
  const double *r0 = rank_prob[0], *r1 = rank_prob[1], *r2 = rank_prob[2], *r3 = rank_prob[3];
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  // The ranks all four sums read, together; then each sum's own remaining ranks, still in order.
  int common = p[0];
  for (int t = 1; t < 4; ++t)
    if (p[t] < common) common = p[t];
  int j = 0;
  for (; j < common; ++j) {
    s0 = s0 + e0[j] * r0[j];
    s1 = s1 + e1[j] * r1[j];
    s2 = s2 + e2[j] * r2[j];
    s3 = s3 + e3[j] * r3[j];
  }
  for (int q = j; q < p[0]; ++q) s0 = s0 + e0[q] * r0[q];
  for (int q = j; q < p[1]; ++q) s1 = s1 + e1[q] * r1[q];
  for (int q = j; q < p[2]; ++q) s2 = s2 + e2[q] * r2[q];
  for (int q = j; q < p[3]; ++q) s3 = s3 + e3[q] * r3[q];
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

void rank_tail_bounds(const double* prob, int len, double* bound) {
  double top = 0.0;
  for (int j = len - 1; j >= 0; --j) {
    if (prob[j] > top) top = prob[j];
    bound[j] = top * 0x1p56;
  }
}

}  // namespace mirtolan
