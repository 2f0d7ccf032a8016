/*
 * Carries a grid call from its sizes to its risks. Grid_shape fixes the cells, the search depth
 * and the worker count that the other pieces read. Rows are then visited through streamed or
 * stored neighbour lists, with Rank_table built before a rule reads it, and each row's values go
 * into Grid_values. Once all rows are written, one of the two reductions turns them into risks,
 * sharing cells rather than rows among the workers.
 */
#include "grid/grid_driver.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "frame/exact_sum.h"
#include "frame/progress.h"
#include "lpo/rank_probabilities.h"

namespace mirtolan {

using std::size_t;

namespace {

// A thread joined when it goes out of scope, also when an exception passes.
struct Joining_thread {
  std::thread t;
  Joining_thread() = default;
  Joining_thread(const Joining_thread&) = delete;
  Joining_thread& operator=(const Joining_thread&) = delete;
  ~Joining_thread() {
    // Destroying a std::thread that is still joinable terminates the process.
    if (t.joinable()) t.join();
  }
};

}  // namespace

// length_ is sized from cells, which works because cells is declared earlier in the class; members
// initialise in declaration order.
Grid_shape::Grid_shape(int n_, const int* ks_, int nk_, const int* ps_, int np_, int begin_,
                       int end_, int threads, const int* lengths, const Bucket_tree* tree_)
    : n(n_),
      ks(ks_),
      nk(nk_),
      ps(ps_),
      np(np_),
      begin(begin_),
      end(end_),
      count(end_ - begin_),
      cells(static_cast<size_t>(nk_) * static_cast<size_t>(np_)),
      longest(1),
      workers(threads),
      tree(tree_),
      reach_(static_cast<size_t>(nk_), 0),
      length_(cells) {
  for (int a = 0; a < nk; ++a) {
    for (int b = 0; b < np; ++b) {
      const size_t c = cell(a, b);
      length_[c] = lengths != nullptr ? lengths[c] : ps[b];
      // With ks = {1, 5}, ps = {2, 4} and no cut, the reaches are 4 and 8, so longest becomes 8.
      reach_[static_cast<size_t>(a)] =
          std::max(reach_[static_cast<size_t>(a)], ks[a] + length_[c] - 1);
    }
    longest = std::max(longest, reach_[static_cast<size_t>(a)]);
  }
  if (workers < 1) workers = 1;
  // An empty range still gets one worker.
  if (workers > count) workers = count > 0 ? count : 1;
}

void stream_lists(const point* pts, int d, const Grid_shape& g,
                  const std::function<void()>& prepare,
                  const std::function<void(int, int, const Near*)>& fn) {
  std::exception_ptr failure;
  Joining_thread helper;  // joined before `failure` goes
  if (g.workers > 1) {
    // If the thread cannot start, helper.t stays unjoinable and ready runs prepare itself, so the
    // error can be dropped.
    try {
      helper.t = std::thread([&]() {
        try {
          prepare();
        } catch (...) {
          // An exception leaving a thread function would terminate the process, so it is stored
          // and rethrown by ready. The join orders this write before the read, so no lock is
          // needed.
          failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
    }
  }
  // Meant to be called once: after the join helper.t is no longer joinable, and a second call
  // would run prepare again.
  auto ready = [&]() {
    if (helper.t.joinable()) {
      helper.t.join();
      if (failure) std::rethrow_exception(failure);
    } else {
      prepare();
    }
  };
  // Each row is one piece of the call's progress.
  for_each_nearest(
      pts, g.n, d, g.longest, g.workers, g.begin, g.end, ready,
      [&fn](int w, int row, const Near* list) {
        fn(w, row, list);
        poll(1);
      },
      g.tree);
}

std::unique_ptr<Exact_search> stored_lists(point* pts, int d, const Grid_shape& g) {
  return std::unique_ptr<Exact_search>(new Exact_search(
      pts, g.n, d, g.longest, g.workers, Tie_order::by_number, g.begin, g.end, g.tree));
}

void for_each_row(const Grid_shape& g, int chunk, const std::function<void(int, int)>& fn) {
  for_each_index(g.count, g.workers, chunk, [&fn](int w, int j) {
    fn(w, j);
    poll(1);
  });
}

// start_ holds running offsets: lengths 2 and 4 give 0, 2, 6. The loops follow the cell numbering,
// so each offset is known before the next needs it.
void Rank_table::build(const HyperGeometrique& hg, const Grid_shape& g) {
  start_.assign(g.cells + 1, 0);
  for (int a = 0; a < g.nk; ++a)
    for (int b = 0; b < g.np; ++b)
      start_[g.cell(a, b) + 1] = start_[g.cell(a, b)] + static_cast<size_t>(g.length(g.cell(a, b)));
  prob_.assign(start_[g.cells], 0.0);
  for (int a = 0; a < g.nk; ++a)
    for (int b = 0; b < g.np; ++b)
      rank_probabilities_head(hg, g.n, g.ks[a], g.ps[b], g.length(g.cell(a, b)),
                              &prob_[start_[g.cell(a, b)]]);
}

// The extra entry keeps the array non-empty when count is 0, and new without parentheses leaves
// the doubles uninitialised.
Grid_values::Grid_values(const Grid_shape& g)
    : g_(g), values_(new double[static_cast<size_t>(g.count) * g.cells + 1]) {}

void Grid_values::reduce(double* risks, double* errors) const {
  // Groups of cells are shared among the workers, each group's running sums 8 entries apart from
  // the next group's (no shared cache line).
  const Uninterruptible writing;  // the outputs are written here: no cancellation past this point
  const size_t cells = g_.cells;
  const size_t groups = std::min(static_cast<size_t>(g_.workers), cells);
  std::vector<double> total(cells + 8u * groups, 0.0);
  const double* values = values_.get();
  for_each_index(static_cast<int>(groups), static_cast<int>(groups), 1, [&](int, int grp) {
    // Splits the cells evenly without gaps: 10 cells in 4 groups give 0-1, 2-4, 5-6 and 7-9.
    const size_t c0 = cells * static_cast<size_t>(grp) / groups;
    const size_t c1 = cells * (static_cast<size_t>(grp) + 1u) / groups;
    double* tot = &total[8u * static_cast<size_t>(grp)];
    for (int j = 0; j < g_.count; ++j) {
      const double* row = &values[static_cast<size_t>(j) * cells];
      for (size_t c = c0; c < c1; ++c) tot[c] = tot[c] + row[c];
    }
    // Divides by n, not by the rows visited, so a partial range yields its share of the full risk.
    // Writing tot[c] / n instead could change the last bit.
    for (size_t c = c0; c < c1; ++c) risks[c] = (1.0 / g_.n) * tot[c];
  });
  if (errors != nullptr) std::copy(values, values + static_cast<size_t>(g_.count) * cells, errors);
}

void Grid_values::reduce_exact(double* risks, std::int64_t* sums, double* errors) const {
  const size_t cells = g_.cells;
  const size_t groups = std::min(static_cast<size_t>(g_.workers), cells);
  const double* values = values_.get();
  for_each_index(static_cast<int>(groups), static_cast<int>(groups), 1, [&](int, int grp) {
    const size_t c0 = cells * static_cast<size_t>(grp) / groups;
    const size_t c1 = cells * (static_cast<size_t>(grp) + 1u) / groups;
    Exact_sum acc;
    std::int64_t words[kSumWords];
    // Cells are the outer loop here, so one accumulator per group is enough; it must be cleared
    // for each cell.
    for (size_t c = c0; c < c1; ++c) {
      acc.clear();
      for (int j = 0; j < g_.count; ++j) acc.add(values[static_cast<size_t>(j) * cells + c]);
      std::int64_t* out = sums != nullptr ? sums + c * kSumWords : words;
      acc.store(out);
      // Rounding the stored words, not the accumulator, gives the same double that round_sum later
      // gives for the caller's copy.
      risks[c] = (1.0 / g_.n) * round_sum(out);
    }
  });
  if (errors != nullptr) std::copy(values, values + static_cast<size_t>(g_.count) * cells, errors);
}

}  // namespace mirtolan
