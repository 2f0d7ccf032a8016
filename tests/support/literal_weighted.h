// The weighted leave-p-out estimators as they stood before their acceleration, kept as the oracle
// of the accelerated ones: the literal k-d tree search, the literal subset counts
// (kNN_pondere_Weights, which sort and negate the row in place at every step), and the pair sums
// of the weighted regression formed term by term. Header-only; used by the tests alone.
#ifndef MIRTOLAN_TESTS_SUPPORT_LITERAL_WEIGHTED_H
#define MIRTOLAN_TESTS_SUPPORT_LITERAL_WEIGHTED_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame/points.h"
#include "literal_tree.h"
#include "neighbours/distance.h"
#include "neighbours/kd_tree.h"
#include "tables/hypergeometrique.h"
#include "tables/knn_pondere_weights.h"

namespace mirtolan {
namespace literal {

class kNN_pondere {
 public:
  kNN_pondere() = default;
  // weight_rows[i][j] is the weight of observation j's vote when i is classified; only read.
  kNN_pondere(point* points, int n, int d, int k, int p, double** weight_rows, double* errors_out);
  // Weights 1 / Puissance(distance, e), e = power truncated toward zero (it must fit an int). A
  // neighbour at distance 0 weighs +inf for e > 0 and 0 for e < 0 (the limit of distance^|e|).
  kNN_pondere(point* points, int n, int d, int k, int p, double power, double* errors_out);
  kNN_pondere(const kNN_pondere&) = delete;
  kNN_pondere& operator=(const kNN_pondere&) = delete;

  void calcule_erreur();
  double erreur_total(int row, double* rank_prob);

  point* points = nullptr;
  KD_tree* tree = nullptr;
  HyperGeometrique* hypergeometric = nullptr;
  int k = 0;
  int d = 0;
  int p = 0;
  int n = 0;
  double** weights = nullptr;  // n rows of k + p - 1 doubles: row i holds the signed weights of
                               // i's neighbours in rank order (the counts reorder them in place)
  double risk = 0.0;
  double* errors = nullptr;

 private:
  void start(point* pts, int n_, int d_, int k_, int p_);
  void finish(double* errors_out);
  static double signed_weight(const point& neighbour, double w);
  // Probability that class 1 wins when the rank-(m+1) neighbour votes with the multiset of
  // positions 0 .. m-1 of the row, some weight among positions 0 .. m being infinite.
  long double infinite_vote(const double* row, int m, int pos_inf, int neg_inf);

