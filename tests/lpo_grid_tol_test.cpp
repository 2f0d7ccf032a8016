// mirtolan_lpo_grid_tol and mirtolan_sum_round: the exact sum against integer arithmetic, tol = 0
// against mirtolan_lpo_grid bit for bit, the certified bound against tol = 0 (p up to n/2, both
// classifiers), the depth the cut searches, and risks that are the same bits for every split into
// ranges and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "frame/exact_sum.h"
#include "mirtolan.h"
#include "support/testing.h"

namespace {

using mirtolan_test::same_bits;

// Checks exact summation first, then the grid routine that builds its risks on it. The summation
// tests feed doubles through one helper, which accumulates, stores words and rounds once, and
// compare the result with integer totals, hand-picked limits and word-wise sums of parts. The grid
// tests draw points from a fixed seed, call the library through thin wrappers that fill outputs
// with -1 beforehand, and compare cells laid out with k as the outer index and p as the inner one.
// Results computed at zero tolerance, or over the whole range on one thread, serve as the
// reference for the other runs.
__extension__ typedef unsigned __int128 u128;

// Rounding happens once, in round_sum, after the last value is in. Tests can therefore use the
// result as the reference for any order or grouping of the same values.
double rounded(const std::vector<double>& values) {
  mirtolan::Exact_sum acc;
  for (double v : values) acc.add(v);
  std::int64_t w[mirtolan::kSumWords];
  acc.store(w);
  return mirtolan::round_sum(w);
}

TEST(ExactSum, RoundsIntegerMultiplesOfOneUlpAsTheirIntegerSum) {
  // Values m * 2^-60 with m below 2^53: the exact sum is (the sum of m) * 2^-60, an integer the
  // conversion from 128 bits rounds once (to nearest, ties to even).
  mirtolan_test::Rng rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    const int count = 1 + rng.below(3000);
    std::vector<double> v(static_cast<std::size_t>(count));
    // Up to 3000 values below 2^53 can total nearly 2^65, more than 64 bits hold, so the reference
    // sum needs the 128-bit type.
    u128 total = 0;
    for (double& x : v) {
      // The 30 high bits and 23 low bits fill disjoint positions, giving m of at most 53 bits. Its
      // conversion to double and the scaling by 2^-60 are then exact, and the only rounding in the
      // reference is the one applied to total.
      const std::uint64_t m = (static_cast<std::uint64_t>(rng.below(1 << 30)) << 23) |
                              static_cast<std::uint64_t>(rng.below(1 << 23));
      total += m;
      x = std::ldexp(static_cast<double>(m), -60);
    }
    const double want = std::ldexp(static_cast<double>(total), -60);
    ASSERT_TRUE(same_bits(rounded(v), want)) << trial;
    // The same values in the opposite order must give the same bits, which running double addition
    // would not guarantee.
    std::reverse(v.begin(), v.end());
    ASSERT_TRUE(same_bits(rounded(v), want)) << trial;
  }
}

TEST(ExactSum, EdgeCases) {
  const double big = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> values;
    double want;
  };
  // The expected values are those of the infinitely precise sum rounded at the end. For example
  // big + big - big must come back as big, although a running double sum would already be stuck at
  // infinity after the second term.
  const Case cases[] = {
      {{}, 0.0},
      {{1e308, 1.0, -1e308}, 1.0},                // cancellation, exactly
      {{1.0, 0x1p-53}, 1.0},                      // a tie rounds to even
      {{1.0, 0x1p-53, tiny}, 1.0 + 0x1p-52},      // the sticky bit decides
      {{1.0 + 0x1p-52, 0x1p-53}, 1.0 + 0x1p-51},  // a tie to even, upwards
      {{tiny, tiny, tiny}, 3 * tiny},             // subnormals exactly
      {{0x1p-1022, -tiny}, 0x1p-1022 - tiny},     // across the normal boundary
      {{big, big}, inf},                          // beyond the range
      {{big, big, -big}, big},                    // back inside it
      {{-2.5, 1.0}, -1.5},                        // negative sums
      {{-big, -big}, -inf},
      {{1.0, inf}, inf},
      {{-inf, 1.0}, -inf},
      {{inf, -inf}, nan},
      {{nan, 1.0}, nan},
  };
  for (const Case& c : cases) {
    const double got = rounded(c.values);
    // A NaN compares unequal even to itself and has many bit patterns, so only its being a NaN is
    // checked.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_TRUE(same_bits(got, c.want)) << got << " want " << c.want;
    }
  }
}

