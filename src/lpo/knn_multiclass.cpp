#include "lpo/knn_multiclass.h"

#include <algorithm>
#include <cmath>

#include "lpo/knn_non_pondere.h"

namespace mirtolan {

namespace {

// ln C(c, v) from the table of ln(j!); exactly 0 where the coefficient is 1 (LF(0) is never read).
long double log_binomial(const HyperGeometrique& hg, int c, int v) {
  if (v == 0 || v == c) return 0.0L;
  const long double* lf = hg.log_fact;
  return (lf[c - 1] - lf[v - 1]) - lf[c - v - 1];
}

std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
  h ^= w + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h *= 0xbf58476d1ce4e5b9ull;
  return h ^ (h >> 31);
}

}  // namespace

Multiclass_vote::Multiclass_vote(const HyperGeometrique& hg, int k_max, int classes, int list_max,
                                 int r_max, std::size_t memo_bytes)
    : hg_(hg) {
  const int others = std::max(classes - 1, 0);
  t_dim_ = std::min(others, k_max) + 1;
  c_.resize(static_cast<std::size_t>(others) + 1);
  e_.resize(static_cast<std::size_t>(others) + 1);
  cap_.resize(static_cast<std::size_t>(others) + 1);
  const std::size_t cells = static_cast<std::size_t>(k_max) * static_cast<std::size_t>(t_dim_);
  layer_a_.resize(cells);
  layer_b_.resize(cells);
  row_.resize(static_cast<std::size_t>(k_max) + 1);
  stride_ = static_cast<std::size_t>(std::max(list_max, 1));
  share_.resize(stride_);
  inverse_.resize(stride_);
  // 2^16 entries, fewer when keys and values would pass the budget.
  std::size_t entries = std::size_t{1} << 16;
  while (entries > 1024 && entries * (sizeof(Entry) + stride_ * sizeof(double)) > memo_bytes)
    entries >>= 1;
  memo_mask_ = entries - 1;
  memo_.resize(entries);
  for (Entry& en : memo_) en.len = 0;
  memo_values_.resize(entries * stride_);
  const std::size_t by_rank = (static_cast<std::size_t>(r_max) + 1) * stride_;
  if (by_rank <= (std::size_t{1} << 16)) {
    inverse_by_rank_.resize(by_rank);
    inverse_known_.assign(static_cast<std::size_t>(r_max) + 1, 0);
  }
}

void Multiclass_vote::set_rank(int r, int y, int z, const int* counts, const int* present,
                               int n_present) {
  r_ = r;
  cy_ = counts[y];
  ey_ = z == y ? 1 : 0;
  // The other classes among ranks 1 .. r: rank r's class first (its extra vote sets it apart),
  // then the rest by ascending count, the canonical order in which they are summed.
  int q = 0;
  if (!ey_) {
    c_[0] = counts[z];
    e_[0] = 1;
    q = 1;
  }
  const int first_plain = q;
  for (int t = 0; t < n_present; ++t) {
    const int j = present[t];
    if (j == y || j == z) continue;
    c_[static_cast<std::size_t>(q)] = counts[j];
    e_[static_cast<std::size_t>(q)] = 0;
    ++q;
  }
  q_ = q;
  binary_ = q <= 1;
  if (binary_) {
    opposite_ = r - cy_ - ey_;
  } else {
    std::sort(c_.begin() + first_plain, c_.begin() + q);
  }
  // The memo key: r, c_y, e_y, then the two-class tag or rank r's class count, then the other
  // counts; states too long for a key are not memoised.
  const int len = binary_ ? 4 : 4 + (q - first_plain);
  if (len > kKeyWords) {
    key_len_ = 0;
    return;
  }
  key_len_ = len;
  key_[0] = static_cast<std::uint16_t>(r);
  key_[1] = static_cast<std::uint16_t>(cy_);
  key_[2] = static_cast<std::uint16_t>(ey_);
  key_[3] = static_cast<std::uint16_t>(binary_ ? 0xffff : (ey_ ? 0 : c_[0] + 1));
  for (int t = 4; t < len; ++t)
    key_[t] = static_cast<std::uint16_t>(c_[static_cast<std::size_t>(first_plain + t - 4)]);
  std::uint64_t h = static_cast<std::uint64_t>(len);
  for (int t = 0; t < len; ++t) h = mix(h, key_[t]);
  key_hash_ = h;
}

void Multiclass_vote::losses(const int* ks, int m, double* out) {
  if (!binary_ && cy_ + ey_ == 0) {  // the true class gets no vote
    for (int j = 0; j < m; ++j) out[j] = 1.0;
    return;
  }
  Entry* en = nullptr;
  double* stored = nullptr;
  if (key_len_ > 0) {
    const std::size_t slot = key_hash_ & memo_mask_;
    en = &memo_[slot];
    stored = &memo_values_[slot * stride_];
    if (en->len == static_cast<std::uint16_t>(key_len_) &&
        std::equal(key_, key_ + key_len_, en->words)) {
      std::copy(stored, stored + m, out);
      return;
    }
  }
  if (binary_) {
    for (int j = 0; j < m; ++j) out[j] = conditional_error(hg_, ks[j], r_, opposite_, ey_ != 0);
  } else {
    dp_losses(ks, m, out);
  }
  if (en != nullptr) {
    en->len = static_cast<std::uint16_t>(key_len_);
    std::copy(key_, key_ + key_len_, en->words);
    std::copy(out, out + m, stored);
  }
}

