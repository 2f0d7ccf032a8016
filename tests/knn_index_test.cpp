// knn_index end to end through the shared library opened by path, as R and Python open it:
// the documented examples, guards around the outputs, unchanged inputs, the status a rejection
// leaves until the next call, and the threaded form against the one-thread bytes. The rejections
// themselves are rows of tests/adversarial_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mirtolan.h"
#include "support/testing.h"

namespace {

using IndexFn = void (*)(double*, int*, int*, int*, int*, double*);
using CheckedIndexFn = int (*)(const double*, int, int, int, int*, double*);
using StatusFn = int (*)();
using ErrorFn = const char* (*)();

class KnnIndex : public ::testing::Test {
 protected:
  mirtolan_test::SharedLibrary lib;
  IndexFn legacy = lib.symbol<IndexFn>("knn_index");
  CheckedIndexFn checked = lib.symbol<CheckedIndexFn>("mirtolan_knn_index");
  StatusFn status = lib.symbol<StatusFn>("mirtolan_last_status");
  ErrorFn message = lib.symbol<ErrorFn>("mirtolan_last_error");

  // Runs the legacy export with guard cells around both outputs; checks the guards and inputs.
  void run(std::vector<double> x, int n, int d, int k, std::vector<int>& idx,
           std::vector<double>& dist) {
    const int guard_i = -777777;
    const double guard_d = -12345.5;
    std::vector<int> io(static_cast<std::size_t>(n * k) + 2, guard_i);
    std::vector<double> dd(static_cast<std::size_t>(n * k) + 2, guard_d);
    const std::vector<double> x0 = x;
    int nn = n, dd_ = d, kk = k;
    legacy(x.data(), &nn, &dd_, &kk, io.data() + 1, dd.data() + 1);
    ASSERT_EQ(status(), MIRTOLAN_OK) << message();
    EXPECT_STREQ(message(), "");
    EXPECT_EQ(io.front(), guard_i);
    EXPECT_EQ(io.back(), guard_i);
    EXPECT_EQ(dd.front(), guard_d);
    EXPECT_EQ(dd.back(), guard_d);
    EXPECT_EQ(std::memcmp(x.data(), x0.data(), x.size() * sizeof(double)), 0);
    EXPECT_EQ(nn, n);
    EXPECT_EQ(dd_, d);
    EXPECT_EQ(kk, k);
    idx.assign(io.begin() + 1, io.end() - 1);
    dist.assign(dd.begin() + 1, dd.end() - 1);
  }
};

TEST_F(KnnIndex, ObservationMajorInput) {
  std::vector<int> idx;
  std::vector<double> dist;
  run({0, 0, 0, 1, 5, 5}, 3, 2, 1, idx, dist);
  EXPECT_EQ(idx, (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(dist, (std::vector<double>{1, 1, std::sqrt(41.0)}));
}

TEST_F(KnnIndex, TwoNeighboursOnALine) {
  std::vector<int> idx;
  std::vector<double> dist;
  run({0, 1, 3}, 3, 1, 2, idx, dist);
  EXPECT_EQ(idx, (std::vector<int>{2, 3, 1, 3, 2, 1}));
  EXPECT_EQ(dist, (std::vector<double>{1, 3, 1, 2, 2, 3}));
}

TEST_F(KnnIndex, DuplicatesAreNeighboursButNeverSelf) {
  std::vector<int> idx;
  std::vector<double> dist;
  run({0, 0, 5}, 3, 1, 1, idx, dist);
  EXPECT_EQ(idx[0], 2);
  EXPECT_EQ(idx[1], 1);
  EXPECT_EQ(dist[0], 0.0);
  EXPECT_EQ(dist[1], 0.0);
}

TEST_F(KnnIndex, FullListsHoldEveryOtherObservationOnce) {
  mirtolan_test::Rng rng(7);
  const int n = 23, d = 3, k = n - 1;
  std::vector<int> idx;
  std::vector<double> dist;
  run(rng.doubles(n * d), n, d, k, idx, dist);
  for (int i = 0; i < n; ++i) {
    std::vector<bool> seen(n + 1, false);
    for (int j = 0; j < k; ++j) {
      const int v = idx[static_cast<std::size_t>(i * k + j)];
      ASSERT_GE(v, 1);
      ASSERT_LE(v, n);
      ASSERT_NE(v, i + 1);
      ASSERT_FALSE(seen[static_cast<std::size_t>(v)]);
      seen[static_cast<std::size_t>(v)] = true;
      if (j > 0) {
        EXPECT_LE(dist[static_cast<std::size_t>(i * k + j - 1)],
                  dist[static_cast<std::size_t>(i * k + j)]);
      }
    }
  }
}

TEST_F(KnnIndex, CheckedTwinAgreesWithLegacyBitForBit) {
  mirtolan_test::Rng rng(11);
  const int n = 40, d = 2, k = 4;
  std::vector<double> x = rng.doubles(n * d);
  std::vector<int> idx;
  std::vector<double> dist;
  run(x, n, d, k, idx, dist);
  std::vector<int> idx2(n * k);
  std::vector<double> dist2(n * k);
  ASSERT_EQ(checked(x.data(), n, d, k, idx2.data(), dist2.data()), MIRTOLAN_OK);
  EXPECT_EQ(idx, idx2);
  EXPECT_EQ(std::memcmp(dist.data(), dist2.data(), dist.size() * sizeof(double)), 0);
}

// The threaded form gives knn_index's bytes for every thread count, on data large enough that the
// tree's top levels are built on threads and the queries are shared, and on tie-heavy data whose
// lists come from the literal search's replays (shared too).
TEST_F(KnnIndex, ThreadedFormIsKnnIndexBitForBitForEveryCount) {
  using ThreadedFn = int (*)(const double*, int, int, int, int*, double*, int);
  ThreadedFn threaded = lib.symbol<ThreadedFn>("mirtolan_knn_index_threaded");
  struct Data {
    const char* name;
    int n, d, k, grid;  // grid > 0: integer coordinates 0 .. grid - 1 (ties everywhere)
    double round;       // > 0: coordinates rounded to multiples of it (ties in some lists)
  };
  const Data rows[] = {{"uniform", 6000, 3, 10, 0, 0.0},
                       {"integer grid", 5000, 3, 7, 10, 0.0},
                       {"rounded", 5000, 2, 5, 0, 0.01}};
  for (const Data& r : rows) {
    SCOPED_TRACE(r.name);
    mirtolan_test::Rng rng(23);
    std::vector<double> x = rng.doubles(r.n * r.d);
    for (double& v : x) {
      if (r.grid > 0) v = std::floor(v * r.grid);
      if (r.round > 0.0) v = std::round(v / r.round) * r.round;
    }
    const std::size_t cells = static_cast<std::size_t>(r.n) * static_cast<std::size_t>(r.k);
    std::vector<int> idx(cells);
    std::vector<double> dist(cells);
    ASSERT_EQ(checked(x.data(), r.n, r.d, r.k, idx.data(), dist.data()), MIRTOLAN_OK);
    for (int threads : {1, 2, 3, 8, 17}) {
      SCOPED_TRACE(threads);
      std::vector<int> idx2(cells + 1, -1);
      std::vector<double> dist2(cells + 1, -1.0);
      ASSERT_EQ(threaded(x.data(), r.n, r.d, r.k, idx2.data(), dist2.data(), threads), MIRTOLAN_OK)
          << message();
      EXPECT_EQ(idx2.back(), -1);
      EXPECT_EQ(dist2.back(), -1.0);
      EXPECT_EQ(std::memcmp(idx.data(), idx2.data(), cells * sizeof(int)), 0);
      EXPECT_EQ(std::memcmp(dist.data(), dist2.data(), cells * sizeof(double)), 0);
    }
  }
  // Thread counts outside 1 ... 1024 are refused by name, with nothing written.
  double x[4] = {0, 1, 3, 7};
  for (int threads : {0, -1, 1025}) {
    int idx[4] = {-1, -1, -1, -1};
    double dist[4] = {-1, -1, -1, -1};
    EXPECT_EQ(threaded(x, 4, 1, 1, idx, dist, threads), MIRTOLAN_INVALID_ARGUMENT);
    const std::string expected =
        "knn_index_threaded: threads = " + std::to_string(threads) + " must be between 1 and 1024";
    EXPECT_EQ(std::string(message()).rfind(expected, 0), 0u) << message();
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(idx[j], -1);
      EXPECT_EQ(dist[j], -1.0);
    }
  }
}

// A rejection through the shared library sets the status, and the next good call clears it.
TEST_F(KnnIndex, NullScalarPointerIsRejectedAndStatusClearsOnSuccess) {
  double x[3] = {0, 1, 3};
  int n = 3, d = 1;
  int idx[3];
  double dist[3];
  legacy(x, &n, &d, nullptr, idx, dist);
  EXPECT_EQ(status(), MIRTOLAN_INVALID_ARGUMENT);
  EXPECT_NE(std::string(message()).find("k is a null pointer"), std::string::npos);
  int k = 1;
  legacy(x, &n, &d, &k, idx, dist);
  EXPECT_EQ(status(), MIRTOLAN_OK);
  EXPECT_STREQ(message(), "");
  auto status_ptr = lib.symbol<void (*)(int*)>("mirtolan_status");
  int s = -1;
  status_ptr(&s);
  EXPECT_EQ(s, MIRTOLAN_OK);
}

TEST_F(KnnIndex, ExportsOnlyCNames) {
  auto version = lib.symbol<const char* (*)()>("mirtolan_version");
  // The version macros of the header (checked against project(VERSION) in entry_lists_test).
  const std::string expected = std::to_string(MIRTOLAN_VERSION_MAJOR) + "." +
                               std::to_string(MIRTOLAN_VERSION_MINOR) + "." +
                               std::to_string(MIRTOLAN_VERSION_PATCH);
  EXPECT_STREQ(version(), expected.c_str());
}

}  // namespace
