// Allocation-failure sweep over every export, both forms: allocation number N of a call fails, for
// N = 1, 2, ... until the call makes fewer than N allocations. Every failing call must return with
// status 2 and a message, write nothing but NaN to *risk_out, leave every guard cell intact and
// release everything it allocated; the next normal call must give the reference result bit for bit.
//
// While the failing allocator is armed nothing but the export runs: no assertion, no printing.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "counting_allocator.h"
#include "lpo/subset_sum_counts.h"
#include "mirtolan.h"
#include "support/exports_table.h"
#include "support/grid_table.h"
#include "support/oob_table.h"

namespace {

using mirtolan_test::Export;
using mirtolan_test::Family;
using mirtolan_test::Outputs;
using mirtolan_test::Problem;

// Small data, so that the sweep (one call per allocation point, twice) stays fast; the bootstrap
// grows fastest with n.
Problem sweep_problem(const Export& e) {
  if (e.family == Family::bootstrap) return mirtolan_test::make_problem(e, 8, 2, 3, 0, 41);
  return mirtolan_test::make_problem(e, 14, 2, 3, 2, 41);
}

class AllocationSweep : public ::testing::TestWithParam<std::tuple<Export, bool>> {};

TEST_P(AllocationSweep, EveryFailureIsReportedAndLeavesNoTrace) {
  const Export& e = std::get<0>(GetParam());
  const bool legacy = std::get<1>(GetParam());
  const Problem q = sweep_problem(e);
  Outputs out(e, q.n, q.k);
  mirtolan_test::Args a = out.args(q);

  // Priming call: builds any table kept for the life of the process; then the reference.
  ASSERT_EQ(mirtolan_test::call_export(e, a, legacy), MIRTOLAN_OK) << mirtolan_last_error();
  out.reset();
  ASSERT_EQ(mirtolan_test::call_export(e, a, legacy), MIRTOLAN_OK) << mirtolan_last_error();
  const std::vector<unsigned char> reference = out.bytes();

  const long kLimit = 1000000;
  long swept = 0;
  for (long fail_at = 1; fail_at <= kLimit; ++fail_at) {
    out.reset();
    const long live_before = mirtolan_test::live_allocations();
    mirtolan_test::arm_failure_at(fail_at);
    const int st = mirtolan_test::call_export(e, a, legacy);
    mirtolan_test::disarm();
    const bool fired = mirtolan_test::failure_fired();
    const long live_after = mirtolan_test::live_allocations();

    if (!fired) {
      ASSERT_EQ(st, MIRTOLAN_OK) << "no allocation failed, yet: " << mirtolan_last_error();
      ASSERT_TRUE(out.bytes() == reference) << "result differs with the allocator armed";
      break;
    }
    ++swept;
    const std::string msg = mirtolan_last_error();
    ASSERT_EQ(st, MIRTOLAN_OUT_OF_MEMORY) << "allocation " << fail_at << ": " << msg;
    ASSERT_EQ(mirtolan_last_status(), MIRTOLAN_OUT_OF_MEMORY) << "allocation " << fail_at;
    ASSERT_EQ(msg.rfind(e.message_name() + ": ", 0), 0u) << "allocation " << fail_at << ": " << msg;
    ASSERT_TRUE(out.guards_intact()) << "allocation " << fail_at;
    ASSERT_TRUE(out.untouched_but_risk()) << "allocation " << fail_at << ": output written";
    if (e.has_risk()) {
      ASSERT_TRUE(out.risk_is_nan()) << "allocation " << fail_at;
    }
    ASSERT_EQ(live_after, live_before) << "allocation " << fail_at << ": leaked";

    out.reset();
    ASSERT_EQ(mirtolan_test::call_export(e, a, legacy), MIRTOLAN_OK)
        << "after allocation " << fail_at << ": " << mirtolan_last_error();
    ASSERT_EQ(mirtolan_last_error()[0], '\0');
    ASSERT_TRUE(out.bytes() == reference) << "after allocation " << fail_at;
  }
  ASSERT_GT(swept, 0) << e.name << " made no allocation at all";
  std::printf("%s (%s): %ld allocation points swept (n = %d)\n", e.name,
              legacy ? "legacy" : "checked", swept, q.n);
}

INSTANTIATE_TEST_SUITE_P(AllExports, AllocationSweep,
                         ::testing::Combine(::testing::ValuesIn(mirtolan_test::all_exports()),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Export, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_legacy" : "_checked");
                         });

// mirtolan_lpo_grid and mirtolan_lpo_grid_weighted, for every rule, on the calling thread only and
// with threads = 4. With several threads the failing allocation may be the one that creates a
// worker: the grid then goes on with the threads it has, so such a call may also succeed, with the
// reference result. A failure on a worker itself would end the process (std::terminate): the
// workers must not allocate.
using GridParam = std::tuple<int, int>;  // rule, threads

// The exact vote runs on the grid's workers, so once built for the longest row and the largest k
// it must allocate nothing: every row length and k up to those, with and without infinite weights
// (which count every subset size), real and small integer weights.
TEST(ExactVoteScratch, NoAllocationAfterConstruction) {
  const int max_len = 40, max_k = 7;
  mirtolan::Exact_weighted_vote vote(max_len, max_k);
  std::vector<double> row(static_cast<std::size_t>(max_len)), err(row.size());
  unsigned state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return (state >> 8) & 0xffffu;
  };
  for (int k = 1; k <= max_k; ++k) {
    for (int last = k - 1; last < max_len; last += 3) {
      for (int kind = 0; kind < 3; ++kind) {
        for (double& v : row) {
          const unsigned r = next();
          v = kind == 0 ? static_cast<double>(r) / 65536.0 - 0.3
                        : static_cast<double>(static_cast<int>(r % 7) - 3);
          if (kind == 2 && r % 9 == 0) v = r % 2 ? 1.0 / 0.0 : -1.0 / 0.0;
        }
        mirtolan_test::arm_failure_at(1);
        vote.errors_by_rank(row.data(), 1.0, k, last, err.data());
        const long asked = mirtolan_test::disarm();
        ASSERT_EQ(asked, 0) << "k " << k << " last " << last << " kind " << kind;
      }
    }
  }
}

