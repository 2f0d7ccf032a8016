// The reusable neighbour index: mirtolan_index_new, mirtolan_index_free and the neighbour lists
// served from it (mirtolan_knn_on). The grid's forms that take it are with the grid.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame/guard.h"
#include "frame/status.h"
#include "frame/validate.h"
#include "neighbours/exact_search.h"
#include "neighbours/index.h"

namespace mirtolan {
namespace {

constexpr int kMaxThreads = 1024;

int call_index_new(const double* x, int n, int d, int threads, mirtolan_index** out) {
  const char* fn = "mirtolan_index_new";
  if (!check_pointer(fn, "x", x) || !check_pointer(fn, "out", out) || !check_shape(fn, n, d) ||
      !check_range(fn, "threads", threads, 1, kMaxThreads, "1024") ||
      !check_coordinates(fn, x, n, d)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  std::unique_ptr<mirtolan_index> index(new mirtolan_index(x, n, d, threads));
  *out = index.release();
  return MIRTOLAN_OK;
}

int call_knn_on(const mirtolan_index* index, int k, int* indices_out, double* distances_out,
                int obs_begin, int obs_end, int threads) {
  const char* fn = "mirtolan_knn_on";
  if (!check_index(fn, index)) return MIRTOLAN_INVALID_ARGUMENT;
  const int n = index->n;
  if (!check_pointer(fn, "indices_out", indices_out) ||
      !check_pointer(fn, "distances_out", distances_out) ||
      !check_range(fn, "k", k, 1, n - 1, "n - 1") ||
      !check_range(fn, "obs_begin", obs_begin, 0, n, "n") ||
      !check_range(fn, "obs_end", obs_end, obs_begin, n, "n") ||
      !check_range(fn, "threads", threads, 1, kMaxThreads, "1024") ||
      !check_elements(fn, "(obs_end - obs_begin) * k",
                      static_cast<std::int64_t>(obs_end - obs_begin) * k, sizeof(double))) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  // The search reads only the queries' coordinates: the index's own records serve, unchanged.
  const point* pts = index->base.points;
  const std::size_t kk = static_cast<std::size_t>(k);
  // Every allocation of for_each_nearest is made before its first call of fn, so the outputs are
  // written only once nothing can fail.
  for_each_nearest(
      pts, n, index->d, k, threads, obs_begin, obs_end, nullptr,
      [&](int, int i, const Near* nb) {
        const std::size_t row = static_cast<std::size_t>(i - obs_begin) * kk;
        for (std::size_t j = 0; j < kk; ++j) {
          indices_out[row + j] = nb[j].idx + 1;
          distances_out[row + j] = nb[j].dist;
        }
      },
      index->tree.get());
  return MIRTOLAN_OK;
}

}  // namespace
}  // namespace mirtolan

extern "C" {

MIRTOLAN_API int mirtolan_index_new(const double* x, int n, int d, int threads,
                                    mirtolan_index** out) {
  return mirtolan::guarded("mirtolan_index_new", nullptr,
                           [&] { return mirtolan::call_index_new(x, n, d, threads, out); });
}

MIRTOLAN_API int mirtolan_index_free(mirtolan_index* index) {
  return mirtolan::guarded("mirtolan_index_free", nullptr, [&] {
    if (index == nullptr) return MIRTOLAN_OK;
    if (!mirtolan::check_index("mirtolan_index_free", index)) return MIRTOLAN_INVALID_ARGUMENT;
    delete index;  // the destructor clears the marker
    return MIRTOLAN_OK;
  });
}

MIRTOLAN_API int mirtolan_knn_on(const mirtolan_index* index, int k, int* indices_out,
                                 double* distances_out, int obs_begin, int obs_end, int threads) {
  return mirtolan::guarded("mirtolan_knn_on", nullptr, [&] {
    return mirtolan::call_knn_on(index, k, indices_out, distances_out, obs_begin, obs_end, threads);
  });
}

}  // extern "C"
