/* R glue: plain C between R's .Call and the library's checked functions. Every library call has
 * returned before Rf_error is raised, so no C++ frame is live when R unwinds the stack.
 * During a call the library reports to watch_progress (below), on this thread: it draws a bar on
 * stderr for work longer than about a second and stops the call when the user presses Ctrl-C,
 * which is then raised as R's own interrupt once the library has returned. */
#include <R.h>
#include <Rinternals.h>
#include <string.h>
#include <time.h>

#include "mirtolan.h"

/* The progress of one .Call: its library calls (cells) and the bar. */
typedef struct {
  double start, drawn;
  int shown, bar;
  R_xlen_t cell, cells;
  const char* label;
} Watch;

static double seconds(void) {
  struct timespec ts;
  timespec_get(&ts, TIME_UTC);
  return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

static void check_interrupt(void* unused) {
  (void)unused;
  R_CheckUserInterrupt();
}

static void draw(Watch* w, double fraction, double elapsed) {
  const int width = 30, filled = (int)(width * fraction);
  REprintf("\r%s [", w->label);
  for (int i = 0; i < width; ++i) REprintf("%c", i < filled ? '#' : '.');
  REprintf("] %3.0f%%  %5.1f s", 100 * fraction, elapsed);
  if (fraction > 0 && fraction < 1)
    REprintf(", %5.1f s left ", elapsed / fraction * (1 - fraction));
}

/* The library's progress handler. Ctrl-C is seen by R_CheckUserInterrupt, run through
 * R_ToplevelExec so that it cannot jump over the library's frames: a pending interrupt makes it
 * return FALSE, and the handler then asks the library to stop. */
static int watch_progress(void* user, double done, double total) {
  Watch* w = (Watch*)user;
  if (!R_ToplevelExec(check_interrupt, NULL)) return 1;
  const double now = seconds(), elapsed = now - w->start;
  if (w->bar && elapsed >= 1.0 && now - w->drawn >= 0.2) {
    double part = total > 0 ? done / total : 0.0;
    if (part > 1) part = 1;
    draw(w, ((double)w->cell + part) / (double)w->cells, elapsed);
    w->shown = 1;
    w->drawn = now;
  }
  return 0;
}

static void watch_start(Watch* w, const char* label, R_xlen_t cells) {
  const SEXP option = Rf_GetOption1(Rf_install("mirtolan.progress"));
  w->start = seconds();
  w->drawn = 0;
  w->shown = 0;
  w->bar = Rf_isNull(option) || Rf_asLogical(option) == TRUE;
  w->cell = 0;
  w->cells = cells > 0 ? cells : 1;
  w->label = label;
  mirtolan_set_progress(watch_progress, w);
}

/* Removes the handler and ends the bar's line; after an interruption raises R's interrupt: an
 * "interrupt" condition for handlers (tryCatch(..., interrupt = )), then back to the top level, as
 * Ctrl-C does. */
static void watch_end(Watch* w, int status) {
  mirtolan_set_progress(NULL, NULL);
  if (w->shown) {
    if (status == MIRTOLAN_OK) draw(w, 1.0, seconds() - w->start);
    REprintf("\n");
  }
  if (status != MIRTOLAN_INTERRUPTED) return;
  SEXP cond = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("message"));
  SET_STRING_ELT(names, 1, Rf_mkChar("call"));
  Rf_setAttrib(cond, R_NamesSymbol, names);
  SET_VECTOR_ELT(cond, 0, Rf_mkString(""));
  SEXP cls = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(cls, 0, Rf_mkChar("interrupt"));
  SET_STRING_ELT(cls, 1, Rf_mkChar("condition"));
  Rf_setAttrib(cond, R_ClassSymbol, cls);
  SEXP signal = PROTECT(Rf_lang2(Rf_install("signalCondition"), cond));
  Rf_eval(signal, R_BaseEnv);
  SEXP abort = PROTECT(Rf_lang2(Rf_install("invokeRestart"), Rf_mkString("abort")));
  Rf_eval(abort, R_BaseEnv);
  UNPROTECT(5); /* not reached */
}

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

/* A refused call is handed back to R, which words the message in the caller's terms (the R
 * function, 1-based rows and columns, the k and p at fault): list(..., status, message). */
static SEXP result(SEXP first, SEXP second, int status) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  SET_VECTOR_ELT(out, 0, first);
  SET_VECTOR_ELT(out, 1, second);
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(status));
  SET_VECTOR_ELT(out, 3, Rf_mkString(status == MIRTOLAN_OK ? "" : mirtolan_last_error()));
  UNPROTECT(1);
  return out;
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
 * For every pair (ks[a], ps[a]) one call; returns list(risk = m doubles, errors = n x m matrix,
 * status, message), column a holding the n per-observation values of pair a. On a refusal the
 * status is the library's and the message names the pair: "pair a: ..." (1-based). */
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
  Watch watch;
  watch_start(&watch,
              which == BOOT       ? "bootstrap_risk"
              : which >= EMP_NP_C ? "empirical_risk"
                                  : "lpo_risk",
              m);
  for (R_xlen_t a = 0; a < m; ++a) {
    watch.cell = a;
    /* The multiset bootstrap with epsilon = 0 is the library's reordered exact sum (within about
     * 1e-13 of EBootstrap, far cheaper); a positive epsilon needs EBootstrap itself. */
    const int status =
        which == BOOT && epsilon == 0.0
            ? mirtolan_bootstrap_multiset(REAL(x_), REAL(y_), n, d, INTEGER(ks_)[a], REAL(risk) + a,
                                          REAL(errors) + (size_t)a * (size_t)n, 1)
            : call_one(which, REAL(x_), REAL(y_), w, power, n, d, INTEGER(ks_)[a], INTEGER(ps_)[a],
                       epsilon, REAL(risk) + a, REAL(errors) + (size_t)a * (size_t)n);
    if (status != MIRTOLAN_OK) {
      watch_end(&watch, status);
      SEXP out = PROTECT(result(Rf_ScalarInteger((int)a + 1), R_NilValue, status));
      UNPROTECT(3);
      return out;
    }
  }
  watch_end(&watch, MIRTOLAN_OK);
  SEXP out = PROTECT(result(risk, errors, MIRTOLAN_OK));
  UNPROTECT(3);
  return out;
}

/* The neighbour index: an external pointer tagged "mirtolan_index" whose protected value holds
 * c(n, d). A saved and restored pointer (saveRDS/readRDS, save/load) comes back with a null
 * address, as does one released by mt_index_free: R checks that (mt_index_info) and refuses in
 * the caller's terms before any call; the checks here only keep a stray .Call from crashing. */
static SEXP index_tag(void) { return Rf_install("mirtolan_index"); }

static int is_index(SEXP ptr) {
  return TYPEOF(ptr) == EXTPTRSXP && R_ExternalPtrTag(ptr) == index_tag();
}

/* The live handle of ptr and its n and d; an R error if it is not one. */
static mirtolan_index* index_of(SEXP ptr, int* n, int* d) {
  if (!is_index(ptr))
    Rf_error("mirtolan: internal argument types (call the R functions, not .Call)");
  mirtolan_index* index = (mirtolan_index*)R_ExternalPtrAddr(ptr);
  if (index == NULL) Rf_error("mirtolan: the neighbour index is no longer valid");
  const SEXP dims = R_ExternalPtrProtected(ptr);
  *n = INTEGER(dims)[0];
  *d = INTEGER(dims)[1];
  return index;
}

static void release_index(SEXP ptr) {
  mirtolan_index* index = (mirtolan_index*)R_ExternalPtrAddr(ptr);
  if (index != NULL) {
    R_ClearExternalPtr(ptr);
    mirtolan_index_free(index);
  }
}

/* index_new(x, dims = c(n, d), threads): list(pointer or NULL, NULL, status, message). The
 * finaliser frees the handle when R collects the pointer, or when the session ends. */
SEXP mt_index_new(SEXP x_, SEXP dims_, SEXP threads_) {
  if (TYPEOF(x_) != REALSXP || TYPEOF(dims_) != INTSXP || XLENGTH(dims_) != 2)
    Rf_error("mirtolan: internal argument types (call the R functions, not .Call)");
  const int n = INTEGER(dims_)[0], d = INTEGER(dims_)[1], threads = Rf_asInteger(threads_);
  if (n < 0 || d < 0 || XLENGTH(x_) != (R_xlen_t)n * d)
    Rf_error("mirtolan: x must hold n * d values");
  SEXP dims = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(dims)[0] = n;
  INTEGER(dims)[1] = d;
  /* The pointer and its finaliser exist before the handle does, so that no R allocation can fail
   * between the handle's making and its owner's. */
  SEXP ptr = PROTECT(R_MakeExternalPtr(NULL, index_tag(), dims));
  R_RegisterCFinalizerEx(ptr, release_index, TRUE);
  mirtolan_index* index = NULL;
  Watch watch;
  watch_start(&watch, "knn_index_build", 1);
  const int status = mirtolan_index_new(REAL(x_), n, d, threads, &index);
  watch_end(&watch, status);
  if (status == MIRTOLAN_OK) R_SetExternalPtrAddr(ptr, index);
  SEXP out = PROTECT(result(status == MIRTOLAN_OK ? ptr : R_NilValue, R_NilValue, status));
  UNPROTECT(3);
  return out;
}

