#include "bootstrap/ordinary_bootstrap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "neighbours/exact_search.h"

namespace mirtolan {
namespace {

using std::size_t;

// The neglected probability is split between the ranks beyond the depth (half of it) and the
// (r, a) terms dropped inside the depth (a quarter): together they stay below kOobNeglected.
constexpr long double kTailBudget = kOobNeglected / 2;
constexpr long double kDropBudget = kOobNeglected / 4;

// Labels up to this many classes serve as their own compact class numbers.
constexpr int kDirectClasses = 64;

// ln Bin(n, p)(a) = ln C(n, a) + a ln p + (n - a) ln(1 - p), for 0 < p < 1.
long double log_binomial(const Oob_logs& L, int a, long double lnp, long double ln1mp) {
  return L.falling[static_cast<size_t>(a)] - L.fact[static_cast<size_t>(a)] + a * lnp +
         static_cast<long double>(L.n - a) * ln1mp;
}

// ln Bin(m, p)(x) for m <= the table's top (the votes' own binomials).
long double log_binomial_small(const Oob_logs& L, int m, int x, long double lnp,
                               long double ln1mp) {
  return L.fact[static_cast<size_t>(m)] - L.fact[static_cast<size_t>(x)] -
         L.fact[static_cast<size_t>(m - x)] + x * lnp + static_cast<long double>(m - x) * ln1mp;
}

// P(S < k) for S ~ Bin(n, p), 0 < p <= 1.
long double lower_tail(const Oob_logs& L, int k, long double p) {
  if (p >= 1.0L) return 0.0L;
  const long double lnp = logl(p), ln1mp = log1pl(-p);
  long double s = 0.0L;
  for (int a = 0; a < k; ++a) s += expl(log_binomial(L, a, lnp, ln1mp));
  return s;
}

// P[Bin(n - a, 1/(n - r)) >= k - a]: given a draws on ranks 1 .. r - 1, the other n - a draws are
// uniform over the n - r ranks r .. N, and rank r must receive at least k - a of them. The sum is
// taken on the side of the mean that holds the smaller mass, from the threshold outwards; past the
// mode the ratios of successive terms fall, so once a ratio is below 1/2 the rest is at most the
// last term.
long double rank_reaches(const Oob_logs& L, int n, int k, int a, int r) {
  const int boxes = n - r;
  if (boxes == 1) return 1.0L;
  const long double m = static_cast<long double>(n - a);
  const int t = k - a;
  const long double q = 1.0L / boxes;
  const long double others = static_cast<long double>(boxes - 1);  // (1 - q) / q
  long double term = expl(L.falling[static_cast<size_t>(k)] - L.falling[static_cast<size_t>(a)] -
                          L.fact[static_cast<size_t>(t)] -
                          t * logl(static_cast<long double>(boxes)) + (m - t) * log1pl(-q));
  if (static_cast<long double>(t) * boxes > m) {
    // Above the mean: sum the upper tail directly.
    long double sum = term;
    for (long double j = t; j < m; j += 1.0L) {
      const long double ratio = (m - j) / ((j + 1.0L) * others);
      term *= ratio;
      sum += term;
      if (ratio < 0.5L && term <= sum * 1e-22L) break;
    }
    return sum;
  }
  // At or below the mean: one minus the lower tail.
  long double lower = 0.0L;
  for (long double j = t; j > 0.0L; j -= 1.0L) {
    const long double ratio = j * others / (m - j + 1.0L);
    term *= ratio;
    lower += term;
    if (ratio < 0.5L && term <= lower * 1e-22L) break;
  }
  return 1.0L - lower;
}

// Compact class numbers 0 .. K - 1 of the labels in lab[0 .. count - 1], written to loc; global[c]
// receives the label of compact class c. Few classes keep their labels; otherwise the labels are
// numbered in increasing order (sorting (label, position) pairs in p, count entries).
int compact_classes(const int* lab, int count, int classes, int* loc, int* global,
                    std::pair<int, int>* p) {
  if (classes <= kDirectClasses) {
    for (int t = 0; t < count; ++t) loc[t] = lab[t];
    for (int c = 0; c < classes; ++c) global[c] = c;
    return classes;
  }
  for (int t = 0; t < count; ++t) p[t] = {lab[t], t};
  std::sort(p, p + count);
  int K = 0;
  for (int t = 0; t < count; ++t) {
    if (t == 0 || p[t].first != p[t - 1].first) global[K++] = p[t].first;
    loc[p[t].second] = K - 1;
  }
  return K;
}

}  // namespace

Oob_logs::Oob_logs(int n_, int top) : n(n_) {
  falling.assign(static_cast<size_t>(top) + 1, 0.0L);
  fact.assign(static_cast<size_t>(top) + 1, 0.0L);
  for (int a = 1; a <= top; ++a) {
    falling[static_cast<size_t>(a)] =
        falling[static_cast<size_t>(a) - 1] + logl(static_cast<long double>(n - a + 1));
    fact[static_cast<size_t>(a)] =
        fact[static_cast<size_t>(a) - 1] + logl(static_cast<long double>(a));
  }
}

int oob_depth(const Oob_logs& logs, int n, int k) {
  const int N = n - 1;
  // P(S_R < k) falls as R grows (S_R ~ Bin(n, R/N)) and is 0 at R = N, since k <= n.
  int lo = 1, hi = N;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (lower_tail(logs, k, static_cast<long double>(mid) / N) < kTailBudget) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

Kth_draw_law kth_draw_law(const Oob_logs& logs, int n, int k) {
  Kth_draw_law law;
  const int N = n - 1;
  const int R = oob_depth(logs, n, k);
  law.k = k;
  law.depth = R;
  law.tail = lower_tail(logs, k, static_cast<long double>(R) / N);
  // At most R * k terms can be dropped, each below the floor.
  law.floor = kDropBudget / (static_cast<long double>(R) * k);
  const size_t rows = static_cast<size_t>(R) + 1;
  law.lo.assign(rows, 0);
  law.len.assign(rows, 0);
  law.start.assign(rows, 0);
  law.w0.assign(rows, 0.0L);
  law.w1.assign(rows, 0.0L);
  law.w2.assign(rows, 0.0L);
  for (int r = 1; r <= R; ++r) {
    const size_t ur = static_cast<size_t>(r);
    law.start[ur] = law.p.size();
    if (r == 1) {
      // No rank before the first: a = 0 and rank 1 must hold k draws.
      law.p.push_back(rank_reaches(logs, n, k, 0, 1));
      law.len[ur] = 1;
    } else {
      // The binomial factor of a is unimodal, with its mode at floor((n + 1) p): the kept a form
      // one run around the mode (clamped to a < k).
      const long double pr = static_cast<long double>(r - 1) / N;
      const long double lnp = logl(pr), ln1mp = log1pl(-pr);
      auto factor = [&](int a) { return expl(log_binomial(logs, a, lnp, ln1mp)); };
      const int mode = static_cast<int>(
          std::min<long double>(floorl(static_cast<long double>(n + 1) * pr), k - 1));
      int a_lo = mode, a_hi = mode;
      if (factor(mode) >= law.floor) {
        while (a_lo > 0 && factor(a_lo - 1) >= law.floor) --a_lo;
        while (a_hi < k - 1 && factor(a_hi + 1) >= law.floor) ++a_hi;
        law.lo[ur] = a_lo;
        law.len[ur] = a_hi - a_lo + 1;
        for (int a = a_lo; a <= a_hi; ++a)
          law.p.push_back(factor(a) * rank_reaches(logs, n, k, a, r));
      }
    }
    law.dropped += static_cast<long double>(k - law.len[ur]) * law.floor;
    for (int j = 0; j < law.len[ur]; ++j) {
      const long double P = law.p[law.start[ur] + static_cast<size_t>(j)];
      const long double a = static_cast<long double>(law.lo[ur] + j);
      law.w0[ur] += P;
      law.w1[ur] += P * a;
      law.w2[ur] += P * a * a;
    }
  }
  return law;
}

long double vote_loss_two(const Oob_logs& logs, int k, int a, long double pi, bool same) {
  // V = X + off votes for the observation's class, X ~ Bin(a, pi); the loss is
  // P(2V < k) + P(2V = k) / 2.
  const int off = same ? k - a : 0;
  const int lose = (k - 1) / 2 - off;             // the largest X that loses (may be negative)
  const int tie = k % 2 == 0 ? k / 2 - off : -1;  // the X that ties, if any
  auto weight = [&](int x) { return x <= lose ? 1.0L : (x == tie ? 0.5L : 0.0L); };
  if (a == 0 || pi <= 0.0L) return weight(0);
  if (pi >= 1.0L) return weight(a);
  const int top = std::min(a, std::max(lose, tie));
  if (top < 0) return 0.0L;
  const long double lnp = logl(pi), ln1mp = log1pl(-pi);
  const long double odds = pi / (1.0L - pi);
  // Terms from the mode (or top, if lower) outwards, by the ratio of successive terms.
  const int x0 = std::max(0, std::min(top, static_cast<int>(floorl((a + 1) * pi))));
  const long double p0 = expl(log_binomial_small(logs, a, x0, lnp, ln1mp));
  long double loss = weight(x0) * p0;
  long double term = p0;
  for (int x = x0; x > 0; --x) {
    term *= static_cast<long double>(x) / (static_cast<long double>(a - x + 1) * odds);
    loss += weight(x - 1) * term;
  }
  term = p0;
  for (int x = x0; x < top; ++x) {
    term *= static_cast<long double>(a - x) * odds / static_cast<long double>(x + 1);
    loss += weight(x + 1) * term;
  }
  return loss;
}

Class_vote_losses::Class_vote_losses(int a_top, int classes)
    : a_top_(std::max(a_top, 0)), j_top_(std::max(classes, 1)) {
  const size_t A = static_cast<size_t>(a_top_) + 1, JJ = static_cast<size_t>(j_top_) + 1;
  py_.assign(tri(a_top_ + 1, 0), 0.0L);
  bin_.assign(static_cast<size_t>(j_top_) * tri(a_top_ + 1, 0), 0.0L);
  free_.assign(static_cast<size_t>(j_top_) * A, 0.0L);
  g_.assign(2 * A * JJ, 0.0L);
  lev_.assign(A * A, 0.0L);
  lev_free_.assign(A, 0.0L);
  lv_.assign(2 * A, 0.0L);
  pre_.assign(A * A, 0.0L);
}

const long double* Class_vote_losses::capped(int V, int top, int from, bool keep) {
  // Layers by (j, number of draws); the first, no class placed: nothing drawn, nobody level.
  const size_t AA = static_cast<size_t>(a_top_) + 1;
  long double* cur = g_.data();
  long double* nxt = cur + AA * (static_cast<size_t>(j_top_) + 1);
  std::fill(cur, cur + static_cast<size_t>(top + 1), 0.0L);
  cur[0] = 1.0L;
  int placed = 0;
  for (int q = J_ - 1; q >= q0_; --q) {
    // Below the cap's own value the cap cannot bind: those rows are the uncapped ones (nobody at
    // the cap).
    long double* lay = &free_[static_cast<size_t>(q) * AA];
    const size_t base = static_cast<size_t>(q) * tri(a_top_ + 1, 0);
    for (int j = 0; j <= placed + 1; ++j) {
      long double* out = nxt + static_cast<size_t>(j) * AA;
      const long double* in = cur + static_cast<size_t>(j) * AA;
      const long double* in_up = j > 0 ? in - AA : nullptr;
      if (j == 0) {
        std::copy(lay, lay + from, out);
      } else {
        std::fill(out, out + from, 0.0L);
      }
      for (int left = from; left <= top; ++left) {
        const long double* row = &bin_[base + tri(left, 0)];
        // The class takes m draws, m below the cap (j classes at the cap hold j V draws, so
        // m <= left - j V) or m = V (one more at the cap), m ascending.
        long double acc = 0.0L;
        if (j <= placed) {
          const int m_hi = std::min(std::min(left, V - 1), left - j * V);
          for (int m = 0; m <= m_hi; ++m)
            if (row[m] != 0.0L) acc += row[m] * in[left - m];
        }
        if (j >= 1 && j * V <= left && row[V] != 0.0L) acc += row[V] * in_up[left - V];
        out[left] = acc;
      }
    }
    if (keep) std::copy(nxt, nxt + static_cast<size_t>(top + 1), lay);
    ++placed;
    std::swap(cur, nxt);
  }
  placed_ = placed;
  return cur;
}

void Class_vote_losses::losses(const Oob_logs& logs, const int* counts, int nc, bool same,
                               const int* ks, const int* as, int q, long double* out) {
  int A = 0;
  for (int t = 0; t < q; ++t) A = std::max(A, as[t]);
  A = std::min(A, a_top_);
  J_ = nc - 1;
  q0_ = same ? 0 : 1;
  int s = 0;
  for (int c = 0; c < nc; ++c) s += counts[c];
  const int cy = counts[0];
  // The law of i's own draws among a: py(a, my) = Bin(a, cy / s)(my), each term from its own
  // logarithm (these products decide the small losses 1 - win, so they are formed one by one).
  const long double lpy = cy > 0 ? logl(static_cast<long double>(cy) / s) : 0.0L;
  const long double l1py = cy < s ? log1pl(-static_cast<long double>(cy) / s) : 0.0L;
  for (int a = 1; a <= A; ++a) {
    long double* row = &py_[tri(a, 0)];
    for (int my = 0; my <= a; ++my) {
      if (cy == 0) {
        row[my] = my == 0 ? 1.0L : 0.0L;
      } else if (cy == s) {
        row[my] = my == a ? 1.0L : 0.0L;
      } else {
        row[my] = expl(log_binomial_small(logs, a, my, lpy, l1py));
      }
    }
  }
  // The other classes' draws, class by class, each a binomial share of what is left (the
  // multinomial written as a chain of binomials): bin(c, left, m) is the probability that class c
  // takes m of the `left` draws the classes before it left over. Rows from the mode outwards by
  // the ratio of successive terms.
  int remaining = s - cy;
  for (int c = 0; c < J_; ++c) {
    const int cc = counts[c + 1];
    const long double sh = remaining > 0 ? static_cast<long double>(cc) / remaining : 0.0L;
    const long double lsh = cc > 0 ? logl(sh) : 0.0L;
    const long double l1sh = cc < remaining ? log1pl(-sh) : 0.0L;
    const long double odds =
        cc > 0 && cc < remaining ? static_cast<long double>(cc) / (remaining - cc) : 0.0L;
    for (int left = 0; left <= A; ++left) {
      long double* row = &bin_[static_cast<size_t>(c) * tri(a_top_ + 1, 0) + tri(left, 0)];
      if (cc == 0 || cc == remaining) {
        // No ranks of its own: no draws; the last class: every draw left.
        std::fill(row, row + left + 1, 0.0L);
        row[cc == 0 ? 0 : left] = 1.0L;
        continue;
      }
      const int x0 = std::max(0, std::min(left, static_cast<int>(floorl((left + 1) * sh))));
      row[x0] = expl(log_binomial_small(logs, left, x0, lsh, l1sh));
      for (int m = x0; m > 0; --m)
        row[m - 1] = row[m] * (static_cast<long double>(m) /
                               (static_cast<long double>(left - m + 1) * odds));
      for (int m = x0; m < left; ++m)
        row[m + 1] =
            row[m] * (static_cast<long double>(left - m) * odds / static_cast<long double>(m + 1));
    }
    remaining -= cc;
  }

  // win(k, a) = E[[y in T] / |T|] = sum over i's own draws my (ascending) of P(my) times, given
  // my, the chance that no other class outvotes i's, shared by the number j of classes level with
  // it: 1 / (1 + j). For a cap V (i's votes) the classes other than i's and rank r's share their
  // draws with none above V and j of them at V with the chance capped(V) gives by number of draws.
  std::fill(out, out + q, 0.0L);
  const size_t AA = static_cast<size_t>(a_top_) + 1;
  auto weigh = [&](const long double* g, int V, int top, long double* l, int e) {
    for (int left = 0; left <= top; ++left) {
      long double v = 0.0L;
      for (int j = 0; j <= std::min(placed_, left / V); ++j)
        v += g[static_cast<size_t>(j) * AA + static_cast<size_t>(left)] / (1 + j + e);
      l[left] = v;
    }
  };
  // Caps above A never bind: the uncapped recursion, kept for the rows below each cap.
  weigh(capped(A + 1, A, 0, true), A + 1, A, lev_free_.data(), 0);
  if (same) {
    // Rank r shares i's class: i has my + k - a votes.
    for (int V = 1; V <= A; ++V)
      weigh(capped(V, A, V, false), V, A, &lev_[static_cast<size_t>(V - 1) * AA], 0);
    for (int t = 0; t < q; ++t) {
      const int a = as[t], b = ks[t] - a;
      if (a == 0) continue;
      const long double* p = &py_[tri(a, 0)];
      long double win = 0.0L;
      for (int my = 0; my <= a; ++my) {
        if (p[my] == 0.0L) continue;
        const long double* l =
            my + b <= A ? &lev_[static_cast<size_t>(my + b - 1) * AA] : lev_free_.data();
        win += p[my] * l[a - my];
      }
      out[t] = win;
    }
  } else {
    // Rank r's class has m of the rest plus its k - a votes, so at most cap = my - (k - a) of the
    // rest; i has my votes. pre(rest, c): the sum over m <= c of P(m) times the chance for the
    // others with rest - m draws, nobody else level with i on rank r's side.
    for (int V = 1; V <= A; ++V) {
      const int top = A - V;
      const long double* g = capped(V, top, std::min(V, top + 1), false);
      long double* lv0 = lv_.data();
      long double* lv1 = lv0 + a_top_ + 1;
      weigh(g, V, top, lv0, 0);
      weigh(g, V, top, lv1, 1);
      const size_t w = static_cast<size_t>(V);
      for (int rest = 0; rest <= top; ++rest) {
        const long double* row = &bin_[tri(rest, 0)];
        long double acc = 0.0L;
        for (int m = 0; m <= std::min(rest, V - 1); ++m) {
          acc += row[m] * lv0[rest - m];
          pre_[static_cast<size_t>(rest) * w + static_cast<size_t>(m)] = acc;
        }
      }
      // Pairs with k - a > V: rank r's class alone outvotes i's.
      for (int t = 0; t < q && ks[t] - as[t] <= V; ++t) {
        const int a = as[t];
        if (a < V) continue;
        const int cap = V - (ks[t] - a);
        const long double pmy = py_[tri(a, V)];
        if (pmy == 0.0L) continue;
        const int rest = a - V;
        const long double* p = &pre_[static_cast<size_t>(rest) * w];
        const long double level =
            cap <= rest ? (cap > 0 ? p[cap - 1] : 0.0L) + bin_[tri(rest, cap)] * lv1[rest - cap]
                        : p[rest];
        out[t] += pmy * level;
      }
    }
  }
  // With a = 0 rank r casts all k votes.
  for (int t = 0; t < q; ++t) out[t] = as[t] == 0 ? (same ? 0.0L : 1.0L) : 1.0L - out[t];
}

void ordinary_bootstrap(Oob_rule rule, const point* pts, int n, int d, int classes, const int* ks,
                        int nk, int threads, double* estimates, double* errors, bool general_vote,
                        const Bucket_tree* tree) {
  const bool classifier = rule == Oob_rule::classifier;
  const int N = n - 1;
  // The distinct k, ascending; every entry of ks reads its law.
  std::vector<int> uk(ks, ks + nk);
  std::sort(uk.begin(), uk.end());
  uk.erase(std::unique(uk.begin(), uk.end()), uk.end());
  const int nu = static_cast<int>(uk.size());
  std::vector<int> which(static_cast<size_t>(nk));
  for (int a = 0; a < nk; ++a)
    which[static_cast<size_t>(a)] =
        static_cast<int>(std::lower_bound(uk.begin(), uk.end(), ks[a]) - uk.begin());
  const int kmax = uk.back();

  // Shared by every observation: the log tables and each k's law.
  const Oob_logs logs(n, kmax);
  std::vector<Kth_draw_law> laws;
  laws.reserve(static_cast<size_t>(nu));
  int M = 1;  // neighbours needed: every law's depth, and k - 1 for the apparent error
  for (int u = 0; u < nu; ++u) {
    laws.push_back(kth_draw_law(logs, n, uk[static_cast<size_t>(u)]));
    M = std::max(M, std::max(laws.back().depth, uk[static_cast<size_t>(u)] - 1));
  }
  M = std::min(M, N);

  if (threads < 1) threads = 1;
  if (threads > n) threads = n;
  const size_t T = static_cast<size_t>(threads);
  const size_t MM = static_cast<size_t>(M) + 1;
  const size_t cells = static_cast<size_t>(nu);

  // Labels as ints and the class shares (for the no-information rate).
  std::vector<int> label;
  std::vector<long double> share;
  if (classifier) {
    label.resize(static_cast<size_t>(n));
    share.assign(static_cast<size_t>(classes), 0.0L);
    for (int i = 0; i < n; ++i) {
      label[static_cast<size_t>(i)] = static_cast<int>(pts[i].response);
      share[static_cast<size_t>(label[static_cast<size_t>(i)])] += 1.0L;
    }
    for (long double& p : share) p /= n;
  }
  const bool two = classifier && classes <= 2 && !general_vote;
  const int K_max = classifier ? std::min(classes, M + 1) : 0;

  // Per observation and distinct k: E[loss | not drawn], the apparent loss, and the observation's
  // share of the no-information rate (classifier: sum over its tie set of p_c / |T|; regression:
  // its resubstitution prediction). Written by the workers, summed afterwards in observation order.
  const size_t nn = static_cast<size_t>(n);
  std::unique_ptr<double[]> oob(new double[nn * cells]);
  std::unique_ptr<double[]> app(new double[nn * cells]);
  std::unique_ptr<double[]> third(new double[nn * cells]);

  // Per-worker scratch, allocated here: the workers do not allocate.
  const size_t SS = (MM + 64u) / 64u * 64u + 64u;
  std::vector<int> lab(classifier ? T * SS : 0), loc(classifier ? T * SS : 0),
      glob(classifier ? T * (SS + kDirectClasses) : 0),
      cnt(classifier ? T * (SS + kDirectClasses) : 0);
  std::vector<std::pair<int, int>> pairs(classifier ? T * SS : 0);
  std::vector<long double> reg(!classifier ? T * SS : 0);
  std::vector<double> regq(!classifier ? T * SS * 4 : 0);
  // The deepest law, and for every rank the first (smallest) k whose law reaches it: the depth
  // grows with k, so the laws that reach rank r are those of uk[first[r]] onwards.
  const int Rmax = laws.back().depth;
  const size_t RR = static_cast<size_t>(Rmax) + 1;
  std::vector<size_t> first(RR, 0);
  for (int r = 1; r <= Rmax; ++r) {
    size_t u = 0;
    while (laws[u].depth < r) ++u;
    first[static_cast<size_t>(r)] = u;
  }
  // Per-worker running values, one per distinct k.
  std::vector<double> acc(T * (cells + 8u));

  // Regression: E[(y_i - yhat)^2 | r, a] with yhat - y_i = (sum of a draws of z_1 .. z_{r-1} +
  // (k - a) z_r) / k, z_j = y(rank j) - y_i, is (z_r + a delta_r / k)^2 + a sigma_r^2 / k^2, where
  // delta_r = mean(z_1 .. z_{r-1}) - z_r and sigma_r^2 their variance. Summed over a it needs only
  // the moments of a: coefficients by rank, the distinct k side by side.
  std::vector<double> coef(!classifier ? RR * cells * 4u : 0, 0.0);
  if (!classifier) {
    for (size_t u = 0; u < cells; ++u) {
      const Kth_draw_law& law = laws[u];
      const long double k = law.k;
      for (int r = 1; r <= law.depth; ++r) {
        const size_t ur = static_cast<size_t>(r);
        double* c = &coef[(ur * cells + u) * 4u];
        c[0] = static_cast<double>(law.w0[ur]);
        c[1] = static_cast<double>(2.0L * law.w1[ur] / k);
        c[2] = static_cast<double>(law.w2[ur] / (k * k));
        c[3] = static_cast<double>(law.w1[ur] / (k * k));
      }
    }
  }

  // Two classes: the expected loss given the rank r, the count s of the observation's class on
  // ranks 1 .. r - 1 and whether rank r shares it is the same for every observation and depends on
  // nothing else. Each worker memoises it by (r, s, same) for all distinct k at once (a row of
  // values side by side), as far as a budget allows; a memoised value is the value itself, so the
  // results do not depend on the worker.
  const size_t keys = two ? RR * RR * 2u : 0;
  const size_t budget = std::max<size_t>(size_t{1} << 18, (size_t{1} << 24) / T);
  const bool memo_on = two && keys * cells <= budget;
  const size_t memo_size = memo_on ? keys * cells : 0;
  // Rows are written before they are read (known marks them): no filling pass.
  std::unique_ptr<double[]> memo(new double[T * memo_size + 1]);
  std::vector<unsigned char> known(memo_on ? T * keys : 0, 0);
  std::vector<double> spare(two ? T * (cells + 8u) : 0);

  auto two_class_row = [&](int r, int s, bool same, double* out) {
    const size_t ur = static_cast<size_t>(r);
    const long double pi = r > 1 ? static_cast<long double>(s) / (r - 1) : 0.0L;
    for (size_t u = first[ur]; u < cells; ++u) {
      const Kth_draw_law& law = laws[u];
      long double e = 0.0L;
      for (int j = 0; j < law.len[ur]; ++j)
        e += law.p[law.start[ur] + static_cast<size_t>(j)] *
             vote_loss_two(logs, law.k, law.lo[ur] + j, pi, same);
      out[u] = static_cast<double>(e);
    }
  };

  // Any number of classes: the expected loss given rank r depends on the class counts of ranks
  // 1 .. r - 1 only through the state (r, whether rank r shares i's class, the count of i's
  // class, the count of rank r's class, the other classes' counts as a sorted list). The loss is
  // always computed from the state written as canonical counts (i's class first, then rank r's,
  // then the others in sorted order), so it is a function of the state alone, and each worker
  // memoises it in a hash table of fixed size, allocated here (rows of every distinct k side by
  // side); once the table is 70% full, further states are computed each time they are met.
  const bool many = classifier && !two;
  const size_t W = many ? static_cast<size_t>(K_max) + 4u : 0;  // key ints at most
  size_t slots = 0;
  if (many) {
    const size_t per_slot = cells * sizeof(double) + (W + 1) * sizeof(int);
    const size_t room = budget * sizeof(double) / per_slot;
    slots = 1024;
    while (slots * 2 <= room && slots < (size_t{1} << 20)) slots *= 2;
    if (slots > room) slots = 0;
  }
  std::unique_ptr<double[]> state_rows(new double[T * slots * cells + 1]);
  std::unique_ptr<int[]> state_keys(new int[T * slots * W + 1]);
  std::vector<int> state_len(T * slots, 0);  // 0: empty slot
  std::vector<size_t> state_used(T, 0);
  std::vector<int> key_buf(many ? T * W : 0), canon(many ? T * W : 0);
  std::vector<double> many_spare(many ? T * (cells + 8u) : 0);

  // The state of rank r (counts ct of ranks 1 .. r - 1 over K compact classes, rank r's class cr,
  // i's class y) as key ints; canonical counts in cn, and their number in *kc.
  auto make_state = [&](int r, const int* ct, int K, int cr, int y, int* key, int* cn, int* kc) {
    const bool same = cr == y;
    key[0] = r;
    key[1] = same ? 1 : 0;
    key[2] = ct[y];
    key[3] = same ? 0 : ct[cr];
    int L = 4;
    for (int c = 0; c < K; ++c) {
      if (c == y || c == cr || ct[c] == 0) continue;
      // Insertion into the sorted tail (descending).
      int j = L++;
      while (j > 4 && key[j - 1] < ct[c]) {
        key[j] = key[j - 1];
        --j;
      }
      key[j] = ct[c];
    }
    int m = 0;
    cn[m++] = key[2];
    if (!same) cn[m++] = key[3];
    for (int j = 4; j < L; ++j) cn[m++] = key[j];
    *kc = m;
    return L;
  };
  // The largest a kept at each rank by any law reaching it, and over all ranks.
  std::vector<int> a_top(RR, 0);
  int a_all = 0;
  for (int r = 1; r <= Rmax; ++r) {
    const size_t ur = static_cast<size_t>(r);
    for (size_t u = first[ur]; u < cells; ++u)
      if (laws[u].len[ur] > 0)
        a_top[ur] = std::max(a_top[ur], laws[u].lo[ur] + laws[u].len[ur] - 1);
    a_all = std::max(a_all, a_top[ur]);
  }
  // Every rank's (k, a) pairs, where the loss of a state is asked: by rank r's votes k - a
  // ascending (as the losses want them), with each pair's place in the law's order (laws in order,
  // a ascending), where its term is summed.
  std::vector<int> pair_k, pair_a;
  std::vector<size_t> pair_start(RR + 1, 0), pair_place;
  size_t pair_most = 0;
  if (many) {
    std::vector<std::pair<int, size_t>> order;
    for (int r = 1; r <= Rmax; ++r) {
      const size_t ur = static_cast<size_t>(r);
      pair_start[ur] = pair_k.size();
      order.clear();
      for (size_t u = first[ur]; u < cells; ++u)
        for (int j = 0; j < laws[u].len[ur]; ++j)
          order.push_back({laws[u].k - laws[u].lo[ur] - j, order.size()});
      std::sort(order.begin(), order.end());
      for (const auto& o : order) {
        pair_place.push_back(o.second);
        pair_a.push_back(0);
        pair_k.push_back(o.first);
      }
      // The a of each pair, from its place.
      size_t t = 0;
      std::vector<int> place_a(order.size());
      for (size_t u = first[ur]; u < cells; ++u)
        for (int j = 0; j < laws[u].len[ur]; ++j) place_a[t++] = laws[u].lo[ur] + j;
      for (size_t x = pair_start[ur]; x < pair_k.size(); ++x) {
        pair_a[x] = place_a[pair_place[x]];
        pair_k[x] += pair_a[x];
      }
      pair_most = std::max(pair_most, order.size());
    }
    pair_start[RR] = pair_k.size();
  }
  std::vector<Class_vote_losses> tables;
  if (many) tables.assign(T, Class_vote_losses(a_all, K_max));
  std::vector<long double> pair_loss(T * pair_most * 2);
  auto many_row = [&](int r, bool same, const int* cn, int kc, size_t ws, double* out) {
    const size_t ur = static_cast<size_t>(r);
    long double* sorted = &pair_loss[ws * pair_most * 2];
    long double* loss = sorted + pair_most;
    const size_t p0 = pair_start[ur], q = pair_start[ur + 1] - p0;
    tables[ws].losses(logs, cn, kc, same, &pair_k[p0], &pair_a[p0], static_cast<int>(q), sorted);
    for (size_t x = 0; x < q; ++x) loss[pair_place[p0 + x]] = sorted[x];
    size_t t = 0;
    for (size_t u = first[ur]; u < cells; ++u) {
      const Kth_draw_law& law = laws[u];
      long double e = 0.0L;
      for (int j = 0; j < law.len[ur]; ++j)
        e += law.p[law.start[ur] + static_cast<size_t>(j)] * loss[t++];
      out[u] = static_cast<double>(e);
    }
  };

  nearest_from(tree, pts, n, d, M, threads, 0, n, nullptr, [&](int w, int i, const Near* nb) {
    const size_t ws = static_cast<size_t>(w);
    const size_t row = static_cast<size_t>(i) * cells;
    double* e = &acc[ws * (cells + 8u)];
    if (!classifier) {
      // z_r, and by rank z_r^2, z_r delta_r, delta_r^2 and sigma_r^2.
      long double* z = &reg[ws * SS];
      double* zz = &regq[ws * SS * 4];
      const long double yi = pts[i].response;
      // Mean and sum of squared deviations of z_1 .. z_{r-1} (Welford, extended precision).
      long double mean = 0.0L, dev = 0.0L;
      for (int r = 1; r <= M; ++r) {
        z[r] = static_cast<long double>(pts[nb[r - 1].idx].response) - yi;
        if (r <= Rmax) {
          const long double delta = r > 1 ? mean - z[r] : 0.0L;
          const long double var = r > 1 ? dev / (r - 1) : 0.0L;
          double* q = &zz[static_cast<size_t>(r) * 4u];
          q[0] = static_cast<double>(z[r] * z[r]);
          q[1] = static_cast<double>(z[r] * delta);
          q[2] = static_cast<double>(delta * delta);
          q[3] = static_cast<double>(var);
        }
        const long double step = z[r] - mean;
        mean += step / r;
        dev += step * (z[r] - mean);
      }
      std::fill(e, e + cells, 0.0);
      for (int r = 1; r <= Rmax; ++r) {
        const size_t ur = static_cast<size_t>(r);
        const double* q = &zz[ur * 4u];
        const double* c = &coef[ur * cells * 4u];
        for (size_t u = first[ur]; u < cells; ++u)
          e[u] +=
              ((c[u * 4] * q[0] + c[u * 4 + 1] * q[1]) + c[u * 4 + 2] * q[2]) + c[u * 4 + 3] * q[3];
      }
      // Resubstitution: i and its k - 1 nearest others; k ascending, so one running sum of z.
      long double sz = 0.0L;
      int summed = 1;
      for (size_t u = 0; u < cells; ++u) {
        oob[row + u] = e[u];
        const int k = laws[u].k;
        for (; summed < k; ++summed) sz += z[summed];
        const long double diff = sz / k;
        app[row + u] = static_cast<double>(diff * diff);
        third[row + u] = static_cast<double>(yi + diff);
      }
      return;
    }
    // Classifier: compact class numbers of i (position 0) and its M neighbours.
    int* lb = &lab[ws * SS];
    int* lc = &loc[ws * SS];
    int* gl = &glob[ws * (SS + kDirectClasses)];
    int* ct = &cnt[ws * (SS + kDirectClasses)];
    lb[0] = label[static_cast<size_t>(i)];
    for (int r = 1; r <= M; ++r) lb[r] = label[static_cast<size_t>(nb[r - 1].idx)];
    const int K = compact_classes(lb, M + 1, classes, lc, gl, &pairs[ws * SS]);
    const int y = lc[0];
    // Apparent error and no-information shares, k ascending: the counts of the first k voters,
    // their largest count and how many classes reach it.
    std::fill(ct, ct + K, 0);
    int top = 0, at_top = 0, voters = 0;
    for (size_t u = 0; u < cells; ++u) {
      const int k = laws[u].k;
      for (; voters < k; ++voters) {
        const int c = lc[voters];
        ++ct[c];
        if (ct[c] > top) {
          top = ct[c];
          at_top = 1;
        } else if (ct[c] == top) {
          ++at_top;
        }
      }
      app[row + u] = ct[y] == top ? 1.0 - 1.0 / at_top : 1.0;
      long double g = 0.0L;
      for (int c = 0; c < K; ++c)
        if (ct[c] == top) g += share[static_cast<size_t>(gl[c])];
      third[row + u] = static_cast<double>(g / at_top);
    }
    if (two) {
      std::fill(e, e + cells, 0.0);
      int s = 0;  // ranks 1 .. r - 1 of i's class
      for (int r = 1; r <= Rmax; ++r) {
        const bool same = lc[r] == y;
        const double* v;
        if (memo_on) {
          const size_t key =
              (static_cast<size_t>(r) * RR + static_cast<size_t>(s)) * 2u + (same ? 1u : 0u);
          double* mrow = &memo[(ws * keys + key) * cells];
          unsigned char& kn = known[ws * keys + key];
          if (kn == 0) {
            two_class_row(r, s, same, mrow);
            kn = 1;
          }
          v = mrow;
        } else {
          double* out = &spare[ws * (cells + 8u)];
          two_class_row(r, s, same, out);
          v = out;
        }
        for (size_t u = first[static_cast<size_t>(r)]; u < cells; ++u) e[u] += v[u];
        if (same) ++s;
      }
      for (size_t u = 0; u < cells; ++u) oob[row + u] = e[u];
      return;
    }
    // Any number of classes: the state of every rank, looked up or computed.
    int* key = &key_buf[ws * W];
    int* cn = &canon[ws * W];
    int* hl = slots > 0 ? &state_len[ws * slots] : nullptr;
    int* hk = &state_keys[ws * slots * W];
    double* hr = &state_rows[ws * slots * cells];
    std::fill(ct, ct + K, 0);
    std::fill(e, e + cells, 0.0);
    for (int r = 1; r <= Rmax; ++r) {
      int kc = 0;
      const int L = make_state(r, ct, K, lc[r], y, key, cn, &kc);
      const bool same = lc[r] == y;
      const double* v = nullptr;
      if (slots > 0) {
        std::uint64_t h = 1469598103934665603ull;
        for (int j = 0; j < L; ++j) h = (h ^ static_cast<std::uint32_t>(key[j])) * 1099511628211ull;
        size_t at = static_cast<size_t>(h) & (slots - 1);
        while (hl[at] != 0) {
          if (hl[at] == L && std::equal(key, key + L, hk + at * W)) {
            v = hr + at * cells;
            break;
          }
          at = (at + 1) & (slots - 1);
        }
        if (v == nullptr && state_used[ws] * 10 < slots * 7) {
          std::copy(key, key + L, hk + at * W);
          hl[at] = L;
          ++state_used[ws];
          many_row(r, same, cn, kc, ws, hr + at * cells);
          v = hr + at * cells;
        }
      }
      if (v == nullptr) {
        double* out = &many_spare[ws * (cells + 8u)];
        many_row(r, same, cn, kc, ws, out);
        v = out;
      }
      for (size_t u = first[static_cast<size_t>(r)]; u < cells; ++u) e[u] += v[u];
      ++ct[lc[r]];
    }
    for (size_t u = 0; u < cells; ++u) oob[row + u] = e[u];
  });

  // The estimates, every sum in observation order.
  long double y_mean = 0.0L, y_var = 0.0L;
  if (!classifier) {
    for (int i = 0; i < n; ++i) y_mean += pts[i].response;
    y_mean /= n;
    for (int i = 0; i < n; ++i) {
      const long double dv = pts[i].response - y_mean;
      y_var += dv * dv;
    }
    y_var /= n;
  }
  for (int a = 0; a < nk; ++a) {
    const size_t u = static_cast<size_t>(which[static_cast<size_t>(a)]);
    long double e1 = 0.0L, ap = 0.0L, g = 0.0L;
    for (size_t i = 0; i < nn; ++i) {
      e1 += oob[i * cells + u];
      ap += app[i * cells + u];
      g += third[i * cells + u];
    }
    e1 /= n;
    ap /= n;
    long double gamma;
    if (classifier) {
      // gamma = sum_c p_c (1 - q_c) = 1 - sum_c p_c q_c, and sum_c p_c q_c is the mean over the
      // observations of the shares of their tie sets.
      gamma = 1.0L - g / n;
    } else {
      // (1/n^2) sum_i sum_j (y_i - yhat_j)^2 = var(y) + var(yhat) + (mean y - mean yhat)^2.
      const long double pm = g / n;
      long double pv = 0.0L;
      for (size_t i = 0; i < nn; ++i) {
        const long double dv = third[i * cells + u] - pm;
        pv += dv * dv;
      }
      gamma = y_var + pv / n + (y_mean - pm) * (y_mean - pm);
    }
    // Efron and Tibshirani (1997): the .632 rule, and .632+ with the relative overfitting rate R.
    const long double e632 = 0.368L * ap + 0.632L * e1;
    const long double e1p = std::min(e1, gamma);
    const long double rel = (e1p > ap && gamma > ap) ? (e1p - ap) / (gamma - ap) : 0.0L;
    const long double wgt = 0.632L / (1.0L - 0.368L * rel);
    const long double plus = (1.0L - wgt) * ap + wgt * e1p;
    double* out = estimates + static_cast<size_t>(a) * 5u;
    out[0] = static_cast<double>(e1);
    out[1] = static_cast<double>(ap);
    out[2] = static_cast<double>(gamma);
    out[3] = static_cast<double>(e632);
    out[4] = static_cast<double>(plus);
  }
  if (errors != nullptr) {
    for (size_t i = 0; i < nn; ++i)
      for (int a = 0; a < nk; ++a)
        errors[i * static_cast<size_t>(nk) + static_cast<size_t>(a)] =
            oob[i * cells + static_cast<size_t>(which[static_cast<size_t>(a)])];
  }
}

}  // namespace mirtolan
