/*
 * Tabulates, by q - k, the probability that rank q completes the k nearest, and sums errors
 * against that table. Two backward scans of the same table tell where the sum may stop: one within
 * a tolerance, the other without changing a bit.
 */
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
  // Negating the comparison sends a NaN tolerance here too, keeping all p ranks.
  if (!(tol > 0.0) || p <= 1) return p;
  std::vector<double> prob(static_cast<std::size_t>(p));
  rank_probabilities(hg, n, k, p, prob.data());
  const long double margin = 1.0L + 0x1p-30L;
  long double tail = 0.0L;
  int m = p;
  // Ending at j = 1 means rank k is never cut, so m stays at least 1.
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

void rank_tail_bounds(const double* prob, int len, double* bound) {
  double top = 0.0;
  // Going backward makes top the maximum of the suffix: 0.2, 0.5, 0.3 gives 0.5, 0.5, 0.3 before
  // scaling.
  for (int j = len - 1; j >= 0; --j) {
    if (prob[j] > top) top = prob[j];
    bound[j] = top * 0x1p56;
  }
}

}  // namespace mirtolan
