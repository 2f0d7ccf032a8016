// The weighted leave-p-out classifier (matrix and power weights) and weighted regression against
// brute-force enumeration of every test set, the infinite-weight and zero-distance rules, the
// legacy entry points through the shared library, and the limits only these exports have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "mirtolan.h"
#include "support/lpo_oracle.h"
#include "support/testing.h"

namespace {

using mirtolan_test::brute_order;
using mirtolan_test::lpo_per_observation;
using Order = std::vector<std::vector<int>>;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Result {
  double risk = 0.0;
  std::vector<double> errors;
};

// Largest difference from brute force seen by each family (absolute, relative above 1), reported
// at the end.
double g_max_classifier_diff = 0.0;
double g_max_regression_diff = 0.0;

// The library's own neighbour order (first m neighbours, 0-based): the oracle's ranking when the
// data hold distance ties, which have no secondary key in the library.
Order library_order(const std::vector<double>& x, int n, int d, int m) {
  std::vector<int> idx(static_cast<std::size_t>(n) * m);
  std::vector<double> dist(idx.size());
  EXPECT_EQ(mirtolan_knn_index(x.data(), n, d, m, idx.data(), dist.data()), MIRTOLAN_OK);
  Order order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j)
      order[static_cast<std::size_t>(i)].push_back(idx[static_cast<std::size_t>(i * m + j)] - 1);
  return order;
}

// Brute-force weighted vote. weight(i, j) is the raw weight of j's vote for i; class-0 voters
// vote against. Infinite weights outrank finite ones; their signed count decides when nonzero.
std::vector<double> oracle_classifier(const Order& order, const std::vector<double>& y, int n,
                                      int k, int p, const std::function<double(int, int)>& weight) {
  return lpo_per_observation(order, n, p, [&](int i, const std::vector<int>& training) {
    int infinite = 0;
    long double finite = 0.0L;
    for (int r = 0; r < k; ++r) {
      const int j = training[static_cast<std::size_t>(r)];
      const double w = (y[static_cast<std::size_t>(j)] == 0.0 ? -1.0 : 1.0) * weight(i, j);
      if (std::isinf(w))
        infinite += w > 0 ? 1 : -1;
      else
        finite += w;
    }
    const int vote = infinite != 0 ? infinite : (finite > 0 ? 1 : (finite < 0 ? -1 : 0));
    if (vote == 0) return 0.5;
    const double predicted = vote > 0 ? 1.0 : 0.0;
    return predicted == y[static_cast<std::size_t>(i)] ? 0.0 : 1.0;
  });
}

std::vector<double> oracle_regression(const Order& order, const std::vector<double>& y, int n,
                                      int k, int p, const std::vector<double>& w) {
  return lpo_per_observation(order, n, p, [&](int i, const std::vector<int>& training) {
    long double pred = 0.0L;
    for (int r = 0; r < k; ++r) {
      const int j = training[static_cast<std::size_t>(r)];
      pred += static_cast<long double>(w[static_cast<std::size_t>(i) * n + j]) *
              y[static_cast<std::size_t>(j)];
    }
    const long double e = y[static_cast<std::size_t>(i)] - pred;
    return static_cast<double>(e * e);
  });
}

Result pondere(const std::vector<double>& x, const std::vector<double>& y,
               const std::vector<double>& w, int n, int d, int k, int p) {
  Result r;
  r.errors.assign(static_cast<std::size_t>(n), -1.0);
  const int s = mirtolan_knn_Pondere_binaire(x.data(), y.data(), w.data(), n, d, k, p, &r.risk,
                                             r.errors.data());
  EXPECT_EQ(s, MIRTOLAN_OK) << mirtolan_last_error();
  return r;
}

Result puissance(const std::vector<double>& x, const std::vector<double>& y, double power, int n,
                 int d, int k, int p) {
  Result r;
  r.errors.assign(static_cast<std::size_t>(n), -1.0);
  const int s = mirtolan_knn_Puissance_binaire(x.data(), y.data(), power, n, d, k, p, &r.risk,
                                               r.errors.data());
  EXPECT_EQ(s, MIRTOLAN_OK) << mirtolan_last_error();
  return r;
}

