// knn_Pondere_binaire, knn_Puissance_binaire, knn_P_regression and their checked twins.
#include <cstddef>
#include <cstdint>

#include "frame/guard.h"
#include "frame/points.h"
#include "frame/status.h"
#include "frame/validate.h"
#include "lpo/knn_pondere.h"
#include "lpo/knn_regression_pondere.h"
#include "lpo/weighted_checks.h"

namespace mirtolan {
namespace {

// Both factors are widened before the product: n = 50000 gives 2,500,000,000, which an int cannot
// hold. A negative n would turn into a huge size, so callers evaluate this after check_shape has
// passed.
std::size_t squared(int n) { return static_cast<std::size_t>(n) * static_cast<std::size_t>(n); }

// Checks shared by the two classifiers, in the order the messages should come.
bool check_classifier(const char* fn, const double* x, const double* y, int n, int d, int k,
                      int p) {
  // && stops at the first failure, so the scalar tests on n, d, k and p all come before the reads
  // of x and y. The n * n product is formed in 64 bits for the same reason as in squared().
  return check_shape(fn, n, d) &&
         check_elements(fn, "n * n", static_cast<std::int64_t>(n) * n, sizeof(double)) &&
         check_lpo_kp(fn, n, k, p) && check_count_width(fn, k, p) &&
         check_coordinates(fn, x, n, d) && check_labels(fn, y, n);
}

int call_knn_Pondere_binaire(const double* x, const double* y, const double* w, int n, int d, int k,
                             int p, double* risk_out, double* errors_out) {
  const char* fn = "knn_Pondere_binaire";
  // The scan of w covers n * n values and stands last: squared(n) is then evaluated only once
  // check_classifier has accepted n and n * n.
  if (!check_pointer(fn, "x", x) || !check_pointer(fn, "y", y) || !check_pointer(fn, "w", w) ||
      !check_pointer(fn, "risk_out", risk_out) || !check_pointer(fn, "errors_out", errors_out) ||
      !check_classifier(fn, x, y, n, d, k, p) || !check_not_nan(fn, "w", w, squared(n))) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  make_points pts(x, y, n, d);
  // Passing the pointer w here selects the constructor that takes a weight matrix; the double
  // passed by call_knn_Puissance_binaire selects the other one.
  kNN_pondere estimator(pts.points, n, d, k, p, w, errors_out);
  *risk_out = estimator.risk;
  return MIRTOLAN_OK;
}

int call_knn_Puissance_binaire(const double* x, const double* y, double power, int n, int d, int k,
                               int p, double* risk_out, double* errors_out) {
  const char* fn = "knn_Puissance_binaire";
  // There is no weight array to test, but the power has its own check, made before the data are
  // scanned. The n * n size test still applies, through check_classifier.
  if (!check_pointer(fn, "x", x) || !check_pointer(fn, "y", y) ||
      !check_pointer(fn, "risk_out", risk_out) || !check_pointer(fn, "errors_out", errors_out) ||
      !check_power_truncates_to_int(fn, power) || !check_classifier(fn, x, y, n, d, k, p)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  make_points pts(x, y, n, d);
  // The estimator type is the one used for explicit weights, so a change to kNN_pondere touches
  // both classifiers.
  kNN_pondere estimator(pts.points, n, d, k, p, power, errors_out);
  *risk_out = estimator.risk;
  return MIRTOLAN_OK;
}

int call_knn_P_regression(const double* x, const double* y, const double* w, int n, int d, int k,
                          int p, double* risk_out, double* errors_out) {
  const char* fn = "knn_P_regression";
  // The chain is spelled out instead of calling check_classifier because the responses are real
  // values, tested with check_finite and not as labels, and check_count_width is not applied. The
  // weights too go through check_finite, where the classifier uses check_not_nan. As above, the
  // arrays are read only after the shape and size tests.
  if (!check_pointer(fn, "x", x) || !check_pointer(fn, "y", y) || !check_pointer(fn, "w", w) ||
      !check_pointer(fn, "risk_out", risk_out) || !check_pointer(fn, "errors_out", errors_out) ||
      !check_shape(fn, n, d) ||
      !check_elements(fn, "n * n", static_cast<std::int64_t>(n) * n, sizeof(double)) ||
      !check_lpo_kp(fn, n, k, p) || !check_coordinates(fn, x, n, d) ||
      !check_finite(fn, "y", y, static_cast<std::size_t>(n)) ||
      !check_finite(fn, "w", w, squared(n))) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  make_points pts(x, y, n, d);
  // The weights come right after the points here, while kNN_pondere takes them after p; keep the
  // two argument orders apart when editing.
  kNN_regression_pondere estimator(pts.points, w, n, d, k, p, errors_out);
  *risk_out = estimator.risk;
  return MIRTOLAN_OK;
}

}  // namespace
}  // namespace mirtolan

extern "C" {

MIRTOLAN_API int mirtolan_knn_Pondere_binaire(const double* x, const double* y, const double* w,
                                              int n, int d, int k, int p, double* risk_out,
                                              double* errors_out) {
  // The name given to guarded is the same literal as fn in the called function, so keep the two in
  // step when renaming.
  return mirtolan::guarded("knn_Pondere_binaire", risk_out, [&] {
    return mirtolan::call_knn_Pondere_binaire(x, y, w, n, d, k, p, risk_out, errors_out);
  });
}

MIRTOLAN_API void knn_Pondere_binaire(double* x, double* y, double* w, int* n, int* d, int* k,
                                      int* p, double* risk_out, double* errors_out) {
  // Only the scalars are listed, since only they are dereferenced here. A null w is caught further
  // down, by check_pointer in call_knn_Pondere_binaire.
  if (!mirtolan::scalars_present("knn_Pondere_binaire", risk_out,
                                 {{"n", n}, {"d", d}, {"k", k}, {"p", p}})) {
    return;
  }
  // The arrays pass through unchanged and gain const; the int status is dropped because this form
  // returns void.
  mirtolan_knn_Pondere_binaire(x, y, w, *n, *d, *k, *p, risk_out, errors_out);
}

MIRTOLAN_API int mirtolan_knn_Puissance_binaire(const double* x, const double* y, double power,
                                                int n, int d, int k, int p, double* risk_out,
                                                double* errors_out) {
  // power is captured by reference like the other arguments, which is sound because it is this
  // function's own parameter and lives until the call returns.
  return mirtolan::guarded("knn_Puissance_binaire", risk_out, [&] {
    return mirtolan::call_knn_Puissance_binaire(x, y, power, n, d, k, p, risk_out, errors_out);
  });
}

MIRTOLAN_API void knn_Puissance_binaire(double* x, double* y, double* power, int* n, int* d, int* k,
                                        int* p, double* risk_out, double* errors_out) {
  // power is a double passed by pointer, so it joins the int scalars in the list and has to be
  // present before *power is read below.
  if (!mirtolan::scalars_present("knn_Puissance_binaire", risk_out,
                                 {{"power", power}, {"n", n}, {"d", d}, {"k", k}, {"p", p}})) {
    return;
  }
  mirtolan_knn_Puissance_binaire(x, y, *power, *n, *d, *k, *p, risk_out, errors_out);
}

MIRTOLAN_API int mirtolan_knn_P_regression(const double* x, const double* y, const double* w, int n,
                                           int d, int k, int p, double* risk_out,
                                           double* errors_out) {
  // The status of call_knn_P_regression becomes the lambda's result, which is how a failed check
  // reaches guarded.
  return mirtolan::guarded("knn_P_regression", risk_out, [&] {
    return mirtolan::call_knn_P_regression(x, y, w, n, d, k, p, risk_out, errors_out);
  });
}

MIRTOLAN_API void knn_P_regression(double* x, double* y, double* w, int* n, int* d, int* k, int* p,
                                   double* risk_out, double* errors_out) {
  // As in the other pointer forms, a missing scalar ends the call here, before any of the four
  // dereferences below.
  if (!mirtolan::scalars_present("knn_P_regression", risk_out,
                                 {{"n", n}, {"d", d}, {"k", k}, {"p", p}})) {
    return;
  }
  mirtolan_knn_P_regression(x, y, w, *n, *d, *k, *p, risk_out, errors_out);
}

}  // extern "C"
