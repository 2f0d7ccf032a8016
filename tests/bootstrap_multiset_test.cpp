// mirtolan_bootstrap_multiset against EBootstrap, which bootstrap_test proves against the full
// enumeration of bootstrap samples (and which this one is proved against there too): the risk and
// every contribution within 1e-12 relative, on tie-free and tie-heavy data, with labels that let
// every sum stop after a few ranks and labels that make it walk whole lists; the worked examples to
// a few units in the last place; the same bits for every thread count; its own limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "mirtolan.h"
#include "support/testing.h"

namespace {

enum class Data { kUniform, kGrid, kDuplicates, kOnePoint, kTwoClusters, kLineThenCrowd };
enum class Labels { kRandom, kAllOnes, kOneOpposite, kByCluster, kLastTenthOnes };

struct Case {
  const char* name;
  int n, d, k;
  Data data;
  Labels labels;
  double rel = 1e-12;  // agreement with the export
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Problem {
  std::vector<double> x, y;
};

Problem make(const Case& c, unsigned seed) {
  mirtolan_test::Rng rng(seed);
  const std::size_t n = static_cast<std::size_t>(c.n), d = static_cast<std::size_t>(c.d);
  Problem p;
  p.x.resize(n * d);
  switch (c.data) {
    case Data::kUniform:
      for (double& v : p.x) v = rng.uniform(-1.0, 1.0);
      break;
    case Data::kGrid:  // coordinates in 0 .. 3: runs of equal distances with both labels
      for (double& v : p.x) v = static_cast<double>(rng.below(4));
      break;
    case Data::kDuplicates: {  // copies of about n / 4 distinct points
      const int distinct = c.n / 4 > 0 ? c.n / 4 : 1;
      const std::vector<double> base = rng.doubles(static_cast<std::size_t>(distinct) * d, 0, 1);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t b = static_cast<std::size_t>(rng.below(distinct));
        for (std::size_t a = 0; a < d; ++a) p.x[i * d + a] = base[b * d + a];
      }
      break;
    }
    case Data::kOnePoint:  // every distance 0: the lists are the heap's order alone
      for (double& v : p.x) v = 0.5;
      break;
    case Data::kTwoClusters:  // first half near 0, second half near 10
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t a = 0; a < d; ++a)
          p.x[i * d + a] = (i < n / 2 ? 0.0 : 10.0) + rng.uniform();
      break;
    case Data::kLineThenCrowd:  // 0, 1, ..., n/2 - 1 on a line, the rest on one far point
      for (std::size_t i = 0; i < n; ++i) p.x[i * d] = i < n / 2 ? static_cast<double>(i) : 1000.0;
      break;
  }
  p.y.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (c.labels) {
      case Labels::kRandom:
        p.y[i] = static_cast<double>(rng.below(2));
        break;
      case Labels::kAllOnes:
        p.y[i] = 1.0;
        break;
      case Labels::kOneOpposite:
        p.y[i] = i == n / 3 ? 1.0 : 0.0;
        break;
      case Labels::kByCluster:
        p.y[i] = i < n / 2 ? 0.0 : 1.0;
        break;
      case Labels::kLastTenthOnes:
        p.y[i] = 10 * i >= 9 * n ? 1.0 : 0.0;
        break;
    }
  }
  return p;
}

struct Result {
  double risk = 0.0;
  std::vector<double> errors;
};

Result multiset(const Problem& p, int d, int k, int threads) {
  const int n = static_cast<int>(p.y.size());
  Result r;
  r.errors.assign(static_cast<std::size_t>(n), -1.0);
  EXPECT_EQ(MIRTOLAN_OK, mirtolan_bootstrap_multiset(p.x.data(), p.y.data(), n, d, k, &r.risk,
                                                     r.errors.data(), threads))
      << mirtolan_last_error();
  return r;
}

Result ebootstrap(const Problem& p, int d, int k) {
  const int n = static_cast<int>(p.y.size());
  Result r;
  r.errors.assign(static_cast<std::size_t>(n), -1.0);
  EXPECT_EQ(MIRTOLAN_OK,
            mirtolan_EBootstrap(p.x.data(), p.y.data(), n, d, k, 0.0, &r.risk, r.errors.data()))
      << mirtolan_last_error();
  return r;
}

// Relative agreement; values under 1e-300 (the export rounds its terms to double, which flushes
// such values) agree absolutely.
bool close(double got, double want, double rel) {
  return std::fabs(got - want) <= rel * std::fabs(want) + 1e-300;
}

