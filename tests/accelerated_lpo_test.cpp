// The accelerated unweighted leave-p-out exports against the literal algorithm, kept here as the
// oracle: the literal k-d tree search and the per-observation evaluation exactly as the closed
// forms state it (conditional errors recomputed at every position, inclusion weights recomputed
// for every observation, every pair term recomputed). Results must agree bit for bit, on tie-free
// data and on tie-heavy data (integer grids, duplicates), where the lists follow the literal
// offering order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/points.h"
#include "mirtolan.h"
#include "neighbours/kd_tree.h"
#include "support/literal_tree.h"
#include "support/testing.h"
#include "tables/hypergeometrique.h"

namespace mirtolan {
namespace {

struct Literal {
  std::vector<double> errors;
  double risk = 0.0;
};

// Covers every choice of p left-out observations without listing them: each position i where the
// k-th kept neighbour can sit gets a probability, P[i - k], and a conditional error, and their
// products are summed.
Literal literal_classifier(const std::vector<double>& x, const std::vector<double>& y, int n, int d,
                           int k, int p) {
  make_points pts(x.data(), y.data(), n, d);
  literal::KD_tree tree(d, n, 0, pts.points);
  // One of the p left out is the observation itself, so at most p - 1 neighbours vanish and the
  // k-th kept one sits at position k + p - 1 at the latest.
  tree.search_neighbors_KD(pts.points, k + p - 1);
  HyperGeometrique hg(n);
  std::vector<double> P(static_cast<std::size_t>(p));
  for (int i = k; i <= k + p - 1; ++i) {
    // calcule gives the chance that i - k of the p - 1 others left out are among the first i
    // neighbours, and k / i the chance that the i-th is kept. For k = 1, p = 2 the products are (n
    // - 2) / (n - 1) and 1 / (n - 1), which add up to 1.
    const double f = k * (1.0 / i);
    P[static_cast<std::size_t>(i - k)] =
        static_cast<double>(hg.calcule(i, n - i - 1, p - 1, i - k) * f);
  }
  Literal out;
  for (int row = 0; row < n; ++row) {
    point* const* nb = tree.neighbor_lists[row].neighbors;
    int c0 = 0, c1 = 0;
    for (int j = 0; j < k - 1; ++j) (nb[j]->response == 1.0 ? c1 : c0) += 1;
    double s = 0.0;
    for (int i = k; i <= k + p - 1; ++i) {
      (nb[i - 1]->response == 1.0 ? c1 : c0) += 1;
      const bool y1 = pts.points[row].response != 0.0;
      const bool z1 = nb[i - 1]->response != 0.0;
      const int h = k / 2;
      const int opposite = y1 ? c0 : c1;
      // A and B count opposite and agreeing labels among the first i - 1 neighbours, so neighbour
      // i is taken out of whichever count holds it. With k = 3, i = 5, two opposite labels and an
      // agreeing neighbour i, A = B = 2, t = 1 and the error is 1/6.
      const int A = y1 == z1 ? opposite : opposite - 1;
      const int B = y1 == z1 ? i - 1 - opposite : i - opposite;
      // Neighbour i votes for certain, so if it opposes, the other k - 1 may hold one opposite
      // vote fewer. For k = 1 that makes t = -1, repartition returns 0 and the error is 1.
      const int t = y1 == z1 ? h : h - 1;
      double err = 0.0;
      if (k % 2 == 1) {
        err = static_cast<double>(1.0L - hg.repartition(A, B, k - 1, t));
      } else {
        // An even k can split the vote evenly, which happens at exactly t opposite votes among the
        // k - 1 and counts as half an error.
        const long double wrong = 1.0L - hg.repartition(A, B, k - 1, t);
        err = static_cast<double>(wrong + 0.5L * hg.calcule(A, B, k - 1, t));
      }
      s = s + P[static_cast<std::size_t>(i - k)] * err;
    }
    out.errors.push_back(s);
    out.risk = s + out.risk;
  }
  out.risk = (1.0 / n) * out.risk;
  return out;
}

// Expands the expected squared error of the k-neighbour mean: S3 is the expected mean, while S1
// and S2 carry the squares and the cross products of the mean's square.
Literal literal_regression(const std::vector<double>& x, const std::vector<double>& yv, int n,
                           int d, int k, int p) {
  make_points pts(x.data(), yv.data(), n, d);
  literal::KD_tree tree(d, n, 0, pts.points);
  tree.search_neighbors_KD(pts.points, k + p - 1);
  HyperGeometrique hg(n);
  const int L = k + p - 1;
  std::vector<double> h(static_cast<std::size_t>(p));
  for (int t = 0; t < p; ++t)
    h[static_cast<std::size_t>(t)] =
        static_cast<double>(hg.calcule(k + t, n - 1 - k - t, p - 1, t));
  // Same quantity as h[q - k] but kept in extended precision; swapping one for the other could
  // change the last bits.
  auto Hyp = [&](int q) { return hg.calcule(q, n - 1 - q, p - 1, q - k); };
  Literal out;
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    point* const* nb = tree.neighbor_lists[i].neighbors;
    auto y = [&](int r) { return nb[r - 1]->response; };
    // Probability that neighbour r is among the k kept ones, divided by k: a is the case where r
    // is the k-th, b the cases where the k-th lies further out at q. Skipping q <= r also keeps q
    // - 1 above 0.
    auto pi = [&](int r) {
      const double a = r >= k ? (1.0 / r) * h[static_cast<std::size_t>(r - k)] : 0.0;
      double b = 0.0;
      for (int q = k; q <= k + p - 1; ++q) {
        if (q <= r) continue;
        b = static_cast<double>(b + ((Hyp(q) * (1.0 / q)) * (k - 1)) / (q - 1));
      }
      return a + b;
    };
    double S1 = 0.0, S3 = 0.0, S2 = 0.0;
    for (int r = 1; r <= L; ++r) S1 = S1 + pi(r) * (y(r) * y(r));
    for (int q = k; q <= k + p - 1; ++q) {
      double D = 0.0;
      for (int r = 1; r <= L - 1; ++r) {
        double inner = 0.0;
        for (int s = r + 1; s <= L; ++s) {
          if (s == q) {
            inner = inner + ((k - 1) * y(s)) / (q - 1);
          } else if (s < q) {
            // Here r and s both have to be among the k - 1 kept before q, hence two factors. Since
            // 2 <= s < q, the divisor q - 2 is at least 1.
            inner = inner + ((k - 1) * y(s) * (k - 2)) / (static_cast<double>(q - 1) * (q - 2));
          }
        }
        D = D + y(r) * inner;
      }
      S2 = static_cast<double>(S2 + (Hyp(q) * (1.0 / q)) * D);
    }
    for (int r = 1; r <= L; ++r) S3 = S3 + pi(r) * y(r);
    const double Yi = pts.points[i].response;
    // For k = p = 1, S1 = y(1)^2, S2 = 0 and S3 = y(1), so e reduces to (Yi - y(1))^2.
    const double e = (((1.0 / k) * S1 + Yi * Yi) + (2.0 / k) * S2) - (Yi + Yi) * S3;
    out.errors.push_back(e);
    total = total + e;
  }
  out.risk = (1.0 / n) * total;
  return out;
}

struct Case {
  const char* name;
  int n, d, k, p;
  int grid;  // 0: tie-free uniform coordinates; g > 0: integer coordinates in 0 .. g - 1
};

class AgainstLiteral : public ::testing::TestWithParam<Case> {};

std::vector<double> coordinates(const Case& c, mirtolan_test::Rng& rng) {
  std::vector<double> x(static_cast<std::size_t>(c.n) * c.d);
  for (double& v : x) v = c.grid > 0 ? rng.below(c.grid) : rng.uniform(-1.0, 1.0);
  return x;
}

TEST_P(AgainstLiteral, ClassifierBitForBit) {
  const Case c = GetParam();
  // The seed depends on the case alone, and coordinates are drawn before labels; changing either
  // gives different data.
  mirtolan_test::Rng rng(400u + static_cast<unsigned>(c.n + c.k * 3 + c.p * 7));
  const std::vector<double> x = coordinates(c, rng);
  const std::vector<double> y = rng.labels(static_cast<std::size_t>(c.n));
  const Literal want = literal_classifier(x, y, c.n, c.d, c.k, c.p);
  std::vector<double> errors(static_cast<std::size_t>(c.n));
  double risk = 0.0;
  ASSERT_EQ(mirtolan_knn_NP_binaire(x.data(), y.data(), c.n, c.d, c.k, c.p, &risk, errors.data()),
            MIRTOLAN_OK);
  EXPECT_TRUE(mirtolan_test::same_bits(risk, want.risk)) << risk << " vs " << want.risk;
  for (int i = 0; i < c.n; ++i)
    ASSERT_TRUE(mirtolan_test::same_bits(errors[static_cast<std::size_t>(i)],
                                         want.errors[static_cast<std::size_t>(i)]))
        << "observation " << i;
}

TEST_P(AgainstLiteral, RegressionBitForBit) {
  const Case c = GetParam();
  mirtolan_test::Rng rng(500u + static_cast<unsigned>(c.n + c.k * 3 + c.p * 7));
  const std::vector<double> x = coordinates(c, rng);
  std::vector<double> y = rng.doubles(static_cast<std::size_t>(c.n), -3.0, 5.0);
  const Literal want = literal_regression(x, y, c.n, c.d, c.k, c.p);
  std::vector<double> errors(static_cast<std::size_t>(c.n));
  double risk = 0.0;
  ASSERT_EQ(
      mirtolan_knn_NP_regression(x.data(), y.data(), c.n, c.d, c.k, c.p, &risk, errors.data()),
      MIRTOLAN_OK);
  EXPECT_TRUE(mirtolan_test::same_bits(risk, want.risk)) << risk << " vs " << want.risk;
  for (int i = 0; i < c.n; ++i)
    ASSERT_TRUE(mirtolan_test::same_bits(errors[static_cast<std::size_t>(i)],
                                         want.errors[static_cast<std::size_t>(i)]))
        << "observation " << i;
}

// Each case keeps k + p - 1 below n, so enough neighbours exist. Odd and even k reach both vote
// rules.
INSTANTIATE_TEST_SUITE_P(
    Exports, AgainstLiteral,
    ::testing::Values(Case{"Uniform_k1_p1", 60, 2, 1, 1, 0}, Case{"Uniform_k3_p5", 80, 3, 3, 5, 0},
                      Case{"Uniform_k4_p7", 90, 2, 4, 7, 0},
                      Case{"Uniform_k7_p20", 120, 4, 7, 20, 0}, Case{"Grid_k2_p3", 150, 2, 2, 3, 4},
                      Case{"Grid_k5_p10", 300, 3, 5, 10, 3}, Case{"Grid_k6_p4", 200, 1, 6, 4, 5},
                      Case{"Grid_k1_p30", 100, 2, 1, 30, 3},
                      Case{"Grid_k11_p40", 400, 2, 11, 40, 6},
                      // Beyond the search's sample: lists in tree order, and a mix of lists
                      // that tie and lists that do not.
                      Case{"Uniform_k5_p12_n700", 700, 3, 5, 12, 0},
                      Case{"Grid40_k3_p6_n900", 900, 2, 3, 6, 40}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirtolan
