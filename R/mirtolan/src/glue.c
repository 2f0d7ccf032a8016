/* R glue: plain C between R's .Call and the library's checked functions. Every library call has
 * returned before Rf_error is raised, so no C++ frame is live when R unwinds the stack. */
#include <R.h>
#include <Rinternals.h>

#include "mirtolan.h"

/* The risk functions, by the code the R side passes (see .mirtolan_functions in R/risk.R). */
enum {
  LPO_NP_C,
  LPO_POND_C,
  LPO_PUIS_C,
  LPO_NP_R,
  LPO_P_R,
  EMP_NP_C,
  EMP_POND_C,
  EMP_PUIS_C,
  EMP_NP_R,
  EMP_P_R,
  EMP_PUIS_R,
  BOOT,
  N_FUNCTIONS
};

static void fail(int status) {
  const char* message = mirtolan_last_error();
  if (status == MIRTOLAN_OUT_OF_MEMORY) Rf_error("out of memory: %s", message);
  if (status == MIRTOLAN_INTERNAL_ERROR) Rf_error("internal error: %s", message);
  Rf_error("%s", message);
}

static int call_one(int which, const double* x, const double* y, const double* w, double power,
                    int n, int d, int k, int p, double epsilon, double* risk, double* errors) {
  switch (which) {
    case LPO_NP_C:
      return mirtolan_knn_NP_binaire(x, y, n, d, k, p, risk, errors);
    case LPO_POND_C:
      return mirtolan_knn_Pondere_binaire(x, y, w, n, d, k, p, risk, errors);
    case LPO_PUIS_C:
      return mirtolan_knn_Puissance_binaire(x, y, power, n, d, k, p, risk, errors);
    case LPO_NP_R:
      return mirtolan_knn_NP_regression(x, y, n, d, k, p, risk, errors);
    case LPO_P_R:
      return mirtolan_knn_P_regression(x, y, w, n, d, k, p, risk, errors);
    case EMP_NP_C:
      return mirtolan_knn_NP_binaire_emp(x, y, n, d, k, risk, errors);
    case EMP_POND_C:
      return mirtolan_knn_Pondere_binaire_emp(x, y, w, n, d, k, risk, errors);
    case EMP_PUIS_C:
      return mirtolan_knn_Puissance_binaire_emp(x, y, power, n, d, k, risk, errors);
    case EMP_NP_R:
      return mirtolan_knn_NP_regression_emp(x, y, n, d, k, risk, errors);
    case EMP_P_R:
      return mirtolan_knn_P_regression_emp(x, y, w, n, d, k, risk, errors);
    case EMP_PUIS_R:
      return mirtolan_knn_Puissance_regression_emp(x, y, power, n, d, k, risk, errors);
    case BOOT:
      return mirtolan_EBootstrap(x, y, n, d, k, epsilon, risk, errors);
    default:
      return -1;
  }
}

/* risk(which, x, y, w, power, dims = c(n, d), ks, ps, epsilon): x observation-major (R's t(x)).
 * For every pair (ks[a], ps[a]) one call; returns list(risk = m doubles, errors = n x m matrix),
 * column a holding the n per-observation values of pair a. */
SEXP mt_risk(SEXP which_, SEXP x_, SEXP y_, SEXP w_, SEXP power_, SEXP dims_, SEXP ks_, SEXP ps_,
             SEXP epsilon_) {
  const int which = Rf_asInteger(which_);
  if (which < 0 || which >= N_FUNCTIONS) Rf_error("unknown risk function %d", which);
  if (TYPEOF(x_) != REALSXP || TYPEOF(y_) != REALSXP || TYPEOF(dims_) != INTSXP ||
      XLENGTH(dims_) != 2 || TYPEOF(ks_) != INTSXP || TYPEOF(ps_) != INTSXP ||
      XLENGTH(ks_) != XLENGTH(ps_))
    Rf_error("mirtolan: internal argument types (call the R functions, not .Call)");
  const int n = INTEGER(dims_)[0], d = INTEGER(dims_)[1];
  /* Sizes the library cannot check for itself: the lengths R hands over. */
  if (n < 0 || d < 0 || XLENGTH(x_) != (R_xlen_t)n * d || XLENGTH(y_) != n)
    Rf_error("mirtolan: x must hold n * d values and y n values");
  const double* w = NULL;
  if (!Rf_isNull(w_)) {
    if (TYPEOF(w_) != REALSXP || XLENGTH(w_) != (R_xlen_t)n * n)
      Rf_error("mirtolan: weights must be an n x n numeric matrix");
    w = REAL(w_);
  }
  const double power = Rf_isNull(power_) ? 0.0 : Rf_asReal(power_);
  const double epsilon = Rf_asReal(epsilon_);
  const R_xlen_t m = XLENGTH(ks_);

  SEXP risk = PROTECT(Rf_allocVector(REALSXP, m));
  SEXP errors = PROTECT(Rf_allocMatrix(REALSXP, n, (int)m));
  for (R_xlen_t a = 0; a < m; ++a) {
    const int status =
        call_one(which, REAL(x_), REAL(y_), w, power, n, d, INTEGER(ks_)[a], INTEGER(ps_)[a],
                 epsilon, REAL(risk) + a, REAL(errors) + (size_t)a * (size_t)n);
    if (status != MIRTOLAN_OK) fail(status);
    R_CheckUserInterrupt();
  }
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, risk);
  SET_VECTOR_ELT(out, 1, errors);
  UNPROTECT(3);
  return out;
}

/* index(x, dims = c(n, d), k, threads): list(indices = k x n integer matrix (1-based),
 * distances = k x n). The library writes observation-major n x k, which is R's column-major k x n:
 * R transposes. threads = 1 calls the one-thread function, any other count the threaded one (the
 * same lists; it words the refusal of a count out of range). */
SEXP mt_index(SEXP x_, SEXP dims_, SEXP k_, SEXP threads_) {
  if (TYPEOF(x_) != REALSXP || TYPEOF(dims_) != INTSXP || XLENGTH(dims_) != 2)
    Rf_error("mirtolan: internal argument types (call the R functions, not .Call)");
  const int n = INTEGER(dims_)[0], d = INTEGER(dims_)[1], k = Rf_asInteger(k_);
  const int threads = Rf_asInteger(threads_);
  if (n < 0 || d < 0 || XLENGTH(x_) != (R_xlen_t)n * d)
    Rf_error("mirtolan: x must hold n * d values");
  /* Out-of-range k: let the library word the refusal before anything of size n * k exists. */
  const int room = (k >= 1 && k < n) ? k : 1;
  SEXP idx = PROTECT(Rf_allocMatrix(INTSXP, room, n > 0 ? n : 1));
  SEXP dist = PROTECT(Rf_allocMatrix(REALSXP, room, n > 0 ? n : 1));
  const int status = threads == 1 ? mirtolan_knn_index(REAL(x_), n, d, k, INTEGER(idx), REAL(dist))
                                  : mirtolan_knn_index_threaded(REAL(x_), n, d, k, INTEGER(idx),
                                                                REAL(dist), threads);
  if (status != MIRTOLAN_OK) fail(status);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, idx);
  SET_VECTOR_ELT(out, 1, dist);
  UNPROTECT(3);
  return out;
}

SEXP mt_version(void) { return Rf_mkString(mirtolan_version()); }