class GridAllocationSweep : public ::testing::TestWithParam<GridParam> {};

// tol below 0: through mirtolan_lpo_grid (or _weighted); else through mirtolan_lpo_grid_tol.
// on_index: through their _on forms, on an index made before the sweep.
void sweep_grid(int rule, int threads, double tol, bool on_index = false) {
  mirtolan_test::GridCall c =
      mirtolan_test::make_grid_call(rule, 14, 2, {3, 1, 2}, {2, 1}, threads, 43);
  c.tol = tol;
  const mirtolan_test::GridIndex index(c);
  ASSERT_EQ(index.status(), MIRTOLAN_OK) << mirtolan_last_error();
  if (on_index) c.index = index.get();
  mirtolan_test::GridOutputs out(c);

  ASSERT_EQ(mirtolan_test::call_grid(c, out), MIRTOLAN_OK) << mirtolan_last_error();
  out.reset();
  ASSERT_EQ(mirtolan_test::call_grid(c, out), MIRTOLAN_OK) << mirtolan_last_error();
  const std::vector<unsigned char> reference = out.bytes();

  const long kLimit = 1000000;
  long swept = 0, absorbed = 0;
  for (long fail_at = 1; fail_at <= kLimit; ++fail_at) {
    out.reset();
    const long live_before = mirtolan_test::live_allocations();
    mirtolan_test::arm_failure_at(fail_at);
    const int st = mirtolan_test::call_grid(c, out);
    mirtolan_test::disarm();
    const bool fired = mirtolan_test::failure_fired();
    const long live_after = mirtolan_test::live_allocations();

    if (!fired) {
      ASSERT_EQ(st, MIRTOLAN_OK) << "no allocation failed, yet: " << mirtolan_last_error();
      ASSERT_TRUE(out.bytes() == reference) << "result differs with the allocator armed";
      break;
    }
    ++swept;
    const std::string msg = mirtolan_last_error();
    ASSERT_EQ(live_after, live_before) << "allocation " << fail_at << ": leaked";
    ASSERT_TRUE(out.guards_intact()) << "allocation " << fail_at;
    if (st == MIRTOLAN_OK && threads > 1) {
      // A worker that could not be created: fewer threads, the same result.
      ++absorbed;
      ASSERT_EQ(msg, "") << "allocation " << fail_at;
      ASSERT_TRUE(out.bytes() == reference) << "allocation " << fail_at << ": fewer threads";
    } else {
      ASSERT_EQ(st, MIRTOLAN_OUT_OF_MEMORY) << "allocation " << fail_at << ": " << msg;
      ASSERT_EQ(mirtolan_last_status(), MIRTOLAN_OUT_OF_MEMORY) << "allocation " << fail_at;
      ASSERT_EQ(msg.rfind(std::string(mirtolan_test::grid_function(c)) + ": ", 0), 0u)
          << "allocation " << fail_at << ": " << msg;
      ASSERT_TRUE(out.untouched()) << "allocation " << fail_at << ": output written";
    }

    out.reset();
    ASSERT_EQ(mirtolan_test::call_grid(c, out), MIRTOLAN_OK)
        << "after allocation " << fail_at << ": " << mirtolan_last_error();
    ASSERT_EQ(mirtolan_last_error()[0], '\0');
    ASSERT_TRUE(out.bytes() == reference) << "after allocation " << fail_at;
  }
  ASSERT_GT(swept, 0) << "mirtolan_lpo_grid made no allocation at all";
  if (threads > 1) {
    EXPECT_GT(absorbed, 0) << "no failure to create a worker was met";
  }
  std::printf(
      "%s (%s, threads = %d): %ld allocation points swept, %ld absorbed "
      "by running on fewer threads (n = %d)\n",
      mirtolan_test::grid_function(c), mirtolan_test::grid_rule_name(rule), threads, swept,
      absorbed, c.n);
}

