/*
 * Computes every neighbour position at construction, then turns positions into 1-based numbers and
 * distances in a separate parallel pass.
 */
#include "neighbours/indice.h"

#include <algorithm>
#include <cstddef>

#include "neighbours/distance.h"

namespace mirtolan {

indice::indice(const double* x, int d, int n, int k, int threads)
    : x_(x), d_(d), positions_(new int[static_cast<std::size_t>(n) * static_cast<std::size_t>(k)]) {
  replayed = literal_positions(x, n, d, k, threads, positions_.get());
}

// n and k must match the constructor's, because they set the row stride into positions_.
void indice::copyindex(int n, int k, int* indices_out, double* distances_out, int threads) const {
  const std::size_t kk = static_cast<std::size_t>(k);
  const std::size_t dd = static_cast<std::size_t>(d_);
  constexpr int kRows = 4096;
  // Rounds up: n = 5000 gives 2 pieces, rows 0 to 4095 and 4096 to 4999, so no two workers write
  // the same row.
  const int pieces = (n + kRows - 1) / kRows;
  for_each_index(pieces, std::max(1, std::min(threads, pieces)), 1, [&](int, int piece) {
    const std::size_t stop = static_cast<std::size_t>(std::min(n, (piece + 1) * kRows));
    for (std::size_t i = static_cast<std::size_t>(piece) * kRows; i < stop; ++i) {
      const int* row = &positions_[i * kk];
      const double* q = x_ + i * dd;
      for (std::size_t j = 0; j < kk; ++j) {
        const std::size_t at = static_cast<std::size_t>(row[j]);
        indices_out[i * kk + j] = row[j] + 1;
        distances_out[i * kk + j] = distance_coords(q, x_ + at * dd, d_);
      }
    }
  });
}

}  // namespace mirtolan
