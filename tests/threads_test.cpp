// Concurrency: 16 threads call an export at the same moment, each on its own data, through both
// forms and with a rejected call in between, so that the thread-local status channel is exercised
// too. Every result must equal, bit for bit, the single-threaded result computed afterwards (after,
// so that a racy lazy initialisation inside the library is met by the threads first). The
// ThreadSanitizer build of suite 50 runs this file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "mirtolan.h"
#include "support/exports_table.h"
#include "support/grid_table.h"
#include "support/oob_table.h"

namespace {

using mirtolan_test::Export;
using mirtolan_test::Family;
using mirtolan_test::Outputs;
using mirtolan_test::Problem;

constexpr int kThreads = 16;
constexpr int kRounds = 3;

Problem thread_problem(const Export& e, int t) {
  const std::uint64_t seed = 1000 + static_cast<std::uint64_t>(t);
  if (e.family == Family::bootstrap)
    return mirtolan_test::make_problem(e, 10 + t % 3, 2, 3, 0, seed);
  return mirtolan_test::make_problem(e, 40 + t, 3, 3 + t % 3, 1 + t % 2, seed);
}

// What one thread saw: its outputs after every successful call, and any fault in the channel.
struct Seen {
  std::vector<std::vector<unsigned char>> results;
  std::string fault;
};

// Each thread runs kRounds rounds: checked form, a call rejected for k = 0, legacy form.
void run_thread(const Export& e, int t, std::atomic<int>& ready, Seen& seen) {
  const Problem q = thread_problem(e, t);
  Outputs out(e, q.n, q.k);
  mirtolan_test::Args a = out.args(q);
  mirtolan_test::Args bad = a;
  bad.k = 0;
  ready.fetch_add(1);
  while (ready.load() < kThreads) std::this_thread::yield();
  for (int r = 0; r < kRounds; ++r) {
    for (bool legacy : {false, true}) {
      out.reset();
      if (mirtolan_test::call_export(e, a, legacy) != MIRTOLAN_OK ||
          mirtolan_last_error()[0] != '\0') {
        seen.fault = std::string("call failed: ") + mirtolan_last_error();
        return;
      }
      if (!out.guards_intact()) {
        seen.fault = "guard cell overwritten";
        return;
      }
      seen.results.push_back(out.bytes());
      if (mirtolan_test::call_export(e, bad, false) != MIRTOLAN_INVALID_ARGUMENT ||
          mirtolan_last_status() != MIRTOLAN_INVALID_ARGUMENT ||
          std::string(mirtolan_last_error()).find("k = 0") == std::string::npos) {
        seen.fault = std::string("rejection not reported on this thread: ") + mirtolan_last_error();
        return;
      }
    }
  }
}

std::vector<unsigned char> single_threaded(const Export& e, int t) {
  const Problem q = thread_problem(e, t);
  Outputs out(e, q.n, q.k);
  mirtolan_test::Args a = out.args(q);
  EXPECT_EQ(e.checked(a), MIRTOLAN_OK) << mirtolan_last_error();
  return out.bytes();
}

class Threads : public ::testing::TestWithParam<Export> {};

TEST_P(Threads, SixteenAtOnceMatchTheSingleThreadedResultBitForBit) {
  const Export& e = GetParam();
  std::vector<Seen> seen(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back(run_thread, std::cref(e), t, std::ref(ready), std::ref(seen[t]));
  for (std::thread& th : pool) th.join();
  int checked = 0;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].fault, "") << "thread " << t;
    ASSERT_EQ(seen[t].results.size(), static_cast<std::size_t>(2 * kRounds));
    const std::vector<unsigned char> reference = single_threaded(e, t);
    for (const std::vector<unsigned char>& r : seen[t].results) {
      EXPECT_TRUE(r == reference) << "thread " << t;
      ++checked;
    }
  }
  std::printf("%s: %d threads x %d calls checked\n", e.name, kThreads, 2 * kRounds);
  EXPECT_EQ(checked, kThreads * 2 * kRounds);
}

INSTANTIATE_TEST_SUITE_P(AllExports, Threads, ::testing::ValuesIn(mirtolan_test::all_exports()),
                         [](const ::testing::TestParamInfo<Export>& info) {
                           return std::string(info.param.name);
                         });