TEST_P(GridAllocationSweep, EveryFailureIsReportedAndLeavesNoTrace) {
  sweep_grid(std::get<0>(GetParam()), std::get<1>(GetParam()), -1.0);
}

// The unweighted rules through mirtolan_lpo_grid_tol.
class GridTolAllocationSweep : public ::testing::TestWithParam<GridParam> {};

TEST_P(GridTolAllocationSweep, EveryFailureIsReportedAndLeavesNoTrace) {
  const int rule = std::get<0>(GetParam());
  sweep_grid(rule, std::get<1>(GetParam()), mirtolan_test::grid_tolerance_for(rule));
}

INSTANTIATE_TEST_SUITE_P(Grid, GridAllocationSweep,
                         ::testing::Combine(::testing::ValuesIn(mirtolan_test::grid_rules()),
                                            ::testing::Values(1, 4)),
                         [](const ::testing::TestParamInfo<GridParam>& info) {
                           return std::string(
                                      mirtolan_test::grid_rule_name(std::get<0>(info.param))) +
                                  "_threads" + std::to_string(std::get<1>(info.param));
                         });

// The grid's forms on an index (the unweighted rules, with and without a tolerance).
class IndexGridAllocationSweep : public ::testing::TestWithParam<GridParam> {};

TEST_P(IndexGridAllocationSweep, EveryFailureIsReportedAndLeavesNoTrace) {
  const int rule = std::get<0>(GetParam());
  sweep_grid(rule, std::get<1>(GetParam()), -1.0, true);
  sweep_grid(rule, std::get<1>(GetParam()), mirtolan_test::grid_tolerance_for(rule), true);
}

INSTANTIATE_TEST_SUITE_P(Grid, IndexGridAllocationSweep,
                         ::testing::Combine(::testing::Values(MIRTOLAN_GRID_NP_BINAIRE,
                                                              MIRTOLAN_GRID_NP_REGRESSION,
                                                              MIRTOLAN_GRID_NP_MULTICLASS),
                                            ::testing::Values(1, 4)),
                         [](const ::testing::TestParamInfo<GridParam>& info) {
                           return std::string(
                                      mirtolan_test::grid_rule_name(std::get<0>(info.param))) +
                                  "_threads" + std::to_string(std::get<1>(info.param));
                         });

// mirtolan_index_new and mirtolan_knn_on: a failed allocation leaves no handle, no output and no
// leak; with several threads a worker that cannot start is absorbed, with the same result.
class IndexAllocationSweep : public ::testing::TestWithParam<int> {};

