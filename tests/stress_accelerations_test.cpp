// Adversarial differential tests of the two accelerations that rest on floating-point arguments,
// against the literal algorithms kept in the code:
//  - Vote_counts (one sort per count, tracked reversals, negated runs on scratch, exact memo keys,
//    the equal count's out-of-reach pruning with 2^-30 margins) against kNN_pondere_Weights, on
//    rows built so that subset sums land on, or one ulp around, the threshold: decimal fractions
//    (0.1 + 0.2 != 0.3), powers of two, values near 2^53 where small ones round away, subnormals,
//    zeros of both signs, huge values whose sums overflow, mixed signs;
//  - Exact_search (pruned bucket tree with rounding margins, tie detection, bounded literal
//    replay) against the literal KD_tree search, on point sets built so that distances tie only
//    after rounding or miss a tie by one ulp: coordinates one ulp apart, shells of nearly equal
//    radius, scaled 3-4-5 triangles, permuted coordinates, squares near the underflow threshold,
//    coordinates near the overflow limit the front door accepts, duplicates mixed with
//    near-duplicates, zeros of both signs.
// Every random case comes from a fixed seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/points.h"
#include "lpo/vote_counts.h"
#include "mirtolan.h"
#include "neighbours/exact_search.h"
#include "neighbours/kd_tree.h"
#include "support/literal_tree.h"
#include "support/literal_weighted.h"
#include "support/testing.h"
#include "tables/knn_pondere_weights.h"

