// mirtolan_bootstrap632 against the enumeration of every bootstrap sample, a Monte Carlo run at a
// size enumeration cannot reach, the law's truncation bound, the .632+ boundaries and threads.
#include "bootstrap/ordinary_bootstrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/points.h"
#include "mirtolan.h"
#include "support/oob_oracle.h"
#include "support/oob_table.h"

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

void PrintTo(const OobCase& c, std::ostream* os) { *os << c.name; }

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

// Expected loss of one vote by brute force: every split of the a nearer draws over the classes
// (draw counts m_c, probability a! prod p_c^m_c / m_c!), rank r's k - a votes added to class 1
// (class 0 when `same`), the tie set T of the largest counts, loss 1 - [0 in T] / |T|.
long double brute_vote_loss(const std::vector<int>& counts, bool same, int k, int a) {
  const int C = static_cast<int>(counts.size());
  int s = 0;
  for (int c : counts) s += c;
  std::vector<int> m(static_cast<std::size_t>(C), 0);
  long double loss = 0.0L;
  auto visit = [&](auto&& self, int c, int left) -> void {
    if (c == C - 1) {
      m[static_cast<std::size_t>(c)] = left;
      long double p = 1.0L;
      int drawn = 0;
      for (int d = 0; d < C; ++d) {
        const int md = m[static_cast<std::size_t>(d)];
        const long double share = s > 0 ? static_cast<long double>(counts[d]) / s : 0.0L;
        for (int t = 1; t <= md; ++t) p *= share * (drawn + t) / t;  // a! / prod m! prod p^m
        drawn += md;
      }
      if (p == 0.0L) return;
      std::vector<int> v(m);
      v[same ? 0 : 1] += k - a;
      const int top = *std::max_element(v.begin(), v.end());
      const int at_top = static_cast<int>(std::count(v.begin(), v.end(), top));
      loss += p * (v[0] == top ? 1.0L - 1.0L / at_top : 1.0L);
      return;
    }
    for (int x = 0; x <= left; ++x) {
      m[static_cast<std::size_t>(c)] = x;
      self(self, c + 1, left - x);
    }
  };
  visit(visit, 0, a);
  return loss;
}

// The losses of a state for every (k, a) at once against the brute force, for states with the
// observation's class absent, alone, or beside rank r's class that has no ranks of its own yet,
// equal counts (ties among several classes) and up to six classes; one table serves them all in
// turn (nothing left over from a larger state).
TEST(OobClassVotes, EveryStateAndPairMatchesEverySplit) {
  struct State {
    std::vector<int> counts;
    bool same;
  };
  const State states[] = {{{2, 3, 1, 1, 4, 2}, false},
                          {{3, 2, 2, 2}, true},
                          {{1, 0, 3}, false},
                          {{0, 2, 2}, false},
                          {{0, 4, 1, 1}, true},
                          {{5}, true},
                          {{4, 0}, false},
                          {{2, 2, 2, 2}, false},
                          {{1, 6}, true},
                          {{3, 1, 2, 1, 1}, true},
                          {{6, 1}, false}};
  const int a_top = 10, k_top = 13;
  std::vector<int> ks, as;
  for (int b = 1; b <= k_top; ++b)
    for (int a = 0; a <= a_top && a + b <= k_top; ++a) {
      ks.push_back(a + b);
      as.push_back(a);
    }
  const mirtolan::Oob_logs logs(40, k_top);
  mirtolan::Class_vote_losses tab(a_top, 6);
  std::vector<long double> out(ks.size());
  for (const State& st : states) {
    tab.losses(logs, st.counts.data(), static_cast<int>(st.counts.size()), st.same, ks.data(),
               as.data(), static_cast<int>(ks.size()), out.data());
    for (std::size_t t = 0; t < ks.size(); ++t) {
      const long double want = brute_vote_loss(st.counts, st.same, ks[t], as[t]);
      EXPECT_NEAR(static_cast<double>(out[t]), static_cast<double>(want), 1e-15)
          << "counts " << ::testing::PrintToString(st.counts) << (st.same ? " same" : "")
          << ", k = " << ks[t] << ", a = " << as[t];
    }
  }
}

int call(int rule, const std::vector<double>& x, const std::vector<double>& y, int d,
         const std::vector<int>& ks, std::vector<double>& est, std::vector<double>* err,
         int threads) {
  const int n = static_cast<int>(y.size());
  est.assign(ks.size() * 5, 0.0);
  if (err) err->assign(static_cast<std::size_t>(n) * ks.size(), 0.0);
  return mirtolan_bootstrap632(rule, x.data(), y.data(), n, d, ks.data(),
                               static_cast<int>(ks.size()), est.data(), err ? err->data() : nullptr,
                               threads);
}

