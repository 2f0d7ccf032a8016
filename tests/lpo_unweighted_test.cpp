// Unweighted leave-p-out classifier and regression: every per-observation value and the risk
// against brute-force enumeration of every test set, hand-computed tie cases, and the rejections
// only leave-p-out has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "frame/points.h"
#include "lpo/knn_non_pondere.h"
#include "lpo/knn_regression.h"
#include "mirtolan.h"
#include "support/lpo_oracle.h"
#include "support/testing.h"

namespace {

using mirtolan_test::relative_difference;

// Misclassification of the majority vote of the first k training neighbours; a tie counts 1/2.
double vote_loss(const std::vector<double>& y, int i, const std::vector<int>& training, int k) {
  int ones = 0;
  for (int j = 0; j < k; ++j)
    ones += y[static_cast<std::size_t>(training[static_cast<std::size_t>(j)])] == 1.0;
  if (2 * ones == k) return 0.5;
  const double vote = 2 * ones > k ? 1.0 : 0.0;
  return vote == y[static_cast<std::size_t>(i)] ? 0.0 : 1.0;
}

// Squared error of the mean of the first k training responses.
double squared_loss(const std::vector<double>& y, int i, const std::vector<int>& training, int k) {
  long double s = 0.0L;
  for (int j = 0; j < k; ++j)
    s += y[static_cast<std::size_t>(training[static_cast<std::size_t>(j)])];
  const long double diff = y[static_cast<std::size_t>(i)] - s / k;
  return static_cast<double>(diff * diff);
}

struct Result {
  int status;
  double risk;
  std::vector<double> errors;
};

Result run_classifier(const std::vector<double>& x, const std::vector<double>& y, int n, int d,
                      int k, int p) {
  Result r{0, 0.0, std::vector<double>(static_cast<std::size_t>(n))};
  r.status = mirtolan_knn_NP_binaire(x.data(), y.data(), n, d, k, p, &r.risk, r.errors.data());
  return r;
}

Result run_regression(const std::vector<double>& x, const std::vector<double>& y, int n, int d,
                      int k, int p) {
  Result r{0, 0.0, std::vector<double>(static_cast<std::size_t>(n))};
  r.status = mirtolan_knn_NP_regression(x.data(), y.data(), n, d, k, p, &r.risk, r.errors.data());
  return r;
}

// Values are compared relatively, with an absolute floor for those near 0: a classifier value
// that is 0 in exact arithmetic may come out as a few units of 1e-17 after 1 - F, and the
// regression value Y^2 - 2 Y S3 + S1/k + 2 S2/k cancels terms of the size of the largest squared
// response (floor 16 eps times that).
constexpr double kRelTol = 1e-12;

struct Worst {
  double floor;
  double rel = 0.0;
  void see(double got, double want, const std::string& where) {
    const double diff = std::fabs(got - want);
    if (want != 0.0) rel = std::fmax(rel, relative_difference(got, want));
    EXPECT_TRUE(diff <= kRelTol * std::fmax(std::fabs(got), std::fabs(want)) || diff <= floor)
        << where << ": closed form " << got << ", brute force " << want;
  }
};

double largest_square(const std::vector<double>& y) {
  double m = 0.0;
  for (double v : y) m = std::fmax(m, v * v);
  return m;
}

// Compares one (k, p) call of an export with the oracle: every per-observation value, the risk,
// and the risk as the mean of the values written.
template <class Run, class Loss>
void compare_with_oracle(const std::vector<double>& x, const std::vector<double>& y, int n, int d,
                         int k, int p, Run run, Loss loss, Worst& worst) {
  const auto order = mirtolan_test::brute_order(x, n, d);
  const std::vector<double> want = mirtolan_test::lpo_per_observation(
      order, n, p, [&](int i, const std::vector<int>& tr) { return loss(y, i, tr, k); });
  const Result got = run(x, y, n, d, k, p);
  ASSERT_EQ(got.status, MIRTOLAN_OK) << mirtolan_last_error();
  const std::string at =
      "n=" + std::to_string(n) + " k=" + std::to_string(k) + " p=" + std::to_string(p);
  for (int i = 0; i < n; ++i) {
    worst.see(got.errors[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)],
              at + " i=" + std::to_string(i));
  }
  worst.see(got.risk, mirtolan_test::mean(want), at + " risk");
  double sum = 0.0;
  for (double e : got.errors) sum = e + sum;
  EXPECT_EQ(got.risk, (1.0 / n) * sum) << at;
}

