// Fast exact neighbour lists.
//
// The literal k-d tree search (kd_tree.h) fixes which of several equidistant observations enter a
// list, and in which order, through the order in which it offers candidates. That order matters
// only through ties: when an observation's m nearest distances are all distinct and no other
// observation lies exactly at the m-th distance, its list is simply the m nearest in ascending
// distance, whichever exact algorithm found them. Exact_search therefore serves every observation
// from a bucketed k-d tree with a pruned descent, asks it for m + 1 neighbours to see the boundary,
// and replays the literal search (tree and climb) only for the observations whose lists touch a
// tie. The literal tree is built only when at least one observation needs it.
//
// Every distance comes from distance_coords with the query's coordinates first, as in the literal
// search, so the distances are bit-identical too.
#ifndef MIRTOLAN_NEIGHBOURS_EXACT_SEARCH_H
#define MIRTOLAN_NEIGHBOURS_EXACT_SEARCH_H

#include <functional>
#include <memory>
#include <vector>

#include "frame/points.h"
#include "neighbours/kd_tree.h"

namespace mirtolan {

// One candidate of the fast search, ordered by (distance, position in the point array).
struct Near {
  double dist;
  int idx;
};

inline bool nearer(const Near& a, const Near& b) {
  return a.dist < b.dist || (!(b.dist < a.dist) && a.idx < b.idx);
}

// Keeps the `capacity` smallest candidates offered in (distance, position) order. Unlike the
// literal Heap, it has a total order, so the survivors do not depend on offering order. Small
// capacities keep them in a sorted array (an insertion moves a few entries; nothing is left to sort
// at the end), larger ones in a bounded max-heap; both keep the same entries.
class Near_heap {
 public:
  Near_heap(Near* slots, int capacity)
      : slots_(slots), capacity_(capacity), sorted_(capacity <= kSortedCapacity) {}
  void clear() { size_ = 0; }
  bool full() const { return size_ == capacity_; }
  // The largest kept entry; the heap must not be empty.
  const Near& worst() const { return sorted_ ? slots_[size_ - 1] : slots_[0]; }
  void offer(double dist, int idx) {
    if (sorted_) {
      insert(Near{dist, idx});
    } else {
      push(Near{dist, idx});
    }
  }
  // Sorts the kept entries ascending; the heap must be full.
  void sort_ascending();
  const Near* data() const { return slots_; }

 private:
  static constexpr int kSortedCapacity = 32;
  void insert(const Near& c) {
    int s;
    if (size_ < capacity_) {
      s = size_++;
    } else {
      if (!nearer(c, slots_[size_ - 1])) return;
      s = size_ - 1;
    }
    while (s > 0 && nearer(c, slots_[s - 1])) {
      slots_[s] = slots_[s - 1];
      --s;
    }
    slots_[s] = c;
  }
  void push(const Near& c);

  Near* slots_;
  int capacity_;
  bool sorted_;
  int size_ = 0;
};

// A k-d tree over a copy of the coordinates in tree order, with small leaf buckets and a box
// around each node's points (the root's tight, each child's its parent's cut at the split to the
// half's own extent along that axis). Queries are exact: a sub-tree is skipped only when every
// point in it is provably farther, in computed distance, than the current worst kept candidate (see
// sum_limit, descend and box_bound), so a point tied with that candidate is always offered.
class Bucket_tree {
 public:
  // With threads > 1 the top levels' sub-trees are built on threads of their own; the tree (and
  // its node numbering) is the same for every thread count.
  Bucket_tree(const point* pts, int n, int d, int threads = 1);
  // Over a row-major n x d array of coordinates (x_i = x[i * d ...]), read only while building.
  Bucket_tree(const double* x, int n, int d, int threads = 1);
  Bucket_tree(const Bucket_tree&) = delete;
  Bucket_tree& operator=(const Bucket_tree&) = delete;

  // Offers to `heap` every other observation that could belong to the heap's capacity nearest of
  // observation `self` (its coordinates q). Afterwards the heap holds exactly the nearest in
  // (distance, position) order.
  void nearest(const double* q, int self, Near_heap& heap) const;
  // The positions in tree order: neighbouring queries in this order share most of their descent.
  const std::vector<int>& tree_order() const { return ids_; }
  // Copies the coordinates of the point at `rank` in tree order (tree_order()[rank]) into q (d
  // values, the same doubles as the point's own): queries visited in tree order read them from
  // the tree's copy one after the other instead of from scattered records.
  void coords_at(int rank, double* q) const;

