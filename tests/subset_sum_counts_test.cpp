// The exact subset counts and the exact weighted vote against independent oracles: the sign of an
// exact sum against sums known by construction or in integers; the counts against enumeration of
// every subset on rows whose exact sums are known in integer arithmetic (small integers, 53-bit
// integers whose sums round in double, and entries 2^600 apart), with ties planted; against the
// literal counts on random reals wherever no subset sum lies within rounding of the threshold; and
// the exact vote against the library's vote (bit for bit on random reals, and on integer rows with
// zero and infinite weights) and against an enumeration of the vote's rule.
#include "lpo/subset_sum_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "lpo/knn_pondere.h"
#include "support/testing.h"
#include "tables/knn_pondere_weights.h"

namespace mirtolan {
namespace {

using mirtolan_test::Rng;

// Calls f(pick) for every s-subset of {0 .. len-1}, pick ascending.
template <class F>
void for_each_subset(int len, int s, F&& f) {
  if (s > len || s < 0) return;
  std::vector<int> pick(static_cast<std::size_t>(s));
  for (int i = 0; i < s; ++i) pick[static_cast<std::size_t>(i)] = i;
  while (true) {
    f(pick);
    int i = s - 1;
    while (i >= 0 && pick[static_cast<std::size_t>(i)] == len - s + i) --i;
    if (i < 0) return;
    ++pick[static_cast<std::size_t>(i)];
    for (int r = i + 1; r < s; ++r)
      pick[static_cast<std::size_t>(r)] = pick[static_cast<std::size_t>(r - 1)] + 1;
  }
}

// ---------------------------------------------------------------------------------------------
// exact_sum_sign

TEST(ExactSumSign, KnownSums) {
  const double big = DBL_MAX, tiny = std::numeric_limits<double>::denorm_min();
  const struct {
    std::vector<double> t;
    int sign;
  } cases[] = {
      {{}, 0},
      {{0.0, -0.0}, 0},
      {{0.1, 0.2, -0.3}, 1},  // the doubles nearest 0.1 and 0.2 add to more than the one of 0.3
      {{1.0, tiny, -1.0}, 1},
      {{tiny, -tiny}, 0},
      {{big, big, -big, -big, -tiny}, -1},  // the partial sums leave the double range
      {{big, big, big, -big}, 1},
      {{1e300, 1e-300, -1e300}, 1},
      {{-1e300, 1e-300, 1e300, -1e-300}, 0},
      {{0x1p-1022, -0x1p-1074, -0x1.ffffffffffffep-1023}, 0},  // normal minus subnormals
      {{3.0, -1.0, -1.0, -1.0}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exact_sum_sign(c.t.data(), static_cast<int>(c.t.size())), c.sign)
        << "case with " << c.t.size() << " terms, first " << (c.t.empty() ? 0.0 : c.t[0]);
  }
}

// Terms that cancel in pairs plus one more: the sign is the extra term's, whatever the magnitudes
// (any exponent, subnormals included) and the order.
TEST(ExactSumSign, CancellingPairsLeaveTheExtraTerm) {
  Rng rng(501);
  auto any_double = [&rng] {
    const double m = rng.uniform(0.5, 1.0);
    const double v = std::ldexp(m, rng.below(2098) - 1074);
    return rng.below(2) == 0 ? v : -v;
  };
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<double> t;
    const int pairs = rng.below(8);
    for (int i = 0; i < pairs; ++i) {
      const double v = any_double();
      t.push_back(v);
      t.push_back(-v);
    }
    const double extra = trial % 7 == 0 ? 0.0 : any_double();
    t.push_back(extra);
    for (std::size_t i = t.size(); i > 1; --i)
      std::swap(t[i - 1], t[static_cast<std::size_t>(rng.below(static_cast<int>(i)))]);
    const int want = (extra > 0) - (extra < 0);
    ASSERT_EQ(exact_sum_sign(t.data(), static_cast<int>(t.size())), want) << "trial " << trial;
  }
}

// Integers J 2^e (|J| below 2^38, e in -10 .. 0): the sum times 2^10 is an integer below 2^52.
TEST(ExactSumSign, AgreesWithIntegerSums) {
  Rng rng(502);
  for (int trial = 0; trial < 3000; ++trial) {
    const int n = 1 + rng.below(9);
    std::vector<double> t;
    std::int64_t scaled = 0;
    for (int i = 0; i < n; ++i) {
      const std::int64_t J = static_cast<std::int64_t>(rng.below(1 << 20)) * (1 << 18) +
                             rng.below(1 << 18) - (std::int64_t{1} << 37);
      const int e = -rng.below(11);
      t.push_back(std::ldexp(static_cast<double>(J), e));
      scaled += J * (std::int64_t{1} << (e + 10));
    }
    if (trial % 3 == 0) {  // close the sum to exactly 0 with one more term
      t.push_back(std::ldexp(static_cast<double>(-scaled), -10));
      scaled = 0;
    }
    const int want = (scaled > 0) - (scaled < 0);
    ASSERT_EQ(exact_sum_sign(t.data(), static_cast<int>(t.size())), want) << "trial " << trial;
  }
}

TEST(ExactBinomial, SmallAndLargeValues) {
  EXPECT_EQ(exact_binomial(0, 0), 1u);
  EXPECT_EQ(exact_binomial(5, 0), 1u);
  EXPECT_EQ(exact_binomial(5, 2), 10u);
  EXPECT_EQ(exact_binomial(4, 5), 0u);
  EXPECT_EQ(exact_binomial(4, -1), 0u);
  EXPECT_EQ(exact_binomial(30, 15), 155117520u);
  EXPECT_EQ(exact_binomial(103, 4), 4421275u);
  EXPECT_EQ(exact_binomial(100000, 2), 4999950000u);
  EXPECT_EQ(exact_binomial(62, 31), 465428353255261088u);
}

// ---------------------------------------------------------------------------------------------
// Counts against enumeration, on rows whose exact sums are known in integers. Entry i is
// coef[i] 2^scale[group[i]]; groups are 2^600 apart, so the sign of a sum is the sign of the
// first nonzero group sum, from the largest group down.

struct Int_row {
  std::vector<double> v;
  std::vector<std::int64_t> coef;
  std::vector<int> group;  // 0 the largest
};

enum class Int_kind { small, zeros_and_ones, equal, wide_integers, far_apart };

Int_row make_int_row(Int_kind kind, Rng& rng, int len) {
  Int_row r;
  for (int i = 0; i < len; ++i) {
    std::int64_t c = 0;
    int g = 0;
    switch (kind) {
      case Int_kind::small:
        c = rng.below(7) - 3;
        break;
      case Int_kind::zeros_and_ones:
        c = rng.below(3) - 1;
        break;
      case Int_kind::equal:
        c = 2;
        break;
      case Int_kind::wide_integers: {
        // 53-bit integers: sums of a few of them leave the double grid, so double arithmetic
        // rounds; every fourth entry closes a planted tie (minus the sum of two or three
        // earlier ones, when that fits in 53 bits).
        c = static_cast<std::int64_t>(rng.below(1 << 26)) * (1 << 27) + rng.below(1 << 27);
        c = (c | (std::int64_t{1} << 52)) * (rng.below(2) == 0 ? 1 : -1);
        if (i >= 3 && i % 4 == 3) {
          std::int64_t t = 0;
          for (int j = 0; j < 2 + rng.below(2); ++j)
            t -= r.coef[static_cast<std::size_t>(rng.below(i))];
          if (t != 0 && t < (std::int64_t{1} << 53) && t > -(std::int64_t{1} << 53)) c = t;
        }
        break;
      }
      case Int_kind::far_apart:
        c = rng.below(7) - 3;
        g = rng.below(3);
        break;
    }
    r.coef.push_back(c);
    r.group.push_back(g);
    const int scale = kind == Int_kind::wide_integers ? -50 : 600 * (1 - g);
    r.v.push_back(std::ldexp(static_cast<double>(c), scale));
  }
  return r;
}

int oracle_sign(const Int_row& r, const std::vector<int>& pick) {
  std::int64_t by_group[3] = {0, 0, 0};
  for (int i : pick)
    by_group[r.group[static_cast<std::size_t>(i)]] += r.coef[static_cast<std::size_t>(i)];
  for (std::int64_t s : by_group)
    if (s != 0) return s > 0 ? 1 : -1;
  return 0;
}

class Counts_vs_enumeration : public ::testing::TestWithParam<Int_kind> {};

TEST_P(Counts_vs_enumeration, EveryPositionAndSize) {
  Rng rng(600 + static_cast<int>(GetParam()));
  Subset_sum_counts counts;  // one object for every call: the scratch carries over
  long ties = 0;
  for (int trial = 0; trial < 25; ++trial) {
    const int len = 1 + rng.below(16);
    const Int_row r = make_int_row(GetParam(), rng, len);
    const std::size_t n = static_cast<std::size_t>(len);
    for (int s = 1; s <= std::min(len, 8); ++s) {
      std::vector<std::uint64_t> want_above(n, 0), want_equal(n, 0);
      for_each_subset(len, s, [&](const std::vector<int>& pick) {
        const int sg = oracle_sign(r, pick);
        const std::size_t top = static_cast<std::size_t>(pick.back());
        if (sg > 0) ++want_above[top];
        if (sg == 0) ++want_equal[top];
      });
      std::vector<std::uint64_t> above(n, 7), equal(n, 7);
      counts.count(r.v.data(), len, s, above.data(), equal.data());
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(above[i], want_above[i]) << "trial " << trial << " s " << s << " i " << i;
        ASSERT_EQ(equal[i], want_equal[i]) << "trial " << trial << " s " << s << " i " << i;
        ties += static_cast<long>(want_equal[i]);
      }
    }
  }
  if (GetParam() != Int_kind::equal) {
    EXPECT_GT(ties, 0) << "no exact tie was exercised";
  }
}

