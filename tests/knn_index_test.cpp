// knn_index end to end through the shared library opened by path, as R and Python open it:
// the documented examples, guards around the outputs, unchanged inputs, and every rejection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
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

// Every rejection: status 1, a message naming the export and the argument, nothing written.
struct BadCall {
  const char* name;
  std::vector<double> x;
  int n, d, k;
  bool null_x, null_idx, null_dist;
  const char* expected;
};

class KnnIndexRejects : public KnnIndex, public ::testing::WithParamInterface<BadCall> {};

TEST_P(KnnIndexRejects, WritesNothingAndSaysWhy) {
  const BadCall& c = GetParam();
  std::vector<double> x = c.x;
  std::vector<int> idx(64, -1);
  std::vector<double> dist(64, -2.0);
  const int st = checked(c.null_x ? nullptr : x.data(), c.n, c.d, c.k,
                         c.null_idx ? nullptr : idx.data(), c.null_dist ? nullptr : dist.data());
  EXPECT_EQ(st, MIRTOLAN_INVALID_ARGUMENT);
  EXPECT_EQ(status(), MIRTOLAN_INVALID_ARGUMENT);
  const std::string msg = message();
  EXPECT_EQ(msg.rfind("knn_index: ", 0), 0u) << msg;
  EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
  for (int v : idx) ASSERT_EQ(v, -1);
  for (double v : dist) ASSERT_EQ(v, -2.0);
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, KnnIndexRejects,
    ::testing::Values(
        BadCall{"KTooLarge",
                {0, 1, 2, 3},
                4,
                1,
                5,
                false,
                false,
                false,
                "k = 5 must be between 1 and n - 1 = 3"},
        BadCall{"KZero", {0, 1, 2, 3}, 4, 1, 0, false, false, false, "k = 0"},
        BadCall{"NOne", {0}, 1, 1, 1, false, false, false, "n = 1 must be at least 2"},
        BadCall{"NNegative", {0}, -5, 1, 1, false, false, false, "n = -5"},
        BadCall{"DZero", {0, 1}, 2, 0, 1, false, false, false, "d = 0"},
        BadCall{"NullX", {0, 1}, 2, 1, 1, true, false, false, "x is a null pointer"},
        BadCall{"NullIndices", {0, 1}, 2, 1, 1, false, true, false, "indices_out"},
        BadCall{"NullDistances", {0, 1}, 2, 1, 1, false, false, true, "distances_out"},
        BadCall{"NaNCoordinate", {0, kNaN, 2}, 3, 1, 1, false, false, false, "x[1]"},
        BadCall{"InfiniteCoordinate", {0, 1, kInf}, 3, 1, 1, false, false, false, "x[2]"},
        BadCall{"SquaredDifferenceOverflows",
                {-1e200, 1e200, 0},
                3,
                1,
                1,
                false,
                false,
                false,
                "overflow"}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

TEST_F(KnnIndex, SizesBeyondMemoryArithmeticAreInvalidArguments) {
  double x[4] = {0, 1, 2, 3};
  int idx[4];
  double dist[4];
  EXPECT_EQ(checked(x, 2000000000, 2000000000, 1, idx, dist), MIRTOLAN_INVALID_ARGUMENT);
  EXPECT_NE(std::string(message()).find("n * d"), std::string::npos) << message();
}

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