  std::unique_ptr<double[]> errors_;
  std::unique_ptr<HyperGeometrique> hypergeometric_;
  std::unique_ptr<double[]> weight_block_;
  std::unique_ptr<double*[]> weight_rows_;
  std::unique_ptr<KD_tree> tree_;
  std::unique_ptr<double[]> finite_;  // work row of the infinite-weight votes, L doubles
};

// C(a, j) with C(a, 0) = 1 for every a >= 0 (Binom itself gives 0 for C(0, 0)).
inline std::uint64_t choose(const kNN_pondere_Weights& table, int a, int j) {
  return j == 0 ? 1 : table.Binom(a, j);
}

// Sets up everything but the weights: the tables, the tree and every neighbour list, and room for
// n rows of L = k + p - 1 signed weights. Only the rank-ordered leading L entries of a row are ever
// read, so the rows hold exactly those: entry r - 1 of row i is the signed weight of i's rank-r
// neighbour. Gathering them directly gives the same doubles as copying whole rows, negating the
// class-0 columns and then reordering, in O(n L) memory instead of O(n^2).
inline void kNN_pondere::start(point* pts, int n_, int d_, int k_, int p_) {
  points = pts;
  n = n_;
  d = d_;
  k = k_;
  p = p_;
  risk = 0.0;
  errors_.reset(new double[static_cast<std::size_t>(n)]);
  errors = errors_.get();
  hypergeometric_.reset(new HyperGeometrique(n));
  hypergeometric = hypergeometric_.get();
  const int L = k + p - 1;
  tree_.reset(new KD_tree(d, n, 0, points));
  tree = tree_.get();
  tree->search_neighbors_KD(points, L);
  const std::size_t nn = static_cast<std::size_t>(n);
  const std::size_t ll = static_cast<std::size_t>(L);
  weight_block_.reset(new double[nn * ll]);
  weight_rows_.reset(new double*[nn]);
  for (std::size_t i = 0; i < nn; ++i) weight_rows_[i] = weight_block_.get() + i * ll;
  weights = weight_rows_.get();
  finite_.reset(new double[ll]);
}

// Class-0 neighbours vote negatively.
inline double kNN_pondere::signed_weight(const point& neighbour, double w) {
  return neighbour.response == 0.0 ? -w : w;
}

inline kNN_pondere::kNN_pondere(point* pts, int n_, int d_, int k_, int p_, double** weight_rows,
                                double* errors_out) {
  start(pts, n_, d_, k_, p_);
  const std::size_t ll = static_cast<std::size_t>(k + p - 1);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const Point_Neighbors& rec = tree->neighbor_lists[i];
    for (std::size_t r = 0; r < ll; ++r) {
      const point& nb = *rec.neighbors[r];
      weights[i][r] = signed_weight(nb, weight_rows[i][nb.index]);
    }
  }
  finish(errors_out);
}

inline kNN_pondere::kNN_pondere(point* pts, int n_, int d_, int k_, int p_, double power,
                                double* errors_out) {
  start(pts, n_, d_, k_, p_);
  const int e = static_cast<int>(power);  // truncation toward zero; the caller checked the range
  const std::size_t ll = static_cast<std::size_t>(k + p - 1);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const Point_Neighbors& rec = tree->neighbor_lists[i];
    for (std::size_t r = 0; r < ll; ++r) {
      // The search measured Distance(point i, neighbour) with the library's one distance
      // function, so its distance is the very double the weight is defined from.
      const double dist = rec.distances[r];
      // For e < 0 the weight is dist^|e|, whose value at distance 0 is 0; 1 / Puissance(0, e)
      // would give +inf instead. For e > 0 a distance of 0 gives +inf, as intended.
      const double w = (e < 0 && dist == 0.0) ? 0.0 : 1.0 / Puissance(dist, e);
      weights[i][r] = signed_weight(*rec.neighbors[r], w);
    }
  }
  finish(errors_out);
}

inline void kNN_pondere::finish(double* errors_out) {
  calcule_erreur();
  std::copy(errors, errors + static_cast<std::size_t>(n), errors_out);
}

inline void kNN_pondere::calcule_erreur() {
  risk = 0.0;
  // P(the k-th nearest training observation has rank q), q = k .. k + p - 1: the hypergeometric
  // term times k/q, with k * (1/q) formed in double and the product in extended precision.
  std::unique_ptr<double[]> rank_prob(new double[static_cast<std::size_t>(p)]);
  for (int j = 0; j < p; ++j) {
    const int q = k + j;
    const double kq = static_cast<double>(k) * (1.0 / static_cast<double>(q));
    rank_prob[j] = static_cast<double>(hypergeometric->calcule(q, n - q - 1, p - 1, q - k) * kq);
  }
  for (int i = 0; i < n; ++i) {
    const double e = erreur_total(i, rank_prob.get());
    errors[i] = e;
    risk = e + risk;
  }
  risk = (1.0 / static_cast<double>(n)) * risk;
}

inline double kNN_pondere::erreur_total(int row, double* rank_prob) {
  const double* v = weights[row];
  const double y = points[row].response;
  // Infinite weights among positions 0 .. m-1. The counts reorder those positions but keep their
  // multiset, so the tallies stay right as m advances.
  int pos_inf = 0;
  int neg_inf = 0;
  auto tally = [&](double w) {
    if (std::isinf(w)) ++(w > 0 ? pos_inf : neg_inf);
  };
  for (int m = 0; m < k - 1; ++m) tally(v[m]);
  double sum = 0.0;
  for (int m = k - 1; m <= k + p - 2; ++m) {
    const double vm = v[m];
    long double f;
    if (k == 1) {
      // The single voter decides by the sign of its weight; a zero weight is a tie.
      f = vm > 0 ? 1.0L : (vm < 0 ? 0.0L : 0.5L);
    } else if (pos_inf + neg_inf > 0 || std::isinf(vm)) {
      f = infinite_vote(v, m, pos_inf, neg_inf);
    } else {
      // (k-1)-subsets of positions 0 .. m-1 joined with the rank-(m+1) voter: class 1 wins when
      // their sum exceeds -v_m, ties when it equals -v_m exactly.
      kNN_pondere_Weights counts(m, k - 1, weights, 0 - vm);
      const std::uint64_t G = counts.NumComb_GeneralWeightsGreaterThan(row);
      const std::uint64_t E = counts.NumComb_GeneralWeightsEqual(row);
      const std::uint64_t B = counts.Binom(m, k - 1);
      f = (static_cast<long double>(G) + 0.5 * static_cast<long double>(E)) /
          static_cast<long double>(B);
    }
    const long double err = f * (1.0 - y) + (1.0L - f) * y;
    sum = sum + static_cast<double>(err) * rank_prob[m - k + 1];
    tally(vm);
  }
  return sum;
}

