#include "lpo/knn_regression.h"

#include <cstddef>
#include <vector>

namespace mirtolan {

kNN_regression::kNN_regression(point* points, int n, int d, int k_, int p_, double* errors_out)
    : k(k_), p(p_), n_(n) {
  errors_.reset(new double[static_cast<std::size_t>(n)]);
  errors = errors_.get();
  lists_.reset(new Exact_search(points, n, d, k + p - 1));
  lists = lists_.get();
  hypergeometric_.reset(new HyperGeometrique(n));
  hypergeometric = hypergeometric_.get();
  calcul_risque();
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) errors_out[i] = errors[i];
}

// Q, the rank of the k-th nearest training observation of a test observation, has
// P(Q = q) = (k/q) Hyp(q, n-1-q, p-1, q-k) for q = k .. k+p-1, and given Q = q the other k - 1
// training neighbours are uniform over ranks 1 .. q-1. Rank r then enters the prediction with
// probability k pi_r (pi_r = a_r + b_r below), and ranks r < s together with k sum_q (Hyp_q/q)
// c(s,q). Expanding the square gives e_i = Y_i^2 - 2 Y_i S3 + S1/k + 2 S2/k.
void kNN_regression::calcul_risque() {
  const int n = n_;
  const int L = k + p - 1;
  // hyp[t] = Hyp(q, n-1-q, p-1, t) with q = k + t, in extended precision; h[t] its double rounding.
  std::vector<long double> hyp(static_cast<std::size_t>(p));
  std::vector<double> h(static_cast<std::size_t>(p));
  for (int t = 0; t < p; ++t) {
    const int q = k + t;
    hyp[static_cast<std::size_t>(t)] = hypergeometric->calcule(q, n - 1 - q, p - 1, t);
    h[static_cast<std::size_t>(t)] = static_cast<double>(hyp[static_cast<std::size_t>(t)]);
  }
  std::vector<double> pi(static_cast<std::size_t>(L));
  std::vector<double> y(static_cast<std::size_t>(L));
  // The pair terms y_s c(s, q) of one observation and one q, element s - 1.
  std::vector<double> terms(static_cast<std::size_t>(L));

  // Inclusion weights, the same for every observation: computed once. b_r keeps its running sum
  // in double, each term formed and added in extended precision.
  for (int r = 1; r <= L; ++r) {
    const double a = r >= k ? (1.0 / r) * h[static_cast<std::size_t>(r - k)] : 0.0;
    double b = 0.0;
    for (int q = (r + 1 > k ? r + 1 : k); q <= L; ++q) {
      const long double term =
          ((hyp[static_cast<std::size_t>(q - k)] * (1.0 / q)) * (k - 1)) / (q - 1);
      b = static_cast<double>(b + term);
    }
    pi[static_cast<std::size_t>(r - 1)] = a + b;
  }

  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    point* const* nb = lists->neighbor_lists[i].neighbors;
    for (int r = 1; r <= L; ++r) y[static_cast<std::size_t>(r - 1)] = nb[r - 1]->response;

    double S1 = 0.0;
    for (int r = 1; r <= L; ++r) {
      const double yr = y[static_cast<std::size_t>(r - 1)];
      S1 = S1 + pi[static_cast<std::size_t>(r - 1)] * (yr * yr);
    }

    // Pair sum: D_q in double (inner sum over s first), the sum over q as for b_r. Each term
    // y_s c(s, q) is formed once per (s, q) and the inner sums read them in the same order. Ranks
    // r >= q add y_r * 0.0 to D, which leaves D unchanged (D is never -0.0), so they are skipped.
    double S2 = 0.0;
    for (int q = k; q <= L; ++q) {
      double* T = terms.data();
      for (int s = 2; s <= q; ++s) {
        const double ys = y[static_cast<std::size_t>(s - 1)];
        T[s - 1] = s == q ? ((k - 1) * ys) / (q - 1)
                          : ((k - 1) * ys * (k - 2)) / (static_cast<double>(q - 1) * (q - 2));
      }
      double D = 0.0;
      for (int r = 1; r < q; ++r) {
        double inner = 0.0;
        for (int s = r + 1; s <= q; ++s) inner = inner + T[s - 1];
        D = D + y[static_cast<std::size_t>(r - 1)] * inner;
      }
      const long double term = (hyp[static_cast<std::size_t>(q - k)] * (1.0 / q)) * D;
      S2 = static_cast<double>(S2 + term);
    }

    double S3 = 0.0;
    for (int r = 1; r <= L; ++r) {
      S3 = S3 + pi[static_cast<std::size_t>(r - 1)] * y[static_cast<std::size_t>(r - 1)];
    }

    const double Yi = lists->neighbor_lists[i].query->response;
    const double e = (((1.0 / k) * S1 + Yi * Yi) + (2.0 / k) * S2) - (Yi + Yi) * S3;
    errors[i] = e;
    total = total + e;
  }
  risk = (1.0 / n) * total;
}

}  // namespace mirtolan
