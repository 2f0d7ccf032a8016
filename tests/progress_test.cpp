// The progress handler (mirtolan_set_progress): a handler that stops a call makes every export, its
// legacy form and every grid rule (on one thread and on several) return MIRTOLAN_INTERRUPTED with
// nothing written but NaN in the risk; a handler that never stops changes no bit of any result;
// handlers belong to the thread that installed them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "mirtolan.h"
#include "support/exports_table.h"
#include "support/grid_table.h"
#include "support/oob_table.h"
#include "support/testing.h"

namespace {

using mirtolan_test::Export;
using mirtolan_test::Family;
using mirtolan_test::GridCall;
using mirtolan_test::GridOutputs;
using mirtolan_test::Outputs;
using mirtolan_test::Problem;

// What a handler saw; `stop_after` calls are answered 0, the next ones 1 (-1: never stop).
struct Seen {
  int stop_after = -1;
  int calls = 0;
  bool foreign_thread = false;  // called from a thread other than the one that installed it
  bool went_back = false;       // done decreased between two calls
  double last_done = 0.0, total = 0.0;
  std::thread::id owner = std::this_thread::get_id();
};

int record(void* user, double done, double total) {
  Seen& s = *static_cast<Seen*>(user);
  if (std::this_thread::get_id() != s.owner) s.foreign_thread = true;
  if (done < s.last_done) s.went_back = true;
  s.last_done = done;
  s.total = total;
  ++s.calls;
  return s.stop_after >= 0 && s.calls > s.stop_after ? 1 : 0;
}

// Installs a handler for the scope on the calling thread.
struct Installed {
  explicit Installed(Seen& s) { EXPECT_EQ(mirtolan_set_progress(record, &s), MIRTOLAN_OK); }
  ~Installed() { mirtolan_set_progress(nullptr, nullptr); }
};

Problem problem_for(const Export& e) {
  if (e.family == Family::bootstrap) return mirtolan_test::make_problem(e, 12, 2, 3, 0, 7);
  return mirtolan_test::make_problem(e, 60, 3, 4, 2, 7);
}

class Progress : public ::testing::TestWithParam<Export> {};

TEST_P(Progress, AStoppingHandlerInterruptsBothFormsWithNothingWritten) {
  const Export& e = GetParam();
  const Problem q = problem_for(e);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy form" : "checked form");
    Outputs out(e, q.n, q.k);
    const mirtolan_test::Args a = out.args(q);
    Seen seen;
    seen.stop_after = 0;
    int status;
    {
      Installed handler(seen);
      status = mirtolan_test::call_export(e, a, legacy);
    }
    EXPECT_EQ(status, MIRTOLAN_INTERRUPTED);
    EXPECT_EQ(mirtolan_last_status(), MIRTOLAN_INTERRUPTED);
    EXPECT_EQ(std::string(mirtolan_last_error()), e.message_name() + ": interrupted");
    EXPECT_EQ(seen.calls, 1) << "the first answer 1 must end the call";
    EXPECT_TRUE(out.untouched_but_risk());
    EXPECT_TRUE(out.guards_intact());
    if (e.has_risk()) {
      EXPECT_TRUE(out.risk_is_nan());
    }
    // Removed: the same call succeeds.
    EXPECT_EQ(mirtolan_test::call_export(e, a, legacy), MIRTOLAN_OK) << mirtolan_last_error();
  }
}

TEST_P(Progress, AHandlerThatNeverStopsChangesNoBit) {
  const Export& e = GetParam();
  const Problem q = problem_for(e);
  Outputs plain(e, q.n, q.k), watched(e, q.n, q.k);
  ASSERT_EQ(e.checked(plain.args(q)), MIRTOLAN_OK) << mirtolan_last_error();
  Seen seen;
  {
    Installed handler(seen);
    ASSERT_EQ(e.checked(watched.args(q)), MIRTOLAN_OK) << mirtolan_last_error();
  }
  EXPECT_TRUE(plain.bytes() == watched.bytes());
  EXPECT_GE(seen.calls, 1);
  EXPECT_FALSE(seen.foreign_thread);
  EXPECT_FALSE(seen.went_back);
}

INSTANTIATE_TEST_SUITE_P(AllExports, Progress, ::testing::ValuesIn(mirtolan_test::all_exports()),
                         [](const ::testing::TestParamInfo<Export>& info) {
                           return std::string(info.param.name);
                         });

// Above 256 observations the neighbour search runs on the workers too.
GridCall grid_call(int rule, int threads) {
  return mirtolan_test::make_grid_call(rule, 300, 3, {1, 2, 4}, {1, 3}, threads, 11);
}

