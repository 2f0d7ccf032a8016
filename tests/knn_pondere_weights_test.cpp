// Weighted-vote subset counts against direct enumeration of every subset, the identities between
// the five counts, the row invariants (a permutation of the first n entries, nothing at or past n
// touched), binomial coefficients checked exhaustively against exact integers, and counts past
// 2^32.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/literal_counts.h"
#include "support/testing.h"

namespace {

// The library's class with every count (the library itself keeps two).
using mirtolan::literal::kNN_pondere_Weights;

struct Counts {
  std::uint64_t above = 0, at_least = 0, equal = 0, below = 0, at_most = 0;
};

// Every k-subset of w, summed exactly (the weights of the cases below are small integers or
// halves, so every sum is exact in double).
Counts enumerate(const std::vector<double>& w, int k, double t) {
  Counts c;
  const int n = static_cast<int>(w.size());
  for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
    if (__builtin_popcount(mask) != k) continue;
    double s = 0.0;
    for (int j = 0; j < n; ++j)
      if (mask & (1u << j)) s += w[static_cast<std::size_t>(j)];
    c.above += s > t;
    c.at_least += s >= t;
    c.equal += s == t;
    c.below += s < t;
    c.at_most += s <= t;
  }
  return c;
}

// A row of n entries followed by a sentinel: a huge value that would change every count it
// entered.
constexpr double kSentinel = 1e300;

enum class Family { kPositive, kGeneral };

// Runs one count on a fresh copy of w and checks the invariants of the row and the object.
template <class Count>
std::uint64_t counted(const std::vector<double>& w, int k, double t, Count&& count) {
  std::vector<double> row = w;
  row.push_back(kSentinel);
  double* rows[1] = {row.data()};
  const int n = static_cast<int>(w.size());
  kNN_pondere_Weights obj(n, k, rows, t);
  const std::uint64_t c = count(obj);
  EXPECT_EQ(obj.n, n);
  EXPECT_EQ(obj.k, k);
  EXPECT_EQ(obj.threshold, t);
  EXPECT_EQ(row.back(), kSentinel);
  std::vector<double> a(row.begin(), row.end() - 1), b = w;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b) << "the first n entries are no longer a permutation of the row";
  return c;
}

Counts library_counts(Family fam, const std::vector<double>& w, int k, double t) {
  Counts c;
  if (fam == Family::kPositive) {
    c.above = counted(
        w, k, t, [](kNN_pondere_Weights& o) { return o.NumComb_positiveWeightsGreaterThan(0); });
    c.at_least = counted(w, k, t, [](kNN_pondere_Weights& o) {
      return o.NumComb_positiveWeightsGreaterThanOrEqual(0);
    });
    c.equal =
        counted(w, k, t, [](kNN_pondere_Weights& o) { return o.NumComb_positiveWeightsEqual(0); });
    c.below = counted(w, k, t,
                      [](kNN_pondere_Weights& o) { return o.NumComb_positiveWeightsLowerThan(0); });
    c.at_most = counted(w, k, t, [](kNN_pondere_Weights& o) {
      return o.NumComb_positiveWeightsLowerThanOrEqual(0);
    });
  } else {
    c.above = counted(
        w, k, t, [](kNN_pondere_Weights& o) { return o.NumComb_GeneralWeightsGreaterThan(0); });
    c.at_least = counted(w, k, t, [](kNN_pondere_Weights& o) {
      return o.NumComb_GeneralWeightsGreaterThanOrEqual(0);
    });
    c.equal =
        counted(w, k, t, [](kNN_pondere_Weights& o) { return o.NumComb_GeneralWeightsEqual(0); });
    c.below = counted(w, k, t,
                      [](kNN_pondere_Weights& o) { return o.NumComb_GeneralWeightsLowerThan(0); });
    c.at_most = counted(w, k, t, [](kNN_pondere_Weights& o) {
      return o.NumComb_GeneralWeightsLowerThanOrEqual(0);
    });
  }
  return c;
}

void expect_counts(const Counts& got, const Counts& want, const std::string& what) {
  EXPECT_EQ(got.above, want.above) << what << ": above";
  EXPECT_EQ(got.at_least, want.at_least) << what << ": at least";
  EXPECT_EQ(got.equal, want.equal) << what << ": equal";
  EXPECT_EQ(got.below, want.below) << what << ": below";
  EXPECT_EQ(got.at_most, want.at_most) << what << ": at most";
  // The identities, stated separately so that a failure names the broken one.
  EXPECT_EQ(got.above + got.equal, got.at_least) << what;
  EXPECT_EQ(got.below + got.equal, got.at_most) << what;
}

struct CountCase {
  const char* name;
  std::vector<double> w;
  int k;
  double t;
};