/* index_free(pointer): releases the handle now (a second call, or a restored pointer, does
 * nothing). */
SEXP mt_index_free(SEXP ptr) {
  if (!is_index(ptr))
    Rf_error("mirtolan: internal argument types (call the R functions, not .Call)");
  release_index(ptr);
  return R_NilValue;
}

/* index_info(pointer): c(n, d) of a live handle, NULL for a released or restored one. */
SEXP mt_index_info(SEXP ptr) {
  if (!is_index(ptr) || R_ExternalPtrAddr(ptr) == NULL) return R_NilValue;
  return Rf_duplicate(R_ExternalPtrProtected(ptr));
}

/* sum_round(parts): parts a list of m x 140 numeric matrices of exact sums (below); adds them
 * word by word as 64-bit integers and rounds each of the m sums once (mirtolan_sum_round).
 * A 64-bit word w of a sum is held, without loss, as two doubles: columns 2w + 1 (the low 32
 * bits, 0 ... 2^32 - 1) and 2w + 2 (the high 32 bits as a signed number, -2^31 ... 2^31 - 1). */
SEXP mt_sum_round(SEXP parts_) {
  const R_xlen_t words = 2 * MIRTOLAN_SUM_WORDS;
  if (TYPEOF(parts_) != VECSXP || XLENGTH(parts_) < 1 ||
      XLENGTH(VECTOR_ELT(parts_, 0)) % words != 0)
    Rf_error("mirtolan: internal argument types (call the R functions, not .Call)");
  const R_xlen_t m = XLENGTH(VECTOR_ELT(parts_, 0)) / words;
  for (R_xlen_t j = 0; j < XLENGTH(parts_); ++j) {
    const SEXP part = VECTOR_ELT(parts_, j);
    if (TYPEOF(part) != REALSXP || XLENGTH(part) != m * words)
      Rf_error("mirtolan: internal argument types (call the R functions, not .Call)");
  }
  if (m > (1 << 30)) Rf_error("mirtolan: too many sums");
  unsigned long long* total = (unsigned long long*)R_alloc(
      (size_t)(m > 0 ? m : 1) * MIRTOLAN_SUM_WORDS, sizeof(unsigned long long));
  for (R_xlen_t i = 0; i < m * MIRTOLAN_SUM_WORDS; ++i) total[i] = 0;
  for (R_xlen_t j = 0; j < XLENGTH(parts_); ++j) {
    const double* v = REAL(VECTOR_ELT(parts_, j));
    for (R_xlen_t r = 0; r < m; ++r)
      for (int w = 0; w < MIRTOLAN_SUM_WORDS; ++w) {
        const double lo = v[r + m * (2 * w)], hi = v[r + m * (2 * w + 1)];
        if (!(lo >= 0 && lo < 4294967296.0 && lo == (double)(long long)lo && hi >= -2147483648.0 &&
              hi < 2147483648.0 && hi == (double)(long long)hi))
          return Rf_ScalarInteger((int)j + 1); /* R names the part that is not exact sums */
        const unsigned long long word =
            ((unsigned long long)(long long)hi << 32) | (unsigned long long)lo;
        total[r * MIRTOLAN_SUM_WORDS + w] += word; /* two's complement: the int64 sum */
      }
  }
  long long* sums =
      (long long*)R_alloc((size_t)(m > 0 ? m : 1) * MIRTOLAN_SUM_WORDS, sizeof(long long));
  for (R_xlen_t i = 0; i < m * MIRTOLAN_SUM_WORDS; ++i)
    memcpy(&sums[i], &total[i], sizeof(long long));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, m));
  const int status = mirtolan_sum_round(sums, (int)m, REAL(out));
  if (status != MIRTOLAN_OK) Rf_error("mirtolan: %s", mirtolan_last_error());
  UNPROTECT(1);
  return out;
}

