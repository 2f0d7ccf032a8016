// The multi-class grid rule: the grid driver's search, rank probabilities and reduction, with the
// multi-class vote's conditional losses per rank.
#include "grid/lpo_grid_multiclass.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "frame/progress.h"
#include "grid/grid_driver.h"
#include "lpo/knn_multiclass.h"
#include "lpo/rank_probabilities.h"
#include "tables/hypergeometrique.h"

namespace mirtolan {

using std::size_t;

void lpo_grid_multiclass(const point* pts, const int* labels, int classes, int n, int d,
                         const int* ks, int nk, const int* ps, int np, int begin, int end,
                         int threads, double* risks, double* errors, const Grid_extras& extras) {
  const Grid_shape g(n, ks, nk, ps, np, begin, end, threads, extras.lengths, extras.tree);
  const int M = g.longest;
  int k_max = 1;
  for (int a = 0; a < nk; ++a) k_max = std::max(k_max, ks[a]);

  // The distinct k that read rank r, ascending: list[r] (the same for every observation);
  // slot[a * MM + r] is ks[a]'s place in it, -1 where ks[a] does not read rank r.
  const size_t MM = static_cast<size_t>(M) + 1;
  std::vector<std::vector<int>> list(MM);
  std::vector<int> slot(static_cast<size_t>(nk) * MM, -1);
  int list_max = 1;
  for (int r = 1; r <= M; ++r) {
    std::vector<int>& l = list[static_cast<size_t>(r)];
    for (int a = 0; a < nk; ++a)
      if (ks[a] <= r && r <= g.reach(a)) l.push_back(ks[a]);
    std::sort(l.begin(), l.end());
    l.erase(std::unique(l.begin(), l.end()), l.end());
    list_max = std::max(list_max, static_cast<int>(l.size()));
    for (int a = 0; a < nk; ++a)
      if (ks[a] <= r && r <= g.reach(a))
        slot[static_cast<size_t>(a) * MM + static_cast<size_t>(r)] =
            static_cast<int>(std::lower_bound(l.begin(), l.end(), ks[a]) - l.begin());
  }

  // Per worker, all allocated here (the workers never allocate): the vote's scratch and memo, the
  // class counts of the ranks read so far (zero between observations), the classes seen, and the
  // conditional losses by (k, rank). The votes are made once the log-factorials exist (prepare).
  std::unique_ptr<HyperGeometrique> hgp;
  Rank_table P;
  const size_t workers = static_cast<size_t>(g.workers);
  std::vector<std::unique_ptr<Multiclass_vote>> votes(workers);
  // Memo budget: 12 MB per worker, 256 MB in all beyond 21 workers.
  const size_t memo_bytes = std::min(size_t{12} << 20, (size_t{256} << 20) / workers);
  Worker_rows<int> counts(g.workers, static_cast<size_t>(classes));
  Worker_rows<int> seen(g.workers, static_cast<size_t>(std::min(classes, M)));
  Worker_rows<double> err(g.workers, static_cast<size_t>(nk) * MM);
  Worker_rows<double> at_rank(g.workers, static_cast<size_t>(list_max));
  Grid_values values(g);

  progress_total(g.count);  // stream_lists reports each row
  stream_lists(
      pts, d, g,
      [&]() {
        hgp.reset(new HyperGeometrique(n));
        P.build(*hgp, g);
        for (auto& v : votes)
          v.reset(new Multiclass_vote(*hgp, k_max, classes, list_max, M, memo_bytes));
      },
      [&](int w, int row, const Near* nb) {
        Multiclass_vote& vote = *votes[static_cast<size_t>(w)];
        int* cnt = counts.row(w);
        int* sn = seen.row(w);
        double* e = err.row(w);
        double* lr = at_rank.row(w);
        const int y = labels[row];
        int n_seen = 0;
        for (int r = 1; r <= M; ++r) {
          const int z = labels[nb[r - 1].idx];
          const std::vector<int>& l = list[static_cast<size_t>(r)];
          if (!l.empty()) {
            vote.set_rank(r, y, z, cnt, sn, n_seen);
            vote.losses(l.data(), static_cast<int>(l.size()), lr);
            for (int a = 0; a < nk; ++a) {
              const int j = slot[static_cast<size_t>(a) * MM + static_cast<size_t>(r)];
              if (j >= 0) e[static_cast<size_t>(a) * MM + static_cast<size_t>(r)] = lr[j];
            }
          }
          if (cnt[z]++ == 0) sn[n_seen++] = z;
        }
        for (int t = 0; t < n_seen; ++t) cnt[sn[t]] = 0;
        double* out = values.row(row - begin);
        for (int a = 0; a < nk; ++a) {
          const double* ea = e + static_cast<size_t>(a) * MM;
          for (int b = 0; b < np; ++b)
            out[g.cell(a, b)] =
                rank_weighted_sum(ea + ks[a], P.of(g.cell(a, b)), g.length(g.cell(a, b)));
        }
      });
  if (extras.exact) {
    values.reduce_exact(risks, extras.sums, errors);
  } else {
    values.reduce(risks, errors);
  }
}

}  // namespace mirtolan
