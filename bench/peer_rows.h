// The peer k-d tree's view of observation-major coordinates, shared by the benchmarks that time
// it beside knn_index.
#ifndef MIRTOLAN_BENCH_PEER_ROWS_H
#define MIRTOLAN_BENCH_PEER_ROWS_H

#include <cstddef>

struct Rows {
  const double* x;
  std::size_t n, d;
  std::size_t kdtree_get_point_count() const { return n; }
  double kdtree_get_pt(std::size_t i, std::size_t c) const { return x[i * d + c]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};

#endif
