#include "neighbours/exact_search.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstddef>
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
constexpr int kBucket = 12;
}

Bucket_tree::Bucket_tree(const point* pts, int n, int d)
    : n_(n), d_(d), ids_(static_cast<std::size_t>(n)) {
  // A point's computed squared distance and a box's computed squared gap each carry at most about
  // (d + 3) rounding errors; this margin covers both with room to spare, so a pruned box never
  // holds a point whose computed distance could reach the bound.
  margin_ = 1.0 + (8.0 * d + 64.0) * DBL_EPSILON;
  for (int i = 0; i < n; ++i) ids_[static_cast<std::size_t>(i)] = i;
  xs_.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(d));
  for (int i = 0; i < n; ++i)
    std::copy(pts[i].coords, pts[i].coords + d, &xs_[static_cast<std::size_t>(i) * d]);
  nodes_.reserve(static_cast<std::size_t>(2 * (n / kBucket + 1)));
  build(0, n);
  // Coordinates in tree order, so that a bucket is one contiguous block.
  std::vector<double> ordered(xs_.size());
  for (int j = 0; j < n; ++j) {
    const std::size_t from = static_cast<std::size_t>(ids_[static_cast<std::size_t>(j)]) * d;
    std::copy(&xs_[from], &xs_[from] + d, &ordered[static_cast<std::size_t>(j) * d]);
  }
  xs_.swap(ordered);
}

// Builds over ids_[begin, end) (coordinates still by position) and returns the node number.
int Bucket_tree::build(int begin, int end) {
  const std::size_t dd = static_cast<std::size_t>(d_);
  const int node = static_cast<int>(nodes_.size());
  nodes_.push_back(Node{begin, end, -1, -1, 0, 0.0});
  lo_.resize(lo_.size() + dd);
  hi_.resize(hi_.size() + dd);
  double* lo = &lo_[static_cast<std::size_t>(node) * dd];
  double* hi = &hi_[static_cast<std::size_t>(node) * dd];
  const double* first = &xs_[static_cast<std::size_t>(ids_[static_cast<std::size_t>(begin)]) * dd];
  std::copy(first, first + d_, lo);
  std::copy(first, first + d_, hi);
  for (int j = begin + 1; j < end; ++j) {
    const double* x = &xs_[static_cast<std::size_t>(ids_[static_cast<std::size_t>(j)]) * dd];
    for (int c = 0; c < d_; ++c) {
      lo[c] = std::min(lo[c], x[c]);
      hi[c] = std::max(hi[c], x[c]);
    }
  }
  if (end - begin <= kBucket) return node;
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
  std::nth_element(ids_.begin() + begin, ids_.begin() + mid, ids_.begin() + end,
                   [xs, dd, axis](int a, int b) {
                     return xs[static_cast<std::size_t>(a) * dd + axis] <
                            xs[static_cast<std::size_t>(b) * dd + axis];
                   });
  const double split = xs[static_cast<std::size_t>(ids_[static_cast<std::size_t>(mid)]) * dd + axis];
  const int left = build(begin, mid);
  const int right = build(mid, end);
  Node& nd = nodes_[static_cast<std::size_t>(node)];
  nd.left = left;
  nd.right = right;
  nd.axis = axis;
  nd.split = split;
  return node;
}

// Squared distance from q to the node's box, summed until it exceeds `limit`.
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

void Bucket_tree::descend(int node, const double* q, int self, Near_heap& heap) const {
  const Node& nd = nodes_[static_cast<std::size_t>(node)];
  if (nd.left < 0) {
    const std::size_t dd = static_cast<std::size_t>(d_);
    for (int j = nd.begin; j < nd.end; ++j) {
      const int id = ids_[static_cast<std::size_t>(j)];
      if (id == self) continue;
      heap.offer(distance_coords(q, &xs_[static_cast<std::size_t>(j) * dd], d_), id);
    }
    return;
  }
  const bool go_left = q[nd.axis] <= nd.split;
  descend(go_left ? nd.left : nd.right, q, self, heap);
  const int far = go_left ? nd.right : nd.left;
  if (heap.full()) {
    const double w = heap.worst().dist;
    // Below 1e-140 the square of the bound would lose precision to underflow: keep a bound that
    // is still safe (a box that far holds only points farther than w).
    const double limit = w < 1e-140 ? 1e-270 : w * w * margin_;
    if (box_bound(far, q, limit) > limit) return;
  }
  descend(far, q, self, heap);
}

void Bucket_tree::nearest(const double* q, int self, Near_heap& heap) const {
  heap.clear();
  if (n_ > 0) descend(0, q, self, heap);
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

// ---- Exact_search ---------------------------------------------------------------------------

Exact_search::Exact_search(point* pts, int n, int d, int m, int threads, Tie_order order,
                           int first, int last)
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
  Bucket_tree fast(pts, n, d);
  std::vector<Near> scratch(static_cast<std::size_t>(threads) * static_cast<std::size_t>(want));
  std::vector<unsigned char> tied(nn, 0);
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
    for_each_index(queries - sample, threads, 256,
                   [&](int worker, int i) { fast_query(worker, first + sample + i); });
  }

  std::vector<int> replay;
  for (int i = first; i < last; ++i)
    if (tied[static_cast<std::size_t>(i)] != 0) replay.push_back(i);
  replayed = static_cast<int>(replay.size());
  if (replay.empty()) return;
  // The literal offering order, for the observations whose lists touch a tie only.
  KD_tree literal(d, n, 0, pts);
  literal.num_neighbors = m;
  literal.prepare_replay(pts);
  for (int i : replay) literal.replay_neigbors(neighbor_lists[i]);
}

}  // namespace mirtolan