namespace mirtolan {
namespace {

using mirtolan_test::Rng;
using mirtolan_test::same_bits;

// =============================================================================================
// Vote_counts against kNN_pondere_Weights
// =============================================================================================

enum class Row_kind {
  decimals,       // multiples of 0.1 in [-1, 1]: sums that miss their decimal value by an ulp
  powers_of_two,  // +-2^e, e in -3 .. 3: exact sums, many exact ties with the threshold
  near_2_53,      // 2^53 and neighbours with small integers: small addends round away
  subnormals,     // small multiples of the least subnormal and zeros of both signs
  huge,           // +-1e300 .. +-1.7e308: partial sums overflow to infinity
  signed_zeros,   // +-0 with +-1 and +-0.5
  mixed,          // any of the above in one row
  one_ulp,        // a few base values and their neighbours one ulp either way
  non_negative,   // |mixed|: the whole count runs on the row (positive family)
  non_positive    // -|mixed|: the whole count runs on the negated run
};

const char* row_kind_name(Row_kind k) {
  switch (k) {
    case Row_kind::decimals:
      return "Decimals";
    case Row_kind::powers_of_two:
      return "PowersOfTwo";
    case Row_kind::near_2_53:
      return "Near2To53";
    case Row_kind::subnormals:
      return "Subnormals";
    case Row_kind::huge:
      return "Huge";
    case Row_kind::signed_zeros:
      return "SignedZeros";
    case Row_kind::mixed:
      return "Mixed";
    case Row_kind::one_ulp:
      return "OneUlp";
    case Row_kind::non_negative:
      return "NonNegative";
    case Row_kind::non_positive:
      return "NonPositive";
  }
  return "";
}

double sign(Rng& rng) { return rng.below(2) == 0 ? 1.0 : -1.0; }

double ulps_from(double v, int steps) {
  for (int s = 0; s < steps; ++s) v = std::nextafter(v, HUGE_VAL);
  for (int s = 0; s > steps; --s) v = std::nextafter(v, -HUGE_VAL);
  return v;
}

double entry(Row_kind kind, Rng& rng) {
  switch (kind) {
    case Row_kind::decimals:
      return (rng.below(21) - 10) * 0.1;
    case Row_kind::powers_of_two:
      return sign(rng) * std::ldexp(1.0, rng.below(7) - 3);
    case Row_kind::near_2_53: {
      const int r = rng.below(6);
      if (r == 0) return sign(rng) * 0x1p53;
      if (r == 1) return sign(rng) * (0x1p53 + 2.0);
      if (r == 2) return sign(rng) * (0x1p53 - 1.0);
      return sign(rng) * (1.0 + rng.below(3));
    }
    case Row_kind::subnormals: {
      const int r = rng.below(8);
      if (r == 0) return 0.0;
      if (r == 1) return -0.0;
      if (r == 2) return sign(rng) * DBL_MIN;
      return sign(rng) * (1 + rng.below(4)) * 0x1p-1074;
    }
    case Row_kind::huge: {
      const int r = rng.below(5);
      if (r == 0) return sign(rng) * DBL_MAX;
      if (r == 1) return sign(rng) * 1e300;
      if (r == 2) return sign(rng) * 0x1p1023;
      return sign(rng) * (1.0 + rng.below(3)) * 1e307;
    }
    case Row_kind::signed_zeros: {
      const int r = rng.below(4);
      if (r == 0) return 0.0;
      if (r == 1) return -0.0;
      return sign(rng) * (r == 2 ? 1.0 : 0.5);
    }
    case Row_kind::mixed:
      return entry(static_cast<Row_kind>(rng.below(6)), rng);
    case Row_kind::one_ulp: {
      static const double base[] = {0.1, 0.3, 1.0, 1.0 / 3.0};
      double v = base[rng.below(4)];
      const int step = rng.below(3) - 1;
      if (step != 0) v = std::nextafter(v, step > 0 ? 2.0 : 0.0);
      return sign(rng) * v;
    }
    case Row_kind::non_negative:
      return std::fabs(entry(static_cast<Row_kind>(rng.below(8)), rng));
    case Row_kind::non_positive:
      return -std::fabs(entry(static_cast<Row_kind>(rng.below(8)), rng));
  }
  return 0.0;
}

// A threshold the classifier could face, or one built to sit on, or one ulp around, a subset sum.
double threshold(const std::vector<double>& row, int m, int kk, Rng& rng) {
  const int r = rng.below(12);
  if (r < 4) return 0 - row[static_cast<std::size_t>(m)];  // as the classifier sets it
  if (r == 4) return rng.below(2) == 0 ? 0.0 : -0.0;
  if (r >= 10) {
    // Next to the sum of the kk largest or the kk smallest magnitudes, where the equal count's
    // out-of-reach test draws its line (relative margins of 2^-30), with either sign.
    std::vector<double> mags(row.begin(), row.begin() + m);
    for (double& v : mags) v = std::fabs(v);
    std::sort(mags.begin(), mags.end());
    double s = 0.0;
    for (int i = 0; i < kk && i < m; ++i)
      s += r == 10 ? mags[static_cast<std::size_t>(m - 1 - i)] : mags[static_cast<std::size_t>(i)];
    static const double factors[] = {1.0,           1.0 + 0x1p-30, 1.0 - 0x1p-30, 1.0 + 0x1p-29,
                                     1.0 - 0x1p-29, 1.0 + 0x1p-52, 1.0 - 0x1p-53};
    s *= factors[rng.below(7)];
    s = ulps_from(s, rng.below(5) - 2);
    return rng.below(2) == 0 ? s : 0 - s;
  }
  // The sum of kk entries of the prefix, added in a random order, maybe moved by one ulp.
  std::vector<int> pick(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i) pick[static_cast<std::size_t>(i)] = i;
  for (int i = m - 1; i > 0; --i)
    std::swap(pick[static_cast<std::size_t>(i)], pick[static_cast<std::size_t>(rng.below(i + 1))]);
  double s = 0.0;
  for (int i = 0; i < kk && i < m; ++i) s += row[static_cast<std::size_t>(pick[i])];
  if (r == 7) s = std::nextafter(s, HUGE_VAL);
  if (r == 8) s = std::nextafter(s, -HUGE_VAL);
  if (r == 9) s = 0 - s;
  return s;
}

struct Count_totals {
  long rows = 0;
  long counts = 0;
};

// Drives one row as the classifier does: a fixed subset size, the prefix grown by one entry
// between counts, each count on the row the previous ones left behind; the literal and the fast
// counts each on their own copy. Returns false (after reporting) at the first difference.
bool same_counts_on_row(Row_kind kind, Rng& rng, Vote_counts& fast_counts, int len, int kk,
                        bool literal_thresholds, Count_totals& totals) {
  std::vector<double> lit(static_cast<std::size_t>(len));
  for (double& v : lit) v = entry(kind, rng);
  std::vector<double> fast = lit;
  double* lit_rows[1] = {lit.data()};
  ++totals.rows;
  for (int m = kk; m < len; ++m) {
    const double t =
        literal_thresholds ? 0 - lit[static_cast<std::size_t>(m)] : threshold(lit, m, kk, rng);
    const std::vector<double> before = lit;
    kNN_pondere_Weights literal_counts(m, kk, lit_rows, t);
    const std::uint64_t G = literal_counts.NumComb_GeneralWeightsGreaterThan(0);
    const std::uint64_t E = literal_counts.NumComb_GeneralWeightsEqual(0);
    std::uint64_t g = 0, e = 0;
    fast_counts.greater_and_equal(fast.data(), m, kk, t, g, e);
    ++totals.counts;
    // Bit for bit, except that zeros of either sign may trade places: no sum, difference or
    // comparison the counts make tells them apart (every sum starts from +0), so the later counts
    // of the row, which this loop goes on comparing, cannot depend on where each one sits.
    bool row_same = true;
    for (int i = 0; i < len; ++i) {
      const double a = fast[static_cast<std::size_t>(i)];
      const double b = lit[static_cast<std::size_t>(i)];
      row_same = row_same && (same_bits(a, b) || (a == 0.0 && b == 0.0));
    }
    if (g != G || e != E || !row_same) {
      std::string row_text;
      char buf[64];
      for (double v : before) {
        std::snprintf(buf, sizeof buf, "%a ", v);
        row_text += buf;
      }
      ADD_FAILURE() << row_kind_name(kind) << " len " << len << " kk " << kk << " m " << m << " t "
                    << t << " G " << g << " vs " << G << " E " << e << " vs " << E << " row "
                    << (row_same ? "same" : "differs") << "; row before: " << row_text;
      return false;
    }
  }
  return true;
}

class Vote_counts_stress : public ::testing::TestWithParam<Row_kind> {};

TEST_P(Vote_counts_stress, SameCountsAndRowBitsAsTheLiteral) {
  const Row_kind kind = GetParam();
  Rng rng(91000 + static_cast<std::uint64_t>(kind));
  Count_totals totals;
  // One object serves many rows of one shape, as one estimator's does (its memo is stamped per
  // count, so a stale entry from an earlier row must never be read).
  for (int shape = 0; shape < 60; ++shape) {
    const int len = 2 + rng.below(15);
    const int kk = 1 + rng.below(len - 1);
    Vote_counts fast_counts(len, kk + 1);
    for (int row = 0; row < 40; ++row) {
      ASSERT_TRUE(same_counts_on_row(kind, rng, fast_counts, len, kk, row % 2 == 0, totals));
    }
  }
  RecordProperty("rows", static_cast<int>(totals.rows));
  RecordProperty("counts", static_cast<int>(totals.counts));
}

INSTANTIATE_TEST_SUITE_P(Rows, Vote_counts_stress,
                         ::testing::Values(Row_kind::decimals, Row_kind::powers_of_two,
                                           Row_kind::near_2_53, Row_kind::subnormals,
                                           Row_kind::huge, Row_kind::signed_zeros, Row_kind::mixed,
                                           Row_kind::one_ulp, Row_kind::non_negative,
                                           Row_kind::non_positive),
                         [](const ::testing::TestParamInfo<Row_kind>& info) {
                           return std::string(row_kind_name(info.param));
                         });

// The classifier end to end on adversarial caller weights (matrix weights only: finite, with
// exact vote ties, sums one ulp off, overflowing sums), against the literal estimator.
TEST(Weighted_classifier_stress, AdversarialWeightsBitForBit) {
  int cases = 0;
  for (Row_kind kind : {Row_kind::decimals, Row_kind::powers_of_two, Row_kind::near_2_53,
                        Row_kind::subnormals, Row_kind::huge, Row_kind::mixed, Row_kind::one_ulp}) {
    for (int shape = 0; shape < 4; ++shape) {
      Rng rng(4400 + static_cast<std::uint64_t>(kind) * 10 + static_cast<std::uint64_t>(shape));
      const int n = 20 + 10 * shape, d = 1 + shape % 3, k = 2 + shape, p = 3 + 2 * shape;
      std::vector<double> x(static_cast<std::size_t>(n) * static_cast<std::size_t>(d));
      for (double& v : x) v = rng.below(6);  // tie-heavy lists too
      const std::vector<double> y = rng.labels(static_cast<std::size_t>(n));
      std::vector<double> w(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
      for (double& v : w) v = std::fabs(entry(kind, rng));
      std::vector<double> errors(static_cast<std::size_t>(n), -1.0);
      double risk = -1.0;
      ASSERT_EQ(mirtolan_knn_Pondere_binaire(x.data(), y.data(), w.data(), n, d, k, p, &risk,
                                             errors.data()),
                MIRTOLAN_OK);
      make_points pts(x.data(), y.data(), n, d);
      V_to_M rows(w.data(), n, n);
      std::vector<double> lit_errors(static_cast<std::size_t>(n));
      literal::kNN_pondere lit(pts.points, n, d, k, p, rows.rows, lit_errors.data());
      ASSERT_TRUE(same_bits(risk, lit.risk)) << row_kind_name(kind) << " shape " << shape;
      for (int i = 0; i < n; ++i)
        ASSERT_TRUE(
            same_bits(errors[static_cast<std::size_t>(i)], lit_errors[static_cast<std::size_t>(i)]))
            << row_kind_name(kind) << " shape " << shape << " observation " << i;
      ++cases;
    }
  }
  RecordProperty("cases", cases);
}

// =============================================================================================
// Exact_search against the literal KD_tree search
// =============================================================================================

enum class Cloud {
  ulp_apart,       // one base point, coordinates moved by a few ulps
  shell,           // points on a sphere: distances from the centre equal up to rounding
  triangles,       // 3-4-5 and 5-0 offsets, scaled by awkward factors, around a few centres
  permutations,    // coordinate permutations (and sign flips) of a few vectors
  underflow,       // coordinates 1e-160 .. 1e-150: squares subnormal or near the threshold
  underflow_band,  // differences near 2^-511, where a square leaves the normal range
  overflow,        // coordinates near the largest the front door accepts
  near_copies,     // duplicates mixed with copies one ulp away
  signed_zeros,    // 0, -0 and the least subnormals
  grid_scaled,     // an integer grid times a factor whose products round
  integer_grid,    // integers 0 .. 9 (or 0 .. 3, for many copies of every point)
  rounded_blobs    // Gaussian blobs rounded to 0.1: ties at every distance, some copies
};

const char* cloud_name(Cloud c) {
  switch (c) {
    case Cloud::ulp_apart:
      return "UlpApart";
    case Cloud::shell:
      return "Shell";
    case Cloud::triangles:
      return "Triangles";
    case Cloud::permutations:
      return "Permutations";
    case Cloud::underflow:
      return "Underflow";
    case Cloud::underflow_band:
      return "UnderflowBand";
    case Cloud::overflow:
      return "Overflow";
    case Cloud::near_copies:
      return "NearCopies";
    case Cloud::signed_zeros:
      return "SignedZeros";
    case Cloud::grid_scaled:
      return "GridScaled";
    case Cloud::integer_grid:
      return "IntegerGrid";
    case Cloud::rounded_blobs:
      return "RoundedBlobs";
  }
  return "";
}

std::vector<double> make_cloud(Cloud kind, int n, int d, Rng& rng) {
  const std::size_t dd = static_cast<std::size_t>(d);
  std::vector<double> x(static_cast<std::size_t>(n) * dd);
  auto at = [&](int i, int c) -> double& { return x[static_cast<std::size_t>(i) * dd + c]; };
  switch (kind) {
    case Cloud::ulp_apart: {
      std::vector<double> base = rng.doubles(dd, -1.0, 1.0);
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < d; ++c) at(i, c) = ulps_from(base[c], rng.below(9) - 4);
      break;
    }
    case Cloud::shell: {
      // A few centres, each with points at one radius in random directions.
      const double radius = rng.below(2) == 0 ? 0.7 : 1.0 / 3.0;
      std::vector<double> dir(dd);
      for (int i = 0; i < n; ++i) {
        if (i % 8 == 0) {
          for (int c = 0; c < d; ++c) at(i, c) = rng.uniform(-4.0, 4.0);
          continue;
        }
        const int centre = i - i % 8;
        double norm = 0.0;
        for (int c = 0; c < d; ++c) {
          dir[c] = rng.uniform(-1.0, 1.0);
          norm += dir[c] * dir[c];
        }
        norm = std::sqrt(norm);
        for (int c = 0; c < d; ++c) at(i, c) = at(centre, c) + radius * dir[c] / norm;
      }
      break;
    }
    case Cloud::triangles: {
      static const double offsets[][2] = {{3, 4},  {4, 3},  {5, 0},  {0, 5}, {-3, 4}, {-4, -3},
                                          {0, -5}, {-5, 0}, {3, -4}, {1, 1}, {0, 0},  {7, 0}};
      static const double scales[] = {0.1, 1.0 / 3.0, 1e-155, 1.1e-154, 7e-3, 1e150, 0.7};
      const double scale = scales[rng.below(7)];
      for (int i = 0; i < n; ++i) {
        const int centre = rng.below(3);
        const double* o = offsets[rng.below(12)];
        for (int c = 0; c < d; ++c)
          at(i, c) = centre * 11.0 * scale + (c < 2 ? o[c] : rng.below(2) * 5.0) * scale;
      }
      break;
    }
    case Cloud::permutations: {
      std::vector<double> v(dd);
      for (int i = 0; i < n; ++i) {
        if (i % 6 == 0)
          for (int c = 0; c < d; ++c) v[c] = rng.uniform(0.0, 1.0);
        std::vector<double> w = v;
        for (int c = d - 1; c > 0; --c) std::swap(w[c], w[rng.below(c + 1)]);
        for (int c = 0; c < d; ++c) at(i, c) = (i % 6 == 5 ? -1.0 : 1.0) * w[c];
      }
      break;
    }
    case Cloud::underflow:
      for (double& v : x) v = rng.uniform(-1.0, 1.0) * std::pow(10.0, -150.0 - rng.below(11));
      break;
    case Cloud::underflow_band:
      for (double& v : x) v = (rng.below(5) - 2) * 0x1p-511 * rng.uniform(0.7, 1.0);
      break;
    case Cloud::overflow: {
      // The sum over coordinates of (max - min)^2 must stay finite: ranges just below
      // sqrt(DBL_MAX / d), with coordinates split between both ends and a few in the middle.
      const double half = std::sqrt(DBL_MAX / d) * 0.4999;
      for (double& v : x) {
        const int r = rng.below(4);
        v = r == 0 ? half : (r == 1 ? -half : (r == 2 ? ulps_from(half, -rng.below(3)) : 0.0));
      }
      break;
    }
    case Cloud::near_copies: {
      std::vector<double> base = rng.doubles(4 * dd);
      for (int i = 0; i < n; ++i) {
        const int b = rng.below(4);
        for (int c = 0; c < d; ++c) {
          const double v = base[static_cast<std::size_t>(b) * dd + c];
          at(i, c) = rng.below(3) == 0 ? ulps_from(v, rng.below(3) - 1) : v;
        }
      }
      break;
    }
    case Cloud::signed_zeros:
      for (double& v : x) {
        const int r = rng.below(5);
        v = r == 0 ? 0.0 : (r == 1 ? -0.0 : (r == 2 ? 0x1p-1074 : (r == 3 ? -0x1p-1074 : 1.0)));
      }
      break;
    case Cloud::grid_scaled: {
      static const double scales[] = {0.1, 0.3, 1.0 / 7.0, 1e-3};
      const double scale = scales[rng.below(4)];
      for (double& v : x) v = rng.below(5) * scale;
      break;
    }
    case Cloud::integer_grid: {
      const int values = rng.below(2) == 0 ? 10 : 4;
      for (double& v : x) v = rng.below(values);
      break;
    }
    case Cloud::rounded_blobs: {
      // A few centres in [0, 10]^d, points at a unit spread (a sum of uniforms) rounded to 0.1.
      std::vector<double> centres = rng.doubles(4 * dd, 0.0, 10.0);
      for (int i = 0; i < n; ++i) {
        const int b = rng.below(4);
        for (int c = 0; c < d; ++c) {
          double v = centres[static_cast<std::size_t>(b) * dd + c];
          for (int t = 0; t < 3; ++t) v += rng.uniform(-1.0, 1.0);
          at(i, c) = std::round(v * 10.0) / 10.0;
        }
      }
      break;
    }
  }
  return x;
}

struct Search_totals {
  long clouds = 0;
  long queries = 0;
  long replayed = 0;
};

// The literal lists of every observation, then the fast ones for threads 1 and 4, then the
// export's indices and distances; all must agree exactly.
void check_cloud(Cloud kind, const std::vector<double>& x, int n, int d, int m,
                 Search_totals& totals) {
  make_points pts(x.data(), n, d);
  literal::KD_tree literal(d, n, 0, pts.points);
  literal.search_neighbors_KD(pts.points, m);
  ++totals.clouds;
  for (int threads : {1, 4}) {
    Exact_search fast(pts.points, n, d, m, threads);
    totals.replayed += fast.replayed;
    for (int i = 0; i < n; ++i) {
      const Point_Neighbors& a = literal.neighbor_lists[i];
      const Point_Neighbors& b = fast.neighbor_lists[i];
      for (int j = 0; j < m; ++j) {
        ASSERT_EQ(b.neighbors[j], a.neighbors[j])
            << cloud_name(kind) << " n " << n << " d " << d << " m " << m << " threads " << threads
            << " observation " << i << " rank " << j << " distances " << b.distances[j] << " vs "
            << a.distances[j];
        ASSERT_TRUE(same_bits(b.distances[j], a.distances[j]));
      }
    }
    totals.queries += n;
  }
  std::vector<int> idx(static_cast<std::size_t>(n) * static_cast<std::size_t>(m), -1);
  // The export's driver on several threads: the same positions.
  literal_positions(x.data(), n, d, m, 4, idx.data());
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      const std::size_t e =
          static_cast<std::size_t>(i) * static_cast<std::size_t>(m) + static_cast<std::size_t>(j);
      ASSERT_EQ(idx[e] + 1, literal.neighbor_lists[i].neighbors[j]->index)
          << cloud_name(kind) << " positions on 4 threads, observation " << i << " rank " << j;
    }
  }
  std::fill(idx.begin(), idx.end(), -1);
  std::vector<double> dist(idx.size(), -1.0);
  ASSERT_EQ(mirtolan_knn_index(x.data(), n, d, m, idx.data(), dist.data()), MIRTOLAN_OK)
      << cloud_name(kind) << " " << mirtolan_last_error();
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      const std::size_t e =
          static_cast<std::size_t>(i) * static_cast<std::size_t>(m) + static_cast<std::size_t>(j);
      ASSERT_EQ(idx[e], literal.neighbor_lists[i].neighbors[j]->index)
          << cloud_name(kind) << " export, observation " << i << " rank " << j;
      ASSERT_TRUE(same_bits(dist[e], literal.neighbor_lists[i].distances[j]));
    }
  }
}