TEST(ExactSum, WordSumsOfPartsRoundAsTheWhole) {
  mirtolan_test::Rng rng(9);
  std::vector<double> v(5000);
  // Scales from 2^-100 to 2^99 with mixed signs make ordinary addition depend on the grouping, so
  // agreement between the splits says something about exactness.
  for (double& x : v) x = std::ldexp(rng.uniform(-1.0, 1.0), rng.below(200) - 100);
  const double whole = rounded(v);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<long long> total(mirtolan::kSumWords, 0);
    std::size_t at = 0;
    while (at < v.size()) {
      // A drawn length of 0 gives an empty part: its words must add nothing, and the loop draws
      // again from the same position.
      const std::size_t len = std::min(v.size() - at, static_cast<std::size_t>(rng.below(700)));
      mirtolan::Exact_sum part;
      for (std::size_t i = at; i < at + len; ++i) part.add(v[i]);
      std::int64_t w[mirtolan::kSumWords];
      part.store(w);
      // Words are added position by position with no carry between them. The totals need not be in
      // the form store produces, and mirtolan_sum_round has to accept them as they are.
      for (int i = 0; i < mirtolan::kSumWords; ++i) total[static_cast<std::size_t>(i)] += w[i];
      at += len;
    }
    double got = -1.0;
    ASSERT_EQ(mirtolan_sum_round(total.data(), 1, &got), MIRTOLAN_OK);
    ASSERT_TRUE(same_bits(got, whole));
  }
}

struct Grid {
  std::vector<int> ks, ps;
  std::size_t cells() const { return ks.size() * ps.size(); }
};

// errors holds one row per observation of the requested range and one column per cell; sums holds
// MIRTOLAN_SUM_WORDS consecutive words per cell. The depth stays -1 unless a call reports one.
struct Out {
  std::vector<double> risks, errors;
  std::vector<long long> sums;
  int depth = -1;
};

// Row 0 of errors belongs to observation begin, not to observation 0. A failed call is reported
// with EXPECT because ASSERT cannot be used in a function that returns a value, so the caller goes
// on with whatever the outputs then hold.
Out run_tol(int rule, const std::vector<double>& x, const std::vector<double>& y, int n, int d,
            const Grid& g, double tol, int begin, int end, int threads) {
  Out o;
  o.risks.assign(g.cells(), -1.0);
  o.errors.assign(static_cast<std::size_t>(end - begin) * g.cells(), -1.0);
  o.sums.assign(g.cells() * MIRTOLAN_SUM_WORDS, -1);
  EXPECT_EQ(mirtolan_lpo_grid_tol(rule, x.data(), y.data(), n, d, g.ks.data(),
                                  static_cast<int>(g.ks.size()), g.ps.data(),
                                  static_cast<int>(g.ps.size()), tol, o.risks.data(),
                                  o.errors.data(), o.sums.data(), &o.depth, begin, end, threads),
            MIRTOLAN_OK)
      << mirtolan_last_error();
  return o;
}

// Covers all n observations and leaves sums empty and depth at -1, since the plain grid call has
// no such outputs.
Out run_plain(int rule, const std::vector<double>& x, const std::vector<double>& y, int n, int d,
              const Grid& g, int threads) {
  Out o;
  o.risks.assign(g.cells(), -1.0);
  o.errors.assign(static_cast<std::size_t>(n) * g.cells(), -1.0);
  EXPECT_EQ(
      mirtolan_lpo_grid(rule, x.data(), y.data(), n, d, g.ks.data(), static_cast<int>(g.ks.size()),
                        g.ps.data(), static_cast<int>(g.ps.size()), o.risks.data(), o.errors.data(),
                        0, n, threads),
      MIRTOLAN_OK)
      << mirtolan_last_error();
  return o;
}

