// The bootstrap's probability functions and the combination table: the worked values, the exact
// shortcuts, the zero cases, the laws summing to one, and the range limit of the bootstrap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "bootstrap/bootstrap_terms.h"
#include "support/combinaison_n_p.h"
#include "support/testing.h"
#include "tables/fonctions.h"

namespace mirtolan {
namespace {

const Fonctions& F10() {
  static const Fonctions f(10);  // ln 1! .. ln 20!
  return f;
}

// One value of a table function. tol = 0 asks for the exact value (bit for bit); otherwise the
// relative difference must stay below tol.
struct ValueCase {
  const char* name;
  long double (*value)();
  long double expected;
  double tol;
};

class TableValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(TableValues, MatchesWorkedValue) {
  const ValueCase& c = GetParam();
  const long double v = c.value();
  if (c.tol == 0.0) {
    EXPECT_TRUE(v == c.expected) << static_cast<double>(v) << " vs "
                                 << static_cast<double>(c.expected);
  } else {
    EXPECT_LT(std::fabs(static_cast<double>((v - c.expected) / c.expected)), c.tol)
        << static_cast<double>(v) << " vs " << static_cast<double>(c.expected);
  }
}

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// The log-factorials are stored in double, so a probability carries a relative error of a few
// double roundings of its logarithms (about 1e-15 for these small arguments).
constexpr double kClose = 1e-14;
const long double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Fonctions, TableValues,
    ::testing::Values(
        ValueCase{"Comb7_0", [] { return F10().comb(7, 0); }, 1.0L, 0},
        ValueCase{"Comb7_7", [] { return F10().comb(7, 7); }, 1.0L, 0},
        ValueCase{"Comb3_5IsZero", [] { return F10().comb(3, 5); }, 0.0L, 0},
        ValueCase{"Comb6_1HasNoShortcut", [] { return F10().comb(6, 1); }, 6.0L, kClose},
        ValueCase{"Comb10_3", [] { return F10().comb(10, 3); }, 120.0L, kClose},
        ValueCase{"Comb20_10TopOfTable", [] { return F10().comb(20, 10); }, 184756.0L, 1e-14},
        ValueCase{"Combno3_2", [] { return F10().combno(3, 2); }, 6.0L, kClose},
        ValueCase{"Combno1_5", [] { return F10().combno(1, 5); }, 1.0L, 0},
        ValueCase{"Combno0_0", [] { return F10().combno(0, 0); }, 1.0L, 0},
        ValueCase{"Combno0_3IsZero", [] { return F10().combno(0, 3); }, 0.0L, 0},
        ValueCase{"PnoTwoDrawsTwoBoxes0", [] { return F10().Pno(1, 1, 2, 0.0); }, 1.0L / 3, kClose},
        ValueCase{"PnoTwoDrawsTwoBoxes1", [] { return F10().Pno(1, 1, 2, 1.0); }, 1.0L / 3, kClose},
        ValueCase{"PnoTwoDrawsTwoBoxes2", [] { return F10().Pno(1, 1, 2, 2.0); }, 1.0L / 3, kClose},
        ValueCase{"Pno2_3_4_1", [] { return F10().Pno(2, 3, 4, 1.0); }, 2.0L / 7, kClose},
        ValueCase{"PnoAllDrawsInOneBox", [] { return F10().Pno(1, 0, 3, 3.0); }, 1.0L, 0},
        ValueCase{"PnoFractionalX", [] { return F10().Pno(2, 3, 4, 1.5); }, 0.0L, 0},
        ValueCase{"PnoNegativeX", [] { return F10().Pno(2, 3, 4, -1.0); }, 0.0L, 0},
        ValueCase{"PnoXAboveC", [] { return F10().Pno(2, 3, 2, 3.0); }, 0.0L, 0},
        ValueCase{"PnoNaNX", [] { return F10().Pno(2, 3, 4, static_cast<double>(kNaN)); }, 0.0L, 0},
        ValueCase{"PnoCumFromBelowZero", [] { return F10().Pno_cum(2, 3, 4, -2.0); }, 1.0L, kClose},
        ValueCase{"PnoCumFromZero", [] { return F10().Pno_cum(2, 3, 4, 0.0); }, 1.0L, kClose},
        ValueCase{"PnoCumUpperTail", [] { return F10().Pno_cum(2, 3, 4, 3.0); }, 17.0L / 70,
                  kClose},
        ValueCase{"PnoCumAboveC", [] { return F10().Pno_cum(2, 3, 4, 5.0); }, 0.0L, 0},
        ValueCase{"PnoCumNoDraws", [] { return F10().Pno_cum(2, 3, 0, 0.0); }, 1.0L, 0},
        ValueCase{"Phyper5_5_4_2", [] { return F10().Phyper(5, 5, 4, 2); }, 100.0L / 210, kClose},
        ValueCase{"PhyperEmpty", [] { return F10().Phyper(0, 0, 0, 0); }, 1.0L, 0},
        ValueCase{"PhyperOutOfSupport", [] { return F10().Phyper(2, 5, 4, 3); }, 0.0L, 0},
        ValueCase{"Nhyper1_3", [] { return F10().Nhyper(1, 3); }, 6.0L / 9, kClose},
        ValueCase{"Nhyper2_3", [] { return F10().Nhyper(2, 3); }, 3.0L / 9, kClose},
        ValueCase{"Nhyper1_5", [] { return F10().Nhyper(1, 5); }, 20.0L / 125, kClose},
        ValueCase{"Nhyper2_5", [] { return F10().Nhyper(2, 5); }, 60.0L / 125, kClose},
        ValueCase{"Nhyper3_5", [] { return F10().Nhyper(3, 5); }, 40.0L / 125, kClose},
        ValueCase{"Nhyper4_5", [] { return F10().Nhyper(4, 5); }, 5.0L / 125, kClose},
        ValueCase{"Nhyper1_2", [] { return F10().Nhyper(1, 2); }, 1.0L, kClose}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

Combinaison_N_P& C10() {
  static Combinaison_N_P c(10);
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Combinaison, TableValues,
    ::testing::Values(
        ValueCase{"C5_0", [] { return C10().Combinaison(5, 0); }, 1.0L, 0},
        ValueCase{"C5_5", [] { return C10().Combinaison(5, 5); }, 1.0L, 0},
        ValueCase{"C0_0", [] { return C10().Combinaison(0, 0); }, 1.0L, 0},
        ValueCase{"C5_1", [] { return C10().Combinaison(5, 1); }, 5.0L, 0},
        ValueCase{"C5_4", [] { return C10().Combinaison(5, 4); }, 5.0L, 0},
        ValueCase{"C3_5IsZero", [] { return C10().Combinaison(3, 5); }, 0.0L, 0},
        ValueCase{"CMinus1_0IsZero", [] { return C10().Combinaison(-1, 0); }, 0.0L, 0},
        ValueCase{"C4_Minus1IsZero", [] { return C10().Combinaison(4, -1); }, 0.0L, 0},
        ValueCase{"C10_3", [] { return C10().Combinaison(10, 3); }, 120.0L, kClose},
        ValueCase{"C10_5TopOfTable", [] { return C10().Combinaison(10, 5); }, 252.0L, kClose}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST(Combinaison, LastValueFollowsEveryCall) {
  Combinaison_N_P c(10);
  EXPECT_TRUE(c.last_value == 0.0L);
  for (int nn = -1; nn <= 10; ++nn) {
    for (int p = -1; p <= 11; ++p) {
      if (nn >= 0 && p >= 0 && p <= nn) {
        const long double v = c.Combinaison(nn, p);
        ASSERT_TRUE(c.last_value == v) << nn << " " << p;
      } else {
        ASSERT_TRUE(c.Combinaison(nn, p) == 0.0L) << nn << " " << p;
        ASSERT_TRUE(c.last_value == 0.0L);
      }
    }
  }
}

TEST(Combinaison, SmallestTableHoldsZeroAndLn2) {
  Combinaison_N_P c(2);
  EXPECT_TRUE(c.log_fact[0] == 0.0L);
  EXPECT_TRUE(c.log_fact[1] == logl(2.0L));
  // The extended table is accurate to a few units of its last place all the way up.
  Combinaison_N_P big(1000);
  EXPECT_LT(mirtolan_test::ulps(big.log_fact[999], lgammal(1001.0L)), 64.0L);
}

TEST(Fonctions, DoubleTableStartsAtZeroAndLn2AndStaysClose) {
  Fonctions f(1);
  EXPECT_EQ(f.log_fact[0], 0.0);
  EXPECT_EQ(f.log_fact[1], 0.6931471805599453);
  Fonctions g(500);
  EXPECT_LT(
      mirtolan_test::relative_difference(g.log_fact[999], static_cast<double>(lgammal(1001.0L))),
      1e-14);
}

// Every law sums to one over its support, for a spread of arguments.
TEST(Fonctions, LawsSumToOne) {
  const Fonctions f(40);
  for (int a = 0; a <= 6; ++a) {
    for (int b = 0; b <= 6; ++b) {
      if (a + b == 0) continue;
      for (int c = 0; c <= 9; ++c) {
        long double s = 0.0L;
        for (int x = 0; x <= c; ++x) s += f.Pno(a, b, c, x);
        ASSERT_LT(std::fabs(static_cast<double>(s - 1.0L)), kClose) << a << " " << b << " " << c;
        // The tail from 0 is the whole law; the tail from x0 is the sum of the terms from x0.
        ASSERT_TRUE(f.Pno_cum(a, b, c, 0.0) == s);
        for (int x0 = -2; x0 <= c + 1; ++x0) {
          long double tail = 0.0L;
          for (int x = x0 < 0 ? 0 : x0; x <= c; ++x) tail += f.Pno(a, b, c, x);
          ASSERT_TRUE(f.Pno_cum(a, b, c, x0) == tail);
        }
      }
    }
  }
  for (int a = 2; a <= 40; ++a) {
    long double s = 0.0L;
    for (int x = 1; x <= a - 1; ++x) s += f.Nhyper(x, a);
    ASSERT_LT(std::fabs(static_cast<double>(s - 1.0L)), 1e-13) << a;
  }
}

// The two forms of Nhyper meet at a = 49 / 50: each agrees with the other form evaluated there.
TEST(Fonctions, NhyperFormsAgreeAtTheSwitch) {
  const Fonctions f(60);
  for (int a : {49, 50}) {
    long double total = 0.0L;
    for (int x = 1; x <= a - 1; ++x) {
      const long double b = f.comb(a, a - x), c = f.comb(a - 1, x), d = f.comb(2 * a - 1, a);
      const long double ratio = (b * c) / (d - 1.0L);
      const long double logs = expl(static_cast<double>((logl(b) + logl(c)) - logl(d)));
      ASSERT_LT(std::fabs(static_cast<double>((ratio - logs) / ratio)), 1e-13) << a << " " << x;
      const long double v = f.Nhyper(x, a);
      ASSERT_TRUE(v == (a <= 49 ? ratio : logs));
      total += v;
    }
    EXPECT_LT(std::fabs(static_cast<double>(total - 1.0L)), 1e-13) << a;
  }
}

// The accepted n limit of the bootstrap: at kMaxBootstrapN every probability of the number of
// left-out observations is finite and the law sums to one; one more and C(2n - 1, n) overflows.
TEST(Fonctions, BootstrapLimitIsTheLastFiniteMultisetCount) {
  const int n = kMaxBootstrapN;
  const Fonctions f(n);
  const long double d = f.comb(2 * n - 1, n);
  ASSERT_TRUE(std::isfinite(d));
  long double total = 0.0L, total_ratio = 0.0L;
  for (int m = 1; m <= n - 1; ++m) {
    const long double p = f.Nhyper(m, n);
    const long double r = (f.comb(n, n - m) * f.comb(n - 1, m)) / (d - 1.0L);
    ASSERT_TRUE(std::isfinite(p) && std::isfinite(r)) << m;
    total += p;
    total_ratio += r;
  }
  EXPECT_LT(std::fabs(static_cast<double>(total - 1.0L)), 1e-8);
  EXPECT_LT(std::fabs(static_cast<double>(total_ratio - 1.0L)), 1e-8);
  const Fonctions g(n + 1);
  EXPECT_TRUE(std::isinf(g.comb(2 * n + 1, n + 1)));
}

}  // namespace
}  // namespace mirtolan