// Beyond enumeration: n = 80 (no ties), three classes and regression, against 20,000 simulated
// samples. Each sample gives X_b = (1/n) sum over its left-out i of loss_i / (1 - 1/n)^n, whose
// expectation is Err(1); the closed form must lie within four standard errors of their mean.
TEST(OobMonteCarlo, AgreesWithSimulatedSamples) {
  const int n = 80, d = 2, B = 20000;
  for (int rule : mirtolan_test::oob_rules()) {
    const std::vector<int> ks = {1, 4};
    mirtolan_test::OobCall c = mirtolan_test::make_oob_call(rule, n, d, ks, 1, 77, 3);
    std::vector<double> est;
    ASSERT_EQ(call(rule, c.x, c.y, d, ks, est, nullptr, 1), MIRTOLAN_OK) << mirtolan_last_error();
    std::vector<std::vector<int>> order;
    for (int i = 0; i < n; ++i) order.push_back(mirtolan_test::oracle_order(c.x, n, d, i));
    const bool classifier = rule == MIRTOLAN_OOB_CLASSIFIER;
    const double p0 = std::pow(1.0 - 1.0 / n, n);
    std::mt19937_64 gen(2026);
    for (std::size_t a = 0; a < ks.size(); ++a) {
      const int k = ks[a];
      double sum = 0.0, sum2 = 0.0;
      std::vector<int> cnt(static_cast<std::size_t>(n));
      for (int b = 0; b < B; ++b) {
        std::fill(cnt.begin(), cnt.end(), 0);
        for (int t = 0; t < n; ++t) ++cnt[static_cast<std::size_t>(gen() % n)];
        double X = 0.0;
        for (int i = 0; i < n; ++i) {
          if (cnt[static_cast<std::size_t>(i)] != 0) continue;
          mirtolan_test::OracleVote v;
          v.counts.assign(3, 0.0);
          for (int j : order[static_cast<std::size_t>(i)]) {
            const int take = std::min(cnt[static_cast<std::size_t>(j)], k - v.votes);
            if (classifier)
              v.counts[static_cast<std::size_t>(c.y[static_cast<std::size_t>(j)])] += take;
            v.sum += take * c.y[static_cast<std::size_t>(j)];
            v.votes += take;
            if (v.votes == k) break;
          }
          X += mirtolan_test::oracle_loss(v, classifier, c.y[static_cast<std::size_t>(i)], nullptr,
                                          nullptr);
        }
        X /= n * p0;
        sum += X;
        sum2 += X * X;
      }
      const double mean = sum / B;
      const double se = std::sqrt((sum2 / B - mean * mean) / B);
      EXPECT_LT(std::fabs(est[a * 5] - mean), 4 * se)
          << mirtolan_test::oob_rule_name(rule) << " k = " << k << ": closed form " << est[a * 5]
          << ", simulated " << mean << " +- " << se;
    }
  }
}

// The law of the k-th nearest draw: what it keeps, plus the tail beyond the depth, plus the
// dropped terms, is all of the probability; the neglected part is below 1e-17; the depths for
// n = 10^6 are those the header states.
TEST(OobLaw, NeglectsLessThanTheBound) {
  struct Row {
    int n, k, depth_lo, depth_hi;
  };
  const Row rows[] = {{7, 3, 6, 6},
                      {300, 1, 38, 38},
                      {300, 3, 40, 48},
                      {1000, 10, 63, 63},
                      {1000000, 1, 40, 40},
                      {1000000, 10, 65, 65},
                      {1000000, 100, 212, 212},
                      {1000000, 30, 104, 104},
                      {10000000, 5, 53, 53},
                      {100, 50, 85, 85}};
  for (const Row& r : rows) {
    const mirtolan::Oob_logs logs(r.n, r.k);
    const mirtolan::Kth_draw_law law = mirtolan::kth_draw_law(logs, r.n, r.k);
    long double kept = 0.0L;
    for (long double p : law.p) kept += p;
    const long double neglected = law.tail + law.dropped;
    EXPECT_LT(neglected, 1e-17L) << "n = " << r.n << ", k = " << r.k;
    // The kept mass is short of 1 by what was neglected, up to the rounding of the terms (their
    // logarithms reach about a ln n, so each term carries a relative error of order 1e-17 to
    // 1e-16 at n = 10^6).
    EXPECT_LE(kept, 1.0L + 1e-15L) << "n = " << r.n << ", k = " << r.k;
    EXPECT_GE(kept, 1.0L - neglected - 1e-15L) << "n = " << r.n << ", k = " << r.k;
    EXPECT_GE(law.depth, r.depth_lo) << "n = " << r.n << ", k = " << r.k;
    EXPECT_LE(law.depth, r.depth_hi) << "n = " << r.n << ", k = " << r.k;
  }
}

