#include "neighbours/indice.h"

#include <algorithm>
#include <cstddef>

namespace mirtolan {

indice::indice(int d, int n, point* points, int k, int threads) {
  search_.reset(new Exact_search(points, n, d, k, threads));
  search = search_.get();
}

void indice::copyindex(int n, int k, int* indices_out, double* distances_out, int threads) const {
  const std::size_t kk = static_cast<std::size_t>(k);
  constexpr int kRows = 4096;
  const int pieces = (n + kRows - 1) / kRows;
  for_each_index(pieces, std::max(1, std::min(threads, pieces)), 1, [&](int, int piece) {
    const std::size_t stop = static_cast<std::size_t>(std::min(n, (piece + 1) * kRows));
    for (std::size_t i = static_cast<std::size_t>(piece) * kRows; i < stop; ++i) {
      const Point_Neighbors& rec = search->neighbor_lists[i];
      for (std::size_t j = 0; j < kk; ++j) {
        indices_out[i * kk + j] = rec.neighbors[j]->index;
        distances_out[i * kk + j] = rec.distances[j];
      }
    }
  });
}

}  // namespace mirtolan