/* The exact sums of nk*np cells (the library's k-major cells, MIRTOLAN_SUM_WORDS words each) as
 * the halves described at mt_sum_round, in the same order: element (c * words + w) * 2 + 0 / 1. */
static SEXP sums_to_r(const long long* sums, R_xlen_t cells) {
  SEXP out = PROTECT(Rf_allocVector(REALSXP, cells * 2 * MIRTOLAN_SUM_WORDS));
  double* v = REAL(out);
  for (R_xlen_t i = 0; i < cells * MIRTOLAN_SUM_WORDS; ++i) {
    unsigned long long u;
    memcpy(&u, &sums[i], sizeof u);
    const unsigned long long high = u >> 32;
    v[2 * i] = (double)(u & 0xffffffffULL);
    v[2 * i + 1] = high >= 0x80000000ULL ? (double)high - 4294967296.0 : (double)high;
  }
  UNPROTECT(1);
  return out;
}

/* grid(rule, x, y, w, power, dims = c(n, d), ks, ps, range = c(begin, end), threads, tol, index):
 * one call of mirtolan_lpo_grid (unweighted rules) or mirtolan_lpo_grid_weighted (the others),
 * range 0-based and half open; with tol (not NULL) mirtolan_lpo_grid_tol instead, and with index
 * (not NULL; x is then NULL and n, d are the index's) their forms on the index,
 * mirtolan_lpo_grid_on and mirtolan_lpo_grid_tol_on (unweighted rules only). Returns
 * list(risks = nk*np k-major, errors = (end - begin)*nk*np, status, message, sums, depth) in the
 * library's layout, sums and depth NULL without tol; R reorders. */
SEXP mt_grid(SEXP rule_, SEXP x_, SEXP y_, SEXP w_, SEXP power_, SEXP dims_, SEXP ks_, SEXP ps_,
             SEXP range_, SEXP threads_, SEXP tol_, SEXP index_) {
  const int on_index = !Rf_isNull(index_);
  if ((on_index ? !Rf_isNull(x_) : TYPEOF(x_) != REALSXP) || TYPEOF(y_) != REALSXP ||
      TYPEOF(dims_) != INTSXP || XLENGTH(dims_) != 2 || TYPEOF(ks_) != INTSXP ||
      TYPEOF(ps_) != INTSXP || TYPEOF(range_) != INTSXP || XLENGTH(range_) != 2 ||
      XLENGTH(ks_) < 1 || XLENGTH(ps_) < 1 || (!Rf_isNull(tol_) && TYPEOF(tol_) != REALSXP))
    Rf_error("mirtolan: internal argument types (call the R functions, not .Call)");
  const int rule = Rf_asInteger(rule_), threads = Rf_asInteger(threads_);
  int n = INTEGER(dims_)[0], d = INTEGER(dims_)[1];
  const mirtolan_index* index = on_index ? index_of(index_, &n, &d) : NULL;
  const int begin = INTEGER(range_)[0], end = INTEGER(range_)[1];
  if (n < 0 || d < 0 || (!on_index && XLENGTH(x_) != (R_xlen_t)n * d) || XLENGTH(y_) != n ||
      begin < 0 || begin > end || end > n)
    Rf_error("mirtolan: x must hold n * d values, y n values, and the range lie in 0 ... n");
  const double* w = NULL;
  if (!Rf_isNull(w_)) {
    if (TYPEOF(w_) != REALSXP || XLENGTH(w_) != (R_xlen_t)n * n)
      Rf_error("mirtolan: weights must be an n x n numeric matrix");
    w = REAL(w_);
  }
  const double power = Rf_isNull(power_) ? 0.0 : Rf_asReal(power_);
  const int nk = (int)XLENGTH(ks_), np = (int)XLENGTH(ps_);
  const int with_tol = !Rf_isNull(tol_);
  const double tol = with_tol ? REAL(tol_)[0] : 0.0;
  const int unweighted = rule == MIRTOLAN_GRID_NP_BINAIRE || rule == MIRTOLAN_GRID_NP_REGRESSION ||
                         rule == MIRTOLAN_GRID_NP_MULTICLASS;
  if ((on_index || with_tol) && !unweighted)
    Rf_error("mirtolan: the index and tol serve the unweighted rules only");
  const R_xlen_t cells = (R_xlen_t)nk * np;
  SEXP risks = PROTECT(Rf_allocVector(REALSXP, cells));
  SEXP errors = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)(end - begin) * cells));
  long long* sums =
      with_tol ? (long long*)R_alloc((size_t)cells * MIRTOLAN_SUM_WORDS, sizeof(long long)) : NULL;
  int depth = 0;
  int status;
  Watch watch;
  watch_start(&watch, "lpo_risk", 1);
  if (on_index && with_tol)
    status =
        mirtolan_lpo_grid_tol_on(index, rule, REAL(y_), INTEGER(ks_), nk, INTEGER(ps_), np, tol,
                                 REAL(risks), REAL(errors), sums, &depth, begin, end, threads);
  else if (on_index)
    status = mirtolan_lpo_grid_on(index, rule, REAL(y_), INTEGER(ks_), nk, INTEGER(ps_), np,
                                  REAL(risks), REAL(errors), begin, end, threads);
  else if (with_tol)
    status =
        mirtolan_lpo_grid_tol(rule, REAL(x_), REAL(y_), n, d, INTEGER(ks_), nk, INTEGER(ps_), np,
                              tol, REAL(risks), REAL(errors), sums, &depth, begin, end, threads);
  else if (unweighted)
    status = mirtolan_lpo_grid(rule, REAL(x_), REAL(y_), n, d, INTEGER(ks_), nk, INTEGER(ps_), np,
                               REAL(risks), REAL(errors), begin, end, threads);
  else
    status = mirtolan_lpo_grid_weighted(rule, REAL(x_), REAL(y_), w, power, n, d, INTEGER(ks_), nk,
                                        INTEGER(ps_), np, REAL(risks), REAL(errors), begin, end,
                                        threads);
  watch_end(&watch, status);
  SEXP head = PROTECT(result(risks, errors, status));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 6));
  for (int i = 0; i < 4; ++i) SET_VECTOR_ELT(out, i, VECTOR_ELT(head, i));
  if (with_tol && status == MIRTOLAN_OK) {
    SET_VECTOR_ELT(out, 4, sums_to_r(sums, cells));
    SET_VECTOR_ELT(out, 5, Rf_ScalarInteger(depth));
  }
  UNPROTECT(4);
  return out;
}

