// The six empirical-risk exports against a direct resubstitution computation written here
// (brute-force neighbours on tie-free data), the identities between the unweighted, unit-matrix
// and power-0 forms, hand-built tie and weight cases, the power's range, and the legacy pointer
// exports as a host opens them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "frame/points.h"
#include "mirtolan.h"
#include "neighbours/distance.h"
#include "support/literal_tree.h"
#include "support/testing.h"

namespace {

using mirtolan_test::relative_difference;
using mirtolan_test::Rng;
using mirtolan_test::same_bits;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Export {
  NPBinaire,
  PondereBinaire,
  PuissanceBinaire,
  NPRegression,
  PRegression,
  PuissanceRegression
};
const Export kAll[] = {Export::NPBinaire,    Export::PondereBinaire, Export::PuissanceBinaire,
                       Export::NPRegression, Export::PRegression,    Export::PuissanceRegression};

const char* name_of(Export e) {
  switch (e) {
    case Export::NPBinaire:
      return "knn_NP_binaire_emp";
    case Export::PondereBinaire:
      return "knn_Pondere_binaire_emp";
    case Export::PuissanceBinaire:
      return "knn_Puissance_binaire_emp";
    case Export::NPRegression:
      return "knn_NP_regression_emp";
    case Export::PRegression:
      return "knn_P_regression_emp";
    case Export::PuissanceRegression:
      return "knn_Puissance_regression_emp";
  }
  return "";
}
bool classifies(Export e) {
  return e == Export::NPBinaire || e == Export::PondereBinaire || e == Export::PuissanceBinaire;
}
bool takes_w(Export e) { return e == Export::PondereBinaire || e == Export::PRegression; }
bool takes_power(Export e) {
  return e == Export::PuissanceBinaire || e == Export::PuissanceRegression;
}

// One call's arguments; y is used as labels by the classifiers and as responses by regression.
struct Call {
  std::vector<double> x, y, w;
  int n = 0, d = 0, k = 0;
  double power = 0.0;
};

int invoke(Export e, const Call& c, double* r, double* out) {
  const double* x = c.x.data();
  const double* y = c.y.data();
  const double* w = c.w.data();
  switch (e) {
    case Export::NPBinaire:
      return mirtolan_knn_NP_binaire_emp(x, y, c.n, c.d, c.k, r, out);
    case Export::PondereBinaire:
      return mirtolan_knn_Pondere_binaire_emp(x, y, w, c.n, c.d, c.k, r, out);
    case Export::PuissanceBinaire:
      return mirtolan_knn_Puissance_binaire_emp(x, y, c.power, c.n, c.d, c.k, r, out);
    case Export::NPRegression:
      return mirtolan_knn_NP_regression_emp(x, y, c.n, c.d, c.k, r, out);
    case Export::PRegression:
      return mirtolan_knn_P_regression_emp(x, y, w, c.n, c.d, c.k, r, out);
    case Export::PuissanceRegression:
      return mirtolan_knn_Puissance_regression_emp(x, y, c.power, c.n, c.d, c.k, r, out);
  }
  return -1;
}

struct Result {
  std::vector<double> errors;
  double risk = kNaN;
};

Result run_ok(Export e, const Call& c) {
  Result r;
  r.errors.assign(static_cast<std::size_t>(c.n), -99.0);
  const int st = invoke(e, c, &r.risk, r.errors.data());
  EXPECT_EQ(st, MIRTOLAN_OK) << name_of(e) << ": " << mirtolan_last_error();
  return r;
}

double euclid(const std::vector<double>& x, int d, int a, int b) {
  double s = 0.0;
  for (int c = 0; c < d; ++c) {
    const double t =
        x[static_cast<std::size_t>(a * d + c)] - x[static_cast<std::size_t>(b * d + c)];
    s += t * t;
  }
  return std::sqrt(s);
}

// The direct computation: every observation votes with itself and its k - 1 nearest others
// (found by sorting all distances; the data must be tie-free), with the weights read from w,
// computed from the distance with the library's one integer power (tested on its own), or all 1.
// Sums run in voter order, nearest first, as the estimator's do. With `lists`, i's voters after
// itself are lists[i][0 .. k - 2] instead (for data with ties).
Result direct(Export e, const Call& c, const std::vector<std::vector<int>>* lists = nullptr) {
  const int n = c.n, k = c.k;
  const int m = static_cast<int>(std::trunc(c.power));
  Result r;
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    std::vector<int> order;
    for (int j = 0; j < n; ++j) {
      if (j != i) order.push_back(j);
    }
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return euclid(c.x, c.d, i, a) < euclid(c.x, c.d, i, b); });
    const std::vector<int>& nearest =
        lists != nullptr ? (*lists)[static_cast<std::size_t>(i)] : order;
    std::vector<int> voters{i};
    voters.insert(voters.end(), nearest.begin(), nearest.begin() + (k - 1));
    double weight_sum = 0.0, class_one = 0.0, weighted = 0.0;
    for (int v : voters) {
      double w = 1.0;
      if (takes_w(e)) w = c.w[static_cast<std::size_t>(i * n + v)];
      if (takes_power(e)) w = mirtolan::Puissance(euclid(c.x, c.d, i, v) + 0.01, -m);
      weight_sum += w;
      if (c.y[static_cast<std::size_t>(v)] == 1.0) class_one += w;
      weighted += w * c.y[static_cast<std::size_t>(v)];
    }
    const double yi = c.y[static_cast<std::size_t>(i)];
    if (classifies(e)) {
      const double s = class_one / weight_sum;
      const double against = yi == 1.0 ? 1.0 - s : s;
      r.errors.push_back(against);
      total += against > 0.5 ? 1.0 : (against == 0.5 ? 0.5 : 0.0);
    } else {
      const double residual = yi - weighted / weight_sum;
      r.errors.push_back(residual * residual);
      total += residual * residual;
    }
  }
  r.risk = total / n;
  return r;
}