Result regression(const std::vector<double>& x, const std::vector<double>& y,
                  const std::vector<double>& w, int n, int d, int k, int p) {
  Result r;
  r.errors.assign(static_cast<std::size_t>(n), -1.0);
  const int s =
      mirtolan_knn_P_regression(x.data(), y.data(), w.data(), n, d, k, p, &r.risk, r.errors.data());
  EXPECT_EQ(s, MIRTOLAN_OK) << mirtolan_last_error();
  return r;
}

// Per-observation values within tol of the oracle (absolute, relative for large values), and the
// risk the mean of the values written.
void expect_matches(const Result& got, const std::vector<double>& want, double tol,
                    double& max_diff) {
  ASSERT_EQ(got.errors.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const double diff = std::fabs(got.errors[i] - want[i]);
    max_diff = std::max(max_diff, diff / std::max(1.0, std::fabs(want[i])));
    EXPECT_LE(diff, tol * std::max(1.0, std::fabs(want[i]))) << "observation " << i;
  }
  const double risk_diff = std::fabs(got.risk - mirtolan_test::mean(want));
  max_diff = std::max(max_diff, risk_diff / std::max(1.0, std::fabs(got.risk)));
  EXPECT_LE(risk_diff, tol * std::max(1.0, std::fabs(got.risk)));
  EXPECT_LE(std::fabs(got.risk - mirtolan_test::mean(got.errors)), 1e-15 * std::max(1.0, got.risk));
}

// ---- classifier grid -------------------------------------------------------------------------

enum class Kind { kInteger, kSignedInteger, kReal, kZero, kUnit, kInfiniteEntries, kPower };

struct ClassifierCase {
  const char* name;
  Kind kind;
  double power;  // for kPower
};

void PrintTo(const ClassifierCase& c, std::ostream* os) { *os << c.name; }

class ClassifierGrid : public ::testing::TestWithParam<ClassifierCase> {};