TEST(ProgressGrid, EveryRuleIsInterruptedOnOneThreadAndOnSeveral) {
  for (int rule : mirtolan_test::grid_rules()) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(mirtolan_test::grid_rule_name(rule)) + ", threads " +
                   std::to_string(threads));
      const GridCall c = grid_call(rule, threads);
      GridOutputs plain(c), watched(c), stopped(c);
      ASSERT_EQ(mirtolan_test::call_grid(c, plain), MIRTOLAN_OK) << mirtolan_last_error();
      Seen watch;
      {
        Installed handler(watch);
        ASSERT_EQ(mirtolan_test::call_grid(c, watched), MIRTOLAN_OK) << mirtolan_last_error();
      }
      EXPECT_TRUE(plain.bytes() == watched.bytes()) << "a handler changed a result";
      EXPECT_FALSE(watch.foreign_thread) << "a worker called the host's handler";
      EXPECT_FALSE(watch.went_back);
      EXPECT_GT(watch.total, 0.0);
      Seen stop;
      stop.stop_after = 0;
      int status;
      {
        Installed handler(stop);
        status = mirtolan_test::call_grid(c, stopped);
      }
      EXPECT_EQ(status, MIRTOLAN_INTERRUPTED);
      EXPECT_EQ(std::string(mirtolan_last_error()),
                std::string(mirtolan_test::grid_function(c)) + ": interrupted");
      EXPECT_TRUE(stopped.untouched());
      EXPECT_TRUE(stopped.guards_intact());
      EXPECT_FALSE(stop.foreign_thread);
    }
  }
}

TEST(ProgressOob, EveryRuleIsInterruptedOnOneThreadAndOnSeveral) {
  for (int rule : mirtolan_test::oob_rules()) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(mirtolan_test::oob_rule_name(rule)) + ", threads " +
                   std::to_string(threads));
      const mirtolan_test::OobCall c =
          mirtolan_test::make_oob_call(rule, 300, 3, {1, 3, 5}, threads, 13);
      mirtolan_test::OobOutputs plain(c), watched(c), stopped(c);
      ASSERT_EQ(mirtolan_test::call_oob(c, plain), MIRTOLAN_OK) << mirtolan_last_error();
      Seen watch;
      {
        Installed handler(watch);
        ASSERT_EQ(mirtolan_test::call_oob(c, watched), MIRTOLAN_OK) << mirtolan_last_error();
      }
      EXPECT_TRUE(plain.bytes() == watched.bytes()) << "a handler changed a result";
      EXPECT_FALSE(watch.foreign_thread);
      Seen stop;
      stop.stop_after = 0;
      int status;
      {
        Installed handler(stop);
        status = mirtolan_test::call_oob(c, stopped);
      }
      EXPECT_EQ(status, MIRTOLAN_INTERRUPTED);
      EXPECT_EQ(std::string(mirtolan_last_error()), "mirtolan_bootstrap632: interrupted");
      EXPECT_TRUE(stopped.untouched());
    }
  }
}

// A long weighted grid on four workers, stopped once it has run for a while: the workers stop in
// the middle of their counts, and the calling thread kept reporting while they ran.
TEST(ProgressGrid, ALongCallOnWorkersStopsPartWay) {
  GridCall c = mirtolan_test::make_grid_call(MIRTOLAN_GRID_PUISSANCE_BINAIRE, 2000, 3, {6, 8},
                                             {60, 100}, 4, 5);
  GridOutputs out(c);
  struct Timed {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::thread::id owner = std::this_thread::get_id();
    std::atomic<bool> foreign{false};
    int calls = 0;
    double done = 0, total = 0;
  } timed;
  auto after_200ms = [](void* user, double done, double total) {
    Timed& t = *static_cast<Timed*>(user);
    if (std::this_thread::get_id() != t.owner) t.foreign = true;
    ++t.calls;
    t.done = done;
    t.total = total;
    return std::chrono::steady_clock::now() - t.start > std::chrono::milliseconds(200) ? 1 : 0;
  };
  ASSERT_EQ(mirtolan_set_progress(after_200ms, &timed), MIRTOLAN_OK);
  const int status = mirtolan_test::call_grid(c, out);
  mirtolan_set_progress(nullptr, nullptr);
  EXPECT_EQ(status, MIRTOLAN_INTERRUPTED) << mirtolan_last_error();
  EXPECT_TRUE(out.untouched());
  EXPECT_GE(timed.calls, 3) << "reported every 50 ms or so";
  EXPECT_FALSE(timed.foreign) << "a worker called the host's handler";
  EXPECT_EQ(timed.total, 2000.0);
  EXPECT_LT(timed.done, timed.total) << "the call was not stopped part-way";
}