/* multiclass(x, y, dims = c(n, d), ks): mirtolan_empirical_multiclass for every k of ks, labels
 * 0 ... C - 1. Returns list(risk = m doubles, errors = n x m matrix, status, message); on a
 * refusal the first element is the 1-based position of the k at fault. */
SEXP mt_multiclass(SEXP x_, SEXP y_, SEXP dims_, SEXP ks_) {
  if (TYPEOF(x_) != REALSXP || TYPEOF(y_) != REALSXP || TYPEOF(dims_) != INTSXP ||
      XLENGTH(dims_) != 2 || TYPEOF(ks_) != INTSXP)
    Rf_error("mirtolan: internal argument types (call the R functions, not .Call)");
  const int n = INTEGER(dims_)[0], d = INTEGER(dims_)[1];
  if (n < 0 || d < 0 || XLENGTH(x_) != (R_xlen_t)n * d || XLENGTH(y_) != n)
    Rf_error("mirtolan: x must hold n * d values and y n values");
  const R_xlen_t m = XLENGTH(ks_);
  SEXP risk = PROTECT(Rf_allocVector(REALSXP, m));
  SEXP errors = PROTECT(Rf_allocMatrix(REALSXP, n, (int)m));
  Watch watch;
  watch_start(&watch, "empirical_risk", m);
  for (R_xlen_t a = 0; a < m; ++a) {
    watch.cell = a;
    const int status =
        mirtolan_empirical_multiclass(REAL(x_), REAL(y_), n, d, INTEGER(ks_)[a], REAL(risk) + a,
                                      REAL(errors) + (size_t)a * (size_t)n);
    if (status != MIRTOLAN_OK) {
      watch_end(&watch, status);
      SEXP out = PROTECT(result(Rf_ScalarInteger((int)a + 1), R_NilValue, status));
      UNPROTECT(3);
      return out;
    }
  }
  watch_end(&watch, MIRTOLAN_OK);
  SEXP out = PROTECT(result(risk, errors, MIRTOLAN_OK));
  UNPROTECT(3);
  return out;
}

/* bootstrap632(rule, x, y, dims = c(n, d), ks, threads, index): one call of mirtolan_bootstrap632,
 * or with index (not NULL; x is then NULL) of mirtolan_bootstrap632_on.
 * Returns list(estimates = nk*5 k-major, errors = n*nk observation-major, status, message). */
