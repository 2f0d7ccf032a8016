#include "neighbours/kd_tree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "neighbours/distance.h"
#include "neighbours/heap.h"

namespace mirtolan {

// ---- data_set -------------------------------------------------------------------------------

data_set::data_set(int d, int n, int ax, point* pts)
    : dim(d), count(n), axis(ax), points_(new point*[n > 0 ? n : 1]) {
  points = points_.get();
  for (int i = 0; i < n; ++i) points[i] = &pts[i];
  sort_points();
}

data_set::data_set(int d, int n, int ax, point** pts)
    : dim(d), count(n), axis(ax), points_(new point*[n > 0 ? n : 1]) {
  points = points_.get();
  std::copy(pts, pts + n, points);
  sort_points();
}

namespace {
struct Keyed_point {
  double key;
  point* pt;
};
}  // namespace

// The order is the one the heap sort date_HEAP_SORT leaves (the tests keep it as this sort's
// oracle). When no two keys tie, that is the unique ascending order, which any sort finds: a fast
// sort is tried first and kept if it shows no tie. Otherwise the heap sort's exact steps run on
// (key, pointer) pairs so that the keys are read without chasing pointers; the comparisons and
// swaps are those of date_HEAP_SORT. `work` has room for count pairs.
static void literal_sort(point** points, int count, int axis, Keyed_point* work) {
  if (count <= 1) return;
  const std::size_t c = static_cast<std::size_t>(count);
  for (std::size_t j = 0; j < c; ++j) work[j] = Keyed_point{points[j]->coords[axis], points[j]};
  std::sort(work, work + c,
            [](const Keyed_point& a, const Keyed_point& b) { return a.key < b.key; });
  bool tie = false;
  for (std::size_t j = 1; j < c && !tie; ++j) tie = !(work[j - 1].key < work[j].key);
  if (!tie) {
    for (std::size_t j = 0; j < c; ++j) points[j] = work[j].pt;
    return;
  }
  for (std::size_t j = 0; j < c; ++j) work[j] = Keyed_point{points[j]->coords[axis], points[j]};
  // tas_add: successive insertion, sifting up while strictly greater than the parent.
  for (int j = 1; j < count; ++j) {
    int s = j;
    while (s != 0) {
      const int parent = (s - 1) / 2;
      if (!(work[s].key > work[parent].key)) break;
      std::swap(work[s], work[parent]);
      s = parent;
    }
  }
  // tas_sort: extraction with the strict sift-down.
  for (int last = count - 1; last >= 1; --last) {
    std::swap(work[0], work[last]);
    int s = 0;
    while (2 * s + 1 < last) {
      int ch = 2 * s + 1;
      if (ch + 1 < last && work[ch + 1].key > work[ch].key) ch = ch + 1;
      if (!(work[ch].key > work[s].key)) break;
      std::swap(work[ch], work[s]);
      s = ch;
    }
  }
  for (std::size_t j = 0; j < c; ++j) points[j] = work[j].pt;
}

void data_set::sort_points() {
  if (count <= 1) return;
  std::unique_ptr<Keyed_point[]> work(new Keyed_point[static_cast<std::size_t>(count)]);
  literal_sort(points, count, axis, work.get());
}

// ---- KD_tree construction -------------------------------------------------------------------

KD_tree::KD_tree(int d, int n, int axis, point* pts) {
  set_.reset(new data_set(d, n, axis, pts));
  set = set_.get();
  split_tree(set);
}

KD_tree::KD_tree(int d, int n, int axis, point** pts, KD_tree* parent_node, bool left_child)
    : parent(parent_node), is_left(left_child) {
  set_.reset(new data_set(d, n, axis, pts));
  set = set_.get();
  split_tree(set);
}

void KD_tree::split_tree(data_set* s) {
  const int c = s->count;
  if (c == 1) {
    s->points[0]->leaf = this;
    return;
  }
  const int h = (c + 1) / 2;
  split_value = s->points[h - 1]->coords[s->axis];
  const int next_axis = (s->axis + 1) % s->dim;
  // Each child copies the pointers it is given, so the halves can be read in place.
  left_.reset(new KD_tree(s->dim, h, next_axis, s->points, this, true));
  left = left_.get();
  right_.reset(new KD_tree(s->dim, c - h, next_axis, s->points + h, this, false));
  right = right_.get();
}

// ---- search ---------------------------------------------------------------------------------

double KD_tree::distance(const point& a, const point& b, int d) { return Distance(a, b, d); }

// Whether an offer of `dist` could change the heap: not when beyond its largest kept distance,
// nor when equal to it while that distance exceeds `bound` (see replay_neighbors).
static inline bool may_keep(const Heap& heap, double dist, double bound) {
  const double top = heap.top();
  return dist < top || (dist == top && !(top > bound));
}

// The distances from q to the `count` leaves first .. first + count - 1, from the compact copy
// (the same doubles) by distance_sums, which forms each one with distance_coords' operations.
void KD_tree::leaf_distances(const double* q, int first, int count, double* out) const {
  distance_sums(q, &leaf_coords_[static_cast<std::size_t>(first)], static_cast<std::size_t>(n_), d_,
                count, out);
  int j = 0;
#if defined(__SSE2__)
  // Two square roots at a time: the packed root is the correctly rounded one of each lane, the
  // same double as the scalar root (the sums are never negative, so no errno case arises).
  for (; j + 2 <= count; j += 2) _mm_storeu_pd(out + j, _mm_sqrt_pd(_mm_loadu_pd(out + j)));
#endif
  for (; j < count; ++j) out[j] = __builtin_sqrt(out[j]);
}

// Every point of sub-tree `sub` in the order of its sorted array, as the literal search offers
// them: a leaf's slot in the array of its ancestor at `depth` is its position there.
void KD_tree::offer_all(Heap& heap, const point& q, int sub, int depth,
                        Replay_scratch& scratch) const {
  const Flat& f = flat_[static_cast<std::size_t>(sub)];
  std::vector<int>& order = scratch.order;
  std::vector<double>& dist = scratch.dists;
  order.resize(static_cast<std::size_t>(f.count));
  dist.resize(static_cast<std::size_t>(f.count));
  leaf_distances(q.coords, f.first_leaf, f.count, dist.data());
  for (int l = f.first_leaf; l < f.first_leaf + f.count; ++l)
    order[static_cast<std::size_t>(
        slot_at(static_cast<std::size_t>(l), static_cast<std::size_t>(depth)))] = l;
  point* pts = const_cast<point*>(base_);
  for (int l : order)
    heap.maketas(pts + leaf_point_[static_cast<std::size_t>(l)],
                 dist[static_cast<std::size_t>(l - f.first_leaf)]);
}

// A sibling of at most a few hundred points in the climb: every distance from the compact copy in
// leaf order, then the ones that the heap could keep offered in the order of the sibling's
// array, found by placing each leaf at its slot (no sort). may_keep alone decides: the heap's
// largest kept distance only falls, so what it admits now it would have admitted before.
void KD_tree::offer_scan(Heap& heap, const point& q, int sub, int depth, double bound,
                         Replay_scratch& scratch) const {
  const Flat& f = flat_[static_cast<std::size_t>(sub)];
  const double top = heap.top();
  const bool strict = top > bound;
  const std::size_t count = static_cast<std::size_t>(f.count);
  std::vector<int>& at_slot = scratch.order;
  std::vector<double>& dist = scratch.dists;
  at_slot.assign(count, -1);
  dist.resize(count);
  const std::size_t first = static_cast<std::size_t>(f.first_leaf);
  leaf_distances(q.coords, f.first_leaf, f.count, dist.data());
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t leaf = first + j;
    const double x = dist[j];
    if (strict ? x < top : x <= top)
      at_slot[static_cast<std::size_t>(slot_at(leaf, static_cast<std::size_t>(depth)))] =
          static_cast<int>(j);
  }
  point* pts = const_cast<point*>(base_);
  for (int j : at_slot) {
    if (j < 0) continue;
    const double x = dist[static_cast<std::size_t>(j)];
    if (may_keep(heap, x, bound))
      heap.maketas(pts + leaf_point_[first + static_cast<std::size_t>(j)], x);
  }
}

