#include "lpo/knn_regression.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/progress.h"

namespace mirtolan {

using std::size_t;

// Q, the rank of the k-th nearest training observation of a test observation, has
// P(Q = q) = (k/q) Hyp(q, n-1-q, p-1, q-k) for q = k .. k+p-1, and given Q = q the other k - 1
// training neighbours are uniform over ranks 1 .. q-1. Rank r then enters the prediction with
// probability k pi_r (pi_r = a_r + b_r below), and ranks r < s together with k sum_q (Hyp_q/q)
// c(s,q). Expanding the square gives e_i = Y_i^2 - 2 Y_i S3 + S1/k + 2 S2/k.
Regression_terms::Regression_terms(const HyperGeometrique& hg, int n, int k, int p)
    : k_(k), p_(p), hyp_(static_cast<size_t>(p)), pi_(static_cast<size_t>(k + p - 1)) {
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

namespace {

// Two doubles side by side, added and multiplied lane by lane: SSE2 registers where the target
// has them, else two scalars with the same operations (the same bits either way: every operation
// is one IEEE double addition or multiplication, none fused).
#if defined(__SSE2__)
struct Lanes {
  __m128d v;
};
inline Lanes zero_lanes() { return {_mm_setzero_pd()}; }
inline Lanes load_lanes(const double* p) { return {_mm_loadu_pd(p)}; }
// acc + w * x in each lane.
inline Lanes add_product(Lanes acc, Lanes w, Lanes x) {
  return {_mm_add_pd(acc.v, _mm_mul_pd(w.v, x.v))};
}
inline void store_lanes(Lanes a, double* out) { _mm_storeu_pd(out, a.v); }
#else
struct Lanes {
  double lo, hi;
};
inline Lanes zero_lanes() { return {0.0, 0.0}; }
inline Lanes load_lanes(const double* p) { return {p[0], p[1]}; }
inline Lanes add_product(Lanes acc, Lanes w, Lanes x) {
  return {acc.lo + w.lo * x.lo, acc.hi + w.hi * x.hi};
}
inline void store_lanes(Lanes a, double* out) {
  out[0] = a.lo;
  out[1] = a.hi;
}
#endif

// Pairs j0 .. j1 - 1 of the observation's terms into a table's two sums, w the table's entries of
// pair j0.
inline void add_pairs(const double* w, const double* uz, int j0, int j1, Lanes& A, Lanes& B) {
  for (int j = j0; j < j1; ++j, w += 4) {
    A = add_product(A, load_lanes(w), load_lanes(uz + 4 * j));
    B = add_product(B, load_lanes(w + 2), load_lanes(uz + 4 * j + 2));
  }
}

}  // namespace

// With h_q = Hyp_q / q = P(Q = q) / k: rank r is a training neighbour with probability
// k pi_r = k ([r >= k] h_r + sum_{q > r, q >= k} h_q (k - 1) / (q - 1)), and ranks s < r are both
// with probability k w_r = k ([r >= k] h_r (k - 1) / (r - 1)
// + sum_{q > r, q >= k} h_q (k - 1)(k - 2) / ((q - 1)(q - 2))): given Q = q, rank q is one and
// the other k - 1 are a uniform subset of ranks 1 .. q - 1. The expected square of the mean of
// the k centred responses is then (1/k) sum_r pi_r u_r + (2/k) sum_r w_r z_r. Below rank k both
// weights are the same for every rank (the tails from q = k), so those ranks enter through the
// sums of u and z before the table's first rank. The tails over q run from L down, in extended
// precision.
Centred_regression::Centred_regression(const HyperGeometrique& hg, int n, int k, int p)
    : L_(k + p - 1), start_(2 * ((k - 1) / 2)) {
  const int L = L_;
  ab_.assign(static_cast<size_t>(centred_terms_size(L) - 2 * start_), 0.0);
  const long double k1 = k - 1;
  const long double k12 = static_cast<long double>(k - 1) * (k - 2);
  long double single = 0.0L, pair = 0.0L;  // the tails over q > r of the two sums
  for (int r = L; r >= 1; --r) {
    long double pi = single, w = pair;
    if (r >= k) {
      const long double h = hg.calcule(r, n - 1 - r, p - 1, r - k) / r;
      pi += h;
      if (k >= 2) {
        const long double one = h * k1 / (r - 1);
        w += one;
        single += one;
      }
      if (k >= 3) pair += h * k12 / (static_cast<long double>(r - 1) * (r - 2));
    }
    const double a = static_cast<double>(pi / k), b = static_cast<double>(2.0L * w / k);
    if (r - 1 >= start_) {
      const size_t at = static_cast<size_t>(4 * ((r - 1 - start_) / 2) + (r - 1) % 2);
      ab_[at] = a;
      ab_[at + 2] = b;
    } else {
      head_a_ = a;
      head_b_ = b;
    }
  }
}

// The rest of a table's pairs from pair j0 into its sums, an odd length's last rank into the even
// lanes, then ((A_even + A_odd) + (B_even + B_odd)) + (a U + b Z), U and Z the sums of the ranks
// before the table's first.
double Centred_regression::finish(const double* uz, const double* heads, int j0,
                                  double partial[4]) const {
  Lanes A = load_lanes(partial), B = load_lanes(partial + 2);
  add_pairs(ab_.data() + 4 * (j0 - start_ / 2), uz, j0, L_ / 2, A, B);
  double a[2], b[2];
  store_lanes(A, a);
  store_lanes(B, b);
  if (L_ % 2 != 0) {
    const int at = 4 * (L_ / 2);
    const double* w = ab_.data() + (at - 2 * start_);
    a[0] = a[0] + w[0] * uz[at];
    b[0] = b[0] + w[2] * uz[at + 2];
  }
  const double head = head_a_ * heads[start_] + head_b_ * heads[start_ + 1];
  return ((a[0] + a[1]) + (b[0] + b[1])) + head;
}

double Centred_regression::value(const double* uz, const double* heads) const {
  double partial[4] = {0.0, 0.0, 0.0, 0.0};
  return finish(uz, heads, start_ / 2, partial);
}

void Centred_regression::values_of_four(const double* const uz[4], const double* const heads[4],
                                        double out[4]) const {
  Lanes A[4] = {zero_lanes(), zero_lanes(), zero_lanes(), zero_lanes()};
  Lanes B[4] = {zero_lanes(), zero_lanes(), zero_lanes(), zero_lanes()};
  const double* w = ab_.data();
  for (int j = start_ / 2; j < L_ / 2; ++j, w += 4) {
    const Lanes a = load_lanes(w), b = load_lanes(w + 2);
    A[0] = add_product(A[0], a, load_lanes(uz[0] + 4 * j));
    B[0] = add_product(B[0], b, load_lanes(uz[0] + 4 * j + 2));
    A[1] = add_product(A[1], a, load_lanes(uz[1] + 4 * j));
    B[1] = add_product(B[1], b, load_lanes(uz[1] + 4 * j + 2));
    A[2] = add_product(A[2], a, load_lanes(uz[2] + 4 * j));
    B[2] = add_product(B[2], b, load_lanes(uz[2] + 4 * j + 2));
    A[3] = add_product(A[3], a, load_lanes(uz[3] + 4 * j));
    B[3] = add_product(B[3], b, load_lanes(uz[3] + 4 * j + 2));
  }
  for (int i = 0; i < 4; ++i) {
    double partial[4];
    store_lanes(A[i], partial);
    store_lanes(B[i], partial + 2);
    out[i] = finish(uz[i], heads[i], L_ / 2, partial);
  }
}

void centred_terms(const double* y, int m, double Y, double* uz, double* heads) {
  long double before = 0.0L;       // sum of y_s - Y over the ranks s before r
  long double U = 0.0L, Z = 0.0L;  // sums of u_s and z_s over the same ranks
  for (int r = 0; r < m; ++r) {
    if (r % 2 == 0) {
      heads[r] = static_cast<double>(U);
      heads[r + 1] = static_cast<double>(Z);
    }
    const double c = y[r] - Y;
    double* at = uz + 4 * (r / 2) + r % 2;
    at[0] = c * c;
    at[2] = static_cast<double>(c * before);
    before += c;
    U += at[0];
    Z += at[2];
  }
  if (m % 2 != 0) {
    uz[4 * (m / 2) + 1] = 0.0;
    uz[4 * (m / 2) + 3] = 0.0;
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