TEST_P(IndexAllocationSweep, EveryFailureIsReportedAndLeavesNoTrace) {
  const int threads = GetParam();
  const mirtolan_test::GridCall c =
      mirtolan_test::make_grid_call(MIRTOLAN_GRID_NP_BINAIRE, 5000, 2, {1}, {1}, threads, 8);
  const int k = 3, n = c.n;
  std::vector<int> idx(static_cast<std::size_t>(n) * k), ref_idx(idx.size());
  std::vector<double> dist(idx.size()), ref_dist(idx.size());
  long swept = 0;
  for (const char* fn : {"mirtolan_index_new", "mirtolan_knn_on"}) {
    const bool making = std::string(fn) == "mirtolan_index_new";
    mirtolan_index* held = nullptr;
    ASSERT_EQ(mirtolan_index_new(c.x.data(), n, 2, threads, &held), MIRTOLAN_OK);
    ASSERT_EQ(mirtolan_knn_on(held, k, ref_idx.data(), ref_dist.data(), 0, n, threads),
              MIRTOLAN_OK);
    for (long fail_at = 1; fail_at <= 100000; ++fail_at) {
      std::fill(idx.begin(), idx.end(), -1);
      std::fill(dist.begin(), dist.end(), -1.0);
      mirtolan_index* made = reinterpret_cast<mirtolan_index*>(&swept);  // must stay as it is
      const long live_before = mirtolan_test::live_allocations();
      mirtolan_test::arm_failure_at(fail_at);
      const int st = making ? mirtolan_index_new(c.x.data(), n, 2, threads, &made)
                            : mirtolan_knn_on(held, k, idx.data(), dist.data(), 0, n, threads);
      mirtolan_test::disarm();
      const bool fired = mirtolan_test::failure_fired();
      if (making && st == MIRTOLAN_OK) {
        ASSERT_EQ(mirtolan_knn_on(made, k, idx.data(), dist.data(), 0, n, 1), MIRTOLAN_OK);
        ASSERT_EQ(mirtolan_index_free(made), MIRTOLAN_OK);
      }
      const long live_after = mirtolan_test::live_allocations();
      if (!fired) {
        ASSERT_EQ(st, MIRTOLAN_OK) << fn << ": " << mirtolan_last_error();
        ASSERT_TRUE(idx == ref_idx && dist == ref_dist) << fn;
        break;
      }
      ++swept;
      ASSERT_EQ(live_after, live_before) << fn << " allocation " << fail_at << ": leaked";
      if (st == MIRTOLAN_OK) {
        ASSERT_GT(threads, 1) << fn << " allocation " << fail_at;
        ASSERT_TRUE(idx == ref_idx && dist == ref_dist) << fn << " allocation " << fail_at;
        continue;
      }
      ASSERT_EQ(st, MIRTOLAN_OUT_OF_MEMORY) << fn << " allocation " << fail_at;
      ASSERT_EQ(std::string(mirtolan_last_error()).rfind(std::string(fn) + ": ", 0), 0u)
          << mirtolan_last_error();
      ASSERT_EQ(made, reinterpret_cast<mirtolan_index*>(&swept)) << "handle written on failure";
      for (int v : idx) ASSERT_EQ(v, -1) << fn << " allocation " << fail_at << ": output written";
    }
    ASSERT_EQ(mirtolan_index_free(held), MIRTOLAN_OK);
  }
  ASSERT_GT(swept, 0);
  std::printf(
      "mirtolan_index_new and mirtolan_knn_on (threads = %d): %ld allocation points swept\n",
      threads, swept);
}

INSTANTIATE_TEST_SUITE_P(Index, IndexAllocationSweep, ::testing::Values(1, 4));

// mirtolan_bootstrap632: the classifier with two classes (memoised vote losses) and three (the
// any-number-of-classes evaluation) and regression, on one thread and on four, as for the grid.
using OobParam = std::tuple<int, int, int>;  // rule, classes, threads

class OobAllocationSweep : public ::testing::TestWithParam<OobParam> {};