void Multiclass_vote::dp_losses(const int* ks, int m, double* out) {
  const int r = r_, cy = cy_, ey = ey_, q = q_;
  const int* c = c_.data();
  const int* e = e_.data();
  const int pool = r - 1 - cy;  // neighbours of the other classes among ranks 1 .. r - 1
  const std::size_t T = static_cast<std::size_t>(t_dim_);
  const int k_lo = ks[0], k_hi = ks[m - 1];
  // share[j]: P(y in T) / |T| for ks[j], summed over the true class's drawn voters v_y, each term
  // (ways to draw the others) * C(c_y, v_y) / C(r - 1, k - 1).
  long double* inverse = inverse_.data();
  const bool kept = static_cast<std::size_t>(r) < inverse_known_.size();
  if (kept) inverse = &inverse_by_rank_[static_cast<std::size_t>(r) * stride_];
  if (!kept || inverse_known_[static_cast<std::size_t>(r)] == 0) {
    for (int j = 0; j < m; ++j) inverse[j] = expl(-log_binomial(hg_, r - 1, ks[j] - 1));
    if (kept) inverse_known_[static_cast<std::size_t>(r)] = 1;
  }
  for (int j = 0; j < m; ++j) share_[static_cast<std::size_t>(j)] = 0.0L;
  const int v_lo = std::max(ey == 0 ? 1 : 0, k_lo - 1 - pool);  // a = 0 never wins: k >= 1 votes
  const int v_hi = std::min(cy, k_hi - 1);
  // C(c_y, v_y) by the ratio C(c, v + 1) / C(c, v) = (c - v) / (v + 1), from C(c_y, 0) = 1.
  long double binom_y = 1.0L;
  for (int v = 0; v < v_lo; ++v)
    binom_y = binom_y * static_cast<long double>(cy - v) / static_cast<long double>(v + 1);
  for (int vy = v_lo; vy <= v_hi;
       binom_y = binom_y * static_cast<long double>(cy - vy) / static_cast<long double>(vy + 1),
           ++vy) {
    const int a = vy + ey;  // votes of the true class
    // The other classes draw R = k - 1 - v_y voters, R_lo .. R_hi over the list.
    const int R_lo = std::max(0, k_lo - 1 - vy);
    int R_hi = std::min(pool, k_hi - 1 - vy);
    // Caps: no other class may pass a; room is what the classes still to come can take.
    int room = 0;
    for (int j = 0; j < q; ++j) {
      cap_[static_cast<std::size_t>(j)] = std::min(c[j], a - e[j]);
      room += cap_[static_cast<std::size_t>(j)];
    }
    R_hi = std::min(R_hi, room);
    if (R_lo > R_hi) continue;
    long double* cur = layer_a_.data();
    long double* nxt = layer_b_.data();
    // cur[s * T + t]: ways to draw s voters from the classes so far with t of them tied at a;
    // s is kept in lo .. hi, the values from which some R of the list can still be reached.
    int lo = 0, hi = 0, tmax = 0;
    cur[0] = 1.0L;
    bool feasible = true;
    for (int j = 0; j < q; ++j) {
      const int cj = cap_[static_cast<std::size_t>(j)];
      room -= cj;
      long double* row = row_.data();
      row[0] = 1.0L;
      for (int v = 0; v < cj; ++v)
        row[v + 1] = row[v] * static_cast<long double>(c[j] - v) / static_cast<long double>(v + 1);
      const int tie = a - e[j];
      const int tie_at = tie <= cj ? tie : -1;  // the draw that ties this class with the true one
      const int nlo = std::max(lo, R_lo - room);
      const int nhi = std::min(R_hi, hi + cj);
      // A tied class other than rank r's holds a >= 1 drawn voters, so at most s + 1 classes tie
      // with s voters drawn: t stops at R_hi + 1 <= k_max (the entries beyond are 0).
      const int ntmax = std::min(tmax + (tie_at >= 0 ? 1 : 0), R_hi + 1);
      if (nlo > nhi) {
        feasible = false;
        break;
      }
      // Each new entry sums its terms in ascending v (a tie moves the term one t up).
      for (int s2 = nlo; s2 <= nhi; ++s2) {
        const int v0 = std::max(0, s2 - hi), v1 = std::min(cj, s2 - lo);
        long double* o0 = nxt + static_cast<std::size_t>(s2) * T;
        for (int t = 0; t <= ntmax; ++t) o0[t] = 0.0L;
        for (int v = v0; v <= v1; ++v) {
          const long double* in = cur + static_cast<std::size_t>(s2 - v) * T;
          const long double b = row[v];
          if (v == tie_at) {
            for (int t = 0; t <= tmax && t < ntmax; ++t) o0[t + 1] += in[t] * b;
          } else {
            for (int t = 0; t <= tmax; ++t) o0[t] += in[t] * b;
          }
        }
      }
      std::swap(cur, nxt);
      lo = nlo;
      hi = nhi;
      tmax = ntmax;
    }
    if (!feasible) continue;
    for (int j = 0; j < m; ++j) {
      const int R = ks[j] - 1 - vy;
      if (R < lo || R > hi) continue;
      long double ways = 0.0L;
      for (int t = 0; t <= tmax; ++t)
        ways += cur[static_cast<std::size_t>(R) * T + static_cast<std::size_t>(t)] /
                static_cast<long double>(t + 1);
      share_[static_cast<std::size_t>(j)] += (ways * binom_y) * inverse[j];
    }
  }
  for (int j = 0; j < m; ++j)
    out[j] = static_cast<double>(1.0L - share_[static_cast<std::size_t>(j)]);
}

}  // namespace mirtolan