void KD_tree::prepare_replay(const point* pts) { prepare_flat(pts, set->count, set->dim); }

// literal_sort on ranks: the entries (rank << 32 | payload) of work are compared on their rank
// alone, with the heap sort's steps; the sifts move a hole instead of swapping, which leaves every
// entry where the swaps would. Returns whether two ranks tie.
bool ranked_heap_sort(std::uint64_t* work, int count, std::uint64_t* spare, bool ties_likely) {
  const std::size_t c = static_cast<std::size_t>(count);
  if (count <= 1) return false;
  auto key = [](std::uint64_t e) { return e >> 32; };
  std::uint64_t low = key(work[0]), high = low;
  for (std::size_t j = 1; j < c; ++j) {
    low = std::min(low, key(work[j]));
    high = std::max(high, key(work[j]));
  }
  if (low == high) {
    // All keys equal: the insertions move nothing and every extraction only exchanges slot 0
    // with slot `last` (no child is strictly greater), which rotates the array by one.
    const std::uint64_t head = work[0];
    std::memmove(work, work + 1, (c - 1) * sizeof(std::uint64_t));
    work[c - 1] = head;
    return true;
  }
  if (!ties_likely) {
    // With distinct ranks the ascending order of the ranks is unique: any sort finds it.
    std::copy(work, work + c, spare);
    std::sort(spare, spare + c);
    bool tie = false;
    for (std::size_t j = 1; j < c && !tie; ++j) tie = key(spare[j - 1]) == key(spare[j]);
    if (!tie) {
      std::copy(spare, spare + c, work);
      return false;
    }
  }
  // tas_add: successive insertion, sifting up while strictly greater than the parent.
  for (int j = 1; j < count; ++j) {
    const std::uint64_t x = work[j];
    int s = j;
    while (s != 0) {
      const int parent = (s - 1) / 2;
      if (!(key(x) > key(work[parent]))) break;
      work[s] = work[parent];
      s = parent;
    }
    work[s] = x;
  }
  // tas_sort: slot 0 and slot `last` exchanged, then the strict sift-down of the new slot 0.
  for (int last = count - 1; last >= 1; --last) {
    const std::uint64_t x = work[last];
    work[last] = work[0];
    const std::uint64_t kx = key(x);
    int s = 0;
    while (2 * s + 1 < last) {
      int ch = 2 * s + 1;
      // The right child when strictly greater, chosen without a branch.
      if (ch + 1 < last) ch += static_cast<int>(key(work[ch + 1]) > key(work[ch]));
      if (!(key(work[ch]) > kx)) break;
      work[s] = work[ch];
      s = ch;
    }
    work[s] = x;
  }
  bool tie = false;
  for (std::size_t j = 1; j < c && !tie; ++j) tie = key(work[j - 1]) == key(work[j]);
  return tie;
}

