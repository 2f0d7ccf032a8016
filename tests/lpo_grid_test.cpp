// mirtolan_lpo_grid: against the exports on tie-free data (classifier bit for bit, regression to
// 1e-12 relative), against brute-force enumeration of every split on tie-heavy data (ties ranked by
// observation number), bit-identity across thread counts, observation ranges, and rejections.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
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

// Response sets for regression: plain, a large common offset with small noise (the export's
// value cancels terms of 1e16 there), mixed signs of very different sizes, and magnitudes near
// either end of the double range.
struct Responses {
  const char* name;
  std::vector<double> (*make)(mirtolan_test::Rng& rng, int n);
};

const Responses kResponses[] = {
    {"plain", [](mirtolan_test::Rng& rng, int n) { return rng.doubles(n, -2.0, 6.0); }},
    {"offset",
     [](mirtolan_test::Rng& rng, int n) {
       std::vector<double> y = rng.doubles(n, -1.0, 1.0);
       for (double& v : y) v += 1e8;
       return y;
     }},
    {"mixed",
     [](mirtolan_test::Rng& rng, int n) {
       std::vector<double> y = rng.doubles(n, -1.0, 1.0);
       for (double& v : y) v = std::ldexp(v, rng.below(40) - 20);
       return y;
     }},
    {"huge", [](mirtolan_test::Rng& rng, int n) { return rng.doubles(n, -1e150, 1e150); }},
    {"tiny", [](mirtolan_test::Rng& rng, int n) { return rng.doubles(n, 0.0, 1e-140); }},
};

// Against the export on tie-free data: every value within 1e-12 of the size of the squares the
// export's value cancels (Y^2 + the largest y^2), every risk within 1e-12 of the mean of those.
TEST(LpoGrid, RegressionAgreesWithTheExportTo1e12) {
  const int n = 200, d = 2;
  const Grid g{{1, 2, 3, 7, 15, 50}, {1, 5, 30, 80}};
  for (const Responses& rs : kResponses) {
    mirtolan_test::Rng rng(72);
    const std::vector<double> x = rng.doubles(static_cast<std::size_t>(n) * d);
    const std::vector<double> y = rs.make(rng, n);
    double largest = 0.0, mean_scale = 0.0;
    for (double v : y) largest = std::fmax(largest, v * v);
    for (double v : y) mean_scale += (v * v + largest) / n;
    const Result r = run(MIRTOLAN_GRID_NP_REGRESSION, x, y, n, d, g, 0, n, 2);
    double worst = 0.0;
    for (std::size_t a = 0; a < g.ks.size(); ++a) {
      for (std::size_t b = 0; b < g.ps.size(); ++b) {
        double risk = 0.0;
        std::vector<double> errors(static_cast<std::size_t>(n));
        ASSERT_EQ(mirtolan_knn_NP_regression(x.data(), y.data(), n, d, g.ks[a], g.ps[b], &risk,
                                             errors.data()),
                  MIRTOLAN_OK);
        const std::size_t c = a * g.ps.size() + b;
        EXPECT_LE(std::fabs(r.risks[c] - risk), 1e-12 * mean_scale)
            << rs.name << " k " << g.ks[a] << " p " << g.ps[b];
        for (int i = 0; i < n; ++i) {
          const double Y = y[static_cast<std::size_t>(i)];
          const double diff = std::fabs(r.errors[static_cast<std::size_t>(i) * g.cells() + c] -
                                        errors[static_cast<std::size_t>(i)]);
          worst = std::fmax(worst, diff / (Y * Y + largest));
          ASSERT_LE(diff, 1e-12 * (Y * Y + largest))
              << rs.name << " k " << g.ks[a] << " p " << g.ps[b] << " observation " << i;
        }
      }
    }
    std::cout << "largest difference from the export (" << rs.name
              << "), over Y^2 + max y^2: " << worst << "\n";
  }
}

