// Exact counts of the subsets of a row of doubles by the sign of their sum, for every position of
// the row at once, and the weighted classifier's conditional errors by rank built on them. The
// comparisons are decided on the exact real sums of the doubles (no rounding, no tolerance), so
// the counts are the mathematical ones whatever the weights.
#ifndef MIRTOLAN_LPO_SUBSET_SUM_COUNTS_H
#define MIRTOLAN_LPO_SUBSET_SUM_COUNTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirtolan {

// Sign (-1, 0 or 1) of the exact sum of t[0 .. n-1], finite doubles of any magnitudes (subnormal
// to the largest; the sum may exceed the double range). n < 2^31.
int exact_sum_sign(const double* t, int n);

// C(a, j) in exact integer arithmetic (C(a, 0) = 1, 0 when j < 0 or j > a). The result and every
// C(a - j + i, i), i <= j, must stay below 2^63 / (a + 1).
std::uint64_t exact_binomial(int a, int j);

// For a row u[0 .. len-1] of finite doubles and a subset size s, the number of s-subsets of
// positions {0 .. i} that contain i and whose exact sum is > 0 (above[i]) or = 0 (equal[i]), for
// every i. The weighted vote asks, for the rank-(i + 1) voter, how many (s - 1)-subsets of the
// voters before it sum to more than (or exactly) minus its weight: that is above[i] (equal[i]).
//
// Meet in the middle: an s-subset T is split at its (a + 1)-th smallest position c into the a
// positions below c and the b = s - 1 - a positions above it (a = (s - 1) / 2). The a-subsets and
// the b-subsets of the row are each sorted once by their exact sums; for every c the a-subsets
// below c (merged in as c grows) and the b-subsets above c (filtered out as c grows) are paired by
// two pointers, which count for every b-subset the a-subsets that complete it to a positive or zero
// sum, credited to the b-subset's highest position. The work is O(C(len + 1, a + 1) + C(len, b +
// 1)) pointer steps plus the sorts, for every i at once (about len^3 / 3 steps for s = 5), where
// the literal recursion spends up to C(i, s - 1) per position. s = 2 uses one sort and a Fenwick
// tree, O(len log len). Every comparison is first made on the doubles with an error bound and only
// decided exactly (exact_sum_sign) when the bound cannot tell; on rows whose every sum of up to 2s
// entries is a double (small integers, say), the doubles are exact and decide alone.
//
// Memory: about 150 + 4 s bytes for each of the C(len, a) + C(len, b) subsets held. Reusable: the
// scratch is kept between calls. Not for concurrent use of one object.
class Subset_sum_counts {
 public:
  Subset_sum_counts() = default;
  // Reserves the scratch of every count with len <= max_len and s <= max_size, which then
  // allocates nothing (and so cannot throw).
  Subset_sum_counts(int max_len, int max_size);

  // above and equal receive len values each. s >= 1; len >= 0 (counts are 0 where i + 1 < s).
  void count(const double* u, int len, int s, std::uint64_t* above, std::uint64_t* equal);

 private:
  // Every j-subset of the row, sorted ascending by exact sum: sum and abs (the sums of the entries
  // and of their magnitudes, added in position order), origin (the subset's place in the order
  // of making, where members holds its j ascending positions), lowest and highest position (len
  // and -1 for the empty subset).
  struct Subset_list {
    int size = -1;
    std::vector<double> sum, abs;
    std::vector<std::uint32_t> members;  // by origin: the order the subsets were made in
    std::vector<std::uint32_t> origin;
    std::vector<std::int32_t> lowest, highest;
    std::size_t count() const { return sum.size(); }
  };
  void build(Subset_list& subsets, const double* u, int len, int j);
  void count_pairs(const double* u, int len, std::uint64_t* above, std::uint64_t* equal);
  int join_sign(std::uint32_t x, int c, std::uint32_t y, double v, double abs) const;

  const double* u_ = nullptr;
  bool exact_ = false;      // every sum the count forms is a double: the doubles decide alone
  double bound_ = 0.0;      // error factor of a sum of up to 2s entries, against its magnitudes
  Subset_list low_, high_;  // the a-subsets and the b-subsets (one list when a == b)
  const Subset_list* hi_ = nullptr;
  std::vector<int> pick_;
  std::vector<double> partial_;
  struct Keyed {  // one subset while build() sorts them
    double sum, abs;
    std::uint32_t origin;
    std::int32_t lowest, highest;
  };
  std::vector<Keyed> keyed_;
  struct Low_entry {
    double sum;
    std::uint32_t rank;  // index in low_
  };
  struct High_entry {
    double sum;
    std::uint32_t rank;  // index in *hi_
    std::int32_t lowest, highest;
  };
  std::vector<Low_entry> grouped_, x_, next_x_;
  std::vector<High_entry> y_;
  std::vector<std::uint32_t> perm_, order_;
  std::vector<std::size_t> bucket_, at_;
  mutable std::vector<double> terms_;
  std::vector<double> sorted_;
  std::vector<std::uint32_t> fenwick_;
};

// The weighted classifier's conditional errors by rank with exact counts: what
// Weighted_vote::errors_by_rank computes, but every comparison of a vote sum with zero is decided
// on the exact sum of the weights, and C(m, k - 1) is the exact coefficient. Where no vote sum lies
// within rounding of zero the counts, and so the errors, are those of Weighted_vote bit for bit.
// Infinite weights follow Weighted_vote's rule: a nonzero signed count of infinite voters decides
// the vote; when it is zero, the finite voters decide.
class Exact_weighted_vote {
 public:
  Exact_weighted_vote() = default;
  // Reserves everything errors_by_rank needs for last < max_len and k <= max_k: it then allocates
  // nothing (and so cannot throw).
  Exact_weighted_vote(int max_len, int max_k);

  // row[0 .. last]: the signed weights in rank order (no NaN; only read). y: the label. Writes
  // err[m - k + 1] for m = k - 1 .. last, as Weighted_vote::errors_by_rank does.
  void errors_by_rank(const double* row, double y, int k, int last, double* err);

 private:
  Subset_sum_counts counts_;
  std::vector<double> finite_;
  std::vector<int> finite_before_;            // finite entries among positions 0 .. m - 1
  std::vector<std::uint64_t> above_, equal_;  // by subset size (k + 1 rows of the finite length)
  std::vector<std::uint64_t> cum_above_, cum_equal_;  // the same summed over every prefix
};

}  // namespace mirtolan

#endif
