#include "lpo/vote_counts.h"

#include <algorithm>
#include <cstring>

#include "tables/knn_pondere_weights.h"
#include "tables/subset_steps.h"

// How the literal recursion leaves the row, and why one sorted copy serves it.
//
// A count first sorts row[0, nn) ascending (A below) unless it is decided before sorting (size 1,
// or the whole range). Every sub-count then works on a prefix [0, nn') of A: a node sorts its own
// prefix before it recurses on [0, nn' - 1), so the multiset of a prefix of length l is always
// A[0, l). The one way a node leaves its prefix unsorted is the all-non-positive branch: it
// negates [0, l), sorts that ascending and negates it back, which leaves [0, l) reversed. The next
// node to touch the row after such a branch works on a prefix at least as long (the branch's
// sibling, of the same length, or a sibling of an ancestor), so the row is always "A with
// [0, rev) reversed" for one rev <= the current length, and a sort of the current prefix simply
// makes it A again. Only the two decisions taken before sorting read the row's order: a size-1
// count (order free) and a whole-range sum (summed here in the literal order). Equal values are
// bit-identical (or zeros of either sign, which no sum or comparison tells apart), so their
// placement changes nothing.
//
// Hence a sub-count that sorts is a function of (length, size, threshold, kind) alone within one
// top-level count, and so is the rev it leaves behind: that is the memo key. Positive sub-counts
// never reorder a sorted prefix and are pure as well; those on a negated run are keyed by the
// run's length too.

