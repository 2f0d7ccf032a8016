#include "neighbours/kd_tree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "neighbours/distance.h"
#include "neighbours/heap.h"

namespace mirtolan {

// ---- date_HEAP_SORT -------------------------------------------------------------------------

date_HEAP_SORT::date_HEAP_SORT(point** pts, int n, int ax)
    : source(pts), axis(ax), count(n), work_(new point*[n > 0 ? n : 1]) {
  work = work_.get();
  if (n <= 0) return;
  tas_add();
  tas_sort();
  std::copy(work, work + n, source);
}

// Build by successive insertion: each new pointer sifts up while strictly greater than its parent.
void date_HEAP_SORT::tas_add() {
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
void date_HEAP_SORT::tas_sort() {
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

void date_HEAP_SORT::copy_point(point** dst) const { std::copy(work, work + count, dst); }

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

// The node's order is the one date_HEAP_SORT leaves. When no two keys tie, that is the unique
// ascending order, which any sort finds: try a fast sort first and keep it if it shows no tie.
// Otherwise run the heap sort's exact steps, on (key, pointer) pairs so that the keys are read
// without chasing pointers; the comparisons and swaps are those of date_HEAP_SORT.
void data_set::sort_points() {
  if (count <= 1) return;
  struct Keyed {
    double key;
    point* pt;
  };
  const std::size_t c = static_cast<std::size_t>(count);
  std::unique_ptr<Keyed[]> work(new Keyed[c]);
  for (std::size_t j = 0; j < c; ++j) work[j] = Keyed{points[j]->coords[axis], points[j]};
  std::unique_ptr<Keyed[]> sorted(new Keyed[c]);
  std::copy(work.get(), work.get() + c, sorted.get());
  std::sort(sorted.get(), sorted.get() + c,
            [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  bool tie = false;
  for (std::size_t j = 1; j < c && !tie; ++j) tie = !(sorted[j - 1].key < sorted[j].key);
  if (!tie) {
    for (std::size_t j = 0; j < c; ++j) points[j] = sorted[j].pt;
    return;
  }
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

// ---- KD_tree construction -------------------------------------------------------------------

KD_tree::KD_tree(int d, int n, int axis, point* pts) {
  set_.reset(new data_set(d, n, axis, pts));
  set = set_.get();
  lists_.reset(new Point_Neighbors[n > 0 ? n : 1]);
  neighbor_lists = lists_.get();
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

void KD_tree::offer_subtree(Heap& heap, const point& q, const KD_tree& sub, int d) const {
  const data_set& s = *sub.set;
  for (int j = 0; j < s.count; ++j) {
    point* x = s.points[j];
    heap.maketas(x, distance(q, *x, d));
  }
}

void KD_tree::search_neighbors_KD(point* pts, int m) {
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
    search_neigbors(rec);
  }
}

void KD_tree::search_neigbors(Point_Neighbors& record) {
  const point& q = *record.query;
  const int m = num_neighbors;
  const int d = set->dim;
  Heap heap(m);
  const KD_tree* cur = q.leaf;
  long long offered = 0;
  // Filling climb: whole sibling sub-trees, no pruning, until at least m candidates were offered.
  while (offered < m && cur->parent != nullptr) {
    const KD_tree* p = cur->parent;
    const KD_tree* sibling = cur->is_left ? p->right : p->left;
    offer_subtree(heap, q, *sibling, d);
    offered += sibling->set->count;
    cur = p;
  }
  // Pruned climb: a sibling is scanned whole when its splitting plane lies within the largest kept
  // distance (non-strict, so an equidistant point beyond the plane can still replace it).
  while (cur->parent != nullptr) {
    const KD_tree* p = cur->parent;
    const double delta = std::fabs(q.coords[p->set->axis] - p->split_value);
    if (heap.top() >= delta) {
      const KD_tree* sibling = cur->is_left ? p->right : p->left;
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

void KD_tree::offer_within(Heap& heap, const point& q, const KD_tree& sub, int d) const {
  const data_set& s = *sub.set;
  const double top = heap.top();
  // Between 0 and 1e-140 the squares would underflow and the bound lose its meaning: scan
  // everything. At exactly 0 (duplicates), any nonzero squared gap gives a nonzero distance.
  if (top > 0.0 && !(top >= 1e-140)) {
    offer_subtree(heap, q, sub, d);
    return;
  }
  // A point whose squared gap on the axis exceeds this limit has a computed distance above top
  // (the margin covers the rounding of the square, of the limit and of the square root; the sum
  // of squares is never below one of its terms), and the heap's largest kept distance never
  // grows, so the heap would drop it whenever offered.
  const double limit = top * top * (1.0 + 8.0 * DBL_EPSILON);
  const int a = s.axis;
  const double qa = q.coords[a];
  auto beyond = [limit, qa](double x) {
    const double g = x - qa;
    return g * g > limit;
  };
  point** const first = s.points;
  point** const last = s.points + s.count;
  point** j = std::partition_point(first, last, [&](const point* x) {
    return x->coords[a] < qa && beyond(x->coords[a]);
  });
  for (; j != last; ++j) {
    const double xa = (*j)->coords[a];
    if (xa > qa && beyond(xa)) break;
    heap.maketas(*j, distance(q, **j, d));
  }
}

void KD_tree::prepare_replay(const point* pts) {
  const int n = set->count;
  int depth = 1;
  while ((1LL << (depth - 1)) < n) ++depth;  // nodes at depths 0 .. ceil(log2 n)
  depths_ = depth + 1;
  base_ = pts;
  slots_.reset(new int[static_cast<std::size_t>(n) * static_cast<std::size_t>(depths_)]);
  flat_.reset(new Flat[static_cast<std::size_t>(2) * static_cast<std::size_t>(n)]);
  const std::size_t dd = static_cast<std::size_t>(set->dim);
  leaf_coords_.reset(new double[static_cast<std::size_t>(n) * dd]);
  int next = 0, leaves = 0;
  std::vector<std::pair<KD_tree*, int>> stack{{this, 0}};
  while (!stack.empty()) {
    KD_tree* node = stack.back().first;
    const int t = stack.back().second;
    stack.pop_back();
    node->serial = next++;
    for (int j = 0; j < node->set->count; ++j) {
      const std::size_t i = static_cast<std::size_t>(node->set->points[j] - pts);
      slots_[i * static_cast<std::size_t>(depths_) + static_cast<std::size_t>(t)] = j;
    }
    Flat& f = flat_[static_cast<std::size_t>(node->serial)];
    f.split = node->split_value;
    f.axis = node->set->axis;
    f.left = f.right = -1;
    f.point = -1;
    f.leaf = -1;
    if (node->left == nullptr) {
      f.point = static_cast<int>(node->set->points[0] - pts);
      f.leaf = leaves++;
      const double* c = node->set->points[0]->coords;
      std::copy(c, c + dd, &leaf_coords_[static_cast<std::size_t>(f.leaf) * dd]);
    }
    if (node->left != nullptr) {
      stack.emplace_back(node->right, t + 1);
      stack.emplace_back(node->left, t + 1);
    }
  }
  // Slots by leaf number rather than by point, so that the leaves of one sub-tree read nearby rows.
  {
    const std::size_t D = static_cast<std::size_t>(depths_);
    std::unique_ptr<int[]> by_leaf(new int[static_cast<std::size_t>(n) * D]);
    for (int s = 0; s < next; ++s) {
      const Flat& f = flat_[static_cast<std::size_t>(s)];
      if (f.leaf < 0) continue;
      std::copy(&slots_[static_cast<std::size_t>(f.point) * D],
                &slots_[static_cast<std::size_t>(f.point) * D] + D,
                &by_leaf[static_cast<std::size_t>(f.leaf) * D]);
    }
    slots_.swap(by_leaf);
  }
  // Children's serials are known once the whole tree is numbered.
  stack.emplace_back(this, 0);
  while (!stack.empty()) {
    KD_tree* node = stack.back().first;
    stack.pop_back();
    if (node->left == nullptr) continue;
    flat_[static_cast<std::size_t>(node->serial)].left = node->left->serial;
    flat_[static_cast<std::size_t>(node->serial)].right = node->right->serial;
    stack.emplace_back(node->right, 0);
    stack.emplace_back(node->left, 0);
  }
}

// Offers the points of `sub` (a node at `depth`) that could stay in the heap, in the order of
// sub's sorted array. A child is skipped when the query lies beyond its side of the split by a gap
// whose square exceeds the limit: every point in it is then farther than the heap's largest kept
// distance (the argument of offer_within, applied to the split value, which bounds the child).
void KD_tree::offer_ball(Heap& heap, const point& q, const KD_tree& sub, int depth, int d,
                         std::vector<Found>& found) const {
  const double top = heap.top();
  if (top > 0.0 && !(top >= 1e-140)) {
    offer_subtree(heap, q, sub, d);
    return;
  }
  const double limit = top * top * (1.0 + 8.0 * DBL_EPSILON);
  found.clear();
  const std::size_t base = static_cast<std::size_t>(depth);
  const std::size_t stride = static_cast<std::size_t>(depths_);
  const Flat* flat = flat_.get();
  const std::size_t dd = static_cast<std::size_t>(d);
  point* pts = const_cast<point*>(base_);
  int stack[64];
  int height = 0;
  stack[height++] = sub.serial;
  while (height > 0) {
    const Flat& node = flat[stack[--height]];
    if (node.left < 0) {
      // The copy holds the same doubles, so this is the distance the scan would compute; a point
      // beyond top would be dropped by the heap.
      const double dist =
          distance_coords(q.coords, &leaf_coords_[static_cast<std::size_t>(node.leaf) * dd], d);
      if (dist <= top) {
        const std::size_t i = static_cast<std::size_t>(node.point);
        found.push_back(
            Found{slots_[static_cast<std::size_t>(node.leaf) * stride + base], pts + i, dist});
      }
      continue;
    }
    const double qa = q.coords[node.axis];
    const double g = node.split - qa;
    const bool far = g * g > limit;
    // Left child: coordinates <= split; right child: coordinates >= split.
    if (!(qa < node.split && far)) stack[height++] = node.right;
    if (!(qa > node.split && far)) stack[height++] = node.left;
  }
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.slot < b.slot; });
  for (const Found& f : found) heap.maketas(f.pt, f.dist);
}

void KD_tree::replay_neigbors(Point_Neighbors& record) const {
  const point& q = *record.query;
  const int m = num_neighbors;
  const int d = set->dim;
  Heap heap(m);
  std::vector<Found> found;
  const KD_tree* cur = q.leaf;
  int depth = 0;
  for (const KD_tree* up = cur; up->parent != nullptr; up = up->parent) ++depth;
  long long offered = 0;
  while (offered < m && cur->parent != nullptr) {
    const KD_tree* p = cur->parent;
    const KD_tree* sibling = cur->is_left ? p->right : p->left;
    offer_subtree(heap, q, *sibling, d);
    offered += sibling->set->count;
    cur = p;
    --depth;
  }
  while (cur->parent != nullptr) {
    const KD_tree* p = cur->parent;
    const double delta = std::fabs(q.coords[p->set->axis] - p->split_value);
    if (heap.top() >= delta) {
      const KD_tree* sibling = cur->is_left ? p->right : p->left;
      if (sibling->set->count <= 32) {
        offer_within(heap, q, *sibling, d);
      } else {
        offer_ball(heap, q, *sibling, depth, d, found);
      }
    }
    cur = p;
    --depth;
  }
  heap.sort();
  for (int j = 0; j < m; ++j) {
    record.neighbors[j] = heap.candidats[j].pt;
    record.distances[j] = heap.candidats[j].dist;
  }
}

std::unique_ptr<int[]> KD_tree::FirstNeighbors(int count, int row) const {
  std::unique_ptr<int[]> out(new int[count > 0 ? count : 1]);
  for (int j = 0; j < count; ++j) out[j] = neighbor_lists[row].neighbors[j]->index;
  return out;
}

}  // namespace mirtolan
