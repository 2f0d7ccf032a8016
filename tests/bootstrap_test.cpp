// The exact bootstrap: the worked examples, the narrowing by epsilon, full enumeration of every
// bootstrap sample on small data, the boundary as a host sees it, its own limits (n and epsilon),
// and release of everything on an allocation failure at any step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "mirtolan.h"
#include "support/epsilon_bootstrap.h"
#include "support/lpo_oracle.h"
#include "support/testing.h"

// Allocation counting for this executable: a countdown makes the chosen allocation fail, and the
// number of live blocks shows whether a failed call released everything it had built.
namespace {
long g_live_blocks = 0;
long g_fail_countdown = -1;  // -1: never fail
}  // namespace

// Kept out of line, and each calling malloc/free itself, so that the compiler never pairs free()
// with a new expression and a checker that substitutes its own allocator (valgrind) replaces all
// of them together; the test below skips itself when that happens.
namespace {
void* counted_alloc(std::size_t size) {
  if (g_fail_countdown == 0) throw std::bad_alloc();
  if (g_fail_countdown > 0) --g_fail_countdown;
  void* p = std::malloc(size > 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  ++g_live_blocks;
  return p;
}
void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  --g_live_blocks;
  std::free(p);
}
}  // namespace

__attribute__((noinline)) void* operator new(std::size_t size) { return counted_alloc(size); }
__attribute__((noinline)) void* operator new[](std::size_t size) { return counted_alloc(size); }
__attribute__((noinline)) void operator delete(void* p) noexcept { counted_free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { counted_free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace mirtolan {
namespace {

struct Result {
  double risk;
  std::vector<double> contributions;
  int Binf, Bsup;
};

Result run(std::vector<double> x, std::vector<double> y, int d, int k, double epsilon) {
  const int n = static_cast<int>(y.size());
  double risk = -1.0;
  std::vector<double> errors(static_cast<std::size_t>(n), -1.0);
  EpsilonBootstrap b(x.data(), y.data(), &n, &d, &k, &epsilon, &risk, errors.data());
  EXPECT_EQ(risk, b.risk);
  return {risk, errors, b.Binf, b.Bsup};
}

// ---------------------------------------------------------------------------------------------
// Worked examples with exact rational answers, epsilon = 0, d = 1.

struct Example {
  const char* name;
  std::vector<double> x, y;
  int k;
  double risk;
  std::vector<double> contributions;
};
void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

class Examples : public ::testing::TestWithParam<Example> {};

TEST_P(Examples, ExactRiskAndContributions) {
  const Example& e = GetParam();
  const Result r = run(e.x, e.y, 1, e.k, 0.0);
  EXPECT_NEAR(r.risk, e.risk, 1e-12);
  ASSERT_EQ(r.contributions.size(), e.contributions.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < e.contributions.size(); ++i) {
    EXPECT_NEAR(r.contributions[i], e.contributions[i], 1e-12) << "observation " << i;
    sum += r.contributions[i];
  }
  EXPECT_EQ(r.risk, sum);  // the risk is the running sum of the contributions, in order
}

INSTANTIATE_TEST_SUITE_P(
    Worked, Examples,
    ::testing::Values(
        Example{"TwoDiffer", {0, 1}, {0, 1}, 1, 1.0, {0.5, 0.5}},
        Example{"TwoAgree", {0, 1}, {1, 1}, 1, 0.0, {0.0, 0.0}},
        Example{"FourK1",
                {0, 1, 3, 7},
                {0, 0, 1, 1},
                1,
                22.0 / 51,
                {13.0 / 204, 13.0 / 204, 49.0 / 204, 13.0 / 204}},
        // Contributions for k = 2 and 3 from an exact rational enumeration of the 34 samples.
        Example{"FourK2",
                {0, 1, 3, 7},
                {0, 0, 1, 1},
                2,
                28.0 / 51,
                {11.0 / 102, 11.0 / 102, 23.0 / 102, 11.0 / 102}},
        Example{"FourK3",
                {0, 1, 3, 7},
                {0, 0, 1, 1},
                3,
                2.0 / 3,
                {31.0 / 204, 31.0 / 204, 43.0 / 204, 31.0 / 204}},
        Example{"FiveK4Ties",
                {0, 1, 3, 7, 15},
                {0, 1, 0, 1, 1},
                4,
                473.0 / 750,
                {229.0 / 1500, 47.0 / 375, 229.0 / 1500, 7.0 / 60, 1.0 / 12}}),
    [](const ::testing::TestParamInfo<Example>& info) { return std::string(info.param.name); });

TEST(Examples, AllEqualResponsesGiveExactlyZero) {
  for (double label : {0.0, 1.0}) {
    for (int k = 1; k <= 5; ++k) {
      const Result r = run({0, 1, 3, 7, 15, 31}, std::vector<double>(6, label), 1, k, 0.0);
      EXPECT_EQ(r.risk, 0.0) << label << " k=" << k;
      for (double c : r.contributions) EXPECT_EQ(c, 0.0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Narrowing by epsilon.

TEST(Epsilon, NarrowingExampleForFiveObservations) {
  // P(m) = 20, 60, 40, 5 (/125): m = 4 goes (5/125 < 0.05), then 5/125 + 20/125 >= 0.05 stops.
  const Result r = run({0, 1, 3, 7, 15}, {0, 1, 0, 1, 1}, 1, 2, 0.05);
  EXPECT_EQ(r.Binf, 1);
  EXPECT_EQ(r.Bsup, 3);
  const Result exact = run({0, 1, 3, 7, 15}, {0, 1, 0, 1, 1}, 1, 2, 0.0);
  EXPECT_EQ(exact.Binf, 1);
  EXPECT_EQ(exact.Bsup, 4);
}

// A positive epsilon never raises the value and never lowers it by epsilon or more, per
// observation and in total.
TEST(Epsilon, NoLargerAndWithinEpsilonOfTheExactValue) {
  mirtolan_test::Rng rng(77);
  for (int n : {5, 9, 14, 20}) {
    const std::vector<double> x = rng.doubles(static_cast<std::size_t>(n) * 2);
    const std::vector<double> y = rng.labels(static_cast<std::size_t>(n));
    for (int k : {1, 2, 3}) {
      const Result exact = run(x, y, 2, k, 0.0);
      for (double eps : {1e-6, 1e-3, 0.05, 0.3}) {
        const Result r = run(x, y, 2, k, eps);
        EXPECT_LE(r.risk, exact.risk) << n << " " << k << " " << eps;
        EXPECT_LT(exact.risk - r.risk, eps) << n << " " << k << " " << eps;
        EXPECT_LE(r.Binf, r.Bsup);
        for (int i = 0; i < n; ++i) {
          EXPECT_LE(r.contributions[i], exact.contributions[i] + 1e-15);
        }
      }
    }
  }
}

// With epsilon just below 1 the rounded dropped total can stay below it after every other value
// of m is gone; the narrowing must stop at one value instead of walking past the range.
TEST(Epsilon, JustBelowOneKeepsOneValueOfM) {
  const double eps = std::nextafter(1.0, 0.0);
  for (int n = 2; n <= 12; ++n) {
    std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      x[static_cast<std::size_t>(i)] = i * i;
      y[static_cast<std::size_t>(i)] = i % 2;
    }
    const Result r = run(x, y, 1, 1, eps);
    EXPECT_EQ(r.Binf, r.Bsup) << n;
    EXPECT_GE(r.Binf, 1);
    EXPECT_LE(r.Bsup, n - 1);
    EXPECT_TRUE(std::isfinite(r.risk));
  }
}

// ---------------------------------------------------------------------------------------------
// Full enumeration of bootstrap samples: every multiset of n draws (as counts per observation),
// equally likely, the one with every count 1 excluded. Each left-out observation walks its
// brute-force list nearest first, taking each sampled observation as many times as drawn until k
// draws; more than k/2 votes for 1 predict 1, exactly k/2 is half an error. Contribution i is the
// mean over samples of (error of i if left out) / m.
struct Enumerated {
  long double risk = 0.0L;
  std::vector<long double> contributions;
};

Enumerated enumerate_bootstrap(const std::vector<double>& x, const std::vector<double>& y, int d,
                               int k) {
  const int n = static_cast<int>(y.size());
  const auto order = mirtolan_test::brute_order(x, n, d);
  Enumerated out;
  out.contributions.assign(static_cast<std::size_t>(n), 0.0L);
  std::vector<int> counts(static_cast<std::size_t>(n), 0);
  long long samples = 0;
  std::function<void(int, int)> place = [&](int obs, int left) {
    if (obs == n - 1) {
      counts[static_cast<std::size_t>(obs)] = left;
      bool all_once = true;
      int m = 0;
      for (int c : counts) {
        all_once = all_once && c == 1;
        m += c == 0;
      }
      if (all_once) return;
      ++samples;
      for (int i = 0; i < n; ++i) {
        if (counts[static_cast<std::size_t>(i)] != 0) continue;
        int taken = 0, votes1 = 0;
        for (int nb : order[static_cast<std::size_t>(i)]) {
          const int take = std::min(counts[static_cast<std::size_t>(nb)], k - taken);
          taken += take;
          if (y[static_cast<std::size_t>(nb)] == 1.0) votes1 += take;
          if (taken == k) break;
        }
        long double err;
        if (2 * votes1 > k) {
          err = 1.0L - y[static_cast<std::size_t>(i)];
        } else if (2 * votes1 < k) {
          err = y[static_cast<std::size_t>(i)];
        } else {
          err = 0.5L;
        }
        out.contributions[static_cast<std::size_t>(i)] += err / m;
      }
      return;
    }
    for (int c = 0; c <= left; ++c) {
      counts[static_cast<std::size_t>(obs)] = c;
      place(obs + 1, left - c);
    }
  };
  place(0, n);
  for (long double& c : out.contributions) {
    c /= static_cast<long double>(samples);
    out.risk += c;
  }
  return out;
}

struct OracleCase {
  int n, d, k;
  unsigned seed;
};
void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.n << "/" << c.d << "/" << c.k; }

class AgainstEnumeration : public ::testing::TestWithParam<OracleCase> {};

TEST_P(AgainstEnumeration, SameRiskAndContributions) {
  const OracleCase c = GetParam();
  mirtolan_test::Rng rng(c.seed);
  for (int trial = 0; trial < 4; ++trial) {
    // Random coordinates are tie-free, so brute-force order and the heap's order agree.
    const std::vector<double> x = rng.doubles(static_cast<std::size_t>(c.n) * c.d, -1.0, 1.0);
    const std::vector<double> y = rng.labels(static_cast<std::size_t>(c.n));
    const Enumerated want = enumerate_bootstrap(x, y, c.d, c.k);
    const Result got = run(x, y, c.d, c.k, 0.0);
    EXPECT_NEAR(got.risk, static_cast<double>(want.risk), 1e-12) << "trial " << trial;
    for (int i = 0; i < c.n; ++i) {
      EXPECT_NEAR(got.contributions[static_cast<std::size_t>(i)],
                  static_cast<double>(want.contributions[static_cast<std::size_t>(i)]), 1e-13)
          << "trial " << trial << " observation " << i;
    }
    // The reordered sum of mirtolan_bootstrap_multiset, against the same enumeration.
    double risk = 0.0;
    std::vector<double> errors(static_cast<std::size_t>(c.n));
    ASSERT_EQ(MIRTOLAN_OK, mirtolan_bootstrap_multiset(x.data(), y.data(), c.n, c.d, c.k, &risk,
                                                       errors.data(), 1));
    EXPECT_NEAR(risk, static_cast<double>(want.risk), 1e-15) << "trial " << trial;
    for (int i = 0; i < c.n; ++i) {
      EXPECT_NEAR(errors[static_cast<std::size_t>(i)],
                  static_cast<double>(want.contributions[static_cast<std::size_t>(i)]), 1e-16)
          << "trial " << trial << " observation " << i;
    }
  }
}

std::vector<OracleCase> oracle_cases() {
  std::vector<OracleCase> v;
  for (int n = 2; n <= 7; ++n) {
    for (int k = 1; k <= 4 && k <= n - 1; ++k) {
      v.push_back({n, n % 2 + 1, k, static_cast<unsigned>(500 + 10 * n + k)});
    }
  }
  v.push_back({8, 3, 3, 881u});
  v.push_back({8, 2, 4, 882u});
  return v;
}

INSTANTIATE_TEST_SUITE_P(SmallData, AgainstEnumeration, ::testing::ValuesIn(oracle_cases()),
                         [](const ::testing::TestParamInfo<OracleCase>& info) {
                           return "n" + std::to_string(info.param.n) + "_d" +
                                  std::to_string(info.param.d) + "_k" +
                                  std::to_string(info.param.k);
                         });

// The worked examples against the same enumeration (their data are tie-free).
TEST(AgainstEnumeration, WorkedExamplesToo) {
  for (int k = 1; k <= 3; ++k) {
    const Enumerated want = enumerate_bootstrap({0, 1, 3, 7}, {0, 0, 1, 1}, 1, k);
    EXPECT_NEAR(run({0, 1, 3, 7}, {0, 0, 1, 1}, 1, k, 0.0).risk, static_cast<double>(want.risk),
                1e-12);
  }
  EXPECT_NEAR(
      static_cast<double>(enumerate_bootstrap({0, 1, 3, 7, 15}, {0, 1, 0, 1, 1}, 1, 4).risk),
      473.0 / 750, 1e-15);
}

// ---------------------------------------------------------------------------------------------
// Neighbour lists.

TEST(Neighbourhoods, CompleteListsWithDuplicatesFirst) {
  // Observations 1 and 3 coincide: each is at distance 0 ahead of every other observation.
  std::vector<double> x = {0.0, 5.0, 9.0, 5.0, 2.0};
  std::vector<double> y = {0, 1, 0, 1, 0};
  int n = 5, d = 1, k = 2;
  double eps = 0.0, risk = 0.0;
  std::vector<double> errors(5);
  EpsilonBootstrap b(x.data(), y.data(), &n, &d, &k, &eps, &risk, errors.data());
  EXPECT_EQ(b.neighborhoods[1].neighbors[0], &b.points->points[3]);
  EXPECT_EQ(b.neighborhoods[1].distances[0], 0.0);
  EXPECT_EQ(b.neighborhoods[3].neighbors[0], &b.points->points[1]);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(b.neighborhoods[i].query, &b.points->points[i]);
    for (int r = 0; r < n - 1; ++r) {
      EXPECT_NE(b.neighborhoods[i].neighbors[r], b.neighborhoods[i].query);
      if (r > 0) {
        EXPECT_LE(b.neighborhoods[i].distances[r - 1], b.neighborhoods[i].distances[r]);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The boundary as a host sees it.

using LegacyFn = void (*)(double*, double*, int*, int*, int*, double*, double*, double*);
using CheckedFn = int (*)(const double*, const double*, int, int, int, double, double*, double*);
using StatusFn = int (*)();
using ErrorFn = const char* (*)();

class Boundary : public ::testing::Test {
 protected:
  mirtolan_test::SharedLibrary lib;
  LegacyFn legacy = lib.symbol<LegacyFn>("EBootstrap");
  CheckedFn checked = lib.symbol<CheckedFn>("mirtolan_EBootstrap");
  StatusFn status = lib.symbol<StatusFn>("mirtolan_last_status");
  ErrorFn message = lib.symbol<ErrorFn>("mirtolan_last_error");
};

TEST_F(Boundary, GuardsInputsTwinsAndRepeatability) {
  mirtolan_test::Rng rng(9);
  int n = 9, d = 2, k = 3;
  double eps = 0.0;
  std::vector<double> x = rng.doubles(18), y = rng.labels(9);
  const std::vector<double> x0 = x, y0 = y;
  const double guard = -12345.5;
  std::vector<double> out(11, guard);
  double risk[3] = {guard, guard, guard};
  legacy(x.data(), y.data(), &n, &d, &k, &eps, &risk[1], out.data() + 1);
  EXPECT_EQ(status(), MIRTOLAN_OK);
  EXPECT_STREQ(message(), "");
  EXPECT_EQ(risk[0], guard);
  EXPECT_EQ(risk[2], guard);
  EXPECT_EQ(out.front(), guard);
  EXPECT_EQ(out.back(), guard);
  EXPECT_EQ(n, 9);
  EXPECT_EQ(d, 2);
  EXPECT_EQ(k, 3);
  EXPECT_EQ(eps, 0.0);
  EXPECT_EQ(std::memcmp(x.data(), x0.data(), x.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(y.data(), y0.data(), y.size() * sizeof(double)), 0);
  double sum = 0.0;
  for (int i = 1; i <= 9; ++i) sum += out[static_cast<std::size_t>(i)];
  EXPECT_EQ(risk[1], sum);

  // The checked twin, and a second call, give the same bits.
  double risk2 = 0.0;
  std::vector<double> out2(9);
  EXPECT_EQ(checked(x.data(), y.data(), n, d, k, eps, &risk2, out2.data()), MIRTOLAN_OK);
  EXPECT_TRUE(mirtolan_test::same_bits(risk2, risk[1]));
  for (int i = 0; i < 9; ++i) {
    EXPECT_TRUE(mirtolan_test::same_bits(out2[static_cast<std::size_t>(i)],
                                         out[static_cast<std::size_t>(i) + 1]));
  }
}

// The bootstrap's own limits: n up to 8196 and epsilon in [0, 1). Status 1, a message naming the
// export and the limit, NaN in *risk_out and nothing else written. The generic rejections (null
// pointers, n, d, k against n - 1, coordinates, labels, the legacy null scalars) are rows of
// tests/adversarial_test.cpp, for both forms of every export.
struct BadCall {
  const char* name;
  int n;
  double epsilon;
  const char* expected;
};
void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

class Rejects : public Boundary, public ::testing::WithParamInterface<BadCall> {};

TEST_P(Rejects, WritesOnlyNaNAndSaysWhy) {
  const BadCall& c = GetParam();
  const std::vector<double> x = {0, 1, 3, 7}, y = {0, 0, 1, 1};
  double risk = 3.0;
  std::vector<double> out(16, -2.0);
  const int st = checked(x.data(), y.data(), c.n, 1, 1, c.epsilon, &risk, out.data());
  EXPECT_EQ(st, MIRTOLAN_INVALID_ARGUMENT);
  EXPECT_EQ(status(), MIRTOLAN_INVALID_ARGUMENT);
  const std::string msg = message();
  EXPECT_EQ(msg.rfind("EBootstrap: ", 0), 0u) << msg;
  EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
  EXPECT_TRUE(std::isnan(risk));
  for (double v : out) ASSERT_EQ(v, -2.0);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, Rejects,
    ::testing::Values(BadCall{"NBeyondRange", kMaxBootstrapN + 1, 0.0,
                              "n = 8197 exceeds 8196: beyond it the number of bootstrap samples"},
                      BadCall{"EpsilonNegative", 4, -0.1, "epsilon = -0.1"},
                      BadCall{"EpsilonOne", 4, 1.0, "epsilon = 1 must be at least 0 and below 1"},
                      BadCall{"EpsilonNaN", 4, kNaN, "epsilon = nan"}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// An allocation failure at every step in turn: status 2, NaN in *risk_out, nothing else written,
// and every block built so far released.
TEST(AllocationFailure, EveryStepReleasesEverything) {
  const std::vector<double> x = {0, 1, 3, 7, 15, 4}, y = {0, 1, 0, 1, 1, 0};
  std::vector<double> out(6, -2.0);
  double risk = 0.0;
  {
    const long before = g_live_blocks;
    std::unique_ptr<int> probe(new int(1));
    if (g_live_blocks != before + 1) GTEST_SKIP() << "the allocator is replaced by the environment";
  }
  int failures = 0;
  for (long step = 0;; ++step) {
    std::fill(out.begin(), out.end(), -2.0);
    risk = 5.0;
    const long before = g_live_blocks;
    g_fail_countdown = step;
    const int st = mirtolan_EBootstrap(x.data(), y.data(), 6, 1, 3, 0.0, &risk, out.data());
    g_fail_countdown = -1;
    ASSERT_EQ(g_live_blocks, before) << "step " << step;
    if (st == MIRTOLAN_OK) break;
    ++failures;
    ASSERT_EQ(st, MIRTOLAN_OUT_OF_MEMORY) << "step " << step;
    ASSERT_TRUE(std::isnan(risk));
    for (double v : out) ASSERT_EQ(v, -2.0);
  }
  // Nine arrays and tables, one heap and two lists per observation, the point set's three blocks.
  EXPECT_GE(failures, 10);
  EXPECT_NEAR(risk, run(x, y, 1, 3, 0.0).risk, 0.0);
}

}  // namespace
}  // namespace mirtolan