class AgainstExport : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstExport, RiskAndContributionsWithin1e12) {
  const Case c = GetParam();
  for (unsigned trial = 0; trial < 2; ++trial) {
    const Problem p = make(c, 7000u + 31u * static_cast<unsigned>(c.n) + trial);
    const Result want = ebootstrap(p, c.d, c.k);
    const Result got = multiset(p, c.d, c.k, 1);
    EXPECT_TRUE(close(got.risk, want.risk, c.rel))
        << "trial " << trial << ": risk " << got.risk << " against " << want.risk;
    for (int i = 0; i < c.n; ++i) {
      const std::size_t u = static_cast<std::size_t>(i);
      ASSERT_TRUE(close(got.errors[u], want.errors[u], c.rel))
          << "trial " << trial << " observation " << i << ": " << got.errors[u] << " against "
          << want.errors[u];
    }
  }
}

const Case kCases[] = {
    {"n2_k1", 2, 1, 1, Data::kUniform, Labels::kRandom},
    {"n3_k2", 3, 2, 2, Data::kUniform, Labels::kRandom},
    {"n9_k8_all_ranks", 9, 2, 8, Data::kUniform, Labels::kRandom},
    {"n25_k1", 25, 2, 1, Data::kUniform, Labels::kRandom},
    {"n25_k4_even", 25, 3, 4, Data::kUniform, Labels::kRandom},
    {"n60_k3", 60, 2, 3, Data::kUniform, Labels::kRandom},
    {"n60_k15", 60, 2, 15, Data::kUniform, Labels::kRandom},
    {"n120_k5", 120, 2, 5, Data::kUniform, Labels::kRandom},
    {"n120_k6_even", 120, 4, 6, Data::kUniform, Labels::kRandom},
    {"grid_n40_k7", 40, 2, 7, Data::kGrid, Labels::kRandom},
    {"grid_n100_k4", 100, 2, 4, Data::kGrid, Labels::kRandom},
    {"grid_n120_k3", 120, 1, 3, Data::kGrid, Labels::kRandom},
    {"duplicates_n60_k5", 60, 2, 5, Data::kDuplicates, Labels::kRandom},
    {"one_point_n30_k3", 30, 2, 3, Data::kOnePoint, Labels::kRandom},
    {"one_point_n30_k10", 30, 1, 10, Data::kOnePoint, Labels::kRandom},
    {"all_ones_n40_k3", 40, 2, 3, Data::kUniform, Labels::kAllOnes},
    {"one_opposite_n80_k3", 80, 2, 3, Data::kUniform, Labels::kOneOpposite},
    {"clusters_n100_k3", 100, 2, 3, Data::kTwoClusters, Labels::kByCluster},
    // Observation 0's list: n/2 - 1 zeros, then a run of n/2 equal distances that crosses the
    // depth where its sums stop (about 100), zeros up to there in number order, with the ones
    // of the last tenth after it: the labels there must be the heap's, not the number order's.
    {"crowd_across_depth_n120_k3", 120, 1, 3, Data::kLineThenCrowd, Labels::kLastTenthOnes},
    // Here EBootstrap itself is 1.7e-12 away from the exact value (2.3e-20 per observation, its
    // log-factorials rounded to double); this path is within 1e-16 of it (ExactRationals below).
    {"clusters_n120_k8", 120, 2, 8, Data::kTwoClusters, Labels::kByCluster, 5e-12},
};

