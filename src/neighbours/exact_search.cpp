#include "neighbours/exact_search.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "neighbours/distance.h"

namespace mirtolan {

// ---- Near_heap ------------------------------------------------------------------------------

void Near_heap::offer(double dist, int idx) {
  const Near c{dist, idx};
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

void Near_heap::sort_ascending() { std::sort(slots_, slots_ + size_, nearer); }

// ---- Bucket_tree ----------------------------------------------------------------------------

namespace {
// Leaf bucket sizes: in high dimension more points per bucket and fewer boxes to test (the sums
// of a bucket run several points at once).
int bucket_size(int d) { return d >= 8 ? 24 : 12; }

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
}  // namespace

Bucket_tree::Bucket_tree(const point* pts, int n, int d, int threads)
    : n_(n), d_(d), ids_(static_cast<std::size_t>(n)) {
  // The prune compares sums of squares with a limit for the worst kept distance w (sum_limit):
  // every sum whose square root rounds to w or below must lie at or under it, or a point tied
  // with w is passed over and a by-number list takes a higher-numbered point in its place. A
  // sum whose root is w lies within about 2^-52 (relative) of w^2, and w * w within 2^-53 of it
  // while w >= kNormalSquares: a few ulps of margin would do; (8d + 64) ulps leave room to spare.
  margin_ = 1.0 + (8.0 * d + 64.0) * DBL_EPSILON;
  for (int i = 0; i < n; ++i) ids_[static_cast<std::size_t>(i)] = i;
  xs_.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(d));
  if (threads < 1) threads = 1;
  // Copies and the final reordering are shared among the threads too: each piece writes its own
  // part, so the arrays do not depend on who wrote them.
  const int pieces = (n + 4095) / 4096;
  for_each_index(pieces, std::min(threads, pieces), 1, [&](int, int piece) {
    const int stop = std::min(n, (piece + 1) * 4096);
    for (int i = piece * 4096; i < stop; ++i)
      std::copy(pts[i].coords, pts[i].coords + d, &xs_[static_cast<std::size_t>(i) * d]);
  });
  int spawn_levels = 0;
  while (spawn_levels < 6 && (1 << spawn_levels) < threads) ++spawn_levels;
  Part all;
  bucket_ = bucket_size(d);
  all.nodes.reserve(static_cast<std::size_t>(2 * (n / bucket_ + 1)));
  all.lo.reserve(all.nodes.capacity() * static_cast<std::size_t>(d));
  all.hi.reserve(all.nodes.capacity() * static_cast<std::size_t>(d));
  if (n > 0) build(all, 0, n, n >= 4096 ? spawn_levels : 0);
  nodes_.swap(all.nodes);
  lo_.swap(all.lo);
  hi_.swap(all.hi);
  // Coordinates in tree order, each bucket one contiguous block stored coordinate by coordinate
  // (x_c of its points side by side), so that a bucket's distances are summed for several points
  // at once, each point's sum still in coordinate order.
  std::vector<double> ordered(xs_.size());
  const std::size_t dd = static_cast<std::size_t>(d);
  std::vector<int> leaves;
  for (std::size_t node = 0; node < nodes_.size(); ++node)
    if (nodes_[node].left < 0) leaves.push_back(static_cast<int>(node));
  const int nleaves = static_cast<int>(leaves.size());
  for_each_index(nleaves, std::min(threads, std::max(1, nleaves / 256)), 256, [&](int, int leaf) {
    const Node& nd = nodes_[static_cast<std::size_t>(leaves[static_cast<std::size_t>(leaf)])];
    const std::size_t count = static_cast<std::size_t>(nd.end - nd.begin);
    double* block = &ordered[static_cast<std::size_t>(nd.begin) * dd];
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t from =
          static_cast<std::size_t>(ids_[static_cast<std::size_t>(nd.begin) + j]) * dd;
      for (std::size_t c = 0; c < dd; ++c) block[c * count + j] = xs_[from + c];
    }
  });
  xs_.swap(ordered);
}

