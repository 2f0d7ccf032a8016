#include "grid/lpo_grid_multiclass.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "frame/progress.h"
#include "lpo/knn_multiclass.h"
#include "neighbours/exact_search.h"
#include "tables/hypergeometrique.h"

namespace mirtolan {

using std::size_t;

void lpo_grid_multiclass(const point* pts, const int* labels, int classes, int n, int d,
                         const int* ks, int nk, const int* ps, int np, int begin, int end,
                         int threads, double* risks, double* errors) {
  int M = 1, k_max = 1;
  for (int a = 0; a < nk; ++a) {
    k_max = std::max(k_max, ks[a]);
    for (int b = 0; b < np; ++b) M = std::max(M, ks[a] + ps[b] - 1);
  }
  const int count = end - begin;
  const size_t cells = static_cast<size_t>(nk) * static_cast<size_t>(np);
  std::unique_ptr<double[]> values(new double[static_cast<size_t>(count) * cells + 1]);
  if (threads < 1) threads = 1;
  if (threads > count) threads = count > 0 ? count : 1;
  const size_t workers = static_cast<size_t>(threads);

  HyperGeometrique hg(n);
  std::vector<std::vector<double>> P(cells);
  for (int a = 0; a < nk; ++a) {
    for (int b = 0; b < np; ++b) {
      std::vector<double>& v = P[static_cast<size_t>(a) * np + b];
      v.resize(static_cast<size_t>(ps[b]));
      multiclass_position_probabilities(hg, n, ks[a], ps[b], v.data());
    }
  }
  // reach[a]: the last rank read for ks[a] (its largest p).
  std::vector<int> reach(static_cast<size_t>(nk), 0);
  for (int a = 0; a < nk; ++a)
    for (int b = 0; b < np; ++b)
      reach[static_cast<size_t>(a)] = std::max(reach[static_cast<size_t>(a)], ks[a] + ps[b] - 1);

  // The distinct k that read rank r, ascending: list[r] (the same for every observation);
  // slot[a * MM + r] is ks[a]'s place in it, -1 where ks[a] does not read rank r.
  const size_t MM = static_cast<size_t>(M) + 1;
  std::vector<std::vector<int>> list(MM);
  std::vector<int> slot(static_cast<size_t>(nk) * MM, -1);
  int list_max = 1;
  for (int r = 1; r <= M; ++r) {
    std::vector<int>& l = list[static_cast<size_t>(r)];
    for (int a = 0; a < nk; ++a)
      if (ks[a] <= r && r <= reach[static_cast<size_t>(a)]) l.push_back(ks[a]);
    std::sort(l.begin(), l.end());
    l.erase(std::unique(l.begin(), l.end()), l.end());
    list_max = std::max(list_max, static_cast<int>(l.size()));
    for (int a = 0; a < nk; ++a)
      if (ks[a] <= r && r <= reach[static_cast<size_t>(a)])
        slot[static_cast<size_t>(a) * MM + static_cast<size_t>(r)] =
            static_cast<int>(std::lower_bound(l.begin(), l.end(), ks[a]) - l.begin());
  }

  // Per worker, all allocated here (the workers never allocate): the vote's scratch and memo, the
  // class counts of the ranks read so far (zero between observations), the classes seen, and the
  // conditional losses by (k, rank).
  const size_t seen_size = static_cast<size_t>(std::min(classes, M));
  std::vector<std::unique_ptr<Multiclass_vote>> votes(workers);
  // Memo budget: 12 MB per worker, 256 MB in all beyond 21 workers.
  const size_t memo_bytes = std::min(size_t{12} << 20, (size_t{256} << 20) / workers);
  for (auto& v : votes) v.reset(new Multiclass_vote(hg, k_max, classes, list_max, M, memo_bytes));
  std::vector<int> counts(workers * static_cast<size_t>(classes), 0);
  std::vector<int> seen(workers * seen_size);
  std::vector<double> err(workers * static_cast<size_t>(nk) * MM);
  std::vector<double> at_rank(workers * static_cast<size_t>(list_max));

  progress_total(count);
  for_each_nearest(
      pts, n, d, M, threads, begin, end, [] {},
      [&](int w, int row, const Near* nb) {
        const size_t ws = static_cast<size_t>(w);
        Multiclass_vote& vote = *votes[ws];
        int* cnt = &counts[ws * static_cast<size_t>(classes)];
        int* sn = &seen[ws * seen_size];
        double* e = &err[ws * static_cast<size_t>(nk) * MM];
        double* lr = &at_rank[ws * static_cast<size_t>(list_max)];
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
        double* out = &values[static_cast<size_t>(row - begin) * cells];
        for (int a = 0; a < nk; ++a) {
          const int k = ks[a];
          const double* ea = e + static_cast<size_t>(a) * MM;
          for (int b = 0; b < np; ++b) {
            const int L = k + ps[b] - 1;
            const double* pr = P[static_cast<size_t>(a) * np + b].data();
            double s = 0.0;
            for (int i = k; i <= L; ++i) s = s + pr[i - k] * ea[i];
            out[static_cast<size_t>(a) * np + b] = s;
          }
        }
        poll(1);
      });

  // Risks: every cell's values summed in observation order, then scaled by 1/n, as the binary
  // grid forms them.
  const Uninterruptible writing;  // the outputs are written here: no cancellation past this point
  const size_t groups = std::min(workers, cells);
  std::vector<double> total(cells + 8u * groups, 0.0);
  for_each_index(static_cast<int>(groups), static_cast<int>(groups), 1, [&](int, int g) {
    const size_t c0 = cells * static_cast<size_t>(g) / groups;
    const size_t c1 = cells * (static_cast<size_t>(g) + 1u) / groups;
    double* tot = &total[8u * static_cast<size_t>(g)];
    for (int j = 0; j < count; ++j) {
      const double* rw = &values[static_cast<size_t>(j) * cells];
      for (size_t c = c0; c < c1; ++c) tot[c] = tot[c] + rw[c];
    }
    for (size_t c = c0; c < c1; ++c) risks[c] = (1.0 / n) * tot[c];
  });
  if (errors != nullptr)
    std::copy(values.get(), values.get() + static_cast<size_t>(count) * cells, errors);
}

}  // namespace mirtolan