// ---------------------------------------------------------------------------------------------
// Brute force over every (k, p) with k + p <= n on random tie-free data.

struct GridRow {
  const char* name;
  int n, d;
  unsigned seed;
  bool one_class;  // every label 0 (classifier) / every response equal (regression)
  bool duplicate;  // observation n-1 repeats observation 0 with the same label and response
};

void PrintTo(const GridRow& g, std::ostream* os) { *os << g.name; }

class BruteForce : public ::testing::TestWithParam<GridRow> {
 protected:
  void SetUp() override {
    const GridRow& g = GetParam();
    mirtolan_test::Rng rng(g.seed);
    x = rng.doubles(static_cast<std::size_t>(g.n * g.d), -1.0, 1.0);
    labels = rng.labels(static_cast<std::size_t>(g.n));
    responses = rng.doubles(static_cast<std::size_t>(g.n), -3.0, 5.0);
    if (g.one_class) {
      for (double& v : labels) v = 1.0;
      for (double& v : responses) v = 2.5;
    }
    if (g.duplicate) {
      // Equidistant from every other observation, the two copies swap places between the tree
      // and the oracle; with equal labels and responses the swap changes no value.
      for (int c = 0; c < g.d; ++c)
        x[static_cast<std::size_t>((g.n - 1) * g.d + c)] = x[static_cast<std::size_t>(c)];
      labels.back() = labels.front();
      responses.back() = responses.front();
    }
  }
  std::vector<double> x, labels, responses;
};

TEST_P(BruteForce, ClassifierEveryKAndP) {
  const GridRow& g = GetParam();
  Worst worst{1e-15};
  for (int k = 1; k < g.n; ++k) {
    for (int p = 1; k + p <= g.n; ++p) {
      compare_with_oracle(x, labels, g.n, g.d, k, p, run_classifier, vote_loss, worst);
    }
  }
  std::cout << "largest relative difference vs brute force (classifier, " << g.name
            << "): " << worst.rel << "\n";
}

TEST_P(BruteForce, RegressionEveryKAndP) {
  const GridRow& g = GetParam();
  Worst worst{16 * std::numeric_limits<double>::epsilon() * largest_square(responses)};
  for (int k = 1; k < g.n; ++k) {
    for (int p = 1; k + p <= g.n; ++p) {
      if (g.one_class) {
        // Constant responses: every expected error is 0 up to the rounding of the closed form.
        const Result r = run_regression(x, responses, g.n, g.d, k, p);
        ASSERT_EQ(r.status, MIRTOLAN_OK);
        for (double e : r.errors) EXPECT_LE(std::fabs(e), 1e-13) << "k=" << k << " p=" << p;
        EXPECT_LE(std::fabs(r.risk), 1e-13);
        continue;
      }
      compare_with_oracle(x, responses, g.n, g.d, k, p, run_regression, squared_loss, worst);
    }
  }
  std::cout << "largest relative difference vs brute force (regression, " << g.name
            << "): " << worst.rel << "\n";
}

INSTANTIATE_TEST_SUITE_P(Grid, BruteForce,
                         ::testing::Values(GridRow{"N2", 2, 1, 3, false, false},
                                           GridRow{"N3", 3, 1, 5, false, false},
                                           GridRow{"N6D1", 6, 1, 17, false, false},
                                           GridRow{"N8D2", 8, 2, 23, false, false},
                                           GridRow{"N10D3", 10, 3, 29, false, false},
                                           GridRow{"N12D2", 12, 2, 31, false, false},
                                           GridRow{"N11D2Other", 11, 2, 37, false, false},
                                           GridRow{"SingleClassN9", 9, 2, 41, true, false},
                                           GridRow{"DuplicateN9", 9, 2, 43, false, true}),
                         [](const ::testing::TestParamInfo<GridRow>& info) {
                           return std::string(info.param.name);
                         });

