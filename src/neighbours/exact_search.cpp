#include "neighbours/exact_search.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "frame/progress.h"
#include "neighbours/distance.h"

namespace mirtolan {

// ---- Near_heap ------------------------------------------------------------------------------

void Near_heap::push(const Near& c) {
  if (size_ < capacity_) {
    int s = size_++;
    while (s != 0) {
      const int parent = (s - 1) / 2;
      if (!nearer(slots_[parent], c)) break;
      slots_[s] = slots_[parent];
      s = parent;
    }
    slots_[s] = c;
    return;
  }
  if (!nearer(c, slots_[0])) return;
  int s = 0;
  for (;;) {
    int child = 2 * s + 1;
    if (child >= size_) break;
    if (child + 1 < size_ && nearer(slots_[child], slots_[child + 1])) ++child;
    if (!nearer(c, slots_[child])) break;
    slots_[s] = slots_[child];
    s = child;
  }
  slots_[s] = c;
}

void Near_heap::sort_ascending() {
  if (!sorted_) std::sort(slots_, slots_ + size_, nearer);
}

// ---- Bucket_tree ----------------------------------------------------------------------------

namespace {
// Leaf bucket sizes (a leaf holds from half of it up to it), tuned on uniform data at k = 10: in
// higher dimension more points per bucket and fewer boxes to test (the sums of a bucket run several
// points at once). At d = 2 and 3, 16 beat 12, 24 and 32; at d = 5 and 8, 48 beat 16 to 32.
int bucket_size(int d) { return d <= 3 ? 16 : d == 4 ? 32 : 48; }

// Distances from here up have squares of at least 1e-280, far above the smallest normal double
// (about 2.2e-308), so squaring one neither underflows nor loses relative precision: w * w is
// within a relative 2^-53 of w^2, and sqrt(fl(g * g)) >= |g| for a gap g (binary round-to-nearest).
// Below, w * w may be subnormal or zero, its error as large as the value itself, and neither
// argument holds. The threshold leaves a factor of about 1e28 of room above the subnormals.
constexpr double kNormalSquares = 1e-140;

// The largest double s with sqrt(s) <= w, for 0 <= w < kNormalSquares. Correctly rounded sqrt is
// monotone, so the sums whose computed distance is at most w are exactly 0 .. this value, and a
// sum above it has a computed distance above w. w * w is within a few steps of it (one step of a
// subnormal moves the square root by many ulps of w).
double largest_sum_within(double w) {
  double s = w * w;
  while (s > 0.0 && __builtin_sqrt(s) > w) s = std::nextafter(s, 0.0);
  for (;;) {
    const double up = std::nextafter(s, HUGE_VAL);
    if (__builtin_sqrt(up) > w) return s;
    s = up;
  }
}
// The number of nodes of a tree over n points that halves every range of more than `bucket`
// points (at most that: a range of identical points stays one bucket), so that the node arrays
// are made at their size once. The ranges of one level have at most two sizes, s and s + 1.
std::size_t node_count(int n, int bucket) {
  std::size_t nodes = 0;
  long long size = n, of_size = 1, of_next = 0;  // of_size ranges of `size`, of_next of size + 1
  while (of_size + of_next > 0) {
    nodes += static_cast<std::size_t>(of_size + of_next);
    long long count[3] = {0, 0, 0};  // children of sizes size / 2 + 0, 1, 2 (2 never occurs)
    const long long base = size / 2;
    const long long sizes[2] = {size, size + 1};
    const long long counts[2] = {of_size, of_next};
    for (int t = 0; t < 2; ++t) {
      if (counts[t] == 0 || sizes[t] <= bucket) continue;
      const long long lo = sizes[t] / 2, hi = sizes[t] - lo;
      count[lo - base] += counts[t];
      count[hi - base] += counts[t];
    }
    if (count[0] == 0) {
      size = base + 1;
      of_size = count[1];
      of_next = count[2];
    } else {
      size = base;
      of_size = count[0];
      of_next = count[1];
    }
  }
  return nodes;
}
}  // namespace

Bucket_tree::Bucket_tree(const point* pts, int n, int d, int threads) {
  init(pts, nullptr, n, d, threads);
}

Bucket_tree::Bucket_tree(const double* x, int n, int d, int threads) {
  init(nullptr, x, n, d, threads);
}

// The rows come from the records pts, or from the row-major array x when pts is null; either is
// read only while the tree's own copy is made.
void Bucket_tree::init(const point* pts, const double* x, int n, int d, int threads) {
  n_ = n;
  d_ = d;
  ids_.resize(static_cast<std::size_t>(n));
  // The prune compares sums of squares with a limit for the worst kept distance w (sum_limit):
  // every sum whose square root rounds to w or below must lie at or under it, or a point tied
  // with w is passed over and a by-number list takes a higher-numbered point in its place. A
  // sum whose root is w lies within about 2^-52 (relative) of w^2, and w * w within 2^-53 of it
  // while w >= kNormalSquares: a few ulps of margin would do; (8d + 64) ulps leave room to spare.
  margin_ = 1.0 + (8.0 * d + 64.0) * DBL_EPSILON;
  // The running sum of squared gaps in descend is updated once per level, each update within about
  // 4 ulps of the sum (see descend); the tree is at most 31 levels deep (every split halves its
  // range), so the running sum lies within 124 ulps of the exact sum of its gaps' squares, and a
  // point's computed sum is at least that exact sum less d + 1 ulps. (2d + 256) ulps cover both.
  shrink_ = 1.0 - (2.0 * d + 256.0) * DBL_EPSILON;
  for (int i = 0; i < n; ++i) ids_[static_cast<std::size_t>(i)] = i;
  const std::size_t values = static_cast<std::size_t>(n) * static_cast<std::size_t>(d);
  xs_.reset(new double[values > 0 ? values : 1]);
  if (threads < 1) threads = 1;
  // Copies and the final reordering are shared among the threads too: each piece writes its own
  // part, so the arrays do not depend on who wrote them.
  const int pieces = (n + 4095) / 4096;
  for_each_index(pieces, std::min(threads, pieces), 1, [&](int, int piece) {
    const int stop = std::min(n, (piece + 1) * 4096);
    const std::size_t dd = static_cast<std::size_t>(d);
    for (int i = piece * 4096; i < stop; ++i) {
      const double* row = pts ? pts[i].coords : x + static_cast<std::size_t>(i) * dd;
      std::copy(row, row + d, &xs_[static_cast<std::size_t>(i) * dd]);
    }
  });
  int spawn_levels = 0;
  while (spawn_levels < 6 && (1 << spawn_levels) < threads) ++spawn_levels;
  Subtree all;
  bucket_ = bucket_size(d);
  all.nodes.reserve(node_count(n, bucket_));
  all.lo.reserve(all.nodes.capacity() * static_cast<std::size_t>(d));
  all.hi.reserve(all.nodes.capacity() * static_cast<std::size_t>(d));
  // The build moves the coordinate rows with their positions (xs_ stays row-major in the current
  // tree order), so every scan and partition runs through memory in order.
  // Rows in tree order once built; during the build, room for a large range's partition.
  std::unique_ptr<double[]> ordered(new double[values > 0 ? values : 1]);
  {
    std::unique_ptr<double[]> keys(new double[n > 0 ? static_cast<std::size_t>(n) : 1]);
    std::unique_ptr<int[]> moved(new int[n > 0 ? static_cast<std::size_t>(n) : 1]);
    const Build_space space{keys.get(), ordered.get(), moved.get()};
    // The root's box is the points' own; below, each child's is cut from its parent's (build).
    std::vector<double> box(2 * static_cast<std::size_t>(d));
    for (int i = 0; i < n; ++i) {
      const double* x = &xs_[static_cast<std::size_t>(i) * static_cast<std::size_t>(d)];
      for (int c = 0; c < d; ++c) {
        box[static_cast<std::size_t>(c)] =
            i == 0 ? x[c] : std::min(box[static_cast<std::size_t>(c)], x[c]);
        box[static_cast<std::size_t>(d + c)] =
            i == 0 ? x[c] : std::max(box[static_cast<std::size_t>(d + c)], x[c]);
      }
    }
    if (n > 0) build(all, space, box.data(), 0, n, n >= 4096 ? spawn_levels : 0, threads);
  }
  nodes_.swap(all.nodes);
  lo_.swap(all.lo);
  hi_.swap(all.hi);
  // Coordinates in tree order, each bucket one contiguous block stored coordinate by coordinate
  // (x_c of its points side by side), so that a bucket's distances are summed for several points
  // at once, each point's sum still in coordinate order.
  const std::size_t dd = static_cast<std::size_t>(d);
  std::vector<int> leaves;
  for (std::size_t node = 0; node < nodes_.size(); ++node)
    if (nodes_[node].left < 0) leaves.push_back(static_cast<int>(node));
  const int nleaves = static_cast<int>(leaves.size());
  leaf_begin_.resize(leaves.size());
  for (std::size_t leaf = 0; leaf < leaves.size(); ++leaf)
    leaf_begin_[leaf] = nodes_[static_cast<std::size_t>(leaves[leaf])].begin;
  for_each_index(nleaves, std::min(threads, std::max(1, nleaves / 256)), 256, [&](int, int leaf) {
    const Node& nd = nodes_[static_cast<std::size_t>(leaves[static_cast<std::size_t>(leaf)])];
    const std::size_t count = static_cast<std::size_t>(nd.end - nd.begin);
    double* block = &ordered[static_cast<std::size_t>(nd.begin) * dd];
    const double* rows = &xs_[static_cast<std::size_t>(nd.begin) * dd];
    for (std::size_t j = 0; j < count; ++j)
      for (std::size_t c = 0; c < dd; ++c) block[c * count + j] = rows[j * dd + c];
  });
  xs_.swap(ordered);
}

// Appends sub-tree `sub` (numbered from 0) to `out`, renumbering its children.
void Bucket_tree::append(Subtree& out, Subtree& sub) {
  const int offset = static_cast<int>(out.nodes.size());
  for (Node nd : sub.nodes) {
    if (nd.left >= 0) {
      nd.left += offset;
      nd.right += offset;
    }
    out.nodes.push_back(nd);
  }
  out.lo.insert(out.lo.end(), sub.lo.begin(), sub.lo.end());
  out.hi.insert(out.hi.end(), sub.hi.begin(), sub.hi.end());
}

// Builds over ranks [begin, end) into `out` in preorder and returns the node number in `out`;
// xs_ holds the rows of ids_ in the same order, and both are permuted together. `box` (d lows,
// then d highs) holds the range's points. The split is at the median of the box's widest axis
// (nth_element on a copy of that coordinate in space.keys, of which the range's part is used), then
// a three-way partition around it moves the rows, so that the left child takes the smaller
// coordinates and as many equal ones as make up half. For spawn_levels > 0 the right sub-tree is
// built into a part of its own on another thread (sub-trees own disjoint ranges of ids_, xs_ and
// space) and appended after the left one, which is where the one-thread build puts it. `workers`
// threads share a large range's copies and partition; the tree does not depend on them.
int Bucket_tree::build(Subtree& out, const Build_space& space, const double* box, int begin,
                       int end, int spawn_levels, int workers) {
  double* keys = space.keys;
  const std::size_t dd = static_cast<std::size_t>(d_);
  const int node = static_cast<int>(out.nodes.size());
  out.nodes.push_back(Node{begin, end, -1, -1, 0, 0.0, 0.0});
  out.lo.insert(out.lo.end(), box, box + dd);
  out.hi.insert(out.hi.end(), box + dd, box + 2 * dd);
  const double* lo = &out.lo[static_cast<std::size_t>(node) * dd];
  const double* hi = &out.hi[static_cast<std::size_t>(node) * dd];
  double* rows = xs_.get();
  int* ids = ids_.data();
  if (end - begin <= bucket_) return node;
  int axis = 0;
  double spread = hi[0] - lo[0];
  for (int c = 1; c < d_; ++c) {
    if (hi[c] - lo[c] > spread) {
      spread = hi[c] - lo[c];
      axis = c;
    }
  }
  if (!(spread > 0.0)) return node;  // all points identical: one (large) bucket
  const int mid = begin + (end - begin) / 2;
  const std::size_t a = static_cast<std::size_t>(axis);
  // Large ranges are cut in pieces of kPiece ranks (whatever the number of workers) for the key
  // copy and the partition, shared among the workers.
  constexpr int kPiece = 1 << 14;
  const bool large = end - begin >= 4 * kPiece;
  const int pieces = large ? (end - begin + kPiece - 1) / kPiece : 1;
  const int helpers = std::max(1, std::min(workers, pieces));
  auto piece_end = [&](int piece) { return std::min(end, begin + (piece + 1) * kPiece); };
  if (large) {
    for_each_index(pieces, helpers, 1, [&](int, int piece) {
      for (int j = begin + piece * kPiece; j < piece_end(piece); ++j)
        keys[j] = rows[static_cast<std::size_t>(j) * dd + a];
    });
  } else {
    for (int j = begin; j < end; ++j) keys[j] = rows[static_cast<std::size_t>(j) * dd + a];
  }
  std::nth_element(keys + begin, keys + mid, keys + end);
  const double split = keys[mid];
  // The children's boxes: the node's, with the split axis cut to each half's own extent.
  double left_lo = keys[begin], left_hi = keys[begin], right_hi = split;
  for (int j = begin + 1; j < mid; ++j) {
    left_lo = std::min(left_lo, keys[j]);
    left_hi = std::max(left_hi, keys[j]);
  }
  for (int j = mid + 1; j < end; ++j) right_hi = std::max(right_hi, keys[j]);
  std::vector<double> left_box(lo, lo + dd), right_box(lo, lo + dd);
  left_box.insert(left_box.end(), hi, hi + dd);
  right_box.insert(right_box.end(), hi, hi + dd);
  left_box[a] = left_lo;
  left_box[dd + a] = left_hi;
  right_box[a] = split;
  right_box[dd + a] = right_hi;
  // The rows go below split, equal, above; the first of the equal ones is at or before mid and
  // the last at or after it (nth_element), so the left child [begin, mid) holds only rows at or
  // below split and the right child only rows at or above.
  auto swap_rows = [&](int u, int v) {
    std::swap_ranges(&rows[static_cast<std::size_t>(u) * dd],
                     &rows[static_cast<std::size_t>(u) * dd] + dd,
                     &rows[static_cast<std::size_t>(v) * dd]);
    std::swap(ids[u], ids[v]);
  };
  if (large) {
    // A stable partition, piece by piece: each piece counts its rows below and at the split, then
    // moves each row to its place in space.rows (smaller, equal, larger, in piece order), and the
    // range is copied back. The order does not depend on the number of workers.
    std::vector<int> below(static_cast<std::size_t>(pieces)), at(static_cast<std::size_t>(pieces));
    for_each_index(pieces, helpers, 1, [&](int, int piece) {
      int b = 0, e = 0;
      for (int j = begin + piece * kPiece; j < piece_end(piece); ++j) {
        const double key = rows[static_cast<std::size_t>(j) * dd + a];
        b += key < split ? 1 : 0;
        e += key == split ? 1 : 0;
      }
      below[static_cast<std::size_t>(piece)] = b;
      at[static_cast<std::size_t>(piece)] = e;
    });
    int all_below = 0, all_at = 0;
    for (int piece = 0; piece < pieces; ++piece) {
      all_below += below[static_cast<std::size_t>(piece)];
      all_at += at[static_cast<std::size_t>(piece)];
    }
    std::vector<int> to_below(static_cast<std::size_t>(pieces)),
        to_at(static_cast<std::size_t>(pieces)), to_above(static_cast<std::size_t>(pieces));
    int nb = begin, ne = begin + all_below, na = begin + all_below + all_at;
    for (int piece = 0; piece < pieces; ++piece) {
      const std::size_t u = static_cast<std::size_t>(piece);
      to_below[u] = nb;
      to_at[u] = ne;
      to_above[u] = na;
      nb += below[u];
      ne += at[u];
      na += piece_end(piece) - (begin + piece * kPiece) - below[u] - at[u];
    }
    for_each_index(pieces, helpers, 1, [&](int, int piece) {
      const std::size_t u = static_cast<std::size_t>(piece);
      int b = to_below[u], e = to_at[u], g = to_above[u];
      for (int j = begin + piece * kPiece; j < piece_end(piece); ++j) {
        const double* x = &rows[static_cast<std::size_t>(j) * dd];
        const int to = x[a] < split ? b++ : x[a] == split ? e++ : g++;
        std::copy(x, x + dd, &space.rows[static_cast<std::size_t>(to) * dd]);
        space.ids[to] = ids[j];
      }
    });
    for_each_index(pieces, helpers, 1, [&](int, int piece) {
      const int from = begin + piece * kPiece, stop = piece_end(piece);
      std::copy(&space.rows[static_cast<std::size_t>(from) * dd],
                &space.rows[static_cast<std::size_t>(stop) * dd],
                &rows[static_cast<std::size_t>(from) * dd]);
      std::copy(&space.ids[from], &space.ids[stop], &ids[from]);
    });
  } else {
    int less = begin, j = begin, more = end;
    while (j < more) {
      const double key = rows[static_cast<std::size_t>(j) * dd + a];
      if (key < split) {
        if (j != less) swap_rows(less, j);
        ++less;
        ++j;
      } else if (key > split) {
        --more;
        swap_rows(j, more);
      } else {
        ++j;
      }
    }
  }
  int left, right;
  if (spawn_levels > 0) {
    // Room for the whole sub-tree at once: no regrowth while the threads build side by side.
    Subtree other;
    const std::size_t room = static_cast<std::size_t>(2 * ((end - mid) / bucket_ + 1));
    other.nodes.reserve(room);
    other.lo.reserve(room * dd);
    other.hi.reserve(room * dd);
    std::exception_ptr failure;
    std::thread helper;
    bool spawned = false;
    try {
      helper = std::thread([&]() {
        try {
          build(other, space, right_box.data(), mid, end, spawn_levels - 1, workers / 2);
        } catch (...) {
          failure = std::current_exception();
        }
      });
      spawned = true;
    } catch (const std::system_error&) {
    }
    try {
      left =
          build(out, space, left_box.data(), begin, mid, spawn_levels - 1, workers - workers / 2);
    } catch (...) {
      if (spawned) helper.join();
      throw;
    }
    if (spawned) {
      helper.join();
      if (failure) std::rethrow_exception(failure);
    } else {
      build(other, space, right_box.data(), mid, end, spawn_levels - 1, workers);
    }
    right = static_cast<int>(out.nodes.size());
    append(out, other);
  } else {
    left = build(out, space, left_box.data(), begin, mid, 0, workers);
    right = build(out, space, right_box.data(), mid, end, 0, workers);
  }
  Node& nd = out.nodes[static_cast<std::size_t>(node)];
  nd.left = left;
  nd.right = right;
  nd.axis = axis;
  nd.low_hi = left_hi;
  nd.high_lo = split;
  return node;
}

double Bucket_tree::sum_limit(double w) const {
  return w < kNormalSquares ? largest_sum_within(w) : w * w * margin_;
}

// Squared distance from q to the node's box, summed until it exceeds `limit`. It is formed like a
// point's sum (distance_sums), in coordinate order, from gaps that are each at most the magnitude
// of that point's difference in the same coordinate (subtraction and rounding are monotone): the
// box's sum is never above the computed sum of any point inside, without any margin.
double Bucket_tree::box_bound(int node, const double* q, double limit) const {
  const std::size_t base = static_cast<std::size_t>(node) * static_cast<std::size_t>(d_);
  const double* lo = &lo_[base];
  const double* hi = &hi_[base];
  double s = 0.0;
  for (int c = 0; c < d_; ++c) {
    double gap = 0.0;
    if (q[c] < lo[c]) {
      gap = lo[c] - q[c];
    } else if (q[c] > hi[c]) {
      gap = q[c] - hi[c];
    }
    s += gap * gap;
    if (s > limit) return s;
  }
  return s;
}

template <int D>
void Bucket_tree::leaf(const Node& nd, const double* q, int self, Near_heap& heap,
                       Limit& limit) const {
  const int d = D > 0 ? D : d_;
  // The sums of distance_coords(q, x), a chunk of points at a time (distance_sums); a sum above
  // sum_limit of the worst kept distance has a square root above it, so the point is passed over
  // without it. Until the heap is full every point is offered.
  const std::size_t dd = static_cast<std::size_t>(d);
  const int count = nd.end - nd.begin;
  const double* block = &xs_[static_cast<std::size_t>(nd.begin) * dd];
  const int* ids = &ids_[static_cast<std::size_t>(nd.begin)];
  double within = heap.full() ? limit_for(heap.worst().dist, limit) : HUGE_VAL;
  constexpr int kChunk = 16;
  double sums[kChunk];
  for (int start = 0; start < count; start += kChunk) {
    const int len = std::min(kChunk, count - start);
    distance_sums(q, block + start, static_cast<std::size_t>(count), d, len, sums);
    for (int j = 0; j < len; ++j) {
      if (sums[j] > within) continue;
      const int id = ids[start + j];
      if (id == self) continue;
      heap.offer(__builtin_sqrt(sums[j]), id);
      if (heap.full()) within = limit_for(heap.worst().dist, limit);
    }
  }
}

// gaps[c] is a lower bound of |q_c - x_c| (as distance_sums computes it) for every point x of the
// node, and reach the sum of their squares formed level by level. Going to the far child changes
// one gap: along the split axis the far child's points lie at or beyond low_hi or high_lo, and
// rounding is monotone, so fl(high_lo - q_a) or fl(q_a - low_hi) bounds their differences. The
// running sum is updated as reach + (g * g - o * o) with g >= o, both squares at most the new sum:
// each update errs by at most about 4 ulps of it, hence shrink_ (while squares are normal; below
// kNormalSquares the far box is tested whole by box_bound, which needs no margin).
template <int D>
void Bucket_tree::descend(int node, const double* q, int self, Near_heap& heap, Limit& limit,
                          double* gaps, double reach) const {
  const Node& nd = nodes_[static_cast<std::size_t>(node)];
  if (nd.left < 0) {
    leaf<D>(nd, q, self, heap, limit);
    return;
  }
  const int axis = nd.axis;
  const double past_left = q[axis] - nd.low_hi;      // > 0: beyond every point of the left child
  const double before_right = nd.high_lo - q[axis];  // > 0: before every point of the right child
  const bool go_left = past_left <= before_right;
  const int far = go_left ? nd.right : nd.left;
  descend<D>(go_left ? nd.left : nd.right, q, self, heap, limit, gaps, reach);
  if (gaps == nullptr) {
    if (heap.full()) {
      const double bound = limit_for(heap.worst().dist, limit);
      if (box_bound(far, q, bound) > bound) return;
    }
    descend<D>(far, q, self, heap, limit, nullptr, 0.0);
    return;
  }
  const double old = gaps[axis];
  double gap = go_left ? before_right : past_left;
  if (gap < old) gap = old;
  const double far_reach = reach + (gap * gap - old * old);
  if (heap.full()) {
    const double worst = heap.worst().dist;
    const double bound = limit_for(worst, limit);
    if (worst >= kNormalSquares) {
      if (far_reach * shrink_ > bound) return;
    } else if (box_bound(far, q, bound) > bound) {
      return;
    }
  }
  gaps[axis] = gap;
  descend<D>(far, q, self, heap, limit, gaps, far_reach);
  gaps[axis] = old;
}

void Bucket_tree::coords_at(int rank, double* q) const {
  // Preorder lists the leaves left to right, so their first ranks ascend.
  const std::size_t leaf = static_cast<std::size_t>(
      std::upper_bound(leaf_begin_.begin(), leaf_begin_.end(), rank) - leaf_begin_.begin() - 1);
  const int begin = leaf_begin_[leaf];
  const int end = leaf + 1 < leaf_begin_.size() ? leaf_begin_[leaf + 1] : n_;
  const std::size_t count = static_cast<std::size_t>(end - begin);
  const double* block = &xs_[static_cast<std::size_t>(begin) * static_cast<std::size_t>(d_)];
  const std::size_t j = static_cast<std::size_t>(rank - begin);
  for (int c = 0; c < d_; ++c) q[c] = block[static_cast<std::size_t>(c) * count + j];
}

void Bucket_tree::nearest(const double* q, int self, Near_heap& heap) const {
  heap.clear();
  if (n_ == 0) return;
  Limit limit;
  if (d_ > kGapAxes) {
    descend<0>(0, q, self, heap, limit, nullptr, 0.0);
    return;
  }
  // The gaps to the root's box, as box_bound forms them.
  double gaps[kGapAxes];
  const double* lo = &lo_[0];
  const double* hi = &hi_[0];
  double reach = 0.0;
  for (int c = 0; c < d_; ++c) {
    double gap = 0.0;
    if (q[c] < lo[c]) {
      gap = lo[c] - q[c];
    } else if (q[c] > hi[c]) {
      gap = q[c] - hi[c];
    }
    gaps[c] = gap;
    reach += gap * gap;
  }
  switch (d_) {
    case 2:
      descend<2>(0, q, self, heap, limit, gaps, reach);
      break;
    case 3:
      descend<3>(0, q, self, heap, limit, gaps, reach);
      break;
    case 4:
      descend<4>(0, q, self, heap, limit, gaps, reach);
      break;
    case 5:
      descend<5>(0, q, self, heap, limit, gaps, reach);
      break;
    case 8:
      descend<8>(0, q, self, heap, limit, gaps, reach);
      break;
    default:
      descend<0>(0, q, self, heap, limit, gaps, reach);
  }
}

// ---- threads --------------------------------------------------------------------------------

void for_each_index(int count, int threads, int chunk, const std::function<void(int, int)>& fn) {
  if (chunk < 1) chunk = 1;
  std::atomic<int> next(0);
  // With a progress handler: workers stop at the next index once the call is cancelled (poll()
  // throws; a worker's throw ends that worker only), and the calling thread keeps reporting while
  // it waits for them.
  Call_monitor* const monitor = current_monitor();
  std::atomic<int> running(0);
  auto work = [&](int worker) {
    for (;;) {
      const int begin = next.fetch_add(chunk);
      if (begin >= count) return;
      const int end = std::min(count, begin + chunk);
      for (int i = begin; i < end; ++i) {
        poll();
        fn(worker, i);
      }
    }
  };
  auto helper = [&](int worker) {
    Worker_progress lent(monitor);
    try {
      work(worker);
    } catch (const Interrupted&) {
      monitor->stop();
    }
    running.fetch_sub(1);
  };
  std::vector<std::thread> pool;
  if (threads > 1) {
    try {
      pool.reserve(static_cast<std::size_t>(threads - 1));
      for (int t = 1; t < threads; ++t) {
        running.fetch_add(1);
        try {
          pool.emplace_back(helper, t);
        } catch (...) {
          running.fetch_sub(1);
          throw;
        }
      }
    } catch (const std::system_error&) {
      // Fewer threads than asked: the ones running and this one share the work.
    } catch (const std::bad_alloc&) {
    }
  }
  bool interrupted = false;
  try {
    work(0);
    if (monitor != nullptr)
      while (running.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        poll_now();
      }
  } catch (const Interrupted&) {
    if (monitor != nullptr) monitor->stop();
    interrupted = true;
  }
  for (std::thread& t : pool) t.join();
  if (interrupted || (monitor != nullptr && monitor->stopped())) throw Interrupted();
}

// ---- for_each_nearest ----------------------------------------------------------------------

void for_each_nearest(const point* pts, int n, int d, int m, int threads, int first, int last,
                      const std::function<void()>& ready,
                      const std::function<void(int, int, const Near*)>& fn,
                      const Bucket_tree* tree) {
  if (first < 0) first = 0;
  if (last > n) last = n;
  if (first >= last) {
    if (ready) ready();
    return;
  }
  if (threads < 1) threads = 1;
  if (threads > last - first) threads = last - first;
  std::unique_ptr<Bucket_tree> own;
  if (tree == nullptr) own.reset(new Bucket_tree(pts, n, d, threads));
  const Bucket_tree& fast = tree != nullptr ? *tree : *own;
  // Ranks in tree order of the observations asked for.
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(last - first));
  const std::vector<int>& ids = fast.tree_order();
  for (int r = 0; r < n; ++r)
    if (ids[static_cast<std::size_t>(r)] >= first && ids[static_cast<std::size_t>(r)] < last)
      order.push_back(r);
  // Each worker's heap on cache lines of its own: a Near takes 16 bytes, four to a 64-byte line,
  // and (m + 7) & ~3 is m + 4 rounded up to a multiple of four entries. Heaps therefore start
  // a whole number of lines apart with at least one line of gap after each heap's m entries, so
  // no line holds entries of two workers, however the vector itself is aligned.
  static_assert(sizeof(Near) == 16, "four Near entries to a 64-byte cache line");
  const std::size_t stride = (static_cast<std::size_t>(m) + 7u) & ~static_cast<std::size_t>(3u);
  std::vector<Near> scratch(static_cast<std::size_t>(threads) * stride);
  // Each worker's query coordinates, a cache line (8 doubles) apart at least.
  const std::size_t qstride = (static_cast<std::size_t>(d) + 15u) & ~static_cast<std::size_t>(7u);
  std::vector<double> queries(static_cast<std::size_t>(threads) * qstride);
  if (ready) ready();
  for_each_index(static_cast<int>(order.size()), threads, 256, [&](int worker, int o) {
    const int rank = order[static_cast<std::size_t>(o)];
    const int i = ids[static_cast<std::size_t>(rank)];
    double* q = &queries[static_cast<std::size_t>(worker) * qstride];
    fast.coords_at(rank, q);
    Near_heap heap(&scratch[static_cast<std::size_t>(worker) * stride], m);
    fast.nearest(q, i, heap);
    heap.sort_ascending();
    fn(worker, i, heap.data());
  });
}