 private:
  struct Node {
    int begin, end;   // range in tree order
    int left, right;  // children, -1 in a leaf
    int axis;
    double low_hi;   // the largest coordinate `axis` among the left child's points
    double high_lo;  // the smallest among the right child's (the split value)
  };
  // Nodes of a sub-tree in preorder, numbered from 0 within it until appended to nodes_.
  struct Subtree {
    std::vector<Node> nodes;
    std::vector<double> lo, hi;
  };
  void init(const point* pts, const double* x, int n, int d, int threads);
  // Scratch of the build: n keys, and n rows and positions a large range is partitioned into.
  struct Build_space {
    double* keys;
    double* rows;
    int* ids;
  };
  int build(Subtree& out, const Build_space& space, const double* box, int begin, int end,
            int spawn_levels, int workers);
  static void append(Subtree& out, Subtree& sub);
  // sum_limit of the heap's worst kept distance, formed again only when that distance moves.
  struct Limit {
    double of = -1.0;  // the distance `value` was formed for (none yet)
    double value = 0.0;
  };
  // Queries keep the gap to the current region along every axis when d <= kGapAxes (gaps, and
  // reach for the sum of their squares); beyond, gaps is null and every far box is tested whole.
  static constexpr int kGapAxes = 64;
  // D > 0: compiled for d == D (the sums' loops unrolled); D == 0: any d.
  template <int D>
  void descend(int node, const double* q, int self, Near_heap& heap, Limit& limit, double* gaps,
               double reach) const;
  template <int D>
  void leaf(const Node& nd, const double* q, int self, Near_heap& heap, Limit& limit) const;
  // A sum of squares above sum_limit(w) has a computed distance above w: w * w with a relative
  // margin while squares are normal, the exact largest sum whose square root is w below that.
  double sum_limit(double w) const;
  double limit_for(double w, Limit& limit) const {
    if (w != limit.of) {
      limit.of = w;
      limit.value = sum_limit(w);
    }
    return limit.value;
  }
  double box_bound(int node, const double* q, double limit) const;

  int n_ = 0, d_ = 0;
  int bucket_ = 12;
  double margin_ = 1.0;
  double shrink_ =
      1.0;  // below 1: what the running sum of squared gaps is multiplied by before a prune
  std::vector<int> ids_;  // tree order -> position in the point array
  // Coordinates in tree order, n x d; not zero-filled first (the copy writes every value, on
  // the build's threads).
  std::unique_ptr<double[]> xs_;
  std::vector<double> lo_, hi_;  // a box holding each node's points, nodes x d
  std::vector<Node> nodes_;
  std::vector<int> leaf_begin_;  // the first rank of every leaf, ascending (leaves in tree order)
};

// How equidistant observations are ordered in Exact_search's lists.
enum class Tie_order {
  // Exactly as the literal k-d tree search leaves them: the order in which KD_tree offers
  // candidates and the heap's comparison rules (heap.h) decide.
  literal,
  // By position in the point array: the list for m is then a prefix of the list for any larger m.
  by_number,
};

// Neighbour lists of every observation, as Point_Neighbors records that read like the literal
// tree's. With Tie_order::literal, record i's neighbours, distances and their order are
// bit-identical to those that the literal search (tests/support/literal_tree.h) gives over
// KD_tree(d, n, 0, pts) with m entries, ties included.
// With threads > 1 the fast tree's top levels are built, and the fast queries and the literal
// replays shared, on that many threads (std::thread, the calling thread included); the lists do
// not depend on the thread count. Requires 1 <= m <= n - 1.
class Exact_search {
 public:
  // Lists are made for the observations first .. last - 1 only (last < 0: up to n); the other
  // records keep their query and no lists. `tree`, when not null, is a Bucket_tree already built
  // over the same coordinates (a reusable index): it is searched instead of building one.
  Exact_search(point* pts, int n, int d, int m, int threads = 1,
               Tie_order order = Tie_order::literal, int first = 0, int last = -1,
               const Bucket_tree* tree = nullptr);
  Exact_search(const Exact_search&) = delete;
  Exact_search& operator=(const Exact_search&) = delete;

