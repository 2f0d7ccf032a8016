// The pieces every grid rule shares: the grid's shape, per-worker scratch, the two ways of visiting
// the observations' neighbour lists, the rank probabilities of every (k, p) and the reduction of
// the observations' values to risks. A rule supplies only its per-observation arithmetic (from its
// estimator's files). Together the pieces make the results bit-identical for every thread count:
// a value depends on its observation's list alone, and each risk sums the values in observation
// order.
#ifndef MIRTOLAN_GRID_GRID_DRIVER_H
#define MIRTOLAN_GRID_GRID_DRIVER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "frame/points.h"
#include "neighbours/exact_search.h"
#include "tables/hypergeometrique.h"

namespace mirtolan {

// The sizes of one grid call. Cell c = a * np + b is (ks[a], ps[b]); observation begin + j is
// row j, j = 0 .. count - 1.
struct Grid_shape {
  // threads is the caller's request; `workers` is it clamped to 1 .. max(count, 1). lengths, when
  // not null, holds for every cell the number of ranks its value sums (1 .. p: the ranks a
  // tolerance keeps, certified_length); null keeps all p.
  // tree, when not null, is a search tree already built over the call's coordinates (a reusable
  // index): the lists come from it instead of a tree built for the call.
  Grid_shape(int n, const int* ks, int nk, const int* ps, int np, int begin, int end, int threads,
             const int* lengths = nullptr, const Bucket_tree* tree = nullptr);

  // Largest k + length - 1 over the cells of ks[a]: the last position a k reads.
  int reach(int a) const { return reach_[static_cast<std::size_t>(a)]; }
  // The number of ranks cell c sums: ps[b] unless a tolerance cut it.
  int length(std::size_t c) const { return length_[c]; }
  std::size_t cell(int a, int b) const {
    return static_cast<std::size_t>(a) * static_cast<std::size_t>(np) + static_cast<std::size_t>(b);
  }

  int n;
  const int* ks;
  int nk;
  const int* ps;
  int np;
  int begin, end, count;
  std::size_t cells;  // nk * np
  // M = the largest k + length - 1 of the grid (at least 1): the search's depth. With equidistant
  // neighbours ranked by observation number, every cell's list is a prefix of the M nearest.
  int longest;
  int workers;
  const Bucket_tree* tree;

 private:
  std::vector<int> reach_;
  std::vector<int> length_;
};

// Per-worker rows of `length` entries (value-initialised), each row `stride()` entries after the
// previous one with at least 64 entries between the end of one and the start of the next, so no
// two workers write to one cache line. row(w) is worker w's.
template <class T>
class Worker_rows {
 public:
  Worker_rows(int workers, std::size_t length)
      : stride_((length + 63u) / 64u * 64u + 64u),
        data_(static_cast<std::size_t>(workers > 0 ? workers : 1) * stride_) {}
  T* row(int worker) { return &data_[static_cast<std::size_t>(worker) * stride_]; }
  std::size_t stride() const { return stride_; }
  // Sets every entry of every row to v.
  void fill(const T& v) { std::fill(data_.begin(), data_.end(), v); }

 private:
  std::size_t stride_;
  std::vector<T> data_;
};

// Streams the lists: calls fn(worker, row, list) once for every observation row of
// begin .. end - 1, worker in 0 .. workers - 1, list[0 .. longest - 1] its longest nearest other
// observations in ascending (distance, position) order (idx is the neighbour's position in pts),
// valid during the call only; the lists are never stored. Observations are visited in the search
// tree's order, not in observation order. `prepare` forms what fn reads (tables): with more than
// one worker it runs on a helper thread while the search tree is built, else (or when no thread
// can be started) on the calling thread, always before the first fn; an exception from it reaches
// the caller before any fn runs. Each row counts as one piece of progress (poll(1)), and a
// cancelled call throws Interrupted once the workers have stopped. fn must not throw, and what it writes must depend on its row and
// list only (scratch from Worker_rows by worker): then the values do not depend on the worker
// count.
void stream_lists(const point* pts, int d, const Grid_shape& g,
                  const std::function<void()>& prepare,
                  const std::function<void(int, int, const Near*)>& fn);

// The same lists stored (Exact_search with Tie_order::by_number over begin .. end - 1, searched
// on `workers` threads), for rules that read a list more than once or need its distances:
// lists->neighbor_lists[row] is observation row's record.
std::unique_ptr<Exact_search> stored_lists(point* pts, int d, const Grid_shape& g);

// Calls fn(worker, j) for every row j = 0 .. count - 1 (observation begin + j), shared among the
// workers in chunks of `chunk` rows (for_each_index). Same rules for fn as in stream_lists, the
// progress included.
void for_each_row(const Grid_shape& g, int chunk, const std::function<void(int, int)>& fn);

// P(the k-th nearest training observation has rank q) for every cell (k, p), q = k .. k + p - 1
// (only the first length(c) of them), formed by rank_probabilities as every classifier's
// estimator forms them. of(c)[q - k].
class Rank_table {
 public:
  Rank_table() = default;
  // May run on stream_lists' helper thread.
  void build(const HyperGeometrique& hg, const Grid_shape& g);
  const double* of(std::size_t cell) const { return &prob_[start_[cell]]; }

 private:
  std::vector<std::size_t> start_;
  std::vector<double> prob_;
};

// The values of every row and cell, laid out as the grid's errors output: row j's nk * np values
// at row(j), cell c at row(j)[c]. Not zero-filled: the rule writes every entry before reduce. The
// shape must outlive it.
class Grid_values {
 public:
  explicit Grid_values(const Grid_shape& g);
  double* row(int j) { return &values_[static_cast<std::size_t>(j) * g_.cells]; }

  // risks[c] = (1/n) * (the sum of the values of cell c added row after row, j = 0, 1, ...), as
  // the estimators sum theirs: each cell is one running sum in observation order, whichever
  // worker adds it, so the risks are bit-identical for every worker count, and with the whole
  // range and the same values they are the estimator's risk bit for bit. Copies the values to
  // errors unless it is null. Never interrupted: a cancelled call stops before it.
  void reduce(double* risks, double* errors) const;
  // The same values summed exactly (Exact_sum): sums (if not null) receives cell c's normalised
  // sum at c * kSumWords, risks[c] = (1/n) * that sum rounded once. The same values split into
  // any ranges and summed by any workers give the same sums word for word once added.
  void reduce_exact(double* risks, std::int64_t* sums, double* errors) const;

 private:
  const Grid_shape& g_;
  std::unique_ptr<double[]> values_;
};

}  // namespace mirtolan

#endif