// Appends sub-tree `sub` (numbered from 0) to `out`, renumbering its children.
void Bucket_tree::append(Part& out, Part& sub) {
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

// Builds over ids_[begin, end) (coordinates still by position) into `out` in preorder and returns
// the node number in `out`. For spawn_levels > 0 the right sub-tree is built into a part of its own
// on another thread (sub-trees own disjoint ranges of ids_) and appended after the left one, which
// is where the one-thread build puts it.
int Bucket_tree::build(Part& out, int begin, int end, int spawn_levels) {
  std::vector<int>& ids = ids_;
  const std::size_t dd = static_cast<std::size_t>(d_);
  const int node = static_cast<int>(out.nodes.size());
  out.nodes.push_back(Node{begin, end, -1, -1, 0, 0.0});
  out.lo.resize(out.lo.size() + dd);
  out.hi.resize(out.hi.size() + dd);
  double* lo = &out.lo[static_cast<std::size_t>(node) * dd];
  double* hi = &out.hi[static_cast<std::size_t>(node) * dd];
  const double* first = &xs_[static_cast<std::size_t>(ids[static_cast<std::size_t>(begin)]) * dd];
  std::copy(first, first + d_, lo);
  std::copy(first, first + d_, hi);
  for (int j = begin + 1; j < end; ++j) {
    const double* x = &xs_[static_cast<std::size_t>(ids[static_cast<std::size_t>(j)]) * dd];
    for (int c = 0; c < d_; ++c) {
      lo[c] = std::min(lo[c], x[c]);
      hi[c] = std::max(hi[c], x[c]);
    }
  }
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
  const double* xs = xs_.data();
  double split;
  if (end - begin >= 4096) {
    // Large ranges: the selection runs on (coordinate, position) pairs side by side rather than
    // through the positions, the same comparisons on keys read without indirection.
    struct Keyed {
      double key;
      int id;
    };
    std::vector<Keyed> keyed(static_cast<std::size_t>(end - begin));
    for (int j = begin; j < end; ++j) {
      const int id = ids[static_cast<std::size_t>(j)];
      keyed[static_cast<std::size_t>(j - begin)] =
          Keyed{xs[static_cast<std::size_t>(id) * dd + axis], id};
    }
    std::nth_element(keyed.begin(), keyed.begin() + (mid - begin), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (int j = begin; j < end; ++j)
      ids[static_cast<std::size_t>(j)] = keyed[static_cast<std::size_t>(j - begin)].id;
    split = keyed[static_cast<std::size_t>(mid - begin)].key;
  } else {
    std::nth_element(ids.begin() + begin, ids.begin() + mid, ids.begin() + end,
                     [xs, dd, axis](int a, int b) {
                       return xs[static_cast<std::size_t>(a) * dd + axis] <
                              xs[static_cast<std::size_t>(b) * dd + axis];
                     });
    split = xs[static_cast<std::size_t>(ids[static_cast<std::size_t>(mid)]) * dd + axis];
  }
  int left, right;
  if (spawn_levels > 0) {
    // Room for the whole sub-tree at once: no regrowth while the threads build side by side.
    Part other;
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
          build(other, mid, end, spawn_levels - 1);
        } catch (...) {
          failure = std::current_exception();
        }
      });
      spawned = true;
    } catch (const std::system_error&) {
    }
    try {
      left = build(out, begin, mid, spawn_levels - 1);
    } catch (...) {
      if (spawned) helper.join();
      throw;
    }
    if (spawned) {
      helper.join();
      if (failure) std::rethrow_exception(failure);
    } else {
      build(other, mid, end, spawn_levels - 1);
    }
    right = static_cast<int>(out.nodes.size());
    append(out, other);
  } else {
    left = build(out, begin, mid, 0);
    right = build(out, mid, end, 0);
  }
  Node& nd = out.nodes[static_cast<std::size_t>(node)];
  nd.left = left;
  nd.right = right;
  nd.axis = axis;
  nd.split = split;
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

