#include "bootstrap/bootstrap_multiset.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame/points.h"
#include "neighbours/distance.h"
#include "neighbours/exact_search.h"
#include "neighbours/heap.h"

namespace mirtolan {
namespace {

using ld = long double;
using std::size_t;

// Values of m whose probability is below this are left out of every sum; together they weigh less
// than n 2^-1100, far under the smallest double.
const ld kNegligible = std::ldexp(1.0L, -1100);

inline size_t sz(int v) { return static_cast<size_t>(v); }

// Everything that depends on m but not on the ranks, for the kept values m_lo .. m_hi.
struct Per_m {
  int k = 0;
  int m_lo = 1;
  int m_hi = 0;
  std::vector<ld> p_over_n;  // p_m / n
  std::vector<ld> weight;    // [(m - m_lo) k + s - 1]: p_m (n - m) / (n (n - 1)) q(m, s)
  std::vector<ld> few;       // [(m - m_lo) k + s']: P(s' sampled boxes hold at most k-1-s' extras)
  ld skipped = 0.0L;         // total probability of the values of m left out

  ld w(int m, int s) const { return weight[sz(m - m_lo) * sz(k) + sz(s - 1)]; }
};

// p_m, the probability that m observations are left out: the number of multisets of n draws with
// n - m distinct observations, C(n, m) C(n - 1, m), over all but the one with m = 0. Built by the
// ratio of consecutive counts from the most probable m, then normalised over m = 1 .. n - 1.
std::vector<ld> left_out_law(int n) {
  std::vector<ld> w(sz(n), 0.0L);
  auto ratio = [n](int m) {  // count(m + 1) / count(m)
    return (static_cast<ld>(n - m) * static_cast<ld>(n - 1 - m)) /
           (static_cast<ld>(m + 1) * static_cast<ld>(m + 1));
  };
  int mode = 1;
  while (mode < n - 1 && ratio(mode) >= 1.0L) ++mode;
  w[sz(mode)] = 1.0L;
  for (int m = mode; m < n - 1; ++m) w[sz(m + 1)] = w[sz(m)] * ratio(m);
  for (int m = mode; m > 1; --m) w[sz(m - 1)] = w[sz(m)] / ratio(m - 1);
  ld total = 0.0L;
  for (int m = 1; m <= n - 1; ++m) total += w[sz(m)];
  for (int m = 1; m <= n - 1; ++m) w[sz(m)] /= total;
  return w;
}

// For one m (N = n - m sampled observations sharing m extra draws, every multiset equally likely):
// q(m, s) for s = 1 .. k and P(X_s' <= k - 1 - s') for s' = 0 .. k - 1, where X_s' counts the
// extras that fall on s' given sampled observations.
void per_m_terms(int n, int m, int k, ld* q, ld* few, ld* R) {
  const int N = n - m;
  // R[s' k + x] = P(X_s' = x) for s' < min(k, N), x <= k - 1 - s':
  // C(s' + x - 1, x) C(N - s' + m - x - 1, m - x) / C(N + m - 1, m), by ratios in s' and in x.
  const int s_top = k < N ? k : N;  // s' < s_top
  ld head = 1.0L;                   // P(X_s' = 0)
  for (int sp = 0; sp < s_top; ++sp) {
    ld* row = R + sz(sp) * sz(k);
    row[0] = head;
    for (int x = 0; x + 1 <= k - 1 - sp; ++x) {
      if (x >= m) {
        row[x + 1] = 0.0L;
      } else {
        row[x + 1] = row[x] * static_cast<ld>(sp + x) / static_cast<ld>(x + 1) *
                     static_cast<ld>(m - x) / static_cast<ld>(N - sp + m - x - 1);
      }
    }
    head = head * static_cast<ld>(N - 1 - sp) / static_cast<ld>(N + m - 1 - sp);
  }
  for (int sp = 0; sp < k; ++sp) {
    ld sum = 0.0L;
    if (sp < s_top) {
      const ld* row = R + sz(sp) * sz(k);
      for (int x = 0; x <= k - 1 - sp; ++x) sum += row[x];
    }
    few[sp] = sum;  // s' >= N: all n draws are on them, at least k
  }
  // q(m, s): the first s - 1 sampled observations hold x <= k - s extras and the s-th at least
  // k - s - x of the m - x left, spread over the K = N - s + 1 observations from the s-th on;
  // P(one of K boxes holds >= z of M) = C(M - z + K - 1, K - 1) / C(M + K - 1, K - 1).
  for (int s = 1; s <= k; ++s) {
    q[s - 1] = 0.0L;
    if (s > N || m < k - s) continue;
    const ld* row = R + sz(s - 1) * sz(k);
    const int K = N - s + 1;
    int M = m - (k - s);
    ld box = 1.0L;  // x = k - s: z = 0
    ld sum = 0.0L;
    for (int x = k - s;; --x) {
      sum += row[x] * box;
      if (x == 0) break;
      box = box * static_cast<ld>(M + 1) / static_cast<ld>(M + K);
      ++M;
    }
    q[s - 1] = sum;
  }
}

// f[(Y (k + 1) + s) (k + 1) + a]: the error, for an observation labelled Y, of a vote of s sampled
// observations, a of them labelled 1, each drawn once, plus c = k - s extra draws spread over them
// (every multiset equally likely); a tie counts one half.
std::vector<ld> vote_errors(int k) {
  const size_t w = sz(k) + 1;
  std::vector<ld> f(2 * w * w, 0.0L);
  std::vector<ld> P(sz(k) + 1);
  for (int s = 1; s <= k; ++s) {
    const int c = k - s;
    for (int a = 0; a <= s; ++a) {
      const int b = s - a;
      // P[x]: probability that x of the c extras fall on the a observations labelled 1.
      for (int x = 0; x <= c; ++x) P[sz(x)] = 0.0L;
      if (a == 0) {
        P[0] = 1.0L;
      } else if (b == 0) {
        P[sz(c)] = 1.0L;
      } else {
        ld p0 = 1.0L;  // C(b + c - 1, c) / C(s + c - 1, c)
        for (int i = b; i <= s - 1; ++i) p0 = p0 * static_cast<ld>(i) / static_cast<ld>(i + c);
        P[0] = p0;
        for (int x = 0; x < c; ++x)
          P[sz(x + 1)] = P[sz(x)] * static_cast<ld>(a + x) / static_cast<ld>(x + 1) *
                         static_cast<ld>(c - x) / static_cast<ld>(b + c - x - 1);
      }
      ld err1 = 0.0L;  // Y = 1: fewer than k/2 votes for 1
      ld err0 = 0.0L;  // Y = 0: more than k/2
      for (int x = 0; x <= c; ++x) {
        const int v = 2 * (a + x);
        if (v < k) err1 += P[sz(x)];
        if (v > k) err0 += P[sz(x)];
        if (v == k) {
          err1 += 0.5L * P[sz(x)];
          err0 += 0.5L * P[sz(x)];
        }
      }
      f[(0 * w + sz(s)) * w + sz(a)] = err0;
      f[(1 * w + sz(s)) * w + sz(a)] = err1;
    }
  }
  return f;
}

class Multiset_bootstrap {
 public:
  Multiset_bootstrap(const double* x, const double* y, int n, int d, int k, int threads)
      : n_(n), d_(d), k_(k), threads_(threads), words_(sz((n - 1 + 63) / 64)), pts_(x, y, n, d) {
    own_.resize(sz(n_));
    for (int i = 0; i < n_; ++i) own_[sz(i)] = y[i] == 1.0 ? 1 : 0;
    build_per_m();
    f_ = vote_errors(k_);
    log_fact_.resize(sz(n_) + 1);
    // lgammal_r, not lgammal: lgammal writes the process-wide signgam, which calls on other
    // threads would race on. The values are the same.
    int sign = 0;
    for (int i = 0; i <= n_; ++i) log_fact_[sz(i)] = lgammal_r(static_cast<ld>(i) + 1.0L, &sign);
  }