// Tie-free or tie-heavy (integer coordinates) points, labels with `classes` classes.
struct Data {
  int n, d;
  std::vector<double> x, y;
  Data(int n_, int d_, int classes, bool ties, std::uint64_t seed) : n(n_), d(d_) {
    mirtolan_test::Rng rng(seed);
    x.resize(static_cast<std::size_t>(n) * d);
    // With ties each coordinate is one of four integers, so in two dimensions there are at most 16
    // distinct points and 120 observations must contain duplicates. Labels are drawn afterwards
    // from the same generator, so changing the number of draws here changes them too.
    for (double& v : x) v = ties ? static_cast<double>(rng.below(4)) : rng.uniform();
    y.resize(static_cast<std::size_t>(n));
    for (double& v : y) v = static_cast<double>(rng.below(classes));
  }
};

TEST(LpoGridTol, ZeroToleranceIsTheGridBitForBitWithExactRisks) {
  // The largest k is not the last one listed, so a depth taken from the final entry instead of the
  // maximum would show up below.
  const Grid g{{1, 2, 5, 4}, {1, 7, 30}};
  for (const int rule :
       {MIRTOLAN_GRID_NP_BINAIRE, MIRTOLAN_GRID_NP_REGRESSION, MIRTOLAN_GRID_NP_MULTICLASS}) {
    for (const bool ties : {false, true}) {
      const Data dt(120, 2, rule == MIRTOLAN_GRID_NP_MULTICLASS ? 4 : 2, ties, 17);
      const Out plain = run_plain(rule, dt.x, dt.y, dt.n, dt.d, g, 1);
      for (const int threads : {1, 3}) {
        const Out tol = run_tol(rule, dt.x, dt.y, dt.n, dt.d, g, 0.0, 0, dt.n, threads);
        // The observation itself is among the p left out, so at most p - 1 of its neighbours can
        // be missing and the k-th training neighbour has rank at most k + p - 1, here 34.
        EXPECT_EQ(tol.depth, 5 + 30 - 1);
        for (std::size_t i = 0; i < plain.errors.size(); ++i)
          ASSERT_TRUE(same_bits(tol.errors[i], plain.errors[i])) << rule << " " << i;
        for (std::size_t c = 0; c < g.cells(); ++c) {
          std::vector<double> column;
          for (int i = 0; i < dt.n; ++i) column.push_back(plain.errors[i * g.cells() + c]);
          // The risk is the rounded sum times the already rounded 1.0 / n. Dividing the sum by n
          // instead can differ in the last bit and would break the comparison.
          EXPECT_TRUE(same_bits(tol.risks[c], (1.0 / dt.n) * rounded(column)));
          // The plain grid's risk is only required to be close, with a relative margin above 1 and
          // an absolute one below it.
          EXPECT_NEAR(tol.risks[c], plain.risks[c], 1e-14 * std::max(1.0, plain.risks[c]));
        }
      }
    }
  }
}