// The tree of the construction above, built straight into the compact arrays: its shape depends
// on n alone (a node over c points gives its first ceil(c / 2) sorted points to the left child),
// so the nodes are numbered first, in preorder, each over a range of one array of pointers, and
// then sorted level by level in place, every node's range with the literal sort on its axis, in
// the order its parent's sort left it. A leaf's number is its range's start.
void KD_tree::prepare_flat(const point* pts, int n, int d) {
  n_ = n;
  d_ = d;
  int depth = 1;
  while ((1LL << (depth - 1)) < n) ++depth;  // nodes at depths 0 .. ceil(log2 n)
  depths_ = depth + 1;
  base_ = pts;
  const std::size_t nn = static_cast<std::size_t>(n);
  const std::size_t D = static_cast<std::size_t>(depths_);
  const std::size_t dd = static_cast<std::size_t>(d);
  flat_.reset(new Flat[2 * nn]);
  leaf_serial_.reset(new int[nn]);
  leaf_depth_.reset(new int[nn]);
  leaf_of_.reset(new int[nn]);
  leaf_point_.reset(new int[nn]);
  leaf_coords_.reset(new double[nn * dd]);
  // Preorder numbering; by_level[t] lists the inner nodes and leaves at depth t, with their
  // ranges, so that the passes over a level read no node. depth_of[serial]: the node's depth.
  struct Level_node {
    int serial, first, count;
  };
  std::vector<std::vector<Level_node>> by_level(D);
  std::unique_ptr<unsigned char[]> depth_of(new unsigned char[2 * nn]);
  struct Pending {
    int begin, count, depth, parent;
    bool left;
  };
  std::vector<Pending> stack{{0, n, 0, -1, false}};
  int next = 0;
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    const int serial = next++;
    Flat& f = flat_[static_cast<std::size_t>(serial)];
    f.split = 0.0;
    f.left = f.right = -1;
    f.axis = p.depth % d;
    f.point = -1;
    f.leaf = p.count == 1 ? p.begin : -1;
    f.first_leaf = p.begin;
    f.count = p.count;
    f.parent = p.parent;
    if (p.parent >= 0) {
      Flat& up = flat_[static_cast<std::size_t>(p.parent)];
      (p.left ? up.left : up.right) = serial;
    }
    by_level[static_cast<std::size_t>(p.depth)].push_back(Level_node{serial, p.begin, p.count});
    depth_of[static_cast<std::size_t>(serial)] = static_cast<unsigned char>(p.depth);
    if (p.count >= 2) {
      const int h = (p.count + 1) / 2;
      stack.push_back(Pending{p.begin + h, p.count - h, p.depth + 1, serial, false});
      stack.push_back(Pending{p.begin, h, p.depth + 1, serial, true});
    }
  }
  // Each coordinate's rank among the distinct values of its axis: the sort compares ranks, which
  // order exactly as the coordinates do (equal coordinates, 0 and -0 among them, share a rank).
  std::unique_ptr<std::uint32_t[]> rank(new std::uint32_t[nn * dd]);  // rank[axis * n + i]
  std::vector<int> distinct(dd, 0);  // distinct values of each axis
  // value_of[a][r]: the coordinate of rank r on axis a, from which a split is read without
  // fetching its point. Where 0 and -0 share a rank the split may take the other zero than its
  // point's; no use of a split tells them apart (comparisons treat them as equal, and q - split
  // differs at most in the sign of a zero difference, which is squared or taken in magnitude).
  std::vector<std::vector<double>> value_of(dd);
  {
    std::vector<std::pair<double, int>> v;
    std::vector<std::uint32_t> rank_of;
    std::vector<double> seen;
    for (std::size_t a = 0; a < dd; ++a) {
      // Integer coordinates over a range of at most 4 n values (integer grids): the ranks from a
      // table over the range, no sort. Such values and their differences are exact doubles.
      bool integral = nn > 0;
      double lo = integral ? pts[0].coords[a] : 0.0, hi = lo;
      for (std::size_t i = 0; i < nn && integral; ++i) {
        const double x = pts[i].coords[a];
        integral = std::fabs(x) <= 0x1p31 && x == std::floor(x);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
      if (integral && hi - lo < 4.0 * static_cast<double>(nn)) {
        const std::size_t span = static_cast<std::size_t>(hi - lo) + 1;
        rank_of.assign(span, 0);
        seen.assign(span, 0.0);
        for (std::size_t i = 0; i < nn; ++i) {
          const double x = pts[i].coords[a];
          const std::size_t b = static_cast<std::size_t>(x - lo);
          rank_of[b] = 1;
          seen[b] = x;
        }
        std::uint32_t r = 0;
        for (std::size_t b = 0; b < span; ++b) {
          if (rank_of[b] == 0) continue;
          rank_of[b] = r++;
          value_of[a].push_back(seen[b]);
        }
        for (std::size_t i = 0; i < nn; ++i)
          rank[a * nn + i] = rank_of[static_cast<std::size_t>(pts[i].coords[a] - lo)];
        distinct[a] = static_cast<int>(r);
        continue;
      }
      v.resize(nn);
      for (std::size_t i = 0; i < nn; ++i) v[i] = {pts[i].coords[a], static_cast<int>(i)};
      std::sort(v.begin(), v.end(),
                [](const std::pair<double, int>& x, const std::pair<double, int>& y) {
                  return x.first < y.first;
                });
      std::uint32_t r = 0;
      for (std::size_t j = 0; j < nn; ++j) {
        if (j > 0 && v[j - 1].first < v[j].first) ++r;
        if (j == 0 || v[j - 1].first < v[j].first) value_of[a].push_back(v[j].first);
        rank[a * nn + static_cast<std::size_t>(v[j].second)] = r;
      }
      distinct[a] = static_cast<int>(r) + 1;
    }
  }
  std::unique_ptr<int[]> order(new int[nn]);
  for (std::size_t i = 0; i < nn; ++i) order[i] = static_cast<int>(i);
  std::unique_ptr<std::uint64_t[]> work(new std::uint64_t[nn]);
  std::unique_ptr<std::uint64_t[]> spare(new std::uint64_t[nn]);
  std::unique_ptr<int[]> held(new int[nn]);
  // Row t of slots_ first holds the moves of level t's sorts: position p (in a node of depth t)
  // received the point that stood at position moved[p] before the level was sorted. The rows are
  // turned into slots below, by following every leaf's point back up through the moves.
  slots_.reset(new int[nn * D]);
  // Whether most nodes of a level had tied keys: then the nodes d levels down, on the same axis
  // and over parts of the same points, skip the fast sort that would only find ties again; so
  // does a node with more points than its axis has values.
  std::vector<unsigned char> mostly_tied(D, 0);
  std::unique_ptr<double[]> split_of(new double[2 * nn]);  // by serial, inner nodes
  for (std::size_t t = 0; t < D; ++t) {
    const bool likely = t >= dd && mostly_tied[t - dd] != 0;
    int tied = 0, sorted = 0;
    int* moved = &slots_[t * nn];
    const std::size_t a = t % dd;
    const std::uint32_t* r = &rank[a * nn];
    for (const Level_node& node : by_level[t]) {
      if (node.count < 2) continue;
      const std::size_t first = static_cast<std::size_t>(node.first);
      const std::size_t count = static_cast<std::size_t>(node.count);
      int* range = &order[first];
      for (std::size_t j = 0; j < count; ++j)
        work[j] = (static_cast<std::uint64_t>(r[range[j]]) << 32) | j;
      tied +=
          ranked_heap_sort(work.get(), node.count, spare.get(), likely || node.count > distinct[a])
              ? 1
              : 0;
      ++sorted;
      std::copy(range, range + count, &held[first]);
      for (std::size_t j = 0; j < count; ++j) {
        const std::size_t from = static_cast<std::size_t>(work[j] & 0xffffffffu);
        range[j] = held[first + from];
        moved[first + j] = static_cast<int>(first + from);
      }
      const std::size_t h = (count + 1) / 2 - 1;
      split_of[static_cast<std::size_t>(node.serial)] =
          value_of[a][static_cast<std::size_t>(work[h] >> 32)];
    }
    mostly_tied[t] = 2 * tied > sorted ? 1 : 0;
  }
  // The final order holds each leaf's point at its leaf number.
  std::copy(order.get(), order.get() + nn, leaf_point_.get());
  for (std::size_t l = 0; l < nn; ++l)
    leaf_of_[static_cast<std::size_t>(order[l])] = static_cast<int>(l);
  {
    const std::size_t nodes = n > 0 ? 2 * nn - 1 : 1;
    for (std::size_t serial = 0; serial < nodes; ++serial) {
      Flat& f = flat_[serial];
      if (f.count >= 2) {
        f.split = split_of[serial];
      } else if (f.count == 1) {
        const int i = order[static_cast<std::size_t>(f.leaf)];
        f.point = i;
        leaf_serial_[static_cast<std::size_t>(i)] = static_cast<int>(serial);
        leaf_depth_[static_cast<std::size_t>(i)] = depth_of[serial];
      }
    }
  }
  // The compact copy, read point by point and written at each point's leaf.
  for (std::size_t i = 0; i < nn; ++i) {
    const double* c = pts[i].coords;
    double* to = &leaf_coords_[static_cast<std::size_t>(leaf_of_[i])];
    for (std::size_t a = 0; a < dd; ++a) to[a * nn] = c[a];
  }
  split_of.reset();
  depth_of.reset();
  work.reset();
  spare.reset();
  order.reset();
  // From the deepest level up: at[l] is where leaf l's point stood after level t's sorts, so its
  // slot at depth t is at[l] less the start of its depth-t node, and the moves of level t give
  // where it stood before them. A leaf's point moves only inside its node's range, and every
  // level is read and written by runs of leaves, in place (the moves read first, into held).
  {
    int* at = held.get();
    for (std::size_t l = 0; l < nn; ++l) at[l] = static_cast<int>(l);
    std::unique_ptr<int[]> before(new int[nn]);
    for (std::size_t t = D; t-- > 0;) {
      int* row = &slots_[t * nn];
      for (const Level_node& node : by_level[t]) {
        const std::size_t first = static_cast<std::size_t>(node.first);
        const std::size_t end = first + static_cast<std::size_t>(node.count);
        if (node.count >= 2)
          for (std::size_t l = first; l < end; ++l)
            before[l] = row[static_cast<std::size_t>(at[l])];
        for (std::size_t l = first; l < end; ++l) row[l] = at[l] - node.first;
        if (node.count >= 2)
          for (std::size_t l = first; l < end; ++l) at[l] = before[l];
      }
    }
  }
  held.reset();
  prepare_zero_classes(pts, rank.get());
}