INSTANTIATE_TEST_SUITE_P(Data, AgainstExport, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// The worked examples of the model, exact rationals: coordinates 0, 1, 3, 7 with labels 0, 0, 1, 1
// and coordinates 0, 1, 3, 7, 15 with labels 0, 1, 0, 1, 1.
TEST(WorkedExamples, ExactRationals) {
  struct Example {
    std::vector<double> x, y;
    int k;
    std::vector<double> contributions;
  };
  const std::vector<Example> examples = {
      {{0, 1, 3, 7}, {0, 0, 1, 1}, 1, {13.0 / 204, 13.0 / 204, 49.0 / 204, 13.0 / 204}},
      {{0, 1, 3, 7, 15},
       {0, 1, 0, 1, 1},
       4,
       {229.0 / 1500, 47.0 / 375, 229.0 / 1500, 7.0 / 60, 1.0 / 12}},
  };
  for (const Example& e : examples) {
    const Result got = multiset({e.x, e.y}, 1, e.k, 1);
    double total = 0.0;
    for (std::size_t i = 0; i < e.contributions.size(); ++i) {
      EXPECT_TRUE(close(got.errors[i], e.contributions[i], 4e-16)) << i << ": " << got.errors[i];
      total += e.contributions[i];
    }
    EXPECT_TRUE(close(got.risk, total, 4e-16)) << got.risk;
  }
  EXPECT_TRUE(close(multiset({{0, 1, 3, 7}, {0, 0, 1, 1}}, 1, 2, 1).risk, 28.0 / 51, 4e-16));
  EXPECT_TRUE(close(multiset({{0, 1, 3, 7}, {0, 0, 1, 1}}, 1, 3, 1).risk, 2.0 / 3, 4e-16));
}

// Beyond the worked examples, values computed separately in exact rational arithmetic from the
// model (every binomial an integer): two separated clusters labelled by cluster, where each
// observation's own label fills the first n/2 - 1 ranks of its list and every sum runs over whole
// lists; and observation 0 of points 0, 1, ..., 399 on a line, whose list is 1, 2, ..., 399, with
// labels (7i^2 + 3i) mod 5 < 2.
TEST(ExactRationals, LargerSamples) {
  struct Cluster {
    int n, k;
    double want;
  };
  for (const Cluster& c :
       {Cluster{120, 8, 2.31928406386767796e-20}, Cluster{300, 5, 1.25639923847438692e-55}}) {
    const Problem p = make({"clusters", c.n, 2, c.k, Data::kTwoClusters, Labels::kByCluster}, 4u);
    const Result got = multiset(p, 2, c.k, 1);
    for (double v : got.errors) ASSERT_TRUE(close(v, c.want, 1e-15)) << c.n << ": " << v;
  }
  const int n = 400;
  std::vector<double> x(n), y(n);
  for (int i = 0; i < n; ++i) {
    x[static_cast<std::size_t>(i)] = i;
    y[static_cast<std::size_t>(i)] = (7 * i * i + 3 * i) % 5 < 2 ? 1.0 : 0.0;
  }
  const Result got = multiset({x, y}, 1, 7, 1);
  EXPECT_TRUE(close(got.errors[0], 1.65670293210275752e-03, 1e-15)) << got.errors[0];
}

// The workers share observations and values of m, never a sum: the same bits for any count, on
// data where the sums stop early and on data where whole lists are walked.
TEST(Threads, SameBitsForEveryWorkerCount) {
  for (const Case& c : {Case{"uniform", 300, 2, 5, Data::kUniform, Labels::kRandom},
                        Case{"clusters", 240, 2, 4, Data::kTwoClusters, Labels::kByCluster},
                        Case{"grid", 200, 2, 9, Data::kGrid, Labels::kRandom}}) {
    const Problem p = make(c, 99u);
    const Result one = multiset(p, c.d, c.k, 1);
    for (int threads : {2, 3, 8}) {
      const Result many = multiset(p, c.d, c.k, threads);
      EXPECT_EQ(0, std::memcmp(&one.risk, &many.risk, sizeof(double))) << c.name << threads;
      EXPECT_EQ(
          0, std::memcmp(one.errors.data(), many.errors.data(), one.errors.size() * sizeof(double)))
          << c.name << " with " << threads << " workers";
    }
  }
}

// The largest n runs (the export would take hours); every contribution lies in [0, 1/n], since
// observation i is left out with probability m/n and its error over m is at most 1/m.
TEST(Limits, LargestNRuns) {
  const Case c{"n8196", 8196, 2, 5, Data::kUniform, Labels::kRandom};
  const Problem p = make(c, 5u);
  const Result r = multiset(p, c.d, c.k, 4);
  double total = 0.0;
  for (double v : r.errors) {
    ASSERT_TRUE(v >= 0.0 && v <= 1.0 / 8196.0) << v;
    total += v;
  }
  EXPECT_NEAR(r.risk, total, 1e-12);
  EXPECT_GT(r.risk, 0.4);
  EXPECT_LT(r.risk, 0.6);
}

// What the shared harness table cannot express: the worker count, and n beyond the limit.
TEST(Limits, RejectedWithAMessageAndNothingWritten) {
  const Problem p = make({"small", 10, 2, 3, Data::kUniform, Labels::kRandom}, 3u);
  struct Bad {
    int n, k, threads;
    const char* message;
  };
  const Bad bad[] = {
      {10, 3, 0, "mirtolan_bootstrap_multiset: threads = 0 must be between 1 and 1024"},
      {10, 3, 1025, "mirtolan_bootstrap_multiset: threads = 1025 must be between 1 and 1024"},
      {10, 10, 1, "mirtolan_bootstrap_multiset: k = 10 must be between 1 and n - 1 = 9"},
  };
  for (const Bad& b : bad) {
    double risk = 7.0;
    std::vector<double> errors(10, 7.0);
    EXPECT_EQ(MIRTOLAN_INVALID_ARGUMENT,
              mirtolan_bootstrap_multiset(p.x.data(), p.y.data(), b.n, 2, b.k, &risk, errors.data(),
                                          b.threads));
    EXPECT_EQ(std::string(mirtolan_last_error()).rfind(b.message, 0), 0u) << mirtolan_last_error();
    EXPECT_TRUE(std::isnan(risk));
    for (double v : errors) EXPECT_EQ(v, 7.0);
  }
  std::vector<double> x(2 * 8197, 0.0), y(8197, 0.0), errors(8197, 7.0);
  double risk = 0.0;
  EXPECT_EQ(MIRTOLAN_INVALID_ARGUMENT,
            mirtolan_bootstrap_multiset(x.data(), y.data(), 8197, 2, 3, &risk, errors.data(), 1));
  EXPECT_NE(std::string(mirtolan_last_error()).find("n = 8197 exceeds 8196"), std::string::npos)
      << mirtolan_last_error();
}

}  // namespace
