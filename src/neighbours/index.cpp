/*
 * Builds the reusable index, hands each call its own point records over the shared coordinates,
 * and vets handles before use by their marker.
 */
#include "neighbours/index.h"

#include <cstddef>

#include "frame/status.h"
#include "mirtolan.h"

mirtolan_index::mirtolan_index(const double* x, int n_, int d_, int threads)
    : magic(0), n(n_), d(d_), base(x, n_, d_) {
  tree.reset(new mirtolan::Bucket_tree(base.points, n, d, threads));
  // Set last, so an exception while the tree is built leaves the marker at 0.
  magic = mirtolan::kIndexMagic;
}

std::unique_ptr<mirtolan::point[]> mirtolan_index::points_with(const double* y) const {
  const std::size_t count = static_cast<std::size_t>(n);
  std::unique_ptr<mirtolan::point[]> pts(new mirtolan::point[count > 0 ? count : 1]());
  for (std::size_t i = 0; i < count; ++i) {
    // Only the pointer is taken, so the records must not outlive the index.
    pts[i].coords = base.points[i].coords;
    pts[i].index = static_cast<int>(i);
    pts[i].response = y != nullptr ? y[i] : 0.0;
    pts[i].leaf = nullptr;
    pts[i].error = 0.0;
  }
  return pts;
}

namespace mirtolan {

// The null test must come first, since the marker is read through the pointer.
bool check_index(const char* fn, const mirtolan_index* index) {
  if (index == nullptr) {
    set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: index is a null pointer", fn);
    return false;
  }
  if (index->magic != kIndexMagic) {
    set_status(MIRTOLAN_INVALID_ARGUMENT,
               "%s: index = %p is not a live index (freed, or not made by mirtolan_index_new)", fn,
               static_cast<const void*>(index));
    return false;
  }
  return true;
}

}  // namespace mirtolan