// ---- identical points -----------------------------------------------------------------------

void KD_tree::prepare_identical() {
  const std::size_t nodes = n_ > 0 ? 2 * static_cast<std::size_t>(n_) - 1 : 0;
  const std::size_t dd = static_cast<std::size_t>(d_);
  // Children come after their parent in preorder: a backward pass sees them first.
  std::vector<unsigned char> uniform(nodes, 1);
  for (std::size_t s = nodes; s-- > 0;) {
    const Flat& f = flat_[s];
    if (f.left < 0) continue;
    const std::size_t l = static_cast<std::size_t>(f.left);
    const std::size_t r = static_cast<std::size_t>(f.right);
    bool same = uniform[l] != 0 && uniform[r] != 0;
    const double* a = &leaf_coords_[static_cast<std::size_t>(flat_[l].first_leaf)];
    const double* b = &leaf_coords_[static_cast<std::size_t>(flat_[r].first_leaf)];
    const std::size_t nn = static_cast<std::size_t>(n_);
    for (std::size_t c = 0; c < dd && same; ++c) same = a[c * nn] == b[c * nn];
    uniform[s] = same ? 1 : 0;
  }
  std::vector<int> top(nodes, -1);
  node_depth_.reset(new int[nodes > 0 ? nodes : 1]);
  for (std::size_t s = 0; s < nodes; ++s) {
    const int p = flat_[s].parent;
    node_depth_[s] = p < 0 ? 0 : node_depth_[static_cast<std::size_t>(p)] + 1;
    if (uniform[s] == 0) continue;
    top[s] = p >= 0 && uniform[static_cast<std::size_t>(p)] != 0 ? top[static_cast<std::size_t>(p)]
                                                                 : static_cast<int>(s);
  }
  const std::size_t nn = static_cast<std::size_t>(n_);
  identical_root_.reset(new int[nn > 0 ? nn : 1]);
  for (std::size_t i = 0; i < nn; ++i) {
    const int leaf = leaf_serial_[i];
    const int t = top[static_cast<std::size_t>(leaf)];
    identical_root_[i] = t == leaf ? -1 : t;
  }
}

