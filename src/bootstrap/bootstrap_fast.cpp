#include "bootstrap/bootstrap_fast.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bootstrap/bootstrap_terms.h"
#include "frame/points.h"
#include "frame/progress.h"
#include "neighbours/distance.h"
#include "neighbours/heap.h"
#include "tables/fonctions.h"

namespace mirtolan {
namespace {

// Class of an observation's own label: +0.0, 1.0 or -0.0 (a label the checks accept as 0). The
// sign of a zero label can reach f, so the two zeros are kept apart.
int label_class(double v) {
  if (v == 1.0) return 1;
  return std::signbit(v) ? 2 : 0;
}

double label_value(int cls) { return cls == 1 ? 1.0 : (cls == 2 ? -0.0 : 0.0); }

// f(s, a, label): the expected error of the vote when the sampled ranks up to j hold s
// observations, a of them labelled 1, and the c = k - s extra draws spread over them. The same
// expressions as EpsilonBootstrap evaluates for a = ones_j - u, b = zeros_j - t + u, c = k - j + t.
class VoteErrors {
 public:
  VoteErrors(const Fonctions& F, int k) : F_(F), k_(k), rows_(static_cast<std::size_t>(k) + 1) {}

  double get(int s, int a, int cls) {
    std::vector<double>& row = rows_[static_cast<std::size_t>(s)];
    if (row.empty()) row.assign(3 * (static_cast<std::size_t>(s) + 1), -1.0);
    double& slot = row[3 * static_cast<std::size_t>(a) + static_cast<std::size_t>(cls)];
    // Every f lies in [0, 1] (up to rounding), so -1 marks a slot not yet computed.
    if (slot == -1.0) slot = compute(s, a, cls);
    return slot;
  }

 private:
  double compute(int s, int a, int cls) const {
    const double Yi = label_value(cls);
    const int b = s - a;
    const int c = k_ - s;
    const int half = entier(k_);
    double f;
    if (c == 0) {
      f = single_draw_error(a, k_, Yi);
    } else {
      const long double cum = F_.Pno_cum(a, b, c, static_cast<double>(half - a));
      if (k_ % 2 != 0) {
        f = Yi == 1.0 ? static_cast<double>(1.0L - cum) : static_cast<double>(cum);
      } else {
        const long double tie = F_.Pno(a, b, c, static_cast<double>(k_ / 2 - a));
        const double g = Yi == 1.0 ? static_cast<double>(1.0L - cum) : static_cast<double>(cum);
        f = Yi == 1.0 ? static_cast<double>(static_cast<long double>(g) + 0.5L * tie)
                      : static_cast<double>(static_cast<long double>(g) - 0.5L * tie);
      }
    }
    return f;
  }

  const Fonctions& F_;
  int k_;
  std::vector<std::vector<double>> rows_;  // rows_[s]: 3 (s + 1) slots, allocated on first use
};

// C(a, p) and its logarithm for p = a - r, 0 <= r <= min(a, k - 1): every binomial coefficient
// the probabilities P_u = Phyper(A, B, t, u) of the sum over u read, since there A - u, B - (t - u)
// and A + B - t are all at most j - 1 - t = s - 1 <= k - 1. The values are F.comb's own, and the
// logarithms logl of them, so Phyper's expression can be evaluated on the same operands with one
// expl instead of four expl and three logl.
class NearCombs {
 public:
  NearCombs(const Fonctions& F, int a_max, int k) : offset_(static_cast<std::size_t>(a_max) + 2) {
    const int r_cap = k - 1;
    offset_[0] = 0;
    for (int a = 0; a <= a_max; ++a) {
      const int width = (a < r_cap ? a : r_cap) + 1;
      offset_[static_cast<std::size_t>(a) + 1] =
          offset_[static_cast<std::size_t>(a)] + static_cast<std::size_t>(width);
    }
    value_.resize(offset_.back());
    log_.resize(offset_.back());
    for (int a = 0; a <= a_max; ++a) {
      const std::size_t base = offset_[static_cast<std::size_t>(a)];
      const int width = static_cast<int>(offset_[static_cast<std::size_t>(a) + 1] - base);
      for (int r = 0; r < width; ++r) {
        const long double c = F.comb(a, a - r);
        value_[base + static_cast<std::size_t>(r)] = c;
        log_[base + static_cast<std::size_t>(r)] = logl(c);
      }
    }
  }

  // Phyper(A, B, t, u) rounded to double, as the literal evaluation rounds it.
  double phyper(int A, int B, int t, int u) const {
    const std::size_t ie = at(A, A - u);
    const std::size_t i_f = at(B, B - (t - u));
    const std::size_t ig = at(A + B, A + B - t);
    const long double e = value_[ie];
    const long double f = value_[i_f];
    const long double g = value_[ig];
    if (e == 0.0L || f == 0.0L || g == 0.0L) return 0.0;
    return static_cast<double>(
        expl(static_cast<long double>(static_cast<double>((log_[ie] + log_[i_f]) - log_[ig]))));
  }

