// knn_NP_binaire and knn_NP_regression with their checked twins.
#include <cstddef>
#include <cstdint>

#include "frame/guard.h"
#include "frame/points.h"
#include "frame/validate.h"
#include "lpo/knn_non_pondere.h"
#include "lpo/knn_regression.h"

namespace mirtolan {
namespace {

// Everything both exports read, checked before anything is built. `classifier` selects the test
// of the responses: labels 0/1, or finite real values.
bool valid_lpo_call(const char* fn, const double* x, const double* y, int n, int d, int k, int p,
                    const double* risk_out, const double* errors_out, bool classifier) {
  // The order of this chain matters, since || stops at the first failure: pointers come before any
  // read through them, and the coordinates are read after n, d, k and p have been tested. The list
  // size is formed in 64 bits because it can pass the int range: n = 100000 with k + p - 1 = 30000
  // gives 3,000,000,000, above 2,147,483,647. Each list entry is counted as one pointer plus one
  // double.
  if (!check_pointer(fn, "x", x) || !check_pointer(fn, "y", y) ||
      !check_pointer(fn, "risk_out", risk_out) || !check_pointer(fn, "errors_out", errors_out) ||
      !check_shape(fn, n, d) || !check_lpo_kp(fn, n, k, p) ||
      !check_elements(fn, "n * (k + p - 1)",
                      static_cast<std::int64_t>(n) * (static_cast<std::int64_t>(k) + p - 1),
                      sizeof(void*) + sizeof(double)) ||
      !check_coordinates(fn, x, n, d)) {
    return false;
  }
  return classifier ? check_labels(fn, y, n)
                    : check_finite(fn, "y", y, static_cast<std::size_t>(n));
}

int call_knn_NP_binaire(const double* x, const double* y, int n, int d, int k, int p,
                        double* risk_out, double* errors_out) {
  // On a failed check the function leaves before any points are built and writes neither output
  // itself.
  if (!valid_lpo_call("knn_NP_binaire", x, y, n, d, k, p, risk_out, errors_out, true)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  // pts has to stay alive through the computation below, which works through pts.points.
  make_points pts(x, y, n, d);
  // The streamed form fills errors_out and then *risk_out itself, so no risk is copied here.
  knn_non_pondere_streamed(pts.points, n, d, k, p, risk_out, errors_out);
  return MIRTOLAN_OK;
}

int call_knn_NP_regression(const double* x, const double* y, int n, int d, int k, int p,
                           double* risk_out, double* errors_out) {
  if (!valid_lpo_call("knn_NP_regression", x, y, n, d, k, p, risk_out, errors_out, false)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  make_points pts(x, y, n, d);
  // All the work happens in the constructor; the risk is then read from the finished object.
  kNN_regression estimator(pts.points, n, d, k, p, errors_out);
  *risk_out = estimator.risk;
  return MIRTOLAN_OK;
}

}  // namespace
}  // namespace mirtolan

extern "C" {

MIRTOLAN_API int mirtolan_knn_NP_binaire(const double* x, const double* y, int n, int d, int k,
                                         int p, double* risk_out, double* errors_out) {
  // The lambda holds references to this function's parameters, so it may run only while this call
  // is active.
  return mirtolan::guarded("knn_NP_binaire", risk_out, [&] {
    return mirtolan::call_knn_NP_binaire(x, y, n, d, k, p, risk_out, errors_out);
  });
}

MIRTOLAN_API void knn_NP_binaire(double* x, double* y, int* n, int* d, int* k, int* p,
                                 double* risk_out, double* errors_out) {
  // The scalars arrive as pointers and have to be tested before the dereferences below; x, y and
  // errors_out are tested later, in valid_lpo_call.
  if (!mirtolan::scalars_present("knn_NP_binaire", risk_out,
                                 {{"n", n}, {"d", d}, {"k", k}, {"p", p}})) {
    return;
  }
  // This form returns void, so the status of the checked twin is dropped.
  mirtolan_knn_NP_binaire(x, y, *n, *d, *k, *p, risk_out, errors_out);
}

MIRTOLAN_API int mirtolan_knn_NP_regression(const double* x, const double* y, int n, int d, int k,
                                            int p, double* risk_out, double* errors_out) {
  return mirtolan::guarded("knn_NP_regression", risk_out, [&] {
    return mirtolan::call_knn_NP_regression(x, y, n, d, k, p, risk_out, errors_out);
  });
}

MIRTOLAN_API void knn_NP_regression(double* x, double* y, int* n, int* d, int* k, int* p,
                                    double* risk_out, double* errors_out) {
  if (!mirtolan::scalars_present("knn_NP_regression", risk_out,
                                 {{"n", n}, {"d", d}, {"k", k}, {"p", p}})) {
    return;
  }
  mirtolan_knn_NP_regression(x, y, *n, *d, *k, *p, risk_out, errors_out);
}

}  // extern "C"