void KD_tree::climb_offers(int i, int root, int count, std::vector<int>& out,
                           std::vector<int>& scratch) const {
  out.clear();
  int cur = leaf_serial_[static_cast<std::size_t>(i)];
  std::size_t depth = static_cast<std::size_t>(leaf_depth_[static_cast<std::size_t>(i)]);
  const std::size_t want = static_cast<std::size_t>(count > 0 ? count : 0);
  while (cur != root && out.size() < want) {
    const Flat& p = flat_[static_cast<std::size_t>(flat_[static_cast<std::size_t>(cur)].parent)];
    const Flat& sib = flat_[static_cast<std::size_t>(p.left == cur ? p.right : p.left)];
    scratch.resize(static_cast<std::size_t>(sib.count));
    for (int l = sib.first_leaf; l < sib.first_leaf + sib.count; ++l)
      scratch[static_cast<std::size_t>(slot_at(static_cast<std::size_t>(l), depth))] = l;
    for (std::size_t j = 0; j < scratch.size() && out.size() < want; ++j) out.push_back(scratch[j]);
    cur = flat_[static_cast<std::size_t>(cur)].parent;
    --depth;
  }
}

int KD_tree::last_offer(int i, int root) const {
  const Flat& r = flat_[static_cast<std::size_t>(root)];
  const Flat& right = flat_[static_cast<std::size_t>(r.right)];
  const Flat& other = leaf_of_[static_cast<std::size_t>(i)] < right.first_leaf
                          ? right
                          : flat_[static_cast<std::size_t>(r.left)];
  const std::size_t depth =
      static_cast<std::size_t>(node_depth_[static_cast<std::size_t>(root)]) + 1;
  int best = -1, at = -1;
  for (int l = other.first_leaf; l < other.first_leaf + other.count; ++l) {
    const int slot = slot_at(static_cast<std::size_t>(l), depth);
    if (slot > best) {
      best = slot;
      at = l;
    }
  }
  return at;
}