void Bucket_tree::descend(int node, const double* q, int self, Near_heap& heap,
                          Limit& limit) const {
  const Node& nd = nodes_[static_cast<std::size_t>(node)];
  if (nd.left < 0) {
    // The sums of distance_coords(q, x), a chunk of points at a time (distance_sums); a sum
    // above sum_limit of the worst kept distance has a square root above it, so the point is
    // passed over without it.
    const std::size_t dd = static_cast<std::size_t>(d_);
    const int count = nd.end - nd.begin;
    const double* block = &xs_[static_cast<std::size_t>(nd.begin) * dd];
    constexpr int kChunk = 16;
    double sums[kChunk];
    for (int start = 0; start < count; start += kChunk) {
      const int len = std::min(kChunk, count - start);
      distance_sums(q, block + start, static_cast<std::size_t>(count), d_, len, sums);
      for (int j = 0; j < len; ++j) {
        const int id = ids_[static_cast<std::size_t>(nd.begin + start + j)];
        if (id == self) continue;
        if (heap.full()) {
          if (sums[j] > limit_for(heap.worst().dist, limit)) continue;
        }
        heap.offer(__builtin_sqrt(sums[j]), id);
      }
    }
    return;
  }
  const bool go_left = q[nd.axis] <= nd.split;
  descend(go_left ? nd.left : nd.right, q, self, heap, limit);
  const int far = go_left ? nd.right : nd.left;
  if (heap.full()) {
    // Every point of the far box has a sum at least the box's (box_bound), so above the limit
    // they are all farther than the worst kept distance.
    const double bound = limit_for(heap.worst().dist, limit);
    if (box_bound(far, q, bound) > bound) return;
  }
  descend(far, q, self, heap, limit);
}

void Bucket_tree::nearest(const double* q, int self, Near_heap& heap) const {
  heap.clear();
  Limit limit;
  if (n_ > 0) descend(0, q, self, heap, limit);
}

// ---- threads --------------------------------------------------------------------------------