std::string int_kind_name(const ::testing::TestParamInfo<Int_kind>& info) {
  const char* names[] = {"SmallIntegers", "ZerosAndOnes", "AllEqual", "WideIntegers", "FarApart"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Rows, Counts_vs_enumeration,
                         ::testing::Values(Int_kind::small, Int_kind::zeros_and_ones,
                                           Int_kind::equal, Int_kind::wide_integers,
                                           Int_kind::far_apart),
                         int_kind_name);

// Wide integers are where double arithmetic rounds: the literal recursion, which lowers the
// threshold in double, miscounts some of these rows, the exact counts never do.
TEST(Counts_vs_enumeration, TheLiteralCountsRoundOnWideIntegers) {
  Rng rng(611);
  Subset_sum_counts counts;
  int literal_wrong = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const int len = 12;
    const Int_row r = make_int_row(Int_kind::wide_integers, rng, len);
    const int s = 4;
    std::vector<std::uint64_t> above(static_cast<std::size_t>(len)),
        equal(static_cast<std::size_t>(len));
    counts.count(r.v.data(), len, s, above.data(), equal.data());
    for (int m = s - 1; m < len; ++m) {
      std::vector<double> row(r.v.begin(), r.v.end());
      double* rows[1] = {row.data()};
      kNN_pondere_Weights lit(m, s - 1, rows, 0 - r.v[static_cast<std::size_t>(m)]);
      const std::uint64_t G = lit.NumComb_GeneralWeightsGreaterThan(0);
      const std::uint64_t E = lit.NumComb_GeneralWeightsEqual(0);
      if (G != above[static_cast<std::size_t>(m)] || E != equal[static_cast<std::size_t>(m)])
        ++literal_wrong;
    }
  }
  EXPECT_GT(literal_wrong, 0) << "the rows never made the literal counts round";
}