SEXP mt_bootstrap632(SEXP rule_, SEXP x_, SEXP y_, SEXP dims_, SEXP ks_, SEXP threads_,
                     SEXP index_) {
  const int on_index = !Rf_isNull(index_);
  if ((on_index ? !Rf_isNull(x_) : TYPEOF(x_) != REALSXP) || TYPEOF(y_) != REALSXP ||
      TYPEOF(dims_) != INTSXP || XLENGTH(dims_) != 2 || TYPEOF(ks_) != INTSXP || XLENGTH(ks_) < 1)
    Rf_error("mirtolan: internal argument types (call the R functions, not .Call)");
  const int rule = Rf_asInteger(rule_), threads = Rf_asInteger(threads_);
  int n = INTEGER(dims_)[0], d = INTEGER(dims_)[1];
  const mirtolan_index* index = on_index ? index_of(index_, &n, &d) : NULL;
  if (n < 0 || d < 0 || (!on_index && XLENGTH(x_) != (R_xlen_t)n * d) || XLENGTH(y_) != n)
    Rf_error("mirtolan: x must hold n * d values and y n values");
  const int nk = (int)XLENGTH(ks_);
  SEXP estimates = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)nk * 5));
  SEXP errors = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)n * nk));
  Watch watch;
  watch_start(&watch, "bootstrap_risk", 1);
  const int status = on_index ? mirtolan_bootstrap632_on(index, rule, REAL(y_), INTEGER(ks_), nk,
                                                         REAL(estimates), REAL(errors), threads)
                              : mirtolan_bootstrap632(rule, REAL(x_), REAL(y_), n, d, INTEGER(ks_),
                                                      nk, REAL(estimates), REAL(errors), threads);
  watch_end(&watch, status);
  SEXP out = PROTECT(result(estimates, errors, status));
  UNPROTECT(3);
  return out;
}

/* index(x, dims = c(n, d), k, threads, index, range = c(begin, end)): list(indices = k x rows
 * integer matrix (1-based), distances = k x rows, status, message). Without index, every
 * observation by mirtolan_knn_index (or _threaded); with index (x NULL), observations
 * begin .. end - 1 by mirtolan_knn_on. The library writes observation-major rows x k, which is R's
 * column-major k x rows: R transposes. */
SEXP mt_index(SEXP x_, SEXP dims_, SEXP k_, SEXP threads_, SEXP index_, SEXP range_) {
  const int on_index = !Rf_isNull(index_);
  if ((on_index ? !Rf_isNull(x_) : TYPEOF(x_) != REALSXP) || TYPEOF(dims_) != INTSXP ||
      XLENGTH(dims_) != 2 || TYPEOF(range_) != INTSXP || XLENGTH(range_) != 2)
    Rf_error("mirtolan: internal argument types (call the R functions, not .Call)");
  int n = INTEGER(dims_)[0], d = INTEGER(dims_)[1];
  const int k = Rf_asInteger(k_), threads = Rf_asInteger(threads_);
  const mirtolan_index* index = on_index ? index_of(index_, &n, &d) : NULL;
  const int begin = on_index ? INTEGER(range_)[0] : 0, end = on_index ? INTEGER(range_)[1] : n;
  if (n < 0 || d < 0 || (!on_index && XLENGTH(x_) != (R_xlen_t)n * d) || begin < 0 || begin > end ||
      end > n)
    Rf_error("mirtolan: x must hold n * d values and the range lie in 0 ... n");
  /* Out-of-range k: let the library word the refusal before anything of size n * k exists. */
  const int room = (k >= 1 && k < n) ? k : 1, rows = end - begin;
  SEXP idx = PROTECT(Rf_allocMatrix(INTSXP, room, rows > 0 ? rows : 1));
  SEXP dist = PROTECT(Rf_allocMatrix(REALSXP, room, rows > 0 ? rows : 1));
  Watch watch;
  watch_start(&watch, "knn_index", 1);
  int status;
  if (on_index)
    status = mirtolan_knn_on(index, k, INTEGER(idx), REAL(dist), begin, end, threads);
  else if (threads == 1)
    status = mirtolan_knn_index(REAL(x_), n, d, k, INTEGER(idx), REAL(dist));
  else
    status = mirtolan_knn_index_threaded(REAL(x_), n, d, k, INTEGER(idx), REAL(dist), threads);
  watch_end(&watch, status);
  SEXP out = PROTECT(result(idx, dist, status));
  UNPROTECT(3);
  return out;
}

SEXP mt_version(void) { return Rf_mkString(mirtolan_version()); }