// An infinite weight outranks every finite one and infinite weights are equal among themselves:
// a vote with a nonzero signed count of infinitely weighted voters goes to the sign of that count;
// otherwise its finite weights decide as usual. The subsets are grouped by how many +inf (alpha)
// and -inf (beta) voters they hold; within a group with signed count zero, the finite voters are
// counted with the ordinary subset counts on the finite weights alone.
inline long double kNN_pondere::infinite_vote(const double* row, int m, int pos_inf, int neg_inf) {
  const double vm = row[m];
  const int c0 = std::isinf(vm) ? (vm > 0 ? 1 : -1) : 0;
  const double t = c0 == 0 ? 0 - vm : 0.0;
  int f = 0;
  for (int i = 0; i < m; ++i) {
    if (!std::isinf(row[i])) finite_[f++] = row[i];
  }
  double* finite_rows[1] = {finite_.get()};
  const kNN_pondere_Weights table(0, 0, finite_rows, 0.0);
  const int voters = k - 1;
  std::uint64_t G = 0;
  std::uint64_t E = 0;
  for (int alpha = 0; alpha <= std::min(pos_inf, voters); ++alpha) {
    for (int beta = 0; beta <= std::min(neg_inf, voters - alpha); ++beta) {
      const int j = voters - alpha - beta;
      if (j > f) continue;
      const std::uint64_t mult = choose(table, pos_inf, alpha) * choose(table, neg_inf, beta);
      const int signed_count = c0 + alpha - beta;
      if (signed_count > 0) {
        G += mult * choose(table, f, j);
      } else if (signed_count == 0) {
        kNN_pondere_Weights counts(f, j, finite_rows, t);
        const std::uint64_t g = counts.NumComb_GeneralWeightsGreaterThan(0);
        const std::uint64_t e = counts.NumComb_GeneralWeightsEqual(0);
        G += mult * g;
        E += mult * e;
      }
    }
  }
  const std::uint64_t B = table.Binom(m, voters);
  return (static_cast<long double>(G) + 0.5 * static_cast<long double>(E)) /
         static_cast<long double>(B);
}

class kNN_regression_pondere {
 public:
  kNN_regression_pondere() = default;
  // weights: n rows of n doubles, indexed by the neighbour's number; borrowed and only read.
  kNN_regression_pondere(point* points, double** weights, int n, int d, int k, int p,
                         double* errors_out);
  kNN_regression_pondere(const kNN_regression_pondere&) = delete;
  kNN_regression_pondere& operator=(const kNN_regression_pondere&) = delete;

  void calcul_Risque();

  KD_tree* tree = nullptr;
  HyperGeometrique* hypergeometric = nullptr;
  int k = 0;
  int p = 0;
  double** weights = nullptr;
  double risk = 0.0;
  double* errors = nullptr;

 private:
  std::unique_ptr<KD_tree> tree_;
  std::unique_ptr<double[]> errors_;
  std::unique_ptr<HyperGeometrique> hypergeometric_;
};

inline kNN_regression_pondere::kNN_regression_pondere(point* points, double** weights_, int n,
                                                      int d, int k_, int p_, double* errors_out)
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

inline void kNN_regression_pondere::calcul_Risque() {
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

}  // namespace literal
}  // namespace mirtolan

#endif