std::uint64_t coordinates_hash(const double* x, int d) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (int c = 0; c < d; ++c) {
    // 0 and -0 are one value: both hash as +0.
    const double v = x[c] == 0.0 ? 0.0 : x[c];
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    h ^= bits + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 29;
  }
  return h;
}

// Groups points 0 .. n - 1 into classes of identical points, equal on every axis as doubles (0
// and -0 equal), from the coordinates' ranks (rank[axis * n + i], equal ranks for equal
// coordinates): class c is members[starts[c]] .. members[starts[c + 1] - 1], starts ending with n.
// Each point's class number among the distinct rank tuples of the axes seen so far is refined
// axis by axis, by two stable counting sorts (on the new axis's rank, then on the class number)
// and one scan that numbers the distinct pairs; the members of a class are then gathered by class
// number. O(n d) with no comparison sort.
static void rank_classes(const std::uint32_t* rank, int n, int d, std::vector<int>& members,
                         std::vector<int>& starts) {
  const std::size_t nn = static_cast<std::size_t>(n);
  std::vector<std::uint32_t> id(rank, rank + nn);
  std::vector<int> by_rank(nn), by_id(nn);
  std::vector<std::size_t> counts;
  auto counting_sort = [&](const std::vector<int>& in, std::vector<int>& out,
                           const std::uint32_t* key, std::size_t keys) {
    counts.assign(keys + 1, 0);
    for (int i : in) ++counts[key[static_cast<std::size_t>(i)] + 1];
    for (std::size_t k = 1; k <= keys; ++k) counts[k] += counts[k - 1];
    for (int i : in) out[counts[key[static_cast<std::size_t>(i)]]++] = i;
  };
  std::size_t classes = 0;
  for (std::size_t i = 0; i < nn; ++i)
    classes = std::max(classes, static_cast<std::size_t>(id[i]) + 1);
  std::vector<int> all(nn);
  for (std::size_t i = 0; i < nn; ++i) all[i] = static_cast<int>(i);
  for (int a = 1; a < d; ++a) {
    const std::uint32_t* r = &rank[static_cast<std::size_t>(a) * nn];
    std::uint32_t values = 0;
    for (std::size_t i = 0; i < nn; ++i) values = std::max(values, r[i] + 1);
    counting_sort(all, by_rank, r, values);
    counting_sort(by_rank, by_id, id.data(), classes);
    // by_id is ordered on (class, rank): number the distinct pairs.
    std::uint32_t next = 0;
    std::uint32_t prev_id = 0, prev_r = 0;
    for (std::size_t j = 0; j < nn; ++j) {
      const std::size_t i = static_cast<std::size_t>(by_id[j]);
      if (j > 0 && (id[i] != prev_id || r[i] != prev_r)) ++next;
      prev_id = id[i];
      prev_r = r[i];
      id[i] = next;
    }
    classes = nn > 0 ? static_cast<std::size_t>(next) + 1 : 0;
  }
  members.resize(nn);
  counting_sort(all, members, id.data(), classes);
  starts.clear();
  for (std::size_t j = 0; j < nn; ++j)
    if (j == 0 ||
        id[static_cast<std::size_t>(members[j])] != id[static_cast<std::size_t>(members[j - 1])])
      starts.push_back(static_cast<int>(j));
  starts.push_back(n);
}

