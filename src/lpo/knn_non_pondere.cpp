#include "lpo/knn_non_pondere.h"

#include <cstddef>
#include <vector>

namespace mirtolan {

kNN_non_pondere::kNN_non_pondere(point* points_, int n_, int d_, int k_, int p_, double* errors_out)
    : points(points_), k(k_), d(d_), p(p_), n(n_) {
  hypergeometric_.reset(new HyperGeometrique(n));
  hypergeometric = hypergeometric_.get();
  errors_.reset(new double[static_cast<std::size_t>(n)]);
  errors = errors_.get();
  lists_.reset(new Exact_search(points, n, d, k + p - 1));
  lists = lists_.get();
  calcule_erreur();
  for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) errors_out[j] = errors[j];
}

void kNN_non_pondere::calcule_erreur() {
  // P[i - k]: probability that neighbour i is the k-th nearest training observation, i.e. that
  // exactly i - k of the first i - 1 neighbours are in the test set and the i-th is not. The
  // factor k/i is formed in double (reciprocal first), the product in extended precision.
  std::vector<double> P(static_cast<std::size_t>(p));
  for (int i = k; i <= k + p - 1; ++i) {
    const double f = k * (1.0 / i);
    P[static_cast<std::size_t>(i - k)] =
        static_cast<double>(hypergeometric->calcule(i, n - i - 1, p - 1, i - k) * f);
  }
  // Memo of conditional errors, p positions x (k + p) counts x 2; skipped when that is large.
  const std::size_t cells = static_cast<std::size_t>(p) * static_cast<std::size_t>(k + p) * 2u;
  if (cells <= (std::size_t{1} << 22)) {
    memo_.assign(cells, 0.0);
    known_.assign(cells, 0);
  }
  risk = 0.0;
  for (int row = 0; row < n; ++row) {
    const double e = erreur_total(row, P.data());
    errors[row] = e;
    risk = e + risk;
  }
  risk = (1.0 / n) * risk;
}

double kNN_non_pondere::erreur_total(int row, const double* probabilities) const {
  point* const* nb = lists->neighbor_lists[row].neighbors;
  int c0 = 0;
  int c1 = 0;
  for (int j = 0; j < k - 1; ++j) (nb[j]->response == 1.0 ? c1 : c0) += 1;
  double s = 0.0;
  for (int i = k; i <= k + p - 1; ++i) {
    (nb[i - 1]->response == 1.0 ? c1 : c0) += 1;
    double err = 0.0;
    // The conditional error depends only on i, the number of opposite-class labels among the
    // first i neighbours and whether the i-th shares the observation's class: computed once per
    // such triple in a call and reused (the same value, bit for bit).
    const bool y1 = points[row].response != 0.0;
    const bool z1 = nb[i - 1]->response != 0.0;
    const std::size_t key =
        memo_.empty() ? 0
                      : (static_cast<std::size_t>(i - k) * static_cast<std::size_t>(k + p) +
                         static_cast<std::size_t>(y1 ? c0 : c1)) *
                                2u +
                            (y1 == z1 ? 1u : 0u);
    if (!memo_.empty() && known_[key] != 0) {
      err = memo_[key];
    } else {
      if (k % 2 == 1) {
        _k_impaire(row, i, c0, c1, err);
      } else {
        _k_paire(row, i, c0, c1, err);
      }
      if (!memo_.empty()) {
        memo_[key] = err;
        known_[key] = 1;
      }
    }
    s = s + probabilities[i - k] * err;
  }
  return s;
}

kNN_non_pondere::Draw kNN_non_pondere::draw(int row, int i, int c0, int c1) const {
  // The i-th neighbour votes; the other k - 1 voters are drawn from the first i - 1 neighbours.
  // A counts the opposite class among those i - 1, B the own class. Class tests: 0.0 is class 0.
  const bool y1 = points[row].response != 0.0;
  const bool z1 = lists->neighbor_lists[row].neighbors[i - 1]->response != 0.0;
  const int h = k / 2;
  const int opposite = y1 ? c0 : c1;
  if (y1 == z1) return Draw{opposite, i - 1 - opposite, h};
  return Draw{opposite - 1, i - opposite, h - 1};
}

void kNN_non_pondere::_k_impaire(int row, int i, int c0, int c1, double& err) const {
  // y keeps the vote when at most t.x opposite voters are drawn; an odd vote never ties.
  const Draw t = draw(row, i, c0, c1);
  err = static_cast<double>(1.0L - hypergeometric->repartition(t.A, t.B, k - 1, t.x));
}

void kNN_non_pondere::_k_paire(int row, int i, int c0, int c1, double& err) const {
  // Even k: more than t.x opposite voters lose the vote and exactly t.x split it k/2 to k/2, which
  // counts as half an error. Both terms are summed in extended precision and rounded once.
  const Draw t = draw(row, i, c0, c1);
  const long double wrong = 1.0L - hypergeometric->repartition(t.A, t.B, k - 1, t.x);
  const long double tied = hypergeometric->calcule(t.A, t.B, k - 1, t.x);
  err = static_cast<double>(wrong + 0.5L * tied);
}

}  // namespace mirtolan