TEST(LpoGridTol, LeavesOutAtMostTolOfEachValueAndSearchesLess) {
  // p up to n/2, where the cut removes most ranks; k even and odd; two and three classes.
  const int n = 300;
  const Grid g{{1, 2, 3, 6, 11, 20}, {1, 10, 100, 149, 150}};
  // Regression is absent because it accepts no positive tolerance, as the rejection test below
  // shows.
  for (const int rule : {MIRTOLAN_GRID_NP_BINAIRE, MIRTOLAN_GRID_NP_MULTICLASS}) {
    for (const bool ties : {false, true}) {
      const Data dt(n, 2, rule == MIRTOLAN_GRID_NP_MULTICLASS ? 3 : 2, ties, 23);
      const Out exact = run_tol(rule, dt.x, dt.y, n, dt.d, g, 0.0, 0, n, 2);
      int previous_depth = exact.depth;
      for (const double tol : {1e-15, 1e-9, 1e-4, 0.05}) {
        const Out cut = run_tol(rule, dt.x, dt.y, n, dt.d, g, tol, 0, n, 2);
        // A larger tolerance never searches deeper, and any tolerance searches less than p = n/2.
        EXPECT_LE(cut.depth, previous_depth) << tol;
        EXPECT_LT(cut.depth, 20 + 150 - 1) << tol;
        previous_depth = cut.depth;
        double worst = 0.0;
        for (std::size_t a = 0; a < g.ks.size(); ++a) {
          for (std::size_t b = 0; b < g.ps.size(); ++b) {
            // Cells run through p fastest: k = 3 and p = 100 have a = 2 and b = 2, so c = 2 * 5 +
            // 2 = 12.
            const std::size_t c = a * g.ps.size() + b;
            // The additions left out each round by at most half an ulp of a value below 1.
            const double slack = tol + g.ps[b] * 0x1p-53;
            for (int i = 0; i < n; ++i) {
              const double v0 = exact.errors[i * g.cells() + c];
              const double vt = cut.errors[i * g.cells() + c];
              // The bound is one-sided: cutting may only lower a value, so anything above the
              // exact one must be explained by rounding alone.
              ASSERT_LE(vt, v0 + g.ps[b] * 0x1p-53) << rule << " tol " << tol << " c " << c;
              ASSERT_LE(v0 - vt, slack) << rule << " tol " << tol << " c " << c << " i " << i;
              worst = std::max(worst, v0 - vt);
            }
            // A risk is the mean of its column, so a bound that holds for each value holds for the
            // mean as well.
            EXPECT_LE(std::fabs(cut.risks[c] - exact.risks[c]), slack);
          }
        }
        // The cut is not idle: at the larger tolerances some value moved.
        if (tol >= 1e-4) {
          EXPECT_GT(worst, 0.0) << tol;
        }
      }
    }
  }
}

TEST(LpoGridTol, CertifiedDepthAtHalfTheSample) {
  // The k-th training neighbour's rank concentrates near 2k at p = n/2: for k up to 50 the depth
  // kept at 1e-17 is a few hundred ranks instead of 549.
  const int n = 1000;
  Grid g{{}, {500}};
  for (int k = 1; k <= 50; ++k) g.ks.push_back(k);
  const Data dt(n, 3, 2, false, 31);
  // Eight observations are enough, since the depth must not depend on the range, which the split
  // test below checks.
  const Out o = run_tol(MIRTOLAN_GRID_NP_BINAIRE, dt.x, dt.y, n, dt.d, g, 1e-17, 0, 8, 1);
  EXPECT_GE(o.depth, 100);
  EXPECT_LE(o.depth, 260);
}

