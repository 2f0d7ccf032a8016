// The fast exact bootstrap against the literal evaluation (EpsilonBootstrap): the same bits for
// the risk and for every contribution, on tie-free data and on tie-heavy data (integer grids,
// duplicates, one repeated point), with and without narrowing, labels of both kinds, and the
// export as a host calls it.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bootstrap/bootstrap_fast.h"
#include "mirtolan.h"
#include "support/epsilon_bootstrap.h"
#include "support/testing.h"

namespace mirtolan {
namespace {

enum class Data { kUniform, kGrid, kDuplicates, kOnePoint };

const char* data_name(Data v) {
  switch (v) {
    case Data::kUniform:
      return "Uniform";
    case Data::kGrid:
      return "Grid";
    case Data::kDuplicates:
      return "Duplicates";
    case Data::kOnePoint:
      return "OnePoint";
  }
  return "?";
}

std::vector<double> make_x(Data kind, int n, int d, mirtolan_test::Rng& rng) {
  std::vector<double> x(static_cast<std::size_t>(n) * static_cast<std::size_t>(d));
  switch (kind) {
    case Data::kUniform:
      for (double& v : x) v = rng.uniform(-1.0, 1.0);
      break;
    case Data::kGrid:  // coordinates in 0 .. 3: many equal distances
      for (double& v : x) v = static_cast<double>(rng.below(4));
      break;
    case Data::kDuplicates: {  // every point a copy of one of about n / 3 distinct points
      const int distinct = n / 3 > 0 ? n / 3 : 1;
      std::vector<double> base(static_cast<std::size_t>(distinct) * static_cast<std::size_t>(d));
      for (double& v : base) v = rng.uniform();
      for (int i = 0; i < n; ++i) {
        const int b = rng.below(distinct);
        for (int c = 0; c < d; ++c) {
          x[static_cast<std::size_t>(i) * d + c] = base[static_cast<std::size_t>(b) * d + c];
        }
      }
      break;
    }
    case Data::kOnePoint:  // every distance 0
      for (double& v : x) v = 0.25;
      break;
  }
  return x;
}

struct Outcome {
  double risk = 0.0;
  std::vector<double> contributions;
};

Outcome literal(const std::vector<double>& x, const std::vector<double>& y, int d, int k,
                double epsilon) {
  int n = static_cast<int>(y.size());
  Outcome o;
  o.contributions.assign(y.size(), -7.0);
  EpsilonBootstrap b(x.data(), y.data(), &n, &d, &k, &epsilon, &o.risk, o.contributions.data());
  return o;
}

Outcome fast(const std::vector<double>& x, const std::vector<double>& y, int d, int k,
             double epsilon) {
  const int n = static_cast<int>(y.size());
  Outcome o;
  o.contributions.assign(y.size(), -7.0);
  bootstrap_risk_fast(x.data(), y.data(), n, d, k, epsilon, &o.risk, o.contributions.data());
  return o;
}

void expect_same_bits(const Outcome& want, const Outcome& got, const std::string& where) {
  EXPECT_TRUE(mirtolan_test::same_bits(want.risk, got.risk))
      << where << ": risk " << want.risk << " vs " << got.risk;
  ASSERT_EQ(want.contributions.size(), got.contributions.size());
  EXPECT_EQ(0, std::memcmp(want.contributions.data(), got.contributions.data(),
                           want.contributions.size() * sizeof(double)))
      << where << ": contributions differ";
}

// The (n, k) pairs tried: every k up to n = 9, then the ends, the middle and small k, and with
// `far` a few larger n (the literal evaluation's cost grows like n^4 k^2, so they stay few).
std::vector<std::pair<int, int>> sizes(bool far) {
  std::vector<std::pair<int, int>> v;
  for (int n = 2; n <= 9; ++n) {
    for (int k = 1; k <= n - 1; ++k) v.emplace_back(n, k);
  }
  for (int n : {12, 17}) {
    for (int k : {1, 2, 3, 4, n / 2, n / 2 + 1, n - 1}) v.emplace_back(n, k);
  }
  if (far) {
    for (int k : {1, 3, 11}) v.emplace_back(24, k);
    v.emplace_back(31, 2);
    v.emplace_back(40, 3);
  }
  return v;
}

struct Case {
  Data data;
  int d;
  double epsilon;
  bool far;
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << data_name(c.data) << " d=" << c.d << " eps=" << c.epsilon;
}

class SameBits : public ::testing::TestWithParam<Case> {};

TEST_P(SameBits, RiskAndContributionsForManyNAndK) {
  const Case c = GetParam();
  mirtolan_test::Rng rng(7000u + static_cast<unsigned>(c.data) * 31u + static_cast<unsigned>(c.d));
  for (const auto& nk : sizes(c.far)) {
    const int n = nk.first, k = nk.second;
    const std::vector<double> x = make_x(c.data, n, c.d, rng);
    const std::vector<double> y = rng.labels(static_cast<std::size_t>(n));
    expect_same_bits(literal(x, y, c.d, k, c.epsilon), fast(x, y, c.d, k, c.epsilon),
                     "n=" + std::to_string(n) + " k=" + std::to_string(k));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Data, SameBits,
    ::testing::Values(Case{Data::kUniform, 2, 0.0, true}, Case{Data::kUniform, 1, 0.05, false},
                      Case{Data::kGrid, 2, 0.0, true}, Case{Data::kGrid, 3, 0.2, false},
                      Case{Data::kDuplicates, 2, 0.0, true},
                      Case{Data::kDuplicates, 1, 0.01, false}, Case{Data::kOnePoint, 1, 0.0, false},
                      Case{Data::kUniform, 2, 0.999, true}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(data_name(info.param.data)) + "_d" + std::to_string(info.param.d) +
             "_eps" + std::to_string(static_cast<int>(info.param.epsilon * 1000));
    });

// Labels that are all equal, all but one equal, and a -0.0 label (the checks accept it as 0; the
// literal evaluation returns its sign in some votes, so the classes are kept apart).
TEST(SameBitsLabels, UniformSignedZeroAndLopsidedLabels) {
  mirtolan_test::Rng rng(99u);
  for (int n : {3, 8, 17}) {
    const std::vector<double> x = make_x(Data::kGrid, n, 2, rng);
    std::vector<std::vector<double>> label_sets;
    label_sets.emplace_back(static_cast<std::size_t>(n), 1.0);
    label_sets.emplace_back(static_cast<std::size_t>(n), 0.0);
    std::vector<double> one_off(static_cast<std::size_t>(n), 0.0);
    one_off[static_cast<std::size_t>(n / 2)] = 1.0;
    label_sets.push_back(one_off);
    std::vector<double> signed_zero = rng.labels(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < signed_zero.size(); i += 2) {
      if (signed_zero[i] == 0.0) signed_zero[i] = -0.0;
    }
    label_sets.push_back(signed_zero);
    for (const std::vector<double>& y : label_sets) {
      for (int k : {1, 2, 3, n / 2 + 1, n - 1}) {
        if (k > n - 1) continue;
        expect_same_bits(literal(x, y, 2, k, 0.0), fast(x, y, 2, k, 0.0),
                         "n=" + std::to_string(n) + " k=" + std::to_string(k));
      }
    }
  }
}

// The export goes through the fast evaluation: as a host calls it, it returns the literal's bits.
TEST(SameBitsExport, CheckedTwinReturnsTheLiteralBits) {
  mirtolan_test::Rng rng(4242u);
  const int n = 25, d = 2;
  const std::vector<double> x = make_x(Data::kDuplicates, n, d, rng);
  const std::vector<double> y = rng.labels(static_cast<std::size_t>(n));
  for (int k : {1, 3, 12}) {
    Outcome got;
    got.contributions.assign(static_cast<std::size_t>(n), -7.0);
    ASSERT_EQ(MIRTOLAN_OK, mirtolan_EBootstrap(x.data(), y.data(), n, d, k, 0.0, &got.risk,
                                               got.contributions.data()));
    expect_same_bits(literal(x, y, d, k, 0.0), got, "k=" + std::to_string(k));
  }
}

}  // namespace
}  // namespace mirtolan
