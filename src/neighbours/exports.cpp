// knn_index, its checked twin and the threaded checked form.
#include <cstdint>

#include "frame/guard.h"
#include "frame/points.h"
#include "frame/progress.h"
#include "frame/validate.h"
#include "neighbours/indice.h"

namespace mirtolan {
namespace {

constexpr int kMaxThreads = 1024;  // as for the grid

int call_index(const char* fn, const double* x, int n, int d, int k, int* indices_out,
               double* distances_out, int threads) {
  if (!check_range(fn, "threads", threads, 1, kMaxThreads, "1024") || !check_pointer(fn, "x", x) ||
      !check_pointer(fn, "indices_out", indices_out) ||
      !check_pointer(fn, "distances_out", distances_out) || !check_shape(fn, n, d) ||
      !check_range(fn, "k", k, 1, n - 1, "n - 1") ||
      !check_elements(fn, "n * k", static_cast<std::int64_t>(n) * k, sizeof(double)) ||
      !check_coordinates(fn, x, n, d)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  // The search reads the caller's coordinates in place: no point records, no copy of its own
  // beyond the fast tree's.
  const indice result(x, d, n, k, threads);
  // Every allocation is behind us but the threads': one that cannot start leaves its share to
  // the others, so nothing fails half-written (nor is it cancelled half-way).
  const mirtolan::Uninterruptible writing;
  result.copyindex(n, k, indices_out, distances_out, threads);
  return MIRTOLAN_OK;
}

}  // namespace
}  // namespace mirtolan

extern "C" {

MIRTOLAN_API int mirtolan_knn_index(const double* x, int n, int d, int k, int* indices_out,
                                    double* distances_out) {
  return mirtolan::guarded("knn_index", nullptr, [&] {
    return mirtolan::call_index("knn_index", x, n, d, k, indices_out, distances_out, 1);
  });
}

MIRTOLAN_API int mirtolan_knn_index_threaded(const double* x, int n, int d, int k, int* indices_out,
                                             double* distances_out, int threads) {
  return mirtolan::guarded("knn_index_threaded", nullptr, [&] {
    return mirtolan::call_index("knn_index_threaded", x, n, d, k, indices_out, distances_out,
                                threads);
  });
}

MIRTOLAN_API void knn_index(double* x, int* n, int* d, int* k, int* indices_out,
                            double* distances_out) {
  if (!mirtolan::scalars_present("knn_index", nullptr, {{"n", n}, {"d", d}, {"k", k}})) return;
  mirtolan_knn_index(x, *n, *d, *k, indices_out, distances_out);
}

}  // extern "C"