// Every test set enumerated, for every cell of the grid, on tie-free and tie-heavy points (the
// oracle ranks equidistant neighbours by number, as the grid does). The grid's values must be
// close to the exact expectation relative to the responses' spread around each observation's own,
// not merely to their size: with a common offset of 1e8 that is a tolerance of about 1e-13.
TEST(LpoGrid, RegressionMatchesBruteForceEnumeration) {
  const int n = 12, d = 2;
  const Grid g{{1, 2, 3, 4, 6}, {1, 2, 3, 6}};
  for (const bool ties : {false, true}) {
    for (const Responses& rs : kResponses) {
      mirtolan_test::Rng rng(ties ? 81 : 82);
      std::vector<double> x = rng.doubles(static_cast<std::size_t>(n) * d);
      if (ties)
        for (double& v : x) v = rng.below(3);
      const std::vector<double> y = rs.make(rng, n);
      const Result r = run(MIRTOLAN_GRID_NP_REGRESSION, x, y, n, d, g, 0, n, 3);
      const auto order = mirtolan_test::brute_order(x, n, d);
      for (std::size_t a = 0; a < g.ks.size(); ++a) {
        const int k = g.ks[a];
        for (std::size_t b = 0; b < g.ps.size(); ++b) {
          const int p = g.ps[b];
          // The squared error of the mean, from differences that are exact for nearby values.
          const auto want = mirtolan_test::lpo_per_observation(
              order, n, p, [&](int i, const std::vector<int>& train) {
                long double miss = 0.0L;
                for (int t = 0; t < k; ++t)
                  miss += static_cast<long double>(y[static_cast<std::size_t>(i)]) -
                          y[static_cast<std::size_t>(train[static_cast<std::size_t>(t)])];
                miss /= k;
                return static_cast<double>(miss * miss);
              });
          const std::size_t c = a * g.ps.size() + b;
          for (int i = 0; i < n; ++i) {
            double spread = 0.0;
            for (double v : y) {
              const double dv = v - y[static_cast<std::size_t>(i)];
              spread = std::fmax(spread, dv * dv);
            }
            EXPECT_LE(std::fabs(r.errors[static_cast<std::size_t>(i) * g.cells() + c] -
                                want[static_cast<std::size_t>(i)]),
                      1e-13 * spread)
                << rs.name << (ties ? " ties" : "") << " k " << k << " p " << p << " observation "
                << i;
          }
        }
      }
    }
  }
}

// Four observations at once must give each its own value bit for bit, whatever the length and
// first rank of the table (odd and even, k below and above 3), and a value must not depend on how
// many ranks beyond its own were centred (the search depth of the grid around it).
TEST(LpoGrid, RegressionFourObservationsAtOnceAreEachValueBitForBit) {
  const int n = 200, m = 80;
  const mirtolan::HyperGeometrique hg(n);
  mirtolan_test::Rng rng(29);
  // Odd and even lengths, tables from rank 0 and later, short ones whose last rank weighs much.
  const int cells[][2] = {{1, 1},  {2, 1},  {3, 1},  {4, 1},  {1, 40}, {12, 1}, {3, 10},
                          {2, 60}, {20, 5}, {9, 70}, {40, 3}, {41, 2}, {1, 79}, {5, 30},
                          {6, 30}, {4, 2},  {6, 4},  {8, 2},  {10, 6}, {3, 5},  {1, 6}};
  std::vector<std::unique_ptr<mirtolan::Centred_regression>> tables;
  for (const auto& kp : cells)
    tables.emplace_back(new mirtolan::Centred_regression(hg, n, kp[0], kp[1]));
  // Rounds of four observations with responses of mixed sizes, so that a sum formed in another
  // order would show in the last bits somewhere.
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<double>> y, uz, heads;
    double Y[4];
    for (int i = 0; i < 4; ++i) {
      y.push_back(rng.doubles(m, -3.0, 5.0));
      for (double& v : y.back()) v = std::ldexp(v, rng.below(12) - 6);
      Y[i] = rng.uniform(-8.0, 8.0);
      uz.emplace_back(static_cast<std::size_t>(mirtolan::centred_terms_size(m)));
      heads.emplace_back(static_cast<std::size_t>(m) + 1u);
      mirtolan::centred_terms(y[i].data(), m, Y[i], uz[i].data(), heads[i].data());
    }
    const double* uzs[4] = {uz[0].data(), uz[1].data(), uz[2].data(), uz[3].data()};
    const double* hs[4] = {heads[0].data(), heads[1].data(), heads[2].data(), heads[3].data()};
    for (std::size_t c = 0; c < tables.size(); ++c) {
      const mirtolan::Centred_regression& t = *tables[c];
      const int L = t.length();
      double v[4];
      t.values_of_four(uzs, hs, v);
      for (int i = 0; i < 4; ++i) {
        std::vector<double> short_uz(static_cast<std::size_t>(mirtolan::centred_terms_size(L)));
        std::vector<double> short_heads(static_cast<std::size_t>(L) + 1u);
        mirtolan::centred_terms(y[i].data(), L, Y[i], short_uz.data(), short_heads.data());
        ASSERT_TRUE(same_bits(v[i], t.value(uzs[i], hs[i])))
            << "k " << cells[c][0] << " p " << cells[c][1] << " round " << round;
        ASSERT_TRUE(same_bits(v[i], t.value(short_uz.data(), short_heads.data())))
            << "k " << cells[c][0] << " p " << cells[c][1] << " round " << round;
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
