// The balanced k-d tree of one call and its exact neighbour search. Every node keeps its own
// copy of the pointers to the points of its sub-tree, sorted on the node's axis; leaves hold one
// point, and each point records its leaf, where its own search starts. The replay below reads the
// same tree from compact arrays, which prepare_flat builds without any node. The literal search
// that fills every observation's list by climbing from its leaf (and the heap sort whose steps
// data_set's sort takes) are kept with the tests, as the oracles of the replay below.
#ifndef MIRTOLAN_NEIGHBOURS_KD_TREE_H
#define MIRTOLAN_NEIGHBOURS_KD_TREE_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "frame/points.h"
#include "neighbours/heap.h"

namespace mirtolan {

// A hash of d coordinates that is the same for points with equal coordinates (0 and -0 equal).
std::uint64_t coordinates_hash(const double* x, int d);

// The order date_HEAP_SORT (the heap sort kept with the tests) leaves on keys given as ranks:
// work[0 .. count - 1] holds entries (rank << 32 | payload), sorted in place ascending on the rank
// alone with that sort's exact steps, so that tied ranks end where it leaves them. `spare` has
// room for count entries; ties_likely skips a first trial by a fast sort (kept when it finds no
// tie). Returns whether two ranks tie.
bool ranked_heap_sort(std::uint64_t* work, int count, std::uint64_t* spare, bool ties_likely);

// The points of one node, sorted on the node's axis.
class data_set {
 public:
  data_set() = default;
  data_set(int d, int n, int axis, point* pts);
  data_set(int d, int n, int axis, point** pts);
  data_set(const data_set&) = delete;
  data_set& operator=(const data_set&) = delete;

  int dim = 0;
  int count = 0;
  int axis = 0;
  point** points = nullptr;

 private:
  void sort_points();
  std::unique_ptr<point*[]> points_;
};

// One observation's neighbour list: m nearest other observations, nearest first.
struct Point_Neighbors {
  point* query = nullptr;
  point** neighbors = nullptr;
  double* distances = nullptr;
  std::unique_ptr<point*[]> neighbors_storage;
  std::unique_ptr<double[]> distances_storage;
};

class KD_tree {
 public:
  KD_tree() = default;
  // Root over the n consecutive records of pts (every caller passes axis 0).
  KD_tree(int d, int n, int axis, point* pts);
  // Inner node or leaf over n points given by pointers.
  KD_tree(int d, int n, int axis, point** pts, KD_tree* parent, bool is_left);
  KD_tree(const KD_tree&) = delete;
  KD_tree& operator=(const KD_tree&) = delete;

  void split_tree(data_set* s);

  // Working space of replays, reusable from one query to the next (one per thread).
  struct Found {
    int slot;
    point* pt;
    double dist;
  };
  struct Replay_scratch {
    explicit Replay_scratch(int m) : heap(m) {}
    Heap heap;
    std::vector<Found> found;
    std::vector<int> order;
    std::vector<double> dists;
    std::vector<double> gaps;
  };
  // Fills record (query set, room for num_neighbors entries) with the list of the literal search,
  // faster. The literal search (kept with the tests, in tests/support/literal_tree.h) climbs from
  // the query's leaf to the root: it offers whole sibling sub-trees, in the order of their sorted
  // arrays, until m candidates were offered, then scans a sibling whole whenever its splitting
  // plane lies within the heap's largest kept distance. Here, in that pruned climb, a scanned
  // sub-tree is offered only its points that the heap could keep: those within the heap's largest
  // kept distance of the query, found by a pruned descent of the sub-tree (or, in small sub-trees,
  // by cutting its sorted array by binary search), then offered in the order of the sub-tree's
  // array. Every point left out lies beyond that distance, which never grows, so the heap would
  // have dropped it whenever offered. Needs num_neighbors set and prepare_replay (on a built root)
  // or prepare_flat (on an empty tree) called.
  //
  // `bound`, when finite, is at least the m-th smallest distance from the query to another point
  // (final_bound gives one). While the heap's largest kept distance exceeds it, that distance is
  // bound to fall, so some later offer lands strictly below it; an offer equal to it only
  // overwrites slot 0 (strict comparisons move nothing) and that later offer overwrites slot 0
  // again, so such offers are skipped too. Once the largest kept distance is 0, the rest of the
  // climb is done in one step (finish_at_zero).
  void replay_neighbors(Point_Neighbors& record, double bound, Replay_scratch& scratch) const;
  // A bound for replay_neighbors that needs no search: 0 when at least m other points are
  // identical to point i (they are all offered, at distance 0), otherwise infinity.
  double final_bound(int i) const;
  // Records each point's slot in the sorted array of every node that holds it (the order that a
  // scan of the node follows), for replay_neighbors. pts: the array the root was built over.
  void prepare_replay(const point* pts);
  // The same, on a tree that was not built (default constructed): the tree that KD_tree(d, n, 0,
  // pts) builds, in the compact arrays only, without nodes. pts: n records of d coordinates.
  void prepare_flat(const point* pts, int n, int d);
  static double distance(const point& a, const point& b, int d);
  // After prepare_replay or prepare_flat: the number of point i's leaf, leaves numbered from left
  // to right.
  int leaf_number(int i) const { return leaf_of_[static_cast<std::size_t>(i)]; }
  // The position in the point array of the point at leaf number l.
  int leaf_point(int l) const { return leaf_point_[static_cast<std::size_t>(l)]; }