// ---------------------------------------------------------------------------------------------
// Random reals: the literal counts wherever no subset sum is within rounding of the threshold.

enum class Real_kind { mixed, positive, negative, scaled };

std::vector<double> make_real_row(Real_kind kind, Rng& rng, int len) {
  std::vector<double> v(static_cast<std::size_t>(len));
  for (double& x : v) {
    switch (kind) {
      case Real_kind::mixed:
        x = rng.uniform(-1.0, 1.0);
        break;
      case Real_kind::positive:
        x = rng.uniform(0.0, 1.0);
        break;
      case Real_kind::negative:
        x = -rng.uniform(0.0, 1.0);
        break;
      case Real_kind::scaled:  // magnitudes over twelve decades, both signs
        x = std::exp(rng.uniform(-14.0, 14.0)) * (rng.below(2) == 0 ? 1.0 : -1.0);
        break;
    }
  }
  return v;
}

// True when some s-subset of positions 0 .. m (holding m) sums to within rounding of zero:
// |sum| below 2^-40 times the sum of magnitudes, far beyond what either count's roundings reach
// and far below what random reals come close to.
bool near_tie(const std::vector<double>& v, int m, int s) {
  bool near = false;
  for_each_subset(m, s - 1, [&](const std::vector<int>& pick) {
    long double sum = v[static_cast<std::size_t>(m)];
    long double mag = std::fabs(v[static_cast<std::size_t>(m)]);
    for (int i : pick) {
      sum += v[static_cast<std::size_t>(i)];
      mag += std::fabs(v[static_cast<std::size_t>(i)]);
    }
    if (std::fabs(sum) <= 0x1p-40L * mag) near = true;
  });
  return near;
}