// .632+ at its two boundaries. Alternating labels with k = 1: err = 0, gamma = 1/2 and Err(1)
// above gamma, so Err1' = gamma and R = 1: .632+ is gamma itself. k = n: every observation votes,
// so the resubstitution rule predicts the majority for all and err = gamma (the minority share):
// R = 0 and .632+ = 0.368 err + 0.632 min(Err(1), gamma).
TEST(OobPlus, RelativeOverfittingRateZeroAndOne) {
  const int n = 41;
  std::vector<double> x(n), y(n);
  for (int i = 0; i < n; ++i) {
    x[static_cast<std::size_t>(i)] = i;
    y[static_cast<std::size_t>(i)] = i % 2;
  }
  std::vector<double> est;
  ASSERT_EQ(call(MIRTOLAN_OOB_CLASSIFIER, x, y, 1, {1, n}, est, nullptr, 1), MIRTOLAN_OK);
  // k = 1
  EXPECT_EQ(est[1], 0.0);
  EXPECT_NEAR(est[2], 1.0 - (21.0 * 21.0 + 20.0 * 20.0) / (41.0 * 41.0), 1e-15);
  EXPECT_GT(est[0], est[2]);
  EXPECT_NEAR(est[4], est[2], 1e-15);
  EXPECT_NEAR(est[3], 0.632 * est[0], 1e-15);
  // k = n
  EXPECT_NEAR(est[6], 20.0 / 41.0, 1e-15);
  EXPECT_NEAR(est[7], est[6], 1e-15);
  EXPECT_NEAR(est[9], 0.368 * est[6] + 0.632 * std::min(est[5], est[7]), 1e-15);
}

// Threads: bit for bit the same values and estimates for every thread count, for both rules,
// two and three classes (the memoised and the direct evaluation), k repeated and unsorted.
TEST(OobThreads, BitIdenticalForEveryThreadCount) {
  struct Row {
    int rule, classes;
    std::vector<int> ks;
  };
  const Row rows[] = {{MIRTOLAN_OOB_CLASSIFIER, 2, {5, 1, 12, 5}},
                      {MIRTOLAN_OOB_CLASSIFIER, 3, {3, 2}},
                      {MIRTOLAN_OOB_REGRESSION, 0, {7, 1, 30}}};
  for (const Row& r : rows) {
    const mirtolan_test::OobCall c =
        mirtolan_test::make_oob_call(r.rule, 3000, 3, r.ks, 1, 5, std::max(r.classes, 1));
    std::vector<double> est1, err1;
    ASSERT_EQ(call(r.rule, c.x, c.y, 3, r.ks, est1, &err1, 1), MIRTOLAN_OK);
    for (int threads : {2, 4, 7}) {
      std::vector<double> est, err;
      ASSERT_EQ(call(r.rule, c.x, c.y, 3, r.ks, est, &err, threads), MIRTOLAN_OK);
      EXPECT_EQ(std::memcmp(est.data(), est1.data(), est.size() * sizeof(double)), 0)
          << "threads = " << threads;
      EXPECT_EQ(std::memcmp(err.data(), err1.data(), err.size() * sizeof(double)), 0)
          << "threads = " << threads;
    }
    // Repeated k give the same values.
    if (r.ks.size() == 4) {
      for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(est1[j], est1[15 + j]);
    }
  }
}

// With many workers and many k the two-class look-up table exceeds its share of the budget and
// each worker recomputes the losses as it meets them: the same bits as the memoised single
// thread.
TEST(OobThreads, RecomputedLossesEqualMemoisedOnes) {
  std::vector<int> ks;
  for (int k = 1; k <= 50; ++k) ks.push_back(k);
  const mirtolan_test::OobCall c =
      mirtolan_test::make_oob_call(MIRTOLAN_OOB_CLASSIFIER, 300, 2, ks, 1, 11, 2);
  std::vector<double> est1, err1, est16, err16;
  ASSERT_EQ(call(c.rule, c.x, c.y, 2, ks, est1, &err1, 1), MIRTOLAN_OK);
  ASSERT_EQ(call(c.rule, c.x, c.y, 2, ks, est16, &err16, 16), MIRTOLAN_OK);
  EXPECT_EQ(std::memcmp(est1.data(), est16.data(), est1.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(err1.data(), err16.data(), err1.size() * sizeof(double)), 0);
}

}  // namespace
