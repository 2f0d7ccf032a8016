// The literal k-d tree search and the heap sort on one coordinate, kept as the oracles of the
// library's neighbour lists (Exact_search, KD_tree::replay_neighbors) and of data_set's sort. The
// library builds the same KD_tree; the literal search adds, on its root, one neighbour record per
// observation and fills them all by the climb below. Header-only; used by the tests alone.
#ifndef MIRTOLAN_TESTS_SUPPORT_LITERAL_TREE_H
#define MIRTOLAN_TESTS_SUPPORT_LITERAL_TREE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <utility>

#include "frame/points.h"
#include "neighbours/heap.h"
#include "neighbours/kd_tree.h"

namespace mirtolan {

// Sorts point pointers ascending on one coordinate by heap sort. The exact steps fix the order in
// which tied coordinates end, which the tree's split and the search's offering order depend on
// (data_set's sort takes the same steps).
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

inline date_HEAP_SORT::date_HEAP_SORT(point** pts, int n, int ax)
    : source(pts), axis(ax), count(n), work_(new point*[n > 0 ? n : 1]) {
  work = work_.get();
  if (n <= 0) return;
  tas_add();
  tas_sort();
  std::copy(work, work + n, source);
}

// Build by successive insertion: each new pointer sifts up while strictly greater than its parent.
inline void date_HEAP_SORT::tas_add() {
  work[0] = source[0];
  for (int j = 1; j < count; ++j) {
    work[j] = source[j];
    int s = j;
    while (s != 0) {
      const int parent = (s - 1) / 2;
      if (!(key(s) > key(parent))) break;
      std::swap(work[s], work[parent]);
      s = parent;
    }
  }
}

// Extraction: the sift-down takes the right child only when strictly greater than the left one,
// and swaps only while the child is strictly greater.
inline void date_HEAP_SORT::tas_sort() {
  for (int last = count - 1; last >= 1; --last) {
    std::swap(work[0], work[last]);
    int s = 0;
    while (2 * s + 1 < last) {
      int c = 2 * s + 1;
      if (c + 1 < last && key(c + 1) > key(c)) c = c + 1;
      if (!(key(c) > key(s))) break;
      std::swap(work[c], work[s]);
      s = c;
    }
  }
}

inline void date_HEAP_SORT::copy_point(point** dst) const { std::copy(work, work + count, dst); }

namespace literal {

// A root of the library's KD_tree with the literal search over it.
class KD_tree : public mirtolan::KD_tree {
 public:
  // Root over the n consecutive records of pts (every caller passes axis 0), with n empty
  // neighbour records.
  KD_tree(int d, int n, int axis, point* pts)
      : mirtolan::KD_tree(d, n, axis, pts), lists_(new Point_Neighbors[n > 0 ? n : 1]) {
    neighbor_lists = lists_.get();
  }

  // Fills the m-entry neighbour list of every one of the n records of pts (the array the root was
  // built over), in record order.
  void search_neighbors_KD(point* pts, int m);
  void search_neighbors(Point_Neighbors& record);
  // The `index` members of the first `count` neighbours of record `row` (caller owns the array).
  std::unique_ptr<int[]> FirstNeighbors(int count, int row) const;

  Point_Neighbors* neighbor_lists = nullptr;  // n records, record i for pts[i]

 private:
  void offer_subtree(Heap& heap, const point& q, const mirtolan::KD_tree& sub, int d) const;
  std::unique_ptr<Point_Neighbors[]> lists_;
};

inline void KD_tree::offer_subtree(Heap& heap, const point& q, const mirtolan::KD_tree& sub,
                                   int d) const {
  const data_set& s = *sub.set;
  for (int j = 0; j < s.count; ++j) {
    point* x = s.points[j];
    heap.maketas(x, distance(q, *x, d));
  }
}

inline void KD_tree::search_neighbors_KD(point* pts, int m) {
  num_neighbors = m;
  const int n = set->count;
  const std::size_t mm = static_cast<std::size_t>(m > 0 ? m : 1);
  for (int i = 0; i < n; ++i) {
    Point_Neighbors& rec = neighbor_lists[i];
    rec.query = &pts[i];
    rec.neighbors_storage.reset(new point*[mm]);
    rec.neighbors = rec.neighbors_storage.get();
    rec.distances_storage.reset(new double[mm]);
    rec.distances = rec.distances_storage.get();
    search_neighbors(rec);
  }
}

inline void KD_tree::search_neighbors(Point_Neighbors& record) {
  const point& q = *record.query;
  const int m = num_neighbors;
  const int d = set->dim;
  Heap heap(m);
  const mirtolan::KD_tree* cur = q.leaf;
  long long offered = 0;
  // Filling climb: whole sibling sub-trees, no pruning, until at least m candidates were offered.
  while (offered < m && cur->parent != nullptr) {
    const mirtolan::KD_tree* p = cur->parent;
    const mirtolan::KD_tree* sibling = cur->is_left ? p->right : p->left;
    offer_subtree(heap, q, *sibling, d);
    offered += sibling->set->count;
    cur = p;
  }
  // Pruned climb: a sibling is scanned whole when its splitting plane lies within the largest kept
  // distance (non-strict, so an equidistant point beyond the plane can still replace it).
  while (cur->parent != nullptr) {
    const mirtolan::KD_tree* p = cur->parent;
    const double delta = std::fabs(q.coords[p->set->axis] - p->split_value);
    if (heap.top() >= delta) {
      const mirtolan::KD_tree* sibling = cur->is_left ? p->right : p->left;
      offer_subtree(heap, q, *sibling, d);
    }
    cur = p;
  }
  heap.sort();
  for (int j = 0; j < m; ++j) {
    record.neighbors[j] = heap.candidats[j].pt;
    record.distances[j] = heap.candidats[j].dist;
  }
}

inline std::unique_ptr<int[]> KD_tree::FirstNeighbors(int count, int row) const {
  std::unique_ptr<int[]> out(new int[count > 0 ? count : 1]);
  for (int j = 0; j < count; ++j) out[j] = neighbor_lists[row].neighbors[j]->index;
  return out;
}

}  // namespace literal
}  // namespace mirtolan

#endif
