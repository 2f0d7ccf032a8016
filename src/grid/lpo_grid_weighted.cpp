// mirtolan_lpo_grid_weighted: the weighted rules over a grid of k and p, from one neighbour search.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "frame/progress.h"
#include "grid/grid_driver.h"
#include "grid/lpo_grid.h"
#include "lpo/knn_pondere.h"
#include "lpo/knn_regression_pondere.h"
#include "lpo/subset_sum_counts.h"
#include "neighbours/exact_search.h"
#include "tables/hypergeometrique.h"

namespace mirtolan {

using std::size_t;

void lpo_grid_weighted(Weighted_grid_rule rule, point* pts, const double* w, int exponent, int n,
                       int d, const int* ks, int nk, const int* ps, int np, int begin, int end,
                       int threads, double* risks, double* errors) {
  const Grid_shape g(n, ks, nk, ps, np, begin, end, threads);
  // The grid holds every pair, so the longest list is the one of the largest k and largest p.
  int k_max = 1, p_max = 1;
  for (int a = 0; a < nk; ++a) k_max = std::max(k_max, ks[a]);
  for (int b = 0; b < np; ++b) p_max = std::max(p_max, ps[b]);
  const int M = g.longest;
  const size_t MM = static_cast<size_t>(M);
  const size_t workers = static_cast<size_t>(g.workers);
  Grid_values values(g);
  HyperGeometrique hg(n);
  progress_total(g.count);
  const std::unique_ptr<Exact_search> search = stored_lists(pts, d, g);
  auto weight_row = [&](int row) { return w + static_cast<size_t>(row) * static_cast<size_t>(n); };

  if (rule != Weighted_grid_rule::matrix_regression) {
    // Rank probabilities of every (k, p), as the estimator forms them.
    Rank_table rank_prob;
    rank_prob.build(hg, g);
    // Per worker: the counting scratch, the signed weights of one observation in rank order, the
    // copy the counts reorder, and its errors by rank.
    // The exact rules count on the rank-ordered row itself (they only read it).
    const bool exact = rule == Weighted_grid_rule::matrix_classifier_exact ||
                       rule == Weighted_grid_rule::power_classifier_exact;
    std::vector<std::unique_ptr<Weighted_vote>> votes(workers);
    std::vector<std::unique_ptr<Exact_weighted_vote>> exact_votes(workers);
    for (size_t t = 0; t < workers; ++t) {
      if (exact)
        exact_votes[t].reset(new Exact_weighted_vote(M, k_max));
      else
        votes[t].reset(new Weighted_vote(M, k_max));
    }
    std::vector<double> signed_rows(workers * MM), work(workers * MM);
    std::vector<double> err(workers * static_cast<size_t>(p_max));
    const bool matrix = rule == Weighted_grid_rule::matrix_classifier ||
                        rule == Weighted_grid_rule::matrix_classifier_exact;
    for_each_row(g, 16, [&](int t, int j) {
      const int row = begin + j;
      const Point_Neighbors& rec = search->neighbor_lists[row];
      const size_t ts = static_cast<size_t>(t);
      double* sg = &signed_rows[ts * MM];
      double* v = &work[ts * MM];
      double* e = &err[ts * static_cast<size_t>(p_max)];
      if (matrix) {
        signed_matrix_weights(rec, weight_row(row), M, sg);
      } else {
        signed_power_weights(rec, exponent, M, sg);
      }
      double* out = values.row(j);
      for (int a = 0; a < nk; ++a) {
        const int k = ks[a];
        // The counts for one k, from the rank-ordered row, up to the largest p; the estimator
        // runs the same sequence and stops at its own p, so each p reads a prefix.
        const int L = k + p_max - 1;
        if (exact) {
          exact_votes[ts]->errors_by_rank(sg, pts[row].response, k, L - 1, e);
        } else {
          std::copy(sg, sg + L, v);
          votes[ts]->errors_by_rank(v, pts[row].response, k, L - 1, e);
        }
        for (int b = 0; b < np; ++b) {
          const size_t c = g.cell(a, b);
          out[c] = rank_weighted_sum(e, rank_prob.of(c), ps[b]);
        }
      }
    });
  } else {
    std::vector<std::unique_ptr<Weighted_regression_terms>> terms_of(g.cells);
    for (int a = 0; a < nk; ++a)
      for (int b = 0; b < np; ++b)
        terms_of[g.cell(a, b)].reset(new Weighted_regression_terms(hg, n, ks[a], ps[b]));
    std::vector<double> yv(workers * MM), terms(workers * MM);
    for_each_row(g, 16, [&](int t, int j) {
      const int row = begin + j;
      const Point_Neighbors& rec = search->neighbor_lists[row];
      const size_t ts = static_cast<size_t>(t);
      double* out = values.row(j);
      for (size_t c = 0; c < g.cells; ++c)
        out[c] = terms_of[c]->value(rec, weight_row(row), &yv[ts * MM], &terms[ts * MM]);
    });
  }

  // Risks: the observation values summed in observation order, then scaled by 1/n, as the
  // estimators form them.
  values.reduce(risks, errors);
}

}  // namespace mirtolan