class Exact_search_stress : public ::testing::TestWithParam<Cloud> {};

TEST_P(Exact_search_stress, SameListsAsTheLiteralSearch) {
  const Cloud kind = GetParam();
  Rng rng(62000 + static_cast<std::uint64_t>(kind));
  Search_totals totals;
  for (int trial = 0; trial < 40; ++trial) {
    const int n = trial < 30 ? 2 + rng.below(60) : 200 + rng.below(400);
    const int d = 1 + rng.below(12);
    // m over its whole range, with weight on the small values the estimators use.
    const int m = rng.below(3) == 0 ? 1 + rng.below(n - 1) : 1 + rng.below(std::min(n - 1, 12));
    const std::vector<double> x = make_cloud(kind, n, d, rng);
    check_cloud(kind, x, n, d, m, totals);
    if (HasFatalFailure()) return;
  }
  // One larger cloud: a deep tree, a parallel build (n >= 4096), most queries on the fast path.
  {
    const int n = 4200, d = 2, m = 6;
    const std::vector<double> x = make_cloud(kind, n, d, rng);
    check_cloud(kind, x, n, d, m, totals);
    if (HasFatalFailure()) return;
  }
  RecordProperty("clouds", static_cast<int>(totals.clouds));
  RecordProperty("queries", static_cast<int>(totals.queries));
  RecordProperty("replayed", static_cast<int>(totals.replayed));
}

