// mirtolan_lpo_grid_weighted: bit for bit against the three weighted exports on tie-free data for
// every (k, p) of a grid, against brute-force enumeration of every split on tie-heavy data (ties
// ranked by observation number), bit-identity across thread counts, observation ranges, and
// rejections that write nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "mirtolan.h"
#include "support/lpo_oracle.h"
#include "support/testing.h"

namespace {

using mirtolan_test::same_bits;

struct Grid {
  std::vector<int> ks, ps;
  int cells() const { return static_cast<int>(ks.size() * ps.size()); }
};

struct Result {
  std::vector<double> risks, errors;
};

// One weighted rule with its weights: the matrix (empty for the power rule) or the power.
struct Rule {
  const char* name;
  int rule;
  double power;
};

void PrintTo(const Rule& r, std::ostream* os) { *os << r.name; }

bool classifier(int rule) { return rule != MIRTOLAN_GRID_P_REGRESSION; }
bool uses_matrix(int rule) {
  return rule != MIRTOLAN_GRID_PUISSANCE_BINAIRE && rule != MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT;
}

struct Data {
  int n, d;
  std::vector<double> x, y, w;
};

// Responses and weights for the rule: labels for the classifiers, reals for regression; the
// classifier's matrix mixes signs and holds a few infinite weights (the infinite-vote path), the
// regression matrix is finite.
Data make_data(int rule, int n, int d, std::vector<double> x, mirtolan_test::Rng& rng) {
  Data data{n, d, std::move(x), {}, {}};
  const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  data.y = classifier(rule) ? rng.labels(static_cast<std::size_t>(n))
                            : rng.doubles(static_cast<std::size_t>(n), -2.0, 3.0);
  if (uses_matrix(rule)) {
    data.w = rng.doubles(nn, -0.5, 2.0);
    if (classifier(rule)) {
      for (std::size_t j = 0; j < nn; j += 37)
        data.w[j] = (j / 37) % 2 == 0 ? std::numeric_limits<double>::infinity()
                                      : -std::numeric_limits<double>::infinity();
    }
  }
  return data;
}

Result run(const Rule& r, const Data& data, const Grid& g, int begin, int end, int threads) {
  Result out;
  out.risks.assign(static_cast<std::size_t>(g.cells()), -1.0);
  out.errors.assign(static_cast<std::size_t>(end - begin) * g.cells(), -1.0);
  EXPECT_EQ(mirtolan_lpo_grid_weighted(r.rule, data.x.data(), data.y.data(),
                                       data.w.empty() ? nullptr : data.w.data(), r.power, data.n,
                                       data.d, g.ks.data(), static_cast<int>(g.ks.size()),
                                       g.ps.data(), static_cast<int>(g.ps.size()), out.risks.data(),
                                       out.errors.data(), begin, end, threads),
            MIRTOLAN_OK)
      << mirtolan_last_error();
  return out;
}

// The export of the rule (for the exact rules, of their twin: on random reals no vote sum lies
// within rounding of zero, so the exact counts are the export's).
int call_export(const Rule& r, const Data& data, int k, int p, double* risk, double* errors) {
  switch (r.rule) {
    case MIRTOLAN_GRID_PONDERE_BINAIRE:
    case MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT:
      return mirtolan_knn_Pondere_binaire(data.x.data(), data.y.data(), data.w.data(), data.n,
                                          data.d, k, p, risk, errors);
    case MIRTOLAN_GRID_PUISSANCE_BINAIRE:
    case MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT:
      return mirtolan_knn_Puissance_binaire(data.x.data(), data.y.data(), r.power, data.n, data.d,
                                            k, p, risk, errors);
    default:
      return mirtolan_knn_P_regression(data.x.data(), data.y.data(), data.w.data(), data.n, data.d,
                                       k, p, risk, errors);
  }
}

const Rule kRules[] = {
    {"MatrixClassifier", MIRTOLAN_GRID_PONDERE_BINAIRE, 0.0},
    {"PowerClassifier", MIRTOLAN_GRID_PUISSANCE_BINAIRE, 2.7},           // exponent 2
    {"NegativePowerClassifier", MIRTOLAN_GRID_PUISSANCE_BINAIRE, -1.9},  // exponent -1
    {"MatrixRegression", MIRTOLAN_GRID_P_REGRESSION, 0.0},
    {"ExactMatrixClassifier", MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT, 0.0},
    {"ExactPowerClassifier", MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT, 2.7},
    {"ExactNegativePowerClassifier", MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT, -1.9},
};

std::string rule_name(const ::testing::TestParamInfo<Rule>& info) { return info.param.name; }

class WeightedGrid : public ::testing::TestWithParam<Rule> {};

// Tie-free data: the grid's lists equal the exports', so every value and risk must be the
// export's bit for bit. The grid repeats a k and lists k and p out of order.
TEST_P(WeightedGrid, EqualsTheExportBitForBitForEveryCell) {
  const Rule& r = GetParam();
  const int n = 110, d = 3;
  mirtolan_test::Rng rng(81);
  const Data data = make_data(r.rule, n, d, rng.doubles(static_cast<std::size_t>(n) * d), rng);
  const Grid g{{1, 2, 5, 8, 3, 2}, {1, 4, 13, 2}};
  const Result got = run(r, data, g, 0, n, 2);
  for (std::size_t a = 0; a < g.ks.size(); ++a) {
    for (std::size_t b = 0; b < g.ps.size(); ++b) {
      double risk = 0.0;
      std::vector<double> errors(static_cast<std::size_t>(n));
      ASSERT_EQ(call_export(r, data, g.ks[a], g.ps[b], &risk, errors.data()), MIRTOLAN_OK)
          << mirtolan_last_error();
      const std::size_t c = a * g.ps.size() + b;
      EXPECT_TRUE(same_bits(got.risks[c], risk))
          << "k " << g.ks[a] << " p " << g.ps[b] << ": " << got.risks[c] << " vs " << risk;
      for (int i = 0; i < n; ++i)
        ASSERT_TRUE(same_bits(got.errors[static_cast<std::size_t>(i) * g.cells() + c],
                              errors[static_cast<std::size_t>(i)]))
            << "k " << g.ks[a] << " p " << g.ps[b] << " observation " << i;
    }
  }
}

// Tie-heavy data (integer coordinates, duplicates), several thread counts and ranges: the values
// depend on the observation only.
TEST_P(WeightedGrid, BitIdenticalForEveryThreadCountAndRangesAddUp) {
  const Rule& r = GetParam();
  const int n = 260, d = 2;
  mirtolan_test::Rng rng(82);
  std::vector<double> x(static_cast<std::size_t>(n) * d);
  for (double& v : x) v = rng.below(6);
  const Data data = make_data(r.rule, n, d, x, rng);
  const Grid g{{1, 4, 7}, {1, 3, 9}};
  const Result one = run(r, data, g, 0, n, 1);
  for (int t : {2, 5}) {
    const Result many = run(r, data, g, 0, n, t);
    for (std::size_t c = 0; c < one.risks.size(); ++c)
      ASSERT_TRUE(same_bits(one.risks[c], many.risks[c])) << "threads " << t;
    for (std::size_t j = 0; j < one.errors.size(); ++j)
      ASSERT_TRUE(same_bits(one.errors[j], many.errors[j])) << "threads " << t;
  }
  const int cut = 101;
  const Result lo = run(r, data, g, 0, cut, 5);
  const Result hi = run(r, data, g, cut, n, 2);
  for (std::size_t j = 0; j < lo.errors.size(); ++j)
    ASSERT_TRUE(same_bits(lo.errors[j], one.errors[j]));
  for (std::size_t j = 0; j < hi.errors.size(); ++j)
    ASSERT_TRUE(same_bits(hi.errors[j], one.errors[static_cast<std::size_t>(cut) * g.cells() + j]));
  for (std::size_t c = 0; c < one.risks.size(); ++c)
    EXPECT_NEAR(lo.risks[c] + hi.risks[c], one.risks[c], 1e-13 * (1.0 + std::fabs(one.risks[c])));
  // An empty range is valid and gives zero risks.
  const Result none = run(r, data, g, 7, 7, 3);
  for (double v : none.risks) EXPECT_EQ(v, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Rules, WeightedGrid, ::testing::ValuesIn(kRules), rule_name);

// Tie-heavy data against the enumeration of every split, ties ranked by observation number as the
// grid ranks them. Small integer weights keep every vote sum exact, so exact-zero sums (half an
// error) occur and are checked too.
TEST(WeightedGridOracle, TieHeavyDataMatchesBruteForceEnumeration) {
  const int n = 11, d = 2;
  mirtolan_test::Rng rng(83);
  std::vector<double> x(static_cast<std::size_t>(n) * d);
  for (double& v : x) v = rng.below(3);
  const auto order = mirtolan_test::brute_order(x, n, d);
  const Grid g{{1, 2, 3, 5}, {1, 2, 4}};
  for (const Rule& r : {kRules[0], kRules[3]}) {
    Data data = make_data(r.rule, n, d, x, rng);
    for (double& w : data.w) w = static_cast<double>(rng.below(5)) - 1.0;
    const Result got = run(r, data, g, 0, n, 2);
    for (std::size_t a = 0; a < g.ks.size(); ++a) {
      const int k = g.ks[a];
      for (std::size_t b = 0; b < g.ps.size(); ++b) {
        const int p = g.ps[b];
        const auto want = mirtolan_test::lpo_per_observation(
            order, n, p, [&](int i, const std::vector<int>& train) {
              const double* wi = &data.w[static_cast<std::size_t>(i) * n];
              double s = 0.0;
              for (int t = 0; t < k; ++t) {
                const std::size_t j = static_cast<std::size_t>(train[static_cast<std::size_t>(t)]);
                s += r.rule == MIRTOLAN_GRID_P_REGRESSION ? wi[j] * data.y[j]
                                                          : (data.y[j] == 1.0 ? wi[j] : -wi[j]);
              }
              const double yi = data.y[static_cast<std::size_t>(i)];
              if (r.rule == MIRTOLAN_GRID_P_REGRESSION) return (yi - s) * (yi - s);
              if (s == 0.0) return 0.5;
              return (s > 0.0) == (yi == 1.0) ? 0.0 : 1.0;
            });
        const std::size_t c = a * g.ps.size() + b;
        for (int i = 0; i < n; ++i)
          EXPECT_NEAR(got.errors[static_cast<std::size_t>(i) * g.cells() + c],
                      want[static_cast<std::size_t>(i)], 1e-11)
              << r.name << " k " << k << " p " << p << " observation " << i;
      }
    }
  }
}

// The exact rules on tie-heavy data against the enumeration of every split, with weights whose
// vote sums are known exactly in integers: small integers (exact in double too), and J 2^-53 for J
// in {1, 2, 3, 2^52, 3 2^51, 2^53}, where sums such as 1 + 2^-53 - 1 round in double, so that the
// exports' counts go wrong on some votes within rounding of a tie. The oracle adds the J in 64-bit
// integers.
TEST(WeightedGridOracle, ExactRuleMatchesEnumerationWithExactSums) {
  const int n = 11, d = 2;
  mirtolan_test::Rng rng(86);
  std::vector<double> x(static_cast<std::size_t>(n) * d);
  for (double& v : x) v = rng.below(3);
  const auto order = mirtolan_test::brute_order(x, n, d);
  const Grid g{{1, 2, 3, 4, 5}, {1, 2, 4}};
  const Rule exact{"ExactMatrixClassifier", MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT, 0.0};
  const Rule plain{"MatrixClassifier", MIRTOLAN_GRID_PONDERE_BINAIRE, 0.0};
  int plain_off = 0;
  for (const bool wide : {false, true}) {
    Data data = make_data(exact.rule, n, d, x, rng);
    std::vector<std::int64_t> J(data.w.size());
    for (std::size_t j = 0; j < J.size(); ++j) {
      const std::int64_t big = std::int64_t{1} << 51;
      const std::int64_t choices[] = {1, 2, 3, 2 * big, 3 * big, 4 * big};
      J[j] = wide ? choices[rng.below(6)] : rng.below(5) - 1;
      data.w[j] = std::ldexp(static_cast<double>(J[j]), wide ? -53 : 0);
    }
    const Result got = run(exact, data, g, 0, n, 3);
    const Result lit = run(plain, data, g, 0, n, 1);
    for (std::size_t a = 0; a < g.ks.size(); ++a) {
      const int k = g.ks[a];
      for (std::size_t b = 0; b < g.ps.size(); ++b) {
        const int p = g.ps[b];
        const auto want = mirtolan_test::lpo_per_observation(
            order, n, p, [&](int i, const std::vector<int>& train) {
              std::int64_t s = 0;
              for (int t = 0; t < k; ++t) {
                const std::size_t j = static_cast<std::size_t>(i) * n +
                                      static_cast<std::size_t>(train[static_cast<std::size_t>(t)]);
                s += data.y[j % n] == 1.0 ? J[j] : -J[j];
              }
              if (s == 0) return 0.5;
              return (s > 0) == (data.y[static_cast<std::size_t>(i)] == 1.0) ? 0.0 : 1.0;
            });
        const std::size_t c = a * g.ps.size() + b;
        for (int i = 0; i < n; ++i) {
          const std::size_t at = static_cast<std::size_t>(i) * g.cells() + c;
          EXPECT_NEAR(got.errors[at], want[static_cast<std::size_t>(i)], 1e-12)
              << (wide ? "wide" : "small") << " k " << k << " p " << p << " observation " << i;
          if (std::fabs(lit.errors[at] - want[static_cast<std::size_t>(i)]) > 1e-12) ++plain_off;
        }
      }
    }
  }
  // The data reach votes that double arithmetic gets wrong: the exact rule is tested where the
  // two differ.
  EXPECT_GT(plain_off, 0);
}

// Every rejection leaves risks_out and errors_out untouched (no NaN either) and names the
// argument at fault.
struct Bad {
  const char* name;
  int rule;
  bool null_w;
  double w_value;  // written at w[3] (0 leaves the matrix as it is)
  double power;
  double label;  // written at y[2]
  int k, p;
  int begin, end, threads;
  const char* word;
};

void PrintTo(const Bad& b, std::ostream* os) { *os << b.name; }

class WeightedGridRejects : public ::testing::TestWithParam<Bad> {};

TEST_P(WeightedGridRejects, WritesNothing) {
  const Bad& b = GetParam();
  const int n = 50;
  mirtolan_test::Rng rng(84);
  const std::vector<double> x = rng.doubles(static_cast<std::size_t>(n));
  std::vector<double> y = rng.labels(static_cast<std::size_t>(n));
  y[2] = b.label;
  std::vector<double> w = rng.doubles(static_cast<std::size_t>(n) * n, 0.1, 1.0);
  if (b.w_value != 0.0) w[3] = b.w_value;
  const int ks[] = {1, b.k}, ps[] = {b.p, 1};
  std::vector<double> risks(4, 7.0), errors(static_cast<std::size_t>(n) * 4, 7.0);
  EXPECT_EQ(mirtolan_lpo_grid_weighted(b.rule, x.data(), y.data(), b.null_w ? nullptr : w.data(),
                                       b.power, n, 1, ks, 2, ps, 2, risks.data(), errors.data(),
                                       b.begin, b.end, b.threads),
            MIRTOLAN_INVALID_ARGUMENT);
  EXPECT_EQ(mirtolan_last_status(), MIRTOLAN_INVALID_ARGUMENT);
  EXPECT_NE(std::string(mirtolan_last_error()).find(b.word), std::string::npos)
      << mirtolan_last_error();
  for (double v : risks) ASSERT_EQ(v, 7.0);
  for (double v : errors) ASSERT_EQ(v, 7.0);
}

constexpr int kPond = MIRTOLAN_GRID_PONDERE_BINAIRE;
constexpr int kPow = MIRTOLAN_GRID_PUISSANCE_BINAIRE;
constexpr int kReg = MIRTOLAN_GRID_P_REGRESSION;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const Bad kBad[] = {
    {"UnweightedRule", MIRTOLAN_GRID_NP_BINAIRE, false, 0, 1, 1, 2, 2, 0, 50, 1, "rule"},
    {"UnknownRule", 9, false, 0, 1, 1, 2, 2, 0, 50, 1, "rule"},
    {"NullMatrixClassifier", kPond, true, 0, 1, 1, 2, 2, 0, 50, 1, "w"},
    {"NullMatrixRegression", kReg, true, 0, 1, 1, 2, 2, 0, 50, 1, "w"},
    {"NaNWeightClassifier", kPond, false, kNaN, 1, 1, 2, 2, 0, 50, 1, "w[3] is NaN"},
    {"NaNWeightRegression", kReg, false, kNaN, 1, 1, 2, 2, 0, 50, 1, "w[3]"},
    {"InfiniteWeightRegression", kReg, false, kInf, 1, 1, 2, 2, 0, 50, 1, "not finite"},
    {"NaNPower", kPow, true, 0, kNaN, 1, 2, 2, 0, 50, 1, "power"},
    {"PowerOutsideInt", kPow, true, 0, 3e9, 1, 2, 2, 0, 50, 1, "power"},
    {"CountWidth", kPond, false, 0, 1, 1, 23, 23, 0, 50, 1, "2^40"},
    {"CountWidthPower", kPow, true, 0, 1, 1, 23, 23, 0, 50, 1, "2^40"},
    {"CountWidthExact", MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT, false, 0, 1, 1, 23, 23, 0, 50, 1,
     "2^40"},
    // C(34, 8) subsets to sort, where C(33, 16) counts still fit: only the exact rules refuse.
    {"ExactParts", MIRTOLAN_GRID_PUISSANCE_BINAIRE_EXACT, true, 0, 1, 1, 17, 18, 0, 50, 1, "2^24"},
    {"NaNWeightExact", MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT, false, kNaN, 1, 1, 2, 2, 0, 50, 1,
     "w[3] is NaN"},
    {"NullMatrixExact", MIRTOLAN_GRID_PONDERE_BINAIRE_EXACT, true, 0, 1, 1, 2, 2, 0, 50, 1, "w"},
    {"KPlusPAboveN", kReg, false, 0, 1, 1, 40, 11, 0, 50, 1, "k + p - 1"},
    {"ZeroK", kPow, true, 0, 1, 1, 0, 2, 0, 50, 1, "k = 0"},
    {"BadLabel", kPond, false, 0, 1, 0.5, 2, 2, 0, 50, 1, "y[2]"},
    {"RangeReversed", kPond, false, 0, 1, 1, 2, 2, 3, 2, 1, "obs_end"},
    {"RangePastN", kReg, false, 0, 1, 1, 2, 2, 0, 51, 1, "obs_end"},
    {"RangeNegative", kPow, true, 0, 1, 1, 2, 2, -1, 50, 1, "obs_begin"},
    {"ZeroThreads", kPond, false, 0, 1, 1, 2, 2, 0, 50, 0, "threads"},
    {"TooManyThreads", kReg, false, 0, 1, 1, 2, 2, 0, 50, 1025, "threads"},
};

INSTANTIATE_TEST_SUITE_P(Cases, WeightedGridRejects, ::testing::ValuesIn(kBad),
                         [](const ::testing::TestParamInfo<Bad>& info) {
                           return std::string(info.param.name);
                         });

// The count limit holds only where the classifiers count subsets: regression accepts the pair
// the classifiers refuse.
TEST(WeightedGridLimits, CountWidthBindsTheClassifiersOnly) {
  const int n = 50;
  mirtolan_test::Rng rng(85);
  const std::vector<double> x = rng.doubles(static_cast<std::size_t>(n));
  const std::vector<double> y = rng.doubles(static_cast<std::size_t>(n));
  const std::vector<double> w = rng.doubles(static_cast<std::size_t>(n) * n);
  const int ks[] = {23}, ps[] = {23};
  double risk = 7.0;
  EXPECT_EQ(mirtolan_lpo_grid_weighted(kReg, x.data(), y.data(), w.data(), 0.0, n, 1, ks, 1, ps, 1,
                                       &risk, nullptr, 0, n, 1),
            MIRTOLAN_OK)
      << mirtolan_last_error();
  double want = 0.0;
  std::vector<double> errors(static_cast<std::size_t>(n));
  ASSERT_EQ(
      mirtolan_knn_P_regression(x.data(), y.data(), w.data(), n, 1, 23, 23, &want, errors.data()),
      MIRTOLAN_OK);
  EXPECT_TRUE(same_bits(risk, want));
}

}  // namespace