void for_each_index(int count, int threads, int chunk, const std::function<void(int, int)>& fn) {
  if (chunk < 1) chunk = 1;
  std::atomic<int> next(0);
  auto work = [&](int worker) {
    for (;;) {
      const int begin = next.fetch_add(chunk);
      if (begin >= count) return;
      const int end = std::min(count, begin + chunk);
      for (int i = begin; i < end; ++i) fn(worker, i);
    }
  };
  std::vector<std::thread> pool;
  if (threads > 1) {
    try {
      pool.reserve(static_cast<std::size_t>(threads - 1));
      for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
    } catch (const std::system_error&) {
      // Fewer threads than asked: the ones running and this one share the work.
    } catch (const std::bad_alloc&) {
    }
  }
  work(0);
  for (std::thread& t : pool) t.join();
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
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(last - first));
  for (int i : fast.tree_order())
    if (i >= first && i < last) order.push_back(i);
  // Each worker's heap on cache lines of its own: a Near takes 16 bytes, four to a 64-byte line,
  // and (m + 7) & ~3 is m + 4 rounded up to a multiple of four entries. Heaps therefore start
  // a whole number of lines apart with at least one line of gap after each heap's m entries, so
  // no line holds entries of two workers, however the vector itself is aligned.
  static_assert(sizeof(Near) == 16, "four Near entries to a 64-byte cache line");
  const std::size_t stride = (static_cast<std::size_t>(m) + 7u) & ~static_cast<std::size_t>(3u);
  std::vector<Near> scratch(static_cast<std::size_t>(threads) * stride);
  if (ready) ready();
  for_each_index(static_cast<int>(order.size()), threads, 256, [&](int worker, int r) {
    const int i = order[static_cast<std::size_t>(r)];
    Near_heap heap(&scratch[static_cast<std::size_t>(worker) * stride], m);
    fast.nearest(pts[i].coords, i, heap);
    heap.sort_ascending();
    fn(worker, i, heap.data());
  });
}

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
  std::vector<Near> scratch(static_cast<std::size_t>(threads) * static_cast<std::size_t>(want));
  std::vector<unsigned char> tied(nn, 0);
  // For a tied list: its m-th distance, which the literal search's final list shares (see below).
  std::vector<double> mth(order == Tie_order::literal ? nn : 0, HUGE_VAL);
  auto fast_query = [&](int worker, int i) {
    Near_heap heap(&scratch[static_cast<std::size_t>(worker) * static_cast<std::size_t>(want)],
                   want);
    fast.nearest(pts[i].coords, i, heap);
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
    Point_Neighbors& rec = neighbor_lists[i];
    for (int j = 0; j < m; ++j) {
      rec.neighbors[j] = &pts[found[j].idx];
      rec.distances[j] = found[j].dist;
    }
  };
  // A sample first: when most lists of the sample tie (integer grids, heavy duplication), the
  // fast pass would be wasted on nearly every observation, and all of them are replayed directly.
  const int sample = std::min(queries, 256);
  int sample_ties = 0;
  for (int i = first; i < first + sample; ++i) {
    fast_query(0, i);
    sample_ties += tied[static_cast<std::size_t>(i)];
  }
  if (order == Tie_order::literal && 2 * sample_ties > sample) {
    std::fill(tied.begin() + first, tied.begin() + last, static_cast<unsigned char>(1));
  } else if (sample < queries) {
    // The rest in tree order, for the cache; every list depends on its query only.
    std::vector<int> rest;
    rest.reserve(static_cast<std::size_t>(queries - sample));
    for (int i : fast.tree_order())
      if (i >= first + sample && i < last) rest.push_back(i);
    for_each_index(static_cast<int>(rest.size()), threads, 256, [&](int worker, int r) {
      fast_query(worker, rest[static_cast<std::size_t>(r)]);
    });
  }

  std::vector<int> replay;
  for (int i = first; i < last; ++i)
    if (tied[static_cast<std::size_t>(i)] != 0) replay.push_back(i);
  replayed = static_cast<int>(replay.size());
  if (replay.empty()) return;
  // The literal offering order, for the observations whose lists touch a tie only. The replays
  // are independent of each other once the tree is built, and each writes its own record.
  KD_tree literal(d, n, 0, pts);
  literal.num_neighbors = m;
  literal.prepare_replay(pts);
  // A replay allocates its heap; a failure on a worker thread is carried to this one.
  std::atomic<bool> failed(false);
  std::exception_ptr failure;
  std::mutex failure_lock;
  const int workers = std::min(threads, replayed);
  std::vector<std::unique_ptr<KD_tree::Replay_scratch>> spaces(static_cast<std::size_t>(workers));
  for_each_index(replayed, workers, 64, [&](int worker, int r) {
    if (failed.load(std::memory_order_relaxed)) return;
    const int i = replay[static_cast<std::size_t>(r)];
    // The fast m-th distance bounds the literal list's m-th distance: the literal climb skips a
    // sibling only when the query's gap to its split exceeds the heap's largest kept distance,
    // and every point beyond has a computed distance at least that gap as long as the squares do
    // not underflow, which holds while that distance is >= kNormalSquares (the threshold the
    // literal climb uses for the same argument); so its final list holds the m smallest
    // distances and its largest equals the fast one.
    double bound = literal.final_bound(i);
    const double fast_mth = mth[static_cast<std::size_t>(i)];
    if (fast_mth >= kNormalSquares && fast_mth < bound) bound = fast_mth;
    try {
      std::unique_ptr<KD_tree::Replay_scratch>& own = spaces[static_cast<std::size_t>(worker)];
      if (!own) own.reset(new KD_tree::Replay_scratch(m));
      literal.replay_neighbors(neighbor_lists[i], bound, *own);
    } catch (...) {
      std::lock_guard<std::mutex> hold(failure_lock);
      if (!failed.exchange(true)) failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace mirtolan