// Every export at once: thread t runs export t mod 13, so different estimators (and any tables they
// share) meet on different threads.
TEST(ThreadsMixed, EveryExportAtOnce) {
  const std::vector<Export>& all = mirtolan_test::all_exports();
  std::vector<const Export*> present;
  for (const Export& e : all) present.push_back(&e);
  const int threads = 2 * static_cast<int>(all.size());
  std::vector<Seen> seen(static_cast<std::size_t>(threads));
  std::atomic<int> ready{kThreads - threads};  // run_thread waits for kThreads arrivals
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    const Export& e = *present[static_cast<std::size_t>(t) % present.size()];
    pool.emplace_back(run_thread, std::cref(e), t, std::ref(ready), std::ref(seen[t]));
  }
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < threads; ++t) {
    const Export& e = *present[static_cast<std::size_t>(t) % present.size()];
    ASSERT_EQ(seen[t].fault, "") << e.name << " on thread " << t;
    const std::vector<unsigned char> reference = single_threaded(e, t);
    for (const std::vector<unsigned char>& r : seen[t].results)
      EXPECT_TRUE(r == reference) << e.name << " on thread " << t;
  }
}

// mirtolan_lpo_grid and mirtolan_lpo_grid_weighted (host thread t runs rule t mod 6) from many
// host threads at once, and with its own workers (its `threads`
// argument; the one place where the library starts threads). Above 256 observations the neighbour
// search runs on the workers too, so n is larger than that in GridWorkers.
struct GridSeen {
  std::vector<std::vector<unsigned char>> results;
  std::string fault;
};

mirtolan_test::GridCall grid_call(int t, int n, int threads) {
  const std::vector<int> rules = mirtolan_test::grid_rules();
  const int rule = rules[static_cast<std::size_t>(t) % rules.size()];
  mirtolan_test::GridCall c = mirtolan_test::make_grid_call(
      rule, n, 3, {1 + t % 3, 4, 2}, {3, 1 + t % 2}, threads, 2000 + static_cast<std::uint64_t>(t));
  // Every other pass over the rules calls the unweighted ones through mirtolan_lpo_grid_tol.
  if ((t / static_cast<int>(rules.size())) % 2 == 1)
    c.tol = mirtolan_test::grid_tolerance_for(rule);
  return c;
}

// Each host thread: kRounds rounds of a call with `threads` workers and a call rejected for
// threads = 0, whose message must show on this thread.
void run_grid_thread(const mirtolan_test::GridCall& c, int host_threads, std::atomic<int>& ready,
                     GridSeen& seen) {
  mirtolan_test::GridOutputs out(c);
  mirtolan_test::GridCall bad = c;
  bad.threads = 0;
  ready.fetch_add(1);
  while (ready.load() < host_threads) std::this_thread::yield();
  for (int r = 0; r < kRounds; ++r) {
    out.reset();
    if (mirtolan_test::call_grid(c, out) != MIRTOLAN_OK || mirtolan_last_error()[0] != '\0') {
      seen.fault = std::string("call failed: ") + mirtolan_last_error();
      return;
    }
    if (!out.guards_intact()) {
      seen.fault = "guard cell overwritten";
      return;
    }
    seen.results.push_back(out.bytes());
    if (mirtolan_test::call_grid(bad, out) != MIRTOLAN_INVALID_ARGUMENT ||
        std::string(mirtolan_last_error()).find("threads = 0") == std::string::npos) {
      seen.fault = std::string("rejection not reported on this thread: ") + mirtolan_last_error();
      return;
    }
  }
}

// Runs host_threads callers at once, each with `workers` grid threads, and compares every result
// with a call on the calling thread alone (workers = 1), made afterwards.
void check_grid_threads(int host_threads, int n, int workers) {
  std::vector<mirtolan_test::GridCall> calls;
  for (int t = 0; t < host_threads; ++t) calls.push_back(grid_call(t, n + t, workers));
  std::vector<GridSeen> seen(static_cast<std::size_t>(host_threads));
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < host_threads; ++t)
    pool.emplace_back(run_grid_thread, std::cref(calls[t]), host_threads, std::ref(ready),
                      std::ref(seen[t]));
  for (std::thread& th : pool) th.join();
  int checked = 0;
  for (int t = 0; t < host_threads; ++t) {
    ASSERT_EQ(seen[t].fault, "") << "host thread " << t;
    ASSERT_EQ(seen[t].results.size(), static_cast<std::size_t>(kRounds));
    mirtolan_test::GridCall alone = calls[t];
    alone.threads = 1;
    mirtolan_test::GridOutputs out(alone);
    ASSERT_EQ(mirtolan_test::call_grid(alone, out), MIRTOLAN_OK) << mirtolan_last_error();
    const std::vector<unsigned char> reference = out.bytes();
    for (const std::vector<unsigned char>& r : seen[t].results) {
      EXPECT_TRUE(r == reference) << "host thread " << t;
      ++checked;
    }
  }
  std::printf("grid (every rule): %d host threads x %d calls with threads = %d checked\n",
              host_threads, kRounds, workers);
  EXPECT_EQ(checked, host_threads * kRounds);
}