// In a single class no vote can be wrong: every value is exactly 0.
TEST(Classifier, SingleClassGivesExactZeros) {
  mirtolan_test::Rng rng(5);
  const int n = 10;
  const std::vector<double> x = rng.doubles(n);
  for (double label : {0.0, 1.0}) {
    const std::vector<double> y(n, label);
    for (int k = 1; k < n; ++k) {
      for (int p = 1; k + p <= n; ++p) {
        const Result r = run_classifier(x, y, n, 1, k, p);
        ASSERT_EQ(r.status, MIRTOLAN_OK);
        for (double e : r.errors) ASSERT_EQ(e, 0.0) << "k=" << k << " p=" << p;
        ASSERT_EQ(r.risk, 0.0);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Hand-computed values of one observation (observation 0 at the origin of a line, its
// neighbours at increasing distances).

struct HandCase {
  const char* name;
  std::vector<double> x;
  std::vector<double> y;
  int k, p;
  double expected;  // errors[0]
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

class ClassifierByHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(ClassifierByHand, ObservationZero) {
  const HandCase& c = GetParam();
  const int n = static_cast<int>(c.x.size());
  const Result r = run_classifier(c.x, c.y, n, 1, c.k, c.p);
  ASSERT_EQ(r.status, MIRTOLAN_OK) << mirtolan_last_error();
  EXPECT_NEAR(r.errors[0], c.expected, 4e-16);
}

// On x = 0, 1, 2.1, 3.3, 4.6 observation 0's neighbours are 1, 2, 3, 4 in that order.
const std::vector<double> kLine = {0.0, 1.0, 2.1, 3.3, 4.6};

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifierByHand,
    ::testing::Values(
        // k = 1, p = 1: the leave-one-out error of the nearest-neighbour rule.
        HandCase{"OneNNRight", kLine, {0, 0, 1, 1, 0}, 1, 1, 0.0},
        HandCase{"OneNNWrong", kLine, {0, 1, 0, 0, 0}, 1, 1, 1.0},
        // k = 2, p = 1: both neighbours agree with y, split one each, both disagree.
        HandCase{"TwoNNBothRight", kLine, {1, 1, 1, 0, 0}, 2, 1, 0.0},
        HandCase{"TwoNNSplit", kLine, {1, 0, 1, 0, 0}, 2, 1, 0.5},
        HandCase{"TwoNNSplitOtherOrder", kLine, {0, 0, 1, 0, 0}, 2, 1, 0.5},
        HandCase{"TwoNNBothWrong", kLine, {0, 1, 1, 0, 0}, 2, 1, 1.0},
        // k = 3, p = 1, class 1 with neighbours 0, 1, 0: two of three voters wrong.
        HandCase{"ThreeNNTwoWrong", kLine, {1, 0, 1, 0, 1}, 3, 1, 1.0},
        // n = 4, k = 1, p = 2: the nearest neighbour is the training one with probability 2/3.
        HandCase{"FourPointsLeaveTwoOut", {0.0, 1.0, 2.1, 3.3}, {0, 0, 1, 1}, 1, 2, 1.0 / 3.0},
        // k = 2, p = 3 on labels 0 | 0, 0, 1, 1. Position 2 (prob 1/6): voters 0, 0, right.
        // Position 3 (prob 1/3): 1 and one of {0, 0}, always a tie: 1/2. Position 4 (prob 1/2):
        // 1 and one of {0, 0, 1}: a tie with prob 2/3, wrong with 1/3, so 2/3. Total 1/2.
        HandCase{"EvenKTieAndWrongMajority", kLine, {0, 0, 0, 1, 1}, 2, 3, 0.5}),
    [](const ::testing::TestParamInfo<HandCase>& info) { return std::string(info.param.name); });

// The conditional error at one position for even k: a tied vote counts one half, and the votes
// lost outright still count in full (labels 0 | 0, 0, 1, 1, position 4 of k = 2: c0 = c1 = 2).
TEST(ClassifierEvenK, TiedAndLostVotesAtOnePosition) {
  const std::vector<double> y = {0, 0, 0, 1, 1};
  mirtolan::make_points pts(kLine.data(), y.data(), 5, 1);
  std::vector<double> out(5);
  mirtolan::kNN_non_pondere est(pts.points, 5, 1, 2, 3, out.data());
  double err = -1.0;
  est._k_paire(0, 4, 2, 2, err);
  EXPECT_NEAR(err, 2.0 / 3.0, 2e-16);
  est._k_paire(0, 3, 2, 1, err);  // voter 3 (class 1) and one of {0, 0}: always a tie
  EXPECT_NEAR(err, 0.5, 2e-16);
  est._k_paire(0, 2, 2, 0, err);
  EXPECT_EQ(err, 0.0);
}

// For p = 1 every voter is fixed, a tie is c0 = c1 and the half-counted tie changes nothing:
// each value is exactly the leave-one-out vote error 0, 1/2 or 1.
TEST(ClassifierEvenK, LeaveOneOutValuesAreExact) {
  mirtolan_test::Rng rng(19);
  const int n = 12;
  const std::vector<double> x = rng.doubles(n);
  const std::vector<double> y = rng.labels(n);
  const auto order = mirtolan_test::brute_order(x, n, 1);
  for (int k = 1; k < n; ++k) {
    const Result r = run_classifier(x, y, n, 1, k, 1);
    ASSERT_EQ(r.status, MIRTOLAN_OK);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(r.errors[static_cast<std::size_t>(i)],
                vote_loss(y, i, order[static_cast<std::size_t>(i)], k))
          << "k=" << k << " i=" << i;
    }
  }
}

class RegressionByHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(RegressionByHand, ObservationZero) {
  const HandCase& c = GetParam();
  const int n = static_cast<int>(c.x.size());
  const Result r = run_regression(c.x, c.y, n, 1, c.k, c.p);
  ASSERT_EQ(r.status, MIRTOLAN_OK) << mirtolan_last_error();
  EXPECT_NEAR(r.errors[0], c.expected, 1e-14);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegressionByHand,
    ::testing::Values(
        // p = 1: the squared error of the mean of the k nearest responses.
        HandCase{"LeaveOneOutK2", kLine, {1, 2, 6, 0, 0}, 2, 1, 9.0},
        // k = 1, p = 2, n = 5: rank 1 with prob 3/4, rank 2 with prob 1/4.
        HandCase{"OneNNLeaveTwoOut", kLine, {1, 3, -1, 0, 0}, 1, 2, 0.75 * 4 + 0.25 * 4},
        // k = 2, p = 2, n = 4: the test mate is rank 1, 2 or 3 with prob 1/3 each, leaving the
        // voter pairs {2,3}, {1,3}, {1,2} with means 6, 5, 3.
        HandCase{"TwoNNLeaveTwoOut",
                 {0.0, 1.0, 2.1, 3.3},
                 {0, 2, 4, 8},
                 2,
                 2,
                 (36.0 + 25.0 + 9.0) / 3.0},
        // n = 2: the other observation is the prediction.
        HandCase{"TwoObservations", {0.0, 1.0}, {1.5, -0.5}, 1, 1, 4.0},
        // A duplicate of observation 0 at distance 0 is its nearest neighbour.
        HandCase{"DuplicateAtDistanceZero", {0.0, 0.0, 2.1, 3.3}, {1, 4, 0, 0}, 1, 1, 9.0}),
    [](const ::testing::TestParamInfo<HandCase>& info) { return std::string(info.param.name); });

TEST(Classifier, DuplicateAtDistanceZeroVotes) {
  // Observation 0 and its copy 1 carry different labels: each is the other's nearest neighbour.
  const std::vector<double> x = {0.0, 0.0, 2.1, 3.3};
  const Result r = run_classifier(x, {1, 0, 0, 0}, 4, 1, 1, 1);
  ASSERT_EQ(r.status, MIRTOLAN_OK);
  EXPECT_EQ(r.errors[0], 1.0);
  EXPECT_EQ(r.errors[1], 1.0);
  EXPECT_EQ(r.risk, 0.5);
}

// ---------------------------------------------------------------------------------------------
// Through the shared library as a host sees it: legacy and checked twins, guards, inputs.

using LegacyFn = void (*)(double*, double*, int*, int*, int*, int*, double*, double*);
using CheckedFn = int (*)(const double*, const double*, int, int, int, int, double*, double*);

class Exports : public ::testing::Test {
 protected:
  mirtolan_test::SharedLibrary lib;
  int status() { return lib.symbol<int (*)()>("mirtolan_last_status")(); }
  std::string message() { return lib.symbol<const char* (*)()>("mirtolan_last_error")(); }
};

TEST_F(Exports, LegacyAgreesWithCheckedAndWritesOnlyItsOutputs) {
  mirtolan_test::Rng rng(13);
  const int n = 30, d = 2;
  std::vector<double> x = rng.doubles(n * d);
  const std::vector<double> labels = rng.labels(n), responses = rng.doubles(n, -2.0, 2.0);
  for (const char* name : {"knn_NP_binaire", "knn_NP_regression"}) {
    std::vector<double> y = std::string(name) == "knn_NP_binaire" ? labels : responses;
    const std::vector<double> x0 = x, y0 = y;
    auto legacy = lib.symbol<LegacyFn>(name);
    auto checked = lib.symbol<CheckedFn>((std::string("mirtolan_") + name).c_str());
    const double guard = -4321.25;
    std::vector<double> out(n + 2, guard), out2(n);
    double risk[3] = {guard, 0.0, guard};
    int nn = n, dd = d, kk = 4, pp = 6;
    legacy(x.data(), y.data(), &nn, &dd, &kk, &pp, &risk[1], out.data() + 1);
    ASSERT_EQ(status(), MIRTOLAN_OK) << message();
    EXPECT_EQ(out.front(), guard);
    EXPECT_EQ(out.back(), guard);
    EXPECT_EQ(risk[0], guard);
    EXPECT_EQ(risk[2], guard);
    EXPECT_EQ(std::memcmp(x.data(), x0.data(), x.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(y.data(), y0.data(), y.size() * sizeof(double)), 0);
    EXPECT_TRUE(nn == n && dd == d && kk == 4 && pp == 6);
    double risk2 = 0.0;
    ASSERT_EQ(checked(x.data(), y.data(), n, d, 4, 6, &risk2, out2.data()), MIRTOLAN_OK);
    EXPECT_TRUE(mirtolan_test::same_bits(risk[1], risk2)) << name;
    EXPECT_EQ(std::memcmp(out.data() + 1, out2.data(), n * sizeof(double)), 0) << name;
  }
}

// The limits only leave-p-out has, for both exports: status 1, a message naming the export and
// the limit, errors_out untouched and NaN in *risk_out. The generic rejections (null pointers, n,
// d, k = 0, p = 0, coordinates, labels, responses, n * d) are rows of tests/adversarial_test.cpp,
// for both forms of every export.
struct BadCall {
  const char* name;
  int n, k, p;
  const char* expected;
};

void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

class Rejects : public Exports, public ::testing::WithParamInterface<BadCall> {};

const std::vector<double> kX4 = {0.0, 1.0, 2.1, 3.3};
const std::vector<double> kY4 = {0, 1, 1, 0};

TEST_P(Rejects, WritesNothingButNaNAndSaysWhy) {
  const BadCall& c = GetParam();
  for (const char* fn : {"knn_NP_binaire", "knn_NP_regression"}) {
    SCOPED_TRACE(fn);
    auto checked = lib.symbol<CheckedFn>((std::string("mirtolan_") + fn).c_str());
    std::vector<double> errors(32, -7.0);
    double risk = -8.0;
    const int st = checked(kX4.data(), kY4.data(), c.n, 1, c.k, c.p, &risk, errors.data());
    EXPECT_EQ(st, MIRTOLAN_INVALID_ARGUMENT);
    EXPECT_EQ(status(), MIRTOLAN_INVALID_ARGUMENT);
    const std::string msg = message();
    EXPECT_EQ(msg.rfind(std::string(fn) + ": ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
    for (double v : errors) ASSERT_EQ(v, -7.0);
    EXPECT_TRUE(std::isnan(risk));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rejects,
    ::testing::Values(BadCall{"KPlusPAboveN", 4, 2, 3, "k + p - 1 = 4 exceeds n - 1 = 3"},
                      // Passes the n * d test; the neighbour lists would not fit. Rejected before
                      // x is read.
                      BadCall{"NeighbourListsTooLarge", 2000000000, 1000000000, 1000000000,
                              "n * (k + p - 1)"}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

// The legacy form reports its twin's rejection through the same channel.
TEST_F(Exports, LegacyRejectsThroughTheSameChannel) {
  for (const char* fn : {"knn_NP_binaire", "knn_NP_regression"}) {
    auto legacy = lib.symbol<LegacyFn>(fn);
    std::vector<double> x = kX4, y = kY4, errors(4, -7.0);
    double risk = -8.0;
    int n = 4, d = 1, k = 3, p = 2;
    legacy(x.data(), y.data(), &n, &d, &k, &p, &risk, errors.data());
    EXPECT_EQ(status(), MIRTOLAN_INVALID_ARGUMENT);
    EXPECT_EQ(message(), std::string(fn) + ": k + p - 1 = 4 exceeds n - 1 = 3");
    EXPECT_TRUE(std::isnan(risk));
    for (double v : errors) EXPECT_EQ(v, -7.0);
  }
}

}  // namespace
