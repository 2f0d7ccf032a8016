// The fast exact search against the literal k-d tree search, which stays the oracle: the same
// neighbour pointers, bit-identical distances and the same order, ties included, on tie-free data
// and on tie-heavy data (integer grids, duplicates), for many n, d, m and thread counts. Also the
// tree build's fast sort against the literal heap sort, and the by-number order against brute
// force.
#include "neighbours/exact_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frame/points.h"
#include "neighbours/distance.h"
#include "neighbours/kd_tree.h"
#include "support/literal_tree.h"
#include "support/testing.h"

namespace mirtolan {
namespace {

enum class Data {
  uniform,      // tie-free doubles in [-1, 1)
  grid,         // integer coordinates in 0 .. 3: ties everywhere
  wide_grid,    // integer coordinates in 0 .. 9
  duplicates,   // a few distinct points, each repeated many times
  tiny,         // tie-free doubles scaled by 1e-150 (squares underflow)
  offset,       // tie-free doubles around 1e12 (gaps of a few ulps)
  signed_zero,  // coordinates 0.0, -0.0 and 1.0
  some_copies,  // tie-free doubles, one observation in ten a copy of an earlier one
  coarse,       // multiples of 1/1000: some distances tie (3-4-5 triangles), most lists do not
  tiny_grid,    // integer coordinates 0 .. 3 times 1e-200: differences square to 0
  small_grid,   // integer coordinates 0 .. 3 times 1e-125: squares near 1e-250, still normal
  subnormal  // tie-free doubles scaled by 1e-160: squares subnormal, distances tie after rounding
};

std::string data_name(Data k) {
  switch (k) {
    case Data::uniform:
      return "Uniform";
    case Data::grid:
      return "Grid4";
    case Data::wide_grid:
      return "Grid10";
    case Data::duplicates:
      return "Duplicates";
    case Data::tiny:
      return "Tiny";
    case Data::offset:
      return "Offset";
    case Data::signed_zero:
      return "SignedZero";
    case Data::some_copies:
      return "SomeCopies";
    case Data::coarse:
      return "Coarse";
    case Data::tiny_grid:
      return "TinyGrid";
    case Data::small_grid:
      return "SmallGrid";
    case Data::subnormal:
      return "Subnormal";
  }
  return "";
}

std::vector<double> make_data(Data kind, int n, int d, std::uint64_t seed) {
  mirtolan_test::Rng rng(seed);
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(d);
  std::vector<double> x(count);
  switch (kind) {
    case Data::uniform:
      x = rng.doubles(count, -1.0, 1.0);
      break;
    case Data::grid:
      for (double& v : x) v = rng.below(4);
      break;
    case Data::wide_grid:
      for (double& v : x) v = rng.below(10);
      break;
    case Data::duplicates: {
      const std::vector<double> base = rng.doubles(static_cast<std::size_t>(5) * d);
      for (int i = 0; i < n; ++i) {
        const int b = rng.below(5);
        for (int c = 0; c < d; ++c)
          x[static_cast<std::size_t>(i) * d + c] = base[static_cast<std::size_t>(b) * d + c];
      }
      break;
    }
    case Data::tiny:
      for (double& v : x) v = rng.uniform(-1.0, 1.0) * 1e-150;
      break;
    case Data::offset:
      for (double& v : x) v = 1e12 + static_cast<double>(rng.below(1 << 20)) * 0x1p-12;
      break;
    case Data::signed_zero:
      for (double& v : x) {
        const int r = rng.below(3);
        v = r == 0 ? 0.0 : (r == 1 ? -0.0 : 1.0);
      }
      break;
    case Data::some_copies:
      x = rng.doubles(count);
      for (int i = 1; i < n; ++i) {
        if (rng.below(10) != 0) continue;
        const int from = rng.below(i);
        for (int c = 0; c < d; ++c)
          x[static_cast<std::size_t>(i) * d + c] = x[static_cast<std::size_t>(from) * d + c];
      }
      break;
    case Data::coarse:
      for (double& v : x) v = rng.below(1000) / 1000.0;
      break;
    case Data::tiny_grid:
      for (double& v : x) v = rng.below(4) * 1e-200;
      break;
    case Data::small_grid:
      for (double& v : x) v = rng.below(4) * 1e-125;
      break;
    case Data::subnormal:
      for (double& v : x) v = rng.uniform(-1.0, 1.0) * 1e-160;
      break;
  }
  return x;
}

struct Case {
  Data data;
  int n, d, m;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return data_name(info.param.data) + "_n" + std::to_string(info.param.n) + "_d" +
         std::to_string(info.param.d) + "_m" + std::to_string(info.param.m);
}

class AgainstLiteral : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstLiteral, SameListsBitForBitForEveryThreadCount) {
  const Case c = GetParam();
  const std::vector<double> x =
      make_data(c.data, c.n, c.d, 77u + static_cast<unsigned>(c.n * 13 + c.d * 5 + c.m));
  make_points pts(x.data(), nullptr, c.n, c.d);
  literal::KD_tree literal(c.d, c.n, 0, pts.points);
  literal.search_neighbors_KD(pts.points, c.m);
  for (int threads : {1, 3, 8}) {
    Exact_search fast(pts.points, c.n, c.d, c.m, threads);
    if (c.data == Data::uniform || c.data == Data::tiny) {
      EXPECT_EQ(fast.replayed, 0);
    }
    if ((c.data == Data::grid || c.data == Data::duplicates) && c.n >= 20) {
      EXPECT_GT(fast.replayed, 0);
    }
    if (c.data == Data::coarse) {  // served by both paths
      EXPECT_GT(fast.replayed, 0);
      EXPECT_LT(fast.replayed, c.n / 2);
    }
    for (int i = 0; i < c.n; ++i) {
      const Point_Neighbors& a = literal.neighbor_lists[i];
      const Point_Neighbors& b = fast.neighbor_lists[i];
      ASSERT_EQ(b.query, &pts.points[i]);
      for (int j = 0; j < c.m; ++j) {
        ASSERT_EQ(b.neighbors[j], a.neighbors[j])
            << "observation " << i << " rank " << j << " threads " << threads;
        ASSERT_TRUE(mirtolan_test::same_bits(b.distances[j], a.distances[j]));
      }
    }
  }
}

// The same lists handed over one at a time (for_each_literal, as the exports read them): every
// observation exactly once, on a worker in range, with the literal record bit for bit.
TEST_P(AgainstLiteral, StreamedListsAreTheLiteralOnes) {
  const Case c = GetParam();
  const std::vector<double> x =
      make_data(c.data, c.n, c.d, 77u + static_cast<unsigned>(c.n * 13 + c.d * 5 + c.m));
  make_points pts(x.data(), nullptr, c.n, c.d);
  literal::KD_tree literal(c.d, c.n, 0, pts.points);
  literal.search_neighbors_KD(pts.points, c.m);
  const std::size_t mm = static_cast<std::size_t>(c.m);
  for (int threads : {1, 3}) {
    std::vector<int> visits(static_cast<std::size_t>(c.n), 0);
    std::vector<point*> neighbours(static_cast<std::size_t>(c.n) * mm, nullptr);
    std::vector<double> distances(static_cast<std::size_t>(c.n) * mm, -1.0);
    bool worker_in_range = true;
    for_each_literal(pts.points, c.n, c.d, c.m, threads, [&](int w, const Point_Neighbors& rec) {
      if (w < 0 || w >= threads) worker_in_range = false;
      const std::size_t i = static_cast<std::size_t>(rec.query - pts.points);
      ++visits[i];
      std::copy(rec.neighbors, rec.neighbors + c.m, &neighbours[i * mm]);
      std::copy(rec.distances, rec.distances + c.m, &distances[i * mm]);
    });
    EXPECT_TRUE(worker_in_range);
    for (int i = 0; i < c.n; ++i) {
      const std::size_t at = static_cast<std::size_t>(i) * mm;
      ASSERT_EQ(visits[static_cast<std::size_t>(i)], 1) << "observation " << i;
      const Point_Neighbors& a = literal.neighbor_lists[i];
      for (int j = 0; j < c.m; ++j) {
        ASSERT_EQ(neighbours[at + static_cast<std::size_t>(j)], a.neighbors[j])
            << "observation " << i << " rank " << j << " threads " << threads;
        ASSERT_TRUE(
            mirtolan_test::same_bits(distances[at + static_cast<std::size_t>(j)], a.distances[j]));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, AgainstLiteral,
    ::testing::Values(
        Case{Data::uniform, 2, 1, 1}, Case{Data::uniform, 40, 1, 39},
        Case{Data::uniform, 300, 2, 5}, Case{Data::uniform, 500, 3, 17},
        Case{Data::uniform, 257, 7, 12}, Case{Data::uniform, 120, 20, 30},
        Case{Data::uniform, 1000, 2, 1}, Case{Data::uniform, 3000, 10, 10},
        Case{Data::some_copies, 2500, 9, 20}, Case{Data::grid, 3, 1, 2},
        Case{Data::grid, 200, 1, 7}, Case{Data::grid, 300, 2, 10}, Case{Data::grid, 400, 3, 5},
        Case{Data::grid, 64, 2, 63}, Case{Data::wide_grid, 600, 3, 10},
        Case{Data::wide_grid, 300, 5, 20}, Case{Data::duplicates, 150, 2, 4},
        Case{Data::duplicates, 90, 3, 40}, Case{Data::duplicates, 30, 1, 29},
        Case{Data::tiny, 300, 3, 6}, Case{Data::offset, 300, 2, 8}, Case{Data::offset, 200, 1, 3},
        Case{Data::signed_zero, 100, 3, 9}, Case{Data::some_copies, 2000, 2, 6},
        Case{Data::some_copies, 700, 4, 3},
        // Many identical points per site: heaps end at distance 0 (m below the copies per site),
        // or just above it (m above them), on trees deep enough for the parallel build.
        Case{Data::grid, 5000, 3, 10}, Case{Data::grid, 5000, 3, 80},
        Case{Data::wide_grid, 6000, 3, 10}, Case{Data::wide_grid, 6000, 2, 70},
        Case{Data::wide_grid, 4000, 4, 1}, Case{Data::duplicates, 3000, 2, 100},
        Case{Data::signed_zero, 3000, 2, 7}, Case{Data::grid, 2000, 1, 300},
        // Lists that tie here and there: replays bounded by the fast m-th distance.
        Case{Data::coarse, 5000, 2, 10}, Case{Data::coarse, 3000, 2, 40},
        Case{Data::some_copies, 6000, 3, 12},
        // Identical-point classes when differences underflow (not used) and when they do not.
        Case{Data::tiny_grid, 400, 2, 10}, Case{Data::small_grid, 600, 3, 12},
        // Distances below the range where squares are normal: the prune needs no margin there.
        Case{Data::tiny, 6000, 2, 10}, Case{Data::tiny, 3000, 5, 40},
        Case{Data::subnormal, 3000, 2, 8}, Case{Data::subnormal, 800, 4, 30},
        // Ranges large enough (from 65,536 points) for the build's piecewise stable partition.
        Case{Data::coarse, 70000, 3, 5}),
    case_name);

// The replayed climb against the literal climb, query by query, on data where every list ties:
// without a bound, with the bound from identical points, and with the tightest bound allowed (the
// list's own m-th distance).
TEST(Replay, SameAsTheLiteralClimbForEveryBound) {
  struct Setting {
    Data data;
    int n, d;
  };
  for (const Setting& st : {Setting{Data::wide_grid, 700, 2}, Setting{Data::grid, 1500, 3},
                            Setting{Data::duplicates, 400, 2}, Setting{Data::coarse, 800, 2},
                            Setting{Data::small_grid, 500, 2}}) {
    for (int m : {1, 4, 25, 60}) {
      const std::vector<double> x = make_data(st.data, st.n, st.d, 5u + m);
      make_points pts(x.data(), nullptr, st.n, st.d);
      literal::KD_tree tree(st.d, st.n, 0, pts.points);
      tree.search_neighbors_KD(pts.points, m);
      tree.prepare_replay(pts.points);
      KD_tree::Replay_scratch scratch(m);
      std::vector<point*> nb(static_cast<std::size_t>(m));
      std::vector<double> ds(static_cast<std::size_t>(m));
      for (int i = 0; i < st.n; ++i) {
        const Point_Neighbors& want = tree.neighbor_lists[i];
        const double mth = want.distances[m - 1];
        for (double bound : {HUGE_VAL, tree.final_bound(i), mth >= 1e-140 ? mth : HUGE_VAL}) {
          Point_Neighbors rec;
          rec.query = &pts.points[i];
          rec.neighbors = nb.data();
          rec.distances = ds.data();
          tree.replay_neighbors(rec, bound, scratch);
          for (int j = 0; j < m; ++j) {
            ASSERT_EQ(nb[static_cast<std::size_t>(j)], want.neighbors[j])
                << data_name(st.data) << " m " << m << " observation " << i << " bound " << bound;
            ASSERT_TRUE(
                mirtolan_test::same_bits(ds[static_cast<std::size_t>(j)], want.distances[j]));
          }
        }
      }
    }
  }
}

// Sites with the same number of copies each (a power of two, n a power of two too, the sites
// tie-free): the tree's medians fall between sites, so every site fills one sub-tree of identical
// points whose members take their lists from one replay, with m below, at and above the copies;
// rows shuffled so that members are not consecutive observations.
TEST(Replay, SubTreesOfIdenticalPointsShareOneReplay) {
  mirtolan_test::Rng rng(515);
  for (int copies : {2, 4, 8, 16}) {
    for (int d : {1, 2, 3}) {
      const int sites = 512 / copies;
      const int n = sites * copies;
      const std::vector<double> base = rng.doubles(static_cast<std::size_t>(sites) * d);
      std::vector<int> site(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) site[static_cast<std::size_t>(i)] = i % sites;
      for (int i = n - 1; i > 0; --i)
        std::swap(site[static_cast<std::size_t>(i)],
                  site[static_cast<std::size_t>(rng.below(i + 1))]);
      std::vector<double> x(static_cast<std::size_t>(n) * d);
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < d; ++c)
          x[static_cast<std::size_t>(i) * d + c] =
              base[static_cast<std::size_t>(site[static_cast<std::size_t>(i)]) * d + c];
      make_points pts(x.data(), nullptr, n, d);
      for (int m : {1, copies - 1, copies, copies + 3, 40}) {
        if (m < 1) continue;
        literal::KD_tree literal(d, n, 0, pts.points);
        literal.search_neighbors_KD(pts.points, m);
        for (int threads : {1, 3}) {
          Exact_search fast(pts.points, n, d, m, threads);
          // Two or more zeros among the first m + 1 distances tie, so every list is replayed.
          if (copies >= 3) {
            EXPECT_EQ(fast.replayed, n);
          }
          for (int i = 0; i < n; ++i)
            for (int j = 0; j < m; ++j) {
              ASSERT_EQ(fast.neighbor_lists[i].neighbors[j], literal.neighbor_lists[i].neighbors[j])
                  << "copies " << copies << " d " << d << " m " << m << " threads " << threads
                  << " observation " << i << " rank " << j;
              ASSERT_TRUE(mirtolan_test::same_bits(fast.neighbor_lists[i].distances[j],
                                                   literal.neighbor_lists[i].distances[j]));
            }
        }
      }
    }
  }
}

// The bound from identical points is 0 exactly when at least m others are identical.
TEST(Replay, FinalBoundCountsIdenticalPoints) {
  const double x[] = {0, 0, 0, 0, -0.0, 0, 1, 1, 2, 0};  // three copies of (0, 0), (1, 1), (2, 0)
  for (int m : {1, 2, 3, 4}) {
    make_points pts(x, nullptr, 5, 2);
    KD_tree tree(2, 5, 0, pts.points);
    tree.num_neighbors = m;
    tree.prepare_replay(pts.points);
    for (int i : {0, 2}) EXPECT_EQ(tree.final_bound(i), m <= 2 ? 0.0 : HUGE_VAL) << m;
    EXPECT_EQ(tree.final_bound(3), HUGE_VAL);
  }
}

// data_set's fast sort (used when no two keys tie) and its pair heap sort (used otherwise) leave
// exactly the order of the literal date_HEAP_SORT.
TEST(NodeSort, SameOrderAsTheLiteralHeapSort) {
  for (Data kind : {Data::uniform, Data::grid, Data::duplicates, Data::signed_zero}) {
    for (int n : {1, 2, 3, 10, 101, 1000}) {
      const std::vector<double> x = make_data(kind, n, 2, 900u + static_cast<unsigned>(n));
      make_points pts(x.data(), nullptr, n, 2);
      for (int axis : {0, 1}) {
        std::vector<point*> expected(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) expected[static_cast<std::size_t>(i)] = &pts.points[i];
        date_HEAP_SORT sorter(expected.data(), n, axis);
        data_set s(2, n, axis, pts.points);
        for (int i = 0; i < n; ++i)
          ASSERT_EQ(s.points[i], expected[static_cast<std::size_t>(i)])
              << data_name(kind) << " n " << n << " axis " << axis << " slot " << i;
      }
    }
  }
}

// The literal tree's sort on ranks leaves the literal heap sort's order, ties included: keys with
// one value (the rotation), two, a few and all distinct, on sizes around powers of two, with and
// without the trial fast sort.
TEST(NodeSort, RankedSortLeavesTheLiteralHeapSortOrder) {
  mirtolan_test::Rng rng(4242);
  for (int values : {1, 2, 3, 10, 1 << 30}) {
    for (int n : {2, 3, 4, 7, 8, 9, 31, 64, 65, 500, 1023, 4096, 5000}) {
      std::vector<double> x(static_cast<std::size_t>(n));
      for (double& v : x) v = rng.below(std::min(values, 4 * n));
      make_points pts(x.data(), nullptr, n, 1);
      // Ranks of the keys, and a random input order.
      std::vector<double> sorted = x;
      std::sort(sorted.begin(), sorted.end());
      sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
      std::vector<std::uint32_t> rank(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i)
        rank[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(
            std::lower_bound(sorted.begin(), sorted.end(), x[static_cast<std::size_t>(i)]) -
            sorted.begin());
      std::vector<int> input(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) input[static_cast<std::size_t>(i)] = i;
      for (int i = n - 1; i > 0; --i)
        std::swap(input[static_cast<std::size_t>(i)],
                  input[static_cast<std::size_t>(rng.below(i + 1))]);
      std::vector<point*> expected(static_cast<std::size_t>(n));
      for (int j = 0; j < n; ++j)
        expected[static_cast<std::size_t>(j)] = &pts.points[input[static_cast<std::size_t>(j)]];
      date_HEAP_SORT sorter(expected.data(), n, 0);
      const bool tie = sorted.size() < static_cast<std::size_t>(n);
      for (bool likely : {false, true}) {
        // Entries carry their input position as payload, as the tree's build does.
        std::vector<std::uint64_t> work(static_cast<std::size_t>(n));
        std::vector<std::uint64_t> spare(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j)
          work[static_cast<std::size_t>(j)] =
              (static_cast<std::uint64_t>(
                   rank[static_cast<std::size_t>(input[static_cast<std::size_t>(j)])])
               << 32) |
              static_cast<std::uint64_t>(j);
        EXPECT_EQ(ranked_heap_sort(work.data(), n, spare.data(), likely), tie);
        for (int j = 0; j < n; ++j) {
          const std::uint64_t e = work[static_cast<std::size_t>(j)];
          const int i = input[static_cast<std::size_t>(e & 0xffffffffu)];
          ASSERT_EQ(&pts.points[i], expected[static_cast<std::size_t>(j)])
              << "values " << values << " n " << n << " likely " << likely << " slot " << j;
          ASSERT_EQ(e >> 32, rank[static_cast<std::size_t>(i)]);
        }
      }
    }
  }
}

// By-number order: brute force sorted by (distance, observation number), and the list for m is a
// prefix of the list for a larger m.
TEST(ByNumber, BruteForceOrderAndPrefixes) {
  for (Data kind : {Data::uniform, Data::grid, Data::duplicates, Data::tiny, Data::subnormal}) {
    const int n = 250, d = 2;
    const std::vector<double> x = make_data(kind, n, d, 31u);
    make_points pts(x.data(), nullptr, n, d);
    Exact_search small(pts.points, n, d, 6, 1, Tie_order::by_number);
    Exact_search large(pts.points, n, d, 40, 4, Tie_order::by_number);
    EXPECT_EQ(large.replayed, 0);
    for (int i = 0; i < n; ++i) {
      std::vector<std::pair<double, int>> all;
      for (int j = 0; j < n; ++j)
        if (j != i) all.emplace_back(Distance(pts.points[i], pts.points[j], d), j);
      std::sort(all.begin(), all.end());
      for (int j = 0; j < 40; ++j) {
        ASSERT_EQ(large.neighbor_lists[i].neighbors[j],
                  &pts.points[all[static_cast<std::size_t>(j)].second]);
        ASSERT_TRUE(mirtolan_test::same_bits(large.neighbor_lists[i].distances[j],
                                             all[static_cast<std::size_t>(j)].first));
        if (j < 6) {
          ASSERT_EQ(small.neighbor_lists[i].neighbors[j], large.neighbor_lists[i].neighbors[j]);
        }
      }
    }
  }
}

// By-number lists against brute force on integer grids times factors that keep the squares exact
// (1, 2^-20), round them (0.1, 3, 1e-3), push them below the normal range (1e-150, 2^-520) or
// near overflow (1e150). Ties are everywhere and many lists end inside a group of equidistant
// points, so a prune of the bucket tree that drops a point whose computed distance equals the
// worst kept one (a lost rounding margin) puts a higher-numbered point in its place. Both ways of
// reading the lists are checked: stored (Exact_search) and handed over (for_each_nearest, on a
// range of observations and several threads).
TEST(ByNumber, ScaledIntegerGridsMatchBruteForce) {
  struct Shape {
    int n, d, sides;  // coordinates 0 .. sides - 1
  };
  const Shape shapes[] = {{260, 1, 40}, {300, 2, 7}, {300, 3, 5}, {240, 4, 3}};
  const double scales[] = {1.0, 0x1p-20, 0.1, 3.0, 1e-3, 1e-150, 0x1p-520, 1e150};
  const int ms[] = {3, 9, 24};
  const int top = 24;
  int compared = 0;
  for (const Shape& sh : shapes) {
    for (double scale : scales) {
      mirtolan_test::Rng rng(4100u + static_cast<unsigned>(sh.d));
      std::vector<double> x(static_cast<std::size_t>(sh.n) * static_cast<std::size_t>(sh.d));
      for (double& v : x) v = rng.below(sh.sides) * scale;
      make_points pts(x.data(), nullptr, sh.n, sh.d);
      // want[i]: the top nearest of i by (computed distance, observation number).
      std::vector<std::vector<std::pair<double, int>>> want(static_cast<std::size_t>(sh.n));
      for (int i = 0; i < sh.n; ++i) {
        std::vector<std::pair<double, int>>& all = want[static_cast<std::size_t>(i)];
        for (int j = 0; j < sh.n; ++j)
          if (j != i) all.emplace_back(Distance(pts.points[i], pts.points[j], sh.d), j);
        std::sort(all.begin(), all.end());
        all.resize(top);
      }
      auto where = [&](int m, int i, int j) {
        return "d " + std::to_string(sh.d) + " scale " + std::to_string(scale) + " m " +
               std::to_string(m) + " observation " + std::to_string(i) + " rank " +
               std::to_string(j);
      };
      for (int m : ms) {
        Exact_search stored(pts.points, sh.n, sh.d, m, 1, Tie_order::by_number);
        for (int i = 0; i < sh.n; ++i) {
          for (int j = 0; j < m; ++j) {
            const std::pair<double, int>& w =
                want[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            ASSERT_EQ(stored.neighbor_lists[i].neighbors[j], &pts.points[w.second])
                << where(m, i, j);
            ASSERT_TRUE(mirtolan_test::same_bits(stored.neighbor_lists[i].distances[j], w.first))
                << where(m, i, j);
          }
        }
        const int first = sh.n / 5, last = sh.n - 7;
        std::vector<int> seen(static_cast<std::size_t>(sh.n), 0);
        std::vector<std::string> wrong(3);
        for_each_nearest(
            pts.points, sh.n, sh.d, m, 3, first, last, nullptr,
            [&](int worker, int i, const Near* nb) {
              ++seen[static_cast<std::size_t>(i)];
              for (int j = 0; j < m; ++j) {
                const std::pair<double, int>& w =
                    want[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
                if (nb[j].idx != w.second || !mirtolan_test::same_bits(nb[j].dist, w.first)) {
                  if (wrong[static_cast<std::size_t>(worker)].empty())
                    wrong[static_cast<std::size_t>(worker)] = where(m, i, j);
                  return;
                }
              }
            });
        for (const std::string& w : wrong) ASSERT_TRUE(w.empty()) << "for_each_nearest, " << w;
        for (int i = 0; i < sh.n; ++i)
          ASSERT_EQ(seen[static_cast<std::size_t>(i)], i >= first && i < last ? 1 : 0);
        ++compared;
      }
    }
  }
  RecordProperty("clouds", compared);
}

}  // namespace
}  // namespace mirtolan