  void run(double* risk_out, double* errors_out);

 private:
  bool label(int i, int r) const {  // label of observation i's rank r + 1 is 1.0
    return ((bits_[sz(i) * words_ + sz(r / 64)] >> (r % 64)) & 1u) != 0;
  }
  void heap_list(int i, Heap& heap);
  void build_lists(int J);
  void build_per_m();
  void build_W(int J);
  void build_binomials(int J);
  ld tail(int J) const;
  ld class_value(int j, int A, int yj, int Y) const;
  ld log_comb(int a, int b) const {
    return log_fact_[sz(a)] - log_fact_[sz(b)] - log_fact_[sz(a - b)];
  }

  int n_, d_, k_, threads_;
  size_t words_;
  make_points pts_;
  std::vector<int> depth_;                    // ranks of each list whose labels are in bits_
  std::vector<std::unique_ptr<Heap>> heaps_;  // one per worker
  std::vector<std::uint64_t> bits_;           // labels along every list, one bit per rank
  std::vector<char> own_;                     // observation i is labelled 1.0
  Per_m pm_;
  std::vector<ld> W_;  // [j k + s - 1], j = 1 .. J_W
  int J_W_ = 0;
  std::vector<ld> binom_;  // [A k + a]: C(A, a), a < k, A <= J_B
  int J_B_ = -1;
  std::vector<ld> f_;
  std::vector<ld> log_fact_;
};

// Observation i's list, as EBootstrap builds it: every other observation offered in observation
// order to a heap of n - 1, then sorted. All n - 1 labels are kept.
void Multiset_bootstrap::heap_list(int i, Heap& heap) {
  heap.count = 0;
  point* P = pts_.points;
  const point* query = &P[i];
  for (int o = 0; o < n_; ++o) {
    if (o == i) continue;
    heap.maketas(&P[o], distance_coords(query->coords, P[o].coords, d_));
  }
  heap.sort();
  std::uint64_t* row = &bits_[sz(i) * words_];
  for (size_t w = 0; w < words_; ++w) row[w] = 0u;
  for (int r = 0; r < n_ - 1; ++r) {
    if (heap.candidats[r].pt->response == 1.0) row[r / 64] |= std::uint64_t{1} << (r % 64);
  }
  depth_[sz(i)] = n_ - 1;
}

// The labels of ranks 1 .. J of every list. The heap's order differs from the (distance, number)
// order of the library's exact search only among equal distances, and only the labels matter: so
// the J + 1 nearest are searched for, and when no run of equal distances among the first J mixes
// the labels and rank J + 1 is strictly farther than rank J, their labels are the heap's.
// Otherwise the heap builds the whole list.
void Multiset_bootstrap::build_lists(int J) {
  const int n = n_;
  bits_.assign(sz(n) * words_, 0u);
  depth_.assign(sz(n), 0);
  heaps_.clear();
  for (int t = 0; t < threads_; ++t) heaps_.push_back(std::make_unique<Heap>(n - 1));
  if (J + 1 > n - 1) {
    for_each_index(n, threads_, 4, [&](int worker, int i) { heap_list(i, *heaps_[sz(worker)]); });
    return;
  }
  const point* P = pts_.points;
  for_each_nearest(
      P, n, d_, J + 1, threads_, 0, n, [] {},
      [&](int worker, int i, const Near* list) {
        bool mixed = list[J].dist == list[J - 1].dist;
        for (int r = 1; r < J && !mixed; ++r) {
          mixed = list[r].dist == list[r - 1].dist &&
                  (P[list[r].idx].response == 1.0) != (P[list[r - 1].idx].response == 1.0);
        }
        if (mixed) {
          heap_list(i, *heaps_[sz(worker)]);
          return;
        }
        std::uint64_t* row = &bits_[sz(i) * words_];
        for (int r = 0; r < J; ++r)
          if (P[list[r].idx].response == 1.0) row[r / 64] |= std::uint64_t{1} << (r % 64);
        depth_[sz(i)] = J;
      });
}

void Multiset_bootstrap::build_per_m() {
  const int n = n_, k = k_;
  const std::vector<ld> p = left_out_law(n);
  int lo = 1, hi = n - 1;
  while (lo < hi && p[sz(lo)] < kNegligible) ++lo;
  while (hi > lo && p[sz(hi)] < kNegligible) --hi;
  for (int m = 1; m <= n - 1; ++m)
    if (m < lo || m > hi) pm_.skipped += p[sz(m)];
  pm_.k = k;
  pm_.m_lo = lo;
  pm_.m_hi = hi;
  const int count = hi - lo + 1;
  pm_.p_over_n.resize(sz(count));
  pm_.weight.assign(sz(count) * sz(k), 0.0L);
  pm_.few.assign(sz(count) * sz(k), 0.0L);
  std::vector<ld> R(sz(threads_) * sz(k) * sz(k));
  const ld nd = static_cast<ld>(n);
  for_each_index(count, threads_, 16, [&](int worker, int idx) {
    const int m = lo + idx;
    ld* q = &pm_.weight[sz(idx) * sz(k)];
    per_m_terms(n, m, k, q, &pm_.few[sz(idx) * sz(k)], &R[sz(worker) * sz(k) * sz(k)]);
    const ld c = p[sz(m)] * static_cast<ld>(n - m) / (nd * (nd - 1.0L));
    for (int s = 0; s < k; ++s) q[s] *= c;
    pm_.p_over_n[sz(idx)] = p[sz(m)] / nd;
  });
}

// W(j, s) for j = 1 .. J (recomputed from j = 1: the recurrences start at j = s).
void Multiset_bootstrap::build_W(int J) {
  if (J <= J_W_) return;
  const int n = n_, k = k_;
  W_.assign((sz(J) + 1) * sz(k), 0.0L);
  std::vector<ld> inv(sz(n));
  for (int j = 1; j < n - 1; ++j) inv[sz(j)] = 1.0L / static_cast<ld>(n - j - 1);
  const int s_max = k < J ? k : J;
  for_each_index(s_max, threads_, 1, [&](int, int s0) {
    const int s = s0 + 1;
    for (int m = pm_.m_lo; m <= pm_.m_hi; ++m) {
      const ld c = pm_.w(m, s);
      if (c == 0.0L) continue;
      // g_s(m, s) = C(n - s - 1, m - 1) / C(n - 2, m - 1)
      ld g = 1.0L;
      for (int i = 1; i <= s - 1; ++i)
        g = g * static_cast<ld>(n - m - i) / static_cast<ld>(n - 1 - i);
      for (int j = s; j <= J; ++j) {
        W_[sz(j) * sz(k) + sz(s - 1)] += c * g;
        if (j == J || j >= n - 1) break;
        // g_s(m, j + 1) = g_s(m, j) (m - 1 - j + s) / (n - j - 1); zero once the left-out are used
        // up
        g = g * static_cast<ld>(m - 1 - j + s) * inv[sz(j)];
        if (g == 0.0L) break;
      }
    }
  });
  J_W_ = J;
}

void Multiset_bootstrap::build_binomials(int J) {
  if (J <= J_B_) return;
  const size_t k = sz(k_);
  binom_.assign((sz(J) + 1) * k, 0.0L);
  binom_[0] = 1.0L;
  for (int A = 1; A <= J; ++A) {
    binom_[sz(A) * k] = 1.0L;
    for (size_t a = 1; a < k; ++a)
      binom_[sz(A) * k + a] = binom_[sz(A - 1) * k + a] + binom_[sz(A - 1) * k + a - 1];
  }
  J_B_ = J;
}

// Upper bound of the mass beyond rank J: sum over m of p_m / n P(ranks 1 .. J hold fewer than k
// draws), the number S of sampled observations among them hypergeometric (N of the n - 1 others
// are sampled when i is left out).
ld Multiset_bootstrap::tail(int J) const {
  const int n = n_, k = k_;
  if (J >= n - 1) return pm_.skipped;
  ld total = 0.0L;
  for (int m = pm_.m_lo; m <= pm_.m_hi; ++m) {
    const int N = n - m;
    const ld* few = &pm_.few[sz(m - pm_.m_lo) * sz(k)];
    const ld all = log_comb(n - 1, N);
    ld sum = 0.0L;
    for (int s = 0; s < k && s <= J && s <= N; ++s) {
      if (N - s > n - 1 - J || few[s] == 0.0L) continue;
      sum += expl(log_comb(J, s) + log_comb(n - 1 - J, N - s) - all) * few[s];
    }
    total += pm_.p_over_n[sz(m - pm_.m_lo)] * sum;
  }
  // The logarithms carry about 1e-14 of relative error: a margin keeps this an upper bound.
  return total * (1.0L + std::ldexp(1.0L, -30)) + pm_.skipped;
}

// The share of rank j, for an observation labelled Y whose ranks before j hold A labels 1 and whose
// rank j is labelled yj.
ld Multiset_bootstrap::class_value(int j, int A, int yj, int Y) const {
  const int k = k_;
  const int B = j - 1 - A;
  const size_t w = sz(k) + 1;
  const ld* CA = &binom_[sz(A) * sz(k)];
  const ld* CBv = &binom_[sz(B) * sz(k)];
  const ld* Wj = &W_[sz(j) * sz(k)];
  ld total = 0.0L;
  const int s_max = k < j ? k : j;
  for (int s = 1; s <= s_max; ++s) {
    const ld Ws = Wj[s - 1];
    if (Ws == 0.0L) continue;
    const ld* fs = &f_[(sz(Y) * w + sz(s)) * w + sz(yj)];
    int a_lo = s - 1 - B;
    if (a_lo < 0) a_lo = 0;
    const int a_hi = A < s - 1 ? A : s - 1;
    ld inner = 0.0L;
    for (int a = a_lo; a <= a_hi; ++a) inner += CA[a] * CBv[s - 1 - a] * fs[a];
    total += Ws * inner;
  }
  return total;
}

void Multiset_bootstrap::run(double* risk_out, double* errors_out) {
  const int n = n_, k = k_;
  const ld total_mass = 1.0L / static_cast<ld>(n);
  // First depth: where the mass left beyond it is under 2^-64 of one observation's whole mass.
  int J = 2 * k + 40;
  if (J > n - 1) J = n - 1;
  ld tau = tail(J);
  while (J < n - 1 && tau > std::ldexp(total_mass, -64)) {
    J = J + J / 2;
    if (J > n - 1) J = n - 1;
    tau = tail(J);
  }
  build_lists(J);
  build_W(J);
  build_binomials(J);

  // The classes (j, A, y_j, Y) that the lists reach, up to rank Jm, marked, then computed once
  // each (4 j slots for rank j: about 2 Jm^2 in all, so Jm is capped); deeper ranks, reached only
  // when k is large, are computed where they are met.
  const int Jm = J < 1024 ? J : 1024;
  std::vector<size_t> offset(sz(Jm) + 2, 0);
  for (int j = 1; j <= Jm; ++j) offset[sz(j) + 1] = offset[sz(j)] + 4 * sz(j);
  std::vector<char> used(offset[sz(Jm) + 1], 0);
  std::vector<ld> value(offset[sz(Jm) + 1], 0.0L);
  for (int i = 0; i < n; ++i) {
    const int Y = own_[sz(i)];
    int A = 0;
    for (int j = 1; j <= Jm; ++j) {
      const int yj = label(i, j - 1) ? 1 : 0;
      used[offset[sz(j)] + 4 * sz(A) + sz(2 * yj + Y)] = 1;
      A += yj;
    }
  }
  for_each_index(Jm, threads_, 1, [&](int, int j0) {
    const int j = j0 + 1;
    for (size_t e = offset[sz(j)]; e < offset[sz(j) + 1]; ++e) {
      if (!used[e]) continue;
      const size_t c = e - offset[sz(j)];
      value[e] = class_value(j, static_cast<int>(c / 4), static_cast<int>((c % 4) / 2),
                             static_cast<int>(c % 2));
    }
  });
  std::vector<ld> S(sz(n), 0.0L);
  std::vector<int> A_at(sz(n), 0);  // 1-labels among ranks 1 .. J of each list
  for_each_index(n, threads_, 16, [&](int, int i) {
    const int Y = own_[sz(i)];
    int A = 0;
    ld sum = 0.0L;
    for (int j = 1; j <= J; ++j) {
      const int yj = label(i, j - 1) ? 1 : 0;
      sum += j <= Jm ? value[offset[sz(j)] + 4 * sz(A) + sz(2 * yj + Y)] : class_value(j, A, yj, Y);
      A += yj;
    }
    S[sz(i)] = sum;
    A_at[sz(i)] = A;
  });

  // Observations whose partial sum does not yet dwarf the mass left take more ranks.
  const ld floor_abs = std::ldexp(1.0L, -1080);
  std::vector<int> pending;
  for (int i = 0; i < n; ++i)
    if (tau > std::ldexp(S[sz(i)], -54) && tau > floor_abs) pending.push_back(i);
  while (!pending.empty() && J < n - 1) {
    int J2 = 4 * J;
    if (J2 > n - 1) J2 = n - 1;
    build_W(J2);
    build_binomials(J2);
    const int from = J;
    for_each_index(static_cast<int>(pending.size()), threads_, 1, [&](int worker, int idx) {
      const int i = pending[sz(idx)];
      if (depth_[sz(i)] < J2) heap_list(i, *heaps_[sz(worker)]);
      const int Y = own_[sz(i)];
      int A = A_at[sz(i)];
      ld sum = S[sz(i)];
      for (int j = from + 1; j <= J2; ++j) {
        const int yj = label(i, j - 1) ? 1 : 0;
        sum += class_value(j, A, yj, Y);
        A += yj;
      }
      S[sz(i)] = sum;
      A_at[sz(i)] = A;
    });
    J = J2;
    tau = tail(J);
    std::vector<int> still;
    for (int i : pending)
      if (tau > std::ldexp(S[sz(i)], -54) && tau > floor_abs) still.push_back(i);
    pending.swap(still);
  }

  ld risk = 0.0L;
  for (int i = 0; i < n; ++i) risk += S[sz(i)];
  *risk_out = static_cast<double>(risk);
  for (int i = 0; i < n; ++i) errors_out[i] = static_cast<double>(S[sz(i)]);
}

}  // namespace

void bootstrap_multiset(const double* x, const double* y, int n, int d, int k, int threads,
                        double* risk_out, double* errors_out) {
  Multiset_bootstrap b(x, y, n, d, k, threads);
  b.run(risk_out, errors_out);
}

}  // namespace mirtolan
