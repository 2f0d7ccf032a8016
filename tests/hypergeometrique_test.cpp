// Hypergeometric table: support boundaries, the exact ones, values against exact binomial ratios,
// the log-factorial table, and the cap of the cumulative sum.
#include "tables/hypergeometrique.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/testing.h"

namespace mirtolan {
namespace {

// C(a, b) exactly, in 64-bit integers (a <= 60 keeps every intermediate product in range).
std::uint64_t binomial(int a, int b) {
  if (b < 0 || b > a) return 0;
  std::uint64_t r = 1;
  for (int j = 1; j <= b; ++j)
    r = r * static_cast<std::uint64_t>(a - b + j) / static_cast<std::uint64_t>(j);
  return r;
}

long double exact(int A, int B, int C, int X) {
  return static_cast<long double>(binomial(A, X)) * static_cast<long double>(binomial(B, C - X)) /
         static_cast<long double>(binomial(A + B, C));
}

struct Case {
  const char* name;
  int A, B, C, X;
  long double expected;  // exact value; 0 and 1 must come out exactly
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Calcule : public ::testing::TestWithParam<Case> {};

TEST_P(Calcule, Value) {
  const Case& c = GetParam();
  const HyperGeometrique h(20);
  const long double got = h.calcule(c.A, c.B, c.C, c.X);
  if (c.expected == 0.0L || c.expected == 1.0L) {
    EXPECT_EQ(got, c.expected);
  } else {
    // Worked in log space: the logarithms of up to 20! (about 42) carry a few of their own ulps,
    // 2^-58 each, which exp turns into tens of ulps of the result.
    EXPECT_LE(mirtolan_test::ulps(got, c.expected), 256.0L)
        << static_cast<double>(got) << " vs " << static_cast<double>(c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Calcule,
    ::testing::Values(
        // Outside the support: exactly 0.
        Case{"NegativeA", -1, 3, 1, 0, 0.0L}, Case{"NegativeB", 3, -1, 1, 0, 0.0L},
        Case{"NegativeC", 3, 3, -1, 0, 0.0L}, Case{"NegativeX", 3, 3, 1, -1, 0.0L},
        Case{"XAboveA", 2, 5, 3, 3, 0.0L}, Case{"TooFewUnmarked", 5, 1, 4, 2, 0.0L},
        Case{"XAboveC", 5, 5, 2, 3, 0.0L}, Case{"DrawAboveTotal", 2, 2, 5, 2, 0.0L},
        // Every binomial coefficient 1: exactly 1.
        Case{"DrawNothing", 4, 6, 0, 0, 1.0L}, Case{"DrawEverything", 4, 6, 10, 4, 1.0L},
        Case{"AllMarkedAllDrawn", 7, 0, 7, 7, 1.0L}, Case{"NoMarked", 0, 9, 3, 0, 1.0L},
        Case{"EmptyPopulation", 0, 0, 0, 0, 1.0L},
        // Ordinary values.
        Case{"TwoOfFourHalf", 2, 2, 2, 1, 2.0L / 3.0L}, Case{"OneOfThree", 1, 2, 1, 0, 2.0L / 3.0L},
        Case{"Middle", 8, 12, 10, 4, exact(8, 12, 10, 4)},
        Case{"FullTable", 10, 10, 10, 5, exact(10, 10, 10, 5)},
        Case{"Tail", 10, 10, 10, 0, exact(10, 10, 10, 0)}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(HyperGeometrique, LogFactorialTableIsARunningSumFromLn2) {
  const HyperGeometrique h(40);
  EXPECT_EQ(h.log_fact[0], 0.0L);
  EXPECT_EQ(h.log_fact[1], 0.693147180559945309417232121458176568L);
  long double s = h.log_fact[1];
  for (int j = 3; j <= 40; ++j) {
    s = s + logl(static_cast<long double>(j));
    ASSERT_EQ(h.log_fact[j - 1], s) << j;
    EXPECT_LE(mirtolan_test::ulps(h.log_fact[j - 1], lgammal(static_cast<long double>(j + 1))),
              64.0L)
        << j;
  }
}

TEST(HyperGeometrique, SmallestTableServesEveryDrawOfTwo) {
  const HyperGeometrique h(2);
  EXPECT_EQ(h.calcule(1, 1, 1, 1), 0.5L);
  EXPECT_EQ(h.calcule(1, 1, 2, 1), 1.0L);
  EXPECT_EQ(h.repartition(1, 1, 1, 0), 0.5L);
}

TEST(HyperGeometrique, AgreesWithExactRatiosOverASweep) {
  const int N = 40;
  const HyperGeometrique h(N);
  long double worst = 0.0L;
  for (int A = 0; A <= N; ++A) {
    for (int B = 0; A + B <= N; ++B) {
      for (int C = 0; C <= A + B; ++C) {
        for (int X = 0; X <= C; ++X) {
          const long double want = exact(A, B, C, X);
          const long double got = h.calcule(A, B, C, X);
          if (want == 0.0L) {
            ASSERT_EQ(got, 0.0L);
          } else {
            worst = std::fmax(worst, mirtolan_test::ulps(got, want));
          }
        }
      }
    }
  }
  // The logarithms of up to 40! carry an absolute error of a few ulps of 110, which exp turns
  // into a relative error of about 2^-57.
  EXPECT_LE(worst, 2048.0L);
}

TEST(HyperGeometrique, RepartitionIsTheCappedRunningSum) {
  const int N = 30;
  const HyperGeometrique h(N);
  int capped = 0;
  for (int A = 0; A <= N; ++A) {
    for (int B = 0; A + B <= N; ++B) {
      for (int C = 0; C <= A + B; ++C) {
        EXPECT_EQ(h.repartition(A, B, C, -1), 0.0L);
        long double s = 0.0L;
        for (int K = 0; K <= C + 2; ++K) {
          s = s + h.calcule(A, B, C, K);
          capped += s > 1.0L;
          const long double want = s > 1.0L ? 1.0L : s;
          ASSERT_EQ(h.repartition(A, B, C, K), want) << A << " " << B << " " << C << " " << K;
          ASSERT_LE(h.repartition(A, B, C, K), 1.0L);
        }
        EXPECT_LE(std::fabs(h.repartition(A, B, C, C) - 1.0L), 1e-16L);
      }
    }
  }
  EXPECT_GT(capped, 0) << "no sum above 1: the cap was never exercised";
}

}  // namespace
}  // namespace mirtolan
