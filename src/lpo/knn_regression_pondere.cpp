#include "lpo/knn_regression_pondere.h"

#include <algorithm>
#include <cstddef>

namespace mirtolan {

kNN_regression_pondere::kNN_regression_pondere(point* points, double** weights_, int n, int d,
                                               int k_, int p_, double* errors_out)
    : k(k_), p(p_) {
  errors_.reset(new double[static_cast<std::size_t>(n)]);
  errors = errors_.get();
  weights = weights_;
  tree_.reset(new KD_tree(d, n, 0, points));
  tree = tree_.get();
  tree->search_neighbors_KD(points, k + p - 1);
  hypergeometric_.reset(new HyperGeometrique(n));
  hypergeometric = hypergeometric_.get();
  calcul_Risque();
  std::copy(errors, errors + n, errors_out);
}

void kNN_regression_pondere::calcul_Risque() {
  const int n = tree->set->count;
  const int L = k + p - 1;
  const std::size_t ll = static_cast<std::size_t>(L);
  // Hyp(q, n-1-q, p-1, q-k): the probability that exactly q - k of the p - 1 other test
  // observations lie among the q nearest neighbours. Evaluated afresh at every use.
  auto hyp = [&](int q) { return hypergeometric->calcule(q, n - 1 - q, p - 1, q - k); };
  // pi_r, k * pi_r being the probability that rank r is among the k nearest training
  // observations. The same for every observation; computed once with the arithmetic that each
  // of its two uses prescribes (the values do not depend on the observation).
  std::unique_ptr<double[]> pi(new double[ll]);
  for (int r = 1; r <= L; ++r) {
    double a = 0.0;
    if (r >= k) {
      a = static_cast<double>(hyp(r) * (1.0 / static_cast<double>(r)));
    }
    double b = 0.0;
    for (int q = k; q <= k + p - 1; ++q) {
      if (q <= r) continue;
      const long double term =
          ((hyp(q) * (1.0 / static_cast<double>(q))) * static_cast<long double>(k - 1)) /
          static_cast<long double>(q - 1);
      b = static_cast<double>(b + term);
    }
    pi[static_cast<std::size_t>(r - 1)] = b + a;
  }
  // rho_q = Hyp(q, ..) * (1/q), extended product rounded to double, and the pair factors c(s, q).
  std::unique_ptr<double[]> rho(new double[static_cast<std::size_t>(p)]);
  for (int q = k; q <= k + p - 1; ++q) {
    rho[static_cast<std::size_t>(q - k)] =
        static_cast<double>(hyp(q) * (1.0 / static_cast<double>(q)));
  }
  std::unique_ptr<double[]> yv(new double[ll]);
  double total = 0.0;
  const double two_k = static_cast<double>(2LL * k);
  for (int i = 0; i < n; ++i) {
    const Point_Neighbors& rec = tree->neighbor_lists[i];
    const double* w = weights[i];
    for (std::size_t r = 0; r < ll; ++r) {
      const point& nb = *rec.neighbors[r];
      yv[r] = nb.response * w[nb.index];  // y_r * v_r, the weight looked up by number
    }
    double S1 = 0.0;
    for (std::size_t r = 0; r < ll; ++r) {
      const point& nb = *rec.neighbors[r];
      const double vr = w[nb.index];
      S1 += pi[r] * ((nb.response * nb.response) * (vr * vr));
    }
    double S2 = 0.0;
    for (int q = k; q <= k + p - 1; ++q) {
      double D = 0.0;
      if (L >= 2) {
        // c(s, q): (k-1)/(q-1) at s = q, (k-1)(k-2)/((q-1)(q-2)) below it. As s >= 2, the first
        // is used only for q >= 2 and the second only for q >= 3.
        const double c_eq = q >= 2 ? static_cast<double>(k - 1) / static_cast<double>(q - 1) : 0.0;
        const double c_lt = q >= 3 ? (static_cast<double>(k - 1) * static_cast<double>(k - 2)) /
                                         (static_cast<double>(q - 1) * static_cast<double>(q - 2))
                                   : 0.0;
        // c(s, q) = 0 for s > q: those terms would add exact zeros (leaving every sum unchanged)
        // and are skipped, so r stops below min(L, q) too.
        const int last = std::min(L, q);
        for (int r = 1; r <= last - 1; ++r) {
          double inner = 0.0;
          for (int s = r + 1; s <= last; ++s) {
            inner += yv[static_cast<std::size_t>(s - 1)] * (s == q ? c_eq : c_lt);
          }
          D += yv[static_cast<std::size_t>(r - 1)] * inner;
        }
      }
      S2 += D * rho[static_cast<std::size_t>(q - k)];
    }
    double S3 = 0.0;
    for (std::size_t r = 0; r < ll; ++r) S3 += pi[r] * yv[r];
    const double Y = rec.query->response;
    const double kk = static_cast<double>(k);
    const double e = ((Y * Y + kk * S1) + two_k * S2) - (two_k * Y) * S3;
    errors[i] = e;
    total = total + e;
  }
  risk = (1.0 / static_cast<double>(n)) * total;
}

}  // namespace mirtolan
