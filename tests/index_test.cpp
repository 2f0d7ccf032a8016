// The reusable neighbour index: every grid call and neighbour query served from it is bit for bit
// the handle-free call (every rule, ranges, thread counts, tie-free and tie-heavy data), the
// neighbour lists against a brute-force ranking by (distance, number), and the rejections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mirtolan.h"
#include "neighbours/distance.h"
#include "support/grid_table.h"
#include "support/oob_table.h"
#include "support/testing.h"

namespace {

using mirtolan_test::GridCall;
using mirtolan_test::GridIndex;
using mirtolan_test::GridOutputs;

// Integer coordinates 0 .. 4: nearly every list holds tied distances.
void make_ties(GridCall& c, std::uint64_t seed) {
  // A fixed seed makes the data the same on each run. Only the coordinates change, the labels stay
  // as make_grid_call set them. Five values per axis leave 25 distinct points when d = 2, so 57
  // observations must also contain duplicates at distance 0.
  mirtolan_test::Rng rng(seed);
  for (double& v : c.x) v = static_cast<double>(rng.below(5));
}

// Observations begin .. end - 1, counted from 0; begin == end is an empty range. threads is the
// thread count for the query, independent of the one the index was built with.
struct Range {
  int begin, end, threads;
};

TEST(IndexGrid, EveryRuleRangeAndThreadCountIsTheHandleFreeCall) {
  int checked = 0;
  for (int rule :
       {MIRTOLAN_GRID_NP_BINAIRE, MIRTOLAN_GRID_NP_REGRESSION, MIRTOLAN_GRID_NP_MULTICLASS}) {
    for (bool ties : {false, true}) {
      const int n = 57;
      // The ks are unsorted on purpose of coverage: results must land in the caller's order. The
      // deepest cell needs k + p - 1 = 9 + 20 - 1 = 28 neighbours, within the 56 others that each
      // of the 57 observations has.
      GridCall c = mirtolan_test::make_grid_call(rule, n, 2, {1, 4, 2, 9}, {1, 6, 20}, 1,
                                                 31 + static_cast<std::uint64_t>(rule));
      if (ties) make_ties(c, 77);
      // The thread count of the build must not show in the results, so the same data is indexed
      // with 1 and with 4 threads and both are held to the same answers.
      for (int build_threads : {1, 4}) {
        GridCall b = c;
        b.threads = build_threads;
        const GridIndex index(b);
        ASSERT_EQ(index.status(), MIRTOLAN_OK) << mirtolan_last_error();
        // The full range on one and several threads, an inner range of 27 observations, the last
        // observation alone with more threads than work, and an empty range, which must succeed
        // rather than be rejected.
        for (const Range r : {Range{0, n, 1}, Range{0, n, 3}, Range{13, 40, 8}, Range{56, 57, 2},
                              Range{20, 20, 1}}) {
          for (double tol : {-1.0, mirtolan_test::grid_tolerance_for(rule), 0.0}) {
            GridCall plain = c;
            plain.obs_begin = r.begin;
            plain.obs_end = r.end;
            plain.threads = r.threads;
            plain.tol = tol;
            // Copied once range, threads and tolerance are set, so the index is the only
            // difference between the two calls.
            GridCall on = plain;
            on.index = index.get();
            GridOutputs want(plain), got(on);
            ASSERT_EQ(mirtolan_test::call_grid(plain, want), MIRTOLAN_OK) << mirtolan_last_error();
            ASSERT_EQ(mirtolan_test::call_grid(on, got), MIRTOLAN_OK) << mirtolan_last_error();
            ASSERT_TRUE(got.bytes() == want.bytes())
                << mirtolan_test::grid_rule_name(rule) << (ties ? " ties" : "") << " range "
                << r.begin << ".." << r.end << " threads " << r.threads << " tol " << tol;
            ++checked;
          }
        }
      }
    }
  }
  // 3 rules, 2 data sets, 2 build thread counts, 5 ranges and 3 tolerances make 180 comparisons.
  // The count fails if a loop is ever emptied or skipped, which the assertions inside it could not
  // notice.
  EXPECT_EQ(checked, 3 * 2 * 2 * 5 * 3);
}

TEST(IndexGrid, ExactSumsAndDepthAreTheHandleFreeCall) {
  const int n = 80;
  GridCall c =
      mirtolan_test::make_grid_call(MIRTOLAN_GRID_NP_BINAIRE, n, 3, {1, 3, 7}, {2, 40}, 2, 5);
  const GridIndex index(c);
  ASSERT_EQ(index.status(), MIRTOLAN_OK);
  // 3 values of k times 2 of p. The r arrays hold one value per cell, the e arrays one per
  // observation and cell (80 * 6 = 480), and the s arrays MIRTOLAN_SUM_WORDS integers per cell.
  const int cells = 6;
  std::vector<double> r1(cells), r2(cells), e1(static_cast<std::size_t>(n) * cells), e2(e1.size());
  std::vector<long long> s1(cells * MIRTOLAN_SUM_WORDS), s2(s1.size());
  int d1 = 0, d2 = 0;
  ASSERT_EQ(mirtolan_lpo_grid_tol(c.rule, c.x.data(), c.y.data(), n, 3, c.ks.data(), 3, c.ps.data(),
                                  2, 1e-10, r1.data(), e1.data(), s1.data(), &d1, 0, n, 2),
            MIRTOLAN_OK);
  // Runs on 3 threads where the call above used 2, so the equalities below also require that the
  // sums and the depth do not depend on the thread count.
  ASSERT_EQ(mirtolan_lpo_grid_tol_on(index.get(), c.rule, c.y.data(), c.ks.data(), 3, c.ps.data(),
                                     2, 1e-10, r2.data(), e2.data(), s2.data(), &d2, 0, n, 3),
            MIRTOLAN_OK);
  EXPECT_EQ(std::memcmp(r1.data(), r2.data(), r1.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(e1.data(), e2.data(), e1.size() * sizeof(double)), 0);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(d1, d2);
  // Without a cut the largest cell reaches 7 + 40 - 1 = 46 neighbours. A strictly smaller depth
  // shows that the tolerance of 1e-10 took effect, so the agreement above covers the shortened
  // search.
  EXPECT_LT(d1, 7 + 40 - 1);  // the cut searched less deep than p
}

TEST(IndexBootstrap, OrdinaryBootstrapIsTheHandleFreeCall) {
  int checked = 0;
  for (int rule : mirtolan_test::oob_rules()) {
    for (int classes : {2, 3}) {
      // Regression has no classes, so a second pass with 3 would add nothing.
      if (rule == MIRTOLAN_OOB_REGRESSION && classes == 3) continue;
      mirtolan_test::OobCall c =
          mirtolan_test::make_oob_call(rule, 45, 2, {1, 5, 2, 12}, 1, 17, classes);
      GridCall shape =
          mirtolan_test::make_grid_call(MIRTOLAN_GRID_NP_BINAIRE, c.n, c.d, {1}, {1}, 3, 1);
      // The grid call serves only to build the index. Its coordinates must be replaced before
      // GridIndex is constructed, or the index would describe other points than the bootstrap
      // call.
      shape.x = c.x;
      const GridIndex index(shape);
      ASSERT_EQ(index.status(), MIRTOLAN_OK);
      for (int threads : {1, 4}) {
        c.threads = threads;
        mirtolan_test::OobCall on = c;
        on.index = index.get();
        mirtolan_test::OobOutputs want(c), got(on);
        ASSERT_EQ(mirtolan_test::call_oob(c, want), MIRTOLAN_OK) << mirtolan_last_error();
        ASSERT_EQ(mirtolan_test::call_oob(on, got), MIRTOLAN_OK) << mirtolan_last_error();
        ASSERT_TRUE(got.bytes() == want.bytes()) << mirtolan_test::oob_rule_name(rule);
        ++checked;
      }
      mirtolan_test::OobCall bad = c;
      bad.index = index.get();
      // One more than the 45 observations, placed second so that the message has to name the right
      // position, ks[1].
      bad.ks[1] = c.n + 1;
      mirtolan_test::OobOutputs out(bad);
      EXPECT_EQ(mirtolan_test::call_oob(bad, out), MIRTOLAN_INVALID_ARGUMENT);
      // rfind with position 0 can match only at the start, so this is a prefix test: the message
      // must open with the function name.
      EXPECT_EQ(std::string(mirtolan_last_error()).rfind("mirtolan_bootstrap632_on: ks[1] = 46", 0),
                0u)
          << mirtolan_last_error();
      EXPECT_TRUE(out.untouched());
    }
  }
  // Three pairs of rule and class count, each on 1 and 4 threads.
  EXPECT_EQ(checked, 6);
  double est[5];
  const int ks[] = {1};
  const double y[] = {0.0, 1.0};
  // The other arguments are usable, so the null index is what the message has to report.
  EXPECT_EQ(mirtolan_bootstrap632_on(nullptr, 0, y, ks, 1, est, nullptr, 1),
            MIRTOLAN_INVALID_ARGUMENT);
  EXPECT_STREQ(mirtolan_last_error(), "mirtolan_bootstrap632_on: index is a null pointer");
}

// The k nearest of i ranked by (computed distance, number), by sorting every other observation.
std::vector<std::pair<double, int>> brute_force(const std::vector<double>& x, int n, int d, int i,
                                                int k) {
  // Numbers here count from 0 and i itself is left out, so k may be at most n - 1; beyond that the
  // resize would pad the list with (0.0, 0) pairs.
  std::vector<std::pair<double, int>> all;
  for (int j = 0; j < n; ++j)
    if (j != i)
      all.emplace_back(mirtolan::distance_coords(&x[static_cast<std::size_t>(i) * d],
                                                 &x[static_cast<std::size_t>(j) * d], d),
                       j);
  // Pairs compare by distance first and by number second, which is exactly the tie rule under
  // test.
  std::sort(all.begin(), all.end());
  all.resize(static_cast<std::size_t>(k));
  return all;
}

TEST(IndexKnn, ListsAreTheBruteForceRankingByDistanceThenNumber) {
  for (bool ties : {false, true}) {
    const int n = 70, d = 3, k = 9;
    GridCall c = mirtolan_test::make_grid_call(MIRTOLAN_GRID_NP_BINAIRE, n, d, {1}, {1}, 2, 9);
    if (ties) make_ties(c, 3);
    const GridIndex index(c);
    ASSERT_EQ(index.status(), MIRTOLAN_OK);
    for (const Range r : {Range{0, n, 1}, Range{5, 33, 4}, Range{69, 70, 1}}) {
      const std::size_t span = static_cast<std::size_t>(r.end - r.begin);
      // -7 is neither a valid number nor a distance, so a slot the query leaves unwritten fails
      // the comparison.
      std::vector<int> idx(span * k, -7);
      std::vector<double> dist(span * k, -7.0);
      ASSERT_EQ(mirtolan_test::call_knn_on(index.get(), k, idx, dist, r.begin, r.end, r.threads),
                MIRTOLAN_OK)
          << mirtolan_last_error();
      for (int i = r.begin; i < r.end; ++i) {
        const auto want = brute_force(c.x, n, d, i, k);
        for (int j = 0; j < k; ++j) {
          // Rows start at r.begin, not at observation 0: in the range 5 .. 33, observation 7 at
          // rank 3 is at (7 - 5) * 9 + 3 = 21.
          const std::size_t at = static_cast<std::size_t>(i - r.begin) * k + j;
          // The library numbers observations from 1, brute_force from 0.
          ASSERT_EQ(idx[at], want[static_cast<std::size_t>(j)].second + 1)
              << (ties ? "ties " : "") << "observation " << i << " rank " << j;
          ASSERT_TRUE(mirtolan_test::same_bits(dist[at], want[static_cast<std::size_t>(j)].first));
        }
      }
    }
    if (!ties) {
      // Without ties the lists are knn_index's, distances bit for bit.
      std::vector<int> a(static_cast<std::size_t>(n) * k), b(a.size());
      std::vector<double> da(a.size()), db(a.size());
      ASSERT_EQ(mirtolan_knn_index(c.x.data(), n, d, k, a.data(), da.data()), MIRTOLAN_OK);
      ASSERT_EQ(mirtolan_knn_on(index.get(), k, b.data(), db.data(), 0, n, 3), MIRTOLAN_OK);
      EXPECT_EQ(a, b);
      EXPECT_EQ(std::memcmp(da.data(), db.data(), da.size() * sizeof(double)), 0);
    }
  }
}

// Each rejected call: its status, a message naming the function and the argument, and outputs
// left as they were.
TEST(IndexRejections, EveryBadArgumentIsNamedAndNothingIsWritten) {
  const int n = 12;
  GridCall c = mirtolan_test::make_grid_call(MIRTOLAN_GRID_NP_BINAIRE, n, 2, {1, 2}, {1}, 1, 4);
  const GridIndex index(c);
  ASSERT_EQ(index.status(), MIRTOLAN_OK);
  const mirtolan_index* live = index.get();
  // Memory that never held an index: its marker is wrong.
  alignas(16) unsigned char junk[256] = {};
  // The zero fill also serves the check near the end of the test, where a changed byte would
  // reveal a write through the rejected handle.
  const mirtolan_index* fake = reinterpret_cast<const mirtolan_index*>(junk);
  std::vector<double> nan_x = c.x;
  nan_x[5] = std::nan("");
  std::vector<double> bad_y = c.y;
  bad_y[3] = 0.5;
  const int ks[] = {1, 2}, ps[] = {1}, big_p[] = {12};
  double out[64];
  int ints[64];
  // The library call is an argument of run, so it has finished before the body starts and the last
  // status and message are its own. Do not put another library call in between.
  auto run = [&](const char* what, const std::string& expect, int st) {
    EXPECT_EQ(st, MIRTOLAN_INVALID_ARGUMENT) << what;
    EXPECT_EQ(mirtolan_last_status(), MIRTOLAN_INVALID_ARGUMENT) << what;
    EXPECT_NE(std::string(mirtolan_last_error()).find(expect), std::string::npos)
        << what << ": " << mirtolan_last_error();
    for (double v : out) EXPECT_EQ(v, -3.5) << what;
    for (int v : ints) EXPECT_EQ(v, -3) << what;
  };
  // Called once, before the first rejection. The markers have to survive the whole sequence, so a
  // stray write fails that check and those after it.
  auto reset = [&] {
    std::fill(std::begin(out), std::end(out), -3.5);
    std::fill(std::begin(ints), std::end(ints), -3);
  };
  mirtolan_index* handle = nullptr;
  reset();
  run("null x", "mirtolan_index_new: x is a null pointer",
      mirtolan_index_new(nullptr, n, 2, 1, &handle));
  run("null out", "mirtolan_index_new: out is a null pointer",
      mirtolan_index_new(c.x.data(), n, 2, 1, nullptr));
  run("n = 1", "n = 1", mirtolan_index_new(c.x.data(), 1, 2, 1, &handle));
  run("threads = 0", "threads = 0", mirtolan_index_new(c.x.data(), n, 2, 0, &handle));
  run("NaN coordinate", "mirtolan_index_new: ", mirtolan_index_new(nan_x.data(), n, 2, 1, &handle));
  // None of the failed builds may have stored a handle.
  EXPECT_EQ(handle, nullptr);
  // out is shared: 2 cells at its start, and 12 * 2 = 24 per-observation values from out + 8,
  // which stay within its 64 elements.
  run("grid null index", "mirtolan_lpo_grid_on: index is a null pointer",
      mirtolan_lpo_grid_on(nullptr, 0, c.y.data(), ks, 2, ps, 1, out, out + 8, 0, n, 1));
  run("grid foreign index", "mirtolan_lpo_grid_on: index = ",
      mirtolan_lpo_grid_on(fake, 0, c.y.data(), ks, 2, ps, 1, out, out + 8, 0, n, 1));
  run("grid rule", "rule = 2",
      mirtolan_lpo_grid_on(live, 2, c.y.data(), ks, 2, ps, 1, out, out + 8, 0, n, 1));
  run("grid label", "y",
      mirtolan_lpo_grid_on(live, 0, bad_y.data(), ks, 2, ps, 1, out, out + 8, 0, n, 1));
  // With k = 1 and p = 12 the cell needs 1 + 12 - 1 = 12 neighbours, but each of the 12
  // observations has only 11 others.
  run("grid k + p > n", "k + p - 1 = 12",
      mirtolan_lpo_grid_on(live, 0, c.y.data(), ks, 2, big_p, 1, out, out + 8, 0, n, 1));
  run("grid obs_end", "obs_end = 13",
      mirtolan_lpo_grid_on(live, 0, c.y.data(), ks, 2, ps, 1, out, out + 8, 0, n + 1, 1));
  run("grid null y", "y is a null pointer",
      mirtolan_lpo_grid_on(live, 0, nullptr, ks, 2, ps, 1, out, out + 8, 0, n, 1));
  run("tol null index", "mirtolan_lpo_grid_tol_on: index is a null pointer",
      mirtolan_lpo_grid_tol_on(nullptr, 0, c.y.data(), ks, 2, ps, 1, 0.0, out, out + 8, nullptr,
                               ints, 0, n, 1));
  run("tol NaN", "tol = nan",
      mirtolan_lpo_grid_tol_on(live, 0, c.y.data(), ks, 2, ps, 1, std::nan(""), out, out + 8,
                               nullptr, ints, 0, n, 1));
  run("knn null index", "mirtolan_knn_on: index is a null pointer",
      mirtolan_knn_on(nullptr, 2, ints, out, 0, n, 1));
  run("knn foreign index",
      "mirtolan_knn_on: index = ", mirtolan_knn_on(fake, 2, ints, out, 0, 2, 1));
  // k = n is one too many, since an observation is not its own neighbour.
  run("knn k = n", "k = 12", mirtolan_knn_on(live, n, ints, out, 0, 2, 1));
  run("knn obs_begin", "obs_begin = -1", mirtolan_knn_on(live, 2, ints, out, -1, 2, 1));
  run("knn threads", "threads = 1025", mirtolan_knn_on(live, 2, ints, out, 0, 2, 1025));
  run("knn null output", "indices_out is a null pointer",
      mirtolan_knn_on(live, 2, nullptr, out, 0, 2, 1));
  run("free foreign", "mirtolan_index_free: index = ",
      mirtolan_index_free(reinterpret_cast<mirtolan_index*>(junk)));
  for (unsigned char b : junk) ASSERT_EQ(b, 0) << "a rejected handle was written";
  // Freeing null is a successful no-op, and that success clears the message left by the rejection
  // before it.
  EXPECT_EQ(mirtolan_index_free(nullptr), MIRTOLAN_OK);
  EXPECT_STREQ(mirtolan_last_error(), "");
  // The live index still serves after all of that.
  std::vector<int> idx(static_cast<std::size_t>(n) * 2);
  std::vector<double> dist(idx.size());
  EXPECT_EQ(mirtolan_knn_on(live, 2, idx.data(), dist.data(), 0, n, 1), MIRTOLAN_OK);
}

}  // namespace