// ---- the literal replay ---------------------------------------------------------------------

namespace {
// Queries the observations lo .. hi - 1 on `threads` workers in the fast tree's order (for the
// cache), each with its coordinates from the tree's copy (the same doubles as the input's):
// query(worker, i, q). Every list depends on its query only, so the order changes no result.
template <class Query>
void query_in_tree_order(const Bucket_tree& fast, int n, int d, int lo, int hi, int threads,
                         const Query& query) {
  std::vector<int> ranks;
  ranks.reserve(static_cast<std::size_t>(hi - lo));
  const std::vector<int>& ids = fast.tree_order();
  for (int r = 0; r < n; ++r) {
    const int i = ids[static_cast<std::size_t>(r)];
    if (i >= lo && i < hi) ranks.push_back(r);
  }
  const std::size_t qstride = (static_cast<std::size_t>(d) + 15u) & ~static_cast<std::size_t>(7u);
  std::vector<double> coords(static_cast<std::size_t>(threads) * qstride);
  for_each_index(static_cast<int>(ranks.size()), threads, 256, [&](int worker, int o) {
    const int rank = ranks[static_cast<std::size_t>(o)];
    double* q = &coords[static_cast<std::size_t>(worker) * qstride];
    fast.coords_at(rank, q);
    query(worker, ids[static_cast<std::size_t>(rank)], q);
  });
}

// The literal search for the observations replay[r] of pts (the n records the literal tree is
// built over), r = 0 .. size - 1, fast_mth[r] being the m-th distance of a fast exact search for
// replay[r] (or infinity): calls store(worker, replay[r], list) with the literal list of m
// entries, on `threads` workers. store must not throw.
template <class Store>
void replay_literal(point* pts, int n, int d, int m, int threads, const std::vector<int>& replay,
                    const std::vector<double>& fast_mth, const Store& store) {
  const int count = static_cast<int>(replay.size());
  if (count == 0) return;
  // The literal offering order, for the observations whose lists touch a tie only. The replays
  // are independent of each other once the tree is built, and each hands over its own list.
  KD_tree literal;
  literal.num_neighbors = m;
  literal.prepare_flat(pts, n, d);
  // In the literal tree's leaf order: consecutive replays climb through the same nodes and scan
  // the same leaves, which are then in the cache.
  // Leaf numbers are a permutation of 0 .. n - 1: each replay goes to its leaf's place.
  std::vector<int> by_leaf;
  {
    std::vector<int> at_leaf(static_cast<std::size_t>(n), -1);
    for (int r = 0; r < count; ++r)
      at_leaf[static_cast<std::size_t>(literal.leaf_number(replay[static_cast<std::size_t>(r)]))] =
          r;
    by_leaf.reserve(static_cast<std::size_t>(count));
    for (int r : at_leaf)
      if (r >= 0) by_leaf.push_back(r);
  }
  // Replays whose points lie in one sub-tree of identical points share one replay: the lists of
  // the others follow from the first one's by the order in which each climb offers the sub-tree's
  // points (see KD_tree::prepare_identical). A sub-tree's leaves are one run of leaf numbers, so
  // its replays are consecutive here.
  literal.prepare_identical();
  std::vector<int> units;  // by_leaf index of each unit's first replay, then by_leaf.size()
  units.reserve(by_leaf.size() + 1);
  for (std::size_t u = 0; u < by_leaf.size();) {
    const int root = literal.identical_root(replay[static_cast<std::size_t>(by_leaf[u])]);
    units.push_back(static_cast<int>(u));
    ++u;
    while (root >= 0 && u < by_leaf.size() &&
           literal.identical_root(replay[static_cast<std::size_t>(by_leaf[u])]) == root)
      ++u;
  }
  units.push_back(static_cast<int>(by_leaf.size()));
  const int unit_count = static_cast<int>(units.size()) - 1;
  const int workers = std::max(1, std::min(threads, unit_count));
  const std::size_t mm = static_cast<std::size_t>(m);
  struct Space {
    explicit Space(int capacity) : scratch(capacity) {}
    KD_tree::Replay_scratch scratch;
    std::vector<int> first, own, work, at;
    std::vector<int> need;  // per list entry: its offer number inside the sub-tree, or -1
  };
  std::vector<std::unique_ptr<Space>> spaces(static_cast<std::size_t>(workers));
  std::vector<Point_Neighbors> records(static_cast<std::size_t>(workers));
  std::vector<Point_Neighbors> copies(static_cast<std::size_t>(workers));
  std::unique_ptr<point*[]> neighbours(new point*[2 * static_cast<std::size_t>(workers) * mm]);
  std::unique_ptr<double[]> distances(new double[2 * static_cast<std::size_t>(workers) * mm]);
  for (std::size_t w = 0; w < static_cast<std::size_t>(workers); ++w) {
    spaces[w].reset(new Space(m));
    records[w].neighbors = &neighbours[2 * w * mm];
    records[w].distances = &distances[2 * w * mm];
    copies[w].neighbors = &neighbours[(2 * w + 1) * mm];
    copies[w].distances = &distances[(2 * w + 1) * mm];
  }
  // A replay may grow its scratch vectors; a failure on a worker thread is carried to this one.
  std::atomic<bool> failed(false);
  std::exception_ptr failure;
  std::mutex failure_lock;
  for_each_index(unit_count, workers, 64, [&](int worker, int u) {
    if (failed.load(std::memory_order_relaxed)) return;
    const std::size_t begin = static_cast<std::size_t>(units[static_cast<std::size_t>(u)]);
    const std::size_t end = static_cast<std::size_t>(units[static_cast<std::size_t>(u) + 1]);
    const int r = by_leaf[begin];
    const int i = replay[static_cast<std::size_t>(r)];
    // The fast m-th distance bounds the literal list's m-th distance: the literal climb skips a
    // sibling only when the query's gap to its split exceeds the heap's largest kept distance,
    // and every point beyond has a computed distance at least that gap as long as the squares do
    // not underflow, which holds while that distance is >= kNormalSquares (the threshold the
    // literal climb uses for the same argument); so its final list holds the m smallest
    // distances and its largest equals the fast one.
    double bound = literal.final_bound(i);
    const double hint = fast_mth[static_cast<std::size_t>(r)];
    if (hint >= kNormalSquares && hint < bound) bound = hint;
    Point_Neighbors& rec = records[static_cast<std::size_t>(worker)];
    Space& space = *spaces[static_cast<std::size_t>(worker)];
    rec.query = &pts[i];
    try {
      literal.replay_neighbors(rec, bound, space.scratch);
      store(worker, i, rec);
      if (end - begin < 2) return;
      // The other members of the sub-tree: which of the first one's offers inside it each entry
      // is, then each member's own offers with those numbers.
      const int root = literal.identical_root(i);
      const int first = literal.node_first_leaf(root);
      const int size = literal.node_count(root);
      literal.climb_offers(i, root, size - 1, space.first, space.work);
      space.at.assign(static_cast<std::size_t>(size), -1);
      for (std::size_t t = 0; t < space.first.size(); ++t)
        space.at[static_cast<std::size_t>(space.first[t] - first)] = static_cast<int>(t);
      const int last = size - 2;  // the number of the climb's last offer inside the sub-tree
      int prefix = 0;
      bool need_last = false;
      space.need.assign(mm, -1);
      for (std::size_t k = 0; k < mm; ++k) {
        const int leaf = literal.leaf_number(static_cast<int>(rec.neighbors[k] - pts));
        if (leaf < first || leaf >= first + size) continue;
        const int t = space.at[static_cast<std::size_t>(leaf - first)];
        space.need[k] = t;
        if (t == last) {
          need_last = true;
        } else {
          prefix = std::max(prefix, t + 1);
        }
      }
      int last_leaf[2] = {-1, -1};  // the last offer for members in root's left, right child
      Point_Neighbors& out = copies[static_cast<std::size_t>(worker)];
      std::copy(rec.distances, rec.distances + m, out.distances);
      for (std::size_t e = begin + 1; e < end; ++e) {
        const int j = replay[static_cast<std::size_t>(by_leaf[e])];
        literal.climb_offers(j, root, prefix, space.own, space.work);
        const int side = literal.in_right_child(j, root) ? 1 : 0;
        if (need_last && last_leaf[side] < 0) last_leaf[side] = literal.last_offer(j, root);
        for (std::size_t k = 0; k < mm; ++k) {
          const int t = space.need[k];
          if (t < 0) {
            out.neighbors[k] = rec.neighbors[k];
          } else {
            const int leaf = t == last ? last_leaf[side] : space.own[static_cast<std::size_t>(t)];
            out.neighbors[k] = pts + literal.leaf_point(leaf);
          }
        }
        out.query = &pts[j];
        store(worker, j, out);
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(failure_lock);
      if (!failed.exchange(true)) failure = std::current_exception();
      return;
    }
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

// ---- Exact_search ---------------------------------------------------------------------------

Exact_search::Exact_search(point* pts, int n, int d, int m, int threads, Tie_order order, int first,
                           int last, const Bucket_tree* tree)
    : num_neighbors(m) {
  if (last < 0 || last > n) last = n;
  if (first < 0) first = 0;
  if (first > last) first = last;
  const std::size_t nn = static_cast<std::size_t>(n);
  const std::size_t mm = static_cast<std::size_t>(m);
  const std::size_t span = static_cast<std::size_t>(last - first);
  neighbours_.reset(new point*[span * mm + 1]);
  distances_.reset(new double[span * mm + 1]);
  lists_.reset(new Point_Neighbors[nn]);
  neighbor_lists = lists_.get();
  for (std::size_t i = 0; i < nn; ++i) neighbor_lists[i].query = &pts[i];
  for (std::size_t j = 0; j < span; ++j) {
    neighbor_lists[static_cast<std::size_t>(first) + j].neighbors = &neighbours_[j * mm];
    neighbor_lists[static_cast<std::size_t>(first) + j].distances = &distances_[j * mm];
  }
  if (first == last) return;
  const int queries = last - first;
  if (threads < 1) threads = 1;
  if (threads > queries) threads = queries;

  // One more than m when possible, to see whether another observation lies at the m-th distance.
  const int want = (order == Tie_order::literal && m < n - 1) ? m + 1 : m;
  std::unique_ptr<Bucket_tree> own;
  if (tree == nullptr) own.reset(new Bucket_tree(pts, n, d, threads));
  const Bucket_tree& fast = tree != nullptr ? *tree : *own;
  // Heaps on cache lines of their own, as in for_each_nearest.
  const std::size_t stride = (static_cast<std::size_t>(want) + 7u) & ~static_cast<std::size_t>(3u);
  std::vector<Near> scratch(static_cast<std::size_t>(threads) * stride);
  std::vector<unsigned char> tied(nn, 0);
  // For a tied list: its m-th distance, which the literal search's final list shares (see below).
  std::vector<double> mth(order == Tie_order::literal ? nn : 0, HUGE_VAL);
  auto fast_query = [&](int worker, int i, const double* q) {
    Near_heap heap(&scratch[static_cast<std::size_t>(worker) * stride], want);
    fast.nearest(q, i, heap);
    heap.sort_ascending();
    const Near* found = heap.data();
    if (order == Tie_order::literal) {
      for (int j = 1; j < want; ++j) {
        if (found[j].dist == found[j - 1].dist) {
          tied[static_cast<std::size_t>(i)] = 1;
          mth[static_cast<std::size_t>(i)] = found[m - 1].dist;
          return;
        }
      }
    }
    // The record's arrays, from i itself rather than through the record (one scattered read
    // less per query).
    const std::size_t at = static_cast<std::size_t>(i - first) * mm;
    for (int j = 0; j < m; ++j) {
      neighbours_[at + static_cast<std::size_t>(j)] = &pts[found[j].idx];
      distances_[at + static_cast<std::size_t>(j)] = found[j].dist;
    }
  };
  // A sample first: when most lists of the sample tie (integer grids, heavy duplication), the
  // fast pass would be wasted on nearly every observation, and all of them are replayed directly.
  const int sample = std::min(queries, 256);
  int sample_ties = 0;
  for (int i = first; i < first + sample; ++i) {
    poll();
    fast_query(0, i, pts[i].coords);
    sample_ties += tied[static_cast<std::size_t>(i)];
  }
  if (order == Tie_order::literal && 2 * sample_ties > sample) {
    std::fill(tied.begin() + first, tied.begin() + last, static_cast<unsigned char>(1));
  } else if (sample < queries) {
    query_in_tree_order(fast, n, d, first + sample, last, threads, fast_query);  // the rest
  }

  std::vector<int> replay;
  std::vector<double> hint;
  for (int i = first; i < last; ++i) {
    if (tied[static_cast<std::size_t>(i)] != 0) {
      replay.push_back(i);
      hint.push_back(mth[static_cast<std::size_t>(i)]);
    }
  }
  replayed = static_cast<int>(replay.size());
  if (replay.empty()) return;
  replay_literal(pts, n, d, m, threads, replay, hint, [&](int, int i, const Point_Neighbors& rec) {
    Point_Neighbors& out = neighbor_lists[i];
    std::copy(rec.neighbors, rec.neighbors + m, out.neighbors);
    std::copy(rec.distances, rec.distances + m, out.distances);
  });
}

// ---- literal_positions ----------------------------------------------------------------------

namespace {
// Whether most of the first `sample` observations have at least m others with the same hash of
// their coordinates, that is (barring collisions, which only make this guess wrong, not a list)
// at least m identical copies: their lists are then m entries at distance 0, which tie.
bool mostly_copies(const double* x, int n, int d, int m, int sample) {
  const std::size_t dd = static_cast<std::size_t>(d);
  std::vector<std::uint64_t> keys(static_cast<std::size_t>(sample));
  for (int i = 0; i < sample; ++i)
    keys[static_cast<std::size_t>(i)] = coordinates_hash(x + static_cast<std::size_t>(i) * dd, d);
  std::vector<std::uint64_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<int> count(sorted.size(), 0);
  for (int i = 0; i < n; ++i) {
    const std::uint64_t h = coordinates_hash(x + static_cast<std::size_t>(i) * dd, d);
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), h);
    if (at != sorted.end() && *at == h) ++count[static_cast<std::size_t>(at - sorted.begin())];
  }
  int copies = 0;
  for (std::uint64_t h : keys) {
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), h);
    if (count[static_cast<std::size_t>(at - sorted.begin())] - 1 >= m) ++copies;
  }
  return 2 * copies > sample;
}
}  // namespace

int literal_positions(const double* x, int n, int d, int m, int threads, int* positions) {
  if (threads < 1) threads = 1;
  if (threads > n) threads = n;
  const std::size_t mm = static_cast<std::size_t>(m);
  const std::size_t nn = static_cast<std::size_t>(n);
  const int sample = std::min(n, 256);
  // Most observations with m copies or more (integer grids, heavy duplication): every list ties,
  // and the fast tree would be built for nothing.
  const bool copies = mostly_copies(x, n, d, m, sample);
  // One more than m when possible, to see whether another observation lies at the m-th distance.
  const int want = m < n - 1 ? m + 1 : m;
  std::unique_ptr<Bucket_tree> fast(copies ? nullptr : new Bucket_tree(x, n, d, threads));
  // Heaps on cache lines of their own, as in for_each_nearest.
  const std::size_t stride = (static_cast<std::size_t>(want) + 7u) & ~static_cast<std::size_t>(3u);
  std::vector<Near> scratch(static_cast<std::size_t>(threads) * stride);
  // The lists that tie are marked, and the row of positions, unused for them until the replay,
  // holds their fast m-th distance when it has room for it (m >= 2).
  std::vector<unsigned char> tied(nn, 0);
  auto fast_query = [&](int worker, int i, const double* q) {
    Near_heap heap(&scratch[static_cast<std::size_t>(worker) * stride], want);
    fast->nearest(q, i, heap);
    heap.sort_ascending();
    const Near* found = heap.data();
    int* row = positions + static_cast<std::size_t>(i) * mm;
    for (int j = 1; j < want; ++j) {
      if (found[j].dist == found[j - 1].dist) {
        tied[static_cast<std::size_t>(i)] = 1;
        if (m >= 2) std::memcpy(row, &found[m - 1].dist, sizeof(double));
        return;
      }
    }
    for (int j = 0; j < m; ++j) row[j] = found[j].idx;
  };
  // A sample first: when most lists of the sample tie (integer grids, heavy duplication), the
  // fast pass would be wasted on nearly every observation, and all of them are replayed directly.
  int sample_ties = 0;
  for (int i = 0; i < sample && !copies; ++i) {
    fast_query(0, i, x + static_cast<std::size_t>(i) * static_cast<std::size_t>(d));
    sample_ties += tied[static_cast<std::size_t>(i)];
  }
  bool all = false;
  if (copies || 2 * sample_ties > sample) {
    all = true;
  } else if (sample < n) {
    query_in_tree_order(*fast, n, d, sample, n, threads, fast_query);  // the rest
  }
  fast.reset();
  std::vector<int> replay;
  std::vector<double> hint;
  for (int i = 0; i < n; ++i) {
    if (!all && tied[static_cast<std::size_t>(i)] == 0) continue;
    replay.push_back(i);
    double h = HUGE_VAL;
    if (!all && m >= 2) std::memcpy(&h, positions + static_cast<std::size_t>(i) * mm, sizeof(h));
    hint.push_back(h);
  }
  if (replay.empty()) return 0;
  std::vector<unsigned char>().swap(tied);
  // Point records over the caller's coordinates (read only) for the literal tree.
  std::unique_ptr<point[]> pts(new point[nn]);
  for (int i = 0; i < n; ++i) {
    point& p = pts[static_cast<std::size_t>(i)];
    p.response = 0.0;
    p.index = i;
    p.leaf = nullptr;
    p.coords = const_cast<double*>(x) + static_cast<std::size_t>(i) * static_cast<std::size_t>(d);
    p.error = 0.0;
  }
  const point* base = pts.get();
  replay_literal(pts.get(), n, d, m, threads, replay, hint,
                 [&](int, int i, const Point_Neighbors& rec) {
                   int* row = positions + static_cast<std::size_t>(i) * mm;
                   for (int j = 0; j < m; ++j) row[j] = static_cast<int>(rec.neighbors[j] - base);
                 });
  return static_cast<int>(replay.size());
}

// ---- for_each_literal -----------------------------------------------------------------------

void for_each_literal(point* pts, int n, int d, int m, int threads,
                      const std::function<void(int, const Point_Neighbors&)>& fn) {
  if (n < 2) return;
  if (threads < 1) threads = 1;
  if (threads > n) threads = n;
  const std::size_t nn = static_cast<std::size_t>(n);
  const std::size_t mm = static_cast<std::size_t>(m);
  // One more than m when possible, to see whether another observation lies at the m-th distance.
  const int want = m < n - 1 ? m + 1 : m;
  std::unique_ptr<Bucket_tree> fast(new Bucket_tree(pts, n, d, threads));
  // Heaps on cache lines of their own, as in for_each_nearest.
  const std::size_t stride = (static_cast<std::size_t>(want) + 7u) & ~static_cast<std::size_t>(3u);
  std::vector<Near> scratch(static_cast<std::size_t>(threads) * stride);
  // Each worker's record, handed to fn for the lists that need no replay.
  std::unique_ptr<point*[]> neighbours(new point*[static_cast<std::size_t>(threads) * mm]);
  std::unique_ptr<double[]> distances(new double[static_cast<std::size_t>(threads) * mm]);
  std::vector<Point_Neighbors> records(static_cast<std::size_t>(threads));
  for (std::size_t w = 0; w < records.size(); ++w) {
    records[w].neighbors = &neighbours[w * mm];
    records[w].distances = &distances[w * mm];
  }
  std::vector<unsigned char> tied(nn, 0);
  // For a tied list: its fast m-th distance, a bound for the replay (as in Exact_search).
  std::vector<double> mth(nn, HUGE_VAL);
  // A list whose m + 1 nearest hold no tie is the literal list (see Exact_search): it goes to fn
  // at once; a tied one is marked for the replay.
  auto fast_query = [&](int worker, int i, const double* q) {
    Near_heap heap(&scratch[static_cast<std::size_t>(worker) * stride], want);
    fast->nearest(q, i, heap);
    heap.sort_ascending();
    const Near* found = heap.data();
    for (int j = 1; j < want; ++j) {
      if (found[j].dist == found[j - 1].dist) {
        tied[static_cast<std::size_t>(i)] = 1;
        mth[static_cast<std::size_t>(i)] = found[m - 1].dist;
        return;
      }
    }
    Point_Neighbors& rec = records[static_cast<std::size_t>(worker)];
    rec.query = &pts[i];
    for (int j = 0; j < m; ++j) {
      rec.neighbors[j] = &pts[found[j].idx];
      rec.distances[j] = found[j].dist;
    }
    fn(worker, rec);
  };
  // A sample first, as in Exact_search: when most of its lists tie, every list not yet handed
  // over is replayed directly.
  const int sample = std::min(n, 256);
  int sample_ties = 0;
  for (int i = 0; i < sample; ++i) {
    poll();
    fast_query(0, i, pts[i].coords);
    sample_ties += tied[static_cast<std::size_t>(i)];
  }
  const bool all = 2 * sample_ties > sample;
  if (!all && sample < n) {
    query_in_tree_order(*fast, n, d, sample, n, threads, fast_query);  // the rest
  }
  fast.reset();
  std::vector<int> replay;
  std::vector<double> hint;
  for (int i = 0; i < n; ++i) {
    if (tied[static_cast<std::size_t>(i)] != 0 || (all && i >= sample)) {
      replay.push_back(i);
      hint.push_back(mth[static_cast<std::size_t>(i)]);
    }
  }
  std::vector<unsigned char>().swap(tied);
  std::vector<double>().swap(mth);
  replay_literal(pts, n, d, m, threads, replay, hint,
                 [&fn](int worker, int, const Point_Neighbors& rec) { fn(worker, rec); });
}

}  // namespace mirtolan