 private:
  std::size_t at(int a, int r) const {
    return offset_[static_cast<std::size_t>(a)] + static_cast<std::size_t>(r);
  }
  std::vector<std::size_t> offset_;
  std::vector<long double> value_;
  std::vector<long double> log_;
};

}  // namespace

void bootstrap_risk_fast(const double* x, const double* y, int n, int d, int k, double epsilon,
                         double* risk_out, double* errors_out) {
  static_assert(6 * kMaxBootstrapN + 5 < 65536, "a class key must fit in 16 bits");
  const std::size_t nn = static_cast<std::size_t>(n);
  const int ranks = n - 1;

  make_points pts(x, y, n, d);
  Fonctions F(n);

  // keys[(j - 1) n + i] describes observation i at rank j: ((ones_j * 2 + y_j) * 3 + class of
  // Y_i), where ones_j counts the 1-labels among ranks 1 .. j and y_j is the label at rank j.
  // Each list is built exactly as EpsilonBootstrap builds it: every other observation offered in
  // observation order to a heap of n - 1, then sorted, so equidistant neighbours come out alike.
  std::vector<std::uint16_t> keys(static_cast<std::size_t>(ranks) * nn);
  int class_count = 1;  // label classes 0 .. class_count - 1 are computed (2 only with a -0.0)
  progress_total(n);
  for (int i = 0; i < n; ++i) {
    poll(1);
    point* query = &pts.points[i];
    Heap heap(ranks);
    for (int o = 0; o < n; ++o) {
      if (o == i) continue;
      heap.maketas(&pts.points[o], distance_coords(query->coords, pts.points[o].coords, d));
    }
    heap.sort();
    const int cls = label_class(query->response);
    if (cls + 1 > class_count) class_count = cls + 1;
    int ones = 0;
    for (int r = 0; r < ranks; ++r) {
      const int yj = heap.candidats[r].pt->response == 1.0 ? 1 : 0;
      ones += yj;
      keys[static_cast<std::size_t>(r) * nn + static_cast<std::size_t>(i)] =
          static_cast<std::uint16_t>((ones * 2 + yj) * 3 + cls);
    }
  }

  int Binf = 1;
  int Bsup = n - 1;
  bootstrap_m_range(F, n, epsilon, &Binf, &Bsup);

  VoteErrors votes(F, k);
  const NearCombs combs(F, n - 2, k);

  // Per-observation running sums, formed as EpsilonBootstrap forms them: part_j over j for one m,
  // part_l over m. The values of m are taken in blocks, j outside m inside each block, so that the
  // probabilities P_u, which depend on j, the pair (ones_j, y_j), t and u but not on m, are
  // evaluated once per block instead of once per m; every sum still adds the same terms in the
  // same order (part_j of each m over increasing j, part_l over increasing m).
  std::vector<double> part_l(nn, 0.0);
  const int m_count = Bsup - Binf + 1;
  const int block = static_cast<int>(std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(m_count), (std::size_t{1} << 22) / nn)));
  std::vector<double> part_j(static_cast<std::size_t>(block) * nn);
  // The sum over t for one (m, j) and one key; stamp marks the (m, j) a pair (ones_j, y_j) was
  // last computed for.
  const std::size_t key_count = 6 * nn + 6;
  const std::size_t pair_count = key_count / 3;
  std::vector<double> memo(key_count, 0.0);
  std::vector<long> stamp(pair_count, -1);
  long current = 0;
  std::vector<double> prefix(static_cast<std::size_t>(k) + 1);
  const std::size_t uk = static_cast<std::size_t>(k);
  std::vector<long double> G(static_cast<std::size_t>(block) * (uk + 1));
  std::vector<char> G_done(static_cast<std::size_t>(block) * (uk + 1));
  // P_u for the current j: [(pair k + t - t_base) k + A - u], t_base = max(0, j - k); A - u < k
  // and t - t_base < k (see NearCombs). Kept only while it stays small (k^2 per pair).
  const bool cache_pu = pair_count * uk * uk <= (std::size_t{1} << 22);
  std::vector<double> pu(cache_pu ? pair_count * uk * uk : 0);
  std::vector<int> pu_stamp(cache_pu ? pair_count * uk : 0, 0);
  std::vector<double> p_m(static_cast<std::size_t>(block));
  std::vector<double> md_m(static_cast<std::size_t>(block));

  // Progress: the n lists above, then one piece per (block of m, j).
  progress_total(n + static_cast<double>((Bsup - Binf + block) / block) * (n - 1));
  for (int m0 = Binf; m0 <= Bsup; m0 += block) {
    const int m1 = std::min(Bsup, m0 + block - 1);
    for (int m = m0; m <= m1; ++m) {
      const std::size_t b = static_cast<std::size_t>(m - m0);
      p_m[b] = static_cast<double>(F.Nhyper(m, n));
      md_m[b] = static_cast<double>(m);
      for (std::size_t s = 0; s <= uk; ++s) G_done[b * (uk + 1) + s] = 0;
    }
    std::fill(part_j.begin(), part_j.end(), 0.0);

    for (int j = 1; j <= n - 1; ++j) {
      poll(1);
      const int t_base = j - k > 0 ? j - k : 0;
      for (int m = m0; m <= m1; ++m) {
        if (!(j + m >= k)) continue;
        const std::size_t b = static_cast<std::size_t>(m - m0);
        const double alpha_m = static_cast<double>(m) / static_cast<double>(n);
        const double beta_m = static_cast<double>(n - m) / (static_cast<double>(n) - 1.0);
        const double md = md_m[b];
        // G(s) = Pno_cum(s, n - m - s, m, k - s), computed on first use.
        auto tail = [&](int s) -> long double {
          const std::size_t at = b * (uk + 1) + static_cast<std::size_t>(s);
          if (!G_done[at]) {
            G[at] = F.Pno_cum(s, n - m - s, m, static_cast<double>(k - s));
            G_done[at] = 1;
          }
          return G[at];
        };
        // The range of t, as EpsilonBootstrap takes it; it holds at most k values (j - k <= t).
        int t_lo = 0;
        if (m + j - n > t_lo) t_lo = m + j - n;
        if (j - k > t_lo) t_lo = j - k;
        int t_hi = m - 1 < j - 1 ? m - 1 : j - 1;
        if (m + j - k < t_hi) t_hi = m + j - k;

        for (int t = t_lo; t <= t_hi; ++t) {
          const double h = static_cast<double>(F.Phyper(j - 1, n - j - 1, m - 1, t));
          const int s = j - t;  // 1 <= s <= k, and s <= n - m
          double q;
          if (j == 1) {
            // Here t = 0 and the single tail is Pno_cum(1, n - m - 1, m, k - 1) = G(1).
            q = static_cast<double>(tail(1));
          } else {
            q = static_cast<double>(tail(s) - tail(s - 1));
          }
          prefix[static_cast<std::size_t>(t - t_lo)] = (((p_m[b] * alpha_m) * beta_m) * h) * q;
        }

        ++current;
        const std::uint16_t* row = &keys[static_cast<std::size_t>(j - 1) * nn];
        double* pj = &part_j[b * nn];
        for (std::size_t i = 0; i < nn; ++i) {
          const std::size_t key = row[i];
          const std::size_t pair = key / 3;  // (ones_j, y_j): everything but the label of i
          if (stamp[pair] != current) {
            stamp[pair] = current;
            // The sum over t for every label class present, in one walk: the P_u are shared, and
            // each class's e and sum take exactly the literal evaluation's steps.
            const int yj = static_cast<int>(pair % 2);
            const int ones_j = static_cast<int>(pair / 2);
            const int zeros_j = j - ones_j;
            const double yv = static_cast<double>(yj);
            const int A = static_cast<int>(static_cast<double>(ones_j) - yv);
            const int B = static_cast<int>(static_cast<double>(zeros_j) - 1.0 + yv);
            double sum[3] = {0.0, 0.0, 0.0};
            for (int t = t_lo; t <= t_hi; ++t) {
              const int s = j - t;
              double e[3] = {0.0, 0.0, 0.0};
              int u_lo = static_cast<int>(static_cast<double>(t - zeros_j + 1) - yv);
              if (u_lo < 0) u_lo = 0;
              const int u_hi = A < t ? A : t;
              double* cached = nullptr;
              if (cache_pu) {
                const std::size_t pt = pair * uk + static_cast<std::size_t>(t - t_base);
                cached = &pu[pt * uk];
                if (pu_stamp[pt] != j) {
                  pu_stamp[pt] = j;
                  for (int u = u_lo; u <= u_hi; ++u) cached[A - u] = combs.phyper(A, B, t, u);
                }
              }
              for (int u = u_lo; u <= u_hi; ++u) {
                const double P_u = cached ? cached[A - u] : combs.phyper(A, B, t, u);
                for (int c = 0; c < class_count; ++c) {
                  e[c] = e[c] + (votes.get(s, ones_j - u, c) * P_u) / md;
                }
              }
              const double pre = prefix[static_cast<std::size_t>(t - t_lo)];
              for (int c = 0; c < class_count; ++c) sum[c] += pre * e[c];
            }
            for (int c = 0; c < class_count; ++c)
              memo[3 * pair + static_cast<std::size_t>(c)] = sum[c];
          }
          pj[i] += memo[key];
        }
      }
    }
    for (int m = m0; m <= m1; ++m) {
      const double* pj = &part_j[static_cast<std::size_t>(m - m0) * nn];
      for (std::size_t i = 0; i < nn; ++i) part_l[i] += pj[i];
    }
  }

  double total = 0.0;
  for (std::size_t i = 0; i < nn; ++i) total += part_l[i];

  // Every allocation is behind us: the outputs are written only now.
  *risk_out = total;
  for (std::size_t i = 0; i < nn; ++i) errors_out[i] = part_l[i];
}

}  // namespace mirtolan
