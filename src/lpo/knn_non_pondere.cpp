/*
 * Computes the leave-p-out error of each observation under an unweighted majority vote, and the
 * mean of these errors as the risk. An observation's neighbour list is reduced to running counts
 * of opposite labels, each position from k to k + p - 1 gets a conditional error from the
 * hypergeometric tables, and the errors are averaged with the rank probabilities. The class stores
 * every list and the streamed function handles one at a time, but both go through binary_value and
 * add the values in observation order, so their results agree. Tables, weights and scratch arrays
 * must be ready before the first observation.
 */
#include "lpo/knn_non_pondere.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "frame/progress.h"

namespace mirtolan {

double conditional_error(const HyperGeometrique& hg, int k, int i, int opposite, bool same) {
  // A counts the opposite class among the first i - 1 neighbours, B the own class, and x is the
  // largest number of opposite voters drawn with which the observation still keeps (odd k) or
  // ties (even k) the vote.
  const int h = k / 2;
  // A + B is i - 1 in both cases, because the i-th neighbour is taken out of whichever class it
  // belongs to. With k = 3, i = 5, opposite = 2 and same true, A = 2, B = 2 and x = 1: an error
  // needs both drawn voters opposite, 1 - 5/6 = 1/6. With same false, A = 1, B = 3 and x = 0,
  // which gives 1 - 3/6 = 1/2.
  const int A = same ? opposite : opposite - 1;
  const int B = same ? i - 1 - opposite : i - opposite;
  const int x = same ? h : h - 1;
  const long double wrong = 1.0L - hg.repartition(A, B, k - 1, x);
  if (k % 2 == 1) return static_cast<double>(wrong);
  // For even k, x is exactly the tying draw: k = 4 with same true has x = 2, two opposite votes
  // against one drawn own vote plus the i-th neighbour's.
  return static_cast<double>(wrong + 0.5L * hg.calcule(A, B, k - 1, x));
}

kNN_non_pondere::kNN_non_pondere(point* points_, int n_, int d_, int k_, int p_, double* errors_out)
    : points(points_), k(k_), d(d_), p(p_), n(n_) {
  hypergeometric_.reset(new HyperGeometrique(n));
  hypergeometric = hypergeometric_.get();
  errors_.reset(new double[static_cast<std::size_t>(n)]);
  errors = errors_.get();
  // At most p - 1 other observations share the test set, so the k-th training neighbour lies at
  // rank k + p - 1 or nearer, and longer lists are not needed.
  lists_.reset(new Exact_search(points, n, d, k + p - 1));
  lists = lists_.get();
  // This reads the tables, the lists and errors through the raw pointers set above, so it has to
  // come after them.
  calcule_erreur();
  for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) errors_out[j] = errors[j];
}

void kNN_non_pondere::calcule_erreur() {
  std::vector<double> P(static_cast<std::size_t>(p));
  rank_probabilities(*hypergeometric, n, k, p, P.data());
  // Memo of conditional errors, p positions x (k + p) counts x 2; skipped when that is large.
  const std::size_t cells = Error_memo::size(p, static_cast<std::size_t>(k + p));
  // The limit is 4,194,304 cells. k = 100 and p = 1000 need 1000 * 1100 * 2 = 2,200,000 and are
  // memoised; p = 1500 needs 4,800,000, so the vectors stay empty and erreur_total passes null
  // storage.
  if (cells <= (std::size_t{1} << 22)) {
    memo_.assign(cells, 0.0);
    known_.assign(cells, 0);
  }
  const std::size_t len = static_cast<std::size_t>(k + p);
  opposite_.assign(len, 0);
  same_.assign(len, 0);
  err_.assign(len, 0.0);
  risk = 0.0;
  progress_total(n);
  for (int row = 0; row < n; ++row) {
    poll(1);
    const double e = erreur_total(row, P.data());
    errors[row] = e;
    // Floating-point sums depend on their order; knn_non_pondere_streamed repeats this one to get
    // the same bits.
    risk = e + risk;
  }
  risk = (1.0 / n) * risk;
}