// Every k = 1 .. 5, p = 1 .. 4 and two sizes up to n = 12, on tie-free random points.
TEST_P(ClassifierGrid, MatchesBruteForce) {
  const ClassifierCase c = GetParam();
  const int d = 2;
  for (int k = 1; k <= 5; ++k) {
    for (int p = 1; p <= 4; ++p) {
      for (int n : {k + p + 1, 12}) {
        SCOPED_TRACE("k " + std::to_string(k) + " p " + std::to_string(p) + " n " +
                     std::to_string(n));
        mirtolan_test::Rng rng(static_cast<std::uint64_t>(7919 * k + 104729 * p + n));
        const std::vector<double> x = rng.doubles(static_cast<std::size_t>(n) * d, -1.0, 1.0);
        const std::vector<double> y = rng.labels(static_cast<std::size_t>(n));
        std::vector<double> w(static_cast<std::size_t>(n) * n);
        for (double& v : w) {
          switch (c.kind) {
            case Kind::kInteger:
              v = rng.below(4);
              break;  // 0 .. 3: exact vote ties
            case Kind::kSignedInteger:
              v = rng.below(5) - 2;
              break;  // caller weights of any sign
            case Kind::kReal:
              v = rng.uniform(0.05, 1.0);
              break;
            case Kind::kZero:
              v = 0.0;
              break;
            case Kind::kUnit:
              v = 1.0;
              break;
            case Kind::kInfiniteEntries: {
              const int u = rng.below(10);
              v = u == 0 ? kInf : (u == 1 ? -kInf : rng.uniform(-1.0, 1.0));
              break;
            }
            case Kind::kPower:
              break;
          }
        }
        const Order order = brute_order(x, n, d);
        Result got;
        std::vector<double> want;
        if (c.kind == Kind::kPower) {
          const int e = static_cast<int>(c.power);
          got = puissance(x, y, c.power, n, d, k, p);
          want = oracle_classifier(order, y, n, k, p, [&](int i, int j) {
            double s = 0.0;
            for (int t = 0; t < d; ++t) {
              const double diff =
                  x[static_cast<std::size_t>(i * d + t)] - x[static_cast<std::size_t>(j * d + t)];
              s += diff * diff;
            }
            return 1.0 / std::pow(std::sqrt(s), e);
          });
        } else {
          got = pondere(x, y, w, n, d, k, p);
          want = oracle_classifier(order, y, n, k, p, [&](int i, int j) {
            return w[static_cast<std::size_t>(i) * n + j];
          });
        }
        expect_matches(got, want, 1e-12, g_max_classifier_diff);
        if (c.kind == Kind::kZero) {
          EXPECT_NEAR(got.risk, 0.5, 1e-15);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Weights, ClassifierGrid,
                         ::testing::Values(ClassifierCase{"IntegerTies", Kind::kInteger, 0},
                                           ClassifierCase{"SignedInteger", Kind::kSignedInteger, 0},
                                           ClassifierCase{"Real", Kind::kReal, 0},
                                           ClassifierCase{"AllZero", Kind::kZero, 0},
                                           ClassifierCase{"Unit", Kind::kUnit, 0},
                                           ClassifierCase{"InfiniteEntries", Kind::kInfiniteEntries,
                                                          0},
                                           ClassifierCase{"Power2point7", Kind::kPower, 2.7},
                                           ClassifierCase{"Power1", Kind::kPower, 1.0},
                                           ClassifierCase{"PowerMinus1point5", Kind::kPower, -1.5},
                                           ClassifierCase{"PowerZero", Kind::kPower, 0.4}),
                         [](const ::testing::TestParamInfo<ClassifierCase>& info) {
                           return std::string(info.param.name);
                         });

// Duplicate points of both classes: with a positive exponent each duplicate weighs +inf (class 1)
// or -inf (class 0), so votes mix opposite infinities. The oracle ranks by the library's own
// neighbour lists (distance ties have no secondary key) and applies the infinite-weight rule.
// Only one duplicate group mixes classes: for an observation elsewhere its members weigh +w and
// -w, and two such cancelling pairs in one vote would make a real-valued sum exactly 0, a tie
// that the floating-point counts need not see (like any exact tie of non-representable sums).
TEST(InfiniteWeights, DuplicatesOfBothClassesMatchBruteForce) {
  const int d = 2;
  mirtolan_test::Rng rng(4242);
  std::vector<double> base = rng.doubles(8 * d, -1.0, 1.0);
  std::vector<double> x = base;
  for (int src : {0, 0, 1, 1})
    x.insert(x.end(), base.begin() + src * d, base.begin() + src * d + d);
  const int n = static_cast<int>(x.size()) / d;  // 12
  //                     0  1  2  3  4  5  6  7 | copies of 0, 0, 1, 1
  std::vector<double> y = {0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1};
  for (int k = 1; k <= 5; ++k) {
    for (int p = 1; p <= 4; ++p) {
      SCOPED_TRACE("k " + std::to_string(k) + " p " + std::to_string(p));
      const Order order = library_order(x, n, d, k + p - 1);
      const Result got = puissance(x, y, 2.0, n, d, k, p);
      const std::vector<double> want = oracle_classifier(order, y, n, k, p, [&](int i, int j) {
        const double dist = std::hypot(
            x[static_cast<std::size_t>(i * d)] - x[static_cast<std::size_t>(j * d)],
            x[static_cast<std::size_t>(i * d + 1)] - x[static_cast<std::size_t>(j * d + 1)]);
        return dist == 0.0 ? kInf : 1.0 / (dist * dist);
      });
      expect_matches(got, want, 1e-12, g_max_classifier_diff);
    }
  }
}

// k = 3, p = 1: observation 0 has three exact duplicates, of classes 1, 0, 0 (+inf, -inf, -inf):
// the signed count -1 decides for class 0, which is right. A sum of the three infinities would be
// NaN and count as neither above nor equal to the threshold.
TEST(InfiniteWeights, SignedCountDecides) {
  const std::vector<double> x = {0, 0, 0, 0, 5, 6};
  const std::vector<double> y = {0, 1, 0, 0, 1, 1};
  const Result got = puissance(x, y, 1.0, 6, 1, 3, 1);
  EXPECT_EQ(got.errors[0], 0.0);
  // Observation 1 (class 1) sees +0 -inf -inf among its duplicates: class 0, an error.
  EXPECT_EQ(got.errors[1], 1.0);
}

// x = 0, 0, 1, 2, 3 and y = 0, 1, 0, 0, 0, k = 3, p = 2, power -1.5 (exponent -1: weights grow
// with distance). The class-1 duplicate of observation 0 is at distance 0 and weighs 0, so every
// vote for observation 0 goes to class 0. With exponent +1 it weighs +inf and wins whenever it is
// in the training set (probability 3/4).
TEST(PowerWeights, NegativeExponentAtDistanceZeroWeighsNothing) {
  const std::vector<double> x = {0, 0, 1, 2, 3};
  const std::vector<double> y = {0, 1, 0, 0, 0};
  const Result neg = puissance(x, y, -1.5, 5, 1, 3, 2);
  EXPECT_EQ(neg.errors[0], 0.0);
  const Result pos = puissance(x, y, 1.5, 5, 1, 3, 2);
  EXPECT_NEAR(pos.errors[0], 0.75, 1e-15);
  const Order order = library_order(x, 5, 1, 4);
  for (const auto& [res, sign] : {std::pair<const Result&, int>{neg, -1}, {pos, 1}}) {
    const int e = sign;  // a lambda may not capture a structured binding before C++20
    const std::vector<double> want = oracle_classifier(order, y, 5, 3, 2, [&](int i, int j) {
      const double dist =
          std::fabs(x[static_cast<std::size_t>(i)] - x[static_cast<std::size_t>(j)]);
      if (dist == 0.0) return e > 0 ? kInf : 0.0;
      return e > 0 ? 1.0 / dist : dist;
    });
    expect_matches(res, want, 1e-12, g_max_classifier_diff);
  }
}

// Leave-one-out with k = 1: the sign of the nearest neighbour's signed weight, 1/2 for weight 0.
TEST(Classifier, KOneLeaveOneOut) {
  const std::vector<double> x = {0, 1, 3, 6};
  const std::vector<double> y = {0, 1, 1, 0};
  std::vector<double> w(16, 1.0);
  w[0 * 4 + 1] = 0.0;   // observation 0's nearest (1) weighs 0: a tie
  w[2 * 4 + 1] = -2.0;  // observation 2's nearest (1, class 1) votes for class 0
  w[3 * 4 + 2] = -1.0;  // observation 3's nearest (2, class 1) votes for class 0
  const Result r = pondere(x, y, w, 4, 1, 1, 1);
  EXPECT_EQ(r.errors, (std::vector<double>{0.5, 1.0, 1.0, 0.0}));
  EXPECT_EQ(r.risk, 0.625);
}

// ---- regression -------------------------------------------------------------------------------

enum class RKind { kReal, kInverseK, kOnes, kOneColumn, kZeroRow };

struct RegressionCase {
  const char* name;
  RKind kind;
};

void PrintTo(const RegressionCase& c, std::ostream* os) { *os << c.name; }

class RegressionGrid : public ::testing::TestWithParam<RegressionCase> {};

TEST_P(RegressionGrid, MatchesBruteForce) {
  const RegressionCase c = GetParam();
  const int d = 3;
  for (int k = 1; k <= 5; ++k) {
    for (int p = 1; p <= 4; ++p) {
      for (int n : {k + p + 1, 12}) {
        SCOPED_TRACE("k " + std::to_string(k) + " p " + std::to_string(p) + " n " +
                     std::to_string(n));
        mirtolan_test::Rng rng(static_cast<std::uint64_t>(31337 * k + 7 * p + n));
        const std::vector<double> x = rng.doubles(static_cast<std::size_t>(n) * d, -1.0, 1.0);
        const std::vector<double> y = rng.doubles(static_cast<std::size_t>(n), -2.0, 3.0);
        std::vector<double> w(static_cast<std::size_t>(n) * n, 0.0);
        const int column = n / 2;
        for (int i = 0; i < n; ++i) {
          for (int j = 0; j < n; ++j) {
            double& v = w[static_cast<std::size_t>(i) * n + j];
            switch (c.kind) {
              case RKind::kReal:
                v = rng.uniform(-0.5, 1.0);
                break;
              case RKind::kInverseK:
                v = 1.0 / k;
                break;
              case RKind::kOnes:
                v = 1.0;
                break;
              case RKind::kOneColumn:
                v = j == column ? 0.5 + i : 0.0;
                break;
              case RKind::kZeroRow:
                v = i == 1 ? 0.0 : rng.uniform(0.0, 1.0);
                break;
            }
          }
        }
        const Result got = regression(x, y, w, n, d, k, p);
        const std::vector<double> want = oracle_regression(brute_order(x, n, d), y, n, k, p, w);
        expect_matches(got, want, 1e-12, g_max_regression_diff);
        if (c.kind == RKind::kZeroRow) {
          EXPECT_NEAR(got.errors[1], y[1] * y[1], 1e-14);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Weights, RegressionGrid,
                         ::testing::Values(RegressionCase{"Real", RKind::kReal},
                                           RegressionCase{"InverseK", RKind::kInverseK},
                                           RegressionCase{"Ones", RKind::kOnes},
                                           RegressionCase{"OneColumn", RKind::kOneColumn},
                                           RegressionCase{"ZeroRow", RKind::kZeroRow}),
                         [](const ::testing::TestParamInfo<RegressionCase>& info) {
                           return std::string(info.param.name);
                         });

// Weights 1 with k = 2, p = 1 and responses all c predict 2c: every value is c^2.
TEST(Regression, SumNotMean) {
  const std::vector<double> x = {0, 1, 3, 7, 12};
  const std::vector<double> y(5, 1.5);
  const std::vector<double> w(25, 1.0);
  const Result r = regression(x, y, w, 5, 1, 2, 1);
  for (double e : r.errors) EXPECT_NEAR(e, 2.25, 1e-15);
}

// ---- agreement with the unweighted estimators -------------------------------------------------

double g_max_unit_vs_unweighted = 0.0;
double g_max_ulps_regression = 0.0;

// Unit weights make the weighted vote the plain majority vote, an exactly split vote (even k)
// counting 1/2: the unweighted classifier's values for every k, even k included. Integer
// coordinates put distance ties into the lists, which both estimators read from the same search.
TEST(Unweighted, UnitWeightsReproduceTheUnweightedClassifier) {
  for (int k = 1; k <= 6; ++k) {
    for (int p = 1; p <= 5; ++p) {
      for (int n : {k + p + 1, 14}) {
        SCOPED_TRACE("k " + std::to_string(k) + " p " + std::to_string(p) + " n " +
                     std::to_string(n));
        mirtolan_test::Rng rng(static_cast<std::uint64_t>(17 * k + 5 * p + n));
        std::vector<double> x(static_cast<std::size_t>(n) * 2);
        for (double& v : x) v = rng.below(5);
        const std::vector<double> y = rng.labels(static_cast<std::size_t>(n));
        const std::vector<double> w(static_cast<std::size_t>(n) * n, 1.0);
        const Result weighted = pondere(x, y, w, n, 2, k, p);
        const Result power = puissance(x, y, 0.0, n, 2, k, p);  // exponent 0: every weight 1
        Result plain;
        plain.errors.assign(static_cast<std::size_t>(n), -1.0);
        ASSERT_EQ(mirtolan_knn_NP_binaire(x.data(), y.data(), n, 2, k, p, &plain.risk,
                                          plain.errors.data()),
                  MIRTOLAN_OK);
        expect_matches(weighted, plain.errors, 1e-14, g_max_unit_vs_unweighted);
        EXPECT_EQ(power.errors, weighted.errors);
      }
    }
  }
}

// Weights 1/k reproduce unweighted regression up to the last bits (the two closed forms round at
// different points: 1/k inside every product here, the sums scaled by 1/k there).
TEST(Unweighted, InverseKWeightsReproduceUnweightedRegression) {
  for (int k = 1; k <= 6; ++k) {
    for (int p = 1; p <= 5; ++p) {
      const int n = 15;
      SCOPED_TRACE("k " + std::to_string(k) + " p " + std::to_string(p));
      mirtolan_test::Rng rng(static_cast<std::uint64_t>(3 * k + 101 * p));
      const std::vector<double> x = rng.doubles(static_cast<std::size_t>(n) * 3, -1.0, 1.0);
      const std::vector<double> y = rng.doubles(static_cast<std::size_t>(n), 1.0, 4.0);
      const std::vector<double> w(static_cast<std::size_t>(n) * n, 1.0 / k);
      const Result weighted = regression(x, y, w, n, 3, k, p);
      Result plain;
      plain.errors.assign(static_cast<std::size_t>(n), -1.0);
      ASSERT_EQ(mirtolan_knn_NP_regression(x.data(), y.data(), n, 3, k, p, &plain.risk,
                                           plain.errors.data()),
                MIRTOLAN_OK);
      // e_i = Y_i^2 + (prediction terms) - 2 Y_i S3 cancels heavily, so differences are measured
      // in units in the last place of the terms' scale, Y_i^2 + e_i, not of the small result.
      for (int i = 0; i < n; ++i) {
        const std::size_t ii = static_cast<std::size_t>(i);
        const double scale = y[ii] * y[ii] + std::fabs(plain.errors[ii]);
        const double u = std::fabs(weighted.errors[ii] - plain.errors[ii]) /
                         (std::nextafter(scale, 2 * scale) - scale);
        g_max_ulps_regression = std::max(g_max_ulps_regression, u);
        EXPECT_LE(u, 16.0) << "observation " << i;
      }
      EXPECT_LE(std::fabs(weighted.risk - plain.risk), 1e-13 * plain.risk);
    }
  }
}

// ---- legacy entry points through the shared library ---------------------------------------------

class Legacy : public ::testing::Test {
 protected:
  mirtolan_test::SharedLibrary lib;
};

// The pointer-only forms give the checked forms' results bit for bit, write n values and the
// risk and nothing around them, and leave every input as it was.
TEST_F(Legacy, SameBitsGuardsAndInputsUnchanged) {
  using MatrixFn = void (*)(double*, double*, double*, int*, int*, int*, int*, double*, double*);
  using PowerFn = void (*)(double*, double*, double*, int*, int*, int*, int*, double*, double*);
  const int n = 9, d = 2, k = 3, p = 2;
  mirtolan_test::Rng rng(99);
  std::vector<double> x = rng.doubles(n * d, 0, 1), y = rng.labels(n), w = rng.doubles(n * n, 0, 1);
  std::vector<double> yr = rng.doubles(n, -1, 1);
  const auto x0 = x, y0 = y, w0 = w, yr0 = yr;
  const double guard = -4321.25;
  auto run = [&](const char* which, auto call, const Result& want) {
    SCOPED_TRACE(which);
    std::vector<double> out(n + 2, guard);
    double risk = guard;
    int nn = n, dd = d, kk = k, pp = p;
    call(&nn, &dd, &kk, &pp, &risk, out.data() + 1);
    EXPECT_EQ(lib.symbol<int (*)()>("mirtolan_last_status")(), MIRTOLAN_OK);
    EXPECT_EQ(out.front(), guard);
    EXPECT_EQ(out.back(), guard);
    EXPECT_TRUE(mirtolan_test::same_bits(risk, want.risk));
    for (int i = 0; i < n; ++i) EXPECT_TRUE(mirtolan_test::same_bits(out[i + 1], want.errors[i]));
    EXPECT_EQ(nn, n);
    EXPECT_EQ(kk, k);
    EXPECT_EQ(pp, p);
  };
  const auto fm = lib.symbol<MatrixFn>("knn_Pondere_binaire");
  run(
      "knn_Pondere_binaire",
      [&](int* a, int* b, int* c, int* e, double* r, double* o) {
        fm(x.data(), y.data(), w.data(), a, b, c, e, r, o);
      },
      pondere(x, y, w, n, d, k, p));
  const auto fp = lib.symbol<PowerFn>("knn_Puissance_binaire");
  double power = 2.5;
  run(
      "knn_Puissance_binaire",
      [&](int* a, int* b, int* c, int* e, double* r, double* o) {
        fp(x.data(), y.data(), &power, a, b, c, e, r, o);
      },
      puissance(x, y, 2.5, n, d, k, p));
  EXPECT_EQ(power, 2.5);
  const auto fr = lib.symbol<MatrixFn>("knn_P_regression");
  run(
      "knn_P_regression",
      [&](int* a, int* b, int* c, int* e, double* r, double* o) {
        fr(x.data(), yr.data(), w.data(), a, b, c, e, r, o);
      },
      regression(x, yr, w, n, d, k, p));
  EXPECT_EQ(x, x0);
  EXPECT_EQ(y, y0);
  EXPECT_EQ(w, w0);
  EXPECT_EQ(yr, yr0);
}

// ---- limits and rejections ---------------------------------------------------------------------

// The count-width limit: C(43, 22) = 1,052,049,481,860 <= 2^40 is accepted (unit weights of one
// class keep the counts cheap), C(44, 22) is not.
TEST(CountWidth, LargestAcceptedSubsetCount) {
  const int n = 46;
  mirtolan_test::Rng rng(5);
  const std::vector<double> x = rng.doubles(n, 0, 1), y(n, 1.0), w(n * n, 1.0);
  const Result r = pondere(x, y, w, n, 1, 23, 22);
  EXPECT_EQ(r.risk, 0.0);
}

struct Rejection {
  const char* name;
  std::function<int(double*, double*)> call;  // (risk_out, errors_out) -> status
  const char* message;                        // expected substring
};

// Valid inputs of n = 8 observations; each case spoils one limit.
struct Inputs {
  int n = 8, d = 2;
  std::vector<double> x, y, w;
  Inputs() {
    mirtolan_test::Rng rng(11);
    x = rng.doubles(static_cast<std::size_t>(n * d), 0, 1);
    y = rng.labels(static_cast<std::size_t>(n));
    w = rng.doubles(static_cast<std::size_t>(n * n), 0, 1);
  }
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

std::function<int(double*, double*)> pondere_with(int k, int p) {
  return [=](double* risk, double* out) {
    const Inputs& in = inputs();
    return mirtolan_knn_Pondere_binaire(in.x.data(), in.y.data(), in.w.data(), in.n, in.d, k, p,
                                        risk, out);
  };
}

std::function<int(double*, double*)> puissance_with(double power, int k = 2, int p = 2) {
  return [=](double* risk, double* out) {
    const Inputs& in = inputs();
    return mirtolan_knn_Puissance_binaire(in.x.data(), in.y.data(), power, in.n, in.d, k, p, risk,
                                          out);
  };
}

// The limits of these exports: k + p - 1 against n - 1, the count width, the subset table, the
// power's range. The generic rejections (null pointers, n, d, k = 0, p = 0, coordinates, labels,
// responses, NaN weights, the regression's infinite weights, NaN and infinite powers, null
// scalars of the legacy forms) are rows of tests/adversarial_test.cpp, for both forms.
std::vector<Rejection> rejections() {
  return {
      {"KPlusPTooLarge", pondere_with(4, 5), "k + p - 1 = 8 exceeds n - 1 = 7"},
      {"CountWidth",
       [](double* risk, double* out) {
         const int n = 47;
         const std::vector<double> x(n, 0.0), y(n, 1.0), w(n * n, 1.0);
         return mirtolan_knn_Pondere_binaire(x.data(), y.data(), w.data(), n, 1, 23, 23, risk, out);
       },
       "k = 23, p = 23 need C(k + p - 2, k - 1) = C(44, 22) subsets of neighbours, above "
       "1099511627776"},
      {"SubsetRangePastTable",
       [](double* risk, double* out) {
         const int n = 100002;
         const std::vector<double> x(n, 0.0), y(n, 1.0);
         return mirtolan_knn_Puissance_binaire(x.data(), y.data(), 1.0, n, 1, 2, 100000, risk, out);
       },
       "k + p - 2 = 100000 exceeds 99999"},
      {"PowerTooLarge", puissance_with(3e9),
       "power = 3e+09 truncates to an exponent outside the int range"},
      {"PowerMinusInfinity", puissance_with(-kInf), "outside the int range"},
      {"PowerKPlusP", puissance_with(2.0, 5, 4), "k + p - 1 = 8 exceeds n - 1 = 7"},
  };
}

void PrintTo(const Rejection& c, std::ostream* os) { *os << c.name; }

class Rejected : public ::testing::TestWithParam<Rejection> {};

// Refused before anything is written: NaN risk, untouched per-observation output, a message that
// names the function, the argument and the limit.
TEST_P(Rejected, WritesNothingAndSaysWhy) {
  const Rejection& c = GetParam();
  std::vector<double> out(100002, -77.0);
  double risk = 0.0;
  EXPECT_EQ(c.call(&risk, out.data()), MIRTOLAN_INVALID_ARGUMENT);
  EXPECT_EQ(mirtolan_last_status(), MIRTOLAN_INVALID_ARGUMENT);
  EXPECT_NE(std::string(mirtolan_last_error()).find(c.message), std::string::npos)
      << mirtolan_last_error();
  EXPECT_TRUE(std::isnan(risk));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == -77.0; }));
}

INSTANTIATE_TEST_SUITE_P(Table, Rejected, ::testing::ValuesIn(rejections()),
                         [](const ::testing::TestParamInfo<Rejection>& info) {
                           return std::string(info.param.name);
                         });

// The exponent is the power truncated toward zero and must be an int: both front doors of the
// power-weighted classifier accept the powers that truncate to INT_MAX and INT_MIN, with the
// results of those exponents themselves, and refuse the first powers past them.
TEST(PowerLimit, IntRangeEdgesOnBothFrontDoors) {
  const Inputs& in = inputs();
  struct Outcome {
    int status;
    double risk;
    std::vector<double> errors;
  };
  auto call = [&](bool grid, double power) {
    Outcome o{0, 0.0, std::vector<double>(static_cast<std::size_t>(in.n), -77.0)};
    const int k = 2, p = 3;
    o.status = grid ? mirtolan_lpo_grid_weighted(MIRTOLAN_GRID_PUISSANCE_BINAIRE, in.x.data(),
                                                 in.y.data(), nullptr, power, in.n, in.d, &k, 1, &p,
                                                 1, &o.risk, o.errors.data(), 0, in.n, 1)
                    : mirtolan_knn_Puissance_binaire(in.x.data(), in.y.data(), power, in.n, in.d, k,
                                                     p, &o.risk, o.errors.data());
    return o;
  };
  auto same = [](const Outcome& a, const Outcome& b) {
    return std::memcmp(&a.risk, &b.risk, sizeof a.risk) == 0 &&
           std::memcmp(a.errors.data(), b.errors.data(), a.errors.size() * sizeof(double)) == 0;
  };
  for (bool grid : {false, true}) {
    const char* door = grid ? "mirtolan_lpo_grid_weighted" : "knn_Puissance_binaire";
    struct Edge {
      double accepted, exponent, refused;
    };
    for (const Edge& e : {Edge{2147483647.9, 2147483647.0, 2147483648.0},
                          Edge{-2147483648.9, -2147483648.0, -2147483649.0}}) {
      const Outcome edge = call(grid, e.accepted);
      const Outcome exact = call(grid, e.exponent);
      ASSERT_EQ(edge.status, MIRTOLAN_OK)
          << door << " power " << e.accepted << ": " << mirtolan_last_error();
      ASSERT_EQ(exact.status, MIRTOLAN_OK) << door << " power " << e.exponent;
      EXPECT_TRUE(same(edge, exact)) << door << " power " << e.accepted;
      const Outcome past = call(grid, e.refused);
      EXPECT_EQ(past.status, MIRTOLAN_INVALID_ARGUMENT) << door << " power " << e.refused;
      EXPECT_NE(std::string(mirtolan_last_error()).find("outside the int range"), std::string::npos)
          << mirtolan_last_error();
      EXPECT_TRUE(
          std::all_of(past.errors.begin(), past.errors.end(), [](double v) { return v == -77.0; }))
          << door << " power " << e.refused;
    }
  }
}

// Printed after every test for the resolving note: the largest difference from brute force.
class Summary : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf(
        "largest |library - brute force| / max(1, |brute force|): classifier %.3g, "
        "regression %.3g\n",
        g_max_classifier_diff, g_max_regression_diff);
    std::printf(
        "unit weights vs unweighted classifier: largest difference %.3g; weights 1/k vs unweighted "
        "regression: largest difference %.3g ULPs of Y_i^2 + e_i\n",
        g_max_unit_vs_unweighted, g_max_ulps_regression);
  }
};
const ::testing::Environment* const kSummary = ::testing::AddGlobalTestEnvironment(new Summary);

}  // namespace
