#include "lpo/subset_sum_counts.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

namespace mirtolan {

using std::size_t;

int exact_sum_sign(const double* t, int n) {
  // The exact sum as signed 32-bit digits held in 64-bit cells: digit c is worth 2^(32 c - 1126),
  // so the lowest bit of the smallest subnormal (2^-1074 = 2^(53 - 1127) as 0.5 * 2^-1073) sits
  // at bit 0 and the top of the largest double below cell 68. Each term adds less than 2^33 to
  // three cells, so no cell overflows before the carries are resolved at the end.
  constexpr int kCells = 72;
  constexpr std::int64_t kBase = std::int64_t{1} << 32;
  constexpr std::uint64_t kMask = 0xffffffffu;
  std::int64_t acc[kCells] = {};
  int lo = kCells, hi = -1;
  for (int i = 0; i < n; ++i) {
    const double x = t[i];
    if (x == 0.0) continue;
    int e = 0;
    const double f = std::frexp(x, &e);  // x = f 2^e, 1/2 <= |f| < 1: f 2^53 is an integer
    const std::int64_t m = static_cast<std::int64_t>(std::ldexp(f, 53));
    const int bit = e - 53 + 1126;
    const int cell = bit >> 5;
    const int shift = bit & 31;
    const std::uint64_t mag = static_cast<std::uint64_t>(m < 0 ? -m : m);
    const std::uint64_t t0 = (mag & kMask) << shift;  // below 2^63
    const std::uint64_t t1 = (mag >> 32) << shift;    // below 2^52
    const std::int64_t d0 = static_cast<std::int64_t>(t0 & kMask);
    const std::int64_t d1 = static_cast<std::int64_t>((t0 >> 32) + (t1 & kMask));
    const std::int64_t d2 = static_cast<std::int64_t>(t1 >> 32);
    if (m < 0) {
      acc[cell] -= d0;
      acc[cell + 1] -= d1;
      acc[cell + 2] -= d2;
    } else {
      acc[cell] += d0;
      acc[cell + 1] += d1;
      acc[cell + 2] += d2;
    }
    lo = std::min(lo, cell);
    hi = std::max(hi, cell + 2);
  }
  if (hi < 0) return 0;
  // Carries upward: every cell but the top one ends in [0, 2^32), so the top one carries the sign.
  for (int c = lo; c < hi; ++c) {
    std::int64_t low = acc[c] % kBase;
    if (low < 0) low += kBase;
    acc[c + 1] += (acc[c] - low) / kBase;
    acc[c] = low;
  }
  if (acc[hi] != 0) return acc[hi] > 0 ? 1 : -1;
  for (int c = lo; c < hi; ++c)
    if (acc[c] != 0) return 1;
  return 0;
}

std::uint64_t exact_binomial(int a, int j) {
  if (j < 0 || j > a) return 0;
  if (j > a - j) j = a - j;
  std::uint64_t c = 1;
  // After step i, c = C(a - j + i, i); c * (a - j + i) = i * C(a - j + i, i) divides exactly.
  for (int i = 1; i <= j; ++i)
    c = c * static_cast<std::uint64_t>(a - j + i) / static_cast<std::uint64_t>(i);
  return c;
}

namespace {

// True when every sum of up to `terms` entries of u (in any order, with any signs) is itself a
// double, so that double arithmetic on them is exact: all entries are multiples of 2^q for the
// lowest set bit q among them, and terms * max |u| < 2^(q + 53). Rounding is monotone, so the
// rounded product below 2^(q + 53) means the exact one is below it too.
bool sums_are_doubles(const double* u, int len, int terms) {
  double largest = 0.0;
  int lowest_bit = INT_MAX;
  for (int i = 0; i < len; ++i) {
    const double x = std::fabs(u[i]);
    if (x == 0.0) continue;
    largest = std::max(largest, x);
    int e = 0;
    std::uint64_t m = static_cast<std::uint64_t>(std::ldexp(std::frexp(x, &e), 53));
    int low = e - 53;
    while ((m & 1u) == 0) {
      m >>= 1;
      ++low;
    }
    lowest_bit = std::min(lowest_bit, low);
  }
  if (largest == 0.0) return true;
  return static_cast<double>(terms) * largest < std::ldexp(1.0, lowest_bit + 53);
}

}  // namespace

// Error bound of the filter. A sum of N doubles formed by any tree of roundings to nearest is
// within gamma_(N-1) = (N - 1) u / (1 - (N - 1) u) of its magnitudes' sum (u = 2^-53); the
// magnitudes' sums held here are formed the same way, so they are low by at most the same factor.
// bound_ = (2s + 2) 2^-52 is more than twice gamma_(2s) and covers the sums of up to 2s entries
// the count forms, the roundings of the bound itself included. Underflow does not weaken it: an
// addition is exact whenever its result is subnormal, and when the bound falls below the smallest
// subnormal every rounding error, a multiple of it, is zero.

Subset_sum_counts::Subset_sum_counts(int max_len, int max_size) {
  const size_t n = static_cast<size_t>(max_len > 0 ? max_len : 0);
  // The largest subsets held: sizes up to ceil((s - 1) / 2) <= len / 2, where C(len, j) grows
  // with j.
  const int j = max_size >= 3 ? (max_size - 1) - (max_size - 1) / 2 : 0;
  const size_t subsets = max_size >= 3 ? static_cast<size_t>(exact_binomial(max_len, j)) : 0;
  const size_t members = subsets * static_cast<size_t>(j);
  for (Subset_list* p : {&low_, &high_}) {
    p->sum.reserve(subsets);
    p->abs.reserve(subsets);
    p->members.reserve(members);
    p->origin.reserve(subsets);
    p->lowest.reserve(subsets);
    p->highest.reserve(subsets);
  }
  pick_.reserve(static_cast<size_t>(j) + 1);
  partial_.reserve(2 * (static_cast<size_t>(j) + 1));
  keyed_.reserve(subsets);
  perm_.reserve(std::max(subsets, n));
  order_.reserve(n);
  grouped_.reserve(subsets);
  x_.reserve(subsets);
  next_x_.reserve(subsets);
  y_.reserve(subsets);
  bucket_.reserve(n + 2);
  at_.reserve(n + 2);
  terms_.reserve(2 * static_cast<size_t>(max_size > 0 ? max_size : 0));
  sorted_.reserve(n);
  fenwick_.reserve(n + 1);
}

void Subset_sum_counts::build(Subset_list& subsets, const double* u, int len, int j) {
  subsets.size = j;
  subsets.sum.clear();
  subsets.abs.clear();
  subsets.members.clear();
  subsets.origin.clear();
  subsets.lowest.clear();
  subsets.highest.clear();
  if (j > len) return;
  const size_t jj = static_cast<size_t>(j);
  // Every j-subset in lexicographic order (its members stored in that order, by origin), its sums
  // from running sums over the positions picked, then sorted by exact sum.
  std::vector<int>& pick = pick_;
  pick.resize(jj + 1);
  partial_.resize(2 * (jj + 1));
  double* ps = partial_.data();  // ps[i]: sum of the first i picks
  double* pa = ps + (jj + 1);    // and of their magnitudes
  ps[0] = pa[0] = 0.0;
  for (size_t i = 0; i < jj; ++i) {
    pick[i] = static_cast<int>(i);
    ps[i + 1] = ps[i] + u[i];
    pa[i + 1] = pa[i] + std::fabs(u[i]);
  }
  keyed_.clear();
  while (true) {
    const std::uint32_t origin = static_cast<std::uint32_t>(keyed_.size());
    for (size_t i = 0; i < jj; ++i) subsets.members.push_back(static_cast<std::uint32_t>(pick[i]));
    keyed_.push_back(
        Keyed{ps[jj], pa[jj], origin, j == 0 ? len : pick[0], j == 0 ? -1 : pick[jj - 1]});
    int i = j - 1;
    while (i >= 0 && pick[static_cast<size_t>(i)] == len - j + i) --i;
    if (i < 0) break;
    ++pick[static_cast<size_t>(i)];
    for (size_t r = static_cast<size_t>(i); r < jj; ++r) {
      if (r > static_cast<size_t>(i)) pick[r] = pick[r - 1] + 1;
      ps[r + 1] = ps[r] + u[pick[r]];
      pa[r + 1] = pa[r] + std::fabs(u[pick[r]]);
    }
  }
  const size_t count = keyed_.size();
  // Sorted by the sums as doubles, then put in the exact order of the exact sums by insertion:
  // only sums within the error bound of each other can be out of order, so the insertion moves
  // little and decides nearly every comparison on the doubles. Where the doubles are exact (and
  // for single entries) the first sort is already exact.
  std::sort(keyed_.begin(), keyed_.end(),
            [](const Keyed& x, const Keyed& y) { return x.sum < y.sum; });
  if (!exact_ && j > 1) {
    const std::uint32_t* members = subsets.members.data();
    auto exact_less = [&](const Keyed& x, const Keyed& y) {
      const double d = x.sum - y.sum;
      const double b = bound_ * (x.abs + y.abs);
      if (d < -b) return true;
      if (d > b) return false;
      terms_.resize(2 * jj);
      for (size_t i = 0; i < jj; ++i) {
        terms_[i] = u[members[x.origin * jj + i]];
        terms_[jj + i] = -u[members[y.origin * jj + i]];
      }
      return exact_sum_sign(terms_.data(), 2 * j) < 0;
    };
    for (size_t r = 1; r < count; ++r) {
      for (size_t q = r; q > 0 && exact_less(keyed_[q], keyed_[q - 1]); --q)
        std::swap(keyed_[q], keyed_[q - 1]);
    }
  }
  subsets.sum.resize(count);
  subsets.abs.resize(count);
  subsets.origin.resize(count);
  subsets.lowest.resize(count);
  subsets.highest.resize(count);
  for (size_t r = 0; r < count; ++r) {
    const Keyed& e = keyed_[r];
    subsets.sum[r] = e.sum;
    subsets.abs[r] = e.abs;
    subsets.origin[r] = e.origin;
    subsets.lowest[r] = e.lowest;
    subsets.highest[r] = e.highest;
  }
}

// Sign of the exact sum of the low part x, the entry at c and the high part y, whose sum in
// doubles is v and whose magnitudes add to that of the low part plus abs: decided by the bound of
// this sum alone, else exactly.
int Subset_sum_counts::join_sign(std::uint32_t x, int c, std::uint32_t y, double v,
                                 double abs) const {
  const double b = bound_ * (low_.abs[x] + abs);
  if (v > b) return 1;
  if (v < -b) return -1;
  const size_t a = static_cast<size_t>(low_.size);
  const size_t bb = static_cast<size_t>(hi_->size);
  terms_.resize(a + 1 + bb);
  const size_t xo = low_.origin[x], yo = hi_->origin[y];
  for (size_t i = 0; i < a; ++i) terms_[i] = u_[low_.members[xo * a + i]];
  terms_[a] = u_[c];
  for (size_t i = 0; i < bb; ++i) terms_[a + 1 + i] = u_[hi_->members[yo * bb + i]];
  return exact_sum_sign(terms_.data(), static_cast<int>(a + 1 + bb));
}

// s = 2: entry i < m completes the rank-m entry to a positive (zero) sum exactly when
// u[i] > -u[m] (u[i] == -u[m]), comparisons of doubles that are exact. One sort of the entries,
// and a Fenwick tree over their sorted ranks that holds the entries before m.
void Subset_sum_counts::count_pairs(const double* u, int len, std::uint64_t* above,
                                    std::uint64_t* equal) {
  const size_t n = static_cast<size_t>(len);
  order_.resize(n);
  for (size_t i = 0; i < n; ++i) order_[i] = static_cast<std::uint32_t>(i);
  std::sort(order_.begin(), order_.end(),
            [u](std::uint32_t a, std::uint32_t b) { return u[a] < u[b]; });
  sorted_.resize(n);
  perm_.resize(n);
  for (size_t r = 0; r < n; ++r) {
    sorted_[r] = u[order_[r]];
    perm_[order_[r]] = static_cast<std::uint32_t>(r);
  }
  fenwick_.assign(n + 1, 0);
  auto below = [this](size_t r) {  // entries held with sorted rank < r
    std::uint64_t s = 0;
    for (; r > 0; r &= r - 1) s += fenwick_[r];
    return s;
  };
  for (size_t m = 0; m < n; ++m) {
    const double t = -u[m];
    const size_t ge =
        static_cast<size_t>(std::lower_bound(sorted_.begin(), sorted_.end(), t) - sorted_.begin());
    const size_t gt =
        static_cast<size_t>(std::upper_bound(sorted_.begin(), sorted_.end(), t) - sorted_.begin());
    const std::uint64_t under_gt = below(gt);
    above[m] = static_cast<std::uint64_t>(m) - under_gt;
    equal[m] = under_gt - below(ge);
    for (size_t r = static_cast<size_t>(perm_[m]) + 1; r <= n; r += r & (~r + 1)) ++fenwick_[r];
  }
}

void Subset_sum_counts::count(const double* u, int len, int s, std::uint64_t* above,
                              std::uint64_t* equal) {
  const size_t n = static_cast<size_t>(len > 0 ? len : 0);
  std::fill(above, above + n, std::uint64_t{0});
  std::fill(equal, equal + n, std::uint64_t{0});
  if (s < 1 || len < s) return;
  if (s == 1) {
    for (size_t i = 0; i < n; ++i) {
      above[i] = u[i] > 0.0 ? 1 : 0;
      equal[i] = u[i] == 0.0 ? 1 : 0;
    }
    return;
  }
  if (s == 2) {
    count_pairs(u, len, above, equal);
    return;
  }
  u_ = u;
  exact_ = sums_are_doubles(u, len, 2 * s);
  bound_ = static_cast<double>(2 * s + 2) * 0x1p-52;
  const int a = (s - 1) / 2;
  const int b = s - 1 - a;
  build(low_, u, len, a);
  if (b == a) {
    hi_ = &low_;
  } else {
    build(high_, u, len, b);
    hi_ = &high_;
  }
  const Subset_list& lo = low_;
  const Subset_list& hi = *hi_;

  // One filter bound for the whole count: every sum of a low part, the entry at c and a high part
  // is within `filter` of its double (zero where the doubles are exact). Only sums closer to zero
  // than that are looked at again, with their own bound and then exactly.
  double largest = 0.0, low_abs = 0.0, high_abs = 0.0;
  for (size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(u[i]));
  for (double v : lo.abs) low_abs = std::max(low_abs, v);
  for (double v : hi.abs) high_abs = std::max(high_abs, v);
  const double filter = exact_ ? 0.0 : bound_ * (low_abs + high_abs + largest);

  // The low subsets grouped by highest position (-1 for the empty part), each group in sorted
  // order: group h joins the pairing when c passes h.
  bucket_.assign(n + 2, 0);
  for (size_t r = 0; r < lo.count(); ++r) ++bucket_[static_cast<size_t>(lo.highest[r] + 2)];
  for (size_t h = 1; h < bucket_.size(); ++h) bucket_[h] += bucket_[h - 1];
  grouped_.resize(lo.count());
  at_.assign(bucket_.begin(), bucket_.end() - 1);
  for (size_t r = 0; r < lo.count(); ++r)
    grouped_[at_[static_cast<size_t>(lo.highest[r] + 1)]++] =
        Low_entry{lo.sum[r], static_cast<std::uint32_t>(r)};
  x_.clear();
  y_.resize(hi.count());
  for (size_t r = 0; r < hi.count(); ++r)
    y_[r] = High_entry{hi.sum[r], static_cast<std::uint32_t>(r), hi.lowest[r], hi.highest[r]};

  for (int c = 0; c < len; ++c) {
    // x_: the low subsets entirely below c, in sorted order (merged by their sorted index).
    const size_t from = bucket_[static_cast<size_t>(c)], to = bucket_[static_cast<size_t>(c) + 1];
    if (to > from) {
      next_x_.resize(x_.size() + (to - from));
      std::merge(x_.begin(), x_.end(), grouped_.begin() + static_cast<std::ptrdiff_t>(from),
                 grouped_.begin() + static_cast<std::ptrdiff_t>(to), next_x_.begin(),
                 [](const Low_entry& p, const Low_entry& q) { return p.rank < q.rank; });
      x_.swap(next_x_);
    }
    // y_: the high subsets entirely above c, in sorted order.
    y_.erase(
        std::remove_if(y_.begin(), y_.end(), [c](const High_entry& e) { return e.lowest <= c; }),
        y_.end());
    if (y_.empty()) break;
    if (x_.empty()) continue;
    // For the high subsets in descending order of sum, the first low part that makes the sum
    // >= 0 (ge) and > 0 (gt) only move up.
    const double uc = u[c];
    const double auc = std::fabs(uc);
    const Low_entry* x = x_.data();
    const size_t nx = x_.size();
    size_t ge = 0, gt = 0;
    for (size_t jy = y_.size(); jy-- > 0;) {
      const High_entry& hy = y_[jy];
      const double ys = hy.sum + uc;
      auto sign = [&](const Low_entry& e) {
        const double v = e.sum + ys;
        if (v > filter) return 1;
        if (v < -filter) return -1;
        if (exact_) return 0;
        return join_sign(e.rank, c, hy.rank, v, hi.abs[hy.rank] + auc);
      };
      int at_ge = 1;  // the sign at ge (1 past the end)
      while (true) {
        while (ge < nx && x[ge].sum + ys < -filter) ++ge;
        if (ge == nx) {
          at_ge = 1;
          break;
        }
        at_ge = sign(x[ge]);
        if (at_ge >= 0) break;
        ++ge;
      }
      if (at_ge > 0) {
        gt = ge;  // the first sum above zero is at ge
      } else {
        if (gt <= ge) gt = ge + 1;
        while (gt < nx && sign(x[gt]) <= 0) ++gt;
      }
      const size_t top = static_cast<size_t>(hy.highest);
      above[top] += nx - gt;
      equal[top] += gt - ge;
    }
  }
}

Exact_weighted_vote::Exact_weighted_vote(int max_len, int max_k) : counts_(max_len, max_k) {
  const size_t n = static_cast<size_t>(max_len > 0 ? max_len : 0);
  const size_t rows = static_cast<size_t>(max_k > 0 ? max_k : 0) + 1;
  finite_.reserve(n);
  finite_before_.reserve(n + 1);
  above_.reserve(rows * n);
  equal_.reserve(rows * n);
  cum_above_.reserve(rows * (n + 1));
  cum_equal_.reserve(rows * (n + 1));
}

void Exact_weighted_vote::errors_by_rank(const double* v, double y, int k, int last, double* err) {
  if (last < k - 1) return;
  auto write = [&](int m, long double f) {
    const long double e = f * (1.0 - y) + (1.0L - f) * y;
    err[m - k + 1] = static_cast<double>(e);
  };
  auto vote = [](std::uint64_t G, std::uint64_t E, std::uint64_t B) {
    return (static_cast<long double>(G) + 0.5 * static_cast<long double>(E)) /
           static_cast<long double>(B);
  };
  const int len = last + 1;
  const size_t n = static_cast<size_t>(len);
  if (k == 1) {
    // The single voter decides by the sign of its weight; a zero weight is a tie.
    for (int m = 0; m <= last; ++m) {
      const double vm = v[m];
      write(m, vm > 0 ? 1.0L : (vm < 0 ? 0.0L : 0.5L));
    }
    return;
  }
  bool infinite = false;
  for (size_t i = 0; i < n; ++i) infinite = infinite || std::isinf(v[i]);
  const int voters = k - 1;
  if (!infinite) {
    above_.resize(n);
    equal_.resize(n);
    counts_.count(v, len, k, above_.data(), equal_.data());
    for (int m = voters; m <= last; ++m) {
      const size_t mm = static_cast<size_t>(m);
      write(m, vote(above_[mm], equal_[mm], exact_binomial(m, voters)));
    }
    return;
  }

  // Infinite weights. The finite entries in order; for position m, finite_before_[m] of them lie
  // before it (and, when v[m] is finite, it is finite_[finite_before_[m]]). Counts by size s on
  // the finite entries: above_/equal_ row s holds the s-subsets by highest position, cum_ row s
  // the s-subsets of every prefix.
  finite_.clear();
  finite_before_.resize(n + 1);
  for (size_t i = 0; i < n; ++i) {
    finite_before_[i] = static_cast<int>(finite_.size());
    if (!std::isinf(v[i])) finite_.push_back(v[i]);
  }
  const int F = static_cast<int>(finite_.size());
  const size_t FF = static_cast<size_t>(F);
  const size_t rows = static_cast<size_t>(k) + 1;
  above_.assign(rows * FF, 0);
  equal_.assign(rows * FF, 0);
  cum_above_.assign(rows * (FF + 1), 0);
  cum_equal_.assign(rows * (FF + 1), 0);
  for (int s = 1; s <= k; ++s) {
    const size_t row = static_cast<size_t>(s);
    counts_.count(finite_.data(), F, s, &above_[row * FF], &equal_[row * FF]);
    for (size_t i = 0; i < FF; ++i) {
      cum_above_[row * (FF + 1) + i + 1] = cum_above_[row * (FF + 1) + i] + above_[row * FF + i];
      cum_equal_[row * (FF + 1) + i + 1] = cum_equal_[row * (FF + 1) + i] + equal_[row * FF + i];
    }
  }
  int pos_inf = 0, neg_inf = 0;
  auto tally = [&](double w) {
    if (std::isinf(w)) ++(w > 0 ? pos_inf : neg_inf);
  };
  for (int m = 0; m < voters; ++m) tally(v[m]);
  for (int m = voters; m <= last; ++m) {
    const double vm = v[m];
    const int fb = finite_before_[static_cast<size_t>(m)];
    const size_t fbs = static_cast<size_t>(fb);
    std::uint64_t G = 0, E = 0;
    if (pos_inf + neg_inf == 0 && !std::isinf(vm)) {
      G = above_[static_cast<size_t>(k) * FF + fbs];
      E = equal_[static_cast<size_t>(k) * FF + fbs];
    } else {
      // Subsets grouped by how many +inf (alpha) and -inf (beta) voters they hold; within a
      // group of signed infinite count zero, the j finite voters (with v[m] when it is finite)
      // decide by the sign of their sum.
      const int c0 = std::isinf(vm) ? (vm > 0 ? 1 : -1) : 0;
      for (int alpha = 0; alpha <= std::min(pos_inf, voters); ++alpha) {
        for (int beta = 0; beta <= std::min(neg_inf, voters - alpha); ++beta) {
          const int j = voters - alpha - beta;
          if (j > fb) continue;
          const std::uint64_t mult = exact_binomial(pos_inf, alpha) * exact_binomial(neg_inf, beta);
          const int signed_count = c0 + alpha - beta;
          if (signed_count > 0) {
            G += mult * exact_binomial(fb, j);
          } else if (signed_count == 0) {
            std::uint64_t g = 0, e = 0;
            if (c0 == 0) {
              // j voters before m with v[m]: the (j + 1)-subsets whose highest is v[m].
              g = above_[static_cast<size_t>(j + 1) * FF + fbs];
              e = equal_[static_cast<size_t>(j + 1) * FF + fbs];
            } else if (j == 0) {
              e = 1;  // the empty sum is zero
            } else {
              g = cum_above_[static_cast<size_t>(j) * (FF + 1) + fbs];
              e = cum_equal_[static_cast<size_t>(j) * (FF + 1) + fbs];
            }
            G += mult * g;
            E += mult * e;
          }
        }
      }
    }
    write(m, vote(G, E, exact_binomial(m, voters)));
    tally(vm);
  }
}

}  // namespace mirtolan
