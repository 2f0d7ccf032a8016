#include "grid/lpo_grid.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "neighbours/exact_search.h"
#include "tables/hypergeometrique.h"

namespace mirtolan {
namespace {

using std::size_t;

// Conditional error at position i of the unweighted classifier, as knn_NP_binaire computes it:
// the i-th neighbour votes and the other k - 1 voters are drawn from the first i - 1, which hold
// `opposite` labels of the class opposite to the observation's (counting the i-th neighbour);
// `same` tells whether the i-th neighbour shares the observation's class.
double conditional_error(const HyperGeometrique& hg, int k, int i, int opposite, bool same) {
  const int h = k / 2;
  const int A = same ? opposite : opposite - 1;
  const int B = same ? i - 1 - opposite : i - opposite;
  const int x = same ? h : h - 1;
  const long double wrong = 1.0L - hg.repartition(A, B, k - 1, x);
  if (k % 2 == 1) return static_cast<double>(wrong);
  return static_cast<double>(wrong + 0.5L * hg.calcule(A, B, k - 1, x));
}

// A thread joined when it goes out of scope, also when an exception passes.
struct Joining_thread {
  std::thread t;
  Joining_thread() = default;
  Joining_thread(const Joining_thread&) = delete;
  Joining_thread& operator=(const Joining_thread&) = delete;
  ~Joining_thread() {
    if (t.joinable()) t.join();
  }
};

}  // namespace

void lpo_grid(Grid_rule rule, point* pts, int n, int d, const int* ks, int nk, const int* ps,
              int np, int begin, int end, int threads, double* risks, double* errors) {
  int M = 1;
  for (int a = 0; a < nk; ++a)
    for (int b = 0; b < np; ++b) M = std::max(M, ks[a] + ps[b] - 1);
  const int count = end - begin;
  const size_t cells = static_cast<size_t>(nk) * static_cast<size_t>(np);
  // Every entry is written by the workers before it is read: no zero-filling pass.
  std::unique_ptr<double[]> values(new double[static_cast<size_t>(count) * cells + 1]);
  if (threads < 1) threads = 1;
  if (threads > count) threads = count > 0 ? count : 1;
  // The table of log-factorials; on the classifier's direct path it is built while the fast tree
  // is (see below).
  std::unique_ptr<HyperGeometrique> hgp;
  // The stored lists, for the paths that read them after the search.
  std::unique_ptr<Exact_search> stored;
  auto lists = [&]() -> const Point_Neighbors* {
    stored.reset(new Exact_search(pts, n, d, M, threads, Tie_order::by_number, begin, end));
    return stored->neighbor_lists;
  };
  const size_t MM = static_cast<size_t>(M) + 1;
  // Per-worker scratch rows of MM entries are laid out SS entries apart, at least 64 entries of
  // gap between rows, so that no two workers write to one cache line.
  const size_t SS = (MM + 63u) / 64u * 64u + 64u;

  if (rule == Grid_rule::classifier) {
    // Position probabilities of every (k, p), formed as knn_NP_binaire forms them.
    std::vector<std::vector<double>> P(cells);
    auto prepare = [&]() {
      hgp.reset(new HyperGeometrique(n));
      const HyperGeometrique& hg = *hgp;
      for (int a = 0; a < nk; ++a) {
        for (int b = 0; b < np; ++b) {
          const int k = ks[a], p = ps[b];
          std::vector<double>& v = P[static_cast<size_t>(a) * np + b];
          v.resize(static_cast<size_t>(p));
          for (int i = k; i <= k + p - 1; ++i) {
            const double f = k * (1.0 / i);
            v[static_cast<size_t>(i - k)] =
                static_cast<double>(hg.calcule(i, n - i - 1, p - 1, i - k) * f);
          }
        }
      }
    };
    // Every list position i's conditional error depends on k, i, the count of opposite labels among
    // the first i neighbours and whether the i-th neighbour shares the observation's class; the
    // last two do not depend on k, so they are read from the list once per observation. A worker
    // memoises the errors of the whole grid by (k, i, opposite, same); a memoised value is the
    // value itself, so the results do not depend on which worker filled which entry.
    std::vector<int> reach(static_cast<size_t>(nk), 0);  // largest position read for ks[a]
    std::vector<size_t> base(static_cast<size_t>(nk) + 1, 0);
    for (int a = 0; a < nk; ++a) {
      for (int b = 0; b < np; ++b)
        reach[static_cast<size_t>(a)] = std::max(reach[static_cast<size_t>(a)], ks[a] + ps[b] - 1);
      base[static_cast<size_t>(a) + 1] =
          base[static_cast<size_t>(a)] +
          static_cast<size_t>(reach[static_cast<size_t>(a)] - ks[a] + 1) * MM * 2u;
    }
    const size_t grid_memo = base[static_cast<size_t>(nk)];
    if (grid_memo <= (size_t{1} << 21)) {
      std::vector<double> table(static_cast<size_t>(threads) * grid_memo);
      std::vector<unsigned char> known(static_cast<size_t>(threads) * grid_memo, 0);
      // Per worker: opposite counts and same-class flags by position, and errors by position.
      std::vector<int> opp(static_cast<size_t>(threads) * SS);
      std::vector<unsigned char> same_at(static_cast<size_t>(threads) * SS);
      std::vector<double> err(static_cast<size_t>(threads) * SS);
      // The labels side by side, one byte each, read through the lists' positions: bit 0 tells
      // whether the response is 1, bit 1 whether it is not 0 (the tests the counts make).
      std::vector<unsigned char> y(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i)
        y[static_cast<size_t>(i)] = static_cast<unsigned char>((pts[i].response == 1.0 ? 1 : 0) |
                                                               (pts[i].response != 0.0 ? 2 : 0));
      // With more than one thread, the table and the position probabilities are formed on a
      // helper thread while the fast tree's top levels (which keep few threads busy) are built;
      // the queries start once it is done. The values do not depend on where they were formed.
      std::exception_ptr failure;
      Joining_thread helper;  // joined before `failure` goes
      if (threads > 1) {
        try {
          helper.t = std::thread([&]() {
            try {
              prepare();
            } catch (...) {
              failure = std::current_exception();
            }
          });
        } catch (const std::system_error&) {
        }
      }
      auto ready = [&]() {
        if (helper.t.joinable()) {
          helper.t.join();
          if (failure) std::rethrow_exception(failure);
        } else {
          prepare();
        }
      };
      // Each observation's values as soon as its list is found: the lists are never stored.
      for_each_nearest(
          pts, n, d, M, threads, begin, end, ready, [&](int w, int row, const Near* nb) {
            const int j = row - begin;
            const HyperGeometrique& hg = *hgp;
            const size_t ws = static_cast<size_t>(w);
            int* op = &opp[ws * SS];
            unsigned char* sm = &same_at[ws * SS];
            double* e = &err[ws * SS];
            double* tab = &table[ws * grid_memo];
            unsigned char* kn = &known[ws * grid_memo];
            const bool y1 = pts[row].response != 0.0;
            int c0 = 0, c1 = 0;
            for (int i = 1; i <= M; ++i) {
              const unsigned r = y[static_cast<size_t>(nb[i - 1].idx)];
              ((r & 1u) != 0 ? c1 : c0) += 1;
              op[i] = y1 ? c0 : c1;
              sm[i] = y1 == ((r & 2u) != 0) ? 1 : 0;
            }
            double* out = &values[static_cast<size_t>(j) * cells];
            for (int a = 0; a < nk; ++a) {
              const int k = ks[a];
              const int top = reach[static_cast<size_t>(a)];
              double* ta = tab + base[static_cast<size_t>(a)];
              unsigned char* ka = kn + base[static_cast<size_t>(a)];
              for (int i = k; i <= top; ++i) {
                const size_t key =
                    (static_cast<size_t>(i - k) * MM + static_cast<size_t>(op[i])) * 2u + sm[i];
                if (ka[key] == 0) {
                  ta[key] = conditional_error(hg, k, i, op[i], sm[i] != 0);
                  ka[key] = 1;
                }
                e[i] = ta[key];
              }
              for (int b = 0; b < np; ++b) {
                const int L = k + ps[b] - 1;
                const double* pr = P[static_cast<size_t>(a) * np + b].data();
                double s = 0.0;
                for (int i = k; i <= L; ++i) s = s + pr[i - k] * e[i];
                out[static_cast<size_t>(a) * np + b] = s;
              }
            }
          });
    } else {
      // A grid too large for a memo of all of it: one k at a time, memoised as far as a k's
      // positions allow.
      const bool memo = MM * MM * 2 <= (size_t{1} << 22);
      const size_t memo_size = memo ? MM * MM * 2 : 0;
      std::vector<double> err(static_cast<size_t>(threads) * SS);
      std::vector<double> table(static_cast<size_t>(threads) * memo_size);
      std::vector<unsigned char> known(static_cast<size_t>(threads) * memo_size);
      prepare();
      const HyperGeometrique& hg = *hgp;
      const Point_Neighbors* const search = lists();
      for (int a = 0; a < nk; ++a) {
        const int k = ks[a];
        std::fill(known.begin(), known.end(), static_cast<unsigned char>(0));
        for_each_index(count, threads, 64, [&](int w, int j) {
          const int row = begin + j;
          point* const* nb = search[row].neighbors;
          double* e = &err[static_cast<size_t>(w) * SS];
          double* tab = memo ? &table[static_cast<size_t>(w) * memo_size] : nullptr;
          unsigned char* kn = memo ? &known[static_cast<size_t>(w) * memo_size] : nullptr;
          const bool y1 = pts[row].response != 0.0;
          int c0 = 0, c1 = 0;
          for (int t = 0; t < k - 1; ++t) (nb[t]->response == 1.0 ? c1 : c0) += 1;
          int last = k - 1;
          for (int b = 0; b < np; ++b) {
            const int L = k + ps[b] - 1;
            for (int i = last + 1; i <= L; ++i) {
              (nb[i - 1]->response == 1.0 ? c1 : c0) += 1;
              const bool same = y1 == (nb[i - 1]->response != 0.0);
              const int opposite = y1 ? c0 : c1;
              if (memo) {
                const size_t key =
                    (static_cast<size_t>(i) * MM + static_cast<size_t>(opposite)) * 2u +
                    (same ? 1u : 0u);
                if (kn[key] == 0) {
                  tab[key] = conditional_error(hg, k, i, opposite, same);
                  kn[key] = 1;
                }
                e[i] = tab[key];
              } else {
                e[i] = conditional_error(hg, k, i, opposite, same);
              }
            }
            last = std::max(last, L);
            const std::vector<double>& pr = P[static_cast<size_t>(a) * np + b];
            double s = 0.0;
            for (int i = k; i <= L; ++i) s = s + pr[static_cast<size_t>(i - k)] * e[i];
            values[static_cast<size_t>(j) * cells + static_cast<size_t>(a) * np + b] = s;
          }
        });
      }
    }
  } else {
    // Per (k, p): the inclusion weights pi_r (as knn_NP_regression forms them) and the pair
    // coefficients alpha_q = (Hyp_q / q)(k - 1)/(q - 1), beta_q = (Hyp_q / q)(k - 1)(k - 2) /
    // ((q - 1)(q - 2)), in extended precision. With prefix sums P1(j) = sum_{r<=j} y_r and
    // P2(j) = sum_{r<s<=j} y_r y_s, the pair sum is S2 = sum_q alpha_q y_q P1(q-1) + beta_q
    // P2(q-1).
    hgp.reset(new HyperGeometrique(n));
    const HyperGeometrique& hg = *hgp;
    std::vector<std::vector<double>> pi(cells);
    std::vector<std::vector<long double>> alpha(cells), beta(cells);
    for (int a = 0; a < nk; ++a) {
      for (int b = 0; b < np; ++b) {
        const int k = ks[a], p = ps[b], L = k + p - 1;
        const size_t c = static_cast<size_t>(a) * np + b;
        std::vector<long double> hyp(static_cast<size_t>(p));
        for (int t = 0; t < p; ++t)
          hyp[static_cast<size_t>(t)] = hg.calcule(k + t, n - 1 - k - t, p - 1, t);
        pi[c].resize(static_cast<size_t>(L));
        for (int r = 1; r <= L; ++r) {
          const double ar =
              r >= k ? (1.0 / r) * static_cast<double>(hyp[static_cast<size_t>(r - k)]) : 0.0;
          double br = 0.0;
          for (int q = std::max(r + 1, k); q <= L; ++q) {
            const long double term =
                ((hyp[static_cast<size_t>(q - k)] * (1.0 / q)) * (k - 1)) / (q - 1);
            br = static_cast<double>(br + term);
          }
          pi[c][static_cast<size_t>(r - 1)] = ar + br;
        }
        alpha[c].assign(static_cast<size_t>(p), 0.0L);
        beta[c].assign(static_cast<size_t>(p), 0.0L);
        for (int q = k; q <= L; ++q) {
          const long double w = hyp[static_cast<size_t>(q - k)] / q;
          if (k >= 2) alpha[c][static_cast<size_t>(q - k)] = w * (k - 1) / (q - 1);
          if (k >= 3)
            beta[c][static_cast<size_t>(q - k)] = w * (static_cast<long double>(k - 1) * (k - 2)) /
                                                  (static_cast<long double>(q - 1) * (q - 2));
        }
      }
    }
    std::vector<long double> prefix(static_cast<size_t>(threads) * SS * 2);
    const Point_Neighbors* const search = lists();
    for_each_index(count, threads, 64, [&](int w, int j) {
      const int row = begin + j;
      point* const* nb = search[row].neighbors;
      long double* P1 = &prefix[static_cast<size_t>(w) * SS * 2];
      long double* P2 = P1 + SS;
      P1[0] = 0.0L;
      P2[0] = 0.0L;
      for (int r = 1; r <= M; ++r) {
        const long double yr = nb[r - 1]->response;
        P2[r] = P2[r - 1] + yr * P1[r - 1];
        P1[r] = P1[r - 1] + yr;
      }
      const long double Y = pts[row].response;
      for (int a = 0; a < nk; ++a) {
        for (int b = 0; b < np; ++b) {
          const int k = ks[a], L = k + ps[b] - 1;
          const size_t c = static_cast<size_t>(a) * np + b;
          // S1 and S3 as the export forms them (double, rank order); S2 from the prefix sums.
          double S1 = 0.0, S3 = 0.0;
          const double* pr = pi[c].data();
          for (int r = 1; r <= L; ++r) {
            const double yr = nb[r - 1]->response;
            S1 = S1 + pr[r - 1] * (yr * yr);
            S3 = S3 + pr[r - 1] * yr;
          }
          long double S2 = 0.0L;
          const long double* al = alpha[c].data();
          const long double* be = beta[c].data();
          for (int q = k; q <= L; ++q) {
            const long double yq = nb[q - 1]->response;
            S2 += al[q - k] * yq * P1[q - 1] + be[q - k] * P2[q - 1];
          }
          const double Yd = static_cast<double>(Y);
          const double e =
              (((1.0 / k) * S1 + Yd * Yd) + (2.0 / k) * static_cast<double>(S2)) - (Yd + Yd) * S3;
          values[static_cast<size_t>(j) * cells + c] = e;
        }
      }
    });
  }

  // Risks: the observation values summed in observation order, then scaled by 1/n, as the
  // exports form them. Every cell is its own running sum over the rows; groups of cells are
  // shared among the workers (each group's sums 8 entries apart from the next group's).
  const size_t groups = std::min(static_cast<size_t>(threads), cells);
  std::vector<double> total(cells + 8u * groups, 0.0);
  for_each_index(static_cast<int>(groups), static_cast<int>(groups), 1, [&](int, int g) {
    const size_t c0 = cells * static_cast<size_t>(g) / groups;
    const size_t c1 = cells * (static_cast<size_t>(g) + 1u) / groups;
    double* tot = &total[8u * static_cast<size_t>(g)];
    for (int j = 0; j < count; ++j) {
      const double* row = &values[static_cast<size_t>(j) * cells];
      for (size_t c = c0; c < c1; ++c) tot[c] = tot[c] + row[c];
    }
    for (size_t c = c0; c < c1; ++c) risks[c] = (1.0 / n) * tot[c];
  });
  if (errors != nullptr)
    std::copy(values.get(), values.get() + static_cast<size_t>(count) * cells, errors);
}

}  // namespace mirtolan
