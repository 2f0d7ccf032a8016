/*
 * Copies the caller's flat row-major matrix into one owned block and builds a record per
 * observation on top of it. Both make_points constructors go through build, whose records point
 * into the V_to_M copy rather than the caller's array, so coords stay valid only while the
 * make_points object lives.
 */
#include "frame/points.h"

#include <algorithm>

namespace mirtolan {

V_to_M::V_to_M(const double* values, int row_count, int column_count) {
  const std::size_t rcount = row_count > 0 ? static_cast<std::size_t>(row_count) : 0;
  const std::size_t ccount = column_count > 0 ? static_cast<std::size_t>(column_count) : 0;
  const std::size_t total = rcount * ccount;
  row_pointers_.reset(new double*[rcount > 0 ? rcount : 1]);
  block_.reset(new double[total > 0 ? total : 1]);
  // An empty matrix never reads values, so the pointer may then be null.
  if (total > 0) std::copy(values, values + total, block_.get());
  // With 3 columns, row 2 starts at element 6 of the block.
  for (std::size_t r = 0; r < rcount; ++r) row_pointers_[r] = block_.get() + r * ccount;
  rows = row_pointers_.get();
  n_rows = static_cast<int>(rcount);
}

make_points::make_points(const double* x, const double* y, int n, int d) { build(x, y, n, d, 0); }

make_points::make_points(const double* x, int n, int d) { build(x, nullptr, n, d, 1); }

void make_points::build(const double* x, const double* y, int n_points, int dim, int first_index) {
  const std::size_t count = n_points > 0 ? static_cast<std::size_t>(n_points) : 0;
  points_.reset(new point[count > 0 ? count : 1]());
  matrix_.reset(new V_to_M(x, n_points, dim));
  for (std::size_t i = 0; i < count; ++i) {
    point& pt = points_[i];
    pt.coords = matrix_->rows[i];
    pt.index = static_cast<int>(i) + first_index;
    pt.response = y != nullptr ? y[i] : 0.0;
    pt.leaf = nullptr;
    pt.error = 0.0;
  }
  points = points_.get();
  matrix = matrix_.get();
  n = n_points;
  d = dim;
}

}  // namespace mirtolan
