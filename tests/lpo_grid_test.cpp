// mirtolan_lpo_grid: against the exports on tie-free data (classifier bit for bit, regression to
// 1e-12 relative), against brute-force enumeration of every split on tie-heavy data (ties ranked by
// observation number), bit-identity across thread counts, observation ranges, and rejections.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lpo/knn_non_pondere.h"
#include "lpo/knn_regression.h"
#include "lpo/rank_probabilities.h"
#include "mirtolan.h"
#include "support/lpo_oracle.h"
#include "support/testing.h"
#include "tables/hypergeometrique.h"

namespace {

using mirtolan_test::same_bits;

struct Grid {
  std::vector<int> ks, ps;
  int cells() const { return static_cast<int>(ks.size() * ps.size()); }
};

struct Result {
  std::vector<double> risks, errors;
};

Result run(int rule, const std::vector<double>& x, const std::vector<double>& y, int n, int d,
           const Grid& g, int begin, int end, int threads) {
  Result r;
  r.risks.assign(static_cast<std::size_t>(g.cells()), -1.0);
  r.errors.assign(static_cast<std::size_t>(end - begin) * g.cells(), -1.0);
  EXPECT_EQ(
      mirtolan_lpo_grid(rule, x.data(), y.data(), n, d, g.ks.data(), static_cast<int>(g.ks.size()),
                        g.ps.data(), static_cast<int>(g.ps.size()), r.risks.data(), r.errors.data(),
                        begin, end, threads),
      MIRTOLAN_OK)
      << mirtolan_last_error();
  return r;
}

TEST(LpoGrid, ClassifierMatchesTheExportBitForBitOnTieFreeData) {
  const int n = 150, d = 3;
  mirtolan_test::Rng rng(71);
  const std::vector<double> x = rng.doubles(static_cast<std::size_t>(n) * d);
  const std::vector<double> y = rng.labels(static_cast<std::size_t>(n));
  const Grid g{{1, 2, 5, 8, 3}, {1, 4, 20}};
  const Result r = run(MIRTOLAN_GRID_NP_BINAIRE, x, y, n, d, g, 0, n, 1);
  for (std::size_t a = 0; a < g.ks.size(); ++a) {
    for (std::size_t b = 0; b < g.ps.size(); ++b) {
      double risk = 0.0;
      std::vector<double> errors(static_cast<std::size_t>(n));
      ASSERT_EQ(
          mirtolan_knn_NP_binaire(x.data(), y.data(), n, d, g.ks[a], g.ps[b], &risk, errors.data()),
          MIRTOLAN_OK);
      const std::size_t c = a * g.ps.size() + b;
      EXPECT_TRUE(same_bits(r.risks[c], risk)) << "k " << g.ks[a] << " p " << g.ps[b];
      for (int i = 0; i < n; ++i)
        ASSERT_TRUE(same_bits(r.errors[static_cast<std::size_t>(i) * g.cells() + c],
                              errors[static_cast<std::size_t>(i)]));
    }
  }
}

TEST(LpoGrid, RegressionAgreesWithTheExportTo1e12) {
  const int n = 200, d = 2;
  mirtolan_test::Rng rng(72);
  const std::vector<double> x = rng.doubles(static_cast<std::size_t>(n) * d);
  const std::vector<double> y = rng.doubles(static_cast<std::size_t>(n), -2.0, 6.0);
  const Grid g{{1, 2, 3, 7, 15}, {1, 5, 30}};
  const Result r = run(MIRTOLAN_GRID_NP_REGRESSION, x, y, n, d, g, 0, n, 2);
  for (std::size_t a = 0; a < g.ks.size(); ++a) {
    for (std::size_t b = 0; b < g.ps.size(); ++b) {
      double risk = 0.0;
      std::vector<double> errors(static_cast<std::size_t>(n));
      ASSERT_EQ(mirtolan_knn_NP_regression(x.data(), y.data(), n, d, g.ks[a], g.ps[b], &risk,
                                           errors.data()),
                MIRTOLAN_OK);
      const std::size_t c = a * g.ps.size() + b;
      EXPECT_LT(mirtolan_test::relative_difference(r.risks[c], risk), 1e-12)
          << "k " << g.ks[a] << " p " << g.ps[b];
      for (int i = 0; i < n; ++i) {
        // Relative to the size of the squared terms that cancel in the value (y up to 6).
        EXPECT_LT(std::fabs(r.errors[static_cast<std::size_t>(i) * g.cells() + c] -
                            errors[static_cast<std::size_t>(i)]),
                  1e-12 * 36.0);
      }
    }
  }
}

// The classifier grid leaves out additions that cannot change a value's bits: those of the
// leading positions with no opposite label (their errors are exactly +0.0) and those past the
// point where every remaining product is below half an ulp of the running sum. Both facts, over
// the ranges the grid meets: errors with no opposite label are +0.0 for every k and position, the
// errors stay in [0, 2) as the bounds assume, and past each bound every largest possible product
// rounds away from a sum that small.
TEST(LpoGrid, LeftOutAdditionsCannotChangeAValue) {
  const mirtolan::HyperGeometrique hg(100000);
  for (int k = 1; k <= 150; ++k)
    for (int i = k; i <= 1000; ++i) {
      const double e = mirtolan::conditional_error(hg, k, i, 0, true);
      ASSERT_TRUE(same_bits(e, 0.0)) << "k " << k << " position " << i;
    }
  for (int k = 1; k <= 24; ++k)
    for (int i = k; i <= 100; i += (i < 40 ? 1 : 7))
      for (int opp = 0; opp <= i; ++opp)
        for (const bool same : {false, true}) {
          const double e = mirtolan::conditional_error(hg, k, i, opp, same);
          ASSERT_TRUE(e >= 0.0 && e < 2.0) << k << " " << i << " " << opp << " " << same;
        }
  const double largest_errors[] = {1.0, 1.5, std::nextafter(2.0, 0.0)};
  const struct {
    int n, k_top, p;
  } cells[] = {{40, 10, 30}, {300, 20, 280}, {2000, 30, 700}, {100000, 50, 100}, {100000, 3, 10}};
  for (const auto& cell : cells) {
    const mirtolan::HyperGeometrique h(cell.n);
    for (int k = 1; k <= cell.k_top; ++k) {
      std::vector<double> prob(static_cast<std::size_t>(cell.p)), bound(prob.size());
      mirtolan::rank_probabilities(h, cell.n, k, cell.p, prob.data());
      mirtolan::rank_tail_bounds(prob.data(), cell.p, bound.data());
      for (int j = 0; j < cell.p; ++j) {
        // The smallest running sums at which a sum stops at j: the bound itself, or the
        // smallest positive double when the bound is 0 (and +0.0 then too).
        const double b = bound[static_cast<std::size_t>(j)];
        for (const double s : {b, b > 0.0 ? std::nextafter(b, 1.0) : 4.9e-324, 0.0}) {
          if (s < b) continue;
          for (int q = j; q < cell.p; ++q)
            for (const double e : largest_errors)
              ASSERT_TRUE(same_bits(s + e * prob[static_cast<std::size_t>(q)], s))
                  << "n " << cell.n << " k " << k << " p " << cell.p << " stop " << j << " rank "
                  << q;
        }
      }
    }
  }
}

// Against the export on data where both shortcuts act all the time: labels by region (long runs
// of one class in a list, so leading +0.0 errors), a nearly one-class set (lists with no opposite
// label within the depth), and ps from 1 to half of n (sums that stop early, and sums that run
// past the positions a list first takes in).
TEST(LpoGrid, ClassifierMatchesTheExportWhereSumsStopEarly) {
  const int n = 1500, d = 2;
  mirtolan_test::Rng rng(76);
  const std::vector<double> x = rng.doubles(static_cast<std::size_t>(n) * d);
  std::vector<double> by_region(static_cast<std::size_t>(n)), nearly_one(by_region.size(), 0.0);
  for (int i = 0; i < n; ++i) {
    const double* xi = &x[static_cast<std::size_t>(i) * d];
    by_region[static_cast<std::size_t>(i)] = xi[0] + 0.3 * xi[1] + 0.1 * rng.doubles(1)[0] > 0.7;
  }
  nearly_one[700] = 1.0;
  nearly_one[701] = 1.0;
  const Grid g{{1, 2, 3, 7, 16, 31, 16}, {1, 9, 60, 400}};
  for (const std::vector<double>* y : {&by_region, &nearly_one}) {
    const Result r = run(MIRTOLAN_GRID_NP_BINAIRE, x, *y, n, d, g, 0, n, 3);
    for (std::size_t a = 0; a < g.ks.size(); ++a)
      for (std::size_t b = 0; b < g.ps.size(); ++b) {
        double risk = 0.0;
        std::vector<double> errors(static_cast<std::size_t>(n));
        ASSERT_EQ(mirtolan_knn_NP_binaire(x.data(), y->data(), n, d, g.ks[a], g.ps[b], &risk,
                                          errors.data()),
                  MIRTOLAN_OK);
        const std::size_t c = a * g.ps.size() + b;
        EXPECT_TRUE(same_bits(r.risks[c], risk)) << "k " << g.ks[a] << " p " << g.ps[b];
        for (int i = 0; i < n; ++i)
          ASSERT_TRUE(same_bits(r.errors[static_cast<std::size_t>(i) * g.cells() + c],
                                errors[static_cast<std::size_t>(i)]))
              << "k " << g.ks[a] << " p " << g.ps[b] << " observation " << i;
      }
  }
}

// Grids whose conditional errors are too many to memoise at once (k + p - 1 beyond a thousand)
// take the path that stores the lists and runs one k at a time: bit for bit the export's values
// too, on a range of observations and on several threads.
// The grid computes four regression cells per pass; each must be value_from_prefix's value bit
// for bit, whatever the four ks and ps (equal or mixed lengths, k below and above 3).
TEST(LpoGrid, RegressionFourAtOnceIsEachValueBitForBit) {
  const int n = 200;
  const mirtolan::HyperGeometrique hg(n);
  mirtolan_test::Rng rng(29);
  const std::vector<double> y = rng.doubles(80, -3.0, 5.0);
  std::vector<long double> P1(81), P2(81);
  mirtolan::prefix_sums(y.data(), 80, P1.data(), P2.data());
  const int groups[][4][2] = {{{1, 1}, {2, 1}, {3, 1}, {4, 1}},
                              {{5, 30}, {6, 30}, {7, 30}, {8, 30}},
                              {{1, 40}, {12, 1}, {3, 10}, {2, 60}},
                              {{20, 5}, {2, 2}, {9, 70}, {1, 1}}};
  for (const auto& grp : groups) {
    std::vector<std::unique_ptr<mirtolan::Regression_terms>> own;
    const mirtolan::Regression_terms* t[4];
    for (int u = 0; u < 4; ++u) {
      own.emplace_back(new mirtolan::Regression_terms(hg, n, grp[u][0], grp[u][1]));
      t[u] = own.back().get();
    }
    for (const double Y : {0.0, 1.25, -7.5}) {
      double v[4];
      mirtolan::Regression_terms::values_from_prefix4(t, y.data(), P1.data(), P2.data(), Y, v);
      for (int u = 0; u < 4; ++u)
        EXPECT_TRUE(same_bits(v[u], t[u]->value_from_prefix(y.data(), P1.data(), P2.data(), Y)))
            << "k " << grp[u][0] << " p " << grp[u][1] << " Y " << Y;
    }
  }
}

TEST(LpoGrid, LargeGridPathMatchesTheExportBitForBit) {
  const int n = 1200, d = 2, begin = 500, end = 530;
  mirtolan_test::Rng rng(75);
  const std::vector<double> x = rng.doubles(static_cast<std::size_t>(n) * d);
  const std::vector<double> y = rng.labels(static_cast<std::size_t>(n));
  const Grid g{{1, 4}, {2, 1100}};
  const Result one = run(MIRTOLAN_GRID_NP_BINAIRE, x, y, n, d, g, begin, end, 1);
  const Result many = run(MIRTOLAN_GRID_NP_BINAIRE, x, y, n, d, g, begin, end, 3);
  for (std::size_t j = 0; j < one.errors.size(); ++j)
    ASSERT_TRUE(same_bits(one.errors[j], many.errors[j]));
  for (std::size_t a = 0; a < g.ks.size(); ++a) {
    for (std::size_t b = 0; b < g.ps.size(); ++b) {
      double risk = 0.0;
      std::vector<double> errors(static_cast<std::size_t>(n));
      ASSERT_EQ(
          mirtolan_knn_NP_binaire(x.data(), y.data(), n, d, g.ks[a], g.ps[b], &risk, errors.data()),
          MIRTOLAN_OK);
      const std::size_t c = a * g.ps.size() + b;
      for (int i = begin; i < end; ++i)
        ASSERT_TRUE(same_bits(one.errors[static_cast<std::size_t>(i - begin) * g.cells() + c],
                              errors[static_cast<std::size_t>(i)]))
            << "k " << g.ks[a] << " p " << g.ps[b] << " observation " << i;
    }
  }
}

// Tie-heavy data (integer grid): ties are ranked by observation number, as in the brute-force
// oracle, which enumerates every split.
TEST(LpoGrid, TieHeavyDataMatchesBruteForceEnumeration) {
  const int n = 12, d = 2;
  mirtolan_test::Rng rng(73);
  std::vector<double> x(static_cast<std::size_t>(n) * d);
  for (double& v : x) v = rng.below(3);
  const std::vector<double> y = rng.labels(static_cast<std::size_t>(n));
  const Grid g{{1, 3, 5, 2}, {1, 2, 4}};
  const Result r = run(MIRTOLAN_GRID_NP_BINAIRE, x, y, n, d, g, 0, n, 3);
  const auto order = mirtolan_test::brute_order(x, n, d);
  for (std::size_t a = 0; a < g.ks.size(); ++a) {
    const int k = g.ks[a];
    for (std::size_t b = 0; b < g.ps.size(); ++b) {
      const int p = g.ps[b];
      if (k % 2 == 0 && p > 1) continue;  // the even-k rule is exact for p = 1 only
      const auto want = mirtolan_test::lpo_per_observation(
          order, n, p, [&](int i, const std::vector<int>& train) {
            int ones = 0;
            for (int t = 0; t < k; ++t) ones += y[static_cast<std::size_t>(train[t])] == 1.0;
            const double label = y[static_cast<std::size_t>(i)];
            if (2 * ones == k) return 0.5;
            return (2 * ones > k) == (label == 1.0) ? 0.0 : 1.0;
          });
      const std::size_t c = a * g.ps.size() + b;
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(r.errors[static_cast<std::size_t>(i) * g.cells() + c],
                    want[static_cast<std::size_t>(i)], 1e-12)
            << "k " << k << " p " << p << " observation " << i;
    }
  }
}

// Integer grids times factors that keep the squares exact, round them, push them below the normal
// range or near overflow: most lists end inside a group of equidistant neighbours, and the grid
// must rank each group by observation number however the pruned search met it. Leave-one-out
// values of every k up to 24 against the brute-force lists: the classifier's vote (the list path
// that hands lists over one by one) and regression with distinct responses (the stored lists),
// where a wrong neighbour anywhere in the first k changes the value for that k.
TEST(LpoGrid, ScaledIntegerGridsMatchBruteForceLists) {
  struct Shape {
    int n, d, sides;
  };
  const Shape shapes[] = {{220, 2, 7}, {220, 3, 5}, {200, 4, 3}};
  const double scales[] = {1.0, 0x1p-20, 0.1, 3.0, 1e-3, 1e-150, 0x1p-520, 1e150};
  Grid g{{}, {1}};
  for (int k = 1; k <= 24; ++k) g.ks.push_back(k);
  for (const Shape& sh : shapes) {
    for (double scale : scales) {
      mirtolan_test::Rng rng(5200u + static_cast<unsigned>(sh.d));
      std::vector<double> x(static_cast<std::size_t>(sh.n) * sh.d);
      for (double& v : x) v = rng.below(sh.sides) * scale;
      const std::vector<double> labels = rng.labels(static_cast<std::size_t>(sh.n));
      const std::vector<double> responses = rng.doubles(static_cast<std::size_t>(sh.n), -2.0, 6.0);
      const auto order = mirtolan_test::brute_order(x, sh.n, sh.d);
      const Result vote = run(MIRTOLAN_GRID_NP_BINAIRE, x, labels, sh.n, sh.d, g, 0, sh.n, 2);
      const Result reg = run(MIRTOLAN_GRID_NP_REGRESSION, x, responses, sh.n, sh.d, g, 0, sh.n, 2);
      for (int i = 0; i < sh.n; ++i) {
        const std::vector<int>& nb = order[static_cast<std::size_t>(i)];
        int ones = 0;
        long double sum = 0.0L;
        for (int k = 1; k <= 24; ++k) {
          ones += labels[static_cast<std::size_t>(nb[static_cast<std::size_t>(k - 1)])] == 1.0;
          sum += responses[static_cast<std::size_t>(nb[static_cast<std::size_t>(k - 1)])];
          const bool one = labels[static_cast<std::size_t>(i)] == 1.0;
          const double wrong = 2 * ones == k ? 0.5 : ((2 * ones > k) == one ? 0.0 : 1.0);
          const long double miss = responses[static_cast<std::size_t>(i)] - sum / k;
          const std::size_t at = static_cast<std::size_t>(i) * g.cells() + (k - 1);
          ASSERT_NEAR(vote.errors[at], wrong, 1e-12)
              << "d " << sh.d << " scale " << scale << " k " << k << " observation " << i;
          ASSERT_NEAR(reg.errors[at], static_cast<double>(miss * miss), 1e-10)
              << "d " << sh.d << " scale " << scale << " k " << k << " observation " << i;
        }
      }
    }
  }
}

class Threads : public ::testing::TestWithParam<int> {};

TEST_P(Threads, BitIdenticalForEveryThreadCountAndRangesAddUp) {
  const int rule = GetParam();
  const int n = 900, d = 3;
  mirtolan_test::Rng rng(74);
  std::vector<double> x(static_cast<std::size_t>(n) * d);
  for (double& v : x) v = rng.below(5);  // ties everywhere
  const std::vector<double> y = rule == MIRTOLAN_GRID_NP_BINAIRE
                                    ? rng.labels(static_cast<std::size_t>(n))
                                    : rng.doubles(static_cast<std::size_t>(n), -1.0, 1.0);
  const Grid g{{1, 4, 9}, {1, 3, 12}};
  const Result one = run(rule, x, y, n, d, g, 0, n, 1);
  for (int t : {2, 5, 8}) {
    const Result many = run(rule, x, y, n, d, g, 0, n, t);
    for (std::size_t c = 0; c < one.risks.size(); ++c)
      ASSERT_TRUE(same_bits(one.risks[c], many.risks[c]));
    for (std::size_t j = 0; j < one.errors.size(); ++j)
      ASSERT_TRUE(same_bits(one.errors[j], many.errors[j]));
  }
  // A range gives the same per-observation values; disjoint ranges add up to the risk.
  const int cut = 377;
  const Result lo = run(rule, x, y, n, d, g, 0, cut, 3);
  const Result hi = run(rule, x, y, n, d, g, cut, n, 2);
  for (std::size_t j = 0; j < hi.errors.size(); ++j)
    ASSERT_TRUE(same_bits(hi.errors[j], one.errors[static_cast<std::size_t>(cut) * g.cells() + j]));
  for (std::size_t c = 0; c < one.risks.size(); ++c)
    EXPECT_NEAR(lo.risks[c] + hi.risks[c], one.risks[c], 1e-14);
}

INSTANTIATE_TEST_SUITE_P(Rules, Threads,
                         ::testing::Values(MIRTOLAN_GRID_NP_BINAIRE, MIRTOLAN_GRID_NP_REGRESSION),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "Classifier" : "Regression");
                         });

