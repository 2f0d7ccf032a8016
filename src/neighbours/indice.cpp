#include "neighbours/indice.h"

#include <cstddef>

#include "neighbours/distance.h"

namespace mirtolan {

indice::indice(const double* x, int d, int n, int k, int threads)
    : x_(x), d_(d), positions_(new int[static_cast<std::size_t>(n) * static_cast<std::size_t>(k)]) {
  replayed = literal_positions(x, n, d, k, threads, positions_.get());
}

void indice::copyindex(int n, int k, int* indices_out, double* distances_out) const {
  const std::size_t kk = static_cast<std::size_t>(k);
  const std::size_t dd = static_cast<std::size_t>(d_);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const int* row = &positions_[i * kk];
    const double* q = x_ + i * dd;
    for (std::size_t j = 0; j < kk; ++j) {
      const std::size_t at = static_cast<std::size_t>(row[j]);
      indices_out[i * kk + j] = row[j] + 1;
      distances_out[i * kk + j] = distance_coords(q, x_ + at * dd, d_);
    }
  }
}

}  // namespace mirtolan