Call random_call(Export e, int n, int d, int k, double power, std::uint64_t seed) {
  Rng rng(seed);
  Call c;
  c.n = n;
  c.d = d;
  c.k = k;
  c.power = power;
  c.x = rng.doubles(static_cast<std::size_t>(n * d));
  c.y = classifies(e) ? rng.labels(static_cast<std::size_t>(n))
                      : rng.doubles(static_cast<std::size_t>(n), -5.0, 5.0);
  c.w = rng.doubles(static_cast<std::size_t>(n * n), 0.1, 2.0);
  return c;
}

// ---- against the direct computation ---------------------------------------------------------

struct OracleCase {
  const char* name;
  int n, d, k;
  double power;
  std::uint64_t seed;
};

class EmpiricalOracle : public ::testing::TestWithParam<OracleCase> {};

// Same sums in the same order: every value must agree bit for bit.
TEST_P(EmpiricalOracle, EveryExportMatchesDirectResubstitution) {
  const OracleCase& oc = GetParam();
  for (Export e : kAll) {
    SCOPED_TRACE(name_of(e));
    const Call c = random_call(e, oc.n, oc.d, oc.k, oc.power, oc.seed);
    const Result got = run_ok(e, c);
    const Result want = direct(e, c);
    for (int i = 0; i < c.n; ++i) {
      const double x = got.errors[static_cast<std::size_t>(i)];
      const double y = want.errors[static_cast<std::size_t>(i)];
      EXPECT_TRUE(same_bits(x, y)) << "i = " << i << ": " << x << " vs " << y;
    }
    EXPECT_TRUE(same_bits(got.risk, want.risk)) << got.risk << " vs " << want.risk;
  }
}