namespace mirtolan {

namespace {

using subset_steps::full_sum;
using subset_steps::passes;
using subset_steps::sort_step;

constexpr std::uint32_t kKindGeneralCompare = 0;
constexpr std::uint32_t kKindGeneralEqual = 1;
constexpr std::uint32_t kKindPositiveCompare = 2;  // on the row
constexpr std::uint32_t kKindPositiveEqual = 3;    // on the row
// Row kinds stay below 8 (the compares add 4 when not strict). A count on the negated run of
// length len reads a different array for every len, so its kind carries len in a field of its
// own: 8 + 4 * len + (0 strict compare, 1 compare at least, 2 equal), distinct for every
// (len, variant) and never a row kind.
std::uint32_t scratch_kind(int len, std::uint32_t variant) {
  return 8u + 4u * static_cast<std::uint32_t>(len) + variant;
}
constexpr std::size_t kMemoBits = 12;

std::uint64_t empty_compare(int k, double t, bool strict) {
  if (k < 0) return 0;
  const bool above = strict ? 0.0 > t : 0.0 >= t;
  return above ? 1 : 0;
}

std::uint64_t threshold_bits(double t) {
  std::uint64_t b;
  std::memcpy(&b, &t, sizeof b);
  return b;
}

// True when the equal count of positive_equal(w, nn, kk, t) is certainly 0: t lies, by a margin
// far wider than every rounding the recursion can make, above the sum of the kk largest entries or
// below the sum of the kk smallest. The recursion lowers t one entry at a time, in double, and only
// along thresholds in [0, t] (a negative rest is never followed), so after j steps its threshold is
// t minus the j entries taken, to within j * 2^-53 * t; a leaf compares it with one more entry or
// with the long double sum of the rest (relative error below kk * 2^-63), and the entries of any
// leaf are kk distinct ones. With kk < 2^20 all of these stay below 2^-31 relative, inside the
// 2^-30 margins below. Non-finite values never prune. w ascending, non-negative, 2 <= kk < nn.
bool no_equal_sum(const double* w, int nn, int kk, double t) {
  if (!(t < 1.0e300) || kk >= (1 << 20)) return false;
  if (t * (1.0 + 0x1p-30) < w[0]) return true;  // below the smallest entry, so below any leaf
  double top = 0.0;
  for (int i = nn - kk; i < nn; ++i) top += w[i];
  if (!(top < 1.0e300)) return false;
  if (t * (1.0 - 0x1p-30) > top * (1.0 + 0x1p-30)) return true;
  double bottom = 0.0;
  for (int i = 0; i < kk; ++i) bottom += w[i];
  return t * (1.0 + 0x1p-30) < bottom * (1.0 - 0x1p-30);
}

}  // namespace

Vote_counts::Vote_counts(int max_len, int max_size)
    : max_size_(max_size),
      table_(0, 0, nullptr, 0.0),
      scratch_(static_cast<std::size_t>(max_len > 0 ? max_len : 1)),
      memo_(std::size_t{1} << kMemoBits) {
  // The coefficients are tabulated when the table is small; otherwise Binom is asked each time.
  const std::size_t cells =
      static_cast<std::size_t>(max_len + 1) * static_cast<std::size_t>(max_size + 1);
  if (cells <= (std::size_t{1} << 16)) {
    binom_.resize(cells);
    for (int a = 0; a <= max_len; ++a) {
      for (int b = 0; b <= max_size; ++b) {
        binom_[static_cast<std::size_t>(a) * static_cast<std::size_t>(max_size + 1) +
               static_cast<std::size_t>(b)] = table_.Binom(a, b);
      }
    }
  }
}

std::uint64_t Vote_counts::binom(int a, int b) const {
  if (binom_.empty()) return table_.Binom(a, b);
  return binom_[static_cast<std::size_t>(a) * static_cast<std::size_t>(max_size_ + 1) +
                static_cast<std::size_t>(b)];
}

// Exact keys: the threshold's bits, and kind, length and size packed without overlap (lengths and
// sizes are below 2^20, kinds below 2^24: 8 + 4 * len + 2 for len < 2^20). A slot holds one
// entry; a colliding store replaces it.
namespace {
std::uint64_t pack(std::uint32_t kind, int nn, int kk) {
  return (static_cast<std::uint64_t>(kind) << 40) | (static_cast<std::uint64_t>(nn) << 20) |
         static_cast<std::uint64_t>(kk);
}
std::size_t slot(std::uint64_t hi, std::uint64_t lo) {
  const std::uint64_t h = (hi ^ (hi >> 29) ^ (lo * 0x9E3779B97F4A7C15u)) * 0xBF58476D1CE4E5B9u;
  return static_cast<std::size_t>(h >> (64 - kMemoBits));
}
}  // namespace

bool Vote_counts::lookup(std::uint32_t kind, int nn, int kk, double t, std::uint64_t& count,
                         int& rev) {
  const std::uint64_t hi = threshold_bits(t);
  const std::uint64_t lo = pack(kind, nn, kk);
  const Entry& e = memo_[slot(hi, lo)];
  if (e.stamp != stamp_ || e.key_hi != hi || e.key_lo != lo) return false;
  count = e.count;
  rev = e.rev_out;
  return true;
}

void Vote_counts::store(std::uint32_t kind, int nn, int kk, double t, std::uint64_t count,
                        int rev) {
  const std::uint64_t hi = threshold_bits(t);
  const std::uint64_t lo = pack(kind, nn, kk);
  Entry& e = memo_[slot(hi, lo)];
  e.key_hi = hi;
  e.key_lo = lo;
  e.stamp = stamp_;
  e.count = count;
  e.rev_out = rev;
}

// The row's prefix [0, nn) in the literal order: A with [0, rev_) reversed.
long double Vote_counts::state_sum(int nn) const {
  long double s = 0.0L;
  for (int i = rev_ - 1; i >= 0; --i) s += row_[i];
  for (int i = rev_; i < nn; ++i) s += row_[i];
  return s;
}

// -A[nn-1], ..., -A[0]: the negated run sorted ascending, as the literal sort leaves it.
const double* Vote_counts::negated_run(int nn) {
  if (scratch_len_ != nn) {
    for (int i = 0; i < nn; ++i) scratch_[static_cast<std::size_t>(i)] = -row_[nn - 1 - i];
    scratch_len_ = nn;
  }
  return scratch_.data();
}

// A top-level sort: a physical one unless the row is the sorted row with a pending reversal.
void Vote_counts::top_sort(int nn) {
  if (rev_ > 0) {
    rev_ = 0;
  } else {
    sort_step(row_, nn);
    scratch_len_ = -1;
  }
}

void Vote_counts::greater_and_equal(double* row, int nn, int kk, double t, std::uint64_t& G,
                                    std::uint64_t& E) {
  row_ = row;
  top_ = nn;
  rev_ = 0;
  scratch_len_ = -1;
  if (++stamp_ == 0) {
    for (Entry& e : memo_) e.stamp = 0;
    stamp_ = 1;
  }
  // Each call is entered as the literal one: decisions before sorting read the row as it is.
  G = general_compare(nn, kk, t, true);
  E = general_equal(nn, kk, t);
  if (rev_ > 0) std::reverse(row_, row_ + rev_);
  rev_ = 0;
  row_ = nullptr;
}

std::uint64_t Vote_counts::general_compare(int nn, int kk, double t, bool strict) {
  if (kk <= 0) return empty_compare(kk, t, strict);
  if (kk == 1) {
    std::uint64_t c = 0;
    for (int j = 0; j < nn; ++j) c += (strict ? row_[j] > t : row_[j] >= t) ? 1 : 0;
    return c;
  }
  if (kk == nn) return passes(state_sum(nn), t, strict) ? 1 : 0;
  const std::uint32_t kind = kKindGeneralCompare | (strict ? 0u : 4u);
  std::uint64_t c = 0;
  int rev = 0;
  if (nn < top_ && lookup(kind, nn, kk, t, c, rev)) {
    rev_ = rev;
    return c;
  }
  tick();
  if (nn == top_) {
    top_sort(nn);
  } else {
    rev_ = 0;
  }
  const double* w = row_;
  if (w[0] >= 0) {
    c = positive_compare(w, nn, kk, t, strict);
  } else if (w[nn - 1] <= 0) {
    c = binom(nn, kk) - positive_compare(negated_run(nn), nn, kk, -t, !strict);
    rev_ = nn;
  } else {
    const std::uint64_t take = general_compare(nn - 1, kk - 1, t - w[nn - 1], strict);
    const std::uint64_t leave = general_compare(nn - 1, kk, t, strict);
    c = take + leave;
  }
  if (nn < top_) store(kind, nn, kk, t, c, rev_);
  return c;
}

std::uint64_t Vote_counts::general_equal(int nn, int kk, double t) {
  if (kk <= 0) return (kk == 0 && 0.0 == t) ? 1 : 0;
  if (nn < kk) return 0;
  if (kk == 1) {
    std::uint64_t c = 0;
    for (int j = 0; j < nn; ++j) c += (row_[j] == t) ? 1 : 0;
    return c;
  }
  if (kk == nn) return state_sum(nn) == static_cast<long double>(t) ? 1 : 0;
  std::uint64_t c = 0;
  int rev = 0;
  if (nn < top_ && lookup(kKindGeneralEqual, nn, kk, t, c, rev)) {
    rev_ = rev;
    return c;
  }
  if (nn == top_) {
    top_sort(nn);
  } else {
    rev_ = 0;
  }
  const double* w = row_;
  if (w[0] >= 0) {
    c = positive_equal(w, nn, kk, t);
  } else if (w[nn - 1] <= 0) {
    // The literal negates the run and counts on it; that count returns before sorting (leaving
    // the run as it was) exactly when the negated threshold is below 0.
    const double nt = -t;
    if (nt < 0) {
      c = 0;
    } else {
      c = positive_equal(negated_run(nn), nn, kk, nt);
      rev_ = nn;
    }
  } else {
    const double largest = w[nn - 1];
    const std::uint64_t exclude = general_equal(nn - 1, kk, t);
    const std::uint64_t include = general_equal(nn - 1, kk - 1, t - largest);
    c = exclude + include;
  }
  if (nn < top_) store(kKindGeneralEqual, nn, kk, t, c, rev_);
  return c;
}

// w ascending and non-negative: the row itself or the negated run. Nothing is reordered.
std::uint64_t Vote_counts::positive_compare(const double* w, int nn, int kk, double t,
                                            bool strict) {
  if (kk <= 0) return empty_compare(kk, t, strict);
  if (kk == 1) {
    std::uint64_t c = 0;
    for (int j = 0; j < nn; ++j) c += (strict ? w[j] > t : w[j] >= t) ? 1 : 0;
    return c;
  }
  if (kk == nn) return passes(full_sum(w, nn), t, strict) ? 1 : 0;
  const std::uint32_t kind = w == row_ ? (kKindPositiveCompare | (strict ? 0u : 4u))
                                       : scratch_kind(scratch_len_, strict ? 0u : 1u);
  std::uint64_t c = 0;
  int rev = 0;
  if (lookup(kind, nn, kk, t, c, rev)) return c;
  tick();
  int cut = nn;
  if (strict ? t < 0 : t <= 0) {
    cut = -1;
  } else {
    double prefix = 0.0;
    for (int i = 0; i < nn; ++i) {
      prefix += w[i];
      if (strict ? prefix > t : prefix >= t) {
        cut = i;
        break;
      }
    }
  }
  if (cut < kk) {
    c = binom(nn, kk);
  } else if (cut >= nn) {
    c = 0;
  } else {
    for (int i = cut; i < nn; ++i) c += positive_compare(w, i, kk - 1, t - w[i], strict);
  }
  store(kind, nn, kk, t, c, 0);
  return c;
}

std::uint64_t Vote_counts::positive_equal(const double* w, int nn, int kk, double t) {
  if (kk <= 0) return (kk == 0 && 0.0 == t) ? 1 : 0;
  if (nn < kk) return 0;
  if (t < 0) return 0;
  if (kk == 1) {
    std::uint64_t c = 0;
    for (int j = 0; j < nn; ++j) c += (w[j] == t) ? 1 : 0;
    return c;
  }
  if (kk == nn) return full_sum(w, nn) == static_cast<long double>(t) ? 1 : 0;
  const std::uint32_t kind = w == row_ ? kKindPositiveEqual : scratch_kind(scratch_len_, 2u);
  std::uint64_t c = 0;
  int rev = 0;
  if (lookup(kind, nn, kk, t, c, rev)) return c;
  tick();
  if (no_equal_sum(w, nn, kk, t)) return 0;
  const double rest = t - w[nn - 1];
  const std::uint64_t include = rest >= 0 ? positive_equal(w, nn - 1, kk - 1, rest) : 0;
  const std::uint64_t exclude = positive_equal(w, nn - 1, kk, t);
  c = include + exclude;
  store(kind, nn, kk, t, c, 0);
  return c;
}

}  // namespace mirtolan