  // Sub-trees of identical points. For every point i of such a sub-tree S (all its points equal
  // to each other on every axis, as doubles), the climb from i's leaf offers the other points of
  // S first, all at distance 0, and then, from S's top up, the same points at the same distances
  // with the same pruning decisions whichever member i is. The heap's steps depend on distances
  // alone, so every member's final heap holds, slot for slot, the same offers: the same points from
  // outside S, and the t-th offer of its own climb inside S where another member has its own t-th.
  // prepare_identical (after prepare_replay or prepare_flat) finds, for every point, the highest
  // such sub-tree above its leaf.
  void prepare_identical();
  // The compact number of that sub-tree, or -1 when it is point i's leaf alone.
  int identical_root(int i) const { return identical_root_[static_cast<std::size_t>(i)]; }
  // The first leaf number and the number of points of the sub-tree with compact number `node`.
  int node_first_leaf(int node) const { return flat_[static_cast<std::size_t>(node)].first_leaf; }
  int node_count(int node) const { return flat_[static_cast<std::size_t>(node)].count; }
  // Whether point i's leaf lies in the right child of the inner node `node` above it.
  bool in_right_child(int i, int node) const {
    const Flat& r = flat_[static_cast<std::size_t>(flat_[static_cast<std::size_t>(node)].right)];
    return leaf_of_[static_cast<std::size_t>(i)] >= r.first_leaf;
  }
  // The leaf numbers of the first `count` offers of the climb from point i's leaf up to the node
  // `root` above it (each sibling on the way in its array order), in offering order, into out.
  void climb_offers(int i, int root, int count, std::vector<int>& out,
                    std::vector<int>& scratch) const;
  // The leaf number of the climb's last offer below `root` (an inner node above point i's leaf):
  // the last in array order of root's child that does not hold i.
  int last_offer(int i, int root) const;

  data_set* set = nullptr;
  KD_tree* parent = nullptr;
  KD_tree* left = nullptr;
  KD_tree* right = nullptr;
  double split_value = 0.0;
  bool is_left = false;
  int num_neighbors = 0;

 private:
  // The replay's scans of the sub-tree with compact number `sub` at `depth` (after prepare_replay).
  void offer_all(Heap& heap, const point& q, int sub, int depth, Replay_scratch& scratch) const;
  void leaf_distances(const double* q, int first, int count, double* out) const;
  void offer_scan(Heap& heap, const point& q, int sub, int depth, double bound,
                  Replay_scratch& scratch) const;
  void offer_ball(Heap& heap, const point& q, int sub, int depth, int d, double bound, int axis,
                  double gap, Replay_scratch& scratch) const;
  // One pruned descent of offer_ball: the query, the reach, the differences to the far splits.
  struct Ball {
    const double* q;
    double top;
    bool strict;
    std::size_t base;
    int d;
    double* gaps;
    std::vector<Found>* found;
  };
  void descend_ball(int sub, Ball& ball) const;
  // Root only, after prepare_replay: the tree's shape in one compact array (preorder, so a
  // sub-tree is contiguous), and each leaf's point's slot in the sorted array of its ancestor at
  // depth t.
  struct Flat {
    double split;
    int left, right;  // -1 in a leaf
    int axis;
    int point;       // the leaf's point (position in the root's array); -1 in an inner node
    int leaf;        // the leaf's number in preorder: coordinate c is leaf_coords_[c * n + leaf]
    int first_leaf;  // the number of the sub-tree's first leaf (its leaves are numbered in a run)
    int count;       // points in the sub-tree
    int parent;      // -1 at the root
  };
  // Leaf `leaf`'s point's slot in the sorted array of its ancestor at `depth`.
  int slot_at(std::size_t leaf, std::size_t depth) const {
    return slots_[depth * static_cast<std::size_t>(n_) + leaf];
  }
  // Once the heap's largest kept distance is 0, the rest of the climb in one step (see the .cpp).
  // rank: each coordinate's rank on its axis (rank[axis * n + i]), as prepare_flat forms them.
  void prepare_zero_classes(const point* pts, const std::uint32_t* rank);
  void finish_at_zero(Heap& heap, const point& q, int depth, int d) const;
  std::unique_ptr<Flat[]> flat_;
  std::unique_ptr<double[]> leaf_coords_;  // by coordinate: n values of axis 0, then of 1, ...
  std::unique_ptr<int[]> slots_;           // slots_[t * n_ + leaf]: one row of leaves per depth
  int depths_ = 0;
  const point* base_ = nullptr;
  // Classes of observations with identical coordinates, kept only when a computed distance is 0
  // exactly between identical points (zero_classes_). For class c: the depth of the lowest node
  // holding all its members, the first leaf number of that node's right child, and the member
  // that a scan of each child offers last (largest slot in the child's array; -1: none).
  bool zero_classes_ = false;
  std::unique_ptr<int[]> class_of_;
  struct Zero_class {
    int size;
    int depth;
    int right_first_leaf;
    int last_left, last_right;  // positions in the point array
  };
  std::unique_ptr<Zero_class[]> classes_;
  std::unique_ptr<int[]> leaf_of_;      // position in the point array -> leaf number
  std::unique_ptr<int[]> leaf_point_;   // leaf number -> position in the point array
  std::unique_ptr<int[]> leaf_depth_;   // position in the point array -> depth of its leaf
  std::unique_ptr<int[]> leaf_serial_;  // position in the point array -> its leaf's compact number
  std::unique_ptr<int[]> identical_root_;  // position in the point array -> see identical_root
  std::unique_ptr<int[]> node_depth_;      // compact number -> depth (after prepare_identical)
  int n_ = 0, d_ = 0;                      // points and coordinates of the compact tree
  std::unique_ptr<data_set> set_;
  std::unique_ptr<KD_tree> left_;
  std::unique_ptr<KD_tree> right_;
};

}  // namespace mirtolan

#endif