TEST(GridThreads, SixteenHostThreadsAtOnce) { check_grid_threads(kThreads, 40, 1); }

TEST(GridThreads, SixHostThreadsWithFourWorkersEach) { check_grid_threads(6, 300, 4); }

// One neighbour index read by many host threads at once: each thread its own unweighted rule,
// responses, range and tolerance (some with workers of their own) through mirtolan_lpo_grid_on or
// mirtolan_lpo_grid_tol_on, and neighbour lists through mirtolan_knn_on; every result must equal
// the handle-free call made alone afterwards.
void check_shared_index(int host_threads, int n, int workers) {
  const std::vector<int> rules = {MIRTOLAN_GRID_NP_BINAIRE, MIRTOLAN_GRID_NP_REGRESSION,
                                  MIRTOLAN_GRID_NP_MULTICLASS};
  std::vector<mirtolan_test::GridCall> calls;
  for (int t = 0; t < host_threads; ++t) {
    mirtolan_test::GridCall c = mirtolan_test::make_grid_call(
        rules[static_cast<std::size_t>(t) % rules.size()], n, 3, {1 + t % 3, 4, 2}, {3, 1 + t % 2},
        1 + (t % 2) * (workers - 1), 4000 + static_cast<std::uint64_t>(t));
    if (t > 0) c.x = calls[0].x;  // one data set, responses of its own
    c.obs_begin = t % 5;
    c.obs_end = n - t % 3;
    if (t % 4 >= 2) c.tol = mirtolan_test::grid_tolerance_for(c.rule);
    calls.push_back(c);
  }
  const mirtolan_test::GridIndex index(calls[0]);
  ASSERT_EQ(index.status(), MIRTOLAN_OK) << mirtolan_last_error();
  constexpr int kNear = 5;
  std::vector<GridSeen> seen(static_cast<std::size_t>(host_threads));
  std::vector<std::vector<int>> near(static_cast<std::size_t>(host_threads));
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < host_threads; ++t) {
    pool.emplace_back([&, t] {
      mirtolan_test::GridCall c = calls[static_cast<std::size_t>(t)];
      c.index = index.get();
      mirtolan_test::GridOutputs out(c);
      GridSeen& mine = seen[static_cast<std::size_t>(t)];
      std::vector<int> idx(static_cast<std::size_t>(n) * kNear);
      std::vector<double> dist(idx.size());
      ready.fetch_add(1);
      while (ready.load() < host_threads) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        out.reset();
        if (mirtolan_test::call_grid(c, out) != MIRTOLAN_OK || mirtolan_last_error()[0] != '\0') {
          mine.fault = std::string("call failed: ") + mirtolan_last_error();
          return;
        }
        mine.results.push_back(out.bytes());
        if (mirtolan_test::call_knn_on(c.index, kNear, idx, dist, 0, n, c.threads) != MIRTOLAN_OK) {
          mine.fault = std::string("knn_on failed: ") + mirtolan_last_error();
          return;
        }
        std::vector<int>& first = near[static_cast<std::size_t>(t)];
        if (first.empty()) first = idx;
        if (idx != first) {
          mine.fault = "knn_on lists changed between rounds";
          return;
        }
      }
    });
  }
  for (std::thread& th : pool) th.join();
  std::vector<int> ref_idx(static_cast<std::size_t>(n) * kNear);
  std::vector<double> ref_dist(ref_idx.size());
  ASSERT_EQ(mirtolan_knn_on(index.get(), kNear, ref_idx.data(), ref_dist.data(), 0, n, 1),
            MIRTOLAN_OK);
  int checked = 0;
  for (int t = 0; t < host_threads; ++t) {
    ASSERT_EQ(seen[t].fault, "") << "host thread " << t;
    mirtolan_test::GridCall alone = calls[static_cast<std::size_t>(t)];
    alone.threads = 1;
    mirtolan_test::GridOutputs out(alone);
    ASSERT_EQ(mirtolan_test::call_grid(alone, out), MIRTOLAN_OK) << mirtolan_last_error();
    for (const std::vector<unsigned char>& r : seen[t].results) {
      EXPECT_TRUE(r == out.bytes()) << "host thread " << t;
      ++checked;
    }
    EXPECT_TRUE(near[static_cast<std::size_t>(t)] == ref_idx) << "host thread " << t;
  }
  std::printf(
      "one index: %d host threads x %d grid and neighbour calls checked (workers up to %d)\n",
      host_threads, kRounds, workers);
  EXPECT_EQ(checked, host_threads * kRounds);
}

