// mirtolan_bootstrap632: Err(1), apparent error, no-information rate, .632 and .632+ of the kNN
// rules under the ordinary bootstrap, in closed form.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bootstrap/ordinary_bootstrap.h"
#include "frame/guard.h"
#include "frame/points.h"
#include "frame/status.h"
#include "frame/validate.h"
#include "neighbours/index.h"

namespace mirtolan {
namespace {

// Limits what a caller may ask for; ordinary_bootstrap then lowers the count to n, so threads = 8
// with n = 5 runs as 5.
constexpr int kMaxThreads = 1024;

// index: null for mirtolan_bootstrap632; the handle of mirtolan_bootstrap632_on (x, n and d are
// then the index's, its coordinates checked when it was made).
int call_bootstrap632(const char* fn, const mirtolan_index* index, int rule, const double* x,
                      const double* y, int n, int d, const int* ks, int nk, double* estimates_out,
                      double* errors_out, int threads) {
  // Must come before the shape check, because mirtolan_bootstrap632_on passes 0 for both n and d.
  if (index != nullptr) {
    x = nullptr;
    n = index->n;
    d = index->d;
  }
  // Once this passes, anything that is not the classifier is regression, which the choice of label
  // check below relies on.
  if (rule != MIRTOLAN_OOB_CLASSIFIER && rule != MIRTOLAN_OOB_REGRESSION) {
    set_status(MIRTOLAN_INVALID_ARGUMENT,
               "%s: rule = %d is not a supported rule (MIRTOLAN_OOB_CLASSIFIER = 0, "
               "MIRTOLAN_OOB_REGRESSION = 1)",
               fn, rule);
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  // errors_out is not tested: null is allowed and makes ordinary_bootstrap skip the
  // per-observation output.
  if ((index == nullptr && !check_pointer(fn, "x", x)) || !check_pointer(fn, "y", y) ||
      !check_pointer(fn, "ks", ks) || !check_pointer(fn, "estimates_out", estimates_out) ||
      !check_shape(fn, n, d) || !check_range(fn, "nk", nk, 1, n, "n") ||
      !check_range(fn, "threads", threads, 1, kMaxThreads, "1024")) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  // k may equal n, because the apparent error counts the observation itself among its k voters.
  // Order and repeats in ks are free, since the estimator sorts and removes duplicates itself.
  // With n = 5 and ks = {3, 7} the message names ks[1] = 7.
  for (int a = 0; a < nk; ++a) {
    if (ks[a] < 1 || ks[a] > n) {
      set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: ks[%d] = %d must be between 1 and n = %d", fn, a,
                 ks[a], n);
      return MIRTOLAN_INVALID_ARGUMENT;
    }
  }
  // The per-observation values (three n * nk arrays) and the coordinates.
  if (!check_elements(fn, "n * nk", static_cast<std::int64_t>(n) * nk, 3 * sizeof(double)) ||
      (index == nullptr && !check_coordinates(fn, x, n, d))) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  const bool classifier = rule == MIRTOLAN_OOB_CLASSIFIER;
  // Stays 0 for regression, where the estimator never uses it. For the classifier it sizes the
  // array of class shares that the labels index, so labels must be checked first.
  int classes = 0;
  if (classifier ? !check_class_labels(fn, y, n, &classes)
                 : !check_finite(fn, "y", y, static_cast<std::size_t>(n))) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  const Oob_rule r = classifier ? Oob_rule::classifier : Oob_rule::regression;
  if (index != nullptr) {
    // Joins the indexed points with this call's responses; the array is owned here and outlives
    // the estimator's run. The false below keeps the two-class shortcut available and is spelled
    // out only to reach the tree argument after it.
    const std::unique_ptr<point[]> pts = index->points_with(y);
    ordinary_bootstrap(r, pts.get(), n, d, classes, ks, nk, threads, estimates_out, errors_out,
                       false, index->tree.get());
    return MIRTOLAN_OK;
  }
  make_points pts(x, y, n, d);
  ordinary_bootstrap(r, pts.points, n, d, classes, ks, nk, threads, estimates_out, errors_out);
  return MIRTOLAN_OK;
}

}  // namespace
}  // namespace mirtolan

extern "C" {

// estimates_out needs 5 * nk doubles, five per entry of ks in the order Err(1), apparent error,
// no-information rate, .632, .632+. errors_out, if given, needs n * nk, one row per observation: n
// = 10 and nk = 3 take 15 and 30.
MIRTOLAN_API int mirtolan_bootstrap632(int rule, const double* x, const double* y, int n, int d,
                                       const int* ks, int nk, double* estimates_out,
                                       double* errors_out, int threads) {
  return mirtolan::guarded("mirtolan_bootstrap632", nullptr, [&] {
    return mirtolan::call_bootstrap632("mirtolan_bootstrap632", nullptr, rule, x, y, n, d, ks, nk,
                                       estimates_out, errors_out, threads);
  });
}

MIRTOLAN_API int mirtolan_bootstrap632_on(const mirtolan_index* index, int rule, const double* y,
                                          const int* ks, int nk, double* estimates_out,
                                          double* errors_out, int threads) {
  return mirtolan::guarded("mirtolan_bootstrap632_on", nullptr, [&] {
    const char* fn = "mirtolan_bootstrap632_on";
    // Has to precede the call: call_bootstrap632 takes a null index to mean that coordinates come
    // from x, and otherwise reads the index's fields at once.
    if (!mirtolan::check_index(fn, index)) return MIRTOLAN_INVALID_ARGUMENT;
    return mirtolan::call_bootstrap632(fn, index, rule, nullptr, y, 0, 0, ks, nk, estimates_out,
                                       errors_out, threads);
  });
}

}  // extern "C"
