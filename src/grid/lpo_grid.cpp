// mirtolan_lpo_grid's rules: the unweighted classifier and regression over a grid of k and p, from
// one neighbour search, with the estimators' per-observation arithmetic.
#include "grid/lpo_grid.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "frame/progress.h"
#include "grid/grid_driver.h"
#include "lpo/knn_non_pondere.h"
#include "lpo/knn_regression.h"
#include "lpo/rank_probabilities.h"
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

// The memo of the whole grid for one worker, by position: an observation that reaches position i
// with a given opposite count and same-class flag needs the conditional error there for some of
// the ks whose positions k .. reach(k) hold i, so the errors of all those ks sit side by side in
// one block; a sum for one k walks up the positions while its neighbour k's walk the same blocks
// one entry over, so the lines one sum brings in serve the next. An entry is computed the first
// time any observation reads it (a negative value marks an entry not yet computed: errors are
// never negative).
struct Position_memo_layout {
  explicit Position_memo_layout(const Grid_shape& g)
      : first(static_cast<size_t>(g.longest) + 2u, 0),
        values_at(static_cast<size_t>(g.longest) + 1u, 0),
        slot(static_cast<size_t>(g.nk) * (static_cast<size_t>(g.longest) + 1u), 0) {
    const size_t MM = static_cast<size_t>(g.longest) + 1u;
    for (int i = 1; i <= g.longest; ++i) {
      first[static_cast<size_t>(i)] = static_cast<int>(who.size());
      for (int a = 0; a < g.nk; ++a)
        if (g.ks[a] <= i && i <= g.reach(a)) {
          slot[static_cast<size_t>(a) * MM + static_cast<size_t>(i)] =
              static_cast<int>(who.size()) - first[static_cast<size_t>(i)];
          who.push_back(a);
        }
    }
    first[static_cast<size_t>(g.longest) + 1u] = static_cast<int>(who.size());
    for (int i = 1; i <= g.longest; ++i) {
      values_at[static_cast<size_t>(i)] = values;
      // Opposite counts 0 .. i, two blocks each.
      values += (static_cast<size_t>(i) + 1u) * 2u * static_cast<size_t>(count(i));
    }
  }
  int count(int i) const {
    return first[static_cast<size_t>(i) + 1u] - first[static_cast<size_t>(i)];
  }

  std::vector<int> first;  // position i's ks: who[first[i] .. first[i + 1] - 1], ascending a
  std::vector<int> who;
  std::vector<size_t> values_at;  // where position i's blocks start
  std::vector<int> slot;          // slot[a * (M + 1) + i]: ks[a]'s place in position i's block
  size_t values = 0;              // the size
};