class Counts_vs_literal : public ::testing::TestWithParam<Real_kind> {};

TEST_P(Counts_vs_literal, SameCountsWhereNoSumIsNearTheThreshold) {
  Rng rng(700 + static_cast<int>(GetParam()));
  Subset_sum_counts counts;
  int checked = 0, skipped = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const int len = 2 + rng.below(17);
    const int s = 2 + rng.below(std::min(len, 7) - 1);
    const std::vector<double> v = make_real_row(GetParam(), rng, len);
    std::vector<std::uint64_t> above(static_cast<std::size_t>(len)),
        equal(static_cast<std::size_t>(len));
    counts.count(v.data(), len, s, above.data(), equal.data());
    for (int m = s - 1; m < len; ++m) {
      if (near_tie(v, m, s)) {
        ++skipped;
        continue;
      }
      std::vector<double> row = v;
      double* rows[1] = {row.data()};
      kNN_pondere_Weights lit(m, s - 1, rows, 0 - v[static_cast<std::size_t>(m)]);
      const std::uint64_t G = lit.NumComb_GeneralWeightsGreaterThan(0);
      const std::uint64_t E = lit.NumComb_GeneralWeightsEqual(0);
      ASSERT_EQ(above[static_cast<std::size_t>(m)], G) << "trial " << trial << " m " << m;
      ASSERT_EQ(equal[static_cast<std::size_t>(m)], E) << "trial " << trial << " m " << m;
      ++checked;
    }
  }
  EXPECT_GT(checked, 200);
  EXPECT_LE(skipped * 20, checked);
}