INSTANTIATE_TEST_SUITE_P(Grid, EmpiricalOracle,
                         ::testing::Values(OracleCase{"N2K1", 2, 1, 1, 1.0, 1},
                                           OracleCase{"K1", 15, 2, 1, 2.0, 2},
                                           OracleCase{"K2Power1", 15, 2, 2, 1.0, 3},
                                           OracleCase{"K3Power2Point9", 20, 3, 3, 2.9, 4},
                                           OracleCase{"K4PowerMinusHalf", 30, 2, 4, -0.5, 5},
                                           OracleCase{"K7Power3", 40, 5, 7, 3.0, 6},
                                           OracleCase{"KnMinus1NegativePower", 12, 1, 11, -1.0, 7},
                                           OracleCase{"K6PowerMinus2", 25, 3, 6, -2.0, 8},
                                           OracleCase{"N300K9Power2", 300, 2, 9, 2.0, 9}),
                         [](const ::testing::TestParamInfo<OracleCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- against the literal lists on tie-heavy data -----------------------------------------------

// Integer grids and repeated points: every list ties, and which equidistant observations vote is
// the literal k-d tree search's choice for lists of k entries (the k-th never read). The direct
// computation over those lists must agree bit for bit, on both sides of the search's first 256
// observations.
TEST(EmpiricalTies, EveryExportMatchesTheLiteralListsOfLengthK) {
  const struct {
    int n, d, k, sites;  // sites > 0: coordinates 0 .. sites - 1; 0: 6 distinct points repeated
  } shapes[] = {{60, 2, 3, 3}, {500, 2, 5, 4}, {400, 3, 4, 0}, {700, 1, 8, 0}};
  std::uint64_t seed = 31;
  for (const auto& s : shapes) {
    for (Export e : kAll) {
      SCOPED_TRACE(std::string(name_of(e)) + " n = " + std::to_string(s.n));
      Call c = random_call(e, s.n, s.d, s.k, 1.0, ++seed);
      Rng rng(seed);
      const std::vector<double> base = rng.doubles(static_cast<std::size_t>(6 * s.d));
      for (int i = 0; i < s.n; ++i) {
        const int b = rng.below(6);
        for (int a = 0; a < s.d; ++a)
          c.x[static_cast<std::size_t>(i * s.d + a)] =
              s.sites > 0 ? rng.below(s.sites) : base[static_cast<std::size_t>(b * s.d + a)];
      }
      mirtolan::make_points pts(c.x.data(), c.y.data(), c.n, c.d);
      mirtolan::literal::KD_tree tree(c.d, c.n, 0, pts.points);
      tree.search_neighbors_KD(pts.points, c.k);
      std::vector<std::vector<int>> lists(static_cast<std::size_t>(c.n));
      for (int i = 0; i < c.n; ++i)
        for (int j = 0; j < c.k; ++j)
          lists[static_cast<std::size_t>(i)].push_back(
              static_cast<int>(tree.neighbor_lists[i].neighbors[j] - pts.points));
      const Result got = run_ok(e, c);
      const Result want = direct(e, c, &lists);
      for (int i = 0; i < c.n; ++i)
        ASSERT_TRUE(same_bits(got.errors[static_cast<std::size_t>(i)],
                              want.errors[static_cast<std::size_t>(i)]))
            << "i = " << i;
      EXPECT_TRUE(same_bits(got.risk, want.risk)) << got.risk << " vs " << want.risk;
    }
  }
}

// ---- identities: unweighted, unit matrix and power 0 give every vote weight 1 ----------------

struct IdentityCase {
  const char* name;
  int n, d, k;
  int grid;  // > 0: coordinates drawn from 0 .. grid - 1, so duplicates and ties abound
  std::uint64_t seed;
};

class EmpiricalIdentity : public ::testing::TestWithParam<IdentityCase> {};

void expect_same(const Result& a, const Result& b, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(a.errors.size(), b.errors.size());
  EXPECT_EQ(std::memcmp(a.errors.data(), b.errors.data(), a.errors.size() * sizeof(double)), 0);
  EXPECT_TRUE(same_bits(a.risk, b.risk)) << a.risk << " vs " << b.risk;
}

TEST_P(EmpiricalIdentity, UnitWeightsMatchTheUnweightedRuleBitForBit) {
  const IdentityCase& ic = GetParam();
  Rng rng(ic.seed);
  Call c;
  c.n = ic.n;
  c.d = ic.d;
  c.k = ic.k;
  c.x.resize(static_cast<std::size_t>(c.n * c.d));
  for (double& v : c.x) v = ic.grid > 0 ? rng.below(ic.grid) : rng.uniform();
  c.w.assign(static_cast<std::size_t>(c.n * c.n), 1.0);
  const std::vector<double> labels = rng.labels(static_cast<std::size_t>(c.n));
  const std::vector<double> responses = rng.doubles(static_cast<std::size_t>(c.n), -3.0, 3.0);

  c.y = labels;
  const Result np = run_ok(Export::NPBinaire, c);
  expect_same(np, run_ok(Export::PondereBinaire, c), "Pondere, unit matrix");
  for (double power : {0.0, -0.5, 0.9, -0.999}) {
    c.power = power;
    expect_same(np, run_ok(Export::PuissanceBinaire, c), "Puissance binaire, m = 0");
  }
  c.y = responses;
  c.power = 0.0;
  const Result npr = run_ok(Export::NPRegression, c);
  expect_same(npr, run_ok(Export::PRegression, c), "P regression, unit matrix");
  for (double power : {0.0, -0.5, 0.9}) {
    c.power = power;
    expect_same(npr, run_ok(Export::PuissanceRegression, c), "Puissance regression, m = 0");
  }
}

INSTANTIATE_TEST_SUITE_P(Data, EmpiricalIdentity,
                         ::testing::Values(IdentityCase{"K1", 10, 2, 1, 0, 11},
                                           IdentityCase{"K2", 17, 2, 2, 0, 12},
                                           IdentityCase{"K5", 33, 3, 5, 0, 13},
                                           IdentityCase{"K4GridDuplicates", 40, 2, 4, 3, 14},
                                           IdentityCase{"K9GridDuplicates", 30, 1, 9, 4, 15},
                                           IdentityCase{"KnMinus1", 9, 2, 8, 0, 16}),
                         [](const ::testing::TestParamInfo<IdentityCase>& info) {
                           return std::string(info.param.name);
                         });

// The exponent is the power truncated toward zero: 2.9 weighs like 2, -2.9 like -2.
TEST(EmpiricalPower, ExponentIsThePowerTruncatedTowardZero) {
  for (Export e : {Export::PuissanceBinaire, Export::PuissanceRegression}) {
    SCOPED_TRACE(name_of(e));
    Call c = random_call(e, 25, 2, 5, 2.9, 21);
    const Result a = run_ok(e, c);
    c.power = 2.0;
    expect_same(a, run_ok(e, c), "2.9 vs 2");
    c.power = -2.9;
    const Result b = run_ok(e, c);
    c.power = -2.0;
    expect_same(b, run_ok(e, c), "-2.9 vs -2");
  }
}

// ---- hand-built cases --------------------------------------------------------------------------

Call line(std::vector<double> x, std::vector<double> y, int k, double power = 0.0) {
  Call c;
  c.n = static_cast<int>(x.size());
  c.d = 1;
  c.k = k;
  c.power = power;
  c.x = std::move(x);
  c.y = std::move(y);
  c.w.assign(static_cast<std::size_t>(c.n * c.n), 1.0);
  return c;
}

// k = 1: every observation votes alone for itself. Weighted regression predicts
// (w * y) / w, which need not round back to y: its residual is at most a rounding of y.
TEST(EmpiricalEdge, KOneGivesZeroErrorsAndZeroRisk) {
  for (Export e : kAll) {
    SCOPED_TRACE(name_of(e));
    const Call c = random_call(e, 12, 2, 1, 2.0, 31);
    const Result r = run_ok(e, c);
    const bool weighted_regression = e == Export::PRegression || e == Export::PuissanceRegression;
    for (std::size_t i = 0; i < r.errors.size(); ++i) {
      if (weighted_regression) {
        const double ulp = std::ldexp(std::fabs(c.y[i]), -52);
        EXPECT_LE(r.errors[i], ulp * ulp);
      } else {
        EXPECT_EQ(r.errors[i], 0.0);
      }
    }
    if (weighted_regression) {
      EXPECT_LT(r.risk, 1e-30);
    } else {
      EXPECT_EQ(r.risk, 0.0);
    }
  }
}

// k = 2 with the nearest other observation always of the other class: share 1/2, half an error.
TEST(EmpiricalEdge, KTwoTieCountsOneHalf) {
  const Call c = line({0, 1, 10, 11}, {0, 1, 0, 1}, 2);
  for (Export e : {Export::NPBinaire, Export::PondereBinaire, Export::PuissanceBinaire}) {
    SCOPED_TRACE(name_of(e));
    const Result r = run_ok(e, c);
    EXPECT_EQ(r.errors, (std::vector<double>{0.5, 0.5, 0.5, 0.5}));
    EXPECT_EQ(r.risk, 0.5);
  }
}

// power = 1: the own weight is 1 / 0.01 = 100 and a neighbour at distance 0.99 weighs 1, so the
// own class wins a two-voter vote.
TEST(EmpiricalEdge, PowerOneOwnWeightIsOneHundred) {
  const Call c = line({0, 0.99, 50}, {0, 1, 0}, 2, 1.0);
  const Result r = run_ok(Export::PuissanceBinaire, c);
  EXPECT_EQ(r.errors[0], 1.0 / 101.0);
  // 1 - 100/101 carries the rounding of 100/101, about 50 ulps of the result.
  EXPECT_NEAR(r.errors[1], 1.0 / 101.0, 1e-15);
  EXPECT_DOUBLE_EQ(r.errors[2], (1.0 / 49.02) / (100.0 + 1.0 / 49.02));
  EXPECT_EQ(r.risk, 0.0);
  const Result reg = run_ok(Export::PuissanceRegression, c);
  EXPECT_EQ(reg.errors[0], (1.0 / 101.0) * (1.0 / 101.0));
  EXPECT_NEAR(reg.errors[1], (1.0 / 101.0) * (1.0 / 101.0), 1e-18);
}

// A duplicate of the other class weighs as much as the observation itself: a tie, whatever the
// power; the far pair votes for its own class.
TEST(EmpiricalEdge, DuplicateOfTheOtherClassTiesAtAnyPower) {
  Call c = line({0, 0, 50, 51}, {0, 1, 0, 0}, 2);
  for (double power : {0.0, 1.0, 3.0, -2.0}) {
    c.power = power;
    for (Export e : {Export::NPBinaire, Export::PuissanceBinaire}) {
      SCOPED_TRACE(std::string(name_of(e)) + " power " + std::to_string(power));
      const Result r = run_ok(e, c);
      EXPECT_EQ(r.errors[0], 0.5);
      EXPECT_EQ(r.errors[1], 0.5);
      EXPECT_EQ(r.errors[2], 0.0);
      EXPECT_EQ(r.errors[3], 0.0);
      EXPECT_EQ(r.risk, 0.25);
    }
  }
}

TEST(EmpiricalEdge, SingleClassIsNeverMisclassified) {
  for (double label : {0.0, 1.0}) {
    for (int k = 1; k <= 6; ++k) {
      Call c = random_call(Export::NPBinaire, 7, 2, k, 2.0, 41);
      c.y.assign(7, label);
      for (Export e : {Export::NPBinaire, Export::PondereBinaire, Export::PuissanceBinaire}) {
        SCOPED_TRACE(std::string(name_of(e)) + " k " + std::to_string(k));
        const Result r = run_ok(e, c);
        for (double v : r.errors) EXPECT_EQ(v, 0.0);
        EXPECT_EQ(r.risk, 0.0);
      }
    }
  }
}

// A zero total vote weight gives a NaN share: it is kept as the observation's error, adds nothing
// to the classification risk, and makes the regression risk NaN.
TEST(EmpiricalEdge, ZeroTotalWeightGivesNaNShare) {
  Call c = random_call(Export::PondereBinaire, 6, 2, 3, 0.0, 51);
  c.w.assign(36, 0.0);
  const Result cls = run_ok(Export::PondereBinaire, c);
  for (double v : cls.errors) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(cls.risk, 0.0);
  c.y = {0.5, -1.0, 2.0, 3.0, 0.0, 1.5};
  const Result reg = run_ok(Export::PRegression, c);
  for (double v : reg.errors) EXPECT_TRUE(std::isnan(v));
  EXPECT_TRUE(std::isnan(reg.risk));
}

// The caller's matrix is read as row = observation predicted, column = voter's position.
TEST(EmpiricalEdge, MatrixRowIsThePredictedObservation) {
  // 0 and 1 are each other's nearest; row 0 gives voter 1 weight 3, row 1 gives voter 0 weight 0.
  Call c = line({0, 1, 10}, {0, 1, 1}, 2);
  c.w = {1, 3, 0,  //
         0, 1, 0,  //
         0, 1, 1};
  const Result r = run_ok(Export::PondereBinaire, c);
  EXPECT_EQ(r.errors, (std::vector<double>{0.75, 0.0, 0.0}));
  EXPECT_EQ(r.risk, 1.0 / 3.0);
}

// The extreme exponents accepted are computed without overflow of the exponent itself.
TEST(EmpiricalEdge, ExtremeAcceptedPowersRun) {
  for (double power : {2147483647.9, -2147483647.9}) {
    for (Export e : {Export::PuissanceBinaire, Export::PuissanceRegression}) {
      const Call c = random_call(e, 8, 2, 3, power, 61);
      double risk = 0.0;
      std::vector<double> errors(8);
      EXPECT_EQ(invoke(e, c, &risk, errors.data()), MIRTOLAN_OK) << mirtolan_last_error();
    }
  }
}

// ---- rejections -------------------------------------------------------------------------------

// The power's range, which differs from the leave-p-out power exports' (there -2147483648 is
// accepted): the truncation toward zero must lie in [-2147483647, 2147483647]. The generic
// rejections (null pointers, n, d, k against n - 1, n * n, coordinates, labels, responses, NaN
// weights, NaN and infinite powers, the legacy null power) are rows of
// tests/adversarial_test.cpp, for both forms of every export.
struct Reject {
  const char* name;
  Export e;
  double power;
  const char* expected;
};

class EmpiricalRejects : public ::testing::TestWithParam<Reject> {};

TEST_P(EmpiricalRejects, WritesOnlyNaNRiskAndSaysWhy) {
  const Reject& rc = GetParam();
  Call c = random_call(rc.e, 6, 2, 2, rc.power, 71);
  std::vector<double> errors(8, -3.25);
  double risk = 7.0;
  EXPECT_EQ(invoke(rc.e, c, &risk, errors.data()), MIRTOLAN_INVALID_ARGUMENT);
  EXPECT_EQ(mirtolan_last_status(), MIRTOLAN_INVALID_ARGUMENT);
  const std::string msg = mirtolan_last_error();
  EXPECT_EQ(msg.rfind(std::string(name_of(rc.e)) + ": ", 0), 0u) << msg;
  EXPECT_NE(msg.find(rc.expected), std::string::npos) << msg;
  for (double v : errors) EXPECT_EQ(v, -3.25);
  EXPECT_TRUE(std::isnan(risk));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmpiricalRejects,
    ::testing::Values(
        Reject{"PowerBeyondInt", Export::PuissanceBinaire, 3e9,
               "power = 3e+09: its truncation toward zero must lie between -2147483647 and "
               "2147483647"},
        Reject{"PowerIntMin", Export::PuissanceRegression, -2147483648.0,
               "between -2147483647 and 2147483647"}),
    [](const ::testing::TestParamInfo<Reject>& info) { return std::string(info.param.name); });

// ---- the legacy pointer exports, as a host opens them -------------------------------------------

using PlainFn = void (*)(double*, double*, int*, int*, int*, double*, double*);
using MatrixFn = void (*)(double*, double*, double*, int*, int*, int*, double*, double*);
using PowerFn = void (*)(double*, double*, double*, int*, int*, int*, double*, double*);

class EmpiricalLegacy : public ::testing::Test {
 protected:
  mirtolan_test::SharedLibrary lib;
  int (*status)() = lib.symbol<int (*)()>("mirtolan_last_status");
  const char* (*message)() = lib.symbol<const char* (*)()>("mirtolan_last_error");
};

TEST_F(EmpiricalLegacy, EachExportWritesItsOutputsOnlyAndAgreesWithItsTwin) {
  const double guard = -12345.5;
  for (Export e : kAll) {
    SCOPED_TRACE(name_of(e));
    Call c = random_call(e, 9, 2, 3, 2.0, 81);
    const Call before = c;
    std::vector<double> out(static_cast<std::size_t>(c.n) + 2, guard);
    std::vector<double> risk(3, guard);
    int n = c.n, d = c.d, k = c.k;
    double power = c.power;
    if (takes_w(e)) {
      lib.symbol<MatrixFn>(name_of(e))(c.x.data(), c.y.data(), c.w.data(), &n, &d, &k,
                                       risk.data() + 1, out.data() + 1);
    } else if (takes_power(e)) {
      lib.symbol<PowerFn>(name_of(e))(c.x.data(), c.y.data(), &power, &n, &d, &k, risk.data() + 1,
                                      out.data() + 1);
    } else {
      lib.symbol<PlainFn>(name_of(e))(c.x.data(), c.y.data(), &n, &d, &k, risk.data() + 1,
                                      out.data() + 1);
    }
    ASSERT_EQ(status(), MIRTOLAN_OK) << message();
    EXPECT_EQ(out.front(), guard);
    EXPECT_EQ(out.back(), guard);
    EXPECT_EQ(risk.front(), guard);
    EXPECT_EQ(risk.back(), guard);
    EXPECT_EQ(c.x, before.x);
    EXPECT_EQ(c.y, before.y);
    EXPECT_EQ(c.w, before.w);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(d, c.d);
    EXPECT_EQ(k, c.k);
    EXPECT_TRUE(same_bits(power, c.power));
    const Result twin = run_ok(e, c);
    EXPECT_EQ(std::memcmp(out.data() + 1, twin.errors.data(), twin.errors.size() * sizeof(double)),
              0);
    EXPECT_TRUE(same_bits(risk[1], twin.risk));
  }
}

}  // namespace
