#include "neighbours/indice.h"

#include <cstddef>

namespace mirtolan {

indice::indice(int d, int n, point* points, int k) {
  search_.reset(new Exact_search(points, n, d, k));
  search = search_.get();
}

void indice::copyindex(int n, int k, int* indices_out, double* distances_out) const {
  const std::size_t kk = static_cast<std::size_t>(k);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const Point_Neighbors& rec = search->neighbor_lists[i];
    for (std::size_t j = 0; j < kk; ++j) {
      indices_out[i * kk + j] = rec.neighbors[j]->index;
      distances_out[i * kk + j] = rec.distances[j];
    }
  }
}

}  // namespace mirtolan
