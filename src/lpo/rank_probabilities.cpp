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

}  // namespace mirtolan
