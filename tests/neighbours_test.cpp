// Heap, k-d tree and exact search: the tie examples, structure checks, and the search against
// brute force on tie-free data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "frame/points.h"
#include "neighbours/distance.h"
#include "neighbours/heap.h"
#include "neighbours/kd_tree.h"
#include "support/literal_tree.h"
#include "support/testing.h"

namespace mirtolan {
namespace {

// Offers (point, distance) pairs to a heap of the given capacity and returns the surviving point
// numbers after sort.
std::vector<int> heap_survivors(int capacity, const std::vector<double>& dists,
                                std::vector<point>& pts) {
  // The heap is handed pointers into pts, so the vector gets its full size before the first offer;
  // a later resize could leave those pointers dangling.
  pts.assign(dists.size(), point{});
  for (std::size_t i = 0; i < pts.size(); ++i) pts[i].index = static_cast<int>(i);
  Heap heap(capacity);
  for (std::size_t i = 0; i < dists.size(); ++i) heap.maketas(&pts[i], dists[i]);
  heap.sort();
  std::vector<int> out;
  // Reads one point from each slot up to the capacity, so a caller must offer at least that many
  // distances.
  for (int s = 0; s < capacity; ++s) out.push_back(heap.candidats[s].pt->index);
  return out;
}

TEST(Heap, KeepsTheNearestAndSortsThem) {
  std::vector<point> pts;
  // A..E at 5, 1, 4, 2, 3: B, D, E survive, in that order.
  EXPECT_EQ(heap_survivors(3, {5, 1, 4, 2, 3}, pts), (std::vector<int>{1, 3, 4}));
}

// With capacity 1 and distances 3, 1, 2, 1, 1.5, point 1 displaces point 0, the 2 is dropped,
// point 3 displaces point 1 on an equal distance, and the 1.5 is dropped.
TEST(Heap, LastOfseveralTiedAtTheBoundaryStays) {
  std::vector<point> pts;
  // A(1), B(2), C(2): C replaces B.
  EXPECT_EQ(heap_survivors(2, {1.0, 2.0, 2.0}, pts), (std::vector<int>{0, 2}));
  // A farther candidate after that is dropped.
  EXPECT_EQ(heap_survivors(2, {1.0, 2.0, 2.0, 2.5}, pts), (std::vector<int>{0, 2}));
  // Capacity 1: the survivor is the last of the nearest.
  EXPECT_EQ(heap_survivors(1, {3.0, 1.0, 2.0, 1.0, 1.5}, pts), (std::vector<int>{3}));
}

TEST(Puissance, IntegerAndRealPowers) {
  // A zero base does not follow std::pow here: the power -2 gives 0 instead of infinity, and the
  // real power 1.5 further down gives 1 instead of 0.
  EXPECT_EQ(Puissance(0.0, -2), 0.0);
  EXPECT_EQ(Puissance(2.0, -2), 0.25);
  EXPECT_EQ(Puissance(0.0, 0), 1.0);
  EXPECT_EQ(Puissance(0.0, 1.5), 1.0);
  EXPECT_EQ(Puissance(3.0, 5), 243.0);
  // The smallest int has no positive counterpart in int, so this exponent cannot simply be
  // negated; the true power is far below the double range and comes out as 0.
  EXPECT_EQ(Puissance(2.0, std::numeric_limits<int>::min()), 0.0);
}

TEST(Distance, ZeroDimensionsAndIdenticalPoints) {
  double a[2] = {1.5, -2.0}, b[2] = {1.5, -2.0};
  point pa{}, pb{};
  pa.coords = a;
  pb.coords = b;
  EXPECT_EQ(Distance(pa, pb, 0), 0.0);
  EXPECT_EQ(Distance(pa, pb, 2), 0.0);
  // pb.coords points at b, so writing to the array moves the point. The differences become 3 and
  // 4, which gives 5.
  b[0] = 4.5;
  b[1] = 2.0;
  EXPECT_EQ(Distance(pa, pb, 2), 5.0);
}

TEST(PointSet, LayoutAndNumbering) {
  const double x[] = {1, 2, 3, 4, 5, 6};
  const double y[] = {0, 1, 0};
  make_points with(x, y, 3, 2);
  // Coordinates are read row by row: point 2 of a two-column set starts at x[2 * 2 + 0], which is
  // 5.
  EXPECT_EQ(with.points[2].coords[0], 5.0);
  EXPECT_EQ(with.points[1].coords[1], 4.0);
  EXPECT_EQ(with.points[2].index, 2);
  EXPECT_EQ(with.points[1].response, 1.0);
  make_points without(x, 2, 3);
  EXPECT_EQ(without.points[1].coords[0], 4.0);
  // The constructor without responses numbers points from 1, whereas the one given responses above
  // numbers them from 0, so index is not interchangeable with the array position.
  EXPECT_EQ(without.points[0].index, 1);
  EXPECT_EQ(without.points[1].index, 2);
  const double w[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  V_to_M rows(w, 3, 3);
  EXPECT_EQ(rows.rows[2][1], 8.0);
}

TEST(KDTree, SplitsAndLeaves) {
  const double x[] = {3.0, 1.0};
  make_points pts(x, nullptr, 2, 1);
  KD_tree root(1, 2, 0, pts.points);
  ASSERT_EQ(root.set->points[0], &pts.points[1]);
  // The split value is the coordinate of the left half's last point, not the midpoint 2.0 between
  // the two points.
  EXPECT_EQ(root.split_value, 1.0);
  EXPECT_TRUE(root.left->is_left);
  EXPECT_FALSE(root.right->is_left);
  // Building the tree also records in each of the caller's points the leaf that holds it.
  EXPECT_EQ(pts.points[1].leaf, root.left);
  EXPECT_EQ(pts.points[0].leaf, root.right);

  // A, B, C at 2, 2, 1: the root's set reads C, B, A; the right leaf holds A.
  const double t[] = {2.0, 2.0, 1.0};
  make_points tied(t, nullptr, 3, 1);
  KD_tree r3(1, 3, 0, tied.points);
  EXPECT_EQ(r3.set->points[0], &tied.points[2]);
  EXPECT_EQ(r3.set->points[1], &tied.points[1]);
  EXPECT_EQ(r3.set->points[2], &tied.points[0]);
  // A's coordinate equals the split value although A lies in the right leaf, so comparing a
  // coordinate with split_value does not tell which side a tied point is on; its leaf pointer
  // does.
  EXPECT_EQ(r3.split_value, 2.0);
  EXPECT_EQ(tied.points[0].leaf, r3.right);
}

TEST(KDTree, FivePointsSplitThreeTwoAndCycleAxes) {
  const double x[] = {0, 9, 1, 8, 2, 7, 3, 6, 4, 5};
  make_points pts(x, nullptr, 5, 2);
  KD_tree root(2, 5, 0, pts.points);
  EXPECT_EQ(root.left->set->count, 3);
  EXPECT_EQ(root.right->set->count, 2);
  // An odd count gives the extra point to the left: 5 splits into 3 and 2, then 3 into 2 and 1.
  EXPECT_EQ(root.left->left->set->count, 2);
  EXPECT_EQ(root.left->right->set->count, 1);
  // The axis advances by one per level and wraps at the number of dimensions, here from 1 back to
  // 0.
  EXPECT_EQ(root.left->set->axis, 1);
  EXPECT_EQ(root.left->left->set->axis, 0);
  for (int i = 0; i < 5; ++i) {
    // A fatal check, because the next two lines dereference the leaf.
    ASSERT_NE(pts.points[i].leaf, nullptr);
    EXPECT_EQ(pts.points[i].leaf->set->count, 1);
    EXPECT_EQ(pts.points[i].leaf->set->points[0], &pts.points[i]);
  }
}

TEST(Search, TieOfferedLastFromTheOtherHalfWins) {
  // A = 0, B = 1, C = -1: A's neighbour is B (C is offered first, B later replaces it).
  const double x[] = {0.0, 1.0, -1.0};
  make_points pts(x, nullptr, 3, 1);
  literal::KD_tree root(1, 3, 0, pts.points);
  root.search_neighbors_KD(pts.points, 1);
  EXPECT_EQ(root.neighbor_lists[0].neighbors[0], &pts.points[1]);
  EXPECT_EQ(root.neighbor_lists[1].neighbors[0], &pts.points[0]);
  EXPECT_EQ(root.neighbor_lists[2].neighbors[0], &pts.points[0]);
  auto first = root.FirstNeighbors(1, 0);
  // The 1 is B's position in pts.points, in agreement with the pointer check on list 0.
  EXPECT_EQ(first[0], 1);
}

// Brute force on tie-free data: the m nearest other observations in ascending distance.
struct SearchCase {
  // m may be at most n - 1, since an observation is not its own neighbour; the expected list has
  // just n - 1 entries to index.
  int n, d, m;
};

class SearchAgainstBruteForce : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchAgainstBruteForce, SameListsAndDistances) {
  const SearchCase c = GetParam();
  // The seed depends only on the case, so a failure can be reproduced; {2, 1, 1} gives 1000 + 62 +
  // 7 + 1 = 1070.
  mirtolan_test::Rng rng(1000u + static_cast<unsigned>(c.n * 31 + c.d * 7 + c.m));
  const std::vector<double> x = rng.doubles(static_cast<std::size_t>(c.n) * c.d, -1.0, 1.0);
  make_points pts(x.data(), nullptr, c.n, c.d);
  literal::KD_tree root(c.d, c.n, 0, pts.points);
  root.search_neighbors_KD(pts.points, c.m);
  for (int i = 0; i < c.n; ++i) {
    std::vector<std::pair<double, int>> all;
    for (int j = 0; j < c.n; ++j)
      if (j != i) all.emplace_back(Distance(pts.points[i], pts.points[j], c.d), j);
    // Pairs with equal distances would sort by ascending index, while the heap lets the last one
    // offered win, so this reference order is valid only without ties.
    std::sort(all.begin(), all.end());
    const Point_Neighbors& rec = root.neighbor_lists[i];
    ASSERT_EQ(rec.query, &pts.points[i]);
    for (int j = 0; j < c.m; ++j) {
      ASSERT_EQ(rec.neighbors[j], &pts.points[all[static_cast<std::size_t>(j)].second])
          << "observation " << i << " rank " << j;
      // Equality is exact, so the search has to reproduce the floating-point result of Distance,
      // not just come close to it.
      ASSERT_EQ(rec.distances[j], all[static_cast<std::size_t>(j)].first);
    }
  }
}

// The cases with n = 2, 7, 33 and 17 ask for all n - 1 neighbours, so there the search can leave
// nobody out.
INSTANTIATE_TEST_SUITE_P(Grid, SearchAgainstBruteForce,
                         ::testing::Values(SearchCase{2, 1, 1}, SearchCase{7, 1, 6},
                                           SearchCase{50, 1, 5}, SearchCase{64, 2, 10},
                                           SearchCase{101, 3, 7}, SearchCase{33, 5, 32},
                                           SearchCase{200, 2, 1}, SearchCase{120, 8, 15},
                                           SearchCase{17, 4, 16}),
                         [](const ::testing::TestParamInfo<SearchCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them unique; {7, 1, 6} becomes n7_d1_m6.
                           return "n" + std::to_string(info.param.n) + "_d" +
                                  std::to_string(info.param.d) + "_m" +
                                  std::to_string(info.param.m);
                         });

}  // namespace
}  // namespace mirtolan