std::string real_kind_name(const ::testing::TestParamInfo<Real_kind>& info) {
  const char* names[] = {"Mixed", "Positive", "Negative", "Scaled"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Rows, Counts_vs_literal,
                         ::testing::Values(Real_kind::mixed, Real_kind::positive,
                                           Real_kind::negative, Real_kind::scaled),
                         real_kind_name);

// Longer rows: every position of a 60-entry row for s = 3 .. 6 (the sizes where the pairing
// runs with both parts non-empty, odd and even).
TEST(Counts_vs_literal, LongRows) {
  Rng rng(711);
  Subset_sum_counts counts;
  for (int s = 3; s <= 6; ++s) {
    const int len = 60;
    const std::vector<double> v = make_real_row(Real_kind::mixed, rng, len);
    std::vector<std::uint64_t> above(static_cast<std::size_t>(len)),
        equal(static_cast<std::size_t>(len));
    counts.count(v.data(), len, s, above.data(), equal.data());
    for (int m = s - 1; m < len; m += (s <= 4 ? 1 : 7)) {
      std::vector<double> row = v;
      double* rows[1] = {row.data()};
      kNN_pondere_Weights lit(m, s - 1, rows, 0 - v[static_cast<std::size_t>(m)]);
      ASSERT_EQ(above[static_cast<std::size_t>(m)], lit.NumComb_GeneralWeightsGreaterThan(0))
          << "s " << s << " m " << m;
      ASSERT_EQ(equal[static_cast<std::size_t>(m)], lit.NumComb_GeneralWeightsEqual(0))
          << "s " << s << " m " << m;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The exact vote.

// The vote's rule by enumeration, for rows of small integers and infinities: infinite voters
// decide by their signed count; when it is zero, the finite sum does (exact in double here).
std::vector<double> enumerated_errors(const std::vector<double>& v, double y, int k, int last) {
  std::vector<double> err;
  for (int m = k - 1; m <= last; ++m) {
    std::uint64_t G = 0, E = 0, B = 0;
    for_each_subset(m, k - 1, [&](const std::vector<int>& pick) {
      std::vector<int> voters = pick;
      voters.push_back(m);
      int inf = 0;
      double sum = 0.0;
      for (int i : voters) {
        const double w = v[static_cast<std::size_t>(i)];
        if (std::isinf(w))
          inf += w > 0 ? 1 : -1;
        else
          sum += w;
      }
      const int sg = inf != 0 ? (inf > 0 ? 1 : -1) : (sum > 0) - (sum < 0);
      ++B;
      if (sg > 0) ++G;
      if (sg == 0) ++E;
    });
    const long double f = (static_cast<long double>(G) + 0.5 * static_cast<long double>(E)) /
                          static_cast<long double>(B);
    err.push_back(static_cast<double>(f * (1.0 - y) + (1.0L - f) * y));
  }
  return err;
}

TEST(ExactVote, IntegerAndInfiniteRowsMatchEnumerationAndTheLibraryVote) {
  Rng rng(801);
  Exact_weighted_vote exact;
  const double inf = std::numeric_limits<double>::infinity();
  int with_infinities = 0;
  for (int trial = 0; trial < 150; ++trial) {
    const int len = 1 + rng.below(14);
    const int k = 1 + rng.below(std::min(len, 6));
    std::vector<double> v(static_cast<std::size_t>(len));
    for (double& x : v) {
      const int r = rng.below(12);
      x = r == 0 ? inf : (r == 1 ? -inf : (r == 2 ? -0.0 : static_cast<double>(r - 7)));
    }
    with_infinities += std::any_of(v.begin(), v.end(), [](double x) { return std::isinf(x); });
    const double y = static_cast<double>(rng.below(2));
    const int last = len - 1;
    std::vector<double> got(static_cast<std::size_t>(len - k + 1), -1.0);
    exact.errors_by_rank(v.data(), y, k, last, got.data());
    const std::vector<double> want = enumerated_errors(v, y, k, last);
    std::vector<double> row = v, lib(got.size(), -2.0);
    Weighted_vote vote(len, k);
    vote.errors_by_rank(row.data(), y, k, last, lib.data());
    for (std::size_t j = 0; j < got.size(); ++j) {
      ASSERT_TRUE(mirtolan_test::same_bits(got[j], want[j]))
          << "trial " << trial << " k " << k << " rank " << j + static_cast<std::size_t>(k) << ": "
          << got[j] << " vs " << want[j];
      ASSERT_TRUE(mirtolan_test::same_bits(got[j], lib[j])) << "trial " << trial << " j " << j;
    }
  }
  EXPECT_GT(with_infinities, 50);
}

// Random reals (a few infinite weights in some rows): the library's vote bit for bit, except at
// ranks where some vote sum lies within rounding of zero.
TEST(ExactVote, RandomRealsMatchTheLibraryVoteBitForBit) {
  Rng rng(802);
  Exact_weighted_vote exact;
  const double inf = std::numeric_limits<double>::infinity();
  int checked = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const int len = 5 + rng.below(30);
    const int k = 2 + rng.below(5);
    std::vector<double> v =
        make_real_row(trial % 2 == 0 ? Real_kind::mixed : Real_kind::scaled, rng, len);
    if (trial % 5 == 0) v[static_cast<std::size_t>(rng.below(len))] = trial % 10 == 0 ? inf : -inf;
    const double y = static_cast<double>(rng.below(2));
    std::vector<double> got(static_cast<std::size_t>(len - k + 1)), lib(got.size());
    exact.errors_by_rank(v.data(), y, k, len - 1, got.data());
    std::vector<double> row = v;
    Weighted_vote vote(len, k);
    vote.errors_by_rank(row.data(), y, k, len - 1, lib.data());
    for (int m = k - 1; m < len; ++m) {
      if (trial % 5 != 0 && near_tie(v, m, k)) continue;
      const std::size_t j = static_cast<std::size_t>(m - k + 1);
      ASSERT_TRUE(mirtolan_test::same_bits(got[j], lib[j]))
          << "trial " << trial << " k " << k << " m " << m << ": " << got[j] << " vs " << lib[j];
      ++checked;
    }
  }
  EXPECT_GT(checked, 500);
}

}  // namespace
}  // namespace mirtolan
