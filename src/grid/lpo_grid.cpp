// mirtolan_lpo_grid's rules: the unweighted classifier and regression over a grid of k and p, from
// one neighbour search, with the estimators' per-observation arithmetic.
#include "grid/lpo_grid.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "frame/progress.h"
#include "grid/grid_driver.h"
#include "lpo/knn_non_pondere.h"
#include "lpo/knn_regression.h"
#include "neighbours/exact_search.h"
#include "tables/hypergeometrique.h"

namespace mirtolan {
namespace {

using std::size_t;

// Every list position i's conditional error depends on k, i, the count of opposite labels among the
// first i neighbours and whether the i-th neighbour shares the observation's class; the last two
// do not depend on k, so they are read from the list once per observation. Error memos store
// values, not choices, so which worker fills an entry never shows in the results.

// Opposite counts range over 0 .. M: the memos' stride.
size_t count_stride(const Grid_shape& g) { return static_cast<size_t>(g.longest) + 1u; }

// The memo of the whole grid for one worker, rank-major: rank i is read by the ks whose positions
// k .. reach(k) hold it (readers), and for each (opposite count 0 .. i, same class) their errors
// lie side by side, so one observation's lookups at rank i touch one short run of memory. An
// entry not yet computed holds NaN (a conditional error never is).
struct Rank_memo_layout {
  explicit Rank_memo_layout(const Grid_shape& g)
      : first(static_cast<size_t>(g.longest) + 2, 0), base(static_cast<size_t>(g.longest) + 2, 0) {
    for (int i = 1; i <= g.longest; ++i) {
      for (int a = 0; a < g.nk; ++a)
        if (g.ks[a] <= i && i <= g.reach(a)) reader.push_back(a);
      first[static_cast<size_t>(i) + 1] = reader.size();
      base[static_cast<size_t>(i) + 1] =
          base[static_cast<size_t>(i)] + readers(i) * (static_cast<size_t>(i) + 1u) * 2u;
    }
  }
  size_t readers(int i) const {
    return first[static_cast<size_t>(i) + 1] - first[static_cast<size_t>(i)];
  }
  size_t size() const { return base.back(); }
  std::vector<size_t> first;  // rank i's readers: reader[first[i] .. first[i + 1] - 1]
  std::vector<int> reader;
  std::vector<size_t> base;  // where rank i's entries start
};

// The classifier when a memo of the whole grid fits each worker: each observation's values as
// soon as its list is found (the lists are never stored), the log-factorials and rank
// probabilities formed while the search tree is built.
void classifier_streamed(const point* pts, int d, const Grid_shape& g,
                         const Rank_memo_layout& layout, Grid_values& values) {
  const size_t MM = static_cast<size_t>(g.longest) + 1u;
  std::unique_ptr<HyperGeometrique> hgp;
  Rank_table P;
  Worker_rows<double> table(g.workers, layout.size());
  table.fill(std::numeric_limits<double>::quiet_NaN());
  // Per worker: label counts by position, and errors by k and position.
  Worker_rows<int> opp(g.workers, MM);
  Worker_rows<unsigned char> same_at(g.workers, MM);
  Worker_rows<double> err(g.workers, static_cast<size_t>(g.nk) * MM);
  // The labels side by side, one byte each, read through the lists' positions.
  std::vector<unsigned char> y(static_cast<size_t>(g.n));
  for (int i = 0; i < g.n; ++i) y[static_cast<size_t>(i)] = label_bits(pts[i].response);
  stream_lists(
      pts, d, g,
      [&]() {
        hgp.reset(new HyperGeometrique(g.n));
        P.build(*hgp, g);
      },
      [&](int w, int row, const Near* nb) {
        const HyperGeometrique& hg = *hgp;
        int* op = opp.row(w);
        unsigned char* sm = same_at.row(w);
        double* e = err.row(w);
        double* memo = table.row(w);
        label_counts(
            pts[row].response != 0.0, g.longest,
            [&y, nb](int i) { return y[static_cast<size_t>(nb[i - 1].idx)]; }, op, sm);
        for (int i = 1; i <= g.longest; ++i) {
          const size_t m = layout.readers(i);
          const int* rd = &layout.reader[layout.first[static_cast<size_t>(i)]];
          double* at = memo + layout.base[static_cast<size_t>(i)] +
                       (static_cast<size_t>(op[i]) * 2u + sm[i]) * m;
          for (size_t j = 0; j < m; ++j) {
            double v = at[j];
            if (v != v) {
              v = conditional_error(hg, g.ks[rd[j]], i, op[i], sm[i] != 0);
              at[j] = v;
            }
            e[static_cast<size_t>(rd[j]) * MM + static_cast<size_t>(i)] = v;
          }
        }
        double* out = values.row(row - g.begin);
        for (int a = 0; a < g.nk; ++a) {
          const double* ea = e + static_cast<size_t>(a) * MM + static_cast<size_t>(g.ks[a]);
          for (int b = 0; b < g.np; ++b)
            out[g.cell(a, b)] = rank_weighted_sum(ea, P.of(g.cell(a, b)), g.length(g.cell(a, b)));
        }
      });
}

// A grid too large for a memo of all of it: the lists stored, then one k at a time over every
// observation, memoised as far as a k's positions allow.
void classifier_by_k(point* pts, int d, const Grid_shape& g, Grid_values& values) {
  const size_t stride = count_stride(g);
  const size_t MM = static_cast<size_t>(g.longest) + 1u;
  const bool memo_on = MM * MM * 2 <= (size_t{1} << 22);
  const size_t memo_size = memo_on ? MM * MM * 2 : 0;
  Worker_rows<int> opp(g.workers, MM);
  Worker_rows<unsigned char> same_at(g.workers, MM);
  Worker_rows<double> err(g.workers, MM);
  Worker_rows<double> table(g.workers, memo_size);
  Worker_rows<unsigned char> known(g.workers, memo_size);
  const HyperGeometrique hg(g.n);
  Rank_table P;
  P.build(hg, g);
  const std::unique_ptr<Exact_search> search = stored_lists(pts, d, g);
  for (int a = 0; a < g.nk; ++a) {
    const int k = g.ks[a];
    const int top = g.reach(a);
    known.fill(0);
    for_each_row(g, 64, [&](int w, int j) {
      const int row = g.begin + j;
      point* const* nb = search->neighbor_lists[row].neighbors;
      int* op = opp.row(w);
      unsigned char* sm = same_at.row(w);
      double* e = err.row(w);
      label_counts(
          pts[row].response != 0.0, top, [nb](int i) { return label_bits(nb[i - 1]->response); },
          op, sm);
      Error_memo memo(k, stride, memo_on ? table.row(w) : nullptr,
                      memo_on ? known.row(w) : nullptr);
      errors_by_position(hg, memo, k, top, op, sm, e);
      double* out = values.row(j);
      for (int b = 0; b < g.np; ++b)
        out[g.cell(a, b)] = rank_weighted_sum(e + k, P.of(g.cell(a, b)), g.length(g.cell(a, b)));
    });
  }
}

// Regression: the estimator's inclusion weights and the prefix form of its pair sums, O(L) per
// observation and cell after the search.
void regression(point* pts, int d, const Grid_shape& g, Grid_values& values) {
  const HyperGeometrique hg(g.n);
  std::vector<std::unique_ptr<Regression_terms>> terms_of(g.cells);
  for (int a = 0; a < g.nk; ++a)
    for (int b = 0; b < g.np; ++b)
      terms_of[g.cell(a, b)].reset(new Regression_terms(hg, g.n, g.ks[a], g.ps[b]));
  const size_t MM = static_cast<size_t>(g.longest) + 1u;
  // Per worker: the responses in rank order and their prefix sums.
  Worker_rows<double> responses(g.workers, MM);
  Worker_rows<long double> P1(g.workers, MM), P2(g.workers, MM);
  const std::unique_ptr<Exact_search> search = stored_lists(pts, d, g);
  for_each_row(g, 64, [&](int w, int j) {
    const int row = g.begin + j;
    point* const* nb = search->neighbor_lists[row].neighbors;
    double* yv = responses.row(w);
    for (int r = 0; r < g.longest; ++r) yv[r] = nb[r]->response;
    long double* p1 = P1.row(w);
    long double* p2 = P2.row(w);
    prefix_sums(yv, g.longest, p1, p2);
    const double Y = pts[row].response;
    double* out = values.row(j);
    for (size_t c = 0; c < g.cells; ++c) out[c] = terms_of[c]->value_from_prefix(yv, p1, p2, Y);
  });
}

}  // namespace

void lpo_grid(Grid_rule rule, point* pts, int n, int d, const int* ks, int nk, const int* ps,
              int np, int begin, int end, int threads, double* risks, double* errors,
              const Grid_extras& extras) {
  const Grid_shape g(n, ks, nk, ps, np, begin, end, threads, extras.lengths, extras.tree);
  Grid_values values(g);
  if (rule == Grid_rule::classifier) {
    const Rank_memo_layout layout(g);
    if (layout.size() <= (size_t{1} << 21)) {
      progress_total(g.count);
      classifier_streamed(pts, d, g, layout, values);
    } else {
      progress_total(static_cast<double>(g.count) * nk);  // every row once per k
      classifier_by_k(pts, d, g, values);
    }
  } else {
    progress_total(g.count);
    regression(pts, d, g, values);
  }
  if (extras.exact) {
    values.reduce_exact(risks, extras.sums, errors);
  } else {
    values.reduce(risks, errors);
  }
}

}  // namespace mirtolan