// on_index: through mirtolan_bootstrap632_on, on an index made before the sweep.
void sweep_oob(int rule, int classes, int threads, bool on_index) {
  mirtolan_test::OobCall c =
      mirtolan_test::make_oob_call(rule, 14, 2, {3, 1, 2}, threads, 43, classes);
  mirtolan_index* index = nullptr;
  ASSERT_EQ(mirtolan_index_new(c.x.data(), c.n, c.d, 1, &index), MIRTOLAN_OK);
  const std::unique_ptr<mirtolan_index, int (*)(mirtolan_index*)> held(index, mirtolan_index_free);
  if (on_index) c.index = index;
  const std::string fn = on_index ? "mirtolan_bootstrap632_on" : "mirtolan_bootstrap632";
  mirtolan_test::OobOutputs out(c);

  ASSERT_EQ(mirtolan_test::call_oob(c, out), MIRTOLAN_OK) << mirtolan_last_error();
  out.reset();
  ASSERT_EQ(mirtolan_test::call_oob(c, out), MIRTOLAN_OK) << mirtolan_last_error();
  const std::vector<unsigned char> reference = out.bytes();

  const long kLimit = 1000000;
  long swept = 0, absorbed = 0;
  for (long fail_at = 1; fail_at <= kLimit; ++fail_at) {
    out.reset();
    const long live_before = mirtolan_test::live_allocations();
    mirtolan_test::arm_failure_at(fail_at);
    const int st = mirtolan_test::call_oob(c, out);
    mirtolan_test::disarm();
    const bool fired = mirtolan_test::failure_fired();
    const long live_after = mirtolan_test::live_allocations();

    if (!fired) {
      ASSERT_EQ(st, MIRTOLAN_OK) << "no allocation failed, yet: " << mirtolan_last_error();
      ASSERT_TRUE(out.bytes() == reference) << "result differs with the allocator armed";
      break;
    }
    ++swept;
    const std::string msg = mirtolan_last_error();
    ASSERT_EQ(live_after, live_before) << "allocation " << fail_at << ": leaked";
    ASSERT_TRUE(out.guards_intact()) << "allocation " << fail_at;
    if (st == MIRTOLAN_OK && threads > 1) {
      ++absorbed;
      ASSERT_EQ(msg, "") << "allocation " << fail_at;
      ASSERT_TRUE(out.bytes() == reference) << "allocation " << fail_at << ": fewer threads";
    } else {
      ASSERT_EQ(st, MIRTOLAN_OUT_OF_MEMORY) << "allocation " << fail_at << ": " << msg;
      ASSERT_EQ(mirtolan_last_status(), MIRTOLAN_OUT_OF_MEMORY) << "allocation " << fail_at;
      ASSERT_EQ(msg.rfind(fn + ": ", 0), 0u) << "allocation " << fail_at << ": " << msg;
      ASSERT_TRUE(out.untouched()) << "allocation " << fail_at << ": output written";
    }

    out.reset();
    ASSERT_EQ(mirtolan_test::call_oob(c, out), MIRTOLAN_OK)
        << "after allocation " << fail_at << ": " << mirtolan_last_error();
    ASSERT_EQ(mirtolan_last_error()[0], '\0');
    ASSERT_TRUE(out.bytes() == reference) << "after allocation " << fail_at;
  }
  ASSERT_GT(swept, 0) << fn << " made no allocation at all";
  if (threads > 1) {
    EXPECT_GT(absorbed, 0) << "no failure to create a worker was met";
  }
  std::printf(
      "%s (%s, %d classes, threads = %d): %ld allocation points swept, %ld "
      "absorbed by running on fewer threads (n = %d)\n",
      fn.c_str(), mirtolan_test::oob_rule_name(rule), classes, threads, swept, absorbed, c.n);
}

TEST_P(OobAllocationSweep, EveryFailureIsReportedAndLeavesNoTrace) {
  for (bool on_index : {false, true})
    sweep_oob(std::get<0>(GetParam()), std::get<1>(GetParam()), std::get<2>(GetParam()), on_index);
}

INSTANTIATE_TEST_SUITE_P(Oob, OobAllocationSweep,
                         ::testing::Values(OobParam{MIRTOLAN_OOB_CLASSIFIER, 2, 1},
                                           OobParam{MIRTOLAN_OOB_CLASSIFIER, 2, 4},
                                           OobParam{MIRTOLAN_OOB_CLASSIFIER, 3, 1},
                                           OobParam{MIRTOLAN_OOB_CLASSIFIER, 3, 4},
                                           OobParam{MIRTOLAN_OOB_REGRESSION, 0, 1},
                                           OobParam{MIRTOLAN_OOB_REGRESSION, 0, 4}),
                         [](const ::testing::TestParamInfo<OobParam>& info) {
                           return std::string(
                                      mirtolan_test::oob_rule_name(std::get<0>(info.param))) +
                                  std::to_string(std::get<1>(info.param)) + "_threads" +
                                  std::to_string(std::get<2>(info.param));
                         });

}  // namespace

INSTANTIATE_TEST_SUITE_P(GridTol, GridTolAllocationSweep,
                         ::testing::Combine(::testing::Values(MIRTOLAN_GRID_NP_BINAIRE,
                                                              MIRTOLAN_GRID_NP_REGRESSION,
                                                              MIRTOLAN_GRID_NP_MULTICLASS),
                                            ::testing::Values(1, 4)),
                         [](const ::testing::TestParamInfo<GridParam>& info) {
                           return std::string(
                                      mirtolan_test::grid_rule_name(std::get<0>(info.param))) +
                                  "_threads" + std::to_string(std::get<1>(info.param));
                         });