  Point_Neighbors* neighbor_lists = nullptr;  // n records, record i for pts[i]
  int num_neighbors = 0;
  int replayed = 0;  // observations served by the literal search because their lists touch a tie

 private:
  std::unique_ptr<point*[]> neighbours_;
  std::unique_ptr<double[]> distances_;
  std::unique_ptr<Point_Neighbors[]> lists_;
};

// The lists of Exact_search with Tie_order::literal for all n observations of a row-major n x d
// array of coordinates, as positions: positions[i * m + j] is the position of observation i's
// (j + 1)-th nearest other observation, so the caller's arrays can be filled from them with the
// distances formed again by distance_coords(x_i, x_j, d), the very doubles of the search. Beyond
// the n x m positions it keeps the fast tree (one copy of the coordinates, two while it is built);
// point records and the literal tree are made only when some list touches a tie. The fast queries,
// the tree's build and the replays run on `threads` workers; the lists do not depend on their
// number. Returns the number of lists replayed.
// Requires 1 <= m <= n - 1.
int literal_positions(const double* x, int n, int d, int m, int threads, int* positions);

// The lists of Exact_search with Tie_order::literal for all n observations, handed over one at a
// time instead of stored: fn(worker, list) runs once for every observation, list.query being it and
// list.neighbors / list.distances its m entries, the very record Exact_search would hold (valid
// during the call only). Beyond the caller's points it keeps the fast tree, a byte and a double per
// observation and each worker's record of m entries, and the literal tree only while the lists
// that touch a tie are replayed (after the fast tree is released). The observations come in no
// fixed order: the first few in observation order, the rest in tree order, the tied ones last in
// the literal tree's leaf order; what fn computes must depend on its list only, so the results do
// not depend on the order or on `threads`, the workers the search and the replays are shared
// among (worker in 0 .. threads - 1). fn may poll(); any other exception must not leave it.
// Requires 1 <= m <= n - 1.
void for_each_literal(point* pts, int n, int d, int m, int threads,
                      const std::function<void(int, const Point_Neighbors&)>& fn);

// Calls fn(worker, i, list) for every observation i of first .. last - 1, where list holds its m
// nearest other observations in ascending (distance, position) order: the lists of
// Tie_order::by_number, handed over one at a time instead of stored (list is valid during the call
// only). The observations are visited in tree order, shared among `threads` workers as in
// for_each_index; fn must not throw and what it computes must depend on i and list only.
// `ready` runs on the calling thread once the tree is built, before the first call of fn (it may
// throw: no fn has run then). Requires 1 <= m <= n - 1. `tree`, when not null, is a Bucket_tree
// already built over the same coordinates: it is searched instead of building one (only read, so
// any number of calls may share it at once).
void for_each_nearest(const point* pts, int n, int d, int m, int threads, int first, int last,
                      const std::function<void()>& ready,
                      const std::function<void(int, int, const Near*)>& fn,
                      const Bucket_tree* tree = nullptr);

// for_each_nearest with the tree first (null: one is built for the call).
inline void nearest_from(const Bucket_tree* tree, const point* pts, int n, int d, int m,
                         int threads, int first, int last, const std::function<void()>& ready,
                         const std::function<void(int, int, const Near*)>& fn) {
  for_each_nearest(pts, n, d, m, threads, first, last, ready, fn, tree);
}

// Runs fn(worker, i) for i = 0 .. count - 1, shared among `threads` workers (worker 0 is the
// calling thread) in chunks of `chunk` indices claimed in turn; worker is in 0 .. threads - 1 and
// lets fn use scratch space of its own. fn must not throw and what it computes must depend on i
// only. If a thread cannot be started, the workers already running and the calling thread do the
// work. With a progress handler on the calling thread the workers check for cancellation before
// every index (fn may poll() too) and the calling thread reports while it waits; a cancelled call
// ends every worker and throws Interrupted on the calling thread.
void for_each_index(int count, int threads, int chunk, const std::function<void(int, int)>& fn);

}  // namespace mirtolan

#endif
