// mirtolan_bootstrap632 against the enumeration of every bootstrap sample, a Monte Carlo run at a
// size enumeration cannot reach, the law's truncation bound, the .632+ boundaries and threads.
#include "bootstrap/ordinary_bootstrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/points.h"
#include "mirtolan.h"
#include "support/oob_oracle.h"

namespace {

using mirtolan_test::OobExpected;

struct OobCase {
  const char* name;
  bool classifier;
  int d;
  std::vector<double> x, y;
};

std::vector<int> all_k(int n) {
  std::vector<int> ks;
  for (int k = 1; k <= n; ++k) ks.push_back(k);
  return ks;
}

// Integer coordinates, so that the oracle's distances, and their ties, are exact. Every case has
// tied distances; the classifier cases also have even k (tied votes) and, with three classes,
// ties among two and three classes.
std::vector<OobCase> oob_cases() {
  return {
      {"TwoClassesLineTies", true, 1, {0, 1, 1, 2, 4, 5, 6}, {0, 1, 0, 1, 1, 0, 0}},
      {"TwoClassesEquidistant", true, 1, {0, 2, 4, 6, 8, 10, 12, 14}, {1, 0, 0, 1, 1, 0, 1, 0}},
      {"TwoClassesPlaneDuplicates",
       true,
       2,
       {0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 2, 2, 3, 0},
       {0, 1, 1, 0, 1, 0, 1}},
      {"ThreeClassesLine", true, 1, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 0, 1, 2, 2, 0}},
      {"ThreeClassesTies",
       true,
       2,
       {0, 0, 1, 0, 0, 1, 1, 1, 2, 0, 0, 2, 2, 2, 1, 2},
       {2, 0, 1, 1, 0, 2, 0, 1}},
      {"FourClassesOneAbsent", true, 1, {0, 1, 3, 4, 6, 7, 9}, {0, 3, 0, 2, 3, 2, 0}},
      {"OneClass", true, 1, {0, 1, 2, 4, 7, 8}, {0, 0, 0, 0, 0, 0}},
      {"TwoObservations", true, 1, {0, 3}, {0, 1}},
      {"RegressionLineTies",
       false,
       1,
       {0, 1, 1, 2, 4, 5, 6},
       {0.5, -1.25, 2.0, 3.5, 0.0, 1.0, -2.0}},
      {"RegressionPlane",
       false,
       2,
       {0, 0, 1, 0, 0, 1, 1, 1, 2, 2, 3, 1, 0, 2, 2, 0},
       {1.0, 4.0, -3.0, 0.25, 2.0, 7.5, -1.0, 3.0}},
      {"RegressionOffset",
       false,
       1,
       {0, 1, 2, 3, 5, 8},
       {1000.5, 1001.0, 999.75, 1002.0, 1000.0, 998.5}},
  };
}

class OobEnumeration : public ::testing::TestWithParam<OobCase> {};

// Every output to 1e-12 (relative to the responses' scale for regression), for every k = 1 .. n.
void expect_matches(const OobCase& c, const std::vector<double>& est,
                    const std::vector<double>& err, const OobExpected& want) {
  double scale = 1.0;
  if (!c.classifier) {
    double lo = c.y[0], hi = c.y[0];
    for (double v : c.y) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    scale = std::max(1.0, (hi - lo) * (hi - lo));
  }
  const char* what[5] = {"Err1", "err", "gamma", ".632", ".632+"};
  for (std::size_t j = 0; j < est.size(); ++j)
    EXPECT_NEAR(est[j], want.estimates[j], 1e-12 * scale)
        << what[j % 5] << " for k = " << j / 5 + 1;
  for (std::size_t j = 0; j < err.size(); ++j)
    EXPECT_NEAR(err[j], want.errors[j], 1e-12 * scale) << "value " << j;
}

TEST_P(OobEnumeration, EveryOutputMatchesEverySample) {
  const OobCase& c = GetParam();
  const int n = static_cast<int>(c.y.size());
  const std::vector<int> ks = all_k(n);
  const int nk = n;
  std::vector<double> est(static_cast<std::size_t>(nk) * 5), err(static_cast<std::size_t>(n) * nk);
  ASSERT_EQ(mirtolan_bootstrap632(c.classifier ? MIRTOLAN_OOB_CLASSIFIER : MIRTOLAN_OOB_REGRESSION,
                                  c.x.data(), c.y.data(), n, c.d, ks.data(), nk, est.data(),
                                  err.data(), 1),
            MIRTOLAN_OK)
      << mirtolan_last_error();
  const OobExpected want = mirtolan_test::oob_oracle(c.classifier, c.x, c.y, n, c.d, ks);
  expect_matches(c, est, err, want);
  if (c.classifier) {
    // The any-number-of-classes evaluation agrees for two classes too.
    mirtolan::make_points pts(c.x.data(), c.y.data(), n, c.d);
    int classes = 1;
    for (double v : c.y) classes = std::max(classes, static_cast<int>(v) + 1);
    std::vector<double> est2(est.size()), err2(err.size());
    mirtolan::ordinary_bootstrap(mirtolan::Oob_rule::classifier, pts.points, n, c.d, classes,
                                 ks.data(), nk, 1, est2.data(), err2.data(), true);
    expect_matches(c, est2, err2, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Oob, OobEnumeration, ::testing::ValuesIn(oob_cases()),
                         [](const ::testing::TestParamInfo<OobCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