// Classes of identical points, for finish_at_zero. They stand for "computed distance 0" only when
// no two different coordinates on one axis have a difference whose square underflows to 0: on
// each axis, the consecutive distinct values are checked (a wider gap between values of one axis
// has a computed difference at least as large, the subtraction being monotone). Then a computed
// distance is 0 exactly when every difference is 0, that is when the coordinates are equal.
void KD_tree::prepare_zero_classes(const point* pts, const std::uint32_t* rank) {
  zero_classes_ = false;
  const int n = n_;
  const int d = d_;
  const std::size_t nn = static_cast<std::size_t>(n);
  // Quick sufficient test: when every coordinate is 0 or at least 2^-400 in magnitude, two
  // different values of one axis differ by at least 2^-452 (values that large are multiples of
  // it), and the computed difference, rounding being monotone, too; its square is then normal.
  bool large = true;
  for (std::size_t i = 0; i < nn && large; ++i)
    for (int c = 0; c < d; ++c)
      if (pts[i].coords[c] != 0.0 && !(std::fabs(pts[i].coords[c]) >= 0x1p-400)) large = false;
  if (!large) {
    std::vector<double> v(nn);
    for (int c = 0; c < d; ++c) {
      for (std::size_t i = 0; i < nn; ++i) v[i] = pts[i].coords[c];
      std::sort(v.begin(), v.end());
      for (std::size_t i = 1; i < nn; ++i) {
        if (v[i - 1] < v[i]) {
          const double g = v[i] - v[i - 1];
          if (!(g * g > 0.0)) return;
        }
      }
    }
  }
  std::vector<int> order;
  std::vector<int> starts;
  rank_classes(rank, n, d, order, starts);
  class_of_.reset(new int[nn]);
  std::vector<Zero_class> classes;
  classes.reserve(starts.size());
  for (std::size_t cls = 0; cls + 1 < starts.size(); ++cls) {
    const std::size_t j = static_cast<std::size_t>(starts[cls]);
    const std::size_t e = static_cast<std::size_t>(starts[cls + 1]);
    const int id = static_cast<int>(classes.size());
    Zero_class z{static_cast<int>(e - j), -1, 0, -1, -1};
    if (e - j >= 2) {
      int lo = n, hi = -1;
      for (std::size_t t = j; t < e; ++t) {
        const int leaf = leaf_of_[static_cast<std::size_t>(order[t])];
        lo = std::min(lo, leaf);
        hi = std::max(hi, leaf);
      }
      // The lowest node holding leaves lo .. hi: climb from leaf lo.
      int node = leaf_serial_[static_cast<std::size_t>(order[j])];
      int depth = leaf_depth_[static_cast<std::size_t>(order[j])];
      for (;;) {
        const Flat& f = flat_[static_cast<std::size_t>(node)];
        if (f.first_leaf <= lo && hi < f.first_leaf + f.count) break;
        node = f.parent;
        --depth;
      }
      z.depth = depth;
      z.right_first_leaf =
          flat_[static_cast<std::size_t>(flat_[static_cast<std::size_t>(node)].right)].first_leaf;
      int best_left = -1, best_right = -1;
      const std::size_t t1 = static_cast<std::size_t>(depth) + 1;
      for (std::size_t t = j; t < e; ++t) {
        const std::size_t i = static_cast<std::size_t>(order[t]);
        const int leaf = leaf_of_[i];
        const int slot = slot_at(static_cast<std::size_t>(leaf), t1);
        if (leaf < z.right_first_leaf) {
          if (slot > best_left) {
            best_left = slot;
            z.last_left = static_cast<int>(i);
          }
        } else if (slot > best_right) {
          best_right = slot;
          z.last_right = static_cast<int>(i);
        }
      }
    }
    classes.push_back(z);
    for (std::size_t t = j; t < e; ++t) class_of_[static_cast<std::size_t>(order[t])] = id;
  }
  classes_.reset(new Zero_class[classes.size() + 1]);
  std::copy(classes.begin(), classes.end(), classes_.get());
  zero_classes_ = true;
}

// The rest of the pruned climb once the heap's largest kept distance is 0. Every kept entry is
// then at distance 0 and the largest never falls below 0, so a scan offers nothing the heap keeps
// but the query's identical points (anything else has a computed distance above 0 and is dropped),
// and such an offer replaces slot 0 and moves nothing, the heap's comparisons being strict. So only
// the last identical point offered in the rest of the climb matters. The identical points outside
// the query's side of the class's lowest common node A lie in the other child of A; their axis
// coordinate equals the query's, and both sides of A hold it, so it is A's split value: the climb
// scans that child (delta = 0 <= 0), after every lower sibling, and no higher sibling holds an
// identical point. Its last identical point in array order is offered alone, if A is still ahead.
void KD_tree::finish_at_zero(Heap& heap, const point& q, int depth, int d) const {
  const std::size_t i = static_cast<std::size_t>(&q - base_);
  const Zero_class& z = classes_[static_cast<std::size_t>(class_of_[i])];
  // Siblings still to scan are at depths depth .. 1; A's other child is at z.depth + 1.
  if (z.depth < 0 || z.depth + 1 > depth) return;
  const int x = leaf_of_[i] < z.right_first_leaf ? z.last_right : z.last_left;
  if (x < 0) return;
  point* pt = const_cast<point*>(base_) + x;
  heap.maketas(pt, distance(q, *pt, d));
}

double KD_tree::final_bound(int i) const {
  if (zero_classes_ &&
      classes_[static_cast<std::size_t>(class_of_[static_cast<std::size_t>(i)])].size - 1 >=
          num_neighbors)
    return 0.0;
  return HUGE_VAL;
}

