// mirtolan_bootstrap632: Err(1), apparent error, no-information rate, .632 and .632+ of the kNN
// rules under the ordinary bootstrap, in closed form.
#include <cstddef>
#include <cstdint>

#include "bootstrap/ordinary_bootstrap.h"
#include "frame/guard.h"
#include "frame/points.h"
#include "frame/status.h"
#include "frame/validate.h"

namespace mirtolan {
namespace {

constexpr int kMaxThreads = 1024;

int call_bootstrap632(int rule, const double* x, const double* y, int n, int d, const int* ks,
                      int nk, double* estimates_out, double* errors_out, int threads) {
  const char* fn = "mirtolan_bootstrap632";
  if (rule != MIRTOLAN_OOB_CLASSIFIER && rule != MIRTOLAN_OOB_REGRESSION) {
    set_status(MIRTOLAN_INVALID_ARGUMENT,
               "%s: rule = %d is not a supported rule (MIRTOLAN_OOB_CLASSIFIER = 0, "
               "MIRTOLAN_OOB_REGRESSION = 1)",
               fn, rule);
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  if (!check_pointer(fn, "x", x) || !check_pointer(fn, "y", y) || !check_pointer(fn, "ks", ks) ||
      !check_pointer(fn, "estimates_out", estimates_out) || !check_shape(fn, n, d) ||
      !check_range(fn, "nk", nk, 1, n, "n") ||
      !check_range(fn, "threads", threads, 1, kMaxThreads, "1024")) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  for (int a = 0; a < nk; ++a) {
    if (ks[a] < 1 || ks[a] > n) {
      set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: ks[%d] = %d must be between 1 and n = %d", fn, a,
                 ks[a], n);
      return MIRTOLAN_INVALID_ARGUMENT;
    }
  }
  // The per-observation values (three n * nk arrays) and the coordinates.
  if (!check_elements(fn, "n * nk", static_cast<std::int64_t>(n) * nk, 3 * sizeof(double)) ||
      !check_coordinates(fn, x, n, d)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  const bool classifier = rule == MIRTOLAN_OOB_CLASSIFIER;
  int classes = 0;
  if (classifier ? !check_class_labels(fn, y, n, &classes)
                 : !check_finite(fn, "y", y, static_cast<std::size_t>(n))) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  make_points pts(x, y, n, d);
  ordinary_bootstrap(classifier ? Oob_rule::classifier : Oob_rule::regression, pts.points, n, d,
                     classes, ks, nk, threads, estimates_out, errors_out);
  return MIRTOLAN_OK;
}

}  // namespace
}  // namespace mirtolan

extern "C" {

MIRTOLAN_API int mirtolan_bootstrap632(int rule, const double* x, const double* y, int n, int d,
                                       const int* ks, int nk, double* estimates_out,
                                       double* errors_out, int threads) {
  return mirtolan::guarded("mirtolan_bootstrap632", nullptr, [&] {
    return mirtolan::call_bootstrap632(rule, x, y, n, d, ks, nk, estimates_out, errors_out,
                                       threads);
  });
}

}  // extern "C"