// The classifier when a memo of the whole grid fits each worker: each observation's values as
// soon as its list is found (the lists are never stored), the log-factorials and rank
// probabilities formed while the search tree is built. Each cell's value is rank_weighted_sum's
// sum, term by term in its order, less the additions that provably leave its bits as they are:
// those of the leading positions whose errors are +0.0 (first_possible_error), to a running sum
// of +0.0, and those past the point where every remaining term is below half an ulp of the sum
// (rank_tail_bounds). Only the errors the remaining terms read are computed or read.
void classifier_streamed(const point* pts, int d, const Grid_shape& g,
                         const Position_memo_layout& lay, Grid_values& values) {
  const size_t MM = static_cast<size_t>(g.longest) + 1u;
  std::unique_ptr<HyperGeometrique> hgp;
  Rank_table P;
  // Every cell's rank probabilities beside its stopping bounds (rank_tail_bounds), cell c's
  // from term_at[c]: a sum reads both for each rank, from one cache line.
  struct Term {
    double prob, bound;
  };
  std::vector<size_t> term_at(g.cells + 1u, 0);
  for (size_t c = 0; c < g.cells; ++c)
    term_at[c + 1u] = term_at[c] + static_cast<size_t>(g.length(c));
  std::vector<Term> terms(term_at[g.cells]);
  Worker_rows<double> table(g.workers, lay.values);
  table.fill(-1.0);
  // Per worker: label counts by position, where each position's block starts for this list, and
  // one k's errors by position as its sums read them.
  Worker_rows<int> opp(g.workers, MM);
  Worker_rows<unsigned char> same_at(g.workers, MM);
  Worker_rows<size_t> block_at(g.workers, MM);
  Worker_rows<double> err(g.workers, MM);
  // The slots of position i that the sums usually read: those of the ks at most `ahead` below i
  // (a sum rarely runs further before its remaining terms vanish), slots near[i].first ..
  // near[i].second - 1. A list's positions are taken in up to `ahead` past the largest k at
  // first, more only when a sum reaches them, and those slots are fetched ahead of the reads.
  // Only the speed depends on this.
  const int ahead = 16;
  int k_max = 1;
  for (int a = 0; a < g.nk; ++a) k_max = std::max(k_max, g.ks[a]);
  const int first_extent = std::min(g.longest, k_max + ahead);
  std::vector<std::pair<int, int>> near(MM, {0, 0});
  for (int i = 1; i <= g.longest; ++i) {
    int lo = lay.count(i), hi = 0;
    for (int a = 0; a < g.nk; ++a)
      if (g.ks[a] <= i && i <= g.reach(a) && i - g.ks[a] < ahead) {
        const int t = lay.slot[static_cast<size_t>(a) * MM + static_cast<size_t>(i)];
        lo = std::min(lo, t);
        hi = std::max(hi, t + 1);
      }
    if (lo < hi) near[static_cast<size_t>(i)] = {lo, hi};
  }
  // The labels side by side, one byte each, read through the lists' positions.
  std::vector<unsigned char> y(static_cast<size_t>(g.n));
  for (int i = 0; i < g.n; ++i) y[static_cast<size_t>(i)] = label_bits(pts[i].response);
  stream_lists(
      pts, d, g,
      [&]() {
        hgp.reset(new HyperGeometrique(g.n));
        P.build(*hgp, g);
        std::vector<double> bound(MM);
        for (size_t c = 0; c < g.cells; ++c) {
          const int len = g.length(c);
          rank_tail_bounds(P.of(c), len, bound.data());
          for (int j = 0; j < len; ++j)
            terms[term_at[c] + static_cast<size_t>(j)] = {P.of(c)[j],
                                                          bound[static_cast<size_t>(j)]};
        }
      },
      [&](int w, int row, const Near* nb) {
        const HyperGeometrique& hg = *hgp;
        int* op = opp.row(w);
        unsigned char* sm = same_at.row(w);
        size_t* at = block_at.row(w);
        double* tab = table.row(w);
        double* e = err.row(w);
        const bool y1 = pts[row].response != 0.0;
        // Takes in positions upto + 1 .. to: their label counts, where their blocks start, and a
        // request for the slots the sums will likely read there, so the memo's cache misses
        // overlap instead of each waiting for the sum that needs it.
        int upto = 0;
        const auto extend = [&](int to) {
          label_counts_from(
              y1, upto + 1, to, [&y, nb](int i) { return y[static_cast<size_t>(nb[i - 1].idx)]; },
              op, sm);
          for (int i = upto + 1; i <= to; ++i) {
            at[i] = lay.values_at[static_cast<size_t>(i)] +
                    (static_cast<size_t>(op[i]) * 2u + sm[i]) * static_cast<size_t>(lay.count(i));
            const std::pair<int, int> r = near[static_cast<size_t>(i)];
            for (int t = r.first; t < r.second; t += 8) __builtin_prefetch(tab + at[i] + t, 0, 1);
            if (r.first < r.second) __builtin_prefetch(tab + at[i] + r.second - 1, 0, 1);
          }
          upto = to;
        };
        extend(first_extent);
        // Before position f every error is +0.0.
        int f = first_possible_error(1, upto, op, sm);
        while (f > upto && upto < g.longest) {
          extend(std::min(g.longest, upto + ahead));
          f = first_possible_error(f, upto, op, sm);
        }
        double* out = values.row(row - g.begin);
        for (int a = 0; a < g.nk; ++a) {
          const int k = g.ks[a];
          const int* slot = &lay.slot[static_cast<size_t>(a) * MM];
          // Before position f every sum is +0.0. The cells of this k share its errors: e[j]
          // (position k + j) once read serves them all.
          const int j0 = f > k ? f - k : 0;
          int have = j0;
          for (int b = 0; b < g.np; ++b) {
            const size_t c = g.cell(a, b);
            const int len = g.length(c);
            const Term* tc = &terms[term_at[c]];
            double sum = 0.0;
            for (int j = j0; j < len; ++j) {
              if (tc[j].bound <= sum) break;  // the remaining additions change nothing
              if (j == have) {
                const int i = k + j;
                if (i > upto) extend(std::min(g.longest, i + ahead));
                double& v = tab[at[i] + static_cast<size_t>(slot[i])];
                if (v < 0.0) v = conditional_error(hg, k, i, op[i], sm[i] != 0);
                e[j] = v;
                ++have;
              }
              sum = sum + e[j] * tc[j].prob;
            }
            out[c] = sum;
          }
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

// Regression: each observation's responses taken relative to its own once, then every cell's value
// from its tabulated weights (Centred_regression), O(p) per observation and cell, as soon as the
// list is found (the lists are never stored), the tables formed while the search tree is built.
// Each worker holds up to four observations' terms and forms their values together, so every
// table is read once for four; the ones left when the lists end are formed one by one after. A
// value does not depend on the observations beside it, nor on the other cells.
void regression(const point* pts, int d, const Grid_shape& g, Grid_values& values) {
  std::vector<std::unique_ptr<Centred_regression>> terms_of(g.cells);
  // The responses side by side (a fifth of the points' size), read through the lists' positions;
  // per worker: a list's responses in rank order, then four observations' centred terms and sums
  // and their rows (the count held at 0, the rows at 1 .. 4).
  std::vector<double> y(static_cast<size_t>(g.n));
  for (int i = 0; i < g.n; ++i) y[static_cast<size_t>(i)] = pts[i].response;
  const size_t uz_size = static_cast<size_t>(centred_terms_size(g.longest));
  const size_t heads_size = static_cast<size_t>(g.longest) + 1u;
  Worker_rows<double> responses(g.workers, static_cast<size_t>(g.longest));
  Worker_rows<double> centred(g.workers, 4u * uz_size);
  Worker_rows<double> heads(g.workers, 4u * heads_size);
  Worker_rows<int> held(g.workers, 5u);
  stream_lists(
      pts, d, g,
      [&]() {
        const HyperGeometrique hg(g.n);
        for (int a = 0; a < g.nk; ++a)
          for (int b = 0; b < g.np; ++b)
            terms_of[g.cell(a, b)].reset(new Centred_regression(hg, g.n, g.ks[a], g.ps[b]));
      },
      [&](int w, int row, const Near* nb) {
        int* rows = held.row(w);
        const int slot = rows[0];
        double* yv = responses.row(w);
        for (int r = 0; r < g.longest; ++r) yv[r] = y[static_cast<size_t>(nb[r].idx)];
        centred_terms(yv, g.longest, y[static_cast<size_t>(row)],
                      centred.row(w) + static_cast<size_t>(slot) * uz_size,
                      heads.row(w) + static_cast<size_t>(slot) * heads_size);
        rows[1 + slot] = row;
        if (slot < 3) {
          rows[0] = slot + 1;
          return;
        }
        rows[0] = 0;
        const double* uz[4];
        const double* hs[4];
        double* out[4];
        for (int i = 0; i < 4; ++i) {
          uz[i] = centred.row(w) + static_cast<size_t>(i) * uz_size;
          hs[i] = heads.row(w) + static_cast<size_t>(i) * heads_size;
          out[i] = values.row(rows[1 + i] - g.begin);
        }
        for (size_t c = 0; c < g.cells; ++c) {
          double v[4];
          terms_of[c]->values_of_four(uz, hs, v);
          for (int i = 0; i < 4; ++i) out[i][c] = v[i];
        }
      });
  for (int w = 0; w < g.workers; ++w) {
    const int* rows = held.row(w);
    for (int i = 0; i < rows[0]; ++i) {
      const double* uz = centred.row(w) + static_cast<size_t>(i) * uz_size;
      const double* hs = heads.row(w) + static_cast<size_t>(i) * heads_size;
      double* out = values.row(rows[1 + i] - g.begin);
      for (size_t c = 0; c < g.cells; ++c) out[c] = terms_of[c]->value(uz, hs);
    }
  }
}

}  // namespace

void lpo_grid(Grid_rule rule, point* pts, int n, int d, const int* ks, int nk, const int* ps,
              int np, int begin, int end, int threads, double* risks, double* errors,
              const Grid_extras& extras) {
  const Grid_shape g(n, ks, nk, ps, np, begin, end, threads, extras.lengths, extras.tree);
  Grid_values values(g);
  if (rule == Grid_rule::classifier) {
    const Position_memo_layout lay(g);
    if (lay.values <= (size_t{1} << 21)) {
      progress_total(g.count);
      classifier_streamed(pts, d, g, lay, values);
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