// The leave-p-out and empirical exports stopped part-way through their lists (at the first report
// that counts a row, some 50 ms in), on data whose lists come from the fast search (uniform) and
// on data where every list is replayed on the literal tree (10 x 10 integer sites, many copies
// each): each row is one piece of progress, the stop ends the call at once, and nothing is
// written. Each call runs well beyond 50 ms (n large enough that the replayed lists still stream
// past the first report that counts a row).
TEST(ProgressExports, AStopPartWayThroughTheListsEndsTheCall) {
  const int n = 40000, d = 2;
  mirtolan_test::Rng rng(3);
  const std::vector<double> uniform = rng.doubles(static_cast<std::size_t>(n) * d);
  std::vector<double> grid(static_cast<std::size_t>(n) * d);
  for (double& v : grid) v = rng.below(10);
  const std::vector<double>& sites = grid;
  const std::vector<double> y = rng.labels(static_cast<std::size_t>(n));
  struct Seen_rows {
    double done = 0.0, total = 0.0;
    int calls = 0;
  };
  auto after_a_row = [](void* user, double done, double total) {
    Seen_rows& h = *static_cast<Seen_rows*>(user);
    ++h.calls;
    h.done = done;
    h.total = total;
    return done > 0.0 ? 1 : 0;
  };
  for (const std::vector<double>* x : {&uniform, &sites}) {
    for (int which = 0; which < 3; ++which) {
      SCOPED_TRACE(std::string(x == &uniform ? "uniform" : "sites") + ", export " +
                   std::to_string(which));
      std::vector<double> errors(static_cast<std::size_t>(n), -7.0);
      double risk = -7.0;
      Seen_rows seen;
      ASSERT_EQ(mirtolan_set_progress(after_a_row, &seen), MIRTOLAN_OK);
      int status = -1;
      if (which == 0)
        status = mirtolan_knn_NP_binaire(x->data(), y.data(), n, d, 5, 60, &risk, errors.data());
      if (which == 1)
        status = mirtolan_knn_NP_regression(x->data(), y.data(), n, d, 5, 60, &risk, errors.data());
      if (which == 2)
        status = mirtolan_knn_NP_binaire_emp(x->data(), y.data(), n, d, 200, &risk, errors.data());
      mirtolan_set_progress(nullptr, nullptr);
      EXPECT_EQ(status, MIRTOLAN_INTERRUPTED) << mirtolan_last_error();
      EXPECT_TRUE(std::isnan(risk));
      EXPECT_TRUE(std::all_of(errors.begin(), errors.end(), [](double e) { return e == -7.0; }));
      EXPECT_EQ(seen.total, static_cast<double>(n));
      EXPECT_GT(seen.done, 0.0);
      EXPECT_LT(seen.done, static_cast<double>(n)) << "the call was not stopped part-way";
    }
  }
}

// Handlers are per thread: one thread's stopping handler stops its own calls only; a thread
// without a handler, and one with a handler that never stops, run to the same bits meanwhile.
TEST(ProgressThreads, OneThreadStoppingDoesNotStopAnother) {
  const GridCall c = grid_call(MIRTOLAN_GRID_PONDERE_BINAIRE, 2);
  GridOutputs reference(c);
  ASSERT_EQ(mirtolan_test::call_grid(c, reference), MIRTOLAN_OK) << mirtolan_last_error();
  constexpr int kRounds = 20;
  std::atomic<int> ready{0};
  std::vector<int> statuses[3];
  std::vector<bool> same[3];
  Seen seen[3];
  auto run = [&](int t) {
    seen[t].owner = std::this_thread::get_id();
    seen[t].stop_after = t == 0 ? 0 : -1;
    if (t < 2) mirtolan_set_progress(record, &seen[t]);
    ready.fetch_add(1);
    while (ready.load() < 3) std::this_thread::yield();
    for (int r = 0; r < kRounds; ++r) {
      GridOutputs out(c);
      statuses[t].push_back(mirtolan_test::call_grid(c, out));
      same[t].push_back(out.bytes() == reference.bytes());
      seen[t].calls = 0;
    }
    mirtolan_set_progress(nullptr, nullptr);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < 3; ++t) pool.emplace_back(run, t);
  for (std::thread& th : pool) th.join();
  for (int r = 0; r < kRounds; ++r) {
    EXPECT_EQ(statuses[0][r], MIRTOLAN_INTERRUPTED) << "round " << r;
    EXPECT_EQ(statuses[1][r], MIRTOLAN_OK) << "round " << r;
    EXPECT_EQ(statuses[2][r], MIRTOLAN_OK) << "round " << r;
    EXPECT_TRUE(same[1][r] && same[2][r]) << "round " << r;
  }
  for (int t = 0; t < 3; ++t) EXPECT_FALSE(seen[t].foreign_thread) << "thread " << t;
}

}  // namespace
