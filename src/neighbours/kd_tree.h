// The balanced k-d tree of one call and its exact neighbour search. Every node keeps its own
// copy of the pointers to the points of its sub-tree, sorted on the node's axis; leaves hold one
// point, and each point records its leaf, where its own search starts.
#ifndef MIRTOLAN_NEIGHBOURS_KD_TREE_H
#define MIRTOLAN_NEIGHBOURS_KD_TREE_H

#include <memory>

#include "frame/points.h"

namespace mirtolan {

// Sorts point pointers ascending on one coordinate by heap sort. The exact steps fix the order in
// which tied coordinates end, which the tree's split and the search's offering order depend on.
class date_HEAP_SORT {
 public:
  date_HEAP_SORT() = default;
  date_HEAP_SORT(point** pts, int n, int axis);
  date_HEAP_SORT(const date_HEAP_SORT&) = delete;
  date_HEAP_SORT& operator=(const date_HEAP_SORT&) = delete;
  void tas_add();
  void tas_sort();
  void copy_point(point** dst) const;

  point** source = nullptr;
  point** work = nullptr;
  int axis = 0;
  int count = 0;

 private:
  double key(int slot) const { return work[slot]->coords[axis]; }
  std::unique_ptr<point*[]> work_;
};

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

  // Fills the m-entry neighbour list of every one of the n records of pts (the array the root was
  // built over), in record order.
  void search_neighbors_KD(point* pts, int m);
  void search_neigbors(Point_Neighbors& record);
  // The same list as search_neigbors, faster: in the pruned climb, the points of a scanned
  // sub-tree whose gap on that sub-tree's sort axis alone puts them beyond the heap's largest kept
  // distance are not offered (the heap would drop them, whenever offered). They form a prefix and
  // a suffix of the sub-tree's sorted array, found by binary search; the rest is offered in the
  // literal order. Needs num_neighbors set and every point's leaf in this tree.
  void replay_neigbors(Point_Neighbors& record) const;
  static double distance(const point& a, const point& b, int d);
  // The `index` members of the first `count` neighbours of record `row` (caller owns the array).
  std::unique_ptr<int[]> FirstNeighbors(int count, int row) const;

  data_set* set = nullptr;
  KD_tree* parent = nullptr;
  KD_tree* left = nullptr;
  KD_tree* right = nullptr;
  double split_value = 0.0;
  bool is_left = false;
  Point_Neighbors* neighbor_lists = nullptr;
  int num_neighbors = 0;

 private:
  void offer_subtree(class Heap& heap, const point& q, const KD_tree& sub, int d) const;
  void offer_within(class Heap& heap, const point& q, const KD_tree& sub, int d) const;
  std::unique_ptr<data_set> set_;
  std::unique_ptr<KD_tree> left_;
  std::unique_ptr<KD_tree> right_;
  std::unique_ptr<Point_Neighbors[]> lists_;
};

}  // namespace mirtolan

#endif