// Offers the points of `sub` (a node at `depth`, the child of a node whose split on `axis` lies
// at `gap` = q[axis] - split from the query) that could stay in the heap, in the order of sub's
// sorted array. The descent keeps, along every axis, the difference between the query's
// coordinate and the nearest split that bounds the current node on the far side (0 where none
// does), and skips a child when the distance formed from those differences, by the operations of
// distance_coords, already leaves the heap's reach: a point x beyond those splits has, along
// every axis, a computed difference q_c - x_c at least as large in magnitude (rounded subtraction
// is monotone), hence a computed square, sum and square root at least as large (each rounding is
// monotone on non-negative operands). So the skip is exact in every range, underflow included:
// it drops only points that the heap would drop (beyond its largest kept distance `top`, or at it
// while top exceeds `bound`).
void KD_tree::offer_ball(Heap& heap, const point& q, int sub, int depth, int d, double bound,
                         int axis, double gap, Replay_scratch& scratch) const {
  Ball ball;
  ball.q = q.coords;
  ball.top = heap.top();
  ball.strict = ball.top > bound;
  ball.base = static_cast<std::size_t>(depth);
  ball.d = d;
  ball.found = &scratch.found;
  scratch.found.clear();
  scratch.gaps.assign(static_cast<std::size_t>(d), 0.0);
  scratch.gaps[static_cast<std::size_t>(axis)] = gap;
  ball.gaps = scratch.gaps.data();
  descend_ball(sub, ball);
  std::vector<Found>& found = scratch.found;
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.slot < b.slot; });
  for (const Found& f : found)
    if (may_keep(heap, f.dist, bound)) heap.maketas(f.pt, f.dist);
}

// Sub-trees of up to this many points are scanned rather than descended.
constexpr int kBallLeaves = 32;

void KD_tree::descend_ball(int sub, Ball& ball) const {
  const Flat& node = flat_[static_cast<std::size_t>(sub)];
  const double top = ball.top;
  if (node.count <= kBallLeaves) {
    // A few points: their distances from the compact copy, its leaves being one run of leaf
    // numbers.
    double dist[kBallLeaves];
    leaf_distances(ball.q, node.first_leaf, node.count, dist);
    for (int j = 0; j < node.count; ++j) {
      const std::size_t leaf = static_cast<std::size_t>(node.first_leaf + j);
      if (ball.strict ? dist[j] < top : dist[j] <= top)
        ball.found->push_back(Found{slot_at(leaf, ball.base),
                                    const_cast<point*>(base_) + leaf_point_[leaf], dist[j]});
    }
    return;
  }
  const double qa = ball.q[node.axis];
  // Left child: coordinates <= split; right child: coordinates >= split. The one on the query's
  // side (both when the query lies on the split) keeps the parent's differences.
  if (!(qa > node.split)) descend_ball(node.left, ball);
  if (!(qa < node.split)) descend_ball(node.right, ball);
  if (qa == node.split || !(qa == qa)) return;
  double* g = ball.gaps;
  const std::size_t a = static_cast<std::size_t>(node.axis);
  const double kept = g[a];
  g[a] = qa - node.split;
  double sum = 0.0;
  for (int c = 0; c < ball.d; ++c) sum += g[c] * g[c];
  const double reach = __builtin_sqrt(sum);
  if (ball.strict ? reach < top : reach <= top)
    descend_ball(qa > node.split ? node.left : node.right, ball);
  g[a] = kept;
}

void KD_tree::replay_neighbors(Point_Neighbors& record, double bound,
                               Replay_scratch& scratch) const {
  const point& q = *record.query;
  const int m = num_neighbors;
  const int d = d_;
  const Flat* flat = flat_.get();
  // An emptied heap: entries are written before they are read while it fills.
  Heap& heap = scratch.heap;
  heap.count = 0;
  int cur = leaf_serial_[static_cast<std::size_t>(&q - base_)];
  int depth = leaf_depth_[static_cast<std::size_t>(&q - base_)];
  long long offered = 0;
  while (offered < m && flat[cur].parent >= 0) {
    const Flat& p = flat[flat[cur].parent];
    const int sibling = p.left == cur ? p.right : p.left;
    offer_all(heap, q, sibling, depth, scratch);
    offered += flat[sibling].count;
    cur = flat[cur].parent;
    --depth;
  }
  while (flat[cur].parent >= 0) {
    if (zero_classes_ && heap.top() == 0.0) {
      finish_at_zero(heap, q, depth, d);
      break;
    }
    const Flat& p = flat[flat[cur].parent];
    const double delta = std::fabs(q.coords[p.axis] - p.split);
    const double top = heap.top();
    // With top > bound, a sibling at delta >= top holds only points at computed distances >= top
    // (the argument of offer_ball), none of which counts.
    if (top >= delta && !(top > bound && !(delta < top) && top >= 1e-140)) {
      const int sibling = p.left == cur ? p.right : p.left;
      // Small sub-trees (up to a few hundred points, where a scan of the contiguous copy beats
      // a descent on tie-heavy data): every point is tested; a larger one is pruned by descent. In
      // either case, the underflow range of top is scanned whole by the same filter.
      if (flat[sibling].count <= 256) {
        offer_scan(heap, q, sibling, depth, bound, scratch);
      } else {
        offer_ball(heap, q, sibling, depth, d, bound, p.axis, q.coords[p.axis] - p.split, scratch);
      }
    }
    cur = flat[cur].parent;
    --depth;
  }
  heap.sort();
  for (int j = 0; j < m; ++j) {
    record.neighbors[j] = heap.candidats[j].pt;
    record.distances[j] = heap.candidats[j].dist;
  }
}

}  // namespace mirtolan
