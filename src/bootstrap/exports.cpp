// EBootstrap, its checked twin, and the multiset bootstrap without EBootstrap's term-by-term sum.
#include <cmath>

#include "bootstrap/bootstrap_fast.h"
#include "bootstrap/bootstrap_multiset.h"
#include "bootstrap/bootstrap_terms.h"
#include "frame/guard.h"
#include "frame/status.h"
#include "frame/validate.h"

namespace mirtolan {
namespace {

// Tests the upper bound alone: n equal to kMaxBootstrapN passes, and so does zero or a negative n,
// so callers pair it with check_shape.
bool check_bootstrap_n(const char* fn, int n) {
  if (n <= kMaxBootstrapN) return true;
  set_status(MIRTOLAN_INVALID_ARGUMENT,
             "%s: n = %d exceeds %d: beyond it the number of bootstrap samples C(2n - 1, n) "
             "leaves the extended floating-point range and the probabilities are no longer finite",
             fn, n, kMaxBootstrapN);
  return false;
}

// The interval is half open: 0 passes, 1 and infinity are refused.
bool check_epsilon(const char* fn, double epsilon) {
  if (epsilon >= 0.0 && epsilon < 1.0) return true;  // false for NaN
  set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: epsilon = %g must be at least 0 and below 1", fn,
             epsilon);
  return false;
}

// Validates everything before anything is built; the estimator writes both outputs after its last
// allocation.
int call_EBootstrap(const double* x, const double* y, int n, int d, int k, double epsilon,
                    double* risk_out, double* errors_out) {
  const char* fn = "EBootstrap";
  // The || chain stops at the first failure, so order matters: the pointer checks stand before the
  // checks that read x and y, and the shape before the scans that rely on n and d. With n = 1 the
  // range for k is 1 to 0, which is empty.
  if (!check_pointer(fn, "x", x) || !check_pointer(fn, "y", y) ||
      !check_pointer(fn, "risk_out", risk_out) || !check_pointer(fn, "errors_out", errors_out) ||
      !check_shape(fn, n, d) || !check_bootstrap_n(fn, n) ||
      !check_range(fn, "k", k, 1, n - 1, "n - 1") || !check_coordinates(fn, x, n, d) ||
      !check_labels(fn, y, n) || !check_epsilon(fn, epsilon)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  // The fast evaluation returns bit for bit what EpsilonBootstrap returns (tested against it).
  bootstrap_risk_fast(x, y, n, d, k, epsilon, risk_out, errors_out);
  return MIRTOLAN_OK;
}

// The range check below also passes this limit as the text "1024", so the two have to change
// together.
constexpr int kMaxThreads = 1024;

// A thread count outside 1 to kMaxThreads is refused, not clamped.
int call_bootstrap_multiset(const double* x, const double* y, int n, int d, int k, double* risk_out,
                            double* errors_out, int threads) {
  const char* fn = "mirtolan_bootstrap_multiset";
  // The scalar checks come before the coordinate and label checks, so a bad k or thread count is
  // reported without a pass over the data.
  if (!check_pointer(fn, "x", x) || !check_pointer(fn, "y", y) ||
      !check_pointer(fn, "risk_out", risk_out) || !check_pointer(fn, "errors_out", errors_out) ||
      !check_shape(fn, n, d) || !check_bootstrap_n(fn, n) ||
      !check_range(fn, "k", k, 1, n - 1, "n - 1") ||
      !check_range(fn, "threads", threads, 1, kMaxThreads, "1024") ||
      !check_coordinates(fn, x, n, d) || !check_labels(fn, y, n)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  bootstrap_multiset(x, y, n, d, k, threads, risk_out, errors_out);
  return MIRTOLAN_OK;
}

}  // namespace
}  // namespace mirtolan

extern "C" {

MIRTOLAN_API int mirtolan_EBootstrap(const double* x, const double* y, int n, int d, int k,
                                     double epsilon, double* risk_out, double* errors_out) {
  // guarded receives risk_out before call_EBootstrap has tested it for null, so it has to accept a
  // null pointer here.
  return mirtolan::guarded("EBootstrap", risk_out, [&] {
    return mirtolan::call_EBootstrap(x, y, n, d, k, epsilon, risk_out, errors_out);
  });
}

MIRTOLAN_API int mirtolan_bootstrap_multiset(const double* x, const double* y, int n, int d, int k,
                                             double* risk_out, double* errors_out, int threads) {
  return mirtolan::guarded("mirtolan_bootstrap_multiset", risk_out, [&] {
    return mirtolan::call_bootstrap_multiset(x, y, n, d, k, risk_out, errors_out, threads);
  });
}

// Form for callers that pass every argument by address. It returns nothing, and the status code of
// the inner call is not handed on.
MIRTOLAN_API void EBootstrap(double* x, double* y, int* n, int* d, int* k, double* epsilon,
                             double* risk_out, double* errors_out) {
  // The four scalars are dereferenced to make the call below, so they must be tested here; x, y
  // and the outputs are passed on as pointers and tested in call_EBootstrap.
  if (!mirtolan::scalars_present("EBootstrap", risk_out,
                                 {{"n", n}, {"d", d}, {"k", k}, {"epsilon", epsilon}})) {
    return;
  }
  mirtolan_EBootstrap(x, y, *n, *d, *k, *epsilon, risk_out, errors_out);
}

}  // extern "C"
