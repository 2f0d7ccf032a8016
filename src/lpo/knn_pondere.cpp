#include "lpo/knn_pondere.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/progress.h"
#include "neighbours/distance.h"
#include "tables/knn_pondere_weights.h"

namespace mirtolan {

namespace {

const kNN_pondere_Weights& binom_table() {
  static const kNN_pondere_Weights table(0, 0, nullptr, 0.0);
  return table;
}

// C(a, j) with C(a, 0) = 1 for every a >= 0 (Binom itself gives 0 for C(0, 0)).
std::uint64_t choose(const kNN_pondere_Weights& table, int a, int j) {
  return j == 0 ? 1 : table.Binom(a, j);
}

}  // namespace

Weighted_vote::Weighted_vote(int max_len, int max_k)
    : counts_(max_len, max_k),
      finite_(new double[static_cast<std::size_t>(max_len > 0 ? max_len : 1)]) {}

namespace {

// Class-0 neighbours vote negatively.
double signed_weight(const point& neighbour, double w) {
  return neighbour.response == 0.0 ? -w : w;
}

}  // namespace

void signed_matrix_weights(const Point_Neighbors& rec, const double* weight_row, int L,
                           double* out) {
  for (std::size_t r = 0; r < static_cast<std::size_t>(L); ++r) {
    const point& nb = *rec.neighbors[r];
    out[r] = signed_weight(nb, weight_row[nb.index]);
  }
}

void signed_power_weights(const Point_Neighbors& rec, int e, int L, double* out) {
  for (std::size_t r = 0; r < static_cast<std::size_t>(L); ++r) {
    // The search measured Distance(point i, neighbour) with the library's one distance
    // function, so its distance is the very double the weight is defined from.
    const double dist = rec.distances[r];
    // For e < 0 the weight is dist^|e|, whose value at distance 0 is 0; 1 / Puissance(0, e)
    // would give +inf instead. For e > 0 a distance of 0 gives +inf, as intended.
    const double w = (e < 0 && dist == 0.0) ? 0.0 : 1.0 / Puissance(dist, e);
    out[r] = signed_weight(*rec.neighbors[r], w);
  }
}

void Weighted_vote::errors_by_rank(double* v, double y, int k, int last, double* err) {
  // Infinite weights among positions 0 .. m-1. The counts reorder those positions but keep their
  // multiset, so the tallies stay right as m advances.
  int pos_inf = 0;
  int neg_inf = 0;
  auto tally = [&](double w) {
    if (std::isinf(w)) ++(w > 0 ? pos_inf : neg_inf);
  };
  for (int m = 0; m < k - 1; ++m) tally(v[m]);
  for (int m = k - 1; m <= last; ++m) {
    const double vm = v[m];
    long double f;
    if (k == 1) {
      // The single voter decides by the sign of its weight; a zero weight is a tie.
      f = vm > 0 ? 1.0L : (vm < 0 ? 0.0L : 0.5L);
    } else if (pos_inf + neg_inf > 0 || std::isinf(vm)) {
      f = infinite_vote(v, m, k, pos_inf, neg_inf);
    } else {
      // (k-1)-subsets of positions 0 .. m-1 joined with the rank-(m+1) voter: class 1 wins when
      // their sum exceeds -v_m, ties when it equals -v_m exactly.
      // The counts of kNN_pondere_Weights(m, k - 1, weights, 0 - vm) on this row (greater, then
      // equal), which also leave the row in the order those counts leave it.
      std::uint64_t G = 0;
      std::uint64_t E = 0;
      counts_.greater_and_equal(v, m, k - 1, 0 - vm, G, E);
      const std::uint64_t B = binom_table().Binom(m, k - 1);
      f = (static_cast<long double>(G) + 0.5 * static_cast<long double>(E)) /
          static_cast<long double>(B);
    }
    const long double e = f * (1.0 - y) + (1.0L - f) * y;
    err[m - k + 1] = static_cast<double>(e);
    tally(vm);
  }
}

// An infinite weight outranks every finite one and infinite weights are equal among themselves:
// a vote with a nonzero signed count of infinitely weighted voters goes to the sign of that count;
// otherwise its finite weights decide as usual. The subsets are grouped by how many +inf (alpha)
// and -inf (beta) voters they hold; within a group with signed count zero, the finite voters are
// counted with the ordinary subset counts on the finite weights alone.
long double Weighted_vote::infinite_vote(const double* row, int m, int k, int pos_inf,
                                         int neg_inf) {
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

kNN_pondere::kNN_pondere(point* points, int n, int d, int k, int p, const double* w,
                         double* errors_out) {
  run(points, n, d, k, p, w, 0, errors_out);
}

kNN_pondere::kNN_pondere(point* points, int n, int d, int k, int p, double power,
                         double* errors_out) {
  // Truncation toward zero; the caller checked the range.
  run(points, n, d, k, p, nullptr, static_cast<int>(power), errors_out);
}

// Only the rank-ordered leading L = k + p - 1 signed weights of an observation are ever read:
// entry r - 1 of the row is the signed weight of its rank-r neighbour, gathered straight from the
// list (the same doubles as copying the matrix row, negating the class-0 columns and reordering).
void kNN_pondere::run(point* points, int n, int d, int k, int p, const double* w, int e,
                      double* errors_out) {
  const std::size_t nn = static_cast<std::size_t>(n);
  const int L = k + p - 1;
  std::unique_ptr<double[]> errors(new double[nn]);
  const HyperGeometrique hg(n);
  std::unique_ptr<double[]> row(new double[static_cast<std::size_t>(L)]);
  Weighted_vote vote(L, k);
  std::unique_ptr<double[]> rank_err(new double[static_cast<std::size_t>(p)]);
  std::unique_ptr<double[]> rank_prob(new double[static_cast<std::size_t>(p)]);
  rank_probabilities(hg, n, k, p, rank_prob.get());
  progress_total(n);
  for_each_literal(points, n, d, L, 1, [&](int, const Point_Neighbors& rec) {
    const std::size_t i = static_cast<std::size_t>(rec.query - points);
    if (w != nullptr) {
      signed_matrix_weights(rec, w + i * nn, L, row.get());
    } else {
      signed_power_weights(rec, e, L, row.get());
    }
    vote.errors_by_rank(row.get(), rec.query->response, k, k + p - 2, rank_err.get());
    errors[i] = rank_weighted_sum(rank_err.get(), rank_prob.get(), p);
    poll(1);
  });
  double total = 0.0;
  for (std::size_t i = 0; i < nn; ++i) total = errors[i] + total;
  std::copy(errors.get(), errors.get() + nn, errors_out);
  risk = (1.0 / static_cast<double>(n)) * total;
}

}  // namespace mirtolan
