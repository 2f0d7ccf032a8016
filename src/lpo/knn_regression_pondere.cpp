#include "lpo/knn_regression_pondere.h"

#include <algorithm>
#include <cstddef>

#include "frame/progress.h"

namespace mirtolan {

Weighted_regression_terms::Weighted_regression_terms(const HyperGeometrique& hg, int n, int k,
                                                     int p)
    : k_(k), p_(p) {
  const int L = k + p - 1;
  const std::size_t ll = static_cast<std::size_t>(L);
  // Hyp(q, n-1-q, p-1, q-k): the probability that exactly q - k of the p - 1 other test
  // observations lie among the q nearest neighbours. Evaluated afresh at every use.
  auto hyp = [&](int q) { return hg.calcule(q, n - 1 - q, p - 1, q - k); };
  // pi_r, k * pi_r being the probability that rank r is among the k nearest training
  // observations. The same for every observation; computed once with the arithmetic that each
  // of its two uses prescribes (the values do not depend on the observation).
  pi_.reset(new double[ll]);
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
    pi_[static_cast<std::size_t>(r - 1)] = b + a;
  }
  // rho_q = Hyp(q, ..) * (1/q), extended product rounded to double, and the pair factors c(s, q).
  rho_.reset(new double[static_cast<std::size_t>(p)]);
  for (int q = k; q <= k + p - 1; ++q) {
    rho_[static_cast<std::size_t>(q - k)] =
        static_cast<double>(hyp(q) * (1.0 / static_cast<double>(q)));
  }
  // c(s, q): (k-1)/(q-1) at s = q, (k-1)(k-2)/((q-1)(q-2)) below it. As s >= 2, the first is used
  // only for q >= 2 and the second only for q >= 3. The same for every observation: formed once.
  c_eq_.reset(new double[static_cast<std::size_t>(p)]);
  c_lt_.reset(new double[static_cast<std::size_t>(p)]);
  for (int q = k; q <= k + p - 1; ++q) {
    const std::size_t j = static_cast<std::size_t>(q - k);
    c_eq_[j] = q >= 2 ? static_cast<double>(k - 1) / static_cast<double>(q - 1) : 0.0;
    c_lt_[j] = q >= 3 ? (static_cast<double>(k - 1) * static_cast<double>(k - 2)) /
                            (static_cast<double>(q - 1) * static_cast<double>(q - 2))
                      : 0.0;
  }
}

double Weighted_regression_terms::value(const Point_Neighbors& rec, const double* w, double* yv,
                                        double* terms) const {
  const int k = k_, p = p_;
  const int L = k + p - 1;
  const std::size_t ll = static_cast<std::size_t>(L);
  const double* pi = pi_.get();
  const double* rho = rho_.get();
  const double* c_eq = c_eq_.get();
  const double* c_lt = c_lt_.get();
  const double two_k = static_cast<double>(2LL * k);
  // terms[s - 1]: y_s v_s c(s, q) of one q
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
      // c(s, q) = 0 for s > q: those terms would add exact zeros (leaving every sum unchanged)
      // and are skipped, so r stops below min(L, q) too. Each product y_s v_s c(s, q) is formed
      // once per (s, q); the inner sums add the same products in the same order.
      const int last = std::min(L, q);
      const double ce = c_eq[static_cast<std::size_t>(q - k)];
      const double cl = c_lt[static_cast<std::size_t>(q - k)];
      for (int s = 2; s <= last; ++s) {
        terms[static_cast<std::size_t>(s - 1)] =
            yv[static_cast<std::size_t>(s - 1)] * (s == q ? ce : cl);
      }
      for (int r = 1; r <= last - 1; ++r) {
        double inner = 0.0;
        for (int s = r + 1; s <= last; ++s) inner += terms[static_cast<std::size_t>(s - 1)];
        D += yv[static_cast<std::size_t>(r - 1)] * inner;
      }
    }
    S2 += D * rho[static_cast<std::size_t>(q - k)];
  }
  double S3 = 0.0;
  for (std::size_t r = 0; r < ll; ++r) S3 += pi[r] * yv[r];
  const double Y = rec.query->response;
  const double kk = static_cast<double>(k);
  return ((Y * Y + kk * S1) + two_k * S2) - (two_k * Y) * S3;
}

kNN_regression_pondere::kNN_regression_pondere(point* points, const double* w, int n, int d, int k,
                                               int p, double* errors_out) {
  const std::size_t nn = static_cast<std::size_t>(n);
  const std::size_t ll = static_cast<std::size_t>(k + p - 1);
  std::unique_ptr<double[]> errors(new double[nn]);
  const HyperGeometrique hg(n);
  const Weighted_regression_terms terms_of_kp(hg, n, k, p);
  std::unique_ptr<double[]> yv(new double[ll]);
  std::unique_ptr<double[]> terms(new double[ll]);
  progress_total(n);
  for_each_literal(points, n, d, k + p - 1, 1, [&](int, const Point_Neighbors& rec) {
    const std::size_t i = static_cast<std::size_t>(rec.query - points);
    errors[i] = terms_of_kp.value(rec, w + i * nn, yv.get(), terms.get());
    poll(1);
  });
  double total = 0.0;
  for (std::size_t i = 0; i < nn; ++i) total = total + errors[i];
  std::copy(errors.get(), errors.get() + nn, errors_out);
  risk = (1.0 / static_cast<double>(n)) * total;
}

}  // namespace mirtolan
