// knn_index and its checked twin.
#include <cstdint>

#include "frame/guard.h"
#include "frame/points.h"
#include "frame/validate.h"
#include "neighbours/indice.h"

namespace mirtolan {
namespace {

int call_index(const double* x, int n, int d, int k, int* indices_out, double* distances_out) {
  const char* fn = "knn_index";
  if (!check_pointer(fn, "x", x) || !check_pointer(fn, "indices_out", indices_out) ||
      !check_pointer(fn, "distances_out", distances_out) || !check_shape(fn, n, d) ||
      !check_range(fn, "k", k, 1, n - 1, "n - 1") ||
      !check_elements(fn, "n * k", static_cast<std::int64_t>(n) * k, sizeof(double)) ||
      !check_coordinates(fn, x, n, d)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  // The search reads the caller's coordinates in place: no point records, no copy of its own
  // beyond the fast tree's.
  const indice result(x, d, n, k);
  result.copyindex(n, k, indices_out, distances_out);  // every allocation is behind us
  return MIRTOLAN_OK;
}

}  // namespace
}  // namespace mirtolan

extern "C" {

MIRTOLAN_API int mirtolan_knn_index(const double* x, int n, int d, int k, int* indices_out,
                                    double* distances_out) {
  return mirtolan::guarded("knn_index", nullptr, [&] {
    return mirtolan::call_index(x, n, d, k, indices_out, distances_out);
  });
}

MIRTOLAN_API void knn_index(double* x, int* n, int* d, int* k, int* indices_out,
                            double* distances_out) {
  if (!mirtolan::scalars_present("knn_index", nullptr, {{"n", n}, {"d", d}, {"k", k}})) return;
  mirtolan_knn_index(x, *n, *d, *k, indices_out, distances_out);
}

}  // extern "C"
