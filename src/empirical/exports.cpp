// The six empirical-risk exports and their checked twins. Each adapter validates every argument
// before anything is built, then builds the point set, runs one risk
// method of kNN_empirique, and writes errors_out and then *risk_out.
#include <cmath>
#include <cstdint>

#include "empirical/knn_empirique.h"
#include "frame/guard.h"
#include "frame/points.h"
#include "frame/status.h"
#include "frame/validate.h"

namespace mirtolan {
namespace {

// Runs four kNN risk rules on the caller's arrays behind a C interface. Each export has two forms:
// the mirtolan_ one takes scalars by value and returns a status, while its twin takes them by
// pointer, returns nothing and forwards to the first. From there control passes through guarded to
// a small adapter that fixes the rule and the source of the weights, and on to call_empirical,
// where all six meet. Four rules serve six exports because PC and PR each take their weights
// either from a matrix or from a power.
enum class Rule { NPC, PC, NPR, PR };

bool classifies(Rule r) { return r == Rule::NPC || r == Rule::PC; }

// The power is truncated toward zero to an int m and used as the exponent -m. Converting a double
// whose truncation does not fit an int is undefined, and -m must be an int too, so |m| <= INT_MAX.
bool check_power_truncates_to_negatable_int(const char* fn, double power) {
  // NaN would also fail the range test below; testing it first gives it a message of its own.
  if (std::isnan(power)) {
    set_status(MIRTOLAN_INVALID_ARGUMENT, "%s: power is NaN", fn);
    return false;
  }
  const double limit = 2147483647.0;
  // The truncated value is compared, not power itself: 2147483647.9 passes as 2147483647, while
  // -2147483648 is refused because its negation does not fit an int. Infinities stay infinite
  // under trunc and are refused too.
  if (!(std::trunc(power) <= limit && std::trunc(power) >= -limit)) {
    set_status(MIRTOLAN_INVALID_ARGUMENT,
               "%s: power = %g: its truncation toward zero must lie between -2147483647 and "
               "2147483647",
               fn, power);
    return false;
  }
  return true;
}

// w and power are used only by the weighted rules (w null selects power weights).
int call_empirical(const char* fn, Rule rule, bool takes_w, bool takes_power, const double* x,
                   const double* y, const double* w, double power, int n, int d, int k,
                   double* risk_out, double* errors_out) {
  // The order matters, since || stops at the first failure: pointers come before anything that
  // reads through them, and the coordinates are read last, once n and d have been checked. With k
  // limited to 1 .. n - 1, n = 1 leaves no valid k. The product n * n is formed in 64 bits because
  // n = 50000 already gives 2500000000, beyond an int.
  if (!check_pointer(fn, "x", x) || !check_pointer(fn, "y", y) ||
      (takes_w && !check_pointer(fn, "w", w)) || !check_pointer(fn, "risk_out", risk_out) ||
      !check_pointer(fn, "errors_out", errors_out) || !check_shape(fn, n, d) ||
      !check_range(fn, "k", k, 1, n - 1, "n - 1") ||
      (takes_w && !check_elements(fn, "n * n", static_cast<std::int64_t>(n) * n, sizeof(double))) ||
      (takes_power && !check_power_truncates_to_negatable_int(fn, power)) ||
      !check_coordinates(fn, x, n, d)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  const std::size_t nn = static_cast<std::size_t>(n);
  // The classification rules need labels because NPC truncates its running count to an int and PC
  // compares responses with 1.0. Regression takes real responses, but a single infinite one would
  // spread through the summed errors into the risk.
  if (classifies(rule) ? !check_labels(fn, y, n) : !check_finite(fn, "y", y, nn)) {
    return MIRTOLAN_INVALID_ARGUMENT;
  }
  // Scanned after the element check on n * n, which has to come first for nn * nn to be a valid
  // count.
  if (takes_w && !check_not_nan(fn, "w", w, nn * nn)) return MIRTOLAN_INVALID_ARGUMENT;

  // The estimator keeps a pointer to these points and stores each observation's error in them, so
  // pts must outlive it; declaring it first ensures that.
  make_points pts(x, y, n, d);
  // The weights are read from the caller's matrix in place.
  kNN_empirique estimator(pts.points, n, d, k, takes_w ? w : nullptr, takes_power ? power : 0.0);
  // The chosen method fills the points' errors and then sets risk. A new Rule without a case here
  // would leave risk at the 0.0 set by the constructor.
  switch (rule) {
    case Rule::NPC:
      estimator.kNN_empirique_calcule_risque_NPC();
      break;
    case Rule::PC:
      estimator.kNN_empirique_calcule_risque_PC();
      break;
    case Rule::NPR:
      estimator.kNN_empirique_calcule_risque_NPR();
      break;
    case Rule::PR:
      estimator.kNN_empirique_calcule_risque_PR();
      break;
  }
  // Copies the n errors stored by the risk method, so it has to follow the switch. The early
  // returns above leave both outputs unwritten by this function.
  estimator.Errors(errors_out);
  *risk_out = estimator.risk;
  return MIRTOLAN_OK;
}

// The observation votes along with k - 1 neighbours. For k = 3, own label 1 and neighbours 1 and
// 0, the share of class 1 is 2/3 and the error 1/3, which adds nothing to the risk; with k = 2 and
// a split vote the error is 1/2 and adds one half.
int call_knn_NP_binaire_emp(const double* x, const double* y, int n, int d, int k, double* risk_out,
                            double* errors_out) {
  return call_empirical("knn_NP_binaire_emp", Rule::NPC, false, false, x, y, nullptr, 0.0, n, d, k,
                        risk_out, errors_out);
}

// Row i of w weighs the votes for observation i, its own through the diagonal: with n = 10,
// observation 2 reads entry 25 for the neighbour with index 5. The matrix need not be symmetric.
// The 0.0 passed as power is not used.
int call_knn_Pondere_binaire_emp(const double* x, const double* y, const double* w, int n, int d,
                                 int k, double* risk_out, double* errors_out) {
  return call_empirical("knn_Pondere_binaire_emp", Rule::PC, true, false, x, y, w, 0.0, n, d, k,
                        risk_out, errors_out);
}

// A power of 2.9 acts as 2, giving exponent -2 on the distance plus 0.01; that offset keeps the
// base above zero at distance zero.
int call_knn_Puissance_binaire_emp(const double* x, const double* y, double power, int n, int d,
                                   int k, double* risk_out, double* errors_out) {
  return call_empirical("knn_Puissance_binaire_emp", Rule::PC, false, true, x, y, nullptr, power, n,
                        d, k, risk_out, errors_out);
}

// The prediction is the mean of the observation's own response and k - 1 others. For k = 2 with
// own response 3 and neighbour 5, the mean is 4 and the squared error 1.
int call_knn_NP_regression_emp(const double* x, const double* y, int n, int d, int k,
                               double* risk_out, double* errors_out) {
  return call_empirical("knn_NP_regression_emp", Rule::NPR, false, false, x, y, nullptr, 0.0, n, d,
                        k, risk_out, errors_out);
}

// With own weight 3 and response 2, and a neighbour of weight 1 and response 6, the prediction is
// 12 / 4 = 3 and the squared error 1.
int call_knn_P_regression_emp(const double* x, const double* y, const double* w, int n, int d,
                              int k, double* risk_out, double* errors_out) {
  return call_empirical("knn_P_regression_emp", Rule::PR, true, false, x, y, w, 0.0, n, d, k,
                        risk_out, errors_out);
}

// The null w is what selects weights computed from distances; a matrix would take precedence over
// power.
int call_knn_Puissance_regression_emp(const double* x, const double* y, double power, int n, int d,
                                      int k, double* risk_out, double* errors_out) {
  return call_empirical("knn_Puissance_regression_emp", Rule::PR, false, true, x, y, nullptr, power,
                        n, d, k, risk_out, errors_out);
}

}  // namespace
}  // namespace mirtolan

extern "C" {

MIRTOLAN_API int mirtolan_knn_NP_binaire_emp(const double* x, const double* y, int n, int d, int k,
                                             double* risk_out, double* errors_out) {
  // The point set and the search are built inside this callable, so they run under guarded. The
  // name omits the mirtolan_ prefix, so both forms report under the same one.
  return mirtolan::guarded("knn_NP_binaire_emp", risk_out, [&] {
    return mirtolan::call_knn_NP_binaire_emp(x, y, n, d, k, risk_out, errors_out);
  });
}

MIRTOLAN_API void knn_NP_binaire_emp(double* x, double* y, int* n, int* d, int* k, double* risk_out,
                                     double* errors_out) {
  // These pointers are dereferenced in the call below, so they are tested first; the array
  // pointers are left to call_empirical.
  if (!mirtolan::scalars_present("knn_NP_binaire_emp", risk_out, {{"n", n}, {"d", d}, {"k", k}})) {
    return;
  }
  // The returned status is dropped, as this form has no return value.
  mirtolan_knn_NP_binaire_emp(x, y, *n, *d, *k, risk_out, errors_out);
}

MIRTOLAN_API int mirtolan_knn_Pondere_binaire_emp(const double* x, const double* y, const double* w,
                                                  int n, int d, int k, double* risk_out,
                                                  double* errors_out) {
  return mirtolan::guarded("knn_Pondere_binaire_emp", risk_out, [&] {
    return mirtolan::call_knn_Pondere_binaire_emp(x, y, w, n, d, k, risk_out, errors_out);
  });
}

MIRTOLAN_API void knn_Pondere_binaire_emp(double* x, double* y, double* w, int* n, int* d, int* k,
                                          double* risk_out, double* errors_out) {
  // w is an array, not a scalar, so its null test is left to call_empirical.
  if (!mirtolan::scalars_present("knn_Pondere_binaire_emp", risk_out,
                                 {{"n", n}, {"d", d}, {"k", k}})) {
    return;
  }
  mirtolan_knn_Pondere_binaire_emp(x, y, w, *n, *d, *k, risk_out, errors_out);
}

MIRTOLAN_API int mirtolan_knn_Puissance_binaire_emp(const double* x, const double* y, double power,
                                                    int n, int d, int k, double* risk_out,
                                                    double* errors_out) {
  return mirtolan::guarded("knn_Puissance_binaire_emp", risk_out, [&] {
    return mirtolan::call_knn_Puissance_binaire_emp(x, y, power, n, d, k, risk_out, errors_out);
  });
}

MIRTOLAN_API void knn_Puissance_binaire_emp(double* x, double* y, double* power, int* n, int* d,
                                            int* k, double* risk_out, double* errors_out) {
  // power also arrives by pointer here and joins the scalars tested before being read.
  if (!mirtolan::scalars_present("knn_Puissance_binaire_emp", risk_out,
                                 {{"power", power}, {"n", n}, {"d", d}, {"k", k}})) {
    return;
  }
  mirtolan_knn_Puissance_binaire_emp(x, y, *power, *n, *d, *k, risk_out, errors_out);
}

MIRTOLAN_API int mirtolan_knn_NP_regression_emp(const double* x, const double* y, int n, int d,
                                                int k, double* risk_out, double* errors_out) {
  return mirtolan::guarded("knn_NP_regression_emp", risk_out, [&] {
    return mirtolan::call_knn_NP_regression_emp(x, y, n, d, k, risk_out, errors_out);
  });
}

MIRTOLAN_API void knn_NP_regression_emp(double* x, double* y, int* n, int* d, int* k,
                                        double* risk_out, double* errors_out) {
  if (!mirtolan::scalars_present("knn_NP_regression_emp", risk_out,
                                 {{"n", n}, {"d", d}, {"k", k}})) {
    return;
  }
  mirtolan_knn_NP_regression_emp(x, y, *n, *d, *k, risk_out, errors_out);
}

MIRTOLAN_API int mirtolan_knn_P_regression_emp(const double* x, const double* y, const double* w,
                                               int n, int d, int k, double* risk_out,
                                               double* errors_out) {
  return mirtolan::guarded("knn_P_regression_emp", risk_out, [&] {
    return mirtolan::call_knn_P_regression_emp(x, y, w, n, d, k, risk_out, errors_out);
  });
}

MIRTOLAN_API void knn_P_regression_emp(double* x, double* y, double* w, int* n, int* d, int* k,
                                       double* risk_out, double* errors_out) {
  if (!mirtolan::scalars_present("knn_P_regression_emp", risk_out,
                                 {{"n", n}, {"d", d}, {"k", k}})) {
    return;
  }
  mirtolan_knn_P_regression_emp(x, y, w, *n, *d, *k, risk_out, errors_out);
}

MIRTOLAN_API int mirtolan_knn_Puissance_regression_emp(const double* x, const double* y,
                                                       double power, int n, int d, int k,
                                                       double* risk_out, double* errors_out) {
  return mirtolan::guarded("knn_Puissance_regression_emp", risk_out, [&] {
    return mirtolan::call_knn_Puissance_regression_emp(x, y, power, n, d, k, risk_out, errors_out);
  });
}

MIRTOLAN_API void knn_Puissance_regression_emp(double* x, double* y, double* power, int* n, int* d,
                                               int* k, double* risk_out, double* errors_out) {
  if (!mirtolan::scalars_present("knn_Puissance_regression_emp", risk_out,
                                 {{"power", power}, {"n", n}, {"d", d}, {"k", k}})) {
    return;
  }
  // power is passed on with its fraction and truncated in the estimator, so 1.5 is accepted and
  // acts as 1.
  mirtolan_knn_Puissance_regression_emp(x, y, *power, *n, *d, *k, risk_out, errors_out);
}

}  // extern "C"