TEST(LpoGrid, RejectsBadCallsWithoutWriting) {
  const double x[] = {0, 1, 2, 3, 4};
  const double y[] = {0, 1, 0, 1, 1};
  const int ks[] = {1, 2}, ps[] = {1, 3};
  const int bad_k[] = {1, 4};
  double risks[5] = {7, 7, 7, 7, 7};
  struct Bad {
    int rule;
    const int* ks;
    int begin, end, threads;
    const char* word;
  };
  const Bad cases[] = {{6, ks, 0, 5, 1, "rule"},       {0, bad_k, 0, 5, 1, "k + p"},
                       {0, ks, 0, 5, 0, "threads"},    {0, ks, 3, 2, 1, "obs_end"},
                       {0, ks, -1, 5, 1, "obs_begin"}, {0, nullptr, 0, 5, 1, "ks"}};
  for (const Bad& b : cases) {
    EXPECT_EQ(mirtolan_lpo_grid(b.rule, x, y, 5, 1, b.ks, 2, ps, 2, risks, nullptr, b.begin, b.end,
                                b.threads),
              MIRTOLAN_INVALID_ARGUMENT);
    EXPECT_NE(std::string(mirtolan_last_error()).find(b.word), std::string::npos)
        << mirtolan_last_error();
    for (double r : risks) EXPECT_EQ(r, 7.0);
  }
  const double labels[] = {0, 1, 0.5, 1, 1};
  EXPECT_EQ(mirtolan_lpo_grid(0, x, labels, 5, 1, ks, 2, ps, 2, risks, nullptr, 0, 5, 1),
            MIRTOLAN_INVALID_ARGUMENT);
}

}  // namespace