// The tie-heavy shapes of the benchmarks, smaller: an integer grid in d = 3 (coordinates 0 .. 9,
// a few copies of every point; 0 .. 3, dozens of copies, so that most lists end at distance 0)
// and rounded blobs in d = 5, at m = 10 and 50.
TEST(Exact_search_ties, BenchmarkShapesMatchTheLiteralSearch) {
  Rng rng(62100);
  Search_totals totals;
  for (int m : {10, 50}) {
    for (int values : {10, 4}) {
      const int n = 3000, d = 3;
      std::vector<double> x(static_cast<std::size_t>(n) * d);
      for (double& v : x) v = rng.below(values);
      check_cloud(Cloud::integer_grid, x, n, d, m, totals);
      if (HasFatalFailure()) return;
    }
    const int n = 3000, d = 5;
    const std::vector<double> x = make_cloud(Cloud::rounded_blobs, n, d, rng);
    check_cloud(Cloud::rounded_blobs, x, n, d, m, totals);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(totals.replayed, 0);
  RecordProperty("replayed", static_cast<int>(totals.replayed));
}

// Shapes that take the replay's shortcuts often, with their lists against the literal search and
// the threaded index against it for several thread counts: many copies of few sites (sub-trees of
// identical points smaller and larger than m, whose lists follow from one replay each), integer
// grids at several d and scales (large siblings pruned by their far splits, nodes whose keys all
// tie), clouds of varying duplication and rounded blobs; m up to 60.
TEST(Exact_search_ties, CopiesGridsAndBlobsMatchTheLiteralSearchOnEveryPath) {
  Rng rng(62200);
  Search_totals totals;
  for (int trial = 0; trial < 36; ++trial) {
    const int shape = trial % 4;
    const int n = 400 + rng.below(2600);
    int d = 1 + rng.below(6);
    std::vector<double> x;
    if (shape == 0) {
      // A few sites, each repeated a random number of times.
      const int sites = 2 + rng.below(30);
      const std::vector<double> base = rng.doubles(static_cast<std::size_t>(sites) * d, -2.0, 2.0);
      x.resize(static_cast<std::size_t>(n) * d);
      for (int i = 0; i < n; ++i) {
        const int b = rng.below(1 + rng.below(sites));  // skewed: low sites more often
        for (int c = 0; c < d; ++c)
          x[static_cast<std::size_t>(i) * d + c] = base[static_cast<std::size_t>(b) * d + c];
      }
    } else if (shape == 1) {
      // Integers 0 .. v - 1 times a scale whose products round (or not).
      const int v = 2 + rng.below(9);
      const double scales[] = {1.0, 0.1, 3.0, 1e-3, 0x1p-20};
      const double scale = scales[rng.below(5)];
      x.resize(static_cast<std::size_t>(n) * d);
      for (double& e : x) e = rng.below(v) * scale;
    } else if (shape == 2) {
      // Tie-free doubles with a share of copies of earlier rows (from none to most).
      x = rng.doubles(static_cast<std::size_t>(n) * d);
      const int share = rng.below(10);
      for (int i = 1; i < n; ++i) {
        if (rng.below(10) >= share) continue;
        const int from = rng.below(i);
        for (int c = 0; c < d; ++c)
          x[static_cast<std::size_t>(i) * d + c] = x[static_cast<std::size_t>(from) * d + c];
      }
    } else {
      d = 2 + rng.below(5);
      x = make_cloud(Cloud::rounded_blobs, n, d, rng);
    }
    const int m = trial < 12 ? 60 : 1 + rng.below(60);
    check_cloud(shape == 3 ? Cloud::rounded_blobs : Cloud::integer_grid, x, n, d, m, totals);
    if (HasFatalFailure()) return;
    // The threaded index: every count gives the one-thread bytes, which check_cloud has checked.
    const std::size_t size = static_cast<std::size_t>(n) * static_cast<std::size_t>(m);
    std::vector<int> idx1(size), idx(size);
    std::vector<double> dist1(size), dist(size);
    ASSERT_EQ(mirtolan_knn_index(x.data(), n, d, m, idx1.data(), dist1.data()), MIRTOLAN_OK);
    for (int threads : {2, 5}) {
      ASSERT_EQ(mirtolan_knn_index_threaded(x.data(), n, d, m, idx.data(), dist.data(), threads),
                MIRTOLAN_OK)
          << mirtolan_last_error();
      ASSERT_EQ(idx, idx1) << "threads " << threads << " trial " << trial;
      ASSERT_EQ(std::memcmp(dist.data(), dist1.data(), size * sizeof(double)), 0);
    }
  }
  EXPECT_GT(totals.replayed, 0);
  RecordProperty("replayed", static_cast<int>(totals.replayed));
}

INSTANTIATE_TEST_SUITE_P(Clouds, Exact_search_stress,
                         ::testing::Values(Cloud::ulp_apart, Cloud::shell, Cloud::triangles,
                                           Cloud::permutations, Cloud::underflow,
                                           Cloud::underflow_band, Cloud::overflow,
                                           Cloud::near_copies, Cloud::signed_zeros,
                                           Cloud::grid_scaled, Cloud::integer_grid,
                                           Cloud::rounded_blobs),
                         [](const ::testing::TestParamInfo<Cloud>& info) {
                           return std::string(cloud_name(info.param));
                         });

// Both accelerations through one estimator: the power-weighted classifier on adversarial clouds
// (weights 1 / distance^e from the lists' own distances, so near-ties of distance become
// near-ties of weight), against the literal estimator (literal search, literal counts).
TEST(Power_classifier_stress, AdversarialCloudsBitForBit) {
  int cases = 0;
  for (Cloud kind :
       {Cloud::ulp_apart, Cloud::shell, Cloud::triangles, Cloud::permutations, Cloud::underflow,
        Cloud::near_copies, Cloud::signed_zeros, Cloud::grid_scaled}) {
    for (double power : {1.0, 2.0, -1.0}) {
      Rng rng(7300 + static_cast<std::uint64_t>(kind) * 7 + static_cast<std::uint64_t>(power + 3));
      const int n = 40, d = 1 + rng.below(4), k = 2 + rng.below(4), p = 2 + rng.below(6);
      const std::vector<double> x = make_cloud(kind, n, d, rng);
      const std::vector<double> y = rng.labels(static_cast<std::size_t>(n));
      std::vector<double> errors(static_cast<std::size_t>(n), -1.0);
      double risk = -1.0;
      ASSERT_EQ(mirtolan_knn_Puissance_binaire(x.data(), y.data(), power, n, d, k, p, &risk,
                                               errors.data()),
                MIRTOLAN_OK)
          << cloud_name(kind) << " " << mirtolan_last_error();
      make_points pts(x.data(), y.data(), n, d);
      std::vector<double> lit_errors(static_cast<std::size_t>(n));
      literal::kNN_pondere lit(pts.points, n, d, k, p, power, lit_errors.data());
      ASSERT_TRUE(same_bits(risk, lit.risk)) << cloud_name(kind) << " power " << power;
      for (int i = 0; i < n; ++i)
        ASSERT_TRUE(
            same_bits(errors[static_cast<std::size_t>(i)], lit_errors[static_cast<std::size_t>(i)]))
            << cloud_name(kind) << " power " << power << " observation " << i;
      ++cases;
    }
  }
  RecordProperty("cases", cases);
}

}  // namespace
}  // namespace mirtolan
