// The multi-class classifier: the grid rule MIRTOLAN_GRID_NP_MULTICLASS against brute-force
// enumeration of every test set on tie-heavy data (tied distances, votes tied among two and three
// classes), against the binary rule on two-class data (bit for bit), class numbering, one class,
// thread counts and observation ranges; mirtolan_empirical_multiclass against a direct count; and
// the label rejections of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lpo/knn_multiclass.h"
#include "mirtolan.h"
#include "support/lpo_oracle.h"
#include "support/testing.h"
#include "tables/hypergeometrique.h"

namespace {

using mirtolan_test::same_bits;

struct Grid {
  std::vector<int> ks, ps;
  std::size_t cells() const { return ks.size() * ps.size(); }
};

struct Result {
  std::vector<double> risks, errors;
};

Result run(int rule, const std::vector<double>& x, const std::vector<double>& y, int n, int d,
           const Grid& g, int begin, int end, int threads) {
  Result r;
  r.risks.assign(g.cells(), -1.0);
  r.errors.assign(static_cast<std::size_t>(end - begin) * g.cells(), -1.0);
  EXPECT_EQ(
      mirtolan_lpo_grid(rule, x.data(), y.data(), n, d, g.ks.data(), static_cast<int>(g.ks.size()),
                        g.ps.data(), static_cast<int>(g.ps.size()), r.risks.data(), r.errors.data(),
                        begin, end, threads),
      MIRTOLAN_OK)
      << mirtolan_last_error();
  return r;
}

// The rule read literally: the classes with the most votes among the voters form T.
struct Vote {
  double loss;
  int tied;  // |T| when the true class is in T, else 0
};
Vote vote(const std::vector<double>& y, int truth, const std::vector<int>& voters) {
  std::vector<int> count(64, 0);  // every test uses fewer classes
  for (int v : voters) ++count[static_cast<std::size_t>(y[static_cast<std::size_t>(v)])];
  const int most = *std::max_element(count.begin(), count.end());
  const int tied = static_cast<int>(std::count(count.begin(), count.end(), most));
  if (count[static_cast<std::size_t>(truth)] != most) return {1.0, 0};
  return {1.0 - 1.0 / tied, tied};
}

// Integer coordinates on a small grid (many tied distances) and labels 0 .. classes - 1.
struct Data {
  int n, d;
  std::vector<double> x, y;
};
Data tie_heavy(int n, int d, int side, int classes, std::uint64_t seed) {
  mirtolan_test::Rng rng(seed);
  Data s{n, d, std::vector<double>(static_cast<std::size_t>(n) * d), {}};
  for (double& v : s.x) v = rng.below(side);
  s.y.resize(static_cast<std::size_t>(n));
  for (double& v : s.y) v = rng.below(classes);
  return s;
}

// Every test set enumerated, C = 3 .. 5; every k of the grid with every p. The data are chosen so
// that the enumeration meets votes tied among two and among three classes that include the true
// class (counted, so that a data change that loses them fails here).
class Enumeration : public ::testing::TestWithParam<int> {};

TEST_P(Enumeration, MatchesEveryTestSetTo1e12) {
  const int classes = GetParam();
  const int n = 11;
  const Data s = tie_heavy(n, 2, 3, classes, 900 + static_cast<std::uint64_t>(classes));
  const Grid g{{1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4}};
  const Result r = run(MIRTOLAN_GRID_NP_MULTICLASS, s.x, s.y, n, s.d, g, 0, n, 2);
  const auto order = mirtolan_test::brute_order(s.x, n, s.d);
  int two_way = 0, three_way = 0;
  for (std::size_t a = 0; a < g.ks.size(); ++a) {
    const int k = g.ks[a];
    for (std::size_t b = 0; b < g.ps.size(); ++b) {
      const int p = g.ps[b];
      if (k + p > n) continue;
      const auto want = mirtolan_test::lpo_per_observation(
          order, n, p, [&](int i, const std::vector<int>& train) {
            const Vote v = vote(s.y, static_cast<int>(s.y[static_cast<std::size_t>(i)]),
                                std::vector<int>(train.begin(), train.begin() + k));
            two_way += v.tied == 2;
            three_way += v.tied == 3;
            return v.loss;
          });
      const std::size_t c = a * g.ps.size() + b;
      for (int i = 0; i < n; ++i)
        ASSERT_NEAR(r.errors[static_cast<std::size_t>(i) * g.cells() + c],
                    want[static_cast<std::size_t>(i)], 1e-12)
            << "k " << k << " p " << p << " observation " << i;
      EXPECT_NEAR(r.risks[c], mirtolan_test::mean(want), 1e-12);
    }
  }
  EXPECT_GT(two_way, 0);
  EXPECT_GT(three_way, 0);
}

INSTANTIATE_TEST_SUITE_P(Classes, Enumeration, ::testing::Values(3, 4, 5),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "C" + std::to_string(info.param);
                         });

// The recursion on states no list of a small set produces: many classes, large k, ties at every
// level, checked against a count over every (k - 1)-subset of the first r - 1 ranks. Also few
// voters among many classes (more classes could tie than there are voters).
struct Voting {
  int most_classes, k_top;
};
class Recursion : public ::testing::TestWithParam<Voting> {};

TEST_P(Recursion, MatchesSubsetEnumeration) {
  const int r_max = 16;
  const int most_classes = GetParam().most_classes;
  const int k_top = GetParam().k_top;
  mirtolan::HyperGeometrique hg(40);
  mirtolan::Multiclass_vote vote_of(hg, k_top, most_classes, k_top, r_max);
  mirtolan_test::Rng rng(31 + static_cast<std::uint64_t>(most_classes));
  for (int round = 0; round < 60; ++round) {
    const int r = 3 + rng.below(r_max - 2);
    std::vector<double> cls(static_cast<std::size_t>(r));  // rank t + 1 holds cls[t]
    const int classes = 3 + rng.below(most_classes - 2);
    for (double& c : cls) c = rng.below(classes);
    const int y = rng.below(classes);
    std::vector<int> counts(static_cast<std::size_t>(classes), 0), present;
    for (int t = 0; t + 1 < r; ++t)
      if (counts[static_cast<std::size_t>(cls[static_cast<std::size_t>(t)])]++ == 0)
        present.push_back(static_cast<int>(cls[static_cast<std::size_t>(t)]));
    vote_of.set_rank(r, y, static_cast<int>(cls.back()), counts.data(), present.data(),
                     static_cast<int>(present.size()));
    // Every k = 1 .. min(r, k_top) at once (the same list for every call with this r).
    const int top = std::min(r, k_top);
    std::vector<int> all_k;
    for (int k = 1; k <= top; ++k) all_k.push_back(k);
    std::vector<double> got(static_cast<std::size_t>(top));
    vote_of.losses(all_k.data(), top, got.data());
    for (int k = 1; k <= top; ++k) {
      long double sum = 0.0L;
      long double sets = 0.0L;
      // Every (k - 1)-subset of ranks 1 .. r - 1, plus rank r.
      std::vector<int> pick(static_cast<std::size_t>(k - 1));
      for (int j = 0; j < k - 1; ++j) pick[static_cast<std::size_t>(j)] = j;
      while (true) {
        std::vector<int> voters(pick);
        voters.push_back(r - 1);
        sum += vote(cls, y, voters).loss;
        sets += 1.0L;
        int j = k - 2;
        while (j >= 0 && pick[static_cast<std::size_t>(j)] == r - 1 - (k - 1) + j) --j;
        if (j < 0) break;
        ++pick[static_cast<std::size_t>(j)];
        for (int t = j + 1; t < k - 1; ++t)
          pick[static_cast<std::size_t>(t)] = pick[static_cast<std::size_t>(t - 1)] + 1;
      }
      ASSERT_NEAR(got[static_cast<std::size_t>(k - 1)], static_cast<double>(sum / sets), 1e-13)
          << "round " << round << " r " << r << " k " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, Recursion,
                         ::testing::Values(Voting{6, 16}, Voting{14, 3}, Voting{14, 16}),
                         [](const ::testing::TestParamInfo<Voting>& info) {
                           return "Classes" + std::to_string(info.param.most_classes) + "_k" +
                                  std::to_string(info.param.k_top);
                         });

// Labels 0/1: the binary rule's values and risks bit for bit, on tie-free and tie-heavy data, with
// one thread and with several.
TEST(LpoGridMulticlass, TwoClassesGiveTheBinaryRuleBitForBit) {
  for (int tie_heavy_data = 0; tie_heavy_data < 2; ++tie_heavy_data) {
    const int n = 400, d = 3;
    mirtolan_test::Rng rng(81 + static_cast<std::uint64_t>(tie_heavy_data));
    std::vector<double> x(static_cast<std::size_t>(n) * d);
    for (double& v : x) v = tie_heavy_data ? rng.below(4) : rng.uniform();
    const std::vector<double> y = rng.labels(static_cast<std::size_t>(n));
    const Grid g{{1, 2, 3, 4, 7, 10, 25}, {1, 6, 40}};
    for (int threads : {1, 4}) {
      const Result bin = run(MIRTOLAN_GRID_NP_BINAIRE, x, y, n, d, g, 0, n, threads);
      const Result multi = run(MIRTOLAN_GRID_NP_MULTICLASS, x, y, n, d, g, 0, n, threads);
      for (std::size_t c = 0; c < g.cells(); ++c)
        ASSERT_TRUE(same_bits(bin.risks[c], multi.risks[c])) << "cell " << c;
      for (std::size_t j = 0; j < bin.errors.size(); ++j)
        ASSERT_TRUE(same_bits(bin.errors[j], multi.errors[j])) << "entry " << j;
    }
  }
}

// Only the counts matter, not the class numbers: classes renumbered, or spread out with absent
// classes between them, give the same bits; a class absent from every neighbourhood changes
// nothing. One class: every loss is 0.
TEST(LpoGridMulticlass, ClassNumbersAndAbsentClassesDoNotMatter) {
  const Data s = tie_heavy(300, 2, 6, 4, 82);
  const Grid g{{1, 2, 5, 9}, {1, 3, 10}};
  const Result base = run(MIRTOLAN_GRID_NP_MULTICLASS, s.x, s.y, s.n, s.d, g, 0, s.n, 1);
  const double spread[] = {7, 2, 12, 0};  // classes 0 .. 3 renamed; 13 classes, 9 never used
  std::vector<double> y2(s.y.size());
  for (std::size_t i = 0; i < y2.size(); ++i) y2[i] = spread[static_cast<int>(s.y[i])];
  const Result moved = run(MIRTOLAN_GRID_NP_MULTICLASS, s.x, y2, s.n, s.d, g, 0, s.n, 3);
  for (std::size_t c = 0; c < g.cells(); ++c) ASSERT_TRUE(same_bits(base.risks[c], moved.risks[c]));
  for (std::size_t j = 0; j < base.errors.size(); ++j)
    ASSERT_TRUE(same_bits(base.errors[j], moved.errors[j]));

  const std::vector<double> one(s.y.size(), 0.0);
  const Result single = run(MIRTOLAN_GRID_NP_MULTICLASS, s.x, one, s.n, s.d, g, 0, s.n, 2);
  for (double v : single.risks) EXPECT_EQ(v, 0.0);
  for (double v : single.errors) EXPECT_EQ(v, 0.0);
}

// Bit-identical for every thread count; a range gives the full run's rows, and disjoint ranges add
// up to the risk.
TEST(LpoGridMulticlass, ThreadsAndRanges) {
  const Data s = tie_heavy(900, 3, 5, 6, 83);
  const Grid g{{1, 4, 9, 16}, {1, 3, 12}};
  const Result one = run(MIRTOLAN_GRID_NP_MULTICLASS, s.x, s.y, s.n, s.d, g, 0, s.n, 1);
  for (int t : {2, 5, 8}) {
    const Result many = run(MIRTOLAN_GRID_NP_MULTICLASS, s.x, s.y, s.n, s.d, g, 0, s.n, t);
    for (std::size_t c = 0; c < g.cells(); ++c) ASSERT_TRUE(same_bits(one.risks[c], many.risks[c]));
    for (std::size_t j = 0; j < one.errors.size(); ++j)
      ASSERT_TRUE(same_bits(one.errors[j], many.errors[j]));
  }
  const int cut = 377;
  const Result lo = run(MIRTOLAN_GRID_NP_MULTICLASS, s.x, s.y, s.n, s.d, g, 0, cut, 3);
  const Result hi = run(MIRTOLAN_GRID_NP_MULTICLASS, s.x, s.y, s.n, s.d, g, cut, s.n, 2);
  for (std::size_t j = 0; j < hi.errors.size(); ++j)
    ASSERT_TRUE(same_bits(hi.errors[j], one.errors[static_cast<std::size_t>(cut) * g.cells() + j]));
  for (std::size_t j = 0; j < lo.errors.size(); ++j)
    ASSERT_TRUE(same_bits(lo.errors[j], one.errors[j]));
  for (std::size_t c = 0; c < g.cells(); ++c)
    EXPECT_NEAR(lo.risks[c] + hi.risks[c], one.risks[c], 1e-14);
}

// The empirical risk: the observation and its k - 1 nearest others (ties by number) vote.
TEST(EmpiricalMulticlass, MatchesADirectCountOnTieHeavyData) {
  for (int classes : {1, 2, 3, 5}) {
    const Data s = tie_heavy(40, 2, 4, classes, 84 + static_cast<std::uint64_t>(classes));
    const auto order = mirtolan_test::brute_order(s.x, s.n, s.d);
    for (int k : {1, 2, 3, 4, 6, 11, 40}) {
      std::vector<double> errors(static_cast<std::size_t>(s.n), -1.0);
      double risk = -1.0;
      ASSERT_EQ(
          mirtolan_empirical_multiclass(s.x.data(), s.y.data(), s.n, s.d, k, &risk, errors.data()),
          MIRTOLAN_OK)
          << mirtolan_last_error();
      double total = 0.0;
      for (int i = 0; i < s.n; ++i) {
        std::vector<int> voters{i};
        for (int t = 0; t < k - 1; ++t) voters.push_back(order[static_cast<std::size_t>(i)][t]);
        const double want =
            vote(s.y, static_cast<int>(s.y[static_cast<std::size_t>(i)]), voters).loss;
        ASSERT_EQ(errors[static_cast<std::size_t>(i)], want) << "C " << classes << " k " << k;
        total += want;
      }
      EXPECT_NEAR(risk, total / s.n, 1e-15);
      if (k == 1) {
        EXPECT_EQ(risk, 0.0);
      }
    }
  }
}

// Two classes on tie-free data: the binary empirical rule's risk (misclassified, ties 1/2).
TEST(EmpiricalMulticlass, TwoClassesGiveTheBinaryRisk) {
  const int n = 300, d = 3;
  mirtolan_test::Rng rng(85);
  const std::vector<double> x = rng.doubles(static_cast<std::size_t>(n) * d);
  const std::vector<double> y = rng.labels(static_cast<std::size_t>(n));
  for (int k : {1, 2, 4, 7}) {
    double r_bin = 0.0, r_multi = 0.0;
    std::vector<double> e(static_cast<std::size_t>(n));
    ASSERT_EQ(mirtolan_knn_NP_binaire_emp(x.data(), y.data(), n, d, k, &r_bin, e.data()),
              MIRTOLAN_OK);
    ASSERT_EQ(mirtolan_empirical_multiclass(x.data(), y.data(), n, d, k, &r_multi, e.data()),
              MIRTOLAN_OK);
    EXPECT_TRUE(same_bits(r_bin, r_multi)) << "k " << k << ": " << r_bin << " " << r_multi;
  }
}

// Labels that are not class numbers, and the rule's own limit on k + p - 1: rejected by both
// functions with a message naming y, the position and the value; nothing written (NaN in the
// empirical risk).
TEST(Multiclass, RejectsLabelsThatAreNotClassNumbers) {
  const int n = 5, d = 1;
  const double x[] = {0, 1, 2, 3, 4};
  struct Bad {
    const char* name;
    double value;
    const char* shown;
  };
  const Bad bad[] = {{"Fraction", 1.5, "y[3] = 1.5 "},
                     {"Negative", -1.0, "y[3] = -1 "},
                     {"NaN", std::nan(""), "y[3] = nan "},
                     {"Infinite", INFINITY, "y[3] = inf "},
                     {"AtN", 5.0, "y[3] = 5 "},
                     {"Huge", 1e300, "y[3] = 1e+300 "},
                     {"NegativeZeroIsFine", -0.0, nullptr}};
  const int ks[] = {1, 2}, ps[] = {1, 2};
  for (const Bad& b : bad) {
    double y[] = {0, 1, 2, 0, 4};
    y[3] = b.value;
    double risks[6] = {7, 7, 7, 7, 7, 7}, errors[21];
    std::fill(errors, errors + 21, 7.0);
    const int st = mirtolan_lpo_grid(MIRTOLAN_GRID_NP_MULTICLASS, x, y, n, d, ks, 2, ps, 2,
                                     risks + 1, errors, 0, n, 1);
    double risk = 7.0, e[5] = {7, 7, 7, 7, 7};
    const int st2 = mirtolan_empirical_multiclass(x, y, n, d, 2, &risk, e);
    const std::string msg2 = mirtolan_last_error();
    if (b.shown == nullptr) {
      EXPECT_EQ(st, MIRTOLAN_OK) << b.name;
      EXPECT_EQ(st2, MIRTOLAN_OK) << b.name;
      continue;
    }
    EXPECT_EQ(st, MIRTOLAN_INVALID_ARGUMENT) << b.name;
    EXPECT_EQ(st2, MIRTOLAN_INVALID_ARGUMENT) << b.name;
    EXPECT_NE(msg2.find(std::string("mirtolan_empirical_multiclass: ") + b.shown),
              std::string::npos)
        << msg2;
    EXPECT_TRUE(std::isnan(risk));
    for (double v : risks) EXPECT_EQ(v, 7.0);
    for (double v : errors) EXPECT_EQ(v, 7.0);
    for (double v : e) EXPECT_EQ(v, 7.0);
  }
  // The grid's message for the same fault, and its list-length limit (checked before anything is
  // built, so a large n costs nothing here).
  double y[] = {0, 1, 0.25, 0, 1};
  double risks[4];
  EXPECT_EQ(mirtolan_lpo_grid(MIRTOLAN_GRID_NP_MULTICLASS, x, y, n, d, ks, 2, ps, 2, risks, nullptr,
                              0, n, 1),
            MIRTOLAN_INVALID_ARGUMENT);
  EXPECT_NE(std::string(mirtolan_last_error()).find("mirtolan_lpo_grid: y[2] = 0.25 "),
            std::string::npos)
      << mirtolan_last_error();
  const int big_n = 16003;
  std::vector<double> bx(big_n), by(big_n, 0.0);
  for (int i = 0; i < big_n; ++i) bx[static_cast<std::size_t>(i)] = i;
  for (int kk : {16000, 16001}) {
    const int one = 1;
    double risk1 = 7.0;
    const int st = mirtolan_lpo_grid(MIRTOLAN_GRID_NP_MULTICLASS, bx.data(), by.data(), big_n, 1,
                                     &kk, 1, &one, 1, &risk1, nullptr, 0, 1, 1);
    if (kk == 16001) {
      EXPECT_EQ(st, MIRTOLAN_INVALID_ARGUMENT);
      EXPECT_NE(std::string(mirtolan_last_error()).find("k + p - 1 = 16001 exceeds 16000"),
                std::string::npos)
          << mirtolan_last_error();
      EXPECT_EQ(risk1, 7.0);
    } else {
      EXPECT_EQ(st, MIRTOLAN_OK) << mirtolan_last_error();
      EXPECT_EQ(risk1, 0.0);
    }
  }
}

}  // namespace