TEST(LpoGridTol, RisksAreTheSameBitsForEverySplitIntoRangesAndThreads) {
  const Grid g{{1, 4, 7}, {1, 20, 60}};
  mirtolan_test::Rng rng(41);
  for (const int rule :
       {MIRTOLAN_GRID_NP_BINAIRE, MIRTOLAN_GRID_NP_REGRESSION, MIRTOLAN_GRID_NP_MULTICLASS}) {
    Data dt(200, 3, rule == MIRTOLAN_GRID_NP_MULTICLASS ? 5 : 2, true, 43);
    // Signed responses spread over some 40 binary orders of magnitude replace the 0/1 labels, so
    // that the order of addition would matter in ordinary double sums.
    if (rule == MIRTOLAN_GRID_NP_REGRESSION)
      for (double& v : dt.y) v = std::ldexp(rng.uniform(-1.0, 1.0), rng.below(40) - 20);
    const double tol = rule == MIRTOLAN_GRID_NP_REGRESSION ? 0.0 : 1e-6;
    const Out whole = run_tol(rule, dt.x, dt.y, dt.n, dt.d, g, tol, 0, dt.n, 1);
    for (int trial = 0; trial < 6; ++trial) {
      std::vector<long long> total(g.cells() * MIRTOLAN_SUM_WORDS, 0);
      int at = 0;
      while (at < dt.n) {
        // The range may be empty. Such a call must still succeed, report the same depth and
        // overwrite the -1 filling of sums with words that add nothing, or the totals would be
        // wrong.
        const int end = std::min(dt.n, at + rng.below(70));
        const Out part = run_tol(rule, dt.x, dt.y, dt.n, dt.d, g, tol, at, end, 1 + rng.below(8));
        EXPECT_EQ(part.depth, whole.depth);
        // The words are combined rather than the partial risks, because those have already been
        // rounded and adding them would round again.
        for (std::size_t i = 0; i < total.size(); ++i) total[i] += part.sums[i];
        at = end;
      }
      std::vector<double> risks(g.cells());
      ASSERT_EQ(mirtolan_sum_round(total.data(), static_cast<int>(g.cells()), risks.data()),
                MIRTOLAN_OK);
      // mirtolan_sum_round returns sums, not means, so the factor uses the full n and not the
      // length of a range.
      for (std::size_t c = 0; c < g.cells(); ++c)
        ASSERT_TRUE(same_bits((1.0 / dt.n) * risks[c], whole.risks[c])) << rule << " " << c;
    }
    for (const int threads : {2, 5, 8}) {
      const Out t = run_tol(rule, dt.x, dt.y, dt.n, dt.d, g, tol, 0, dt.n, threads);
      for (std::size_t c = 0; c < g.cells(); ++c)
        ASSERT_TRUE(same_bits(t.risks[c], whole.risks[c]));
      // Equal words are a stronger demand than equal risks, as different words could still round
      // to the same double.
      ASSERT_EQ(t.sums, whole.sums);
    }
  }
}

TEST(LpoGridTol, RejectsBadTolerances) {
  const Data dt(20, 2, 2, false, 3);
  const int k = 3, p = 4;
  double risk = 7.0;
  struct Case {
    int rule;
    double tol;
  };
  // The cases sit at the edges of the accepted interval: the smallest departure below zero, 1.0
  // itself as an excluded upper end, and a NaN, for which every ordering comparison is false. The
  // last is a tolerance the classifiers accept but regression does not.
  const Case cases[] = {{MIRTOLAN_GRID_NP_BINAIRE, -1e-300},
                        {MIRTOLAN_GRID_NP_BINAIRE, 1.0},
                        {MIRTOLAN_GRID_NP_MULTICLASS, std::numeric_limits<double>::quiet_NaN()},
                        {MIRTOLAN_GRID_NP_REGRESSION, 1e-15}};
  for (const Case& c : cases) {
    EXPECT_EQ(mirtolan_lpo_grid_tol(c.rule, dt.x.data(), dt.y.data(), dt.n, dt.d, &k, 1, &p, 1,
                                    c.tol, &risk, nullptr, nullptr, nullptr, 0, dt.n, 1),
              MIRTOLAN_INVALID_ARGUMENT);
    EXPECT_NE(std::string(mirtolan_last_error()).find("tol"), std::string::npos);
    // The value set before the calls must survive, so a rejected call may not write its output,
    // not even partly.
    EXPECT_EQ(risk, 7.0);
  }
  // A valid array of zero words isolates the negative count as the only fault in the first call;
  // the second has a valid count and a null array.
  const long long words[MIRTOLAN_SUM_WORDS] = {};
  EXPECT_EQ(mirtolan_sum_round(words, -1, &risk), MIRTOLAN_INVALID_ARGUMENT);
  EXPECT_EQ(mirtolan_sum_round(nullptr, 1, &risk), MIRTOLAN_INVALID_ARGUMENT);
  EXPECT_EQ(risk, 7.0);
}

}  // namespace