double binary_value(const HyperGeometrique& hg, Error_memo& memo, int k, int p, bool y1,
                    point* const* nb, const double* P, int* opposite, unsigned char* same,
                    double* err) {
  const int last = k + p - 1;
  label_counts(
      y1, last, [nb](int i) { return label_bits(nb[i - 1]->response); }, opposite, same);
  // Counts start at position 1, but errors only at k. For k = 3 and p = 2, err[3] and err[4] meet
  // P[0] and P[1].
  errors_by_position(hg, memo, k, last, opposite, same, err);
  return rank_weighted_sum(err + k, P, p);
}

double kNN_non_pondere::erreur_total(int row, const double* probabilities) const {
  // The wrapper is rebuilt for each row, but the values persist in memo_ and known_. Those and the
  // scratch rows are shared by the whole object, so calls on one object must not overlap.
  Error_memo memo(k, static_cast<std::size_t>(k + p), memo_.empty() ? nullptr : memo_.data(),
                  known_.empty() ? nullptr : known_.data());
  return binary_value(*hypergeometric, memo, k, p, points[row].response != 0.0,
                      lists->neighbor_lists[row].neighbors, probabilities, opposite_.data(),
                      same_.data(), err_.data());
}

void knn_non_pondere_streamed(point* points, int n, int d, int k, int p, double* risk_out,
                              double* errors_out) {
  const HyperGeometrique hg(n);
  const std::size_t nn = static_cast<std::size_t>(n);
  std::unique_ptr<double[]> errors(new double[nn]);
  std::vector<double> P(static_cast<std::size_t>(p));
  rank_probabilities(hg, n, k, p, P.data());
  // The estimator's memo, under the same size rule.
  std::vector<double> memo_values;
  std::vector<unsigned char> known;
  const std::size_t cells = Error_memo::size(p, static_cast<std::size_t>(k + p));
  if (cells <= (std::size_t{1} << 22)) {
    memo_values.assign(cells, 0.0);
    known.assign(cells, 0);
  }
  Error_memo memo(k, static_cast<std::size_t>(k + p),
                  memo_values.empty() ? nullptr : memo_values.data(),
                  known.empty() ? nullptr : known.data());
  const std::size_t len = static_cast<std::size_t>(k + p);
  std::vector<int> opposite(len, 0);
  std::vector<unsigned char> same(len, 0);
  std::vector<double> err(len, 0.0);
  progress_total(n);
  for_each_literal(points, n, d, k + p - 1, 1, [&](int, const Point_Neighbors& rec) {
    // The row comes from the record's own pointer, so each value lands in its slot whatever order
    // the records arrive in.
    const std::size_t row = static_cast<std::size_t>(rec.query - points);
    errors[row] = binary_value(hg, memo, k, p, rec.query->response != 0.0, rec.neighbors, P.data(),
                               opposite.data(), same.data(), err.data());
    poll(1);
  });
  double risk = 0.0;
  // Summing waits until all values are stored, which keeps the observation order of
  // calcule_erreur.
  for (std::size_t row = 0; row < nn; ++row) risk = errors[row] + risk;
  risk = (1.0 / n) * risk;
  std::copy(errors.get(), errors.get() + nn, errors_out);
  *risk_out = risk;
}

double kNN_non_pondere::error_at(int row, int i, int c0, int c1) const {
  const bool y1 = points[row].response != 0.0;
  const bool z1 = lists->neighbor_lists[row].neighbors[i - 1]->response != 0.0;
  // The opposite class is label 0 for an observation of class 1, hence c0, and c1 otherwise. i
  // must lie in k .. k + p - 1: k - 1 voters are drawn from i - 1, and the list ends there.
  return conditional_error(*hypergeometric, k, i, y1 ? c0 : c1, y1 == z1);
}

// Parity is settled inside conditional_error from k itself, so this and _k_paire give the same
// result.
void kNN_non_pondere::_k_impaire(int row, int i, int c0, int c1, double& err) const {
  err = error_at(row, i, c0, c1);
}

void kNN_non_pondere::_k_paire(int row, int i, int c0, int c1, double& err) const {
  err = error_at(row, i, c0, c1);
}

}  // namespace mirtolan