TEST(IndexThreads, SixteenHostThreadsReadOneIndex) { check_shared_index(kThreads, 60, 1); }

TEST(IndexThreads, EightHostThreadsWithThreeWorkersEach) { check_shared_index(8, 250, 3); }

// mirtolan_bootstrap632 from many host threads at once (host thread t runs the classifier with two
// or three classes or regression, by t mod 3), also with workers of its own; every result must
// equal the same call made alone on one thread.
mirtolan_test::OobCall oob_call(int t, int n, int threads) {
  const int kind = t % 3;
  const int rule = kind == 2 ? MIRTOLAN_OOB_REGRESSION : MIRTOLAN_OOB_CLASSIFIER;
  return mirtolan_test::make_oob_call(rule, n, 3, {1 + t % 3, 4, 2}, threads,
                                      3000 + static_cast<std::uint64_t>(t), kind == 0 ? 2 : 3);
}

void run_oob_thread(const mirtolan_test::OobCall& c, int host_threads, std::atomic<int>& ready,
                    GridSeen& seen) {
  mirtolan_test::OobOutputs out(c);
  mirtolan_test::OobCall bad = c;
  bad.threads = 0;
  ready.fetch_add(1);
  while (ready.load() < host_threads) std::this_thread::yield();
  for (int r = 0; r < kRounds; ++r) {
    out.reset();
    if (mirtolan_test::call_oob(c, out) != MIRTOLAN_OK || mirtolan_last_error()[0] != '\0') {
      seen.fault = std::string("call failed: ") + mirtolan_last_error();
      return;
    }
    if (!out.guards_intact()) {
      seen.fault = "guard cell overwritten";
      return;
    }
    seen.results.push_back(out.bytes());
    if (mirtolan_test::call_oob(bad, out) != MIRTOLAN_INVALID_ARGUMENT ||
        std::string(mirtolan_last_error()).find("threads = 0") == std::string::npos) {
      seen.fault = std::string("rejection not reported on this thread: ") + mirtolan_last_error();
      return;
    }
  }
}

void check_oob_threads(int host_threads, int n, int workers) {
  std::vector<mirtolan_test::OobCall> calls;
  for (int t = 0; t < host_threads; ++t) calls.push_back(oob_call(t, n + t, workers));
  std::vector<GridSeen> seen(static_cast<std::size_t>(host_threads));
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < host_threads; ++t)
    pool.emplace_back(run_oob_thread, std::cref(calls[t]), host_threads, std::ref(ready),
                      std::ref(seen[t]));
  for (std::thread& th : pool) th.join();
  int checked = 0;
  for (int t = 0; t < host_threads; ++t) {
    ASSERT_EQ(seen[t].fault, "") << "host thread " << t;
    ASSERT_EQ(seen[t].results.size(), static_cast<std::size_t>(kRounds));
    mirtolan_test::OobCall alone = calls[t];
    alone.threads = 1;
    mirtolan_test::OobOutputs out(alone);
    ASSERT_EQ(mirtolan_test::call_oob(alone, out), MIRTOLAN_OK) << mirtolan_last_error();
    const std::vector<unsigned char> reference = out.bytes();
    for (const std::vector<unsigned char>& r : seen[t].results) {
      EXPECT_TRUE(r == reference) << "host thread " << t;
      ++checked;
    }
  }
  std::printf("bootstrap632 (both rules): %d host threads x %d calls with threads = %d checked\n",
              host_threads, kRounds, workers);
  EXPECT_EQ(checked, host_threads * kRounds);
}

TEST(OobThreads, SixteenHostThreadsAtOnce) { check_oob_threads(kThreads, 40, 1); }

TEST(OobThreads, FiveHostThreadsWithFourWorkersEach) { check_oob_threads(5, 300, 4); }

}  // namespace
