// The accelerated weighted leave-p-out estimators against their literal versions, kept in
// tests/support/literal_weighted.h as the oracle. The fast subset counts must return the literal
// counts and leave the row as the literal counts leave it; the exports must return the same risk
// and errors bit for bit, on tie-free data and on tie-heavy data (integer grids, duplicates,
// integer weights with exact vote ties, zero and infinite weights).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frame/points.h"
#include "lpo/vote_counts.h"
#include "mirtolan.h"
#include "support/literal_weighted.h"
#include "support/testing.h"
#include "tables/knn_pondere_weights.h"

namespace mirtolan {
namespace {

using mirtolan_test::Rng;

// ---------------------------------------------------------------------------------------------
// Counts: many rows, every prefix length and subset size, counted as the classifier counts them
// (the prefix grows by one entry between counts, on the row the previous counts left behind).

enum class Row_kind { real_mixed, real_positive, real_negative, small_integers, zeros_and_ones };

// The kinds steer the literal counts into different branches: rows without negative entries go to
// the positive family after sorting, rows without positive ones are negated first, and mixed rows
// recurse on the largest entry. Integer rows make sums that equal the threshold exactly, which
// real rows seldom do.
std::vector<double> make_row(Row_kind kind, Rng& rng, int len) {
  std::vector<double> v(static_cast<std::size_t>(len));
  for (double& x : v) {
    switch (kind) {
      case Row_kind::real_mixed:
        x = rng.uniform(-1.0, 1.0);
        break;
      case Row_kind::real_positive:
        x = rng.uniform(0.0, 1.0);
        break;
      case Row_kind::real_negative:
        x = -rng.uniform(0.0, 1.0);
        break;
      case Row_kind::small_integers:
        x = static_cast<double>(rng.below(7) - 3);
        break;
      case Row_kind::zeros_and_ones: {
        const int r = rng.below(4);
        // Both signs of zero appear because they compare equal, so sorting may leave them in
        // either order.
        x = r == 0 ? 0.0 : (r == 1 ? -0.0 : (r == 2 ? 1.0 : -1.0));
        break;
      }
    }
  }
  return v;
}

class Vote_counts_test : public ::testing::TestWithParam<Row_kind> {};

TEST_P(Vote_counts_test, SameCountsAndRowOrderAsTheLiteralCounts) {
  // The kind's enum number is part of the seed, so reordering Row_kind changes the rows tested.
  Rng rng(7001 + static_cast<int>(GetParam()));
  for (int trial = 0; trial < 60; ++trial) {
    // Lengths run from 2 to 16 and subset sizes from 1 to len. When kk equals len the loop over m
    // does not run and the trial checks nothing.
    const int len = 2 + rng.below(15);
    const int kk = 1 + rng.below(len);
    std::vector<double> lit = make_row(GetParam(), rng, len);
    std::vector<double> fast = lit;
    Vote_counts counts(len, kk + 1);
    // The literal class takes an array of row pointers and borrows it, so its counts reorder lit
    // itself. The pointer stays valid because lit is never resized.
    double* lit_rows[1] = {lit.data()};
    // m starts at kk, the shortest prefix with a subset of that size, and stops before len because
    // entry m is read for the threshold. With len = 5 and kk = 3, the prefixes are 3 and 4.
    for (int m = kk; m < len; ++m) {
      // Threshold: minus the next entry, as the classifier sets it; sometimes a sum of entries.
      const double t = trial % 3 == 0
                           ? 0 - lit[static_cast<std::size_t>(m)]
                           : (trial % 3 == 1 ? lit[0] + lit[static_cast<std::size_t>(m)] : 0.0);
      kNN_pondere_Weights literal_counts(m, kk, lit_rows, t);
      // Both literal counts run on the same row before it is compared, since each may reorder it.
      // When m == kk or kk == 1 they return before any sorting, so the fast version must leave the
      // row's current order alone there too.
      const std::uint64_t G = literal_counts.NumComb_GeneralWeightsGreaterThan(0);
      const std::uint64_t E = literal_counts.NumComb_GeneralWeightsEqual(0);
      std::uint64_t g = 0, e = 0;
      counts.greater_and_equal(fast.data(), m, kk, t, g, e);
      ASSERT_EQ(g, G) << "trial " << trial << " m " << m << " kk " << kk;
      ASSERT_EQ(e, E) << "trial " << trial << " m " << m << " kk " << kk;
      // The check covers all len positions, not just the first m, so a change to an entry beyond
      // the prefix also fails.
      for (int i = 0; i < len; ++i) {
        // Equal values may sit in either order (zeros of either sign compare equal).
        ASSERT_EQ(fast[static_cast<std::size_t>(i)], lit[static_cast<std::size_t>(i)])
            << "trial " << trial << " m " << m << " position " << i;
      }
    }
  }
}

std::string row_kind_name(const ::testing::TestParamInfo<Row_kind>& info) {
  // Indexed by the enum's value, so the names must stay in the order of Row_kind.
  const char* names[] = {"RealMixed", "RealPositive", "RealNegative", "SmallIntegers",
                         "ZerosAndOnes"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Rows, Vote_counts_test,
                         ::testing::Values(Row_kind::real_mixed, Row_kind::real_positive,
                                           Row_kind::real_negative, Row_kind::small_integers,
                                           Row_kind::zeros_and_ones),
                         row_kind_name);

// ---------------------------------------------------------------------------------------------
// Exports against the literal estimators.

enum class Points { uniform, integer_grid, duplicates };
enum class Weights { real, integers, zeros_and_infinities, power };

// One shape and data recipe for an export test; power is read only when weights is Weights::power.
struct Case {
  std::string name;
  Points points;
  Weights weights;
  int n, d, k, p;
  double power;
};

struct Data {
  std::vector<double> x, y, yr, w;
};

// The seed uses the shape but not the point or weight kind, and weights are drawn last. Cases that
// differ only in weight kind therefore share the same points and responses, which makes their
// failures comparable. Moving a draw changes the data of everything drawn after it.
Data make_data(const Case& c) {
  Rng rng(static_cast<std::uint64_t>(c.n * 131 + c.k * 17 + c.p * 7 + c.d));
  Data dt;
  const std::size_t nd = static_cast<std::size_t>(c.n) * static_cast<std::size_t>(c.d);
  dt.x.resize(nd);
  for (std::size_t i = 0; i < nd; ++i) {
    switch (c.points) {
      case Points::uniform:
        dt.x[i] = rng.uniform();
        break;
      case Points::integer_grid:
        dt.x[i] = static_cast<double>(rng.below(4));
        break;
      case Points::duplicates:
        // The value stays the same for d consecutive entries and then steps, wrapping after 5.
        // With d = 2 the array starts 0 0 1 1 2 2 3 3 4 4 0 0, which produces many exact distance
        // ties.
        dt.x[i] = static_cast<double>((i / static_cast<std::size_t>(c.d)) % 5);
        break;
    }
  }
  dt.y = rng.labels(static_cast<std::size_t>(c.n));
  dt.yr = rng.doubles(static_cast<std::size_t>(c.n), -2.0, 3.0);
  const std::size_t nn = static_cast<std::size_t>(c.n) * static_cast<std::size_t>(c.n);
  dt.w.resize(nn);
  const double inf = std::numeric_limits<double>::infinity();
  for (double& v : dt.w) {
    switch (c.weights) {
      case Weights::real:
      case Weights::power:
        // The range reaches below zero so that negative weights are covered. Power cases fill the
        // matrix too, although the power export is not given it.
        v = rng.uniform(-0.5, 2.0);
        break;
      case Weights::integers:
        v = static_cast<double>(rng.below(3));
        break;
      case Weights::zeros_and_infinities: {
        const int r = rng.below(10);
        // Of the ten draws, 0 and 1 give the infinities, 2 to 4 give zero, and 5 to 9 give -1, 0,
        // 1, 2 and 3. Zero thus comes from four draws in ten.
        v = r == 0 ? inf : (r == 1 ? -inf : (r < 5 ? 0.0 : static_cast<double>(r - 6)));
        break;
      }
    }
  }
  return dt;
}

// Comparing bytes tells 0.0 from -0.0 and accepts NaNs with identical bits, neither of which ==
// would do. The size test comes first so that memcmp never reads past the shorter vector.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

class Accelerated_weighted_test : public ::testing::TestWithParam<Case> {};

TEST_P(Accelerated_weighted_test, ClassifierMatchesTheLiteralBitForBit) {
  const Case& c = GetParam();
  const Data dt = make_data(c);
  // This array starts at -1 and lit_errors at 0, so an entry that neither side writes shows up as
  // a mismatch.
  std::vector<double> errors(static_cast<std::size_t>(c.n), -1.0);
  double risk = -1.0;
  std::vector<double> lit_errors(static_cast<std::size_t>(c.n));
  make_points pts(dt.x.data(), dt.y.data(), c.n, c.d);
  if (c.weights == Weights::power) {
    ASSERT_EQ(mirtolan_knn_Puissance_binaire(dt.x.data(), dt.y.data(), c.power, c.n, c.d, c.k, c.p,
                                             &risk, errors.data()),
              MIRTOLAN_OK);
    // The literal estimator does its work in the constructor, so risk can be read at once. The
    // errors go into lit_errors, which the test owns, and can still be compared after lit is gone.
    literal::kNN_pondere lit(pts.points, c.n, c.d, c.k, c.p, c.power, lit_errors.data());
    EXPECT_TRUE(same_bits({risk}, {lit.risk})) << risk << " vs " << lit.risk;
  } else {
    ASSERT_EQ(mirtolan_knn_Pondere_binaire(dt.x.data(), dt.y.data(), dt.w.data(), c.n, c.d, c.k,
                                           c.p, &risk, errors.data()),
              MIRTOLAN_OK);
    // Presents the flat n by n weights as row pointers, the form the literal estimator takes; the
    // export receives the flat array.
    V_to_M rows(dt.w.data(), c.n, c.n);
    literal::kNN_pondere lit(pts.points, c.n, c.d, c.k, c.p, rows.rows, lit_errors.data());
    EXPECT_TRUE(same_bits({risk}, {lit.risk})) << risk << " vs " << lit.risk;
  }
  EXPECT_TRUE(same_bits(errors, lit_errors));
}

// The weighted regression takes finite caller weights only: its cases are the real and integer
// ones.
class Accelerated_weighted_regression_test : public ::testing::TestWithParam<Case> {};

// Uses the real-valued responses yr instead of the labels, for both the export and the literal
// estimator. The literal constructor takes the weight rows straight after the points, unlike the
// classifier's.
TEST_P(Accelerated_weighted_regression_test, MatchesTheLiteralBitForBit) {
  const Case& c = GetParam();
  const Data dt = make_data(c);
  std::vector<double> errors(static_cast<std::size_t>(c.n), -1.0);
  double risk = -1.0;
  ASSERT_EQ(mirtolan_knn_P_regression(dt.x.data(), dt.yr.data(), dt.w.data(), c.n, c.d, c.k, c.p,
                                      &risk, errors.data()),
            MIRTOLAN_OK);
  make_points pts(dt.x.data(), dt.yr.data(), c.n, c.d);
  V_to_M rows(dt.w.data(), c.n, c.n);
  std::vector<double> lit_errors(static_cast<std::size_t>(c.n));
  literal::kNN_regression_pondere lit(pts.points, rows.rows, c.n, c.d, c.k, c.p, lit_errors.data());
  EXPECT_TRUE(same_bits({risk}, {lit.risk})) << risk << " vs " << lit.risk;
  EXPECT_TRUE(same_bits(errors, lit_errors));
}

// Crosses 3 point kinds, 7 weight kinds and 9 shapes into 189 cases. A new shape needs k + p - 1
// below n and is multiplied by 21.
std::vector<Case> cases() {
  std::vector<Case> out;
  const struct {
    const char* name;
    Points pts;
  } point_kinds[] = {{"Uniform", Points::uniform},
                     {"IntegerGrid", Points::integer_grid},
                     {"Duplicates", Points::duplicates}};
  const struct {
    const char* name;
    Weights w;
    double power;
  } weight_kinds[] = {{"RealWeights", Weights::real, 0.0},
                      {"IntegerWeights", Weights::integers, 0.0},
                      {"ZeroAndInfiniteWeights", Weights::zeros_and_infinities, 0.0},
                      {"Power2", Weights::power, 2.0},
                      {"Power1", Weights::power, 1.0},
                      {"Power0", Weights::power, 0.0},
                      {"PowerMinus2", Weights::power, -2.5}};
  const struct {
    int n, d, k, p;
  } shapes[] = {{12, 2, 1, 3},  {15, 2, 2, 4},  {30, 3, 3, 5},   {40, 2, 5, 8}, {60, 3, 6, 10},
                {80, 4, 9, 10}, {50, 1, 4, 20}, {200, 5, 5, 10}, {600, 3, 4, 6}};
  for (const auto& pk : point_kinds)
    for (const auto& wk : weight_kinds)
      for (const auto& s : shapes) {
        // The name joins everything that varies, as in Uniform_RealWeights_n12_d2_k1_p3, because
        // GoogleTest requires unique names within a suite.
        out.push_back(Case{std::string(pk.name) + "_" + wk.name + "_n" + std::to_string(s.n) +
                               "_d" + std::to_string(s.d) + "_k" + std::to_string(s.k) + "_p" +
                               std::to_string(s.p),
                           pk.pts, wk.w, s.n, s.d, s.k, s.p, wk.power});
      }
  return out;
}

// Keeps two of the seven weight kinds, which leaves 3 * 2 * 9 = 54 cases.
std::vector<Case> regression_cases() {
  std::vector<Case> out;
  for (const Case& c : cases()) {
    if (c.weights == Weights::real || c.weights == Weights::integers) out.push_back(c);
  }
  return out;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// ValuesIn copies the vector, so the temporary from cases() need not outlive the call. Both suites
// can share the prefix Cases because the fixture name is part of the full test name.
INSTANTIATE_TEST_SUITE_P(Cases, Accelerated_weighted_test, ::testing::ValuesIn(cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Cases, Accelerated_weighted_regression_test,
                         ::testing::ValuesIn(regression_cases()), case_name);

}  // namespace
}  // namespace mirtolan