class CountsAgainstEnumeration : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountsAgainstEnumeration, BothFamiliesAgree) {
  const CountCase& c = GetParam();
  const Counts want = enumerate(c.w, c.k, c.t);
  const int n = static_cast<int>(c.w.size());
  kNN_pondere_Weights table(0, 0, nullptr, 0.0);
  table.log_fact = mirtolan::shared_log_fact();
  EXPECT_EQ(want.above + want.equal + want.below, table.Binom(n, c.k));
  expect_counts(library_counts(Family::kGeneral, c.w, c.k, c.t), want, "general");
  if (std::all_of(c.w.begin(), c.w.end(), [](double v) { return v >= 0; }))
    expect_counts(library_counts(Family::kPositive, c.w, c.k, c.t), want, "positive");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CountsAgainstEnumeration,
    ::testing::Values(CountCase{"OneTwoThree", {1, 2, 3}, 2, 3},
                      CountCase{"MixedSigns", {-2, 1, 1}, 2, 0},
                      CountCase{"AllNonPositive", {-1, -1, -2}, 2, -2},
                      CountCase{"SingleEntries", {3, -1, 2, 2, 0}, 1, 2},
                      CountCase{"WholeRange", {0.5, -1.5, 2, 4}, 4, 5},
                      CountCase{"WholeRangeMisses", {0.5, -1.5, 2, 4}, 4, 5.5},
                      CountCase{"UnsortedPositive", {5, 1, 4, 1, 3, 0, 2}, 3, 6},
                      CountCase{"ZeroThresholdWithZeros", {0, 0, 1, 0, 2}, 2, 0},
                      CountCase{"NegativeThresholdPositiveRow", {1, 2, 2, 3}, 2, -1},
                      CountCase{"ThresholdAboveEverything", {1, 2, 2, 3}, 3, 100},
                      CountCase{"VoteTies", {-1, 1, -1, 1, -1, 1, 2, -2}, 3, 0},
                      CountCase{"HalvesMixed", {-0.5, 1.5, -2.5, 0.5, 3, -1}, 3, 0.5},
                      CountCase{"ManyEqual", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 5, 5},
                      CountCase{"NegativeRowPositiveThreshold", {-3, -1, -2, -1}, 2, 1},
                      CountCase{"Wide", {4, -3, 2, -1, 0, 1, -2, 3, -4, 2, 1, -1}, 6, 1}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// Random small integer rows, every k from 1 to n, thresholds across the range of sums.
TEST(CountsAgainstEnumeration, RandomIntegerRows) {
  mirtolan_test::Rng rng(20261222);
  for (int trial = 0; trial < 60; ++trial) {
    const int n = 1 + rng.below(10);
    const bool positive = trial % 3 == 0;
    std::vector<double> w(static_cast<std::size_t>(n));
    for (double& v : w) v = positive ? rng.below(5) : rng.below(9) - 4;
    for (int k = 1; k <= n; ++k) {
      const double t = rng.below(13) - 6;
      const std::string what = "trial " + std::to_string(trial) + " k " + std::to_string(k);
      const Counts want = enumerate(w, k, t);
      expect_counts(library_counts(Family::kGeneral, w, k, t), want, what + " general");
      if (positive)
        expect_counts(library_counts(Family::kPositive, w, k, t), want, what + " positive");
    }
  }
}

TEST(Counts, AllNonPositiveRowIsLeftDescending) {
  std::vector<double> row = {-1, -1, -2, kSentinel};
  double* rows[1] = {row.data()};
  kNN_pondere_Weights obj(3, 2, rows, -2.0);
  EXPECT_EQ(obj.NumComb_GeneralWeightsEqual(0), 1u);
  EXPECT_EQ(row, (std::vector<double>{-1, -1, -2, kSentinel}));
  EXPECT_EQ(obj.NumComb_GeneralWeightsGreaterThan(0), 0u);
  EXPECT_EQ(row, (std::vector<double>{-1, -1, -2, kSentinel}));
}

// The empty subset (n = k = 0) has sum 0; counts over it are 0 or 1, never a wrapped difference.
TEST(Counts, EmptyRange) {
  double* rows[1] = {nullptr};
  for (double t : {-1.0, 0.0, 1.0}) {
    kNN_pondere_Weights obj(0, 0, rows, t);
    EXPECT_EQ(obj.NumComb_GeneralWeightsEqual(0), t == 0 ? 1u : 0u);
    EXPECT_EQ(obj.NumComb_positiveWeightsEqual(0), t == 0 ? 1u : 0u);
    EXPECT_EQ(obj.NumComb_GeneralWeightsGreaterThan(0), t < 0 ? 1u : 0u);
    EXPECT_EQ(obj.NumComb_GeneralWeightsGreaterThanOrEqual(0), t <= 0 ? 1u : 0u);
    EXPECT_EQ(obj.NumComb_GeneralWeightsLowerThan(0), t > 0 ? 1u : 0u);
    EXPECT_EQ(obj.NumComb_GeneralWeightsLowerThanOrEqual(0), t >= 0 ? 1u : 0u);
    EXPECT_EQ(obj.Binom(0, 0), 0u);
  }
}

// 32-bit counts wrap here: C(38, 19) = 35,345,263,800. With twenty 0 and eighteen 1 entries, the
// 19-subsets above 0.5 are those holding a 1: the recursion adds C(i, 18) for i = 20 .. 37, well
// past 2^32. The all-non-positive mirror goes through the negation and a complement.
TEST(Counts, PastThirtyTwoBits) {
  constexpr std::uint64_t kAll = 35345263800u;
  std::vector<double> row(38, 1.0);
  for (int j = 0; j < 20; ++j) row[static_cast<std::size_t>(2 * j % 38 + (j >= 19))] = 0.0;
  row.push_back(kSentinel);
  ASSERT_EQ(std::count(row.begin(), row.end() - 1, 0.0), 20);
  double* rows[1] = {row.data()};
  kNN_pondere_Weights pos(38, 19, rows, 0.5);
  EXPECT_EQ(pos.Binom(38, 19), kAll);
  EXPECT_EQ(pos.NumComb_positiveWeightsGreaterThan(0), kAll - 20);
  EXPECT_EQ(pos.NumComb_GeneralWeightsGreaterThan(0), kAll - 20);
  EXPECT_EQ(pos.NumComb_positiveWeightsLowerThanOrEqual(0), 20u);

  for (double& v : row) v = v == 1.0 ? -1.0 : v;
  row.back() = kSentinel;
  kNN_pondere_Weights neg(38, 19, rows, -0.5);
  EXPECT_EQ(neg.NumComb_GeneralWeightsGreaterThan(0), 20u);
  EXPECT_EQ(neg.NumComb_GeneralWeightsLowerThanOrEqual(0), kAll - 20);
  EXPECT_EQ(neg.NumComb_GeneralWeightsEqual(0), 0u);
  EXPECT_EQ(row.back(), kSentinel);
}

TEST(Binom, Examples) {
  const kNN_pondere_Weights b(1, 1, nullptr, 0.0);
  EXPECT_EQ(b.Binom(5, 2), 10u);
  EXPECT_EQ(b.Binom(30, 15), 155117520u);
  EXPECT_EQ(b.Binom(7, 0), 1u);
  EXPECT_EQ(b.Binom(7, 7), 1u);
  EXPECT_EQ(b.Binom(7, 8), 0u);
  EXPECT_EQ(b.Binom(7, -1), 0u);
  EXPECT_EQ(b.Binom(-3, 0), 0u);
  EXPECT_EQ(b.Binom(99999, 1), 99999u);
  EXPECT_EQ(b.Binom(100000, 1), 0u);  // past the table
}

// Every coefficient up to the exactness bound, for every n of the table, is the exact integer;
// this is what the classifier's count-width limit rests on.
TEST(Binom, ExactUpToTheBound) {
  const kNN_pondere_Weights b(1, 1, nullptr, 0.0);
  std::uint64_t checked = 0;
  for (int n = 2; n < mirtolan::kLogFactSize; ++n) {
    std::uint64_t c = 1;
    for (int k = 1; 2 * k <= n; ++k) {
      c = c * static_cast<std::uint64_t>(n - k + 1) / static_cast<std::uint64_t>(k);
      if (c > mirtolan::kMaxExactBinom) break;
      ASSERT_EQ(b.Binom(n, k), c) << "C(" << n << ", " << k << ")";
      ASSERT_EQ(b.Binom(n, n - k), c) << "C(" << n << ", " << n - k << ")";
      ++checked;
    }
  }
  EXPECT_GT(checked, 200000u);
}

TEST(LogFactTable, BuiltOnceAndShared) {
  const long double* a = mirtolan::shared_log_fact();
  const long double* from_thread = nullptr;
  std::thread th([&] { from_thread = mirtolan::shared_log_fact(); });
  th.join();
  EXPECT_EQ(a, from_thread);
  const kNN_pondere_Weights obj(3, 2, nullptr, 0.0);
  EXPECT_EQ(obj.log_fact, a);
  EXPECT_EQ(a[0], 0.0L);
  EXPECT_EQ(a[1], 0.0L);
  EXPECT_EQ(a[2], static_cast<long double>(std::log(2.0)));
  EXPECT_EQ(a[3],
            static_cast<long double>(std::log(2.0)) + static_cast<long double>(std::log(3.0)));
  // ln(99999!) by Stirling's series, to the precision of the running sum.
  const long double n = 99999.0L;
  const long double stirling = n * std::log(n) - n +
                               0.5L * std::log(2.0L * 3.14159265358979323846L * n) +
                               1.0L / (12.0L * n);
  EXPECT_LT(std::fabs(a[99999] - stirling) / stirling, 1e-15L);
}

}  // namespace
